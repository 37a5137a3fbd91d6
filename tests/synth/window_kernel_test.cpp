// The windowing kernels against the windowing formula in extended precision, summed in the
// order ((p0 - p1) + p2) - ... over the window's rows, and every kernel row against the scalar row
// (they must agree bit for bit, so results do not depend on the processor).
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>

#include "synth/synth_test_util.h"

namespace {

// The window of 16-bit full scale the kernels under test read.
const synth_window window;

// Sample j of a slot read from bank h at window offset b, straight from the formula (the
// window rows W[32m + c], each a single-precision value).
long double window_formula(const double* h, int b, int j) {
    const double* w = window.forward;
    long double sum = 0.0L;
    if (j < 16) {
        for (int t = 0; t < 16; ++t) {
            const long double p = static_cast<long double>(w[16 - b + 32 * j + t]) * h[16 * j + t];
            sum = t % 2 ? sum - p : sum + p;
        }
    } else if (j == 16) {
        for (int t = 0; t < 16; t += 2) sum += static_cast<long double>(w[528 - b + t]) * h[256 + t];
    } else {
        const int u = j - 17;
        const int e = 496 + b - 32 * u;
        const int r = 15 - u;
        for (int t = 0; t < 15; ++t) sum -= static_cast<long double>(w[e - 1 - t]) * h[16 * r + t];
        sum -= static_cast<long double>(w[e]) * h[16 * r + 15];
    }
    return sum;
}

}  // namespace

TEST(WindowKernel, MatchesTheFormulaAndAgreesAcrossKernels) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> value(-1.5f, 1.5f);
    alignas(64) double bank[SYNTH_BANK_SIZE];
    const std::vector<kernel_arch> arches = supported_kernel_arches();
    int rounded_differently = 0;
    for (int n = 0; n < 2000; ++n) {
        for (double& x : bank) x = value(rng);  // bank values are single-precision numbers
        for (int b = 1; b < 16; b += 2) {
            alignas(32) double reference[32];
            scalar_kernels().window_full(&window, bank, b, reference);
            for (kernel_arch arch : arches) {
                const synth_kernels* row = &synth_kernel_table[arch];
                alignas(32) double sums[32];
                row->window_full(&window, bank, b, sums);
                for (int j = 0; j < 32; ++j)
                    ASSERT_EQ(sums[j], reference[j])
                        << kernel_arch_name(arch) << " b " << b << " j " << j;
            }
            for (int j = 0; j < 32; ++j) {
                const long double exact = window_formula(bank, b, j);
                ASSERT_NEAR(reference[j], exact, 1e-9) << "b " << b << " j " << j;
                rounded_differently +=
                    std::nearbyint(reference[j]) != std::nearbyint(static_cast<double>(exact));
            }
        }
    }
    EXPECT_EQ(rounded_differently, 0);
}

// The single-precision 1:1 windowing of every row against the formula: each sample within
// one step of the exactly rounded value, and off by one only where the exact value lies near
// a rounding boundary (single precision keeps about seven digits of the level of the taps).
TEST(WindowKernel, SinglePrecisionRoundingStaysWithinOneStepOfTheFormula) {
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> value(-1.5f, 1.5f);
    alignas(64) double bank[SYNTH_BANK_SIZE];
    alignas(64) float float_bank[SYNTH_BANK_SIZE];
    int differing = 0, total = 0;
    for (int n = 0; n < 500; ++n) {
        for (int i = 0; i < SYNTH_BANK_SIZE; ++i) bank[i] = float_bank[i] = value(rng);
        for (int b = 1; b < 16; b += 2) {
            alignas(16) int16_t want[32];
            scalar_kernels().window_round(&window, float_bank, b, want);
            for (kernel_arch arch : supported_kernel_arches()) {
                const synth_kernels* row = &synth_kernel_table[arch];
                alignas(16) int16_t got[32];
                row->window_round(&window, float_bank, b, got);
                ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
                    << kernel_arch_name(arch) << " b " << b;
            }
            for (int j = 0; j < 32; ++j) {
                const long double exact = window_formula(bank, b, j);
                const long double r = std::nearbyint(static_cast<double>(exact));
                const long double clamped = r > 32767 ? 32767 : r < -32768 ? -32768 : r;
                const int diff = std::abs(want[j] - static_cast<int>(clamped));
                ASSERT_LE(diff, 1) << "b " << b << " j " << j;
                if (diff) {
                    const long double f = exact - std::floor(exact);
                    EXPECT_LT(std::fabs(static_cast<double>(f - 0.5L)), 0.02) << "b " << b << " j " << j;
                }
                differing += diff;
                ++total;
            }
        }
    }
    EXPECT_LT(differing, total / 100);
}

namespace {

// Same bits, or both NaN (a NaN's sign and payload differ between processors and never reach a
// sample: every conversion maps NaN to the low limit).
bool same_sum(double x, double y) {
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    std::uint64_t u, v;
    std::memcpy(&u, &x, sizeof u);
    std::memcpy(&v, &y, sizeof v);
    return u == v;
}

// A bank value over many magnitudes: subnormal floats to huge ones, signed zeros, and now and
// then an infinity or a NaN.
float special_value(std::mt19937& rng, int n) {
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent(-150, 40);
    std::uniform_int_distribution<int> pick(0, 999);
    const int p = pick(rng);
    if (p == 0) return 0.0f;
    if (p == 1) return -0.0f;
    if (p == 2 && n % 4 == 1) return p % 2 ? INFINITY : -INFINITY;
    if (p == 3 && n % 4 == 3) return NAN;
    return std::ldexp(mantissa(rng), n % 2 ? exponent(rng) : exponent(rng) / 10);
}

}  // namespace

// Every kernel of every row against the scalar row on banks with subnormal, huge, infinite and
// NaN values: the sums of all four windowings bit for bit, and the samples and clip counts of
// the rounding and truncating conversions and of the two-channel 1:1 kernel.
TEST(WindowKernel, EveryRowMatchesTheScalarRowOnSpecialValues) {
    const synth_kernels& ref = scalar_kernels();
    std::mt19937 rng(29);
    alignas(64) double bank[SYNTH_BANK_SIZE];
    alignas(64) static float pair_bank[SYNTH_PAIR_STRIDE + SYNTH_BANK_SIZE];
    for (kernel_arch arch : supported_kernel_arches()) {
        SCOPED_TRACE(kernel_arch_name(arch));
        const synth_kernels* row = &synth_kernel_table[arch];
        for (int n = 0; n < 400; ++n) {
            for (double& x : bank) x = special_value(rng, n);
            alignas(64) float float_bank[SYNTH_BANK_SIZE];
            for (int i = 0; i < SYNTH_BANK_SIZE; ++i) float_bank[i] = static_cast<float>(bank[i]);
            // Both channels of the pair kernel: this bank and one of other values.
            for (int i = 0; i < SYNTH_BANK_SIZE; ++i) {
                pair_bank[i] = float_bank[i];
                pair_bank[SYNTH_PAIR_STRIDE + i] = special_value(rng, n + 1);
            }
            for (int b = 1; b < 16; b += 2) {
                SCOPED_TRACE(testing::Message() << "bank " << n << " b " << b);
                alignas(32) double want[36];
                alignas(32) double got[36];
                ref.window_full(&window, bank, b, want);
                row->window_full(&window, bank, b, got);
                for (int j = 0; j < 32; ++j) ASSERT_TRUE(same_sum(got[j], want[j])) << "full " << j;
                for (int j = 0; j < 32; ++j)
                    ASSERT_TRUE(same_sum(row->window_position(&window, bank, b, j), want[j]))
                        << "position " << j;
                alignas(16) int16_t pcm_want[32];
                alignas(16) int16_t pcm_got[32];
                const int clips_want = ref.window_round(&window, float_bank, b, pcm_want);
                ASSERT_EQ(row->window_round(&window, float_bank, b, pcm_got), clips_want);
                ASSERT_EQ(std::memcmp(pcm_got, pcm_want, sizeof pcm_got), 0);
                alignas(16) int16_t pair_want[2][32];
                unsigned char frames_want[128], frames_got[128];
                const int pair_clips =
                    ref.window_round(&window, pair_bank, b, pair_want[0]) +
                    ref.window_round(&window, pair_bank + SYNTH_PAIR_STRIDE, b, pair_want[1]);
                ref.store_pair16(pair_want[0], pair_want[1], frames_want);
                ASSERT_EQ(row->window_pair16(&window, pair_bank, b, frames_got), pair_clips);
                ASSERT_EQ(std::memcmp(frames_got, frames_want, sizeof frames_got), 0);
                const int round_clips = ref.round(want, pcm_want);
                ASSERT_EQ(row->round(want, pcm_got), round_clips);
                ASSERT_EQ(std::memcmp(pcm_got, pcm_want, sizeof pcm_got), 0);
                ref.window_half(&window, bank, b, want);
                row->window_half(&window, bank, b, got);
                for (int i = 0; i < 16; ++i) ASSERT_TRUE(same_sum(got[i], want[i])) << "half " << i;
                const int half_clips = ref.truncate(want, 16, pcm_want);
                ASSERT_EQ(row->truncate(want, 16, pcm_got), half_clips);
                ASSERT_EQ(std::memcmp(pcm_got, pcm_want, 16 * sizeof(int16_t)), 0);
                ref.window_quarter(&window, bank, b, want);
                row->window_quarter(&window, bank, b, got);
                for (int i = 0; i < 8; ++i)
                    ASSERT_TRUE(same_sum(got[i], want[i])) << "quarter " << i;
            }
        }
    }
}

// Samples at the edges of the 16-bit range (one tap of one bank row set so that the sum lands
// on the wanted value): every row saturates and counts them as the scalar row does, alone and
// in the two-channel kernel, and the scalar row keeps 32767 and -32768 and clips one step
// beyond.
TEST(WindowKernel, SamplesAtTheEdgesOfTheRangeSaturateAlike) {
    const synth_kernels& ref = scalar_kernels();
    alignas(64) static float bank[SYNTH_PAIR_STRIDE + SYNTH_BANK_SIZE];
    const int targets[] = {32766, 32767, 32768, 32769, -32767, -32768, -32769, -32770};
    for (int b = 1; b < 16; b += 2)
        for (int j = 0; j < SYNTH_SLOT_SAMPLES; ++j)
            for (const int target : targets) {
                SCOPED_TRACE(testing::Message() << "b " << b << " j " << j << " target " << target);
                const float* c = window.folded[b >> 1][j];
                int t = 0;
                for (int l = 1; l < 16; ++l)
                    if (std::fabs(c[l]) > std::fabs(c[t])) t = l;
                std::fill(std::begin(bank), std::end(bank), 0.0f);
                const int row = j <= 16 ? j : SYNTH_SLOT_SAMPLES - j;
                // The same sample in channel 1, one step further out.
                bank[SYNTH_BANK_COLUMNS * row + t] = static_cast<float>(target / double(c[t]));
                bank[SYNTH_PAIR_STRIDE + SYNTH_BANK_COLUMNS * row + t] =
                    static_cast<float>((target + (target > 0 ? 1 : -1)) / double(c[t]));
                alignas(16) int16_t want[2][32];
                const int clips0 = ref.window_round(&window, bank, b, want[0]);
                const int clips1 = ref.window_round(&window, bank + SYNTH_PAIR_STRIDE, b, want[1]);
                const int edge = target > 32767 ? 32767 : target < -32768 ? -32768 : target;
                ASSERT_EQ(want[0][j], edge);
                unsigned char frames_want[128];
                ref.store_pair16(want[0], want[1], frames_want);
                for (kernel_arch arch : supported_kernel_arches()) {
                    SCOPED_TRACE(kernel_arch_name(arch));
                    const synth_kernels* k = &synth_kernel_table[arch];
                    alignas(16) int16_t got[32];
                    ASSERT_EQ(k->window_round(&window, bank, b, got), clips0);
                    ASSERT_EQ(std::memcmp(got, want[0], sizeof got), 0);
                    unsigned char frames[128];
                    ASSERT_EQ(k->window_pair16(&window, bank, b, frames), clips0 + clips1);
                    ASSERT_EQ(std::memcmp(frames, frames_want, sizeof frames), 0);
                }
            }
}
