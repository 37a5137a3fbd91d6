// The 2:1 and 4:1 synthesis: every D-th full-rate position with the truncating conversion,
// against the unrounded full-rate sums, the standard's reference synthesis and the 1:1
// writer; the conversion rule; the output layout and fill-offset advance of every writer.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <random>

#include "output/output.h"
#include "synth/synth_test_util.h"

namespace {

struct family {
    const char* name;
    int decimation;  // 2 or 4
    writer_set writers;
};

const family families[] = {
    {"2:1",
     2,
     {synth_half_stereo16, synth_half_stereo8, synth_half_mono16, synth_half_mono8,
      synth_half_dup16, synth_half_dup8}},
    {"4:1",
     4,
     {synth_quarter_stereo16, synth_quarter_stereo8, synth_quarter_mono16, synth_quarter_mono8,
      synth_quarter_dup16, synth_quarter_dup8}},
};

}  // namespace

// Two-channel random input, all three families from zero history, called in the layer
// decoders' order and interleaved (so shared state between them would show): sample i of a
// family is the truncated full-rate sum of position D i bit for bit, that sum follows the
// standard's reference synthesis, and the 1:1 writer's rounded sample there differs from it
// only where rounding and truncation part.
TEST(SynthDown, SamplesAreTheTruncatedFullRateSumsAtEveryDthPosition) {
    std::vector<double> d = standard_window();
    ASSERT_FALSE(d.empty()) << "synthesis_window.txt missing in " << QUOBEL_REFERENCE_DIR;
    // Every kernel row this processor runs.
    for (kernel_arch arch : supported_kernel_arches()) {
        SCOPED_TRACE(kernel_arch_name(arch));
        const kernel_row_in_use row(arch);
        reset_full_synthesis();
        reset_down_synthesis();
        reference_synthesis ref[2] = {reference_synthesis(d), reference_synthesis(d)};
        full_rate_sums shadow;
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> value(-0.45f, 0.45f);
        int clips[2] = {};
        int expected_clips[2] = {};
        double worst_reference = 0.0;
        int rounding_differs = 0;
        for (int n = 0; n < 600; ++n) {
            unsigned char full[128];
            unsigned char down[2][64];
            int full_fill = 0;
            int down_fill[2] = {};
            double sums[2][32];
            for (int ch = 0; ch < 2; ++ch) {
                float s[32];
                for (float& x : s) x = ch == 0 ? value(rng) : 0.5f * value(rng);
                double want[32];
                ref[ch].slot(s, want);
                shadow.run(s, ch, sums[ch]);
                for (int j = 0; j < 32; ++j)
                    worst_reference = std::max(worst_reference, std::fabs(sums[ch][j] - want[j]));
                for (int f = 0; f < 2; ++f) {
                    float copy[32];
                    std::copy(s, s + 32, copy);
                    int local = down_fill[f];
                    clips[f] += families[f].writers.stereo16(&test_synth, copy, ch, down[f],
                                                             ch == 0 ? &local : &down_fill[f]);
                    if (ch == 0) {
                        ASSERT_EQ(local, 128 / families[f].decimation);
                    }
                }
                int local = full_fill;
                synth_full_stereo16(&test_synth, s, ch, full, ch == 0 ? &local : &full_fill);
            }
            for (int f = 0; f < 2; ++f) {
                const int step = families[f].decimation;
                ASSERT_EQ(down_fill[f], 128 / step);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 32 / step; ++i) {
                        bool clipped;
                        const double x = sums[ch][step * i];
                        const int want = expected_truncated(x, &clipped);
                        expected_clips[f] += clipped;
                        const int got = sample_at(down[f] + 4 * i + 2 * ch);
                        ASSERT_EQ(got, want)
                            << families[f].name << " slot " << n << " ch " << ch << " i " << i;
                        // The 1:1 writer windows in single precision: its sample is the
                        // rounded sum but near a rounding boundary, where it may be one off.
                        const int rounded = sample_at(full + 4 * step * i + 2 * ch);
                        bool ignored;
                        const int full_want = expected_sample(x, &ignored);
                        if (rounded != full_want) {
                            ASSERT_EQ(std::abs(rounded - full_want), 1);
                            ASSERT_TRUE(near_half(x, 0.02)) << x;
                        }
                        if (full_want != want) {
                            ASSERT_EQ(std::abs(full_want - got), 1);
                            ++rounding_differs;
                        }
                    }
            }
        }
        EXPECT_LT(worst_reference, 0.1);
        EXPECT_GT(rounding_differs, 0);
        for (int f = 0; f < 2; ++f) {
            EXPECT_GT(expected_clips[f], 0) << families[f].name;
            EXPECT_EQ(clips[f], expected_clips[f]) << families[f].name;
        }
    }
}

// Saturation is decided on the unrounded sum, everything else truncates toward zero, in the
// vector conversion of the 2:1 and 4:1 families and in the one-sample form truncate_sample.
TEST(SynthDown, ConversionTestsTheUnroundedSumAndTruncates) {
    struct row {
        double sum;
        int sample;
        int clipped;
    };
    const row rows[] = {
        {32767.3, 32767, 1},   {32767.0, 32767, 0},
        {-32768.0, -32768, 0}, {-32768.2, -32768, 1},
        {-0.9, 0, 0},          {0.9, 0, 0},
        {2.5, 2, 0},           {3.5, 3, 0},
        {-3.5, -3, 0},         {-32767.9, -32767, 0},
        {1e30, 32767, 1},      {-1e30, -32768, 1},
        {65536.5, 32767, 1},   {std::nan(""), -32768, 1},
    };
    double sums[16];
    int want_clips = 0;
    for (int i = 0; i < 16; ++i) {
        sums[i] = rows[i % std::size(rows)].sum;
        want_clips += rows[i % std::size(rows)].clipped;
    }
    for (kernel_arch arch : supported_kernel_arches()) {
        SCOPED_TRACE(kernel_arch_name(arch));
        const synth_kernels* k = &synth_kernel_table[arch];
        int16_t pcm[16];
        EXPECT_EQ(k->truncate(sums, 16, pcm), want_clips);
        for (int i = 0; i < 16; ++i) {
            SCOPED_TRACE(sums[i]);
            EXPECT_EQ(pcm[i], rows[i % std::size(rows)].sample);
        }
    }
    int one_by_one = 0;
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(sums[i]);
        EXPECT_EQ(truncate_sample(sums[i], &one_by_one), rows[i % std::size(rows)].sample);
    }
    EXPECT_EQ(one_by_one, want_clips);
}

// Every writer's bytes follow from the family's two-channel 16-bit output of the same input,
// the offset advances by the bytes of 32 / D samples in its format, and nothing outside is
// touched.
TEST(SynthDown, WritersLayOutSamplesAndAdvanceTheFillOffset) {
    build_pcm8_table(&test_synth, ENC_UNSIGNED_8);
    constexpr int slots = 20;
    for (const family& fam : families) {
        SCOPED_TRACE(fam.name);
        const writer_set& w = fam.writers;
        expect_writer_layouts(w, reset_down_synthesis, slots, 128 / fam.decimation);
        // 32 / D frames a slot.
        const writer_run r =
            run_writer_path(w, writer_path::stereo16, reset_down_synthesis, slots, 0, 64);
        EXPECT_EQ(r.fill, slots * 128 / fam.decimation);
    }
}

// Each rate family keeps its own history and slot counter: what one family writes does not
// change when the other families synthesise other input in between (as after a change of
// rate mode).
TEST(SynthDown, FamiliesKeepTheirOwnHistoryAndSlotCounter) {
    const synth_function writers[] = {synth_full_stereo16, synth_half_stereo16,
                                      synth_quarter_stereo16, synth_float_full_stereo,
                                      synth_float_half_stereo};
    auto reset_all = [] {
        reset_full_synthesis();
        reset_down_synthesis();
        reset_float_synthesis();
    };
    // Slots of fixed random input for both channels; `seed` picks the input.
    auto slot_input = [](std::mt19937& rng, float(*s)[32]) {
        std::uniform_real_distribution<float> value(-0.3f, 0.3f);
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 32; ++k) s[ch][k] = value(rng);
    };
    auto run_slot = [](synth_function w, float(*s)[32], std::vector<unsigned char>* bytes) {
        unsigned char out[4 * 256];
        int fill = 0;
        int local = fill;
        w(&test_synth, s[0], 0, out, &local);
        w(&test_synth, s[1], 1, out, &fill);
        if (bytes) bytes->insert(bytes->end(), out, out + fill);
    };
    for (int t = 0; t < int(std::size(writers)); ++t) {
        SCOPED_TRACE(t);
        std::vector<unsigned char> alone, interleaved;
        reset_all();
        std::mt19937 rng_alone(21);
        for (int n = 0; n < 40; ++n) {
            float s[2][32];
            slot_input(rng_alone, s);
            run_slot(writers[t], s, &alone);
        }
        reset_all();
        std::mt19937 rng_target(21);
        std::mt19937 rng_other(22);
        // The others start a few slots ahead, so shared rings or counters would be out of step.
        for (int n = -5; n < 40; ++n) {
            for (int f = 0; f < int(std::size(writers)); ++f) {
                if (f == t) continue;
                float other[2][32];
                slot_input(rng_other, other);
                run_slot(writers[f], other, nullptr);
            }
            if (n < 0) continue;
            float s[2][32];
            slot_input(rng_target, s);
            run_slot(writers[t], s, &interleaved);
        }
        ASSERT_FALSE(alone.empty());
        EXPECT_TRUE(alone == interleaved);
    }
}
