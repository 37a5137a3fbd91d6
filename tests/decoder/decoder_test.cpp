// The library's public face: results and reasons of damaged input in the order met, a frame kept
// when the buffer is too small, skipping, the output settings, the read callback against fed
// bytes, the encoder tag's totals against the samples decoded, and decoders side by side.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "quobel/decoder.h"
#include "support/stream_files.h"
#include "support/temp_dir.h"

namespace {

using test_streams::bytes;

// The first vector is taken by value, so the caller's own stays as it was and calls can be nested.
bytes concat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One call of the report callback, kept so that a whole sequence can be compared. Fields without a
// meaning for a reason are expected as 0 for word and -1 for number.
struct reported {
    int reason;
    uint32_t word;
    int64_t number;
    bool operator==(const reported& o) const {
        return reason == o.reason && word == o.word && number == o.number;
    }
};

// The context is the vector handed to quobel_set_report. Appending keeps the order in which the
// reports came.
void collect(void* context, int reason, uint32_t word, int64_t number) {
    static_cast<std::vector<reported>*>(context)->push_back({reason, word, number});
}

// A decoder for the test's lifetime.
struct decoder_handle {
    // This may be null when creation fails. The destructor can still run, as quobel_destroy
    // accepts null.
    quobel_decoder* d = quobel_create();
    ~decoder_handle() { quobel_destroy(d); }
};

// Decodes everything: the result of each call and the bytes each frame gave.
std::vector<std::pair<int, long>> decode_all(quobel_decoder* d, bytes* pcm = nullptr) {
    std::vector<std::pair<int, long>> results;
    // Room for the largest frame, so that no call should answer QUOBEL_NEED_ROOM, which would keep
    // the frame and make the loop meet it again.
    unsigned char buffer[QUOBEL_MAX_FRAME_BYTES];
    for (;;) {
        long n = -1;
        int reason = -1;
        const int result = quobel_decode_frame(d, buffer, sizeof buffer, &n, &reason);
        if (result == QUOBEL_END) break;
        // A damaged frame is entered as its reason with the sign turned, which tells it apart from
        // the plain results in one list.
        results.push_back({result == QUOBEL_DAMAGED ? -reason : result, n});
        if (pcm) pcm->insert(pcm->end(), buffer, buffer + n);
        // A bound for a decoder that never reports the end. The streams here have far fewer
        // frames.
        if (results.size() > 100000) break;
    }
    return results;
}

TEST(Decoder, DamageIsAResultAndReasonsComeInOrder) {
    bytes stream = {'j', 'u', 'n', 'k'};
    stream = concat(stream, test_streams::l3_frames(2));
    test_streams::append_fill(stream, 37, 0x12);
    bytes bad = test_streams::l3_frames(1);
    // The header takes 4 bytes and the side information follows. Its bit 53 is the window
    // switching flag: 20 bits before the granule, then 12, 9, 8 and 4 bits of other fields. That
    // is mask 0x04 in byte 6.
    bad[4 + 6] |= 0x04;  // granule 0, channel 0: window switching with block type 0
    bytes big = test_streams::l3_frames(1);
    // big_values fills bits 32 to 40 of the side information, all of byte 4 and the top bit of
    // byte 5. Its 511 pairs would be 1022 values, more than the 576 of a granule.
    big[4 + 4] = 0xFF;  // granule 0, channel 0: big_values 511
    big[4 + 5] |= 0x80;
    stream = concat(concat(stream, bad), big);
    decoder_handle h;
    ASSERT_NE(h.d, nullptr);
    std::vector<reported> reasons;
    quobel_set_report(h.d, collect, &reasons);
    ASSERT_EQ(quobel_feed(h.d, stream.data(), long(stream.size())), QUOBEL_FRAME);
    // The two kinds of damage end differently. The bad block type costs the frame, which gives no
    // bytes, while the frame with too large big_values still gives its full 1152 * 2 * 2 = 4608.
    const std::vector<std::pair<int, long>> want = {
        {QUOBEL_FRAME, 4608}, {QUOBEL_FRAME, 4608}, {-QUOBEL_REASON_BAD_BLOCK_TYPE, 0},
        {QUOBEL_FRAME, 4608}};
    EXPECT_EQ(decode_all(h.d), want);
    // The bad block type is missing here because it comes back from the decode call itself. The
    // illegal header lies behind 4 junk bytes and two frames of 417, at 838, and the 37 fill bytes
    // are the number reported on finding the next frame.
    const std::vector<reported> expected = {
        {QUOBEL_REASON_JUNK, 0x6a756e6bu, -1},
        {QUOBEL_REASON_ILLEGAL_HEADER, 0x12121212u, 4 + 2 * 417},
        {QUOBEL_REASON_RESYNCHRONISED, 0, 37},
        {QUOBEL_REASON_BIG_VALUES, 0, -1}};
    EXPECT_EQ(reasons, expected);
}

TEST(Decoder, ASmallBufferKeepsTheFrameAndSkippingCountsFrames) {
    const bytes stream = test_streams::l3_frames(4);
    decoder_handle h;
    ASSERT_EQ(quobel_feed(h.d, stream.data(), long(stream.size())), QUOBEL_FRAME);
    unsigned char buffer[QUOBEL_MAX_FRAME_BYTES];
    long n = 0;
    int reason = 0;
    // The refused call still tells the size needed, and the frame stays waiting: the next call
    // gives it and it counts as frame 1, not 2.
    EXPECT_EQ(quobel_decode_frame(h.d, buffer, 100, &n, &reason), QUOBEL_NEED_ROOM);
    EXPECT_EQ(n, 4608);
    EXPECT_EQ(quobel_decode_frame(h.d, buffer, sizeof buffer, &n, &reason), QUOBEL_FRAME);
    EXPECT_EQ(n, 4608);
    quobel_frame_info info;
    ASSERT_EQ(quobel_get_frame_info(h.d, &info), QUOBEL_FRAME);
    EXPECT_EQ(info.frame_number, 1);
    EXPECT_EQ(info.layer, 3);
    EXPECT_EQ(info.version, 10);
    EXPECT_EQ(info.sampling_rate, 44100);
    EXPECT_EQ(info.bitrate_kbps, 128);
    // 144 * 128000 / 44100 = 417.96, cut to 417 as this frame has no padding byte. The offset
    // below is therefore the end of the first frame.
    EXPECT_EQ(info.frame_bytes, 417);
    EXPECT_EQ(info.samples, 1152);
    EXPECT_EQ(info.offset, 417);
    // Skipped frames count like decoded ones: after one decoded and two skipped the number is 3,
    // which leaves one of the four to decode before the end.
    EXPECT_EQ(quobel_skip_frame(h.d), QUOBEL_FRAME);
    EXPECT_EQ(quobel_skip_frame(h.d), QUOBEL_FRAME);
    ASSERT_EQ(quobel_get_frame_info(h.d, &info), QUOBEL_FRAME);
    EXPECT_EQ(info.frame_number, 3);
    EXPECT_EQ(quobel_decode_frame(h.d, buffer, sizeof buffer, &n, &reason), QUOBEL_FRAME);
    EXPECT_EQ(quobel_decode_frame(h.d, buffer, sizeof buffer, &n, &reason), QUOBEL_END);
    EXPECT_EQ(quobel_skip_frame(h.d), QUOBEL_END);
}

TEST(Decoder, OutputSettingsShapeTheSamples) {
    const bytes stream = test_streams::l3_frames(3);
    // The size of a frame is 1152 samples over the divider, times channels, times bytes per
    // sample: 2:1 in 16-bit stereo gives 576 * 4 = 2304. A channels value of 0 keeps the stream's
    // own count. The frames are silent, so every output byte has one known value, 0x80 for
    // unsigned samples, whose middle is not 0.
    struct setting {
        const char* what;
        int divider, channels, kind;
        long rate, frame_bytes;
        unsigned char silence;
    };
    const setting settings[] = {
        {"2:1", 2, 0, QUOBEL_SIGNED_16, 22050, 576 * 4, 0},
        {"4:1 one channel", 4, 1, QUOBEL_SIGNED_16, 11025, 288 * 2, 0},
        {"unsigned 8-bit mixed", 1, 1, QUOBEL_UNSIGNED_8, 44100, 1152, 0x80},
        {"signed 8-bit", 1, 2, QUOBEL_SIGNED_8, 44100, 2304, 0},
    };
    for (const setting& s : settings) {
        SCOPED_TRACE(s.what);
        decoder_handle h;
        quobel_output o;
        quobel_default_output(&o);
        o.rate_divider = s.divider;
        o.channels = s.channels;
        o.sample_kind = s.kind;
        ASSERT_EQ(quobel_configure(h.d, &o), QUOBEL_FRAME);
        quobel_feed(h.d, stream.data(), long(stream.size()));
        bytes pcm;
        const auto results = decode_all(h.d, &pcm);
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[0].second, s.frame_bytes);
        // An assertion, so that a wrong sample format fails once and not for every byte.
        for (unsigned char b : pcm) ASSERT_EQ(b, s.silence);
        quobel_frame_info info;
        quobel_get_frame_info(h.d, &info);
        EXPECT_EQ(info.output_rate, s.rate);
    }
    decoder_handle h;
    quobel_output o;
    quobel_default_output(&o);
    // The plus sign turns each lambda into a plain function pointer. Without it every lambda has a
    // type of its own and the list could not be deduced.
    for (auto change : {+[](quobel_output* x) { x->rate_divider = 3; },
                        +[](quobel_output* x) { x->channels = 3; },
                        +[](quobel_output* x) { x->band_limit = 33; },
                        +[](quobel_output* x) { x->channel_choice = 2; },
                        +[](quobel_output* x) { x->sample_kind = 4; }}) {
        // A fresh copy of the defaults each time, so that exactly one field is out of range and
        // the refusal can only come from that one.
        quobel_output bad = o;
        change(&bad);
        EXPECT_EQ(quobel_configure(h.d, &bad), QUOBEL_BAD_CALL);
    }
}

// The context is the FILE given to quobel_set_reader. The result is the number of bytes read, 0 at
// the end of the file; 417 bytes take at least five calls.
long read_from_file(void* file, unsigned char* buffer, long count) {
    // Short reads, as pipes give them.
    return long(std::fread(buffer, 1, size_t(count < 100 ? count : 100), static_cast<FILE*>(file)));
}

// A generated stream with the encoder's tag frame: the read callback gives the bytes feeding
// gives, and the tag's total is the count of samples decoded.
TEST(Decoder, ReadCallbackAndTagTotals) {
    const std::string path = test_temp::make_dir("decoder") + "/tagged.mp3";
    const std::string cmd = std::string(QUOBEL_TOOLS_DIR) + "/gen_mp3 -o " + path +
                            " --vbr 4 --info-frame --seconds 1 --signal mix > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    bytes stream;
    // The int keeps EOF apart from a byte of 0xFF, which every frame header starts with.
    for (int c; (c = std::fgetc(f)) != EOF;) stream.push_back((unsigned char)c);
    // Back to the start for the callback's turn. This also clears the end-of-file state the loop
    // above ran into.
    std::rewind(f);

    bytes fed, read;
    {
        decoder_handle h;
        quobel_feed(h.d, stream.data(), long(stream.size()));
        decode_all(h.d, &fed);
        quobel_encoder_tag tag;
        quobel_get_encoder_tag(h.d, &tag);
        EXPECT_GT(tag.total_frames, 0);
        EXPECT_GE(tag.delay, 0);
        EXPECT_GE(tag.padding, 0);
        // Four bytes are one sample of 16-bit stereo: 176400 / 4 = 44100. As that is 38.28 frames
        // of 1152, the count can only match when the encoder's delay and padding are left out of
        // the output.
        EXPECT_EQ(tag.total_samples, int64_t(fed.size() / 4));
        EXPECT_EQ(fed.size(), 44100u * 4);  // one second, to the sample
    }
    {
        decoder_handle h;
        quobel_set_reader(h.d, read_from_file, f, int64_t(stream.size()));
        decode_all(h.d, &read);
    }
    // Closed only after the block above has destroyed the decoder that reads through it.
    std::fclose(f);
    EXPECT_EQ(read, fed);
}

TEST(Decoder, DecodersLiveSideBySideAndNullIsRefused) {
    quobel_decoder* first = quobel_create();
    ASSERT_NE(first, nullptr);
    quobel_decoder* second = quobel_create();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // The first is destroyed while the second is still alive, and another is then made beside it.
    // Its address is not compared with the first one's, as freed memory may be handed out again.
    quobel_destroy(first);
    quobel_decoder* again = quobel_create();
    EXPECT_NE(again, nullptr);
    quobel_destroy(again);
    quobel_destroy(second);
    quobel_destroy(nullptr);
    long n = 0;
    int reason = 0;
    unsigned char b[4];
    // A null decoder is answered with a result like any other misuse, even though the other
    // arguments are valid.
    EXPECT_EQ(quobel_decode_frame(nullptr, b, 4, &n, &reason), QUOBEL_BAD_CALL);
}

}  // namespace
