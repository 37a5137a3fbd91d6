// Helpers the units of the frame layer share: big-endian words, frame lengths straight from a
// header word, and the reading of the encoder's tag frame.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "frame/frame.h"

// The big-endian 32-bit number at p (header words, tag-frame counts).
inline uint32_t big_endian_32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Header bits that say version, layer and sampling frequency: a stream keeps them.
inline constexpr uint32_t STREAM_KIND_MASK = 0x001E0C00u;

// ---- The fields of a header word (ISO/IEC 11172-3 2.4.1.3, ISO/IEC 13818-3 and the MPEG-2.5
// extension of the version field): the one place they are taken out of a word ----
inline constexpr int32_t header_is_mpeg_2_5(uint32_t w) { return (w & (1u << 20)) ? 0 : 1; }
// 1 for the lower sampling frequencies (MPEG-2 and MPEG-2.5).
inline constexpr int32_t header_lsf(uint32_t w) {
    return header_is_mpeg_2_5(w) ? 1 : 1 - int32_t((w >> 19) & 1);
}
// 1, 2 or 3; 4 for the reserved layer bits 00.
inline constexpr int32_t header_layer(uint32_t w) { return 4 - int32_t((w >> 17) & 3); }
// 1 when a CRC word follows the header (the protection bit is 0).
inline constexpr int32_t header_crc(uint32_t w) { return ((w >> 16) & 1) ? 0 : 1; }
inline constexpr int32_t header_bitrate_index(uint32_t w) { return int32_t((w >> 12) & 0xF); }
// The sampling-frequency field, 0..3 (3 reserved).
inline constexpr int32_t header_sampling_code(uint32_t w) { return int32_t((w >> 10) & 3); }
// The index into sampling_rate_table (for a code other than 3).
inline constexpr int32_t header_sampling_index(uint32_t w) {
    return header_sampling_code(w) + (header_is_mpeg_2_5(w) ? SAMPLING_INDEX_FIRST_MPEG_2_5
                                                            : SAMPLING_INDEX_FIRST_LSF * header_lsf(w));
}
inline constexpr int32_t header_padding(uint32_t w) { return int32_t((w >> 9) & 1); }
inline constexpr int32_t header_private_bit(uint32_t w) { return int32_t((w >> 8) & 1); }
inline constexpr int32_t header_mode(uint32_t w) { return int32_t((w >> 6) & 3); }
inline constexpr int32_t header_mode_extension(uint32_t w) { return int32_t((w >> 4) & 3); }
inline constexpr int32_t header_copyright(uint32_t w) { return int32_t((w >> 3) & 1); }
inline constexpr int32_t header_original(uint32_t w) { return int32_t((w >> 2) & 1); }
inline constexpr int32_t header_emphasis(uint32_t w) { return int32_t(w & 3); }

// Samples per frame and channel: 384 for Layer I, 1152 for Layers II and III, 576 for Layer III
// at the lower sampling frequencies (ISO/IEC 11172-3 2.4.3.1, ISO/IEC 13818-3 2.4.3.1).
inline constexpr int32_t layer_frame_samples(int32_t layer, int32_t lsf) {
    return layer == 1 ? 384 : layer == 3 && lsf ? 576 : 1152;
}
// The frame length formula: kbps * 1000 / 8 bytes a second for samples / rate_hz seconds, as
// the length in bytes times rate_hz (the caller divides, and rounds to slots of 4 bytes in
// Layer I).
inline constexpr int32_t frame_bytes_times_rate(int32_t kbps, int32_t layer, int32_t lsf) {
    return kbps * 125 * layer_frame_samples(layer, lsf);
}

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
