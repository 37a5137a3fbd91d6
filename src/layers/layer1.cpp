// Layer I decoder: bit allocation, scale factors and the twelve slots of samples of one frame,
// with joint stereo (ISO/IEC 11172-3 2.4.1.5, 2.4.3.2; the same syntax for ISO/IEC 13818-3).
// SPDX-License-Identifier: MIT
#include <cstring>

#include "layers/layer12_internal.h"
#include "layers/layers.h"

namespace {

constexpr int SUBBANDS = 32;
constexpr int SLOTS = 12;

// One coded (subband, channel), or one joint subband for both channels, in bitstream order.
struct coded_entry {
    int bits;             // n + 1 bits per sample
    int offset;           // 1 - 2^n: the coded value v stands for v - 2^n + 1 quantiser steps
    int out;              // index in samples[0] (channel 1 at SUBBANDS up)
    int field;            // bit offset of its sample in every slot
    float multiplier[2];  // per channel: 2 / (2^(n+1) - 1) times the scale factor
};

}  // namespace

int decode_layer1(frame* fr, pcm_out* out) {
    const int bound = fr->mode == MODE_JOINT_STEREO ? 4 * (fr->mode_ext & 3) + 4 : SUBBANDS;
    fr->js_bound = bound;
    const int channels = fr->channels == 2 ? 2 : 1;
    const int choice = l12_output_choice(fr);
    bit_cursor bits = fr->bits;  // in registers while the frame is read

    // Allocation code n per (channel, subband); a coded sample has n + 1 bits. Code 15 is
    // reserved by the standard and read as 16-bit samples, multiplier row 16.
    int allocation[2][SUBBANDS] = {};
    if (channels == 2) {
        for (int sb = 0; sb < bound; sb++) {
            allocation[0][sb] = int(bits.read_bits(4));
            allocation[1][sb] = int(bits.read_bits(4));
        }
        for (int sb = bound; sb < SUBBANDS; sb++)
            allocation[0][sb] = allocation[1][sb] = int(bits.read_bits(4));
    } else {
        for (int sb = 0; sb < SUBBANDS; sb++) allocation[0][sb] = int(bits.read_bits(4));
    }

    // Requantisation factor times scale factor (ISO/IEC 11172-3 2.4.3.2.3), one value per coded
    // (channel, subband) from dequant_by_scale.
    float multiplier[2][SUBBANDS];
    for (int sb = 0; sb < SUBBANDS; sb++)
        for (int ch = 0; ch < channels; ch++) {
            int n = allocation[ch][sb];
            if (n) multiplier[ch][sb] = dequant_by_scale[bits.read_bits(6)][n + 1];
        }

    // The coded entries in bitstream order: the separate channels' below the bound, then the
    // joint subbands', which write both channels.
    coded_entry entries[2 * SUBBANDS];
    int count = 0, separate = 0, slot_bits = 0;
    for (int sb = 0; sb < SUBBANDS; sb++)
        for (int ch = 0; ch < channels; ch++) {
            const int n = allocation[ch][sb];
            const bool joint = sb >= bound && channels == 2;
            if (!n || (joint && ch == 1)) continue;
            coded_entry& e = entries[count++];
            e.bits = n + 1;
            e.field = slot_bits;
            slot_bits += e.bits;
            e.offset = 1 - (1 << n);
            e.out = ch * SUBBANDS + sb;
            e.multiplier[0] = multiplier[ch][sb];
            e.multiplier[1] = joint ? multiplier[1][sb] : 0.0f;
            if (!joint) separate = count;
        }

    const int limit = l12_output_limit(fr);
    float samples[2][SUBBANDS];
    float* flat = &samples[0][0];
    int clip = 0;
    // Every slot stores the same positions; the others stay zero, but for the mix of the two
    // channels, which the slot writer forms in channel 0's samples.
    std::memset(samples, 0, sizeof samples);
    // Every slot has the same layout, so each sample is read at its own position, not after
    // the one before it.
    const uint64_t start = bits.pos;
    for (int slot = 0; slot < SLOTS; slot++) {
        if (slot > 0 && choice == CHANNEL_CHOICE_MIX) std::memset(samples, 0, sizeof samples);
        const uint64_t at = start + uint64_t(slot * slot_bits);
        for (int i = 0; i < separate; i++) {
            const coded_entry& e = entries[i];
            flat[e.out] =
                float(int(bits.peek_at(at + uint64_t(e.field), e.bits)) + e.offset) * e.multiplier[0];
        }
        for (int i = separate; i < count; i++) {
            const coded_entry& e = entries[i];
            const float v = float(int(bits.peek_at(at + uint64_t(e.field), e.bits)) + e.offset);
            flat[e.out] = v * e.multiplier[0];
            flat[e.out + SUBBANDS] = v * e.multiplier[1];
        }
        // Down-sampling: the bands above the new Nyquist frequency were read and are dropped.
        for (int ch = 0; ch < channels; ch++)
            for (int sb = limit; sb < SUBBANDS; sb++) samples[ch][sb] = 0.0f;
        clip += l12_write_slot(fr->synth, choice, samples[0], samples[1], out);
    }
    bits.seek(start + uint64_t(SLOTS * slot_bits));
    fr->bits = bits;
    return clip;
}
