// APE tag recognition: the header or footer block that frames an APE tag (version 1 tags have a
// footer only, version 2 tags may have both), so that the readers and the frame layer can pass
// over the tag as they pass over ID3 tags.
// SPDX-License-Identifier: MIT
#include <cstring>

#include "frame/stream_source.h"

namespace {

inline constexpr char APE_PREAMBLE[] = "APETAGEX";
inline constexpr int APE_PREAMBLE_BYTES = 8;
inline constexpr uint32_t APE_FLAG_HAS_HEADER = 1u << 31;
inline constexpr uint32_t APE_FLAG_IS_HEADER = 1u << 29;
// A bound far above real tags (which hold at most a few pictures): a size field beyond it is
// damage and is not followed.
inline constexpr int64_t APE_MAX_TAG_BYTES = 256LL << 20;

uint32_t little_endian_32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

int64_t ape_tag_bytes(const unsigned char* block, int* is_header) {
    if (std::memcmp(block, APE_PREAMBLE, APE_PREAMBLE_BYTES) != 0) return -1;
    const int64_t size = little_endian_32(block + 12);
    const uint32_t flags = little_endian_32(block + 20);
    if (size < APE_TAG_HEADER_BYTES || size > APE_MAX_TAG_BYTES) return -1;
    *is_header = (flags & APE_FLAG_IS_HEADER) ? 1 : 0;
    // A header is only ever written in front of a tag that says it has one.
    const bool has_header = *is_header || (flags & APE_FLAG_HAS_HEADER);
    return size + (has_header ? APE_TAG_HEADER_BYTES : 0);
}
