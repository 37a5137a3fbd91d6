// The figures of the remote-control F line: frame numbers from the reader's position where the
// stream's length is known, the loop's count where it is not, and times corrected by what a
// buffer process still holds. Expected values worked out by hand from the frame lengths.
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
        // 41796 / 417.959 = 100.0002, and as much again to the end.
        {"middle of a file", &l3, 3, 41796, 83592, 0, 100, 100, 2.6122449, 2.6122449},
        // The first frame has no padding byte: 417 / 417.959 is still frame 0;
        // (64783 - 417) / 417.959 = 154.0007.
        {"after the first frame", &l3, 1, 417, 64783, 0, 0, 154, 0.0, 4.0228571},
        {"at the end", &l3, 155, 64783, 64783, 0, 154, 0, 4.0228571, 0.0},
        // 88200 bytes of 16-bit stereo at 44.1 kHz are half a second.
        {"half a second buffered", &l3, 3, 41796, 83592, 88200, 100, 100, 2.1122449, 3.1122449},
        // Without a length the count is the loop's and nothing is left but the buffered second.
        {"pipe", &l3, 7, 0, -1, 176400, 7, 0, 7 * 0.0261224 - 1.0, 1.0},
        {"pipe, nothing buffered", &l3, 1, 0, -1, 0, 1, 0, 0.0261224, 0.0},
        // 20898 / 208.980 = 100.0002; 3 * 20898 / 208.980 = 300.0006.
        {"lower sampling frequency", &l3_lsf, 9, 20898, 3 * 20898, 0, 100, 200, 2.6122449,
         5.2244898},
        // Without a bit rate the position gives no frame count: the loop's count is used.
        {"free format", &free_format, 12, 5000, 9000, 0, 12, 0, 12 * 0.0261224, 0.0},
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
