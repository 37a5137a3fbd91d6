// Layer III tables: anchor values of the standard, band-list invariants, subband limits, the LSF
// scale-factor layouts, and the Huffman trees against huffman.txt (every codeword decoded back).
// SPDX-License-Identifier: MIT
#include <cmath>

#include "layers/layer3_test_support.h"

namespace {

using layer3_test::Layer3Tables;

TEST_F(Layer3Tables, RequantisationAnchors) {
    // The index runs against the gain: entry i is 2^((46 - i) / 4), so four steps up halve the
    // value.
    EXPECT_EQ(gain_table[46], 1.0f);
    EXPECT_EQ(gain_table[50], 0.5f);
    EXPECT_FLOAT_EQ(gain_table[0], std::pow(2.0f, 11.5f));
    EXPECT_FLOAT_EQ(gain_table[377], float(std::pow(2.0, -82.75)));
    EXPECT_EQ(pow43_table[0], 0.0f);
    EXPECT_EQ(pow43_table[1], 1.0f);
    EXPECT_EQ(pow43_table[8], 16.0f);
    // Every entry equals the extended-precision power rounded through double.
    for (int n = 0; n < POW43_TABLE_SIZE; ++n)
        ASSERT_EQ(pow43_table[n], float(double(std::pow((long double)n, 4.0L / 3.0L)))) << n;
}

TEST_F(Layer3Tables, BandListsCoverTheGranule) {
    for (int s = 0; s < SFB_RATE_COUNT; ++s) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(testing::Message() << "rate " << s << " kind " << kind);
            int pairs = 0, last = 0;
            bool covered[576] = {};
            // The lists hold pairs of lines, so an entry spans 2 x pairs lines. Window 3 marks a
            // long band with adjacent lines; windows 0 to 2 are interleaved, three lines apart.
            for (int e = 0; e < band_map_end[s][kind]; ++e) {
                const band_map_entry& b = band_map[s][kind][e];
                pairs += b.pairs;
                const int step = b.window == 3 ? 1 : 3;
                for (int i = 0; i < 2 * b.pairs; ++i) {
                    const int k = b.start + step * i;
                    ASSERT_LT(k, 576);
                    // No line may be claimed twice. Together with the 288 pairs counted below,
                    // this means the 576 lines are covered exactly once.
                    ASSERT_FALSE(covered[k]) << k;
                    covered[k] = true;
                    last = std::max(last, k);
                }
            }
            EXPECT_EQ(pairs, 288);
            EXPECT_EQ(last, 575);
        }
        // Short bands 3 to 12 give 10 x 3 = 30 entries; the long part adds 8 at the MPEG-1 rates
        // and 6 at the LSF ones.
        EXPECT_EQ(band_map_end[s][BAND_MAP_MIXED], s < 3 ? 38 : 36);
    }
    // 22.05 kHz mixed list: six long bands over 0..35, then short band 3 window by window.
    const band_map_entry* m = band_map[3][BAND_MAP_MIXED];
    EXPECT_EQ(m[5].start + 2 * m[5].pairs, 36);
    for (int w = 0; w < 3; ++w) {
        EXPECT_EQ(m[6 + w].pairs, 3);
        EXPECT_EQ(m[6 + w].start, 36 + w);
        EXPECT_EQ(m[6 + w].window, w);
        EXPECT_EQ(m[6 + w].sfb, 3);
    }
}

TEST_F(Layer3Tables, SubbandLimits) {
    const int long_row[23] = {1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 4, 5, 6, 7, 8, 10, 12, 14, 17, 20, 24, 32};
    // Short blocks have no butterflies and need no extra subband: three bands of 3 x 4 lines are
    // 36 lines, exactly two subbands.
    const int short_row[14] = {1, 1, 2, 2, 3, 4, 5, 7, 9, 11, 14, 18, 23, 32};
    for (int i = 0; i < 23; ++i) EXPECT_EQ(long_subband_limit[0][i], long_row[i]) << i;
    for (int i = 0; i < 14; ++i) EXPECT_EQ(short_subband_limit[0][i], short_row[i]) << i;
    for (int s = 0; s < SFB_RATE_COUNT; ++s) {
        for (int v : long_subband_limit[s]) EXPECT_LE(v, 32);
        for (int v : short_subband_limit[s]) EXPECT_LE(v, 32);
        EXPECT_EQ(long_subband_limit[s][0], 1);
        EXPECT_EQ(long_subband_limit[s][22], 32);
        EXPECT_EQ(short_subband_limit[s][0], 1);
    }
}

TEST_F(Layer3Tables, LsfScaleFactorLayouts) {
    struct row {
        const char* name;
        int32_t packed;
        int slen[4], t, preflag;
    };
    const row rows[] = {
        {"plain 511", lsf_slen_plain[511], {3, 2, 0, 0}, 2, 1},
        {"plain 399", lsf_slen_plain[399], {4, 4, 3, 3}, 0, 0},
        {"plain 400", lsf_slen_plain[400], {0, 0, 0, 0}, 1, 0},
        {"intensity 0", lsf_slen_intensity[0], {0, 0, 0, 0}, 3, 0},
        {"intensity 179", lsf_slen_intensity[179], {4, 5, 5, 0}, 3, 0},
        {"intensity 243", lsf_slen_intensity[243], {3, 3, 3, 0}, 4, 0},
        {"intensity 255", lsf_slen_intensity[255], {3, 2, 0, 0}, 5, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The four slens are packed three bits apiece from bit 0, then the partition table number
        // from bit 12 and preflag at bit 15. Plain 511 is thus 3 + (2 << 3) + (2 << 12) + (1 <<
        // 15) = 40979.
        for (int p = 0; p < 4; ++p) EXPECT_EQ((r.packed >> (3 * p)) & 7, r.slen[p]);
        EXPECT_EQ((r.packed >> 12) & 7, r.t);
        EXPECT_EQ((r.packed >> 15) & 1, r.preflag);
    }
}

TEST_F(Layer3Tables, IntensityRatiosAndWindows) {
    EXPECT_EQ(is_mpeg1_left[0], 0.0f);
    EXPECT_EQ(is_mpeg1_right[0], 1.0f);
    EXPECT_FLOAT_EQ(is_mpeg1_left[3], 0.5f);
    // Position 6 is tan(pi/2), which floating point only approximates, so the ratio is compared
    // with a tolerance.
    EXPECT_NEAR(is_mpeg1_right[6], 0.0f, 1e-7);
    EXPECT_FLOAT_EQ(is_mpeg1_ms_right[0], std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(is_lsf_left[0][1], std::pow(2.0f, -0.25f));
    EXPECT_EQ(is_lsf_right[0][1], 1.0f);
    EXPECT_FLOAT_EQ(is_lsf_right[0][2], std::pow(2.0f, -0.25f));
    // Even positions attenuate the right channel: position 4 is two steps, and at scale 1 a step
    // is 2^-0.5, giving 2^-1.
    EXPECT_FLOAT_EQ(is_lsf_right[1][4], std::pow(2.0f, -1.0f));
    EXPECT_EQ(is_lsf_left[1][0], 1.0f);
    // The odd variant flips the sign of odd-numbered samples, so 11 and 35 are negated and 34 is
    // not. The short window has 12 samples, and entry 12 is zero.
    EXPECT_EQ(imdct_window_odd[2][11], -imdct_window[2][11]);
    EXPECT_EQ(imdct_window_odd[2][12], 0.0f);
    EXPECT_EQ(imdct_window_odd[0][35], -imdct_window[0][35]);
    EXPECT_EQ(imdct_window_odd[0][34], imdct_window[0][34]);
    EXPECT_FLOAT_EQ(alias_cs[0], float(1 / std::sqrt(1.36)));
    EXPECT_FLOAT_EQ(alias_ca[0], float(-0.6 / std::sqrt(1.36)));
}

// Walks a pre-order tree bit by bit as the decoder's definition says.
int walk_tree(const int16_t* tree, const std::string& bits, size_t* used) {
    int p = 0;
    *used = 0;
    // Negative entries are branches and the others are leaves holding the decoded value, so -1 is
    // free to signal a code that is too short.
    while (tree[p] < 0) {
        if (*used == bits.size()) return -1;  // the code ends at a branch
        const int n = -tree[p];
        // A branch -n is followed by its 0 subtree of n entries, then by its 1 subtree. In {-1, 5,
        // 7}, bit 0 leads to entry 1 (value 5) and bit 1 to entry 0 + 1 + 1 = 2 (value 7).
        p = bits[(*used)++] == '1' ? p + 1 + n : p + 1;
    }
    return tree[p];
}

TEST(Layer3HuffmanTrees, DecodeEveryCodewordOfTheSharedTable) {
    const auto tables = layer3_test::read_huffman_file();
    // 32 numbered tables plus the two count1 tables; an unreadable file yields an empty map and
    // stops the test here.
    ASSERT_EQ(tables.size(), 34u) << "huffman.txt not found under " << QUOBEL_REFERENCE_DIR;
    for (const auto& [number, table] : tables) {
        SCOPED_TRACE(testing::Message() << "table " << number);
        const huffman_code_table& t = number < 32 ? huffman_code_tables[number] : count1_code_tables[number - 32];
        // Tables without codewords are a single leaf 0, which decodes to 0 without consuming a
        // bit.
        if (!table.defined || table.codes.empty()) {
            EXPECT_EQ(t.tree_entries, 1);
            EXPECT_EQ(t.tree[0], 0);
            continue;
        }
        EXPECT_EQ(t.linbits, table.linbits);
        // A binary tree with N leaves whose branches all have two children has N - 1 branches, so
        // 2N - 1 entries.
        EXPECT_EQ(t.tree_entries, 2 * int(table.codes.size()) - 1);
        for (const layer3_test::codeword& c : table.codes) {
            size_t used;
            ASSERT_EQ(walk_tree(t.tree, c.bits, &used), c.value) << c.bits;
            // The walk stops at the first leaf, so a smaller count would mean that a prefix of
            // this codeword already decodes.
            ASSERT_EQ(used, c.bits.size()) << c.bits;
        }
    }
}

}  // namespace
