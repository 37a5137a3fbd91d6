// Header and progress reports: the stream-time estimates against the frame lengths and
// durations of ISO/IEC 11172-3 and 13818-3, the report texts, and a progress line that never
// waits for a full standard error.
// SPDX-License-Identifier: MIT
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "driver/driver.h"
#include "frame/frame.h"
#include "input/input.h"
#include "output/output.h"

namespace {

frame make_frame(int layer, int lsf, int sampling_frequency, int bitrate_index, int mode = 1) {
    frame f = {};
    f.sync = &player_sync;
    f.layer = layer;
    f.lsf = lsf;
    f.mpeg_2_5 = sampling_frequency >= 6;
    f.sampling_frequency = sampling_frequency;
    f.bitrate_index = bitrate_index;
    f.mode = mode;
    f.channels = mode == 3 ? 1 : 2;
    return f;
}

// Only Layer III halves its frame for lsf: 576 / 22050 = 0.026122 s against 1152 / 22050 =
// 0.052245 s in Layer II. The Layer II row with lsf 0 and a 22.05 kHz index gives the same figures
// as the lsf 1 row, which shows the flag changes only the bit-rate table there. A frame with no
// layer yields a length of 1 rather than 0, which stays usable as a divisor.
TEST(StreamTime, FrameLengthsAndDurations) {
    struct row {
        const char* name;
        frame f;
        double bytes;    // mean frame length of a constant bit-rate stream
        double seconds;  // samples per frame / F
    } rows[] = {
        // 128 kbit/s: 144 * 128000 / 44100 = 417.96 bytes, 1152 / 44100 s.
        {"MPEG-1 Layer III 128 kbit/s 44.1 kHz", make_frame(3, 0, 0, 9), 417.959, 0.026122},
        {"MPEG-2 Layer III 64 kbit/s 22.05 kHz", make_frame(3, 1, 3, 8), 208.980, 0.026122},
        {"MPEG-2 Layer II 64 kbit/s 22.05 kHz", make_frame(2, 1, 3, 8), 417.959, 0.052245},
        {"MPEG-1 Layer II 64 kbit/s 22.05 kHz rate", make_frame(2, 0, 3, 4), 417.959, 0.052245},
        {"MPEG-1 Layer I 32 kbit/s 32 kHz", make_frame(1, 0, 2, 1), 48.0, 0.012},
        {"MPEG-2.5 Layer III 8 kbit/s 8 kHz", make_frame(3, 1, 8, 1), 72.0, 0.072},
        {"no layer", make_frame(0, 0, 0, 9), 1.0, 0.0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(bytes_per_frame(&r.f), r.bytes, 0.001);
        // Half a unit in the sixth decimal, the precision to which the table's durations are
        // rounded.
        EXPECT_NEAR(seconds_per_frame(&r.f), r.seconds, 0.0000005);
    }
    frame f = make_frame(3, 0, 0, 9);
    // Whole seconds: 1000 * 0.026122 = 26.12 becomes 26.
    EXPECT_EQ(stream_seconds(&f, 1000), 26);
    EXPECT_EQ(stream_seconds(&f, 0), 0);
}

// Seconds are bytes / (rate * channels * bytes per sample), so 176400 / (44100 * 2 * 2) = 1. A
// rate or channel count of -1 gives 0 instead of a negative time.
TEST(StreamTime, BufferedSeconds) {
    struct row {
        long bytes, rate;
        int channels, format;
        double seconds;
    } rows[] = {
        {176400, 44100, 2, ENC_SIGNED_16, 1.0},
        {88200, 44100, 1, ENC_UNSIGNED_16, 1.0},
        {88200, 44100, 2, ENC_UNSIGNED_8, 1.0},
        {44100, 44100, 1, ENC_ULAW_8, 1.0},
        {0, 44100, 2, ENC_SIGNED_16, 0.0},
        {176400, -1, 2, ENC_SIGNED_16, 0.0},
        {176400, 44100, -1, ENC_SIGNED_16, 0.0},
    };
    for (const auto& r : rows) {
        audio_info ai = {-1, r.rate, -1, -1, nullptr, r.channels, r.format};
        EXPECT_DOUBLE_EQ(buffered_seconds(r.bytes, &ai), r.seconds) << r.bytes << " " << r.format;
    }
}

TEST(HeaderReport, ShortAndLongForms) {
    frame f = make_frame(3, 0, 0, 9, 1);
    f.mode_ext = 2;
    // Set by hand because make_frame does not work it out; the long report adds the four header
    // bytes and prints 417.
    f.frame_size = 413;
    f.copyright = 1;
    f.original = 0;
    f.error_protection = 1;
    f.emphasis = 0;
    f.extension = 1;
    testing::internal::CaptureStderr();
    print_header_short(&f);
    print_header_long(&f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MPEG 1.0 layer III, 128 kbit/s, 44100 Hz joint-stereo\n"
              "MPEG 1.0, Layer: III, Freq: 44100, mode: Joint-Stereo, modext: 2, BPF : 417\n"
              "Channels: 2, copyright: Yes, original: No, CRC: Yes, emphasis: 0.\n"
              "Bitrate: 128 Kbits/s, Extension value: 1\n");

    frame m = make_frame(2, 1, 7, 14, 3);  // MPEG-2.5 Layer II mono, 12 kHz, 160 kbit/s
    testing::internal::CaptureStderr();
    print_header_short(&m);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "MPEG 2.5 layer II, 160 kbit/s, 12000 Hz mono\n");
    // Index 4 lies below the MPEG-2.5 range, so lsf alone makes this MPEG 2.0.
    m = make_frame(1, 1, 4, 1, 2);
    testing::internal::CaptureStderr();
    print_header_short(&m);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "MPEG 2.0 layer I, 32 kbit/s, 24000 Hz dual-channel\n");
}

// A reader whose length the test sets; the position is the frame layer's count of the bytes
// it has taken.
class ProgressLine : public testing::Test {
protected:
    void SetUp() override {
        test_reader = {};
        player_sync.current_reader = &test_reader;
        param.buffer_kbytes = 0;
        reset_frame_sync(&fr);
    }
    void TearDown() override {
        player_sync.current_reader = nullptr;
        param.buffer_kbytes = 0;
        reset_frame_sync(&fr);
    }
    static std::string progress(const frame* f, int number, long buffered, const audio_info* ai) {
        testing::internal::CaptureStderr();
        print_progress(f, number, buffered, ai);
        return testing::internal::GetCapturedStderr();
    }
    reader test_reader;
};

TEST_F(ProgressLine, PositionAndTimes) {
    frame f = make_frame(3, 0, 0, 9);
    audio_info stereo16 = {-1, 44100, -1, -1, nullptr, 2, ENC_SIGNED_16};
    struct row {
        const char* name;
        int32_t file_length;
        long position;
        int number;
        long buffered;
        int buffer_kbytes;
        const char* expected;
        int64_t audio_start = 0;
    } rows[] = {
        // The frame number is the count; the frames left come from the bytes left in frames of
        // the average length so far: 1000 frames in 417960 bytes, 4220 / 417.96 = 10.1.
        {"file, frame 1000, nothing buffered", 418000 + 10 * 418, 417960, 1000, 0, 0,
         "\rFrame#  1000 [   10], Time: 00:26.12 [00:00.26], "},
        {"pipe: the driver's count, nothing left", -1, 0, 1000, 0, 0,
         "\rFrame#  1000 [    0], Time: 00:26.12 [00:00.00], "},
        {"pipe with one buffered second", -1, 0, 1000, 176400, 64,
         "\rFrame#  1000 [    0], Time: 00:25.12 [00:01.00], [  176400] "},
        {"long stream: minutes", -1, 0, 10000, 0, 0,
         "\rFrame# 10000 [    0], Time: 04:21.22 [00:00.00], "},
        // A 200000-byte tag in front: positions count from the first audio frame behind it.
        {"file behind a leading tag", 200000 + 418000 + 10 * 418, 200000 + 417960, 1000, 0, 0,
         "\rFrame#  1000 [   10], Time: 00:26.12 [00:00.26], ", 200000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        test_reader.file_length = r.file_length;
        player_sync.stream_offset_bytes = r.position;
        player_sync.audio_start_bytes = r.audio_start;
        player_sync.audio_frames_read = r.number;
        param.buffer_kbytes = r.buffer_kbytes;
        EXPECT_EQ(progress(&f, r.number, r.buffered, &stereo16), r.expected);
    }
    player_sync.current_reader = nullptr;
    EXPECT_EQ(progress(&f, 1, 0, &stereo16), "");
}

// With standard error on a full pipe the line is dropped instead of blocking the caller.
TEST_F(ProgressLine, FullStandardErrorIsSkipped) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Non-blocking only while filling, so that the loops below end with an error once the pipe is
    // full.
    fcntl(p[1], F_SETFL, O_NONBLOCK);
    char chunk[4096] = {};
    while (write(p[1], chunk, sizeof chunk) > 0) {
    }
    // A 4096-byte write can be refused while a little room is left, so single bytes fill the rest;
    // otherwise a short progress line might still fit.
    while (write(p[1], chunk, 1) > 0) {
    }
    // Confirms that the loop stopped because the pipe was full and not through some other error.
    ASSERT_EQ(errno, EAGAIN);
    fcntl(p[1], F_SETFL, 0);  // a plain write would now block
    int saved = dup(STDERR_FILENO);
    // From here until standard error is restored there is no assertion, since a fatal one would
    // return early and leave the test program writing to the full pipe.
    dup2(p[1], STDERR_FILENO);
    frame f = make_frame(3, 0, 0, 9);
    audio_info ai = {-1, 44100, -1, -1, nullptr, 2, ENC_SIGNED_16};
    test_reader.file_length = -1;
    alarm(10);  // a blocking write ends the test program instead of hanging it
    print_progress(&f, 5, 0, &ai);
    alarm(0);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The read end stays open until now; had it been closed earlier, a write would fail with a
    // broken pipe instead of meeting a full one.
    close(p[0]);
    close(p[1]);
    // Getting here is the result: print_progress returned before the alarm went off.
    SUCCEED();
}

}  // namespace
