// Layer III Huffman decoding and requantisation: every codeword of every table through
// decode_granule_spectrum (with linbits and signs), band gains, short-block placement, the band
// results, and the bit-budget corner cases of the count1 region and the overrun result; every
// case on every kernel row, bit for bit as on the scalar row.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "layers/layer3_test_support.h"

namespace {

using layer3_test::bit_writer;
using layer3_test::Layer3Tables;
using layer3_test::plain_granule;

// Writes the linbits (v = 15 of a table with them) and the sign bit (v > 0) of a value whose
// code is written, at random; returns the value with its sign.
float put_coded_value(bit_writer& bits, std::mt19937& rng, int v, int linbits) {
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
    return value;
}

class Layer3Spectrum : public Layer3Tables {
protected:
    float coefficients[576];
    int32_t scale_factors[SCALE_FACTOR_COUNT] = {};
    bit_writer bits;

    // Decodes the granule with every kernel row this processor runs, the scalar row first: each
    // row must give the scalar row's coefficients, band results, result and cursor bit for bit.
    // The scalar row's are left for the test to check.
    int decode(granule_info* gi, int rate = 0, int scale_factor_bits = 0, int output_subbands = 32) {
        const granule_info start = *gi;
        float reference[576];
        granule_info reference_gi{};
        int reference_result = 0;
        long reference_cursor = 0;
        for (kernel_arch arch : supported_kernel_arches()) {
            SCOPED_TRACE(kernel_arch_name(arch));
            *gi = start;
            for (float& c : coefficients) c = 12345.0f;  // nothing may survive from before
            bits.attach();
            const int result =
                decode_granule_spectrum(arch, &bits.in, coefficients, scale_factors, gi, rate,
                                        scale_factor_bits, output_subbands);
            if (arch == KERNEL_ARCH_SCALAR) {
                std::memcpy(reference, coefficients, sizeof reference);
                reference_gi = *gi;
                reference_result = result;
                reference_cursor = bits.cursor_bits();
                continue;
            }
            EXPECT_EQ(std::memcmp(coefficients, reference, sizeof reference), 0);
            EXPECT_EQ(result, reference_result);
            EXPECT_EQ(bits.cursor_bits(), reference_cursor);
            EXPECT_EQ(gi->long_sfb_end, reference_gi.long_sfb_end);
            EXPECT_EQ(gi->subband_limit, reference_gi.subband_limit);
            for (int w = 0; w < 3; ++w)
                EXPECT_EQ(gi->short_sfb_end[w], reference_gi.short_sfb_end[w]);
        }
        // The last row left the cursor where the scalar row did.
        *gi = reference_gi;
        std::memcpy(coefficients, reference, sizeof reference);
        return reference_result;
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
        auto put_value = [&](int v) { expected.push_back(put_coded_value(bits, rng, v, linbits)); };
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

// Random pairs of every big-value table, short codes the most frequent as in real streams (a
// code of n bits is drawn with weight 2^-n), over bands of random gains, region boundaries inside
// bands, long and short blocks, and quadruples behind them: the values, their places and the
// last non-zero bands are those the code tables give. This exercises the look-ups that take two
// pairs at once across every run length and band end.
TEST_F(Layer3Spectrum, RandomPairsOverBandsOfEveryTable) {
    const auto tables = layer3_test::read_huffman_file();
    ASSERT_EQ(tables.size(), 34u) << "huffman.txt not found under " << QUOBEL_REFERENCE_DIR;
    std::mt19937 rng(11);
    for (const auto& [number, table] : tables) {
        if (number >= 32 || table.codes.empty()) continue;
        // Dense data, and sparse data (mostly (0, 0)) whose last non-zero band is anywhere.
        std::vector<double> weights[2];
        for (const auto& c : table.codes) {
            weights[0].push_back(std::ldexp(1.0, -int(c.bits.size())));
            weights[1].push_back(c.value == 0 ? 1.0 : 0.002);
        }
        std::discrete_distribution<size_t> pick[2] = {{weights[0].begin(), weights[0].end()},
                                                      {weights[1].begin(), weights[1].end()}};
        for (int trial = 0; trial < 40; ++trial) {
            const bool is_short = trial & 1;
            const int sparse = (trial >> 1) & 1;
            const int rate = int(rng() % 9);
            const sfb_band_row& bands = sfb_band_table[rate];
            SCOPED_TRACE(testing::Message()
                         << "table " << number << (is_short ? " short" : " long")
                         << (sparse ? " sparse" : "") << " rate " << rate << " trial " << trial);
            bits = bit_writer();
            granule_info gi = plain_granule();
            gi.scalefac_scale = int(rng() & 1);
            const int shift = 1 + gi.scalefac_scale;
            for (int32_t& f : scale_factors) f = int32_t(rng() % 8);
            if (is_short) {
                gi.block_type = 2;
                for (int w = 0; w < 3; ++w) gi.window_gain_base[w] = 46 + 8 * int(rng() % 3);
            }
            gi.table_select[0] = gi.table_select[1] = gi.table_select[2] = number;
            gi.big_values = 100 + int(rng() % 189);
            gi.region1_start = int(rng() % (gi.big_values + 1));
            gi.region2_start =
                gi.region1_start + int(rng() % (gi.big_values - gi.region1_start + 1));

            // Where each line of the data goes and its gain, in the order of the bitstream.
            std::vector<int> place;
            std::vector<float> gain;
            std::vector<int> band_of;
            if (!is_short) {
                for (int b = 0; b < 22; ++b)
                    for (int k = bands.long_bound[b]; k < bands.long_bound[b + 1]; ++k) {
                        place.push_back(k);
                        gain.push_back(gain_table[46 + (scale_factors[b] << shift)]);
                        band_of.push_back(b);
                    }
            } else {
                for (int b = 0; b < 13; ++b)
                    for (int w = 0; w < 3; ++w)
                        for (int k = bands.short_bound[b] + w; k < bands.short_bound[b + 1];
                             k += 3) {
                            place.push_back(k);
                            gain.push_back(gain_table[gi.window_gain_base[w] +
                                                      (scale_factors[3 * b + w] << shift)]);
                            band_of.push_back(b * 3 + w);
                        }
            }
            std::vector<float> expected(576, 0.0f);
            int last_long = -1, last_short[3] = {-1, -1, -1};
            size_t line = 0;
            auto put_value = [&](int v) {
                const float value = put_coded_value(bits, rng, v, table.linbits);
                if (v) {
                    if (is_short)
                        last_short[band_of[line] % 3] =
                            std::max(last_short[band_of[line] % 3], band_of[line] / 3);
                    else
                        last_long = band_of[line];
                }
                expected[size_t(place[line])] = value * gain[line];
                ++line;
            };
            for (int i = 0; i < gi.big_values; ++i) {
                const auto& c = table.codes[pick[sparse](rng)];
                bits.put_code(c.bits);
                put_value(c.value >> 4);
                put_value(c.value & 15);
            }
            // A count1 region behind, which takes over the bit window where the pairs end.
            const auto& quads = tables.at(32 + trial % 2);
            gi.count1table_select = trial % 2;
            const int quad_count = int(rng() % ((288 - gi.big_values) / 2 + 1));
            for (int i = 0; i < quad_count; ++i) {
                const auto& c = quads.codes[rng() % quads.codes.size()];
                bits.put_code(c.bits);
                for (int k = 3; k >= 0; --k) put_value((c.value >> k) & 1);
            }
            gi.part2_3_length = int(bits.pos);
            ASSERT_EQ(decode(&gi, rate), 0);
            EXPECT_EQ(bits.cursor_bits(), bits.pos);
            for (size_t k = 0; k < 576; ++k) ASSERT_EQ(coefficients[k], expected[k]) << k;
            if (is_short) {
                for (int w = 0; w < 3; ++w) EXPECT_EQ(gi.short_sfb_end[w], last_short[w] + 1) << w;
            } else {
                EXPECT_EQ(gi.long_sfb_end, last_long + 1);
            }
        }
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
