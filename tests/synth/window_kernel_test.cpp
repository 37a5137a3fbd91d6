// The windowing kernels against the windowing formula in extended precision, summed in the
// order ((p0 - p1) + p2) - ... over synth_window, and the SSE2 and AVX2 kernels against each
// other (they must agree bit for bit, so results do not depend on the processor).
#include <random>

#include "synth/synth_test_util.h"

namespace {

// Sample j of a slot read from bank h at window offset b, straight from the formula.
long double window_formula(const double* h, int b, int j) {
    const float* w = synth_window;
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
    build_synthesis_tables(32768);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> value(-1.5f, 1.5f);
    alignas(64) double bank[SYNTH_BANK_SIZE];
    const bool avx2 = synth_has_avx2();
    int rounded_differently = 0;
    for (int n = 0; n < 2000; ++n) {
        for (double& x : bank) x = value(rng);  // bank values are single-precision numbers
        for (int b = 1; b < 16; b += 2) {
            alignas(16) double fast[32];
            alignas(16) double wide[32];
            window_full_sse2(bank, b, fast);
            if (avx2) {
                window_full_avx2(bank, b, wide);
                for (int j = 0; j < 32; ++j) ASSERT_EQ(fast[j], wide[j]) << "b " << b << " j " << j;
            }
            for (int j = 0; j < 32; ++j) {
                const long double exact = window_formula(bank, b, j);
                ASSERT_NEAR(fast[j], exact, 1e-9) << "b " << b << " j " << j;
                rounded_differently += std::nearbyint(fast[j]) != std::nearbyint(static_cast<double>(exact));
            }
        }
    }
    EXPECT_EQ(rounded_differently, 0);
}
