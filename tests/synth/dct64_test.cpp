// The butterfly DCT against the standard's matrixing V[i] = sum cos((16 + i)(2k + 1) pi / 64) S[k]
// (ISO/IEC 11172-3 2.4.3.2): A[16r] = -V[32 + r], B[16r] = V[r], and nothing else written.
// SPDX-License-Identifier: MIT
#include <cmath>
#include <random>

#include "synth/synth_test_util.h"

namespace {

double matrixing(int i, const float* s) {
    double sum = 0.0;
    for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * M_PI / 64) * s[k];
    return sum;
}

void check_against_formula(const float* s, double tolerance) {
    constexpr float SENTINEL = 12345.0f;
    float a[16 * 16 + 1 + 15];
    float b[16 * 15 + 1 + 15];
    for (float& x : a) x = SENTINEL;
    for (float& x : b) x = SENTINEL;
    dct_matrixing(a, b, s);
    for (int n = 0; n < static_cast<int>(std::size(a)); ++n) {
        if (n % 16 != 0 || n > 256) {
            ASSERT_EQ(a[n], SENTINEL) << "A written at " << n;
        }
    }
    for (int n = 0; n < static_cast<int>(std::size(b)); ++n) {
        if (n % 16 != 0 || n > 240) {
            ASSERT_EQ(b[n], SENTINEL) << "B written at " << n;
        }
    }
    for (int r = 0; r <= 16; ++r) EXPECT_NEAR(a[16 * r], -matrixing(32 + r, s), tolerance) << "A " << r;
    for (int r = 0; r < 16; ++r) EXPECT_NEAR(b[16 * r], matrixing(r, s), tolerance) << "B " << r;
    EXPECT_EQ(a[0], b[0]);
}

}  // namespace

TEST(Dct64, UnitInputsGiveTheCosineRows) {
    for (int k = 0; k < 32; ++k) {
        SCOPED_TRACE(k);
        float s[32] = {};
        s[k] = 1.0f;
        check_against_formula(s, 2e-6);
    }
}

TEST(Dct64, RandomInputsMatchTheMatrixing) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int n = 0; n < 200; ++n) {
        float s[32];
        for (float& x : s) x = value(rng);
        check_against_formula(s, 2e-5);
    }
    const float zero[32] = {};
    check_against_formula(zero, 0.0);
}

// The DCT of every kernel row (double banks) and dct_matrixing (float banks) must give every
// output bit for bit as the butterfly network computed one value at a time, over many
// magnitudes (subnormal to huge), exact zeros and non-finite input (NaN results only need to be
// NaN: their payload never reaches a sample).
TEST(Dct64, EveryKernelRowMatchesTheScalarNetworkBitForBit) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-140, 100);
    std::uniform_int_distribution<int> pick(0, 99);
    const std::vector<kernel_arch> arches = supported_kernel_arches();
    auto same = [](double x, float y) {
        return std::isnan(x) ? std::isnan(y) : x == y && std::signbit(x) == std::signbit(y);
    };
    for (int n = 0; n < 20000; ++n) {
        float s[32];
        for (float& x : s) {
            const int p = pick(rng);
            x = p == 0   ? 0.0f
                : p == 1 ? -0.0f
                         : std::ldexp(mantissa(rng), n % 3 ? exponent(rng) / 8 : exponent(rng));
        }
        if (n % 500 == 7) s[n % 32] = n % 1000 == 7 ? INFINITY : NAN;
        float a[16 * 16 + 1];
        float b[16 * 15 + 1];
        dct64_scalar<float>(a, b, s);
        float fa[16 * 16 + 1];
        float fb[16 * 15 + 1];
        dct_matrixing(fa, fb, s);
        for (int r = 0; r <= 16; ++r) ASSERT_TRUE(same(fa[16 * r], a[16 * r])) << n << " A " << r;
        for (int r = 0; r < 16; ++r) ASSERT_TRUE(same(fb[16 * r], b[16 * r])) << n << " B " << r;
        // A second slot for the other channel of the pair kernels.
        float t[32];
        for (int i = 0; i < 32; ++i) t[i] = -0.5f * s[31 - i];
        float ta[16 * 16 + 1];
        float tb[16 * 15 + 1];
        dct64_scalar<float>(ta, tb, t);
        for (kernel_arch arch : arches) {
            const synth_kernels* row = &synth_kernel_table[arch];
            // The float ring and both channels of a pair: channel 1 SYNTH_PAIR_STRIDE later.
            static float ring[2 * SYNTH_PAIR_STRIDE];
            row->dct_float(ring, ring + SYNTH_BANK_SIZE, s);
            for (int r = 0; r <= 16; ++r)
                ASSERT_TRUE(same(ring[16 * r], a[16 * r])) << n << " float A " << r;
            for (int r = 0; r < 16; ++r)
                ASSERT_TRUE(same(ring[SYNTH_BANK_SIZE + 16 * r], b[16 * r]))
                    << n << " float B " << r;
            row->dct_pair(ring + 3, ring + SYNTH_BANK_SIZE + 4, s, t);
            for (int ch = 0; ch < 2; ++ch) {
                const float* wa = ch ? ta : a;
                const float* wb = ch ? tb : b;
                const float* ga = ring + ch * SYNTH_PAIR_STRIDE + 3;
                const float* gb = ring + ch * SYNTH_PAIR_STRIDE + SYNTH_BANK_SIZE + 4;
                for (int r = 0; r <= 16; ++r)
                    ASSERT_TRUE(same(ga[16 * r], wa[16 * r]))
                        << n << " pair " << ch << " A " << r << " row " << kernel_arch_name(arch);
                for (int r = 0; r < 16; ++r)
                    ASSERT_TRUE(same(gb[16 * r], wb[16 * r]))
                        << n << " pair " << ch << " B " << r << " row " << kernel_arch_name(arch);
            }
            // Every stored value must be the float itself.
            double wide[2][16 * 16 + 1];
            row->dct(wide[0], wide[1], s);
            for (int r = 0; r <= 16; ++r)
                ASSERT_TRUE(same(wide[0][16 * r], a[16 * r]))
                    << "input " << n << " A " << r << " row " << kernel_arch_name(arch);
            for (int r = 0; r < 16; ++r)
                ASSERT_TRUE(same(wide[1][16 * r], b[16 * r]))
                    << "input " << n << " B " << r << " row " << kernel_arch_name(arch);
        }
    }
}
