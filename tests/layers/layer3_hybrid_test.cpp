// Layer III hybrid filterbank: the fast 36- and 12-point IMDCTs and the whole filterbank (four
// subbands per vector step) against a double-precision evaluation of the defining sums with the
// standard's windows, and the overlap behaviour across granules.
// SPDX-License-Identifier: MIT
#include <cmath>
#include <cstring>
#include <random>

#include "layers/layer3_test_support.h"

namespace {

using layer3_test::Layer3Tables;
using layer3_test::plain_granule;

// Checks the decoder's hybrid filterbank against a slow reference built straight from the
// formulas. direct_imdct turns 18 inputs into 36 windowed values: the first 18 plus the previous
// tail are the output, the last 18 are the next tail. The tests give the same inputs to the fast
// code and compare both halves within a rounding tolerance, or compare one kernel row with the
// scalar one bit by bit. Tails live in the global overlap_buffer and overlap_select picks the
// current half per channel, so the fixture clears both before a run.
constexpr double PI = 3.14159265358979323846;

// The standard's window of block type t (ISO/IEC 11172-3 2.4.3.4.10.3), unscaled.
double standard_window(int t, int i) {
    auto long_sine = [](int n) { return std::sin(PI / 36 * (n + 0.5)); };
    auto short_sine = [](int n) { return std::sin(PI / 12 * (n + 0.5)); };
    switch (t) {
        case 0: return long_sine(i);
        case 1: return i < 18 ? long_sine(i) : i < 24 ? 1.0 : i < 30 ? short_sine(i - 18) : 0.0;
        case 3: return i < 6 ? 0.0 : i < 12 ? short_sine(i - 6) : i < 18 ? 1.0 : long_sine(i);
        default: return short_sine(i);
    }
}

// z(0..35) of one subband from its 18 inputs, by the defining sums.
void direct_imdct(const float* in, int t, bool odd, double* z) {
    for (int i = 0; i < 36; ++i) z[i] = 0.0;
    if (t != 2) {
        for (int i = 0; i < 36; ++i) {
            double sum = 0.0;
            for (int k = 0; k < 18; ++k) sum += in[k] * std::cos(PI / 72 * (2 * i + 19) * (2 * k + 1));
            // The && binds tighter than ?:, so the sign is -1 only when the subband and i are both
            // odd. The tail begins at the even index 18, so parity in z is also parity within the
            // next granule.
            z[i] = standard_window(t, i) * sum * (odd && (i & 1) ? -1 : 1);
        }
        return;
    }
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 12; ++i) {
            double sum = 0.0;
            for (int k = 0; k < 6; ++k) sum += in[3 * k + w] * std::cos(PI / 24 * (2 * i + 7) * (2 * k + 1));
            // Windows 0, 1 and 2 land on 6..17, 12..23 and 18..29, so neighbours overlap by six
            // samples and have to be summed. z[0..5] and z[30..35] stay 0. The offset 6 + 6 * w is
            // even, so i has the parity of the output index.
            z[6 + 6 * w + i] += standard_window(2, i) * sum * (odd && (i & 1) ? -1 : 1);
        }
}

class Layer3Hybrid : public Layer3Tables {
protected:
    std::mt19937 rng{7};
    float random_value(float magnitude) {
        return std::uniform_real_distribution<float>(-magnitude, magnitude)(rng);
    }
    layer3_state state;  // the overlap histories the filterbank runs on
    void SetUp() override { state = layer3_state{}; }
};

TEST_F(Layer3Hybrid, FastTransformsMatchTheDefiningSums) {
    const float magnitude = 1000.0f;
    for (int t = 0; t < 4; ++t)
        for (int odd = 0; odd < 2; ++odd) {
            SCOPED_TRACE(testing::Message() << "block type " << t << (odd ? " odd" : " even"));
            for (int trial = 0; trial < 200; ++trial) {
                float in[18], work[18], previous[18], next[18], out[18 * 32];
                for (int k = 0; k < 18; ++k) {
                    // The first 18 trials are impulses, one per coefficient, so an error in a
                    // single cosine term shows up alone. The other 182 are random mixtures.
                    in[k] = trial < 18 ? (k == trial ? magnitude : 0.0f) : random_value(magnitude);
                    previous[k] = random_value(magnitude);
                }
                // The transform gets a copy, so direct_imdct sees the original inputs whatever
                // happens to work.
                std::memcpy(work, in, sizeof in);
                // The frequency inversion is already in the signs of the odd window table, which
                // is why the fast transforms take no odd flag.
                const float* window = odd ? imdct_window_odd[t] : imdct_window[t];
                if (t == 2)
                    imdct_short(work, previous, next, window, out);
                else
                    imdct_long(work, previous, next, window, out);
                double z[36];
                direct_imdct(in, t, odd, z);
                // The factorised transform in single precision stays within about 1e-6 of the
                // largest value a defining sum can take (the sum of the input magnitudes).
                double l1 = 0;
                for (float v : in) l1 += std::fabs(v);
                // Scaling with the input keeps the bound fair for both kinds of trial: an impulse
                // of 1000 allows an error of 0.0015.
                const double tolerance = 1.5e-6 * l1;
                for (int i = 0; i < 18; ++i) {
                    // Output is slot-major with 32 subbands per slot, so one subband's samples are
                    // 32 apart, while the tail here is contiguous.
                    ASSERT_NEAR(out[32 * i], z[i] + previous[i], tolerance) << i;
                    ASSERT_NEAR(next[i], z[18 + i], tolerance) << i;
                }
            }
        }
}

TEST_F(Layer3Hybrid, FilterbankMatchesTheDefiningSumsForEveryBlockKind) {
    struct row {
        const char* name;
        int block_type, mixed, limit;
        int long_part;  // subbands of a mixed block's long part
    };
    const row rows[] = {
        {"long", 0, 0, 32, 0},
        {"start, odd limit 5", 1, 0, 5, 0},
        {"short", 2, 0, 32, 0},
        {"stop, limit 12", 3, 0, 12, 0},
        {"mixed short", 2, 1, 9, 2},
        {"mixed short, limit 2", 2, 1, 2, 2},
        {"mixed short at 8 kHz: long part of 4 subbands", 2, 1, 9, 4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        granule_info gi = plain_granule();
        gi.block_type = r.block_type;
        gi.mixed_block_flag = r.mixed;
        gi.subband_limit = r.limit;
        gi.mixed_long_subbands = r.long_part;
        const float magnitude = 100.0f;
        float tail[576];  // the previous tail, slot-major like the overlap buffer
        for (float& v : tail) v = random_value(magnitude);
        std::memcpy(state.overlap[1].tail[0], tail, sizeof tail);
        float in[576], work[576], out[18][32];
        for (float& v : in) v = random_value(magnitude);
        std::memcpy(work, in, sizeof in);
        hybrid_filterbank(state.arch, work, out, &state.overlap[1], &gi);
        EXPECT_EQ(state.overlap[1].select, 1);
        const float* next = state.overlap[1].tail[1];
        const int transformed = (r.limit + 1) & ~1;
        for (int sb = 0; sb < 32; ++sb) {
            double z[36] = {};
            const bool in_long_part = sb < r.long_part;
            const bool is_long = in_long_part ? true : r.block_type != 2;
            const int t = in_long_part ? 0 : r.block_type;
            if (sb < transformed || in_long_part) direct_imdct(in + 18 * sb, is_long ? t : 2, sb & 1, z);
            for (int ss = 0; ss < 18; ++ss) {
                ASSERT_NEAR(out[ss][sb], z[ss] + tail[32 * ss + sb], 1.5e-6 * 18 * magnitude) << sb << " " << ss;
                ASSERT_NEAR(next[32 * ss + sb], z[18 + ss], 1.5e-6 * 18 * magnitude) << sb << " " << ss;
            }
        }
    }
}

TEST_F(Layer3Hybrid, SilentGranuleReleasesTheTailOnce) {
    granule_info gi = plain_granule();
    gi.subband_limit = 32;
    float in[576], out[18][32], tail[18][32];
    for (float& v : in) v = random_value(10.0f);
    hybrid_filterbank(state.arch, in, out, &state.overlap[0], &gi);
    std::memcpy(tail, state.overlap[0].tail[1], sizeof tail);
    for (int pass = 0; pass < 2; ++pass) {
        float zeros[576] = {};
        gi.subband_limit = 1;
        hybrid_filterbank(state.arch, zeros, out, &state.overlap[0], &gi);
        for (int ss = 0; ss < 18; ++ss)
            for (int sb = 0; sb < 32; ++sb) ASSERT_EQ(out[ss][sb], pass == 0 ? tail[ss][sb] : 0.0f);
    }
    // Short blocks pass slots 0..5 of the tail straight through and leave next[12..17] at 0.
    float previous[18], next[18], short_out[18 * 32];
    for (int i = 0; i < 18; ++i) {
        in[i] = random_value(10.0f);
        previous[i] = random_value(10.0f);
    }
    imdct_short(in, previous, next, imdct_window[2], short_out);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(short_out[32 * i], previous[i]);
    for (int i = 12; i < 18; ++i) EXPECT_EQ(next[i], 0.0f);
}

// Every row of the filterbank against the scalar row: output and next tails bit for bit over
// every block kind and limit, on inputs from subnormal to huge, signed zeros, infinities and
// NaN (NaN only needs to stay NaN), over three granules so the tails carry over.
TEST_F(Layer3Hybrid, EveryKernelRowMatchesTheScalarRowBitForBit) {
    struct row {
        const char* name;
        int block_type, mixed, limit, long_part;
    };
    const row rows[] = {
        {"long", 0, 0, 32, 0},           {"start, limit 5", 1, 0, 5, 0},
        {"short", 2, 0, 32, 0},          {"stop, limit 12", 3, 0, 12, 0},
        {"short, limit 1", 2, 0, 1, 0},  {"mixed short", 2, 1, 9, 2},
        {"mixed at 8 kHz", 2, 1, 30, 4}, {"mixed long, limit 3", 1, 1, 3, 2},
        // Groups of eight and a group of four after them (the AVX2 row).
        {"long, limit 17", 0, 0, 17, 0}, {"short, limit 24", 2, 0, 24, 0},
    };
    auto special = [this](int n) {
        std::uniform_int_distribution<int> pick(0, 999);
        std::uniform_int_distribution<int> exponent(-150, 60);
        const int p = pick(rng);
        if (p == 0) return 0.0f;
        if (p == 1) return -0.0f;
        if (p == 2 && n == 1) return INFINITY;
        if (p == 3 && n == 2) return NAN;
        return std::ldexp(random_value(1.0f), exponent(rng));
    };
    auto same = [](float x, float y) {
        if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
        uint32_t u, v;
        std::memcpy(&u, &x, sizeof u);
        std::memcpy(&v, &y, sizeof v);
        return u == v;
    };
    for (kernel_arch arch : supported_kernel_arches()) {
        SCOPED_TRACE(kernel_arch_name(arch));
        for (const row& r : rows) {
            SCOPED_TRACE(r.name);
            granule_info gi = plain_granule();
            gi.block_type = r.block_type;
            gi.mixed_block_flag = r.mixed;
            gi.subband_limit = r.limit;
            gi.mixed_long_subbands = r.long_part;
            float result[2][3][2][GRANULE_LINES];  // [scalar, this row][granule][output, tails]
            for (int pass = 0; pass < 2; ++pass) {
                SetUp();
                state.arch = pass == 0 ? KERNEL_ARCH_SCALAR : arch;
                rng.seed(41);
                for (float& v : state.overlap[0].tail[0]) v = special(0);
                for (int g = 0; g < 3; ++g) {
                    float in[GRANULE_LINES], out[18][32];
                    for (float& v : in) v = special(g);
                    hybrid_filterbank(state.arch, in, out, &state.overlap[0], &gi);
                    std::memcpy(result[pass][g][0], out, sizeof out);
                    std::memcpy(result[pass][g][1], state.overlap[0].tail[state.overlap[0].select],
                                sizeof result[pass][g][1]);
                }
            }
            for (int g = 0; g < 3; ++g)
                for (int part = 0; part < 2; ++part)
                    for (int i = 0; i < GRANULE_LINES; ++i)
                        ASSERT_TRUE(same(result[1][g][part][i], result[0][g][part][i]))
                            << "granule " << g << (part ? " tail " : " output ") << i;
        }
    }
}

}  // namespace
