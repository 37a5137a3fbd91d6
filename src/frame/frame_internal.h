// Helpers the units of the frame layer share: big-endian words, frame lengths straight from a
// header word, and the reading of the encoder's tag frame.
#pragma once

#include <cstdint>

#include "frame/frame.h"

// The big-endian 32-bit number at p (header words, tag-frame counts).
inline uint32_t big_endian_32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Header bits that say version, layer and sampling frequency: a stream keeps them.
inline constexpr uint32_t STREAM_KIND_MASK = 0x001E0C00u;

// Length in bytes, header included, of the frame word begins (ISO/IEC 11172-3 2.4.3.1, with
// the halved Layer III granule count of ISO/IEC 13818-3); a free-format word takes
// free_bytes (its unpadded length, 0 when unknown). 0 when the word is no valid header or
// the length is unknown.
int32_t header_frame_bytes(uint32_t word, int32_t free_bytes);

// Looks for the encoder's tag in the body of the stream's first frame (fr describes it):
// "Xing" or "Info" behind the side information, "VBRI" 32 bytes into the body. Returns 1 when
// the frame is a tag frame, 0 when it is audio. The counts go into *tag when they are
// plausible (frames above 0, the byte count within data_bytes when that is known, i.e. >= 0);
// the LAME extension's delay and padding when they fit in the frames counted.
int read_encoder_tag(const frame* fr, const unsigned char* body, int body_bytes, int64_t data_bytes,
                     encoder_tag* tag);
