// Layer III side information and scale factors (ISO/IEC 11172-3 2.4.1.7, 2.4.2.7, 2.4.3.4.4;
// LSF scale factors of ISO/IEC 13818-3 2.4.3.2).
// SPDX-License-Identifier: MIT
#include <cstring>

#include "frame/frame.h"
#include "layers/layers_internal.h"

namespace {

constexpr int MAX_BIG_VALUES = 288;

// count values of slen bits into sf; a width of 0 stores zeros and reads nothing.
inline int32_t* read_scale_factor_run(bit_cursor& r, int32_t* sf, int count, int slen) {
    if (slen == 0) {
        for (int i = 0; i < count; ++i) *sf++ = 0;
        return sf;
    }
    for (int i = 0; i < count; ++i) *sf++ = int32_t(r.read_bits(slen));
    return sf;
}

}  // namespace

int read_layer3_side_info(bit_cursor* bits, layer3_side_info* si, int channels, int ms_stereo,
                          int sampling_frequency, int sel, int lsf, const sync_state* reasons) {
    bit_cursor r = *bits;  // in registers while the fields are read
    const int32_t* widths = side_info_widths[lsf ? 1 : 0];
    const sfb_band_row& row = sfb_band_table[sampling_frequency];

    si->main_data_begin = int32_t(r.read_bits(widths[1]));
    si->private_bits = int32_t(r.read_bits(channels == 1 ? widths[2] : widths[3]));
    if (!lsf) {
        for (int c = 0; c < channels; ++c) {
            si->granule[c][0].scfsi = -1;
            si->granule[c][1].scfsi = int32_t(r.read_bits(4));
        }
    }
    for (int g = 0; g < widths[0]; ++g) {
        for (int c = 0; c < channels; ++c) {
            granule_info* gi = &si->granule[c][g];
            gi->part2_3_length = int32_t(r.read_bits(12));
            gi->big_values = int32_t(r.read_bits(9));
            if (gi->big_values > MAX_BIG_VALUES) {
                report_reason(reasons, REASON_BIG_VALUES);
                gi->big_values = MAX_BIG_VALUES;
            }
            // Mixing halves both channels (+4 = 2^-1); MS folds its 1/sqrt(2) in (+2).
            gi->global_gain_base = 256 - int32_t(r.read_bits(8)) +
                                   (sel == CHANNEL_CHOICE_MIX ? 4 : 0) + (ms_stereo ? 2 : 0);
            gi->scalefac_compress = int32_t(r.read_bits(widths[4]));
            if (r.read_bit()) {
                gi->block_type = int32_t(r.read_bits(2));
                gi->mixed_block_flag = int32_t(r.read_bit());
                gi->table_select[0] = int32_t(r.read_bits(5));
                gi->table_select[1] = int32_t(r.read_bits(5));
                gi->table_select[2] = 0;
                for (int w = 0; w < 3; ++w)
                    gi->window_gain_base[w] = gi->global_gain_base + 8 * int32_t(r.read_bits(3));
                // Block type 0 means no window switching (ISO/IEC 11172-3 2.4.2.7): such a
                // granule cannot be decoded, and neither can the frame.
                if (gi->block_type == 0) {
                    *bits = r;
                    return LAYER_BAD_BLOCK_TYPE;
                }
                // Region 1 starts at short band 3 (36 coefficients, 72 at 8 kHz, where encoders
                // and decoders of MPEG-2.5 streams put it) or, for the long windows of LSF streams,
                // at long band 8 (54 coefficients, 108 at 8 kHz). Values in pairs.
                const bool wide_bands = sampling_frequency == SAMPLING_INDEX_8000;
                if (gi->block_type == 2)
                    gi->region1_start = wide_bands ? 36 : 18;
                else
                    gi->region1_start = !lsf ? 18 : wide_bands ? 54 : 27;
                gi->region2_start = 288;
                // The long part of a mixed block ends where short band 3 begins: subbands 0
                // and 1, or 0 to 3 at 8 kHz, whose long bands are twice as wide. The band
                // lists, the stereo stage and the filterbank all take the same split.
                gi->mixed_long_subbands = gi->mixed_block_flag ? (wide_bands ? 4 : 2) : 0;
            } else {
                for (int i = 0; i < 3; ++i) gi->table_select[i] = int32_t(r.read_bits(5));
                int region0_count = int32_t(r.read_bits(4));
                int region1_count = int32_t(r.read_bits(3));
                int region2_bound = region0_count + region1_count + 2;
                if (region2_bound > 22) region2_bound = 22;
                gi->region1_start = row.long_bound[region0_count + 1] / 2;
                gi->region2_start = row.long_bound[region2_bound] / 2;
                gi->block_type = 0;
                gi->mixed_block_flag = 0;
                gi->mixed_long_subbands = 0;
            }
            if (!lsf) gi->preflag = int32_t(r.read_bit());
            gi->scalefac_scale = int32_t(r.read_bit());
            gi->count1table_select = int32_t(r.read_bit());
        }
    }
    *bits = r;
    return 1;
}

int read_scale_factors_mpeg1(bit_cursor* bits, int32_t* scale_factors, const granule_info* gi) {
    bit_cursor r = *bits;
    const int slen1 = mpeg1_slen[0][gi->scalefac_compress];
    const int slen2 = mpeg1_slen[1][gi->scalefac_compress];
    int32_t* sf = scale_factors;
    if (gi->block_type == 2) {
        int count;
        if (gi->mixed_block_flag) {
            sf = read_scale_factor_run(r, sf, 17, slen1);
            count = 17 * slen1 + 18 * slen2;
        } else {
            sf = read_scale_factor_run(r, sf, 18, slen1);
            count = 18 * (slen1 + slen2);
        }
        sf = read_scale_factor_run(r, sf, 18, slen2);
        sf[0] = sf[1] = sf[2] = 0;
        *bits = r;
        return count;
    }
    if (gi->scfsi < 0) {
        sf = read_scale_factor_run(r, sf, 11, slen1);
        sf = read_scale_factor_run(r, sf, 10, slen2);
        *sf = 0;
        *bits = r;
        return 11 * slen1 + 10 * slen2;
    }
    // Granule 1: each scfsi bit keeps one group of granule 0's scale factors.
    struct group {
        int first, count, scfsi_bit, slen_index;
    };
    static constexpr group groups[4] = {{0, 6, 8, 0}, {6, 5, 4, 0}, {11, 5, 2, 1}, {16, 5, 1, 1}};
    int count = 0;
    for (const group& gr : groups) {
        if (gi->scfsi & gr.scfsi_bit) continue;
        const int slen = gr.slen_index ? slen2 : slen1;
        read_scale_factor_run(r, scale_factors + gr.first, gr.count, slen);
        count += gr.count * slen;
    }
    scale_factors[21] = 0;
    *bits = r;
    return count;
}

int read_scale_factors_lsf(bit_cursor* bits, int32_t* scale_factors, granule_info* gi,
                           int intensity_channel, int32_t* illegal_positions) {
    bit_cursor r = *bits;
    int packed = intensity_channel ? lsf_slen_intensity[gi->scalefac_compress >> 1]
                                   : lsf_slen_plain[gi->scalefac_compress];
    gi->preflag = (packed >> 15) & 1;
    const int kind = gi->block_type != 2 ? 0 : gi->mixed_block_flag ? 2 : 1;
    const uint8_t* counts = lsf_partition_counts[kind][(packed >> 12) & 7];
    int32_t* sf = scale_factors;
    int count = 0;
    for (int p = 0; p < 4; ++p) {
        const int slen = packed & 7;
        packed >>= 3;
        if (illegal_positions)
            for (int i = 0; i < counts[p]; ++i) illegal_positions[sf - scale_factors + i] = (1 << slen) - 1;
        sf = read_scale_factor_run(r, sf, counts[p], slen);
        count += counts[p] * slen;
    }
    for (int i = 0; i < 2 * kind + 1; ++i) {
        if (illegal_positions) illegal_positions[sf - scale_factors] = 0;
        *sf++ = 0;
    }
    *bits = r;
    return count;
}
