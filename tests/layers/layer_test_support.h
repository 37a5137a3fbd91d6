// Helpers of the layer-decoder unit tests: synthesis writers that capture the band samples of
// every slot instead of synthesising them, and an MSB-first bit writer for hand-made frame data.
// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "synth/synth.h"

namespace layer_test {

struct captured_slot {
    int channel;  // 0 or 1 (two-channel writer), -1 (one-channel writer)
    std::array<float, 32> bands;
};
inline std::vector<captured_slot> captured;
// Where the decoders under test write (the capturing writers store nothing).
inline pcm_out out = {nullptr, 0};
// Stays true while only the channel-1 call of each slot is handed out.fill itself.
inline bool only_channel1_advances = true;

// Each call reports one clipped sample, so a decoder's result counts the writer calls.
inline int capture_stereo(synth_state*, float* bands, int channel, unsigned char*, int* fill) {
    captured_slot s{channel, {}};
    std::copy(bands, bands + 32, s.bands.begin());
    captured.push_back(s);
    if ((channel == 1) != (fill == &out.fill)) only_channel1_advances = false;
    return 1;
}

inline int capture_mono(synth_state*, float* bands, unsigned char*, int*) {
    captured_slot s{-1, {}};
    std::copy(bands, bands + 32, s.bands.begin());
    captured.push_back(s);
    return 1;
}

// The synthesis state whose writers capture.
inline synth_state capture_synth;

inline void reset_capture() {
    captured.clear();
    out = {nullptr, 0};
    only_channel1_advances = true;
}

// MSB-first bit writer; the buffer keeps zeroed slack behind the data, as frame buffers do.
struct bit_writer {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(8192, 0);
    long pos = 0;
    bit_writer& put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; i--, pos++)
            if ((value >> i) & 1) bytes[pos >> 3] |= (unsigned char)(0x80 >> (pos & 7));
        return *this;
    }
    bit_writer& put_code(const std::string& code) {
        for (char c : code) put(c == '1', 1);
        return *this;
    }
    // The bit cursor the code under test reads from: attach puts it at the first written bit (after
    // the last put, as its window is loaded there); cursor_bits tells where it stands.
    bit_cursor in{};
    void attach() { in.start(bytes.data()); }
    long cursor_bits() const { return (in.base - bytes.data()) * 8L + long(in.pos); }
};

}  // namespace layer_test
