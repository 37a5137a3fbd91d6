// Fuzz target: the equalizer file reader over the input (a memory stream), then one synthesis
// slot per channel through the 1:1 writer with the factors it read.
// SPDX-License-Identifier: MIT
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "driver/driver.h"
#include "synth/synth.h"

namespace {

alignas(16) unsigned char samples[4 * 32 * 2];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    synth_state st;
    for (auto& row : st.equalizer_gain)
        for (float& g : row) g = 1.0f;
    if (size == 0) return 0;  // fmemopen refuses an empty buffer
    std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!f) return 0;
    read_equalizer(&st, f, "fuzz-input");
    std::fclose(f);

    st.equalizer_on = 1;
    float bands[2][32];
    for (int i = 0; i < 32; ++i) bands[0][i] = bands[1][i] = float(i % 5) * 1000.0f - 2000.0f;
    int fill = 0;
    synth_full_stereo16(&st, bands[0], 0, samples, &fill);
    synth_full_stereo16(&st, bands[1], 1, samples, &fill);
    return 0;
}
