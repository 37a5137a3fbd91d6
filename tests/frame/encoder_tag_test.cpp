// The encoder's tag frame on built streams: Xing, Info (with and without the LAME extension) and
// VBRI headers are taken like a tag, their counts and delays read, and damaged ones (truncated,
// zero counts, counts beyond the file, delays beyond the stream) ignored; the gapless trim of
// each frame against the delays; exact totals in the stream timing.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "output/output.h"
#include "support/stream_files.h"

using namespace test_streams;

namespace {

void put_be32(bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (unsigned char)(v >> (24 - 8 * i));
}

struct tag_fields {
    const char* word = "Info";
    uint32_t flags = 0xF;  // frames, bytes, table of contents, quality
    uint32_t frames = 0;
    uint32_t bytes = 0;
    bool lame = true;
    int delay = 576;
    int padding = 1000;
};

// A Layer III tag frame as an encoder writes it: zero side information, then the Xing fields
// and the LAME extension with its 12-bit delay and padding.
bytes xing_frame(const tag_fields& t) {
    bytes f;
    append_frame(f, L3_128_44K, L3_128_44K_BODY);
    size_t at = 4 + L3_STEREO_SIDE_INFO;
    std::memcpy(&f[at], t.word, 4);
    put_be32(f, at + 4, t.flags);
    at += 8;
    if (t.flags & 1) put_be32(f, at, t.frames), at += 4;
    if (t.flags & 2) put_be32(f, at, t.bytes), at += 4;
    if (t.flags & 4) at += 100;
    if (t.flags & 8) at += 4;
    if (t.lame) {
        std::memcpy(&f[at], "LAME3.100", 9);
        f[at + 21] = (unsigned char)(t.delay >> 4);
        f[at + 22] = (unsigned char)((t.delay & 0xF) << 4 | (t.padding >> 8));
        f[at + 23] = (unsigned char)(t.padding & 0xFF);
    }
    return f;
}

struct read_result {
    int frames;
    encoder_tag tag;
    int64_t audio_start;
    std::string messages;
};

read_result read_all(const bytes& stream, bool pipe = false) {
    testing::internal::CaptureStderr();
    int frames;
    if (pipe) {
        frames = count_frames_from_pipe(stream);
    } else {
        temp_file file(stream);
        frames = count_frames(file.path);
    }
    return {frames, player_sync.stream_tag, player_sync.audio_start_bytes,
            testing::internal::GetCapturedStderr()};
}

TEST(EncoderTag, TagFramesAreTakenLikeTags) {
    scoped_settings settings;
    const int audio = 10;
    const uint32_t stream_bytes = 417 * (audio + 1);
    struct row {
        const char* name;
        tag_fields t;
        int32_t frames, delay, padding;
        bool same_on_pipe = true;
    } rows[] = {
        {"Info with LAME extension", {"Info", 0xF, audio, stream_bytes}, audio, 576, 1000},
        {"Xing, frames and bytes only", {"Xing", 0x3, audio, stream_bytes}, audio, 576, 1000},
        {"Xing, frames only", {"Xing", 0x1, audio, 0}, audio, 576, 1000},
        {"Xing without the LAME extension",
         {"Xing", 0xF, audio, stream_bytes, false},
         audio,
         -1,
         -1},
        {"zero frames: counts ignored", {"Info", 0xF, 0, stream_bytes}, 0, -1, -1},
        {"no frame count: counts ignored", {"Info", 0x2, 0, stream_bytes}, 0, -1, -1},
        // A pipe has no length to hold the counts against.
        {"byte count beyond the file", {"Info", 0xF, audio, 1u << 30}, 0, -1, -1, false},
        {"frame count beyond the file", {"Info", 0xF, 1u << 24, stream_bytes}, 0, -1, -1},
        // 4095 + 4095 samples, more than 5 frames of 1152 hold.
        {"delays beyond the stream", {"Info", 0xF, 5, stream_bytes, true, 4095, 4095}, 5, -1, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes stream = xing_frame(r.t);
        const bytes rest = l3_frames(audio);
        stream.insert(stream.end(), rest.begin(), rest.end());
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(pipe ? "pipe" : "file");
            const read_result got = read_all(stream, pipe);
            EXPECT_EQ(got.frames, audio);  // never handed out as a frame
            EXPECT_EQ(got.messages, "");
            EXPECT_EQ(got.audio_start, 417);
            if (pipe && !r.same_on_pipe) continue;
            EXPECT_EQ(got.tag.total_frames, r.frames);
            EXPECT_EQ(got.tag.encoder_delay, r.delay);
            EXPECT_EQ(got.tag.encoder_padding, r.padding);
        }
    }
}

// In the shortest frames the Xing fields do not fit: nothing of them is taken.
TEST(EncoderTag, TruncatedXingHeader) {
    scoped_settings settings;
    constexpr uint32_t L3_8K_8KHZ_MONO = 0xFFE318C0u;  // MPEG-2.5, 72 bytes, 9 bytes side info
    bytes stream;
    append_frame(stream, L3_8K_8KHZ_MONO, 68);
    std::memcpy(&stream[4 + 9], "Xing", 4);
    put_be32(stream, 4 + 13, 0xF);
    put_be32(stream, 4 + 17, 3);
    for (int i = 0; i < 3; ++i) append_frame(stream, L3_8K_8KHZ_MONO, 68);
    const read_result got = read_all(stream);
    EXPECT_EQ(got.frames, 3);
    EXPECT_EQ(got.tag.total_frames, 0);
    EXPECT_EQ(got.messages, "");
}

TEST(EncoderTag, VbriHeader) {
    scoped_settings settings;
    bytes stream;
    append_frame(stream, L3_128_44K, L3_128_44K_BODY);
    std::memcpy(&stream[4 + 32], "VBRI", 4);
    put_be32(stream, 4 + 32 + 10, 417 * 6);
    put_be32(stream, 4 + 32 + 14, 5);
    const bytes rest = l3_frames(5);
    stream.insert(stream.end(), rest.begin(), rest.end());
    const read_result got = read_all(stream);
    EXPECT_EQ(got.frames, 5);
    EXPECT_EQ(got.tag.total_frames, 5);
    EXPECT_EQ(got.tag.encoder_delay, -1);
}

TEST(EncoderTag, OnlyTheFirstFrameIsATagFrame) {
    scoped_settings settings;
    bytes stream = l3_frames(2);
    const bytes tag = xing_frame({"Info", 0xF, 2, 417 * 3});
    stream.insert(stream.end(), tag.begin(), tag.end());
    EXPECT_EQ(read_all(stream).frames, 3);
    EXPECT_EQ(player_sync.stream_tag.total_frames, 0);
}

TEST(EncoderTag, NoGaplessPlaysTheTagFrame) {
    scoped_settings settings;
    player_sync.gapless_playback = 0;
    bytes stream = xing_frame({"Info", 0xF, 4, 417 * 5});
    const bytes rest = l3_frames(4);
    stream.insert(stream.end(), rest.begin(), rest.end());
    const read_result got = read_all(stream);
    player_sync.gapless_playback = 1;
    EXPECT_EQ(got.frames, 5);
    EXPECT_EQ(got.tag.total_frames, 5);  // the counts take the played tag frame in
    EXPECT_EQ(got.audio_start, 0);
}

// The trim of each frame, in output samples: 576 + 529 = 1105 dropped at the start, padding
// 1000 - 529 = 471 at the end of 10 frames of 1152.
TEST(EncoderTag, GaplessTrimOfEachFrame) {
    scoped_settings settings;
    bytes stream = xing_frame({"Info", 0xF, 10, 417 * 11});
    const bytes rest = l3_frames(10);
    stream.insert(stream.end(), rest.begin(), rest.end());
    temp_file file(stream);
    struct row {
        int frame;  // 0-based audio frame
        long rate_hz;
        long drop, keep;
        int trimmed;
    } rows[] = {
        {0, 44100, 1105, -1, 1}, {1, 44100, 0, -1, 0},   {5, 44100, 0, -1, 0},
        {9, 44100, 0, 681, 1},   {0, 22050, 553, -1, 1}, {9, 22050, 0, 341, 1},
        {0, 11025, 276, -1, 1},  {9, 11025, 0, 170, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "frame " << r.frame << " at " << r.rate_hz);
        open_input(file.path.c_str(), -1);
        reset_frame_sync(&fr);
        for (int i = 0; i <= r.frame; ++i) ASSERT_EQ(read_next_frame(&fr), 1);
        fr.rate_mode = r.rate_hz == 44100 ? 0 : r.rate_hz == 22050 ? 1 : 2;
        long drop = -5, keep = -5;
        EXPECT_EQ(gapless_frame_trim(&fr, r.rate_hz, &drop, &keep), r.trimmed);
        EXPECT_EQ(drop, r.drop);
        EXPECT_EQ(keep, r.keep);
        player_sync.gapless_playback = 0;
        EXPECT_EQ(gapless_frame_trim(&fr, r.rate_hz, &drop, &keep), 0);
        EXPECT_EQ(drop, 0);
        EXPECT_EQ(keep, -1);
        player_sync.gapless_playback = 1;
        player_sync.current_reader->ops.close(player_sync.current_reader);
        player_sync.current_reader = nullptr;
    }
    fr.rate_mode = 0;
}

// The trim applied to PCM: a flush in the middle of a frame loses nothing of what is kept.
TEST(EncoderTag, PcmTrimAcrossFlushes) {
    audio_info saved = audio_out;
    unsigned char* saved_buffer = pcm_buffer;
    audio_out.channels = 2;
    audio_out.format = ENC_SIGNED_16;
    static unsigned char buffer[PCM_BUFFER_BYTES];
    pcm_buffer = buffer;
    pcm_fill = 0;
    // Sample frames numbered 0, 1, 2, ...; drop 3, keep 5; a flush after 6 frames.
    auto write_frames = [](int from, int count) {
        for (int i = from; i < from + count; ++i) {
            int16_t v[2] = {int16_t(i), int16_t(-i)};
            std::memcpy(pcm_buffer + pcm_fill, v, 4);
            pcm_fill += 4;
        }
    };
    auto left_channel = [] {
        std::vector<int> v;
        for (int at = 0; at < pcm_fill; at += 4) {
            int16_t sample;
            std::memcpy(&sample, pcm_buffer + at, 2);
            v.push_back(sample);
        }
        return v;
    };
    set_pcm_trim(3, 5);
    write_frames(0, 6);
    trim_pcm();
    EXPECT_EQ(left_channel(), (std::vector<int>{3, 4, 5}));
    pcm_fill = 0;  // as flush_output leaves it
    pcm_trim_flushed();
    write_frames(6, 6);
    trim_pcm();
    EXPECT_EQ(left_channel(), (std::vector<int>{6, 7}));
    set_pcm_trim(0, -1);  // untrimmed frames pass whole
    write_frames(12, 4);
    trim_pcm();
    EXPECT_EQ(left_channel(), (std::vector<int>{6, 7, 12, 13, 14, 15}));
    pcm_fill = 0;
    pcm_trim_flushed();
    pcm_buffer = saved_buffer;
    audio_out = saved;
}

TEST(EncoderTag, ExactStreamTiming) {
    scoped_settings settings;
    bytes stream = xing_frame({"Info", 0xF, 10, 417 * 11});
    const bytes rest = l3_frames(10);
    stream.insert(stream.end(), rest.begin(), rest.end());
    temp_file file(stream);
    open_input(file.path.c_str(), -1);
    reset_frame_sync(&fr);
    // 11520 samples, of which 1105 + 471 are the encoder's: 9944 samples, 0.22549 s.
    const double total = 9944.0 / 44100;
    for (int i = 1; i <= 10; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(read_next_frame(&fr), 1);
        const stream_timing t = current_stream_timing(&fr, 999, 0, nullptr);
        EXPECT_EQ(t.exact, 1);
        EXPECT_EQ(t.frame_number, i);
        EXPECT_EQ(t.frames_left, 10 - i);
        const double played = std::min(std::max(i * 1152 - 1105, 0), 9944) / 44100.0;
        EXPECT_NEAR(t.elapsed_seconds, played, 1e-9);
        EXPECT_NEAR(t.elapsed_seconds + t.remaining_seconds, total, 1e-9);
    }
    EXPECT_EQ(stream_seconds(&fr, 12345), 0);  // 0.2255 s played, whatever the count says
    player_sync.gapless_playback = 0;
    const stream_timing untrimmed = current_stream_timing(&fr, 999, 0, nullptr);
    player_sync.gapless_playback = 1;
    EXPECT_NEAR(untrimmed.elapsed_seconds, 11520.0 / 44100, 1e-9);
    player_sync.current_reader->ops.close(player_sync.current_reader);
    player_sync.current_reader = nullptr;
}

}  // namespace
