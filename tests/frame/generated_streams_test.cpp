// Streams encoded by gen_mp3 at every sampling frequency, mono and stereo, with and without
// CRC: the frame count equals the encoder's, and every frame length matches the bit rate
// (144000 * kbit/s / (rate << lsf) bytes, plus one when padded; ISO/IEC 11172-3 2.4.3.1).
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/stream_files.h"

using namespace test_streams;

namespace {

const std::string generator = QUOBEL_TOOLS_DIR "/gen_mp3";

// Runs the generator; returns the frame count it reports, or -1.
int generate(const std::string& out, int rate_hz, const char* mode, bool crc) {
    const std::string command = generator + " -o " + out + " --rate " + std::to_string(rate_hz) +
                                " --bitrate 64 --seconds 0.3 --signal noise --mode " + mode +
                                (crc ? " --crc" : "");
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    int frames = -1;
    if (std::fscanf(p, "frames %d", &frames) != 1) frames = -1;
    pclose(p);
    return frames;
}

TEST(GeneratedStreams, FrameCountsAndSizesAtAllRates) {
    if (access(generator.c_str(), X_OK) != 0) GTEST_SKIP() << "gen_mp3 not built: " << generator;
    scoped_settings settings;
    const std::string path = test_temp::make_file("generated-");
    for (int rate_hz : sampling_rate_table) {
        for (const char* mode : {"mono", "stereo"}) {
            for (bool crc : {false, true}) {
                SCOPED_TRACE(std::to_string(rate_hz) + " " + mode + (crc ? " crc" : ""));
                const int expected = generate(path, rate_hz, mode, crc);
                ASSERT_GT(expected, 0);
                open_input(path.c_str(), -1);
                reset_frame_sync(&fr);
                int frames = 0;
                const int lsf = rate_hz < 32000 ? 1 : 0;
                const int length = 144000 * 64 / (rate_hz << lsf);
                while (read_next_frame(&fr)) {
                    ++frames;
                    ASSERT_EQ(fr.frame_size + 4, length + fr.padding);
                    ASSERT_EQ(sampling_rate_table[fr.sampling_frequency], rate_hz);
                    ASSERT_EQ(fr.layer, 3);
                    ASSERT_EQ(fr.lsf, lsf);
                    ASSERT_EQ(fr.error_protection, crc ? 1 : 0);
                    ASSERT_EQ(fr.channels, std::string(mode) == "mono" ? 1 : 2);
                }
                player_sync.current_reader->ops.close(player_sync.current_reader);
                EXPECT_EQ(frames, expected);
            }
        }
    }
    unlink(path.c_str());
}

}  // namespace
