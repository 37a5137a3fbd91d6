// Floating-point writers: the same synthesis as the 16-bit writers of each rate, with the
// unrounded sums kept in double precision: the 2:1 and 4:1 writers' samples are those sums
// truncated exactly (the same double-precision windowing), the 1:1 writers' are them rounded
// within the error of their single-precision windowing, in every layout; nothing is clipped.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "synth/synth.h"
#include "synth/synth_test_util.h"

namespace {

struct family_row {
    const char* name;
    synth_function stereo16, stereo_float;
    synth_mono_function mono16, mono_float, dup16, dup_float;
    int decimation;
};

// How far the 1:1 16-bit writers' own sums, accumulated in single precision (sixteen products
// per row, each sum within a few float steps of 2^-8 at 16-bit magnitudes), may lie from the
// double sums (in 16-bit units).
constexpr double FULL_RATE_SUM_ERROR = 1.0 / 32;

// True when the 16-bit writer's sample s is what it makes of a sum that the float writer stored
// as v: v rounded (1:1, within the error above) or truncated (2:1, 4:1, exactly), saturated.
bool integer_sample_of(int16_t s, double v, int decimation) {
    if (decimation != 1) return s == int16_t(std::fmin(std::fmax(std::trunc(v), -32768.0), 32767.0));
    if (s == 32767 && v >= 32766.5 - FULL_RATE_SUM_ERROR) return true;
    if (s == -32768 && v <= -32767.5 + FULL_RATE_SUM_ERROR) return true;
    return std::fabs(v - s) <= 0.5 + FULL_RATE_SUM_ERROR;
}

}  // namespace

TEST(SynthFloat, WritersKeepTheSumsTheIntegerWritersRound) {
    const family_row rows[] = {
        {"1:1", synth_full_stereo16, synth_float_full_stereo, synth_full_mono16,
         synth_float_full_mono, synth_full_dup16, synth_float_full_dup, 1},
        {"2:1", synth_half_stereo16, synth_float_half_stereo, synth_half_mono16,
         synth_float_half_mono, synth_half_dup16, synth_float_half_dup, 2},
        {"4:1", synth_quarter_stereo16, synth_float_quarter_stereo, synth_quarter_mono16,
         synth_float_quarter_mono, synth_quarter_dup16, synth_float_quarter_dup, 4},
    };
    for (const family_row& row : rows) {
        SCOPED_TRACE(row.name);
        // Loud enough that some sums saturate in the 16-bit writers.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> value(-1.5f, 1.5f);
        float input[40][2][32];
        for (auto& slot : input)
            for (auto& ch : slot)
                for (float& v : ch) v = value(rng);
        const int n = 32 / row.decimation;
        for (int layout = 0; layout < 3; ++layout) {
            SCOPED_TRACE(layout);
            reset_full_synthesis();
            reset_down_synthesis();
            std::vector<int16_t> want;
            int clips16 = 0;
            for (auto& slot : input) {
                float s[2][32];
                std::memcpy(s, slot, sizeof s);
                unsigned char out[256];
                int fill = 0;
                if (layout == 0) {
                    int local = 0;
                    clips16 += row.stereo16(&test_synth, s[0], 0, out, &local);
                    clips16 += row.stereo16(&test_synth, s[1], 1, out, &fill);
                } else {
                    clips16 +=
                        (layout == 1 ? row.mono16 : row.dup16)(&test_synth, s[0], out, &fill);
                }
                const int16_t* p = reinterpret_cast<const int16_t*>(out);
                want.insert(want.end(), p, p + fill / 2);
            }
            reset_float_synthesis();
            std::vector<double> got;
            int clips_float = 0;
            for (auto& slot : input) {
                float s[2][32];
                std::memcpy(s, slot, sizeof s);
                alignas(8) unsigned char out[1024];
                int fill = 0;
                if (layout == 0) {
                    int local = 0;
                    clips_float += row.stereo_float(&test_synth, s[0], 0, out, &local);
                    clips_float += row.stereo_float(&test_synth, s[1], 1, out, &fill);
                    EXPECT_EQ(fill, 16 * n);
                } else {
                    clips_float += (layout == 1 ? row.mono_float : row.dup_float)(&test_synth, s[0],
                                                                                  out, &fill);
                    EXPECT_EQ(fill, (layout == 1 ? 8 : 16) * n);
                }
                const double* p = reinterpret_cast<const double*>(out);
                got.insert(got.end(), p, p + fill / 8);
            }
            EXPECT_GT(clips16, 0);
            EXPECT_EQ(clips_float, 0);
            ASSERT_EQ(got.size(), want.size());
            int beyond_16_bits = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                ASSERT_TRUE(integer_sample_of(want[i], got[i], row.decimation))
                    << i << ": " << want[i] << " from " << got[i];
                beyond_16_bits += std::fabs(got[i]) > 32768.0;
            }
            EXPECT_GT(beyond_16_bits, 0);
        }
    }
}
