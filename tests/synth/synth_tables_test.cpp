// The prototype window and the scaled synthesis window against ISO/IEC 11172-3 Table 3-B.3 as
// given in tests/reference, and the twiddle factors against their formula.
// SPDX-License-Identifier: MIT
#include <cmath>
#include <cstring>
#include <memory>

#include "synth/synth_test_util.h"

// Compares the tables that drive synthesis with reference data and closed formulas. The integer
// prototype window is read as it stands, while the scaled window and the twiddle factors are
// globals that build_synthesis_tables fills, so the tests that read them call it first and do not
// depend on the order in which tests run.
TEST(SynthesisTables, PrototypeWindowMatchesTheStandardTable) {
    const std::vector<double> e = read_indexed_table("synthesis_window_int.txt");
    const std::vector<double> d = standard_window();
    ASSERT_EQ(e.size(), 257u) << "synthesis_window_int.txt missing in " << QUOBEL_REFERENCE_DIR;
    ASSERT_FALSE(d.empty()) << "synthesis_window.txt missing in " << QUOBEL_REFERENCE_DIR;
    for (int i = 0; i <= 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(prototype_window[i], static_cast<int32_t>(e[i]));
        // The sign alternates per block of 64 entries: i = 64 gives 64 / 64 = 1, odd, so the
        // factor is -1.
        const double sign = (i / 64) % 2 ? -1.0 : 1.0;
        EXPECT_NEAR(prototype_window[i], sign * 65536.0 * d[i], 0.001);
    }
    const int32_t anchors[12] = {0, -1, -1, -1, -1, -1, -1, -2, -2, -2, -2, -3};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(prototype_window[i], anchors[i]);
    EXPECT_EQ(prototype_window[64], -213);
    EXPECT_EQ(prototype_window[255], 74992);
    EXPECT_EQ(prototype_window[256], 75038);
}

// The window rows forward[32m + c] = -scale * D[32 (c mod 16) + m] (m = 0..16), each a
// single-precision value, for several scales (zero silences, a negative scale inverts); the
// reversed rows and the folded factors are the same values in the orders their comments give.
TEST(SynthesisTables, WindowIsScaledNegatedStandardWindowInReadOrder) {
    const std::vector<double> d = standard_window();
    ASSERT_FALSE(d.empty()) << "synthesis_window.txt missing in " << QUOBEL_REFERENCE_DIR;
    for (int32_t scale : {32768, 0, -32768, 12345}) {
        SCOPED_TRACE(scale);
        const synth_window w(scale);
        EXPECT_EQ(w.output_scale, scale);
        for (int m = 0; m <= 16; ++m)
            for (int c = 0; c < 32; ++c) {
                const double want = -scale * d[32 * (c % 16) + m];
                const double v = w.forward[32 * m + c];
                ASSERT_NEAR(v, want, std::fabs(want) * 1e-7 + 1e-4)
                    << "row " << m << " column " << c;
                ASSERT_EQ(v, static_cast<float>(v)) << "row " << m << " column " << c;
                if (m < 16) {
                    ASSERT_EQ(w.reversed[32 * m + 31 - c], v) << "row " << m << " column " << c;
                }
            }
        EXPECT_EQ(w.forward[0], 0.0);
        EXPECT_EQ(w.forward[16], 0.0);
        for (int i = 0; i < SYNTH_FOLDED_OFFSETS; ++i) {
            const int o = 16 - (2 * i + 1);
            for (int j = 0; j < 32; ++j)
                for (int t = 0; t < 16; ++t) {
                    double want;
                    if (j < 16)
                        want = (t % 2 ? -1 : 1) * w.forward[32 * j + o + t];
                    else if (j == 16)
                        want = t % 2 ? 0.0 : w.forward[32 * 16 + o + t];
                    else
                        want = -w.reversed[32 * (32 - j) + o + t];
                    ASSERT_EQ(w.folded[i][j][t], want)
                        << "offset " << o << " sample " << j << " tap " << t;
                }
        }
    }
    const synth_window w;
    EXPECT_EQ(w.output_scale, SYNTH_FULL_SCALE);
    for (int c = 0; c < 32; ++c) EXPECT_NE(w.forward[512 + c], 0.0) << c;
}

// Each synthesis state has a window of its own: a new state has the one of 16-bit full scale,
// a rebuild for another scale changes that state's window alone, and rebuilding for the scale
// it has leaves it as it is.
TEST(SynthesisTables, EachStateHasItsOwnWindow) {
    const synth_window full_scale;
    const synth_window quiet(1000);
    auto same = [](const synth_window& a, const synth_window& b) {
        return std::memcmp(a.folded, b.folded, sizeof a.folded) == 0 &&
               std::memcmp(a.forward, b.forward, sizeof a.forward) == 0 &&
               std::memcmp(a.reversed, b.reversed, sizeof a.reversed) == 0 &&
               a.output_scale == b.output_scale;
    };
    auto a = std::make_unique<synth_state>();
    auto b = std::make_unique<synth_state>();
    EXPECT_TRUE(same(a->window, full_scale));
    build_synthesis_window(a.get(), 1000);
    EXPECT_TRUE(same(a->window, quiet));
    EXPECT_TRUE(same(b->window, full_scale));
    build_synthesis_window(a.get(), 1000);
    EXPECT_TRUE(same(a->window, quiet));
    build_synthesis_window(a.get(), SYNTH_FULL_SCALE);
    EXPECT_TRUE(same(a->window, full_scale));
}

// The twiddle factors: the formula rounded once to single precision, bit for bit as computed
// in extended precision on this machine, and close to the double-precision formula.
TEST(SynthesisTables, TwiddleFactorsFollowTheirFormula) {
    constexpr long double pi = 3.141592653589793L;
    int index = 0;
    for (int s = 0; s < 5; ++s)
        for (int k = 0; k < (16 >> s); ++k, ++index) {
            EXPECT_EQ(dct_twiddle[index],
                      static_cast<float>(1.0L / (2.0L * cosl((2 * k + 1) * pi / (64 >> s)))))
                << "stage " << s << " entry " << k;
            EXPECT_FLOAT_EQ(dct_twiddle[index], 1.0 / (2.0 * std::cos((2 * k + 1) * M_PI / (64 >> s))))
                << "stage " << s << " entry " << k;
        }
    EXPECT_EQ(index, DCT_TWIDDLES);
}
