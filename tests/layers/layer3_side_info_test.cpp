// Layer III side information and scale factors: sizes of the side information, gain bases,
// region boundaries, the big_values clamp, the block-type-0 refusal, MPEG-1 scale factors with
// scfsi reuse and the LSF partitions.
// SPDX-License-Identifier: MIT
#include "driver/driver.h"
#include "layers/layer3_test_support.h"

namespace {

using layer3_test::bit_writer;
using layer3_test::granule_fields;
using layer3_test::put_side_info;
using layer3_test::Layer3Tables;
using layer3_test::plain_granule;

// A test first writes a stream into bits, then calls read(), which attaches it to the reader. The
// bits consumed come back as the return value, the parsed fields stay in si and the reader's
// verdict in result, so size, content and refusal can be checked separately.
class Layer3SideInfo : public Layer3Tables {
protected:
    layer3_side_info si{};
    bit_writer bits;
    int result = 0;  // read_layer3_side_info's
    // With ms 0 and sel -1 the gain base gets no additions; the rows of GainBasesAndRegionStarts
    // show ms 1 adding 2 and sel 3 another 4.
    long read(int channels, int lsf, int rate, int ms = 0, int sel = -1) {
        bits.attach();
        result = read_layer3_side_info(&bits.in, &si, channels, ms, rate, sel, lsf, &player_sync);
        return bits.cursor_bits();
    }
};

TEST_F(Layer3SideInfo, SizesInBothWindowSwitchingBranches) {
    struct row {
        int channels, lsf, rate;
        long expected_bits;
    };
    // An MPEG-1 granule takes 59 bits and an LSF one 63 (scalefac_compress 9 bits instead of 4, no
    // preflag). MPEG-1 mono is 9 + 5 + 4 + 2 x 59 = 136 and stereo 9 + 3 + 8 + 4 x 59 = 256; LSF
    // mono is 8 + 1 + 63 = 72 and stereo 8 + 2 + 2 x 63 = 136.
    const row rows[] = {{1, 0, 0, 136}, {2, 0, 0, 256}, {1, 1, 3, 72}, {2, 1, 3, 136}};
    for (const row& r : rows)
        for (int switching = 0; switching < 2; ++switching) {
            SCOPED_TRACE(testing::Message() << r.channels << " channels, lsf " << r.lsf << ", switching " << switching);
            bits = bit_writer();
            granule_fields g;
            // Both branches occupy 22 bits, 2 + 1 + 2 x 5 + 3 x 3 with switching and 3 x 5 + 4 + 3
            // without, so one expected size serves both.
            g.window_switching = switching;
            // Written only when switching is 1, where it must not be 0 or the reader would refuse
            // the granule.
            g.block_type = 2;
            g.part2_3_length = 1234;
            g.count1table_select = 1;
            put_side_info(bits, r.channels, r.lsf, g, 77);
            EXPECT_EQ(read(r.channels, r.lsf, r.rate), r.expected_bits);
            EXPECT_EQ(result, 1);
            EXPECT_EQ(si.main_data_begin, 77);
            for (int c = 0; c < r.channels; ++c) {
                EXPECT_EQ(si.granule[c][0].part2_3_length, 1234);
                // The last field of a channel's last granule: a field read with the wrong width
                // earlier would shift it.
                EXPECT_EQ(si.granule[c][r.lsf ? 0 : 1].count1table_select, 1);
                if (!r.lsf) {
                    // Granule 0 has no earlier granule to reuse, so the reader marks it -1 rather
                    // than 0.
                    EXPECT_EQ(si.granule[c][0].scfsi, -1);
                }
            }
        }
}

TEST_F(Layer3SideInfo, GainBasesAndRegionStarts) {
    struct row {
        const char* name;
        int ms, sel, lsf, rate, window_switching, block_type, region0, region1;
        int gain_base, region1_start, region2_start;
    };
    const row rows[] = {
        {"plain stereo", 0, -1, 0, 0, 0, 0, 3, 2, 46, 8, 15},
        {"MS", 1, -1, 0, 0, 0, 0, 3, 2, 48, 8, 15},
        {"MS and mixing", 1, 3, 0, 0, 0, 0, 3, 2, 52, 8, 15},
        {"region index past 22", 0, -1, 0, 0, 0, 0, 15, 7, 46, 81, 288},
        {"start block 44.1 kHz", 0, -1, 0, 0, 1, 1, 0, 0, 46, 18, 288},
        {"start block 22.05 kHz", 0, -1, 1, 3, 1, 1, 0, 0, 46, 27, 288},
        {"stop block 8 kHz", 0, -1, 1, 8, 1, 3, 0, 0, 46, 54, 288},
        {"short block 22.05 kHz", 0, -1, 1, 3, 1, 2, 0, 0, 46, 18, 288},
        {"short block 8 kHz", 0, -1, 1, 8, 1, 2, 0, 0, 46, 36, 288},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bits = bit_writer();
        granule_fields g;
        g.window_switching = r.window_switching;
        g.block_type = r.block_type;
        g.subblock_gain[1] = 3;
        // These counts reach the stream only without window switching; the switched rows get fixed
        // starts from block type and rate, and an empty region 2.
        g.region0_count = r.region0;
        g.region1_count = r.region1;
        put_side_info(bits, 2, r.lsf, g);
        read(2, r.lsf, r.rate, r.ms, r.sel);
        const granule_info& gi = si.granule[1][0];
        EXPECT_EQ(gi.global_gain_base, r.gain_base);
        EXPECT_EQ(gi.region1_start, r.region1_start);
        EXPECT_EQ(gi.region2_start, r.region2_start);
        EXPECT_EQ(gi.block_type, r.block_type);
        if (r.window_switching) {
            // A subblock gain step is worth 8 in the gain index, so 3 steps add 24, a factor of
            // 2^-6.
            EXPECT_EQ(gi.window_gain_base[1], r.gain_base + 24);
        }
    }
}

TEST_F(Layer3SideInfo, BigValuesAboveTheLimitAreClamped) {
    granule_fields g;
    // One more than the 288 pairs that make up 576 lines; unclamped, it would run past the
    // granule.
    g.big_values = 289;
    put_side_info(bits, 1, 1, g);
    testing::internal::CaptureStderr();
    read(1, 1, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "big_values too large!\n");
    EXPECT_EQ(si.granule[0][0].big_values, 288);
}

// The message and the decision are the driver's: the reader only refuses, main_data_begin read.
TEST_F(Layer3SideInfo, WindowSwitchingWithBlockTypeZeroIsRefused) {
    for (int lsf : {0, 1}) {
        SCOPED_TRACE(lsf ? "LSF" : "MPEG-1");
        bits = bit_writer();
        granule_fields g;
        g.window_switching = 1;
        g.block_type = 0;
        put_side_info(bits, 2, lsf, g, 33);
        testing::internal::CaptureStderr();
        read(2, lsf, lsf ? 3 : 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(result, LAYER_BAD_BLOCK_TYPE);
        // main_data_begin precedes the granules in the stream, so it is already stored when the
        // block type is refused.
        EXPECT_EQ(si.main_data_begin, 33);
    }
}

// sf lives across several reads within a test, because scfsi reuse means leaving the previous
// granule's entries in place.
class Layer3ScaleFactors : public Layer3Tables {
protected:
    int32_t sf[SCALE_FACTOR_COUNT];
    bit_writer bits;
};

TEST_F(Layer3ScaleFactors, Mpeg1LayoutsAndScfsiReuse) {
    // Mixed, slen1 4 and slen2 3 (scalefac_compress 15): 17 x 4 + 18 x 3 = 122 bits.
    for (int i = 0; i < 17; ++i) bits.put(i % 15 + 1, 4);
    for (int i = 0; i < 18; ++i) bits.put(i % 7 + 1, 3);
    // plain_granule sets scfsi to -1, which asks for a full read. It is not the same as 15, which
    // keeps all four band groups.
    granule_info gi = plain_granule();
    gi.scalefac_compress = 15;
    gi.block_type = 2;
    gi.mixed_block_flag = 1;
    // The -1 fill proves that the zeros expected at 35 to 37 were written by the reader. They
    // stand for the top short band, which has no transmitted factors in its three windows.
    for (int& v : sf) v = -1;
    bits.attach();
    EXPECT_EQ(read_scale_factors_mpeg1(&bits.in, sf, &gi), 122);
    EXPECT_EQ(bits.cursor_bits(), 122);
    EXPECT_EQ(sf[16], 2);
    EXPECT_EQ(sf[17], 1);
    EXPECT_EQ(sf[34], 4);
    EXPECT_EQ(sf[35], 0);
    EXPECT_EQ(sf[37], 0);

    // Granule 0 long: 11 x slen1 + 10 x slen2; granule 1 with scfsi 15 reads nothing.
    bits = bit_writer();
    for (int i = 0; i < 11; ++i) bits.put(i + 1, 4);
    for (int i = 0; i < 10; ++i) bits.put(i % 8, 3);
    gi = plain_granule();
    gi.scalefac_compress = 15;
    bits.attach();
    EXPECT_EQ(read_scale_factors_mpeg1(&bits.in, sf, &gi), 74);
    EXPECT_EQ(sf[21], 0);
    gi.scfsi = 15;
    // Planted to show that band 21 is set to 0 again even when no bits are read.
    sf[21] = 99;
    EXPECT_EQ(read_scale_factors_mpeg1(&bits.in, sf, &gi), 0);
    EXPECT_EQ(bits.cursor_bits(), 74);
    EXPECT_EQ(sf[0], 1);
    EXPECT_EQ(sf[10], 11);
    EXPECT_EQ(sf[20], 9 % 8);
    EXPECT_EQ(sf[21], 0);

    // scfsi 0b0101: bands 0..5 and 11..15 are read again, 6..10 and 16..20 kept.
    bits = bit_writer();
    for (int i = 0; i < 6; ++i) bits.put(15, 4);
    for (int i = 0; i < 5; ++i) bits.put(6, 3);
    // The highest of the four bits belongs to the lowest band group: 0 reads bands 0..5, 1 keeps
    // 6..10, 0 reads 11..15, 1 keeps 16..20. The kept values 7 and 5 come from the granule read
    // before.
    gi.scfsi = 0b0101;
    bits.attach();
    EXPECT_EQ(read_scale_factors_mpeg1(&bits.in, sf, &gi), 6 * 4 + 5 * 3);
    EXPECT_EQ(sf[5], 15);
    EXPECT_EQ(sf[6], 7);
    EXPECT_EQ(sf[11], 6);
    EXPECT_EQ(sf[16], 5);
}

TEST_F(Layer3ScaleFactors, LsfPartitionsAndIllegalPositions) {
    // Long, scalefac_compress 511: slens 3, 2 over 11 and 10 bands, preflag set.
    for (int i = 0; i < 11; ++i) bits.put(5, 3);
    for (int i = 0; i < 10; ++i) bits.put(2, 2);
    granule_info gi = plain_granule();
    // 511 lies 11 above 500, where the preflag range starts: 11 / 3 = 3 and 11 % 3 = 2 give the
    // two slens, hence 11 x 3 + 10 x 2 = 53 bits.
    gi.scalefac_compress = 511;
    for (int& v : sf) v = -1;
    bits.attach();
    EXPECT_EQ(read_scale_factors_lsf(&bits.in, sf, &gi, 0), 53);
    EXPECT_EQ(gi.preflag, 1);
    EXPECT_EQ(sf[10], 5);
    EXPECT_EQ(sf[20], 2);
    EXPECT_EQ(sf[21], 0);

    // Intensity channel with scalefac_compress 1: table 3, all slens 0: nothing read, 22 zeros.
    for (int& v : sf) v = -1;
    int32_t illegal[SCALE_FACTOR_COUNT];
    gi.scalefac_compress = 1;
    EXPECT_EQ(read_scale_factors_lsf(&bits.in, sf, &gi, 1, illegal), 0);
    EXPECT_EQ(gi.preflag, 0);
    for (int i = 0; i < 22; ++i) EXPECT_EQ(sf[i], 0) << i;
    // The entry after the 22 zeros keeps its fill value, so the reader does not write beyond the
    // long layout.
    EXPECT_EQ(sf[22], -1);
    EXPECT_EQ(illegal[0], 0);

    // Intensity channel, c' = 93: slens 2, 3, 3 over 7 bands each: illegal 3, 7, 7, then 0.
    bits = bit_writer();
    for (int i = 0; i < 21; ++i) bits.put(1, i < 7 ? 2 : 3);
    // The lowest bit is the intensity scale, so c' is the field halved. 93 splits into 93 / 36 =
    // 2, then 21 / 6 = 3 and 21 % 6 = 3. The illegal position is the largest value an slen can
    // hold, 2^slen - 1.
    gi.scalefac_compress = 2 * 93;
    bits.attach();
    EXPECT_EQ(read_scale_factors_lsf(&bits.in, sf, &gi, 1, illegal), 7 * 2 + 14 * 3);
    EXPECT_EQ(illegal[6], 3);
    EXPECT_EQ(illegal[7], 7);
    EXPECT_EQ(illegal[20], 7);
    EXPECT_EQ(illegal[21], 0);

    // Mixed block: 5 zeros appended after 6 + 9 + 9 + 9 entries (table 0, all slens 0).
    gi.block_type = 2;
    gi.mixed_block_flag = 1;
    gi.scalefac_compress = 0;
    for (int& v : sf) v = -1;
    EXPECT_EQ(read_scale_factors_lsf(&bits.in, sf, &gi, 0), 0);
    for (int i = 0; i < 38; ++i) EXPECT_EQ(sf[i], 0) << i;
    EXPECT_EQ(sf[38], -1);
}

}  // namespace
