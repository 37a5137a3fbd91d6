// Layer III joint stereo and alias reduction: MS, MPEG-1 and LSF intensity stereo over long,
// short and mixed blocks with their band bounds, and the alias butterflies.
// SPDX-License-Identifier: MIT
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "layers/layer3_test_support.h"

namespace {

using layer3_test::Layer3Tables;
using layer3_test::plain_granule;

class Layer3Stereo : public Layer3Tables {
protected:
    float c[2][576];
    int32_t positions[SCALE_FACTOR_COUNT];
    void SetUp() override {
        for (int k = 0; k < 576; ++k) {
            c[0][k] = 1.0f + k;  // carrier
            c[1][k] = -0.5f;     // channel 1's own values
        }
        for (int32_t& p : positions) p = 7;
    }
    // Expects band [first, first + width) at stride to hold the given ratios of the carrier.
    void expect_run(int first, int width, int stride, float left, float right) {
        for (int i = 0; i < width; ++i) {
            const int k = first + stride * i;
            ASSERT_FLOAT_EQ(c[0][k], (1.0f + k) * left) << k;
            ASSERT_FLOAT_EQ(c[1][k], (1.0f + k) * right) << k;
        }
    }
    void expect_untouched(int first, int width, int stride) {
        for (int i = 0; i < width; ++i) {
            const int k = first + stride * i;
            ASSERT_EQ(c[0][k], 1.0f + k) << k;
            ASSERT_EQ(c[1][k], -0.5f) << k;
        }
    }
};

TEST_F(Layer3Stereo, MiddleSideCoversOnlyTheGivenLines) {
    apply_ms_stereo(machine_kernel_arch(), c[0], c[1], 36);
    EXPECT_EQ(c[0][0], 0.5f);
    EXPECT_EQ(c[1][0], 1.5f);
    EXPECT_EQ(c[0][35], 35.5f);
    EXPECT_EQ(c[0][36], 37.0f);
    EXPECT_EQ(c[1][36], -0.5f);
}

TEST_F(Layer3Stereo, Mpeg1LongBlocks) {
    const sfb_band_row& row = sfb_band_table[0];
    granule_info gi = plain_granule();
    gi.long_sfb_end = 3;
    positions[3] = 0;   // tan 0: all to channel 1
    positions[4] = 6;   // tan(pi/2): all to channel 0
    positions[5] = 3;   // both halves
    positions[20] = 1;  // band 21 takes position 0 whatever band 20 has
    apply_intensity_stereo(machine_kernel_arch(), c, positions, &gi, 0, 0, 0);
    expect_untouched(0, row.long_bound[3], 1);
    expect_run(row.long_bound[3], row.long_width[3], 1, 0.0f, 1.0f);
    for (int k = row.long_bound[4]; k < row.long_bound[5]; ++k) {
        EXPECT_NEAR(c[0][k], 1.0f + k, 1e-4);
        EXPECT_NEAR(c[1][k], 0.0f, 1e-4);
    }
    expect_run(row.long_bound[5], row.long_width[5], 1, 0.5f, 0.5f);
    expect_untouched(row.long_bound[6], row.long_bound[20] - row.long_bound[6], 1);
    expect_run(row.long_bound[20], row.long_width[20], 1, is_mpeg1_left[1], is_mpeg1_right[1]);
    expect_run(row.long_bound[21], row.long_width[21], 1, 0.0f, 1.0f);

    // long_sfb_end 21: only band 21 (position 0); 22: nothing.
    SetUp();
    positions[20] = 2;
    gi.long_sfb_end = 21;
    apply_intensity_stereo(machine_kernel_arch(), c, positions, &gi, 0, 1,
                           0);  // with MS: the sqrt(2) tables
    expect_untouched(0, row.long_bound[21], 1);
    expect_run(row.long_bound[21], row.long_width[21], 1, is_mpeg1_ms_left[0], is_mpeg1_ms_right[0]);
    SetUp();
    gi.long_sfb_end = 22;
    positions[20] = 2;
    apply_intensity_stereo(machine_kernel_arch(), c, positions, &gi, 0, 0, 0);
    expect_untouched(0, 576, 1);
}

TEST_F(Layer3Stereo, LsfPositionsScalesAndTopBand) {
    const sfb_band_row& row = sfb_band_table[3];
    granule_info gi = plain_granule();
    gi.scalefac_compress = 1;  // intensity scale k = 1
    gi.long_sfb_end = 18;
    int32_t illegal[SCALE_FACTOR_COUNT];
    for (int32_t& v : illegal) v = 3;  // slen 2 everywhere
    positions[18] = 0;
    positions[19] = 3;  // the illegal position: left and right
    positions[20] = 2;
    apply_intensity_stereo(machine_kernel_arch(), c, positions, &gi, 3, 0, 1, illegal);
    expect_untouched(0, row.long_bound[18], 1);
    expect_run(row.long_bound[18], row.long_width[18], 1, 1.0f, 1.0f);
    expect_untouched(row.long_bound[19], row.long_width[19], 1);
    expect_run(row.long_bound[20], 576 - row.long_bound[20], 1, 1.0f, std::pow(2.0f, -0.5f));

    // Odd positions attenuate channel 0; channel 1's data reaching band 20 gives band 21
    // position 0, otherwise band 21 takes band 20's position.
    SetUp();
    gi.scalefac_compress = 0;
    gi.long_sfb_end = 21;
    positions[20] = 1;
    apply_intensity_stereo(machine_kernel_arch(), c, positions, &gi, 3, 0, 1, illegal);
    expect_untouched(0, row.long_bound[21], 1);
    expect_run(row.long_bound[21], row.long_width[21], 1, 1.0f, 1.0f);
    SetUp();
    gi.long_sfb_end = 20;
    positions[20] = 1;
    apply_intensity_stereo(machine_kernel_arch(), c, positions, &gi, 3, 0, 1, illegal);
    expect_run(row.long_bound[20], 576 - row.long_bound[20], 1, std::pow(2.0f, -0.25f), 1.0f);

    // Short blocks: band 12 takes band 11's position, or 0 when band 11 holds channel-1 data.
    SetUp();
    gi.block_type = 2;
    gi.short_sfb_end[0] = 11;
    gi.short_sfb_end[1] = 12;
    gi.short_sfb_end[2] = 13;
    for (int32_t& v : illegal) v = 7;
    positions[3 * 11 + 0] = 2;
    positions[3 * 11 + 1] = 5;  // below the bound: a scale factor, not a position
    apply_intensity_stereo(machine_kernel_arch(), c, positions, &gi, 3, 0, 1, illegal);
    const float right2 = std::pow(2.0f, -0.25f);
    expect_run(row.short_bound[11], row.short_width[11], 3, 1.0f, right2);
    expect_run(row.short_bound[12], row.short_width[12], 3, 1.0f, right2);
    expect_untouched(row.short_bound[11] + 1, row.short_width[11], 3);
    expect_run(row.short_bound[12] + 1, row.short_width[12], 3, 1.0f, 1.0f);
    expect_untouched(row.short_bound[12] + 2, row.short_width[12], 3);
}

TEST_F(Layer3Stereo, ShortAndMixedBlocks) {
    const sfb_band_row& row = sfb_band_table[0];
    granule_info gi = plain_granule();
    gi.block_type = 2;
    gi.short_sfb_end[0] = 13;  // window 0 has data up to the top: untouched, band 12 included
    gi.short_sfb_end[1] = 11;
    gi.short_sfb_end[2] = 12;
    positions[3 * 11 + 1] = 3;
    positions[3 * 11 + 2] = 0;
    apply_intensity_stereo(machine_kernel_arch(), c, positions, &gi, 0, 0, 0);
    for (int b = 0; b < 13; ++b) expect_untouched(row.short_bound[b], row.short_width[b], 3);
    expect_untouched(row.short_bound[0] + 1, row.short_bound[11] / 3, 3);
    expect_run(row.short_bound[11] + 1, row.short_width[11], 3, 0.5f, 0.5f);
    expect_run(row.short_bound[12] + 1, row.short_width[12], 3, 0.0f, 1.0f);  // MPEG-1: position 0
    expect_untouched(row.short_bound[11] + 2, row.short_width[11], 3);
    expect_run(row.short_bound[12] + 2, row.short_width[12], 3, 0.0f, 1.0f);

    // Mixed: the long part is processed only when no window has short data.
    SetUp();
    gi = plain_granule();
    gi.block_type = 2;
    gi.mixed_block_flag = 1;
    gi.short_sfb_end[0] = gi.short_sfb_end[1] = gi.short_sfb_end[2] = 3;
    gi.long_sfb_end = 6;
    positions[6] = 3;
    positions[7] = 3;
    apply_intensity_stereo(machine_kernel_arch(), c, positions, &gi, 0, 0, 0);
    expect_untouched(0, row.long_bound[6], 1);
    expect_run(row.long_bound[6], row.long_bound[8] - row.long_bound[6], 1, 0.5f, 0.5f);
    SetUp();
    gi.short_sfb_end[1] = 4;
    apply_intensity_stereo(machine_kernel_arch(), c, positions, &gi, 0, 0, 0);
    expect_untouched(0, row.long_bound[8], 1);
}

TEST_F(Layer3Stereo, AliasButterflies) {
    granule_info gi = plain_granule();
    struct row {
        const char* name;
        int block_type, mixed, limit, boundaries;
        int long_part;  // subbands of a mixed block's long part
    };
    const row rows[] = {
        {"pure short", 2, 0, 32, 0, 0},
        {"mixed", 2, 1, 32, 1, 2},
        {"mixed at 8 kHz (long part of 4 subbands)", 2, 1, 32, 3, 4},
        {"long, limit 1", 0, 0, 1, 0, 0},
        {"long, limit 3", 1, 0, 3, 2, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        gi.block_type = r.block_type;
        gi.mixed_block_flag = r.mixed;
        gi.subband_limit = r.limit;
        gi.mixed_long_subbands = r.long_part;
        float x[576];
        for (int k = 0; k < 576; ++k) x[k] = std::sin(0.37f * k) * 100;
        reduce_aliases(machine_kernel_arch(), x, &gi);
        for (int k = 0; k < 576; ++k) {
            const int sb = (k + 9) / 18;  // nearest boundary
            const int offset = k - 18 * sb;
            const bool touched = sb >= 1 && sb <= r.boundaries && offset >= -8 && offset < 8;
            const float orig = std::sin(0.37f * k) * 100;
            if (!touched) {
                ASSERT_EQ(x[k], orig) << k;
                continue;
            }
            const int i = offset < 0 ? -1 - offset : offset;
            const float bu = std::sin(0.37f * (18 * sb - 1 - i)) * 100, bd = std::sin(0.37f * (18 * sb + i)) * 100;
            const double cs = 1 / std::sqrt(1 + alias_coefficients[i] * alias_coefficients[i]);
            const double ca = alias_coefficients[i] * cs;
            const double expected = offset < 0 ? bu * cs - bd * ca : bd * cs + bu * ca;
            ASSERT_NEAR(x[k], expected, 1e-4) << k;
        }
    }
}

// Every row of the stereo kernels against the scalar row, bit for bit, over lengths that leave
// every remainder of the four-lane steps and values of every sign and magnitude.
TEST(StereoKernels, EveryRowMatchesTheScalarRow) {
    std::mt19937 rng(27);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-30, 30);
    float input[2][GRANULE_LINES];
    for (auto& channel : input)
        for (float& v : channel) v = std::ldexp(mantissa(rng), exponent(rng));
    input[0][5] = -0.0f;
    auto bits_of = [](const float* p, int n) {
        std::vector<uint32_t> u(static_cast<size_t>(n));
        std::memcpy(u.data(), p, size_t(n) * sizeof(float));
        return u;
    };
    // [scalar, row]: both channels after the step.
    auto run = [&](const stereo_kernels& k, int what, int n) {
        float c[2][GRANULE_LINES];
        std::memcpy(c, input, sizeof c);
        if (what == 0) k.ms_stereo(c[0], c[1], n);
        if (what == 1) k.intensity(c[0] + 3, c[1] + 3, n, 0.78867513f, 0.21132487f);
        if (what == 2) k.alias(c[0], n % 32);
        std::vector<uint32_t> all = bits_of(c[0], GRANULE_LINES);
        const std::vector<uint32_t> second = bits_of(c[1], GRANULE_LINES);
        all.insert(all.end(), second.begin(), second.end());
        return all;
    };
    const stereo_kernels& scalar = stereo_kernel_table[KERNEL_ARCH_SCALAR];
    for (kernel_arch arch : supported_kernel_arches()) {
        SCOPED_TRACE(kernel_arch_name(arch));
        const stereo_kernels& k = stereo_kernel_table[arch];
        for (int what = 0; what < 3; ++what)
            for (int n : {0, 1, 3, 4, 7, 18, 31, 36, 571})
                ASSERT_EQ(run(k, what, n), run(scalar, what, n)) << "kernel " << what << ", n " << n;
    }
}

}  // namespace
