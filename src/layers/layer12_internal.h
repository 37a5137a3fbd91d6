// Helpers shared by the Layer I and Layer II decoders: the output channel choice and the hand-over
// of one time slot to the synthesis writers.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/frame.h"
#include "synth/synth.h"

// ---- Layer I and II tables ----
// dequant_by_scale[i][r] = f_r * 2^((3 - i) / 3) for rows r = 0..26 (scale factor index i
// first, so that the rows of one scale factor are next to each other); entry 63 is 0.
inline constexpr int DEQUANT_ROWS = 32;  // 27 used, the rest 0
extern float dequant_by_scale[64][DEQUANT_ROWS];
// Ungrouping of the 3-, 5- and 9-level quantisers (ISO/IEC 11172-3 2.4.3.3.4): entry c of a
// 5-, 7- or 10-bit code holds the dequant_by_scale rows of its three samples, first sample
// first; codes from L^3 up decode to rows 0 (three zeros).
extern uint8_t grouping_table_3[32][3];
extern uint8_t grouping_table_5[128][3];
extern uint8_t grouping_table_9[1024][3];

// Layer II bit-allocation tables 0..4 (ISO/IEC 11172-3 Tables B.2a-d, ISO/IEC 13818-3 Table
// B.1): per subband a block of 2^nbal pairs; pair 0 is (nbal, 0), pair a is (w, d) of allocation
// code a: grouped (w bits per group, d = 3, 5 or 9 levels) or plain (w bits, d = -(2^(w-1) - 1)).
inline constexpr int LAYER2_TABLE_COUNT = 5;
extern const int16_t* const layer2_alloc_tables[LAYER2_TABLE_COUNT];
// Number of coded subbands of each allocation table: 27, 30, 8, 12, 30.
inline constexpr int32_t layer2_sblimits[LAYER2_TABLE_COUNT] = {27, 30, 8, 12, 30};
// MPEG-1 table number by [sampling_frequency 0..2][0 two channels, 1 one][bitrate_index].
extern const uint8_t layer2_table_choice[3][2][16];

// The output channel choice of a frame (CHANNEL_CHOICE_*). One-channel streams always play
// channel 0; an unknown choice plays channel 0 as well.
inline int l12_output_choice(const frame* fr) {
    if (fr->channels != 2) return CHANNEL_CHOICE_LEFT;
    int c = fr->channel_select;
    if (c < 0) return CHANNEL_CHOICE_BOTH;
    if (c == CHANNEL_CHOICE_RIGHT || c == CHANNEL_CHOICE_MIX) return c;
    return CHANNEL_CHOICE_LEFT;
}

// Synthesises one slot (s0 channel 0, s1 channel 1, 32 subbands each; s1 unused for
// one-channel streams) through st into out. The mix is the average of the two
// channels formed on the subband samples (the synthesis is linear), as Layer III mixes.
// Returns the clip count of the writers.
inline int l12_write_slot(synth_state* st, int choice, float* s0, float* s1, pcm_out* out) {
    int clip;
    if (choice == CHANNEL_CHOICE_BOTH) {
        clip = synth_write_stereo(st, s0, s1, out);
    } else if (choice == CHANNEL_CHOICE_RIGHT) {
        clip = synth_write_mono(st, s1, out);
    } else {
        if (choice == CHANNEL_CHOICE_MIX)
            for (int i = 0; i < 32; i++) s0[i] = 0.5f * (s0[i] + s1[i]);
        clip = synth_write_mono(st, s0, out);
    }
    return clip;
}

// Subbands output_subbands .. 31 are zeroed before synthesis; the limit clamped to 0..32.
inline int l12_output_limit(const frame* fr) {
    int n = fr->output_subbands;
    return n < 0 ? 0 : n > 32 ? 32 : n;
}
