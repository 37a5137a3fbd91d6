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

constexpr int SLOTS = 3 * GRANULES;
constexpr int SLOT_STRIDE = 2 * SUBBANDS;  // samples[slot][channel][subband]

// One coded (subband, channel), or one joint subband for both channels (channel 1 with its
// own scale factors), in bitstream order.
struct coded_entry {
    const uint8_t (*group)[3];  // ungrouping table, or null for a plain quantiser
    int w;                      // bits per group or per sample
    int d;                      // plain quantisers: offset that centres the code
    int out;                    // index of its sample in samples[slot] (channel 0 or 1 row)
    int field;                  // bit offset of its code(s) in every granule
    // Rows of dequant_by_scale for each channel and part: dequant_by_scale[scf]. A sample of
    // row r is column[r]; plain quantisers use row w.
    const float* column[2][3];
};

// The twelve granules of one entry into samples (its three slots each), the codes of granule g
// at start + g * granule_bits: the positions are known, so no read waits for the one before.
// Joint entries write channel 1 with its own scale factors.
template <bool grouped, bool joint>
inline void decode_entry(const bit_cursor& bits, const coded_entry& e, uint64_t start,
                         int granule_bits, float* samples) {
    float* out = samples + e.out;
    uint64_t p = start + uint64_t(e.field);
    const int w = e.w;
    const uint64_t mask = (uint64_t(1) << w) - 1;
    for (int part = 0; part < 3; part++) {
        const float* c0 = e.column[0][part];
        const float* c1 = e.column[1][part];
        const float m0 = c0[w], m1 = joint ? c1[w] : 0.0f;
        for (int g = 0; g < 4; g++, p += uint64_t(granule_bits), out += 3 * SLOT_STRIDE) {
            if constexpr (grouped) {
                const uint8_t* rows = e.group[bits.peek_at(p, w)];
#pragma GCC unroll 3
                for (int k = 0; k < 3; k++) {
                    out[k * SLOT_STRIDE] = c0[rows[k]];
                    if constexpr (joint) out[k * SLOT_STRIDE + SUBBANDS] = c1[rows[k]];
                }
            } else {
                // The three codes of w bits (w <= 16) as one field, the first code highest.
                const uint64_t v = bits.peek_at(p, 3 * w);
#pragma GCC unroll 3
                for (int k = 0; k < 3; k++) {
                    const float code = float(int((v >> ((2 - k) * w)) & mask) + e.d);
                    out[k * SLOT_STRIDE] = code * m0;
                    if constexpr (joint) out[k * SLOT_STRIDE + SUBBANDS] = code * m1;
                }
            }
        }
    }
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
    bit_cursor bits = fr->bits;  // in registers while the frame is read

    // Class pair (w, d) of each coded (channel, subband); null for allocation code 0.
    const int16_t* quant[2][SUBBANDS] = {};
    const int16_t* block = table;
    for (int sb = 0; sb < sblimit; sb++) {
        const int nbal = block[0];
        if (sb < bound || channels == 1) {
            for (int ch = 0; ch < channels; ch++) {
                unsigned a = bits.read_bits(nbal);
                quant[ch][sb] = a ? block + 2 * a : nullptr;
            }
        } else {
            unsigned a = bits.read_bits(nbal);
            quant[0][sb] = quant[1][sb] = a ? block + 2 * a : nullptr;
        }
        block += 2 << nbal;
    }

    unsigned scfsi[2][SUBBANDS];
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < channels; ch++)
            if (quant[ch][sb]) scfsi[ch][sb] = bits.read_bits(2);

    // Scale factors of the three parts of the frame by the selection information
    // (ISO/IEC 11172-3 2.4.2.7, scfsi), as rows of multipliers.
    const float* column[2][SUBBANDS][3];
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < channels; ch++) {
            if (!quant[ch][sb]) continue;
            const float** c = column[ch][sb];
            const float* first = dequant_by_scale[bits.read_bits(6)];
            switch (scfsi[ch][sb]) {
                case 0:
                    c[0] = first;
                    c[1] = dequant_by_scale[bits.read_bits(6)];
                    c[2] = dequant_by_scale[bits.read_bits(6)];
                    break;
                case 1:
                    c[0] = c[1] = first;
                    c[2] = dequant_by_scale[bits.read_bits(6)];
                    break;
                case 2:
                    c[0] = c[1] = c[2] = first;
                    break;
                default:
                    c[0] = first;
                    c[1] = c[2] = dequant_by_scale[bits.read_bits(6)];
                    break;
            }
        }

    // The coded entries in bitstream order: the separate channels' below the bound, then the
    // joint subbands', which write both channels.
    // Down-sampling: the bands above the new Nyquist frequency are passed over and stay zero.
    const int output_limit = l12_output_limit(fr);
    const int limit = output_limit < sblimit ? output_limit : sblimit;
    coded_entry entries[2 * SUBBANDS];
    int count = 0, separate = 0, granule_bits = 0;
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < channels; ch++) {
            const int16_t* q = quant[ch][sb];
            const bool joint = sb >= bound && channels == 2;
            if (!q || (joint && ch == 1)) continue;
            const int w = q[0], d = q[1];
            const int field = granule_bits;
            granule_bits += d > 0 ? w : 3 * w;
            if (sb >= limit) continue;
            coded_entry& e = entries[count++];
            e.w = w;
            e.d = d;
            e.group = d > 0 ? grouping_for_levels(d) : nullptr;
            e.out = ch * SUBBANDS + sb;
            e.field = field;
            for (int p = 0; p < 3; p++) {
                e.column[0][p] = column[ch][sb][p];
                e.column[1][p] = joint ? column[1][sb][p] : nullptr;
            }
            if (!joint) separate = count;
        }

    // Every granule has the same layout, so each entry's codes are read at their own positions,
    // entry by entry over the twelve granules; positions not coded stay zero.
    float samples[GRANULES][3][2][SUBBANDS];
    // Cleared granule by granule: a clear of this size is a few vector stores, one of the whole
    // a string store.
    for (auto& granule : samples) std::memset(granule, 0, sizeof granule);
    float* flat = &samples[0][0][0][0];
    const uint64_t start = bits.pos;
    for (int i = 0; i < count; i++) {
        const coded_entry& e = entries[i];
        if (i < separate) {
            if (e.group)
                decode_entry<true, false>(bits, e, start, granule_bits, flat);
            else
                decode_entry<false, false>(bits, e, start, granule_bits, flat);
        } else {
            if (e.group)
                decode_entry<true, true>(bits, e, start, granule_bits, flat);
            else
                decode_entry<false, true>(bits, e, start, granule_bits, flat);
        }
    }
    int clip = 0;
    for (int slot = 0; slot < SLOTS; slot++)
        clip += l12_write_slot(fr->synth, choice, samples[slot / 3][slot % 3][0],
                               samples[slot / 3][slot % 3][1], out);
    bits.seek(start + uint64_t(GRANULES * granule_bits));
    fr->bits = bits;
    return clip;
}
