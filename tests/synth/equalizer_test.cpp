// Reading the equalizer file into per-channel band gains, and applying them.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "support/temp_dir.h"
#include "synth/synth.h"
#include "synth/synth_test_util.h"

namespace {

// Each load test puts equalizer text in a temporary file or names a missing one, points the global
// equalizer_file at it, lets load_equalizer fill test_synth.equalizer_gain by channel and band,
// and compares the gains. The last test sets the gains by hand and checks where they are applied.
// The guard must live across the load, since it owns both the file and the string the global
// points into. The tests share test_synth, so each switches the equalizer off when done; gains
// stay behind, and a test must load or set those it reads.
struct equalizer_file_guard {
    std::string path;
    explicit equalizer_file_guard(const std::string& contents) {
        path = test_temp::make_file("equalizer-");
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd >= 0) {
            const ssize_t n = write(fd, contents.data(), contents.size());
            (void)n;
            close(fd);
        }
        equalizer_file = path.c_str();
    }
    ~equalizer_file_guard() {
        std::remove(path.c_str());
        // The pointer refers to the buffer of path, which is freed right after this body.
        equalizer_file = nullptr;
        test_synth.equalizer_on = 0;
    }
};

}  // namespace

TEST(Equalizer, FileLinesSetBandGains) {
    struct band {
        int index;
        float left, right;
    };
    const struct {
        const char* name;
        std::string contents;
        std::vector<band> bands;  // bands not listed must equal the last listed one
    } rows[] = {
        {"empty file", "", {{0, 1, 1}}},
        {"comment keeps unit gain", "# bass\n0 0\n", {{0, 1, 1}, {1, 0, 0}, {31, 0, 0}}},
        {"last pair carries on", "0.5 2\n1 1\n", {{0, 0.5f, 2}, {1, 1, 1}, {31, 1, 1}}},
        {"unreadable line repeats the held pair", "0.25 4\nnoise\n3 3\n",
         {{0, 0.25f, 4}, {1, 0.25f, 4}, {2, 3, 3}, {31, 3, 3}}},
        {"non-finite factors ignored, the held pair repeated", "0.5 2\nnan 1\n1 inf\n1e39 3\n4 4\n",
         {{0, 0.5f, 2}, {1, 0.5f, 2}, {2, 0.5f, 2}, {3, 0.5f, 2}, {4, 4, 4}, {31, 4, 4}}},
        {"long line spills into the next band", "2 2" + std::string(300, ' ') + "\n",
         {{0, 2, 2}, {1, 2, 2}, {2, 2, 2}}},
        {"later lines ignored", [] {
             std::string s;
             for (int i = 0; i < 32; ++i) s += "1 1\n";
             return s + "9 9\n";
         }(),
         {{0, 1, 1}, {31, 1, 1}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        equalizer_file_guard file(r.contents);
        load_equalizer(&test_synth);
        // Index of the listed entry that covers band i. For "last pair carries on", band 0 uses
        // entry 0, bands 1 to 30 use entry 1, and band 31 moves to entry 2.
        size_t next = 0;
        for (int i = 0; i < 32; ++i) {
            while (next + 1 < r.bands.size() && r.bands[next + 1].index <= i) ++next;
            EXPECT_EQ(test_synth.equalizer_gain[0][i], r.bands[next].left) << "band " << i;
            EXPECT_EQ(test_synth.equalizer_gain[1][i], r.bands[next].right) << "band " << i;
        }
    }
}

TEST(Equalizer, MissingFileReportsAndKeepsUnitGains) {
    // A stale gain, to show that a failed load resets the table to 1.
    test_synth.equalizer_gain[0][3] = 7.0f;
    equalizer_file = "/nonexistent/eq.txt";
    testing::internal::CaptureStderr();
    load_equalizer(&test_synth);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Can't open equalizer file '/nonexistent/eq.txt'\n");
    for (const auto& row : test_synth.equalizer_gain)
        for (float g : row) EXPECT_EQ(g, 1.0f);
    float bands[32];
    for (float& b : bands) b = 0.5f;
    // Band 0 then gives 0.5 * 3 = 1.5, which needs the load to have switched the equalizer on
    // although the open failed.
    test_synth.equalizer_gain[1][0] = 3.0f;
    apply_equalizer(&test_synth, bands, 1);  // still switched on
    EXPECT_EQ(bands[0], 1.5f);
    equalizer_file = nullptr;
    test_synth.equalizer_on = 0;
}

// apply_equalizer scales by the channel's row, only while switched on; the one-channel
// writers always use row 0.
TEST(Equalizer, AppliesTheChannelRowAndMonoWritersUseRowZero) {
    // Row 0 silences and row 1 scales by the band number, so using the wrong row shows in the
    // result.
    for (int i = 0; i < 32; ++i) {
        test_synth.equalizer_gain[0][i] = 0.0f;
        test_synth.equalizer_gain[1][i] = static_cast<float>(i);
    }
    float bands[32];
    for (float& b : bands) b = 2.0f;
    apply_equalizer(&test_synth, bands, 1);
    EXPECT_EQ(bands[5], 2.0f);  // no file named: unchanged
    test_synth.equalizer_on = 1;
    apply_equalizer(&test_synth, bands, 1);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(bands[i], 2.0f * i);

    // Each call writes 32 two-byte samples, 64 bytes, and fill carries the offset on to the next.
    unsigned char out[64 * 20];
    int fill = 0;
    for (int n = 0; n < 20; ++n) {
        // Gains are applied in place, so the input is set afresh for each slot.
        for (float& b : bands) b = 0.3f;
        synth_full_mono16(&test_synth, bands, out, &fill);
    }
    // Switched off before the loop because a failing ASSERT_EQ returns at once.
    test_synth.equalizer_on = 0;
    for (unsigned char c : out) ASSERT_EQ(c, 0);
}
