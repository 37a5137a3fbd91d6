// The 32-band equalizer: per-channel gain factors of the polyphase subbands, applied to the
// subband samples before the synthesis. The player reads them from the file named by -E.
#include "synth/synth.h"

const char* equalizer_file = nullptr;
float equalizer_gain[2][32];

void apply_equalizer(float* bands, int channel) {
    if (!equalizer_file) return;
    const float* gain = equalizer_gain[channel != 0];
    for (int i = 0; i < 32; ++i) bands[i] *= gain[i];
}
