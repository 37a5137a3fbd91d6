// The prototype window and the scaled synthesis window against ISO/IEC 11172-3 Table 3-B.3 as
// given in tests/reference, and the twiddle factors against their formula.
// SPDX-License-Identifier: MIT
#include <cmath>

#include "synth/synth_test_util.h"

TEST(SynthesisTables, PrototypeWindowMatchesTheStandardTable) {
    const std::vector<double> e = read_indexed_table("synthesis_window_int.txt");
    const std::vector<double> d = standard_window();
    ASSERT_EQ(e.size(), 257u) << "synthesis_window_int.txt missing in " << QUOBEL_REFERENCE_DIR;
    ASSERT_FALSE(d.empty()) << "synthesis_window.txt missing in " << QUOBEL_REFERENCE_DIR;
    for (int i = 0; i <= 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(prototype_window[i], static_cast<int32_t>(e[i]));
        const double sign = (i / 64) % 2 ? -1.0 : 1.0;
        EXPECT_NEAR(prototype_window[i], sign * 65536.0 * d[i], 0.001);
    }
    const int32_t anchors[12] = {0, -1, -1, -1, -1, -1, -1, -2, -2, -2, -2, -3};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(prototype_window[i], anchors[i]);
    EXPECT_EQ(prototype_window[64], -213);
    EXPECT_EQ(prototype_window[255], 74992);
    EXPECT_EQ(prototype_window[256], 75038);
}

// synth_window[32m + c] = -scale * D[32 (c mod 16) + m] for rows m = 0..16, for several scales
// (zero silences, a negative scale inverts).
TEST(SynthesisTables, WindowIsScaledNegatedStandardWindowInReadOrder) {
    const std::vector<double> d = standard_window();
    ASSERT_FALSE(d.empty()) << "synthesis_window.txt missing in " << QUOBEL_REFERENCE_DIR;
    for (int32_t scale : {32768, 0, -32768, 12345}) {
        SCOPED_TRACE(scale);
        build_synthesis_tables(scale);
        for (int m = 0; m <= 16; ++m)
            for (int c = 0; c < 32; ++c) {
                const double want = -scale * d[32 * (c % 16) + m];
                ASSERT_NEAR(synth_window[32 * m + c], want, std::fabs(want) * 1e-7 + 1e-4)
                    << "row " << m << " column " << c;
            }
        EXPECT_EQ(synth_window[0], 0.0f);
        EXPECT_EQ(synth_window[16], 0.0f);
    }
    build_synthesis_tables(32768);
    for (int c = 0; c < 32; ++c) EXPECT_NE(synth_window[512 + c], 0.0f) << c;
}

TEST(SynthesisTables, TwiddleFactorsFollowTheirFormula) {
    build_synthesis_tables(32768);
    int index = 0;
    for (int s = 0; s < 5; ++s)
        for (int k = 0; k < (16 >> s); ++k, ++index)
            EXPECT_FLOAT_EQ(dct_twiddle[index], 1.0 / (2.0 * std::cos((2 * k + 1) * M_PI / (64 >> s))))
                << "stage " << s << " entry " << k;
    EXPECT_EQ(index, 31);
}
