// The remote-control F line: the frames played as counted, the frames left from the bytes left in
// frames of the average length so far where the stream's length is known, and times corrected
// by what a buffer process still holds. Expected values worked out by hand from the frame
// lengths.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "buffer/buffer.h"
#include "control/control.h"
#include "driver/driver.h"
#include "frame/frame.h"
#include "input/input.h"
#include "output/output.h"

namespace {

frame make_frame(int layer, int lsf, int sampling_frequency, int bitrate_index) {
    frame f = {};
    f.sync = &player_sync;
    f.layer = layer;
    f.lsf = lsf;
    f.sampling_frequency = sampling_frequency;
    f.bitrate_index = bitrate_index;
    f.mode = 1;
    f.channels = 2;
    return f;
}

class FrameReport : public testing::Test {
protected:
    void SetUp() override {
        test_reader = {};
        player_sync.current_reader = &test_reader;
        ring.size = 1 << 24;
        buffer_fifo = &ring;
        saved_output = audio_out;
        audio_out.rate = 44100;
        audio_out.channels = 2;
        audio_out.format = ENC_SIGNED_16;
        reset_frame_sync(&fr);
    }
    void TearDown() override {
        player_sync.current_reader = nullptr;
        buffer_fifo = nullptr;
        audio_out = saved_output;
        reset_frame_sync(&fr);
    }
    // The F line after frame_no frames played, frames_read of them read from the stream (0:
    // all), ending at byte position of an input of length bytes (-1: a pipe) while buffered
    // bytes wait in the ring.
    std::string line(frame* f, int frame_no, long position, long length, long buffered,
                     int frames_read = 0) {
        test_reader.file_length = int32_t(length);
        player_sync.audio_start_bytes = 0;
        player_sync.stream_offset_bytes = position;
        player_sync.audio_frames_read = frames_read > 0 ? frames_read : frame_no;
        ring.write_index = int32_t(buffered);
        ring.read_index = 0;
        testing::internal::CaptureStdout();
        send_frame_info(f, frame_no);
        return testing::internal::GetCapturedStdout();
    }
    reader test_reader;
    transfer_fifo ring = {};
    audio_info saved_output;
};

TEST_F(FrameReport, PositionLengthAndBufferedAudio) {
    // 128 kbit/s MPEG-1 Layer III at 44.1 kHz: 144 * 128000 / 44100 = 417.959 bytes and
    // 1152 / 44100 = 0.0261224 s per frame. 64 kbit/s MPEG-2 Layer III at 22.05 kHz: 208.980
    // bytes and 576 / 22050 s.
    frame l3 = make_frame(3, 0, 0, 9);
    frame l3_lsf = make_frame(3, 1, 3, 8);
    frame free_format = make_frame(3, 0, 0, 0);
    struct row {
        const char* name;
        frame* f;
        int frame_no;
        long position, length, buffered;
        const char* expected;
        int frames_read = 0;  // frames read from the stream, when not frame_no
    } rows[] = {
        // 100 frames in 41796 bytes: 417.96 bytes each, and as many bytes again to the end.
        {"middle of a file", &l3, 100, 41796, 83592, 0, "@F 100 100 2.61 2.61\n"},
        // The first frame has no padding byte: (64783 - 417) / 417 = 154.35.
        {"after the first frame", &l3, 1, 417, 64783, 0, "@F 1 154 0.03 4.02\n"},
        {"at the end", &l3, 155, 64783, 64783, 0, "@F 155 0 4.05 0.00\n"},
        // 88200 bytes of 16-bit stereo at 44.1 kHz are half a second.
        {"half a second buffered", &l3, 100, 41796, 83592, 88200, "@F 100 100 2.11 3.11\n"},
        // A variable bit rate: the frames so far are 300 bytes long, not the current 417.96.
        {"variable bit rate", &l3, 10, 3000, 6000, 0, "@F 10 10 0.26 0.26\n"},
        // Frames of 400.67 bytes, as many bytes again to come: exactly 3 frames, although the
        // average has no exact binary form.
        {"exact quotient", &l3, 3, 1202, 2404, 0, "@F 3 3 0.08 0.08\n"},
        // 471276 bytes in 845 frames, twice as many to come: 1690 frames exactly, which a
        // division by the rounded average length would make 1689.
        {"exact quotient, also where a division misses it", &l3, 845, 471276, 3 * 471276, 0,
         "@F 845 1690 22.07 44.15\n"},
        // All that was decoded still waits in the ring: no time played, as the difference of
        // the two rounded durations in extended precision prints it (a hair below zero).
        {"the ring holds all", &l3, 5, 2090, 20900, 5 * 4608, "@F 5 45 -0.00 1.31\n"},
        // Each frame played twice (-h 2): the frames left are the stream's, from the length of
        // the 10 frames read, steady from one repetition to the next.
        {"halfspeed", &l3, 20, 4180, 8360, 0, "@F 20 10 0.52 0.26\n", 10},
        {"halfspeed, the repetition", &l3, 21, 4180, 8360, 0, "@F 21 10 0.55 0.26\n", 10},
        // An input that has grown behind the length it had when opened: nothing is left.
        {"beyond the length", &l3, 10, 4000, 3000, 0, "@F 10 0 0.26 0.00\n"},
        // Without a length the count is the loop's and nothing is left but the buffered second.
        {"pipe", &l3, 7, 0, -1, 176400, "@F 7 0 -0.82 1.00\n"},
        {"pipe, nothing buffered", &l3, 1, 0, -1, 0, "@F 1 0 0.03 0.00\n"},
        // 20898 / 208.980 = 100.0002; 3 * 20898 / 208.980 = 300.0006.
        {"lower sampling frequency", &l3_lsf, 100, 20898, 3 * 20898, 0, "@F 100 200 2.61 5.22\n"},
        // Free format: 12 frames in 5000 bytes, 4000 / 416.67 = 9.6 frames to come.
        {"free format", &free_format, 12, 5000, 9000, 0, "@F 12 9 0.31 0.24\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(line(r.f, r.frame_no, r.position, r.length, r.buffered, r.frames_read),
                  r.expected);
    }
}

// With the encoder's tag frame the counts are exact: the frames read of those it counts, the
// times those of the samples gapless playback plays.
TEST_F(FrameReport, TagFrameCounts) {
    frame l3 = make_frame(3, 0, 0, 9);
    player_sync.stream_tag.total_frames = 1000;
    player_sync.stream_tag.encoder_delay = -1;
    // 1000 - 400 frames left of 1152 samples at 44.1 kHz: 10.45 s played, 15.67 s to come.
    EXPECT_EQ(line(&l3, 400, 167184, 418000, 0), "@F 400 600 10.45 15.67\n");
    player_sync.current_reader = nullptr;
    EXPECT_EQ(line(&l3, 400, 167184, 418000, 0), "");
}

}  // namespace
