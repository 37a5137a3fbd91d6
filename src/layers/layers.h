// Layer decoders: Layer I and Layer II (ISO/IEC 11172-3 2.4.3.2, 2.4.3.3; ISO/IEC 13818-3), and
// Layer III (ISO/IEC 11172-3 2.4.3.4; ISO/IEC 13818-3) with its tables.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <iterator>

#include "synth/instruction_sets.h"

struct frame;
struct pcm_out;

// Each decoder reads the frame's bits from fr->bits (positioned after the CRC word),
// hands every time slot to the writers of its synthesis state (fr->synth), which store the samples
// at out->data + out->fill, and returns the number of clipped samples. It writes at most
// frame_pcm_bytes_max (synth.h) bytes and never hands them on itself: the caller does, after the
// frame. A negative result is a LAYER_* code: the frame could not be decoded and gave no samples;
// the caller reports it and goes on.
int decode_layer1(frame* fr, pcm_out* out);
int decode_layer2(frame* fr, pcm_out* out);
int decode_layer3(frame* fr, pcm_out* out);

// Layer III window switching with block type 0 (a block type reserved for granules without it).
inline constexpr int LAYER_BAD_BLOCK_TYPE = -1;

// Frame decoder of one layer; returns the number of clipped samples or a LAYER_* code.
using layer_decoder_function = int (*)(frame* fr, pcm_out* out);
// The decoders by frame.layer - 1 (frame.layer is 1, 2 or 3 once a header was parsed).
inline constexpr int LAYER_COUNT = 3;
inline constexpr layer_decoder_function layer_decoder_table[LAYER_COUNT] = {
    decode_layer1, decode_layer2, decode_layer3};
static_assert(std::size(layer_decoder_table) == LAYER_COUNT);

// ---- Layer I and II tables (their contents: layer12_internal.h) ----
// Builds the ungrouping tables and dequant_by_scale on its first call, from whichever thread;
// later calls only check. The player calls it at start-up, the library at each quobel_create.
void init_layer2_tables();

// ---- Layer III ----
// Frequency lines of one granule of one channel: 32 subbands of 18 lines (ISO/IEC 11172-3
// 2.4.3.4).
inline constexpr int GRANULE_LINES = 576;
// The overlap history of one channel's hybrid filterbank: the tails [half][32 * slot + subband]
// (slot-major, like the output, so that neighbouring subbands share vector loads), and the
// half that holds the previous granule's tail.
struct layer3_overlap {
    alignas(16) float tail[2][GRANULE_LINES] = {};
    int32_t select = 0;
};
// The Layer III state of one decoder that lives from granule to granule, and the instruction
// set of its kernels (the machine's unless a test chose another).
struct layer3_state {
    layer3_overlap overlap[2];  // by channel
    kernel_arch arch = machine_kernel_arch();
};
// Builds every derived Layer III table on its first call, from whichever thread; later calls
// only check. decode_layer3 makes the call, so that a program that meets no Layer III frame
// does not build them.
void build_layer3_tables();
