// The 32-band equalizer: per-channel gain factors of the polyphase subbands, applied to the
// subband samples before the synthesis. The player reads them from the file named by -E.
#include "synth/synth.h"

int32_t equalizer_on = 0;
float equalizer_gain[2][32];

void apply_equalizer(float* bands, int channel) {
    if (!equalizer_on) return;
    const float* gain = equalizer_gain[channel != 0];
    for (int i = 0; i < 32; ++i) bands[i] *= gain[i];
}
