// Decoders live side by side: several decoders on streams of different layers, sampling
// frequencies and channel counts (one damaged), each with its own output settings, decode
// interleaved frame by frame (one of them asking for room before every frame, one skipping
// frames), or each on a thread of its own, and give each the samples and reasons it gives when it
// runs alone.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "quobel/decoder.h"
#include "support/generated_stream.h"

namespace {

using bytes = std::vector<unsigned char>;

// The bytes of a stream the repository's generators write (gen_mp3, write_l12).
bytes generated(const std::string& tool, const std::string& name, const std::string& options) {
    bytes content = test_tools::generated_stream(tool, options);
    if (content.empty()) ADD_FAILURE() << "cannot make " << name << ": " << tool << " " << options;
    return content;
}

// One decoder of the test: its stream, its output settings and how it is driven.
struct job {
    const char* what;
    bytes stream;
    quobel_output output;
    bool ask_for_room;  // every frame is first offered a buffer too small for it
    int skip_every;     // every skip_every-th frame is skipped (0: none)
};

// A decoder of j: fed, configured, reporting into *reasons.
quobel_decoder* start(const job& j, std::vector<int>* reasons) {
    quobel_decoder* d = quobel_create();
    if (d == nullptr) return nullptr;
    quobel_set_report(
        d,
        [](void* context, int reason, uint32_t, int64_t) {
            static_cast<std::vector<int>*>(context)->push_back(reason);
        },
        reasons);
    if (quobel_configure(d, &j.output) != QUOBEL_FRAME) ADD_FAILURE() << j.what << ": configure";
    quobel_feed(d, j.stream.data(), long(j.stream.size()));
    return d;
}

// Where one decoder of the test stands.
struct progress {
    int frames = 0;               // frames decoded or skipped
    bool asked_for_room = false;  // its frame waits for a buffer large enough
    int damaged = 0;              // frames that came back as QUOBEL_DAMAGED
    bytes pcm;                    // what it gave
};

// One step of j's decoder d: the next frame decoded (or skipped) and its samples appended, or,
// for a decoder that asks for room, first only the frame read and kept, so that the other
// decoders' steps come between the two. false at the end of the stream.
bool step(const job& j, quobel_decoder* d, progress* p) {
    unsigned char buffer[QUOBEL_MAX_FRAME_BYTES];
    long n = 0;
    int reason = 0;
    if (j.ask_for_room && !p->asked_for_room) {
        const int result = quobel_decode_frame(d, buffer, 1, &n, &reason);
        if (result == QUOBEL_END) return false;
        if (result != QUOBEL_NEED_ROOM || n <= 1) ADD_FAILURE() << j.what << ": room " << result;
        p->asked_for_room = true;
        return true;
    }
    p->asked_for_room = false;
    ++p->frames;
    if (j.skip_every > 0 && p->frames % j.skip_every == 0)
        return quobel_skip_frame(d) != QUOBEL_END;
    const int result = quobel_decode_frame(d, buffer, long(sizeof buffer), &n, &reason);
    if (result == QUOBEL_END) return false;
    if (result == QUOBEL_DAMAGED)
        ++p->damaged;
    else if (result != QUOBEL_FRAME)
        ADD_FAILURE() << j.what << ": frame " << p->frames << " " << result;
    p->pcm.insert(p->pcm.end(), buffer, buffer + n);
    return true;
}

quobel_output output_with(void (*change)(quobel_output*)) {
    quobel_output o;
    quobel_default_output(&o);
    change(&o);
    return o;
}

// The stream behind 300 bytes of junk, and cut twice: 200 bytes taken out at a third of it, 150
// bytes of zeros put in at two thirds.
bytes damaged(bytes stream) {
    const size_t third = stream.size() / 3;
    stream.erase(stream.begin() + long(third), stream.begin() + long(third) + 200);
    stream.insert(stream.begin() + long(2 * third), 150, 0);
    stream.insert(stream.begin(), 300, 0x55);
    return stream;
}

std::vector<job> make_jobs() {
    return {
        {"Layer III 44.1 kHz joint stereo, 16-bit",
         generated("gen_mp3", "joint.mp3", "--bitrate 128 --mode joint --signal mix --seconds 2"),
         output_with([](quobel_output*) {}), false, 0},
        {"Layer III 22.05 kHz mono VBR with a tag frame, u-law on two channels, asking for room",
         generated("gen_mp3", "lsf.mp3",
                   "--rate 22050 --mode mono --vbr 4 --info-frame --signal sweep --seconds 2"),
         output_with([](quobel_output* o) {
             o->sample_kind = QUOBEL_ULAW_8;
             o->channels = 2;
         }),
         true, 0},
        {"Layer II 48 kHz stereo behind junk and cut in two places, 2:1 mixed to one channel",
         damaged(generated("write_l12", "layer2.mp2",
                           "--layer 2 --rate 48000 --bitrate 192 --frames 90")),
         output_with([](quobel_output* o) {
             o->rate_divider = 2;
             o->channels = 1;
         }),
         false, 0},
        {"Layer I 32 kHz joint stereo, 4:1 right channel, equalizer",
         generated("write_l12", "layer1.mp1",
                   "--layer 1 --rate 32000 --mode joint --mode-ext cycle --frames 200"),
         output_with([](quobel_output* o) {
             o->rate_divider = 4;
             o->channel_choice = QUOBEL_RIGHT_CHANNEL;
             o->equalizer_on = 1;
             for (int s = 0; s < 32; ++s) o->equalizer[1][s] = s < 8 ? 1.5f : 0.5f;
         }),
         false, 0},
        {"Layer III 44.1 kHz stereo with CRC, 12 subbands, signed 8-bit, skipping frames",
         generated("gen_mp3", "crc.mp3", "--bitrate 160 --mode stereo --crc --seconds 2"),
         output_with([](quobel_output* o) {
             o->band_limit = 12;
             o->sample_kind = QUOBEL_SIGNED_8;
         }),
         false, 7},
    };
}

// Decodes j's stream from start to end with a decoder of its own; *reasons gets what it reports.
progress run_alone(const job& j, std::vector<int>* reasons) {
    progress p;
    quobel_decoder* d = start(j, reasons);
    if (d == nullptr) {
        ADD_FAILURE() << j.what << ": no decoder";
        return p;
    }
    while (step(j, d, &p)) {
    }
    quobel_destroy(d);
    return p;
}

class Decoders : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        jobs = make_jobs();
        for (const job& j : jobs) {
            alone.push_back(run_alone(j, &alone_reasons.emplace_back()));
            ASSERT_GT(alone.back().pcm.size(), 10000u) << j.what;
        }
        ASSERT_FALSE(alone_reasons[2].empty());  // the damaged stream
    }
    static void TearDownTestSuite() {
        jobs.clear();
        alone.clear();
        alone_reasons.clear();
    }
    // Each decoder's samples, frames and reasons as when it ran alone.
    static void expect_as_alone(const std::vector<progress>& got,
                                const std::vector<std::vector<int>>& got_reasons) {
        for (size_t i = 0; i < jobs.size(); ++i) {
            SCOPED_TRACE(jobs[i].what);
            EXPECT_EQ(got[i].frames, alone[i].frames);
            EXPECT_EQ(got[i].damaged, alone[i].damaged);
            EXPECT_EQ(got[i].pcm.size(), alone[i].pcm.size());
            EXPECT_TRUE(got[i].pcm == alone[i].pcm);
            EXPECT_EQ(got_reasons[i], alone_reasons[i]);
        }
    }
    static std::vector<job> jobs;
    static std::vector<progress> alone;  // each decoder run alone, destroyed before the next
    static std::vector<std::vector<int>> alone_reasons;
};

std::vector<job> Decoders::jobs;
std::vector<progress> Decoders::alone;
std::vector<std::vector<int>> Decoders::alone_reasons;

TEST_F(Decoders, InterleavedFrameByFrameEachGivesWhatItGivesAlone) {
    const int JOBS = int(jobs.size());
    // Together: all created first, then one frame of each in turn until every stream ends.
    std::vector<quobel_decoder*> decoders(JOBS);
    std::vector<progress> together(JOBS);
    std::vector<std::vector<int>> together_reasons(JOBS);
    for (int i = 0; i < JOBS; ++i) {
        decoders[i] = start(jobs[i], &together_reasons[i]);
        ASSERT_NE(decoders[i], nullptr) << "decoder " << i << " of " << JOBS;
    }
    for (int running = JOBS; running > 0;) {
        running = 0;
        for (int i = 0; i < JOBS; ++i) {
            if (decoders[i] == nullptr) continue;
            if (step(jobs[i], decoders[i], &together[i])) {
                ++running;
            } else {
                quobel_destroy(decoders[i]);  // the others go on
                decoders[i] = nullptr;
            }
        }
    }
    expect_as_alone(together, together_reasons);
}

// Decoders on threads of their own at the same time, each made on its thread.
TEST_F(Decoders, OnThreadsOfTheirOwnEachGivesWhatItGivesAlone) {
    std::vector<progress> got(jobs.size());
    std::vector<std::vector<int>> got_reasons(jobs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back([&, i] { got[i] = run_alone(jobs[i], &got_reasons[i]); });
    for (std::thread& t : threads) t.join();
    expect_as_alone(got, got_reasons);
}

}  // namespace
