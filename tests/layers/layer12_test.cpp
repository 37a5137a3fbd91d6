// Layer I and Layer II decoding: the multiplier and ungrouping tables against the standard's
// values, the allocation tables' shapes, the table choice and the joint-stereo bound, and the
// reading of hand-made and writer-made frames through capturing synthesis writers.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "layers/layer12_internal.h"
#include "layers/layer_test_support.h"
#include "layers/layers.h"
#include "support/generated_stream.h"

namespace {

frame fr;  // the frame the decoders under test read
sync_state sync;  // its frame layer's state

using layer_test::capture_mono;
using layer_test::capture_stereo;
using layer_test::captured;
using layer_test::captured_slot;
using bits = layer_test::bit_writer;

class Layer12 : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_layer2_tables(); }

    void SetUp() override {
        layer_test::reset_capture();
        fr = frame{};
        layer_test::capture_synth.writers = {capture_stereo, capture_mono};
        fr.synth = &layer_test::capture_synth;
        fr.sync = &sync;
        fr.channels = 2;
        fr.channel_select = -1;
        fr.output_subbands = 32;
        layer_test::out = {nullptr, 0};
    }

    // Decodes body with the given layer; returns the number of bits consumed.
    long decode(int layer, unsigned char* body) {
        fr.bits.start(body);
        if (layer == 1) decode_layer1(&fr, &layer_test::out);
        else decode_layer2(&fr, &layer_test::out);
        return (fr.bits.base - body) * 8 + long(fr.bits.pos);
    }
};

// Reads a file written by write_l12 (arguments after -o FILE).
std::vector<unsigned char> written_stream(const std::string& args) {
    return test_tools::generated_stream("write_l12", args);
}

// ---- tables ----

TEST_F(Layer12, MultipliersAreScaleFactorTimesRequantisationFactor) {
    // Scale factors of ISO/IEC 11172-3 Table B.1 and the row factors of each quantiser.
    struct row {
        int r, i;
        double expected;
    } rows[] = {
        {2, 0, 2.0 * 2 / 3},        {2, 1, 1.58740105196820 * 2 / 3},
        {2, 2, 1.25992104989487 * 2 / 3}, {2, 60, 0.00000190734863 * 2 / 3}, {2, 62, 0.00000120155435 * 2 / 3},
        {1, 3, -2.0 / 3},          {3, 9, 0.25 * 2 / 7},
        {16, 3, 2.0 / 65535},      {15, 0, 2.0 * 2 / 32767},
        {17, 3, -0.8},             {20, 6, 0.4},
        {21, 3, -8.0 / 9},         {26, 6, 4.0 / 9},
        {0, 5, 0.0},               {2, 63, 0.0},
        {26, 63, 0.0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("row " + std::to_string(r.r) + " index " + std::to_string(r.i));
        EXPECT_NEAR(dequant_by_scale[r.i][r.r], r.expected, std::fabs(r.expected) * 1e-6 + 1e-12);
    }
}

TEST_F(Layer12, GroupedCodesUngroupToTheirThreeLevels) {
    // Code c = v0 + L v1 + L^2 v2 (ISO/IEC 11172-3 2.4.3.3.4); level v of L stands for
    // (2v - (L - 1)) / L. Codes from L^3 up give zeros.
    struct table {
        int levels, size;
        const uint8_t (*entries)[3];
    } tables[] = {{3, 32, grouping_table_3}, {5, 128, grouping_table_5}, {9, 1024, grouping_table_9}};
    for (const table& t : tables) {
        SCOPED_TRACE("levels " + std::to_string(t.levels));
        const int L = t.levels;
        for (int c = 0; c < t.size; c++) {
            int digits[3] = {c % L, (c / L) % L, c / (L * L)};
            for (int k = 0; k < 3; k++) {
                // dequant_by_scale entry 3 has scale factor 1.
                float value = dequant_by_scale[3][t.entries[c][k]];
                double expected = c < L * L * L ? double(2 * digits[k] - (L - 1)) / L : 0.0;
                ASSERT_NEAR(value, expected, 1e-6) << "code " << c << " sample " << k;
            }
        }
    }
}

// Walks a table's subband blocks; returns the nbal of each subband.
std::string nbal_string(const int16_t* t, int sblimit) {
    std::string s;
    for (int sb = 0; sb < sblimit; sb++) {
        s += char('0' + t[0]);
        t += 2 << t[0];
    }
    return s;
}

TEST_F(Layer12, AllocationTablesHaveTheStandardsShape) {
    // nbal per subband and the number of levels of the highest code, subband by subband
    // (ISO/IEC 11172-3 Tables B.2a-d, ISO/IEC 13818-3 Table B.1).
    struct row {
        int table;
        const char* nbal;
        std::vector<int> top_levels;  // per subband
    } rows[] = {
        {0, "444444444443333333333332222", {}},
        {1, "444444444443333333333332222222", {}},
        {2, "44333333", {32767, 32767, 127, 127, 127, 127, 127, 127}},
        {3, "443333333333", {32767, 32767, 127, 127, 127, 127, 127, 127, 127, 127, 127, 127}},
        {4, "444433333332222222222222222222", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("table " + std::to_string(r.table));
        const int sblimit = layer2_sblimits[r.table];
        const int16_t* t = layer2_alloc_tables[r.table];
        EXPECT_EQ(nbal_string(t, sblimit), r.nbal);
        for (int sb = 0; sb < sblimit; sb++, t += 2 << t[0]) {
            int codes = (1 << t[0]) - 1;
            int previous_levels = 1;
            for (int a = 1; a <= codes; a++) {
                int w = t[2 * a], d = t[2 * a + 1];
                int levels = d > 0 ? d : 2 * -d + 1;
                // Grouped classes come with their group widths, plain ones are centred codes.
                if (d > 0) EXPECT_EQ(w, d == 3 ? 5 : d == 5 ? 7 : 10) << "sb " << sb << " code " << a;
                else EXPECT_EQ(levels, (1 << w) - 1) << "sb " << sb << " code " << a;
                EXPECT_GT(levels, previous_levels) << "sb " << sb << " code " << a;
                previous_levels = levels;
            }
            int top = previous_levels;
            if (!r.top_levels.empty()) EXPECT_EQ(top, r.top_levels[sb]) << "sb " << sb;
            else if (r.table == 4) EXPECT_EQ(top, sb < 4 ? 16383 : sb < 11 ? 127 : 9) << "sb " << sb;
            else EXPECT_EQ(top, 65535) << "sb " << sb;
        }
    }
    // A few codes by value: table 0 subband 0 code 1 is 3 levels, subband 3 code 2 is 5 levels,
    // table 4 subband 29 code 3 is 9 levels.
    EXPECT_EQ(layer2_alloc_tables[0][2], 5);
    EXPECT_EQ(layer2_alloc_tables[0][3], 3);
    EXPECT_EQ(layer2_alloc_tables[0][3 * 32 + 4], 7);
    EXPECT_EQ(layer2_alloc_tables[0][3 * 32 + 5], 5);
    EXPECT_EQ(layer2_alloc_tables[4][2 * (4 * 16 + 7 * 8 + 18 * 4 + 3)], 10);
}

TEST_F(Layer12, TableChoiceBoundAndAllocationBits) {
    // Frames with every allocation code 0: the decoder consumes exactly the allocation bits.
    struct row {
        const char* name;
        int sampling_frequency, lsf, channels, mode, mode_ext, bitrate_index;
        int table, js_bound, bits;
        int32_t free_bytes = 0;  // free format: the unpadded frame length
    } rows[] = {
        {"44.1 kHz stereo 32 kbit/s", 0, 0, 2, 0, 0, 1, 2, 8, 2 * 26},
        {"44.1 kHz stereo 128 kbit/s", 0, 0, 2, 0, 0, 8, 0, 27, 2 * 88},
        {"44.1 kHz stereo 256 kbit/s", 0, 0, 2, 0, 0, 12, 1, 30, 2 * 94},
        {"44.1 kHz mono 80 kbit/s", 0, 0, 1, 3, 0, 5, 0, 27, 88},
        {"44.1 kHz mono 96 kbit/s", 0, 0, 1, 3, 0, 6, 1, 30, 94},
        {"48 kHz stereo 384 kbit/s", 1, 0, 2, 0, 0, 14, 0, 27, 2 * 88},
        {"32 kHz mono 48 kbit/s", 2, 0, 1, 3, 0, 2, 3, 12, 38},
        {"index 0", 0, 0, 2, 0, 0, 0, 0, 27, 2 * 88},
        {"index 15", 2, 0, 1, 3, 0, 15, 0, 27, 88},
        {"MPEG-2 22.05 kHz", 3, 1, 2, 0, 0, 8, 4, 30, 2 * 75},
        {"MPEG-2.5 8 kHz mono", 8, 1, 1, 3, 0, 14, 4, 30, 75},
        {"joint bound 8 on table 0", 0, 0, 2, 1, 1, 8, 0, 8, 2 * 32 + 56},
        {"joint bound 16 on table 4", 3, 1, 2, 1, 3, 8, 4, 16, 2 * (16 + 21 + 10) + 28},
        // Bounds above the subband limit are clamped: no joint subbands.
        {"joint bound 12 on table 2", 0, 0, 2, 1, 2, 1, 2, 8, 2 * 26},
        {"joint bound 16 on table 2", 0, 0, 2, 1, 3, 1, 2, 8, 2 * 26},
        {"joint bound 16 on table 3", 2, 0, 2, 1, 3, 1, 3, 12, 2 * 38},
        {"joint bound 12 on table 3", 2, 0, 2, 1, 2, 1, 3, 12, 2 * 38},
        // Free format: the table of the bit rate its frame length gives (144000 * B / F bytes).
        {"free format 192 kbit/s stereo", 0, 0, 2, 0, 0, 0, 1, 30, 2 * 94, 626},
        {"free format 64 kbit/s stereo", 0, 0, 2, 0, 0, 0, 2, 8, 2 * 26, 208},
        {"free format 96 kbit/s mono at 32 kHz", 2, 0, 1, 3, 0, 0, 1, 30, 94, 432},
        {"free format 48 kbit/s mono at 32 kHz", 2, 0, 1, 3, 0, 0, 3, 12, 38, 216},
        {"free format 320 kbit/s at 48 kHz", 1, 0, 2, 0, 0, 0, 0, 27, 2 * 88, 960},
        {"free format 400 kbit/s stereo", 0, 0, 2, 0, 0, 0, 1, 30, 2 * 94, 1306},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        fr.layer = 2;
        sync.free_format_bytes = r.free_bytes;
        fr.sampling_frequency = r.sampling_frequency;
        fr.lsf = r.lsf;
        fr.channels = r.channels;
        fr.mode = r.mode;
        fr.mode_ext = r.mode_ext;
        fr.bitrate_index = r.bitrate_index;
        std::vector<unsigned char> body(4096, 0);
        EXPECT_EQ(decode(2, body.data()), r.bits);
        EXPECT_EQ(fr.alloc_table, layer2_alloc_tables[r.table]);
        EXPECT_EQ(fr.layer2_sblimit, layer2_sblimits[r.table]);
        EXPECT_EQ(fr.js_bound, r.js_bound);
        sync.free_format_bytes = 0;
        ASSERT_EQ(captured.size(), r.channels == 2 ? 72u : 36u);
        for (const captured_slot& s : captured)
            for (float v : s.bands) ASSERT_EQ(v, 0.0f);
    }
}

// Joint-stereo Layer I frame, bound 4 (mode extension 0): subband 1 coded in both channels
// with different codes, subband 5 in the joint region with one code, two scale factors and
// one sample per slot.
struct layer1_joint_frame {
    bits b;
    long total_bits = 0;
    layer1_joint_frame() {
        for (int sb = 0; sb < 4; sb++) b.put(sb == 1 ? 2 : 0, 4).put(sb == 1 ? 4 : 0, 4);
        for (int sb = 4; sb < 32; sb++) b.put(sb == 5 ? 3 : 0, 4);
        b.put(3, 6).put(6, 6);  // subband 1: scale 1.0 and 0.5
        b.put(0, 6).put(6, 6);  // subband 5: scale 2.0 for channel 0, 0.5 for channel 1
        for (int slot = 0; slot < 12; slot++) {
            b.put(unsigned(slot % 7), 3);       // subband 1, channel 0: 3 bits
            b.put(unsigned(16 + slot), 5);      // subband 1, channel 1: 5 bits
            b.put(unsigned(slot), 4);           // subband 5, shared: 4 bits
        }
        total_bits = b.pos;
    }
    // Expected values of slot s: (v - 2^n + 1) * 2 / (2^(n+1) - 1) * scale.
    static float left1(int s) { return float((s % 7 - 3) * 2.0 / 7 * 1.0); }
    static float right1(int s) { return float((16 + s - 15) * 2.0 / 31 * 0.5); }
    static float joint(int s, double scale) { return float((s - 7) * 2.0 / 15 * scale); }
};

TEST_F(Layer12, Layer1JointRegionSharesSamplesWithOwnScaleFactors) {
    layer1_joint_frame f;
    fr.mode = 1;
    fr.mode_ext = 0;
    EXPECT_EQ(decode(1, f.b.bytes.data()), f.total_bits);
    EXPECT_EQ(fr.js_bound, 4);
    ASSERT_EQ(captured.size(), 24u);
    EXPECT_TRUE(layer_test::only_channel1_advances);
    for (int s = 0; s < 12; s++) {
        SCOPED_TRACE("slot " + std::to_string(s));
        const captured_slot& l = captured[2 * s];
        const captured_slot& r = captured[2 * s + 1];
        EXPECT_EQ(l.channel, 0);
        EXPECT_EQ(r.channel, 1);
        EXPECT_NEAR(l.bands[1], layer1_joint_frame::left1(s), 1e-6);
        EXPECT_NEAR(r.bands[1], layer1_joint_frame::right1(s), 1e-6);
        EXPECT_NEAR(l.bands[5], layer1_joint_frame::joint(s, 2.0), 1e-6);
        EXPECT_NEAR(r.bands[5], layer1_joint_frame::joint(s, 0.5), 1e-6);
        for (int sb : {0, 2, 3, 4, 6, 31}) EXPECT_EQ(l.bands[sb] + r.bands[sb], 0.0f);
    }
}

TEST_F(Layer12, ChannelChoicesAndSubbandLimit) {
    // -0, -1 and the mix through the one-channel writer, and 2:1 down-sampling's subband limit.
    struct row {
        const char* name;
        int channel_select, output_subbands;
    } rows[] = {{"left", 0, 32}, {"right", 1, 32}, {"mix", 3, 32}, {"mix, 4 subbands", 3, 4}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        layer1_joint_frame f;
        fr.mode = 1;
        fr.channel_select = r.channel_select;
        fr.output_subbands = r.output_subbands;
        EXPECT_EQ(decode(1, f.b.bytes.data()), f.total_bits);
        ASSERT_EQ(captured.size(), 12u);
        for (int s = 0; s < 12; s++) {
            const captured_slot& c = captured[s];
            EXPECT_EQ(c.channel, -1);
            float l1 = layer1_joint_frame::left1(s), r1 = layer1_joint_frame::right1(s);
            float l5 = layer1_joint_frame::joint(s, 2.0), r5 = layer1_joint_frame::joint(s, 0.5);
            float want1 = r.channel_select == 0 ? l1 : r.channel_select == 1 ? r1 : 0.5f * (l1 + r1);
            float want5 = r.channel_select == 0 ? l5 : r.channel_select == 1 ? r5 : 0.5f * (l5 + r5);
            if (r.output_subbands <= 5) want5 = 0.0f;
            EXPECT_NEAR(c.bands[1], want1, 1e-6) << "slot " << s;
            EXPECT_NEAR(c.bands[5], want5, 1e-6) << "slot " << s;
        }
    }
}

TEST_F(Layer12, DownSamplingZeroesUpperSubbandsAfterReadingThem) {
    // A writer-made frame decoded with 32 and with 16 output subbands: the same bits are read,
    // the lower subbands agree and the upper ones are silent.
    struct row {
        const char* name;
        int layer, sampling_frequency, bitrate_index, frame_bytes;
        const char* args;
    } rows[] = {
        {"Layer I", 1, 1, 12, 384, "--layer 1 --rate 48000 --bitrate 384 --mode stereo --profile max"},
        {"Layer II", 2, 1, 10, 576, "--layer 2 --rate 48000 --bitrate 192 --mode joint --mode-ext 1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<unsigned char> stream = written_stream(std::string(r.args) + " --frames 2 --seed 5");
        ASSERT_EQ(stream.size(), size_t(2 * r.frame_bytes));
        std::vector<unsigned char> body(stream.begin() + r.frame_bytes + 4, stream.end());
        body.resize(body.size() + 64, 0);  // the decoders load a few bytes ahead
        std::vector<captured_slot> full;
        long full_bits = 0;
        for (int subbands : {32, 16}) {
            SetUp();
            fr.mode = r.layer == 2 ? 1 : 0;
            fr.mode_ext = 1;
            fr.sampling_frequency = r.sampling_frequency;
            fr.bitrate_index = r.bitrate_index;
            fr.output_subbands = subbands;
            long used = decode(r.layer, body.data());
            if (subbands == 32) {
                full = captured;
                full_bits = used;
                EXPECT_GT(used, (r.frame_bytes - 4) * 8 * 3 / 4);  // the writer fills frames
                EXPECT_LE(used, (r.frame_bytes - 4) * 8);
                continue;
            }
            EXPECT_EQ(used, full_bits);
            ASSERT_EQ(captured.size(), full.size());
            bool upper_coded = false;
            for (size_t i = 0; i < full.size(); i++)
                for (int sb = 0; sb < 32; sb++) {
                    if (sb < 16) ASSERT_EQ(captured[i].bands[sb], full[i].bands[sb]);
                    else ASSERT_EQ(captured[i].bands[sb], 0.0f);
                    if (sb >= 16 && full[i].bands[sb] != 0.0f) upper_coded = true;
                }
            EXPECT_TRUE(upper_coded);
        }
    }
}

TEST_F(Layer12, Layer2ChannelChoicesFollowTheTwoChannelDecode) {
    // One writer-made joint-stereo frame (grouped and plain quantisers, joint subbands): the
    // one-channel choices hand out each slot's left, right or mixed samples of the two-channel
    // decode, with the subbands above a limit silent, and read the same bits.
    std::vector<unsigned char> stream = written_stream(
        "--layer 2 --rate 48000 --bitrate 192 --mode joint --mode-ext 2 --frames 2 --seed 7");
    ASSERT_EQ(stream.size(), size_t(2 * 576));
    std::vector<unsigned char> body(stream.begin() + 576 + 4, stream.end());
    body.resize(body.size() + 64, 0);  // the decoders load a few bytes ahead
    auto set_up = [&](int channel_select, int subbands) {
        SetUp();
        fr.mode = 1;
        fr.mode_ext = 2;
        fr.sampling_frequency = 1;
        fr.bitrate_index = 10;
        fr.channel_select = channel_select;
        fr.output_subbands = subbands;
    };
    set_up(-1, 32);
    const long full_bits = decode(2, body.data());
    const std::vector<captured_slot> full = captured;
    ASSERT_EQ(full.size(), 72u);
    struct row {
        const char* name;
        int channel_select, subbands;
    } rows[] = {{"left", 0, 32}, {"right", 1, 32}, {"mix", 3, 32}, {"mix, 8 subbands", 3, 8}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        set_up(r.channel_select, r.subbands);
        EXPECT_EQ(decode(2, body.data()), full_bits);
        ASSERT_EQ(captured.size(), 36u);
        for (size_t s = 0; s < 36; s++) {
            ASSERT_EQ(full[2 * s].channel, 0);
            ASSERT_EQ(full[2 * s + 1].channel, 1);
            EXPECT_EQ(captured[s].channel, -1);
            for (int sb = 0; sb < 32; sb++) {
                const float l = full[2 * s].bands[sb], rr = full[2 * s + 1].bands[sb];
                const float want = sb >= r.subbands        ? 0.0f
                                   : r.channel_select == 0 ? l
                                   : r.channel_select == 1 ? rr
                                                           : 0.5f * (l + rr);
                ASSERT_EQ(captured[s].bands[sb], want) << "slot " << s << " subband " << sb;
            }
        }
    }
}

}  // namespace
