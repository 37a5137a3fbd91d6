// The 32-band equalizer: per-channel gain factors of the polyphase subbands, applied to the
// subband samples before the synthesis. The player reads them from the file named by -E.
// SPDX-License-Identifier: MIT
#include "synth/synth.h"

void apply_equalizer(const synth_state* st, float* bands, int channel) {
    if (!st->equalizer_on) return;
    const float* gain = st->equalizer_gain[channel != 0];
    for (int i = 0; i < 32; ++i) bands[i] *= gain[i];
}
