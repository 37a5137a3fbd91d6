// Layer II decoder: bit allocation, scale-factor selection information, scale factors and the
// grouped and plain quantisers of one frame, with joint stereo (ISO/IEC 11172-3 2.4.1.6,
// 2.4.3.3; ISO/IEC 13818-3 2.4.3.3 for the lower sampling frequencies).
// SPDX-License-Identifier: MIT
#include <cstring>

#include "layers/layer12_internal.h"
#include "layers/layers.h"

namespace {

constexpr int SUBBANDS = 32;
constexpr int GRANULES = 12;  // of three slots each; four granules share one scale factor

// Ungrouping table of a grouped class by its number of levels (3, 5 or 9).
const uint8_t (*grouping_for_levels(int levels))[3] {
    if (levels == 3) return grouping_table_3;
    if (levels == 5) return grouping_table_5;
    return grouping_table_9;
}

// One coded (subband, channel), or one joint subband for both channels (channel 1 with its
// own scale factors), in bitstream order.
struct coded_entry {
    const uint8_t (*group)[3];  // ungrouping table, or null for a plain quantiser
    int w;                      // bits per group or per sample
    int d;                      // plain quantisers: offset that centres the code
    int out;                    // index of sample 0 in samples[0][0] (channel 0 or 1 row)
    // Rows of dequant_by_scale for each channel and part: dequant_by_scale[scf]. A sample of
    // row r is column[r]; plain quantisers use row w.
    const float* column[2][3];
};

// The three codes of a plain quantiser of w bits (w <= 16), read as one field.
inline void read_three(l12_bit_reader* bits, int w, int* codes) {
    const uint64_t v = bits->read_wide(3 * w);
    const unsigned mask = (1u << w) - 1;
    codes[0] = int(v >> (2 * w));
    codes[1] = int((v >> w) & mask);
    codes[2] = int(v & mask);
}

// MPEG-1 allocation table of a free-format stream, by the rule behind layer2_table_choice
// applied to its bit rate per channel; table 0 while the rate is unknown.
int free_format_table(const frame* fr) {
    const int kbps = bitrate_kbps(fr);
    if (kbps <= 0) return 0;
    const int per_channel = kbps / (fr->channels == 2 ? 2 : 1);
    if (per_channel < 56) return fr->sampling_frequency == 2 ? 3 : 2;
    if (per_channel <= 80 || fr->sampling_frequency == 1) return 0;
    return 1;
}

}  // namespace

int decode_layer2(frame* fr, pcm_out* out) {
    int t = fr->lsf || fr->sampling_frequency >= SAMPLING_INDEX_FIRST_LSF ? 4
            : fr->bitrate_index == 0
                ? free_format_table(fr)
                : layer2_table_choice[fr->sampling_frequency][fr->channels == 2 ? 0 : 1]
                                     [fr->bitrate_index & 15];
    const int16_t* table = layer2_alloc_tables[t];
    const int sblimit = layer2_sblimits[t];
    fr->alloc_table = table;
    fr->layer2_sblimit = sblimit;
    // A bound above the subband limit (tables B.2c and B.2d with mode extension 2 or 3) leaves
    // no joint subbands; it is clamped so that no loop runs past the table's last subband.
    int bound = fr->mode == MODE_JOINT_STEREO ? 4 * (fr->mode_ext & 3) + 4 : sblimit;
    if (bound > sblimit) bound = sblimit;
    fr->js_bound = bound;

    const int channels = fr->channels == 2 ? 2 : 1;
    const int choice = l12_output_choice(fr);
    l12_bit_reader bits;

    // Class pair (w, d) of each coded (channel, subband); null for allocation code 0.
    const int16_t* quant[2][SUBBANDS] = {};
    const int16_t* block = table;
    for (int sb = 0; sb < sblimit; sb++) {
        const int nbal = block[0];
        if (sb < bound || channels == 1) {
            for (int ch = 0; ch < channels; ch++) {
                unsigned a = bits.read(nbal);
                quant[ch][sb] = a ? block + 2 * a : nullptr;
            }
        } else {
            unsigned a = bits.read(nbal);
            quant[0][sb] = quant[1][sb] = a ? block + 2 * a : nullptr;
        }
        block += 2 << nbal;
    }

    unsigned scfsi[2][SUBBANDS];
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < channels; ch++)
            if (quant[ch][sb]) scfsi[ch][sb] = bits.read(2);

    // Scale factors of the three parts of the frame by the selection information
    // (ISO/IEC 11172-3 2.4.2.7, scfsi), as rows of multipliers.
    const float* column[2][SUBBANDS][3];
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < channels; ch++) {
            if (!quant[ch][sb]) continue;
            const float** c = column[ch][sb];
            const float* first = dequant_by_scale[bits.read(6)];
            switch (scfsi[ch][sb]) {
                case 0:
                    c[0] = first;
                    c[1] = dequant_by_scale[bits.read(6)];
                    c[2] = dequant_by_scale[bits.read(6)];
                    break;
                case 1:
                    c[0] = c[1] = first;
                    c[2] = dequant_by_scale[bits.read(6)];
                    break;
                case 2:
                    c[0] = c[1] = c[2] = first;
                    break;
                default:
                    c[0] = first;
                    c[1] = c[2] = dequant_by_scale[bits.read(6)];
                    break;
            }
        }

    // The coded entries in bitstream order: the separate channels' below the bound, then the
    // joint subbands', which write both channels.
    coded_entry entries[2 * SUBBANDS];
    int count = 0, separate = 0;
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < channels; ch++) {
            const int16_t* q = quant[ch][sb];
            const bool joint = sb >= bound && channels == 2;
            if (!q || (joint && ch == 1)) continue;
            coded_entry& e = entries[count++];
            e.w = q[0];
            e.d = q[1];
            e.group = e.d > 0 ? grouping_for_levels(e.d) : nullptr;
            e.out = ch * 3 * SUBBANDS + sb;
            for (int p = 0; p < 3; p++) {
                e.column[0][p] = column[ch][sb][p];
                e.column[1][p] = joint ? column[1][sb][p] : nullptr;
            }
            if (!joint) separate = count;
        }

    const int output_limit = l12_output_limit(fr);
    const int limit = output_limit < sblimit ? output_limit : sblimit;
    float samples[2][3][SUBBANDS];
    float* flat = &samples[0][0][0];
    int clip = 0;
    // Every granule stores the same positions; the others stay zero, but for the mix of the
    // two channels, which the slot writer forms in channel 0's samples.
    std::memset(samples, 0, sizeof samples);
    for (int g = 0; g < GRANULES; g++) {
        const int part = g >> 2;
        if (g > 0 && choice == CHANNEL_CHOICE_MIX) std::memset(samples, 0, sizeof samples);
        for (int i = 0; i < separate; i++) {
            const coded_entry& e = entries[i];
            float* out = flat + e.out;
            const float* c = e.column[0][part];
            if (e.group) {
                const uint8_t* rows = e.group[bits.read(e.w)];
                out[0] = c[rows[0]];
                out[SUBBANDS] = c[rows[1]];
                out[2 * SUBBANDS] = c[rows[2]];
            } else {
                const float m = c[e.w];
                int v[3];
                read_three(&bits, e.w, v);
                out[0] = float(v[0] + e.d) * m;
                out[SUBBANDS] = float(v[1] + e.d) * m;
                out[2 * SUBBANDS] = float(v[2] + e.d) * m;
            }
        }
        for (int i = separate; i < count; i++) {
            const coded_entry& e = entries[i];
            float* out0 = flat + e.out;
            float* out1 = out0 + 3 * SUBBANDS;
            const float* c0 = e.column[0][part];
            const float* c1 = e.column[1][part];
            if (e.group) {
                const uint8_t* rows = e.group[bits.read(e.w)];
                for (int k = 0; k < 3; k++) {
                    out0[k * SUBBANDS] = c0[rows[k]];
                    out1[k * SUBBANDS] = c1[rows[k]];
                }
            } else {
                const float m0 = c0[e.w], m1 = c1[e.w];
                int codes[3];
                read_three(&bits, e.w, codes);
                for (int k = 0; k < 3; k++) {
                    const float v = float(codes[k] + e.d);
                    out0[k * SUBBANDS] = v * m0;
                    out1[k * SUBBANDS] = v * m1;
                }
            }
        }
        // Down-sampling: the bands above the new Nyquist frequency were read and are dropped.
        if (limit < sblimit)
            for (int ch = 0; ch < channels; ch++)
                for (int k = 0; k < 3; k++)
                    for (int sb = limit; sb < sblimit; sb++) samples[ch][k][sb] = 0.0f;

        for (int k = 0; k < 3; k++)
            clip += l12_write_slot(fr->synth, choice, samples[0][k], samples[1][k], out);
    }
    bits.write_back();
    return clip;
}
