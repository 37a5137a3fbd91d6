// The bit cursor's readers on known bytes, and the reservoir copy of attach_main_data.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "support/stream_files.h"

namespace {

unsigned char bits[16];

void start_at(int byte, int bit_offset) {
    set_bit_cursor(bits + byte);
    cursor.bit_offset = bit_offset;
}

void expect_cursor(int byte, int bit_offset) {
    EXPECT_EQ(cursor.byte_ptr - bits, byte);
    EXPECT_EQ(cursor.bit_offset, bit_offset);
}

TEST(BitReader, ReadsMostSignificantBitFirst) {
    const unsigned char data[] = {0xA5, 0xF0, 0x00, 0x3C, 0xC3, 0xFF, 0x81, 0x00};
    std::memcpy(bits, data, sizeof data);

    start_at(0, 0);
    EXPECT_EQ(read_bits(4), 0xAu);
    EXPECT_EQ(read_bits(8), 0x5Fu);
    expect_cursor(1, 4);
    EXPECT_EQ(read_bits(0), 0u);
    expect_cursor(1, 4);

    struct row {
        const char* name;
        int byte, offset;
        char kind;  // 'b' read_bits, 's' read_bits_short, '1' read_bit
        int n;
        unsigned value;
        int end_byte, end_offset;
    } rows[] = {
        {"16 bits aligned", 3, 0, 'b', 16, 0x3CC3u, 5, 0},
        {"16 bits at offset 7", 3, 7, 'b', 16, 0x61FFu, 5, 7},
        {"17 bits at offset 7", 3, 7, 'b', 17, 0xC3FFu, 6, 0},
        {"1 bit", 0, 7, 'b', 1, 1u, 1, 0},
        {"short 8 at offset 3", 3, 3, 's', 8, 0xE6u, 4, 3},
        {"short 8 aligned", 4, 0, 's', 8, 0xC3u, 5, 0},
        {"short 3 at offset 6", 4, 6, 's', 3, 0x7u, 5, 1},
        {"short 0", 4, 2, 's', 0, 0u, 4, 2},
        {"read_bit 1", 0, 0, '1', 1, 1u, 0, 1},
        {"read_bit 0 at offset 1", 0, 1, '1', 1, 0u, 0, 2},
        {"read_bit at offset 7", 6, 7, '1', 1, 1u, 7, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        start_at(r.byte, r.offset);
        unsigned v = r.kind == 'b'   ? read_bits(r.n)
                     : r.kind == 's' ? read_bits_short(r.n)
                                     : read_bit();
        EXPECT_EQ(v, r.value);
        expect_cursor(r.end_byte, r.end_offset);
    }
}

TEST(BitReader, MovesBackAndMeasuresBoundary) {
    struct row {
        const char* name;
        int byte, offset, n;  // unread_bits(n)
        int end_byte, end_offset;
    } rows[] = {
        {"3 at offset 1", 5, 1, 3, 4, 6},
        {"0", 5, 3, 0, 5, 3},
        {"16 aligned", 5, 0, 16, 3, 0},
        {"forward 5 from offset 6", 2, 6, -5, 3, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        start_at(r.byte, r.offset);
        unread_bits(r.n);
        expect_cursor(r.end_byte, r.end_offset);
    }
    for (int offset = 0; offset < 8; ++offset) {
        start_at(0, offset);
        EXPECT_EQ(bits_to_byte_boundary(), offset == 0 ? 0 : 8 - offset);
    }
    bits[2] = 0x9D;
    start_at(2, 0);
    EXPECT_EQ(read_byte(), 0x9Du);
    expect_cursor(3, 0);
}

TEST(BitReservoir, AttachesMainDataOfEarlierFrames) {
    const auto state = std::make_unique<sync_state>();  // a decoder's own frame buffers
    sync_state& s = *state;
    frame f{};
    f.sync = &s;
    s.previous_frame_data = s.frame_buffers[1] + FRAME_HEADROOM_BYTES;
    s.frame_data = s.frame_buffers[0] + FRAME_HEADROOM_BYTES;
    s.previous_frame_size = 200;
    s.side_info_size = 17;
    // The previous frame's own reservoir copy in front of it, then its body.
    for (int i = -100; i < 200; ++i) s.previous_frame_data[i] = (unsigned char)(i < 0 ? 0x11 : i);
    std::memset(s.frame_buffers[0], 0x77, FRAME_HEADROOM_BYTES);
    std::memset(s.frame_data, 0x99, 600);

    attach_main_data(&f, 0);
    EXPECT_EQ(cursor.byte_ptr, s.frame_data + 17);
    EXPECT_EQ(cursor.bit_offset, 0);
    EXPECT_EQ(s.frame_data[-1], 0x77);  // nothing copied
    EXPECT_EQ(s.frame_data[16], 0x99);

    cursor.bit_offset = 3;
    attach_main_data(&f, 300);
    ASSERT_EQ(cursor.byte_ptr, s.frame_data + 17 - 300);
    EXPECT_EQ(cursor.bit_offset, 0);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(cursor.byte_ptr[i], i < 100 ? 0x11 : i - 100);
    }
    EXPECT_EQ(s.frame_data[17], 0x99);    // the frame's own main data follows
    EXPECT_EQ(s.frame_data[-284], 0x77);  // headroom in front of the copy untouched
}

}  // namespace
