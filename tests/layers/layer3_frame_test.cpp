// Layer III frame decoding: writer calls per frame and channel choice, the early return on an
// overrun, main data that reaches back before the stream start (the frame stays silent and the
// next one decodes), a frame refused for its block type, and the heard signal of each channel
// choice.
// SPDX-License-Identifier: MIT
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "layers/layer3_test_support.h"

namespace {

frame fr;  // the frame the decoder under test reads
sync_state sync;  // its frame layer's state

using layer3_test::bit_writer;
using layer3_test::granule_fields;
using layer3_test::put_side_info;

using layer_test::capture_mono;
using layer_test::capture_stereo;
using slot = layer_test::captured_slot;
std::vector<slot>& slots = layer_test::captured;
const bool& only_channel1_advances = layer_test::only_channel1_advances;

class Layer3Frame : public layer3_test::Layer3Tables {
protected:
    bit_writer body;
    layer3_state layer3;
    void SetUp() override {
        fr = frame{};
        layer_test::capture_synth.writers = {capture_stereo, capture_mono};
        fr.synth = &layer_test::capture_synth;
        fr.sync = &sync;
        fr.channel_select = -1;
        fr.output_subbands = 32;
        layer_test::out = {nullptr, 0};
        layer3 = layer3_state{};
        fr.layer3 = &layer3;
        sync.reservoir_bytes = 0;
    }
    // Decodes body as the current frame; returns decode_layer3's result.
    int decode(int channels, int lsf, int rate) {
        fr.channels = channels;
        fr.lsf = lsf;
        fr.sampling_frequency = rate;
        fr.mode = channels == 1 ? 3 : fr.mode;
        sync.side_info_size = lsf ? (channels == 1 ? 9 : 17) : (channels == 1 ? 17 : 32);
        std::memcpy(sync.frame_data, body.bytes.data(), 2048);
        fr.bits.start(sync.frame_data);
        layer_test::reset_capture();
        return decode_layer3(&fr, &layer_test::out);
    }
    // Side information, then main data bits: one value (1, 0) of table 1 per granule channel,
    // in pair first_pair[c] (zero pairs "1" before it); channel 1's value is negative.
    void one_line_per_granule(int channels, int lsf, granule_fields* per_channel, int main_data_begin = 0,
                              const int* first_pair = nullptr) {
        for (int c = 0; c < channels; ++c) {
            const int skip = first_pair ? first_pair[c] : 0;
            per_channel[c].big_values = skip + 1;
            per_channel[c].table_select[0] = per_channel[c].table_select[1] = per_channel[c].table_select[2] = 1;
            per_channel[c].part2_3_length = skip + 3;
        }
        body = bit_writer();
        put_side_info(body, channels, lsf, per_channel, main_data_begin);  // whole bytes
        for (int g = 0; g < (lsf ? 1 : 2); ++g)
            for (int c = 0; c < channels; ++c) {
                for (int i = 0; i < (first_pair ? first_pair[c] : 0); ++i) body.put(1, 1);
                body.put(0b01, 2).put(c, 1);
            }
    }
};

TEST_F(Layer3Frame, WriterCallsPerFrameAndChannelChoice) {
    struct row {
        const char* name;
        int channels, lsf, rate, sel;
        size_t calls;
        bool stereo_writer;
    };
    const row rows[] = {
        {"MPEG-1 mono", 1, 0, 0, -1, 36, false},
        {"MPEG-1 stereo, both", 2, 0, 1, -1, 72, true},
        {"LSF stereo, both", 2, 1, 3, -1, 36, true},
        {"LSF stereo, left", 2, 1, 4, 0, 18, false},
        {"MPEG-2.5 stereo, mix", 2, 1, 8, 3, 18, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        granule_fields g[2];
        one_line_per_granule(r.channels, r.lsf, g);
        fr.channel_select = r.sel;
        EXPECT_EQ(decode(r.channels, r.lsf, r.rate), int(r.calls));  // each capture clips 1
        ASSERT_EQ(slots.size(), r.calls);
        for (const slot& s : slots) EXPECT_EQ(s.channel < 0, !r.stereo_writer);
        EXPECT_TRUE(only_channel1_advances);
        // Bitstream order: the cursor ends on the last main-data bit.
        EXPECT_EQ((fr.bits.base - sync.frame_data - sync.side_info_size) * 8 + long(fr.bits.pos),
                  3L * r.channels * (r.lsf ? 1 : 2));
    }
}

TEST_F(Layer3Frame, OverrunInGranuleOneStopsAfterGranuleZero) {
    granule_fields g[1];
    one_line_per_granule(1, 0, g);
    // Granule 1 claims 2 bits for its 3-bit value: it overruns.
    body = bit_writer();
    body.put(0, 9).put(0, 5).put(0, 4);
    granule_fields g1 = g[0];
    g1.part2_3_length = 2;
    layer3_test::put_granule(body, g[0], 0);
    layer3_test::put_granule(body, g1, 0);
    body.put(0b01, 2).put(0, 1).put(0b01, 2).put(0, 1);
    EXPECT_EQ(decode(1, 0, 0), 18);
    EXPECT_EQ(slots.size(), 18u);
}

// Main data that starts before the stream's first delivered byte is not decoded from the stale
// headroom: the frame gives no samples; the reservoir stays attached and the next frame decodes.
TEST_F(Layer3Frame, MainDataBeforeTheStreamStartGivesASilentFrame) {
    granule_fields g[1];
    one_line_per_granule(1, 0, g, 10);
    sync.reservoir_bytes = 9;
    EXPECT_EQ(decode(1, 0, 0), 0);
    EXPECT_TRUE(slots.empty());
    EXPECT_EQ(fr.bits.byte_ptr(),
              sync.frame_data + sync.side_info_size - 10);  // attached all the same

    one_line_per_granule(1, 0, g, 0);
    sync.reservoir_bytes = 9 + 100;
    EXPECT_EQ(decode(1, 0, 0), 36);
    EXPECT_EQ(slots.size(), 36u);
}

// Window switching with block type 0 in channel 1: the whole frame gives no samples (channel 0
// neither), its reservoir is attached, and the next frame decodes.
TEST_F(Layer3Frame, BlockTypeZeroWithWindowSwitchingDropsTheFrame) {
    granule_fields g[2];
    one_line_per_granule(2, 0, g, 0);
    granule_fields bad[2] = {g[0], g[1]};
    bad[1].window_switching = 1;
    bad[1].block_type = 0;
    bit_writer side;
    put_side_info(side, 2, 0, bad, 12);
    std::memcpy(body.bytes.data(), side.bytes.data(), 32);  // the main data stays as it was
    sync.reservoir_bytes = 100;
    EXPECT_EQ(decode(2, 0, 0), LAYER_BAD_BLOCK_TYPE);
    EXPECT_TRUE(slots.empty());
    EXPECT_EQ(layer_test::out.fill, 0);
    EXPECT_EQ(fr.bits.byte_ptr(), sync.frame_data + sync.side_info_size - 12);

    one_line_per_granule(2, 0, g, 0);
    EXPECT_EQ(decode(2, 0, 0), 72);  // the capturing writers count one per call
    EXPECT_EQ(slots.size(), 72u);
}

// The heard signal of each choice, against the two-channel output of the same frame. For the
// right channel, channel 0 uses long blocks and channel 1 short ones; mixing happens before the
// filterbank, so both channels use the same blocks there. MS on for the middle/side rows.
// Channel 0 has its line in subband 1 and channel 1 in subband 0 (subband limit 1, an odd one:
// the filterbank's second subband must not hear channel 0).
TEST_F(Layer3Frame, ChannelChoicesHearTheRightSignal) {
    struct row {
        const char* name;
        int ms, sel, right_short;
    };
    const row rows[] = {{"right", 0, 1, 1}, {"mix", 0, 3, 0}, {"right of MS", 1, 1, 1}, {"mix of MS", 1, 3, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        granule_fields g[2];
        g[1].window_switching = r.right_short;
        g[1].block_type = 2;
        std::vector<slot> both;
        for (int sel : {-1, r.sel}) {
            SetUp();
            fr.mode = r.ms ? 1 : 0;
            fr.mode_ext = r.ms ? 2 : 0;
            fr.channel_select = sel;
            const int first_pair[2] = {10, 0};
            one_line_per_granule(2, 0, g, 0, first_pair);
            decode(2, 0, 0);
            if (sel < 0) both = slots;
        }
        ASSERT_EQ(both.size(), 72u);
        ASSERT_EQ(slots.size(), 36u);
        for (size_t i = 0; i < 36; ++i) {
            const slot& left = both[2 * i];
            const slot& right = both[2 * i + 1];
            for (int sb = 0; sb < 32; ++sb) {
                const float expected = r.sel == 1 ? right.bands[sb] : (left.bands[sb] + right.bands[sb]) / 2;
                ASSERT_NEAR(slots[i].bands[sb], expected, 1e-5) << i << " " << sb;
            }
        }
    }
}

}  // namespace
