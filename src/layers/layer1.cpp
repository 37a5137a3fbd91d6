// Layer I decoder: bit allocation, scale factors and the twelve slots of samples of one frame,
// with joint stereo (ISO/IEC 11172-3 2.4.1.5, 2.4.3.2; the same syntax for ISO/IEC 13818-3).
#include "layers/layer12_internal.h"
#include "layers/layers.h"

namespace {

constexpr int SUBBANDS = 32;
constexpr int SLOTS = 12;

}  // namespace

int decode_layer1(frame* fr, int output_mode, audio_info* ai) {
    const int joint_bound = 4 * (fr->mode_ext & 3) + 4;
    const int bound = fr->mode == 1 ? joint_bound : SUBBANDS;
    fr->js_bound = bound;
    const int channels = fr->channels == 2 ? 2 : 1;
    const int choice = l12_output_choice(fr);

    // Allocation code n per (channel, subband); a coded sample has n + 1 bits. Code 15 is
    // reserved by the standard and read as 16-bit samples, multiplier row 16.
    int allocation[2][SUBBANDS] = {};
    if (channels == 2) {
        for (int sb = 0; sb < bound; sb++) {
            allocation[0][sb] = int(read_bits(4));
            allocation[1][sb] = int(read_bits(4));
        }
        for (int sb = bound; sb < SUBBANDS; sb++)
            allocation[0][sb] = allocation[1][sb] = int(read_bits(4));
    } else {
        for (int sb = 0; sb < SUBBANDS; sb++) allocation[0][sb] = int(read_bits(4));
    }

    // Multiplier of each coded (channel, subband): requantisation factor 2/(2^(n+1) - 1) times
    // the scale factor (ISO/IEC 11172-3 2.4.3.2.3), both in dequant_multipliers.
    float multiplier[2][SUBBANDS] = {};
    for (int sb = 0; sb < SUBBANDS; sb++)
        for (int ch = 0; ch < channels; ch++) {
            int n = allocation[ch][sb];
            if (n) multiplier[ch][sb] = dequant_multipliers[n + 1][read_bits_short(6)];
        }

    // The coded value v of n + 1 bits stands for v - 2^n + 1 (the standard's inversion of the
    // most significant bit and the offset of 2^-n, in whole quantiser steps).
    int offset[SUBBANDS];
    for (int sb = 0; sb < SUBBANDS; sb++) offset[sb] = 1 - (1 << allocation[0][sb]);
    int offset1[SUBBANDS];
    for (int sb = 0; sb < bound && channels == 2; sb++) offset1[sb] = 1 - (1 << allocation[1][sb]);

    const int limit = l12_output_limit(fr);
    float samples[2][SUBBANDS];
    int clip = 0;
    for (int slot = 0; slot < SLOTS; slot++) {
        if (channels == 2) {
            for (int sb = 0; sb < bound; sb++) {
                int n0 = allocation[0][sb], n1 = allocation[1][sb];
                samples[0][sb] =
                    n0 ? float(int(read_bits(n0 + 1)) + offset[sb]) * multiplier[0][sb] : 0.0f;
                samples[1][sb] =
                    n1 ? float(int(read_bits(n1 + 1)) + offset1[sb]) * multiplier[1][sb] : 0.0f;
            }
            for (int sb = bound; sb < SUBBANDS; sb++) {
                int n = allocation[0][sb];
                float v = n ? float(int(read_bits(n + 1)) + offset[sb]) : 0.0f;
                samples[0][sb] = v * multiplier[0][sb];
                samples[1][sb] = v * multiplier[1][sb];
            }
            for (int sb = limit; sb < SUBBANDS; sb++) samples[0][sb] = samples[1][sb] = 0.0f;
        } else {
            for (int sb = 0; sb < SUBBANDS; sb++) {
                int n = allocation[0][sb];
                samples[0][sb] =
                    n ? float(int(read_bits(n + 1)) + offset[sb]) * multiplier[0][sb] : 0.0f;
            }
            for (int sb = limit; sb < SUBBANDS; sb++) samples[0][sb] = 0.0f;
        }
        clip += l12_write_slot(fr, choice, samples[0], samples[1], output_mode, ai);
    }
    return clip;
}
