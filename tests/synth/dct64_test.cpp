// The butterfly DCT against the standard's matrixing V[i] = sum cos((16 + i)(2k + 1) pi / 64) S[k]
// (ISO/IEC 11172-3 2.4.3.2): A[16r] = -V[32 + r], B[16r] = V[r], and nothing else written.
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
    build_synthesis_tables(32768);
    for (int k = 0; k < 32; ++k) {
        SCOPED_TRACE(k);
        float s[32] = {};
        s[k] = 1.0f;
        check_against_formula(s, 2e-6);
    }
}

TEST(Dct64, RandomInputsMatchTheMatrixing) {
    build_synthesis_tables(32768);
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
