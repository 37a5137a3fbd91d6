// The 32-band equalizer: per-channel gain factors of the polyphase subbands, read from the
// text file named by -E and applied to the subband samples before the synthesis.
#include <cstdio>
#include <cstring>

#include "synth/synth.h"

const char* equalizer_file = nullptr;
float equalizer_gain[2][32];

namespace {

constexpr int EQUALIZER_BANDS = 32;
// fgets limit: at most 254 characters of a line are read at once; the rest of a longer line
// counts as the next line.
constexpr int EQUALIZER_LINE_BYTES = 255;

}  // namespace

void load_equalizer() {
    for (auto& row : equalizer_gain)
        for (float& g : row) g = 1.0f;
    if (!equalizer_file) return;
    std::FILE* f = std::fopen(equalizer_file, "r");
    if (!f) {
        std::fprintf(stderr, "Can't open equalizer file '%s'\n", equalizer_file);
        return;
    }
    // The scanned pair is held from line to line: a line with fewer than two numbers (and every
    // band after the end of the file) reuses what the last readable line gave. Bands before the
    // first readable line keep unit gain.
    float left = 1.0f;
    float right = 1.0f;
    char line[EQUALIZER_LINE_BYTES];
    for (int i = 0; i < EQUALIZER_BANDS; ++i) {
        line[0] = '\0';
        if (!std::fgets(line, sizeof line, f)) line[0] = '\0';
        if (line[0] == '#') continue;
        std::sscanf(line, "%f %f", &left, &right);
        equalizer_gain[0][i] = left;
        equalizer_gain[1][i] = right;
    }
    std::fclose(f);
}

void apply_equalizer(float* bands, int channel) {
    if (!equalizer_file) return;
    const float* gain = equalizer_gain[channel != 0];
    for (int i = 0; i < EQUALIZER_BANDS; ++i) bands[i] *= gain[i];
}
