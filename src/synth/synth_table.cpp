// The table of synthesis writers by kind, width and rate mode.
// SPDX-License-Identifier: MIT
#include <iterator>

#include "frame/frame.h"
#include "synth/synth.h"
#include "synth/synth_internal.h"

// [kind: two-channel, duplicate, mono][width: 16-bit, 8-bit, float][rate mode: 1:1, 2:1, 4:1].
const synth_entry synth_table[3][SYNTH_WIDTHS][SYNTH_RATE_MODES] = {
    // SYNTH_KIND_STEREO
    {{{synth_full_stereo16, nullptr, synth_full_pair16},
      {synth_half_stereo16, nullptr},
      {synth_quarter_stereo16, nullptr}},
     {{synth_full_stereo8, nullptr},
      {synth_half_stereo8, nullptr},
      {synth_quarter_stereo8, nullptr}},
     {{synth_float_full_stereo, nullptr},
      {synth_float_half_stereo, nullptr},
      {synth_float_quarter_stereo, nullptr}}},
    // SYNTH_KIND_DUPLICATE
    {{{nullptr, synth_full_dup16}, {nullptr, synth_half_dup16}, {nullptr, synth_quarter_dup16}},
     {{nullptr, synth_full_dup8}, {nullptr, synth_half_dup8}, {nullptr, synth_quarter_dup8}},
     {{nullptr, synth_float_full_dup},
      {nullptr, synth_float_half_dup},
      {nullptr, synth_float_quarter_dup}}},
    // SYNTH_KIND_MONO
    {{{nullptr, synth_full_mono16, nullptr, synth_full_mono16_slots},
      {nullptr, synth_half_mono16},
      {nullptr, synth_quarter_mono16}},
     {{nullptr, synth_full_mono8}, {nullptr, synth_half_mono8}, {nullptr, synth_quarter_mono8}},
     {{nullptr, synth_float_full_mono},
      {nullptr, synth_float_half_mono},
      {nullptr, synth_float_quarter_mono}}},
};

static_assert(std::size(synth_table) == 3 && std::size(synth_table[0]) == SYNTH_WIDTHS &&
              std::size(synth_table[0][0]) == SYNTH_RATE_MODES);

// Multiplies the slots of a frame by the samples each slot yields and the bytes of one sample
// frame, which covers all its channels. With 1152 samples, rate mode 1 and 4 bytes, that is 36 *
// 16 * 4 = 2304.
int frame_pcm_bytes_max(const frame* fr, int sample_frame_bytes) {
    const int slots = samples_per_frame(fr) / SYNTH_SLOT_SAMPLES;
    const int mode = fr->rate_mode;
    // The rate mode doubles as a shift count: 0, 1 and 2 give 32, 16 and 8 samples a slot. Other
    // values take the full 32, which also keeps a negative or oversized count out of the shift.
    const int per_slot =
        mode >= 0 && mode < SYNTH_RATE_MODES ? SYNTH_SLOT_SAMPLES >> mode : SYNTH_SLOT_SAMPLES;
    // Ties the constant to 36 slots at 16 bytes a sample frame, 36 * 32 * 16 = 18432 bytes;
    // changing either side alone stops the build.
    static_assert(36 * SYNTH_SLOT_SAMPLES * 2 * 8 == FRAME_PCM_MAX_BYTES);
    return slots * per_slot * sample_frame_bytes;
}
