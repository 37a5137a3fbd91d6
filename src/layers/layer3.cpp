// Layer III frame decoder (ISO/IEC 11172-3 2.4.3.4; ISO/IEC 13818-3): side information, bit
// reservoir, per granule the spectra of both channels, joint stereo, the channel choice, alias
// reduction, the hybrid filterbank and the synthesis of every time slot.
// SPDX-License-Identifier: MIT
#include "frame/frame.h"
#include "layers/layers_internal.h"
#include "synth/synth.h"

namespace {

// Scale factors and spectrum of one granule channel; 1 when it overran its part2_3_length.
inline int decode_channel(float* coefficients, int32_t* scale_factors, granule_info* gi, frame* fr,
                          int intensity_channel, int32_t* illegal_positions) {
    const int bits = fr->lsf ? read_scale_factors_lsf(&fr->bits, scale_factors, gi, intensity_channel,
                                                      illegal_positions)
                             : read_scale_factors_mpeg1(&fr->bits, scale_factors, gi);
    return decode_granule_spectrum(fr->layer3->arch, &fr->bits, coefficients, scale_factors, gi,
                                   fr->sampling_frequency, bits, fr->output_subbands);
}

// The lines the hybrid filterbank reads for a subband limit: it transforms subbands in pairs,
// so an odd limit (N:M down-conversion) brings one more subband, whose lines are not zero when
// the limit was clamped below the coded data. Joint stereo, the copy and the mix must reach it.
inline int transformed_lines(int subband_limit) {
    return 18 * ((subband_limit + 1) & ~1);
}

}  // namespace

int decode_layer3(frame* fr, pcm_out* out) {
    build_layer3_tables();  // on the first Layer III frame
    layer3_side_info si;
    int32_t scale_factors[2][SCALE_FACTOR_COUNT];
    int32_t illegal_positions[SCALE_FACTOR_COUNT];  // LSF intensity channel only
    alignas(16) float coefficients[2][GRANULE_LINES];
    alignas(16) float output[2][18][32];

    const kernel_arch arch = fr->layer3->arch;
    const int channels = fr->channels;
    const int ms_stereo = fr->mode == MODE_JOINT_STEREO && (fr->mode_ext & 2);
    const int intensity = fr->mode == MODE_JOINT_STEREO && (fr->mode_ext & 1);
    const int granules = fr->lsf ? 1 : 2;
    const int sel = channels == 1 ? CHANNEL_CHOICE_LEFT : fr->channel_select;
    const int output_channels = sel == CHANNEL_CHOICE_BOTH ? 2 : 1;
    int clipped = 0;

    const int side_info = read_layer3_side_info(&fr->bits, &si, channels, ms_stereo,
                                                fr->sampling_frequency, sel, fr->lsf, fr->sync);
    // main_data_begin comes first in the side information: even a frame that cannot be decoded
    // attaches its reservoir, so that the frames after it find their main data.
    attach_main_data(fr, si.main_data_begin);
    if (side_info < 0) return side_info;
    // The main data reaches back before what this stream has delivered (a stream cut out of a
    // longer one, or damage): decoding from the stale headroom would give a burst of noise, so
    // the frame stays silent; the reservoir is attached all the same and stays in step.
    if (si.main_data_begin > fr->sync->reservoir_bytes) return 0;

    for (int g = 0; g < granules; ++g) {
        granule_info* gi0 = &si.granule[0][g];
        granule_info* gi1 = &si.granule[1][g];
        if (decode_channel(coefficients[0], scale_factors[0], gi0, fr, 0, nullptr)) return clipped;
        const granule_info* slot_info[2] = {gi0, gi1};
        if (channels == 2) {
            if (decode_channel(coefficients[1], scale_factors[1], gi1, fr, intensity, illegal_positions)) return clipped;
            if (ms_stereo) {
                const int limit = gi0->subband_limit > gi1->subband_limit ? gi0->subband_limit : gi1->subband_limit;
                apply_ms_stereo(arch, coefficients[0], coefficients[1], transformed_lines(limit));
            }
            if (intensity)
                apply_intensity_stereo(arch, coefficients, scale_factors[1], gi1,
                                       fr->sampling_frequency, ms_stereo, fr->lsf,
                                       fr->lsf ? illegal_positions : nullptr);
            if (ms_stereo || intensity || sel == CHANNEL_CHOICE_MIX) {
                const int limit = gi0->subband_limit > gi1->subband_limit ? gi0->subband_limit : gi1->subband_limit;
                gi0->subband_limit = gi1->subband_limit = limit;
            }
            // The copy and the mix cover every line the filterbank reads, the extra subband of
            // an odd limit included.
            const int lines = transformed_lines(gi1->subband_limit);
            if (sel == CHANNEL_CHOICE_RIGHT) {
                for (int k = 0; k < lines; ++k) coefficients[0][k] = coefficients[1][k];
                slot_info[0] = gi1;
            } else if (sel == CHANNEL_CHOICE_MIX) {
                for (int k = 0; k < lines; ++k) coefficients[0][k] += coefficients[1][k];
            }
        }
        for (int c = 0; c < output_channels; ++c) {
            reduce_aliases(arch, coefficients[c], slot_info[c]);
            hybrid_filterbank(arch, coefficients[c], output[c], &fr->layer3->overlap[c],
                              slot_info[c]);
        }
        if (output_channels == 2) {
            for (int ss = 0; ss < 18; ++ss)
                clipped += synth_write_stereo(fr->synth, output[0][ss], output[1][ss], out);
        } else {
            clipped += synth_write_mono_slots(fr->synth, output[0], 18, out);
        }
    }
    return clipped;
}
