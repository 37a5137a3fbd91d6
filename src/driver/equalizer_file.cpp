// The equalizer file of -E: per line the factors of one subband for the left and the right
// channel, read into the equalizer gains of a synthesis state.
// SPDX-License-Identifier: MIT
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "synth/synth.h"

const char* equalizer_file = nullptr;

namespace {

constexpr int EQUALIZER_BANDS = 32;
// fgets limit: at most 254 characters of a line are read at once; the rest of a longer line
// counts as the next line.
constexpr int EQUALIZER_LINE_BYTES = 255;

void set_unit_gains(synth_state* st) {
    for (auto& row : st->equalizer_gain)
        for (float& g : row) g = 1.0f;
}

}  // namespace

int read_equalizer(synth_state* st, std::FILE* f, const char* name) {
    // The scanned pair is held from line to line: a line with fewer than two numbers (and every
    // band after the end of the file) reuses what the last readable line gave. Bands before the
    // first readable line keep unit gain.
    float left = 1.0f;
    float right = 1.0f;
    char line[EQUALIZER_LINE_BYTES];
    for (int i = 0; i < EQUALIZER_BANDS; ++i) {
        line[0] = '\0';
        if (!std::fgets(line, sizeof line, f)) {
            if (std::ferror(f)) return -1;
            line[0] = '\0';
        }
        if (line[0] == '#') continue;
        // A factor that is not finite would turn every sample into a clipped one.
        float scanned[2] = {left, right};
        int count = std::sscanf(line, "%f %f", &scanned[0], &scanned[1]);
        if (count >= 1 && !(std::isfinite(scanned[0]) && std::isfinite(scanned[1]))) {
            std::fprintf(stderr, "Equalizer file '%s', line %d: factor not finite, line ignored.\n",
                         name, i + 1);
        } else {
            left = scanned[0];
            right = scanned[1];
        }
        st->equalizer_gain[0][i] = left;
        st->equalizer_gain[1][i] = right;
    }
    return 1;
}

int load_equalizer(synth_state* st) {
    set_unit_gains(st);
    st->equalizer_on = equalizer_file != nullptr ? 1 : 0;
    if (!equalizer_file) return 1;
    std::FILE* f = std::fopen(equalizer_file, "r");
    if (!f) {
        std::fprintf(stderr, "Can't open equalizer file '%s'\n", equalizer_file);
        return 1;
    }
    int result = read_equalizer(st, f, equalizer_file);
    int saved_errno = errno;
    std::fclose(f);
    if (result < 0) {
        // A directory opens, but no line can be read from it.
        set_unit_gains(st);
        errno = saved_errno;
    }
    return result;
}
