// Fuzz target: arbitrary bytes and settings through the library's public face, a fresh decoder
// per input: every frame decoded (or, now and then, skipped) into a frame-sized buffer. The
// settings come from the input's last four bytes, which stay part of the stream, so that the
// seeds are plain streams.
// SPDX-License-Identifier: MIT
#include <cstddef>
#include <cstdint>

#include "quobel/decoder.h"

namespace {

constexpr int MAX_FRAMES = 20000;

// Byte 0: bits 0-1 the rate divider (1, 2, 4, 1), bits 2-3 the channel choice (both, left,
// right, mix), bits 4-5 the sample kind, bits 6-7 the output channels (0, 1, 2, 0). Byte 1:
// bits 0-5 the band limit (0..32, above taken as 0), bit 6 resync off, bit 7 gapless off. Byte
// 2: bit 0 the equalizer, bits 1-7 its factors. Byte 3: skip every n-th frame (0: none).
void configure(quobel_decoder* decoder, const uint8_t* s) {
    static constexpr int dividers[4] = {1, 2, 4, 1};
    static constexpr int choices[4] = {QUOBEL_BOTH_CHANNELS, QUOBEL_LEFT_CHANNEL,
                                       QUOBEL_RIGHT_CHANNEL, QUOBEL_MIX_CHANNELS};
    quobel_output o;
    quobel_default_output(&o);
    o.rate_divider = dividers[s[0] & 3];
    o.channel_choice = choices[(s[0] >> 2) & 3];
    o.sample_kind = (s[0] >> 4) & 3;
    o.channels = ((s[0] >> 6) & 3) % 3;
    o.band_limit = (s[1] & 63) <= 32 ? s[1] & 63 : 0;
    o.resync = (s[1] & 64) ? 0 : 1;
    o.gapless = (s[1] & 128) ? 0 : 1;
    o.equalizer_on = s[2] & 1;
    for (int i = 0; i < 32; ++i) {
        o.equalizer[0][i] = (s[2] >> (1 + i % 7) & 1) ? 2.0f : 0.5f;
        o.equalizer[1][i] = (s[2] >> (1 + (i + 3) % 7) & 1) ? 0.0f : 1.5f;
    }
    quobel_configure(decoder, &o);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quobel_decoder* decoder = quobel_create();
    if (decoder == nullptr) return 0;
    if (size >= 4) configure(decoder, data + size - 4);
    const int skip_every = size >= 4 ? data[size - 1] : 0;
    quobel_feed(decoder, data, long(size));
    alignas(16) unsigned char pcm[QUOBEL_MAX_FRAME_BYTES];
    for (int frames = 0; frames < MAX_FRAMES; ++frames) {
        long bytes = 0;
        int reason = 0;
        const int result = skip_every > 0 && frames % skip_every == skip_every - 1
                               ? quobel_skip_frame(decoder)
                               : quobel_decode_frame(decoder, pcm, sizeof pcm, &bytes, &reason);
        // A damaged frame is damaged data: the next frame follows.
        if (result == QUOBEL_END || result == QUOBEL_BAD_CALL || result == QUOBEL_NEED_ROOM) break;
    }
    quobel_destroy(decoder);
    return 0;
}
