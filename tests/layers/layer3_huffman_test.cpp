// Layer III Huffman decoding and requantisation: every codeword of every table through
// decode_granule_spectrum (with linbits and signs), band gains, short-block placement, the band
// results, and the bit-budget corner cases of the count1 region and the overrun result.
// SPDX-License-Identifier: MIT
#include <cmath>
#include <random>

#include "layers/layer3_test_support.h"

namespace {

using layer3_test::bit_writer;
using layer3_test::Layer3Tables;
using layer3_test::plain_granule;

class Layer3Spectrum : public Layer3Tables {
protected:
    float coefficients[576];
    int32_t scale_factors[SCALE_FACTOR_COUNT] = {};
    bit_writer bits;

    int decode(granule_info* gi, int rate = 0, int scale_factor_bits = 0, int output_subbands = 32) {
        for (float& c : coefficients) c = 12345.0f;  // nothing may survive from before
        bits.attach();
        return decode_granule_spectrum(coefficients, scale_factors, gi, rate, scale_factor_bits,
                                       output_subbands);
    }
};

// Each table's codes in order, with random linbits and signs, decode to their values and end
// exactly on part2_3_length.
TEST_F(Layer3Spectrum, EveryCodewordOfEveryTableRoundTrips) {
    const auto tables = layer3_test::read_huffman_file();
    ASSERT_EQ(tables.size(), 34u) << "huffman.txt not found under " << QUOBEL_REFERENCE_DIR;
    std::mt19937 rng(5);
    for (const auto& [number, table] : tables) {
        if (table.codes.empty()) continue;
        SCOPED_TRACE(testing::Message() << "table " << number);
        bits = bit_writer();
        granule_info gi = plain_granule();
        std::vector<float> expected;
        const int linbits = table.linbits;
        auto put_value = [&](int v) {
            if (linbits && v == 15) {
                const uint32_t extra = rng() & ((1u << linbits) - 1);
                bits.put(extra, linbits);
                v += int(extra);
            }
            float value = pow43_table[v];
            if (v) {
                const uint32_t sign = rng() & 1;
                bits.put(sign, 1);
                if (sign) value = -value;
            }
            expected.push_back(value);
        };
        if (number < 32) {
            gi.table_select[0] = number;
            gi.big_values = int(table.codes.size());
            for (const auto& c : table.codes) {
                bits.put_code(c.bits);
                put_value(c.value >> 4);
                put_value(c.value & 15);
            }
        } else {
            gi.count1table_select = number - 32;
            for (const auto& c : table.codes) {
                bits.put_code(c.bits);
                for (int k = 3; k >= 0; --k) put_value((c.value >> k) & 1);
            }
        }
        gi.part2_3_length = int(bits.pos);
        ASSERT_EQ(decode(&gi), 0);
        EXPECT_EQ(bits.cursor_bits(), bits.pos);
        for (size_t k = 0; k < 576; ++k)
            ASSERT_EQ(coefficients[k], k < expected.size() ? expected[k] : 0.0f) << k;
    }
}

TEST_F(Layer3Spectrum, GainsFromScaleFactorsPreemphasisAndWindows) {
    // Long block, preflag with all scale factors 0: band 15 has pretab 2, shift 1 -> 2^-1.
    granule_info gi = plain_granule();
    gi.preflag = 1;
    gi.table_select[0] = 1;  // code "1" = (0, 0); "01" = (1, 0)
    const int band15_pair = sfb_band_table[0].long_bound[15] / 2;
    gi.big_values = band15_pair + 1;
    for (int i = 0; i < band15_pair; ++i) bits.put(1, 1);
    bits.put(0b01, 2).put(0, 1);  // (1, 0), sign +
    gi.part2_3_length = int(bits.pos);
    ASSERT_EQ(decode(&gi), 0);
    EXPECT_EQ(coefficients[2 * band15_pair], 0.5f);
    EXPECT_EQ(gi.long_sfb_end, 16);
    EXPECT_EQ(gi.subband_limit, long_subband_limit[0][16]);

    // Short block: window 2 of band 0 gets subblock gain 1 (8 steps = 2^-2) and scale factor
    // 1 << 2 with scalefac_scale (another 2^-1); its values land at 2, 5, 8, 11.
    bits = bit_writer();
    gi = plain_granule();
    gi.block_type = 2;
    gi.region1_start = 18;
    gi.scalefac_scale = 1;
    gi.window_gain_base[0] = gi.window_gain_base[1] = 46;
    gi.window_gain_base[2] = 46 + 8;
    scale_factors[2] = 1;
    gi.table_select[0] = 1;
    gi.big_values = 6;  // band 0: windows 0 and 1 zero, window 2 = (1, 0), (0, 0)
    for (int i = 0; i < 4; ++i) bits.put(1, 1);
    bits.put(0b01, 2).put(1, 1).put(1, 1);
    gi.part2_3_length = int(bits.pos);
    ASSERT_EQ(decode(&gi), 0);
    EXPECT_EQ(coefficients[2], -0.125f);
    for (int k = 0; k < 576; ++k)
        if (k != 2) {
            ASSERT_EQ(coefficients[k], 0.0f) << k;
        }
    EXPECT_EQ(gi.short_sfb_end[0], 0);
    EXPECT_EQ(gi.short_sfb_end[2], 1);
    EXPECT_EQ(gi.subband_limit, short_subband_limit[0][1]);
}

TEST_F(Layer3Spectrum, EmptyGranulesAndTableZero) {
    struct row {
        const char* name;
        int block_type, mixed, rate;
        int short_end, limit;
    };
    const row rows[] = {
        {"long", 0, 0, 0, -1, 1},
        {"short", 2, 0, 0, 0, 1},
        {"mixed 44.1 kHz", 2, 1, 0, 3, 2},
        {"mixed 8 kHz", 2, 1, 8, 3, 4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bits = bit_writer();
        granule_info gi = plain_granule();
        gi.block_type = r.block_type;
        gi.mixed_block_flag = r.mixed;
        gi.big_values = 100;  // table 0: no bits, all zero
        ASSERT_EQ(decode(&gi, r.rate), 0);
        EXPECT_EQ(bits.cursor_bits(), 0);
        for (float c : coefficients) ASSERT_EQ(c, 0.0f);
        EXPECT_EQ(gi.long_sfb_end, 0);
        for (int w = 0; w < 3 && r.short_end >= 0; ++w) EXPECT_EQ(gi.short_sfb_end[w], r.short_end);
        EXPECT_EQ(gi.subband_limit, r.limit);
    }
}

// part2_3_length against the bits the data needs: skip, exact end, the count1 stops, overrun.
TEST_F(Layer3Spectrum, BitBudgetCornerCases) {
    struct row {
        const char* name;
        const char* data;   // Huffman bits of the count1 region, table B (code c = 15 - value)
        int big_values;     // pairs of table 0 before the count1 region
        int budget;         // part2_3_length
        int scale_bits;     // part 2 length already read
        int result;         // decode_granule_spectrum's result
        long cursor;        // where the cursor ends
        int stored;         // coefficients that are non-zero
        int long_sfb_end;
    };
    // "0111" = quadruple 8 (v = 1), then its sign; "1111" = 0 (all zero); the slack behind the
    // data is zero bits, which would code quadruple 15.
    const row rows[] = {
        {"exact end", "01110", 0, 5, 0, 0, 5, 1, 1},
        {"quadruple room used up, rest skipped", "01110", 286, 40, 0, 0, 40, 1, 22},
        {"budget ends inside a code", "01110" "1111" "1111" "111", 0, 16, 0, 0, 16, 1, 1},
        {"sign bit missing: last band set, value not stored", "0111", 0, 4, 0, 0, 4, 0, 1},
        {"code cut off: quadruple is zero", "011", 0, 3, 0, 0, 3, 0, 0},
        {"scale factors alone overrun", "", 0, 4, 6, 1, 0, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bits = bit_writer();
        bits.put_code(r.data);
        granule_info gi = plain_granule();
        gi.count1table_select = 1;
        gi.big_values = r.big_values;
        gi.part2_3_length = r.budget;
        EXPECT_EQ(decode(&gi, 0, r.scale_bits), r.result);
        EXPECT_EQ(bits.cursor_bits(), r.cursor);
        int nonzero = 0;
        for (float c : coefficients) nonzero += c != 0.0f;
        EXPECT_EQ(nonzero, r.stored);
        EXPECT_EQ(gi.long_sfb_end, r.long_sfb_end);
    }

    // Big values alone need more bits than part2_3_length: decoded in full, result 1, the
    // cursor stays where decoding stopped and count1 is not read.
    bits = bit_writer();
    granule_info gi = plain_granule();
    gi.table_select[0] = 1;
    gi.big_values = 3;
    bits.put(0b01, 2).put(0, 1).put(0b01, 2).put(1, 1).put(1, 1);
    gi.part2_3_length = 4;
    EXPECT_EQ(decode(&gi), 1);
    EXPECT_EQ(bits.cursor_bits(), 7);
    EXPECT_EQ(coefficients[0], 1.0f);
    EXPECT_EQ(coefficients[2], -1.0f);
    for (int k = 3; k < 576; ++k) ASSERT_EQ(coefficients[k], 0.0f);
}

TEST_F(Layer3Spectrum, ShortBandTwelveOfWindowZeroLeavesTheOtherWindowsZero) {
    // (0, 0) pairs through all windows of bands 0..11, then one (1, 0) in band 12 window 0.
    granule_info gi = plain_granule();
    gi.block_type = 2;
    gi.region1_start = 18;
    gi.table_select[0] = gi.table_select[1] = 1;
    gi.window_gain_base[0] = gi.window_gain_base[1] = gi.window_gain_base[2] = 46;
    const int pairs_before = sfb_band_table[0].short_bound[12] / 2;  // all windows of bands 0..11
    gi.big_values = pairs_before + 1;
    for (int i = 0; i < pairs_before; ++i) bits.put(1, 1);
    bits.put(0b01, 2).put(0, 1);
    gi.part2_3_length = int(bits.pos);
    ASSERT_EQ(decode(&gi), 0);
    const int first = sfb_band_table[0].short_bound[12];
    EXPECT_EQ(coefficients[first], 1.0f);
    for (int k = 0; k < 576; ++k)
        if (k != first) {
            ASSERT_EQ(coefficients[k], 0.0f) << k;
        }
    EXPECT_EQ(gi.short_sfb_end[0], 13);
    EXPECT_EQ(gi.short_sfb_end[1], 0);
    EXPECT_EQ(gi.subband_limit, 32);
    // The same data when the frame synthesises fewer subbands (2:1, 4:1, a band limit of 0):
    // the limit is clamped to them.
    for (const int output_subbands : {16, 8, 0}) {
        granule_info again = plain_granule();
        again.block_type = 2;
        again.region1_start = 18;
        again.table_select[0] = again.table_select[1] = 1;
        again.window_gain_base[0] = again.window_gain_base[1] = again.window_gain_base[2] = 46;
        again.big_values = pairs_before + 1;
        again.part2_3_length = gi.part2_3_length;
        ASSERT_EQ(decode(&again, 0, 0, output_subbands), 0);
        EXPECT_EQ(again.subband_limit, output_subbands);
    }
}

TEST_F(Layer3Spectrum, GainIndexPastTheTableGivesZero) {
    // global_gain 0 (base 256) and subblock gain 7 (+56); scalefac_scale 1 (shift 2).
    granule_info gi = plain_granule();
    gi.global_gain_base = 256;
    gi.block_type = 2;
    gi.region1_start = 18;
    gi.scalefac_scale = 1;
    gi.window_gain_base[0] = gi.window_gain_base[1] = gi.window_gain_base[2] = 256 + 56;
    scale_factors[0] = 2;   // window 0: 312 + 8 = 320
    scale_factors[1] = 15;  // window 1: 312 + 60 = 372, the last steps of the table
    scale_factors[2] = 31;  // window 2 (an LSF intensity channel codes 5 bits): 436
    gi.table_select[0] = 1;
    gi.big_values = 6;
    for (int w = 0; w < 3; ++w) bits.put(0b01, 2).put(0, 1).put(1, 1);  // (1, 0)+, (0, 0) each
    gi.part2_3_length = int(bits.pos);
    ASSERT_EQ(decode(&gi), 0);
    EXPECT_EQ(coefficients[0], gain_table[320]);
    EXPECT_EQ(coefficients[1], gain_table[372]);
    EXPECT_EQ(coefficients[2], 0.0f);
}

}  // namespace
