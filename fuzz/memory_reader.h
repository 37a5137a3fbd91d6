// Shared by the decoder fuzz targets: a reader over the fuzz input, with the semantics of the
// memory-mapped reader.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/driver.h"
#include "frame/frame.h"
#include "input/input.h"

namespace memory_input {

// Serves reader operations from a byte range in memory through one shared position, so only one
// input is active at a time. The bytes are not copied and must outlive the reading. The position
// never passes the size, which keeps the unsigned size - pos from wrapping.
inline const uint8_t* data = nullptr;
inline size_t size = 0;
inline size_t pos = 0;

inline int init(reader*) {
    return 0;
}
inline int close(reader*) {
    return 0;
}
inline int read_header(reader*, uint32_t* word) {
    // With fewer than 4 bytes left, neither the position nor the word changes.
    if (size - pos < 4) return 0;
    const uint8_t* p = data + pos;
    *word = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    pos += 4;
    return 1;
}
inline int shift_header_byte(reader*, uint32_t* word) {
    // Slides the 4-byte window on by one: 0x12345678 followed by 0x9A becomes 0x3456789A.
    if (pos >= size) return 0;
    *word = *word << 8 | data[pos++];
    return 1;
}
inline long skip_bytes(reader*, long count) {
    if (count < 0 || size_t(count) > size - pos) return 0;
    pos += size_t(count);
    return 1;
}
inline int read_body(reader*, unsigned char* buf, int count) {
    // All or nothing: a short remainder is not delivered in part, and a zero count fails here
    // though skip_bytes accepts it.
    if (count <= 0 || size_t(count) > size - pos) return 0;
    std::memcpy(buf, data + pos, size_t(count));
    pos += size_t(count);
    return 1;
}
inline int step_back_bytes(reader*, long count) {
    long target = long(pos) - count;
    // The target must leave room for a 4-byte header: with size 100, target 96 passes and 97 is
    // refused. A negative count moves forward under the same limit.
    if (target < 0 || long(size) - target < 4) return -1;
    pos = size_t(target);
    return 0;
}
inline int step_back_frames(reader*, frame*, int) {
    return -1;
}
inline long tell(reader*) {
    return long(pos);
}
inline void rewind(reader*) {
    pos = 0;
}

inline reader memory_reader = {{init, close, read_header, shift_header_byte, skip_bytes, read_body,
                                step_back_bytes, tell, rewind},
                               -1,
                               -1,
                               nullptr,
                               0,
                               {}};

// Makes the bytes the current input, read from their start.
inline void open(const uint8_t* bytes, size_t count) {
    data = bytes;
    size = count;
    pos = 0;
    player_sync.current_reader = &memory_reader;
}

}  // namespace memory_input
