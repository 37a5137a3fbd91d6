// Layer II decoder: bit allocation, scale-factor selection information, scale factors and the
// grouped and plain quantisers of one frame, with joint stereo (ISO/IEC 11172-3 2.4.1.6,
// 2.4.3.3; ISO/IEC 13818-3 2.4.3.3 for the lower sampling frequencies).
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

// The three samples of one (subband, channel) of a granule from a class pair (w, d) and the
// scale-factor index, written at stride SUBBANDS into out.
inline void read_triple(const int16_t* pair, int scalefactor, float* out) {
    int w = pair[0], d = pair[1];
    if (d < 0) {
        float m = dequant_multipliers[w][scalefactor];
        out[0] = float(int(read_bits(w)) + d) * m;
        out[SUBBANDS] = float(int(read_bits(w)) + d) * m;
        out[2 * SUBBANDS] = float(int(read_bits(w)) + d) * m;
    } else {
        const uint8_t* rows = grouping_for_levels(d)[read_bits(w)];
        out[0] = dequant_multipliers[rows[0]][scalefactor];
        out[SUBBANDS] = dequant_multipliers[rows[1]][scalefactor];
        out[2 * SUBBANDS] = dequant_multipliers[rows[2]][scalefactor];
    }
}

// Joint-stereo subband: one set of coded values, scaled by each channel's scale factor.
inline void read_triple_joint(const int16_t* pair, int scf0, int scf1, float* out0, float* out1) {
    int w = pair[0], d = pair[1];
    if (d < 0) {
        float m0 = dequant_multipliers[w][scf0], m1 = dequant_multipliers[w][scf1];
        for (int k = 0; k < 3; k++) {
            float v = float(int(read_bits(w)) + d);
            out0[k * SUBBANDS] = v * m0;
            out1[k * SUBBANDS] = v * m1;
        }
    } else {
        const uint8_t* rows = grouping_for_levels(d)[read_bits(w)];
        for (int k = 0; k < 3; k++) {
            out0[k * SUBBANDS] = dequant_multipliers[rows[k]][scf0];
            out1[k * SUBBANDS] = dequant_multipliers[rows[k]][scf1];
        }
    }
}

}  // namespace

int decode_layer2(frame* fr, int output_mode, audio_info* ai) {
    int t = fr->lsf || fr->sampling_frequency > 2
                ? 4
                : layer2_table_choice[fr->sampling_frequency][fr->channels == 2 ? 0 : 1]
                                     [fr->bitrate_index & 15];
    const int16_t* table = layer2_alloc_tables[t];
    int sblimit = layer2_sblimits[t];
    fr->alloc_table = table;
    fr->layer2_sblimit = sblimit;
    // A bound above the subband limit (tables B.2c and B.2d with mode extension 2 or 3) leaves
    // no joint subbands; it is clamped so that no loop runs past the table's last subband.
    int bound = fr->mode == 1 ? 4 * fr->mode_ext + 4 : sblimit;
    if (bound > sblimit) bound = sblimit;
    fr->js_bound = bound;

    const int channels = fr->channels == 2 ? 2 : 1;
    const int choice = l12_output_choice(fr);

    // Class pair (w, d) of each coded (channel, subband); null for allocation code 0.
    const int16_t* quant[2][SUBBANDS] = {};
    const int16_t* block = table;
    for (int sb = 0; sb < sblimit; sb++) {
        int nbal = block[0];
        if (sb < bound || channels == 1) {
            for (int ch = 0; ch < channels; ch++) {
                unsigned a = read_bits(nbal);
                quant[ch][sb] = a ? block + 2 * a : nullptr;
            }
        } else {
            unsigned a = read_bits(nbal);
            quant[0][sb] = quant[1][sb] = a ? block + 2 * a : nullptr;
        }
        block += 2 << nbal;
    }

    unsigned scfsi[2][SUBBANDS];
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < channels; ch++)
            if (quant[ch][sb]) scfsi[ch][sb] = read_bits_short(2);

    // Scale-factor indices of the three parts of the frame (ISO/IEC 11172-3 2.4.2.7, scfsi).
    uint8_t scalefactor[2][SUBBANDS][3];
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < channels; ch++) {
            if (!quant[ch][sb]) continue;
            uint8_t* s = scalefactor[ch][sb];
            switch (scfsi[ch][sb]) {
                case 0:
                    s[0] = uint8_t(read_bits_short(6));
                    s[1] = uint8_t(read_bits_short(6));
                    s[2] = uint8_t(read_bits_short(6));
                    break;
                case 1:
                    s[0] = s[1] = uint8_t(read_bits_short(6));
                    s[2] = uint8_t(read_bits_short(6));
                    break;
                case 2:
                    s[0] = s[1] = s[2] = uint8_t(read_bits_short(6));
                    break;
                default:
                    s[0] = uint8_t(read_bits_short(6));
                    s[1] = s[2] = uint8_t(read_bits_short(6));
                    break;
            }
        }

    const int limit = l12_output_limit(fr) < sblimit ? l12_output_limit(fr) : sblimit;
    float samples[2][3][SUBBANDS];
    int clip = 0;
    for (int g = 0; g < GRANULES; g++) {
        const int part = g >> 2;
        for (int sb = 0; sb < bound; sb++)
            for (int ch = 0; ch < channels; ch++) {
                const int16_t* q = quant[ch][sb];
                float* out = &samples[ch][0][sb];
                if (q) {
                    read_triple(q, scalefactor[ch][sb][part], out);
                } else {
                    out[0] = out[SUBBANDS] = out[2 * SUBBANDS] = 0.0f;
                }
            }
        if (channels == 2)
            for (int sb = bound; sb < sblimit; sb++) {
                const int16_t* q = quant[0][sb];
                float* out0 = &samples[0][0][sb];
                float* out1 = &samples[1][0][sb];
                if (q) {
                    read_triple_joint(q, scalefactor[0][sb][part], scalefactor[1][sb][part], out0,
                                      out1);
                } else {
                    for (int k = 0; k < 3; k++) out0[k * SUBBANDS] = out1[k * SUBBANDS] = 0.0f;
                }
            }
        for (int ch = 0; ch < channels; ch++)
            for (int k = 0; k < 3; k++)
                for (int sb = limit; sb < SUBBANDS; sb++) samples[ch][k][sb] = 0.0f;

        for (int k = 0; k < 3; k++)
            clip += l12_write_slot(fr, choice, samples[0][k], samples[1][k], output_mode, ai);
    }
    return clip;
}
