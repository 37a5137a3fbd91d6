// The figures of the remote-control F line: the frames played as counted, the frames left from
// the bytes left in frames of the average length so far where the stream's length is known, and
// times corrected by what a buffer process still holds. Expected values worked out by hand from
// the frame lengths.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "control/control.h"
#include "frame/frame.h"
#include "output/output.h"

namespace {

frame make_frame(int layer, int lsf, int sampling_frequency, int bitrate_index) {
    frame f = {};
    f.layer = layer;
    f.lsf = lsf;
    f.sampling_frequency = sampling_frequency;
    f.bitrate_index = bitrate_index;
    f.mode = 1;
    f.channels = 2;
    return f;
}

TEST(FrameReport, PositionLengthAndBufferedAudio) {
    // 128 kbit/s MPEG-1 Layer III at 44.1 kHz: 144 * 128000 / 44100 = 417.959 bytes and
    // 1152 / 44100 = 0.0261224 s per frame. 64 kbit/s MPEG-2 Layer III at 22.05 kHz: 208.980
    // bytes and 576 / 22050 s.
    const frame l3 = make_frame(3, 0, 0, 9);
    const frame l3_lsf = make_frame(3, 1, 3, 8);
    const frame free_format = make_frame(3, 0, 0, 0);
    audio_info stereo16 = {};
    stereo16.rate = 44100;
    stereo16.channels = 2;
    stereo16.format = ENC_SIGNED_16;
    struct row {
        const char* name;
        const frame* f;
        int frame_no;
        long position, length, buffered;
        int number, left;
        double played, remaining;
    } rows[] = {
        // 100 frames in 41796 bytes: 417.96 bytes each, and as many bytes again to the end.
        {"middle of a file", &l3, 100, 41796, 83592, 0, 100, 100, 2.6122449, 2.6122449},
        // The first frame has no padding byte: (64783 - 417) / 417 = 154.35.
        {"after the first frame", &l3, 1, 417, 64783, 0, 1, 154, 0.0261224, 4.0228571},
        {"at the end", &l3, 155, 64783, 64783, 0, 155, 0, 4.0489796, 0.0},
        // 88200 bytes of 16-bit stereo at 44.1 kHz are half a second.
        {"half a second buffered", &l3, 100, 41796, 83592, 88200, 100, 100, 2.1122449, 3.1122449},
        // A variable bit rate: the frames so far are 300 bytes long, not the current 417.96.
        {"variable bit rate", &l3, 10, 3000, 6000, 0, 10, 10, 0.2612245, 0.2612245},
        // Without a length the count is the loop's and nothing is left but the buffered second.
        {"pipe", &l3, 7, 0, -1, 176400, 7, 0, 7 * 0.0261224 - 1.0, 1.0},
        {"pipe, nothing buffered", &l3, 1, 0, -1, 0, 1, 0, 0.0261224, 0.0},
        // 20898 / 208.980 = 100.0002; 3 * 20898 / 208.980 = 300.0006.
        {"lower sampling frequency", &l3_lsf, 100, 20898, 3 * 20898, 0, 100, 200, 2.6122449,
         5.2244898},
        // Free format: 12 frames in 5000 bytes, 4000 / 416.67 = 9.6 frames to come.
        {"free format", &free_format, 12, 5000, 9000, 0, 12, 9, 12 * 0.0261224, 9 * 0.0261224},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        frame_report report;
        locate_frame(r.f, r.frame_no, r.position, r.length, r.buffered, &stereo16, &report);
        EXPECT_EQ(report.frame, r.number);
        EXPECT_EQ(report.frames_left, r.left);
        EXPECT_NEAR(report.seconds_played, r.played, 0.000005);
        EXPECT_NEAR(report.seconds_left, r.remaining, 0.000005);
    }
}

}  // namespace
