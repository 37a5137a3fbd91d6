// The bit cursor against a bit-by-bit reading of the same bytes (every width at every bit
// offset, mixed sequences, the end of a buffer with only the guard behind it, moving back and
// forth), and the reservoir copy of attach_main_data.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "support/stream_files.h"

namespace {

// The n bits (MSB first) at bit position pos of bytes, one bit at a time.
uint64_t reference_bits(const std::vector<unsigned char>& bytes, uint64_t pos, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) v = (v << 1) | ((bytes[pos >> 3] >> (7 - (pos & 7))) & 1u);
    return v;
}

std::vector<unsigned char> random_bytes(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> bytes(count);
    for (unsigned char& b : bytes) b = (unsigned char)(rng() & 0xFF);
    return bytes;
}

TEST(BitCursor, EveryWidthAtEveryOffsetMatchesTheBitsOneByOne) {
    const std::vector<unsigned char> bytes = random_bytes(64, 1);
    for (uint64_t start = 0; start < 64; ++start) {
        SCOPED_TRACE(start);
        bit_cursor r{};
        r.start(bytes.data());
        r.seek(start);
        ASSERT_EQ(r.pos, start);
        ASSERT_EQ(r.byte_ptr(), bytes.data() + start / 8);
        ASSERT_EQ(r.bit_offset(), int(start % 8));
        ASSERT_EQ(r.bits_to_byte_boundary(), int((8 - start % 8) % 8));
        {
            bit_cursor copy = r;
            ASSERT_EQ(copy.read_bits(0), 0u);  // nothing read, nothing moved
            ASSERT_EQ(copy.pos, start);
        }
        for (int n = 1; n <= BIT_WINDOW_BITS; ++n) {
            ASSERT_EQ(r.peek_bits(n), reference_bits(bytes, start, n)) << n;
            bit_cursor copy = r;
            ASSERT_EQ(copy.read_bits(n), reference_bits(bytes, start, n)) << n;
            ASSERT_EQ(copy.pos, start + uint64_t(n));
            // What follows the read is what a cursor put there directly sees.
            ASSERT_EQ(copy.peek_bits(BIT_WINDOW_BITS),
                      reference_bits(bytes, start + n, BIT_WINDOW_BITS));
        }
        for (int n = 1; n <= BIT_LOAD_BITS; ++n) {
            ASSERT_EQ(r.peek_at(start, n), reference_bits(bytes, start, n)) << n;
            bit_cursor copy = r;
            copy.skip_bits(n);
            ASSERT_EQ(copy.pos, start + uint64_t(n));
            ASSERT_EQ(copy.peek_bits(BIT_WINDOW_BITS),
                      reference_bits(bytes, start + n, BIT_WINDOW_BITS));
            if (n > BIT_LOAD_BITS - BIT_WINDOW_BITS) continue;
            copy = r;
            copy.skip_reloaded(n);
            ASSERT_EQ(copy.pos, start + uint64_t(n));
            ASSERT_EQ(copy.peek_bits(BIT_WINDOW_BITS),
                      reference_bits(bytes, start + n, BIT_WINDOW_BITS));
        }
        ASSERT_EQ(r.load_at(start) >> (64 - BIT_LOAD_BITS), reference_bits(bytes, start, BIT_LOAD_BITS));
        bit_cursor copy = r;
        ASSERT_EQ(copy.read_bit(), reference_bits(bytes, start, 1));
        ASSERT_EQ(copy.pos, start + 1);
    }
}

// Long runs of reads of random widths, the way the decoders mix them: every value and position
// as the bits one by one give them, across all the window's reloads.
TEST(BitCursor, MixedReadsFollowTheBits) {
    const std::vector<unsigned char> bytes = random_bytes(4096 + 8, 2);
    std::mt19937 rng(3);
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        bit_cursor r{};
        r.start(bytes.data());
        uint64_t pos = 0;
        while (pos < 4000 * 8) {
            const int kind = int(rng() % 6);
            uint64_t got, want;
            int n;
            if (kind == 0) {  // read_bits, 0 bits too
                n = int(rng() % (BIT_WINDOW_BITS + 1));
                want = reference_bits(bytes, pos, n);
                got = r.read_bits(n);
            } else if (kind == 1) {  // a wide field at the position, then passed over
                n = 1 + int(rng() % BIT_LOAD_BITS);
                want = reference_bits(bytes, pos, n);
                got = r.peek_at(r.pos, n);
                if (rng() & 1)
                    r.skip_bits(n);
                else
                    r.seek(r.pos + uint64_t(n));
            } else if (kind == 5) {  // a look-up of the window, passed over reloaded
                n = int(rng() % (BIT_LOAD_BITS - BIT_WINDOW_BITS + 1));
                want = reference_bits(bytes, pos, BIT_WINDOW_BITS);
                got = r.peek_bits(BIT_WINDOW_BITS);
                r.skip_reloaded(n);
            } else if (kind == 2 && (rng() & 1)) {  // read_byte, at a byte boundary
                r.skip_bits(r.bits_to_byte_boundary());
                pos = (pos + 7) & ~uint64_t(7);
                n = 8;
                want = bytes[pos >> 3];
                got = r.read_byte();
            } else if (kind == 2) {  // read_bit
                n = 1;
                want = reference_bits(bytes, pos, 1);
                got = r.read_bit();
            } else if (kind == 3) {  // skip, the window's width and beyond
                n = int(rng() % 64);
                want = got = 0;
                r.skip_bits(n);
            } else {  // peek, nothing consumed
                n = 0;
                const int w = 1 + int(rng() % BIT_WINDOW_BITS);
                want = reference_bits(bytes, pos, w);
                got = r.peek_bits(w);
            }
            ASSERT_EQ(got, want) << "kind " << kind << " width " << n << " at " << pos;
            pos += uint64_t(n);
            ASSERT_EQ(r.pos, pos);
        }
    }
}

// A buffer with only the 8 guard bytes behind its data (heap memory of exactly that size, so
// that the sanitizer build sees any load beyond them): every width reads up to the last bit,
// and a cursor at the end stays there.
TEST(BitCursor, ReadsToTheLastBitWithinTheGuard) {
    constexpr size_t DATA_BYTES = 40;
    constexpr size_t GUARD = 8;
    std::vector<unsigned char> bytes = random_bytes(DATA_BYTES + GUARD, 4);
    std::memset(bytes.data() + DATA_BYTES, 0, GUARD);
    const uint64_t end = DATA_BYTES * 8;
    for (int n = 1; n <= BIT_LOAD_BITS; ++n) {
        SCOPED_TRACE(n);
        bit_cursor r{};
        r.start(bytes.data());
        r.seek(end - uint64_t(n));
        if (n <= BIT_WINDOW_BITS) {
            ASSERT_EQ(r.read_bits(n), reference_bits(bytes, end - n, n));
        } else {
            ASSERT_EQ(r.peek_at(r.pos, n), reference_bits(bytes, end - n, n));
            r.skip_bits(n);
        }
        ASSERT_EQ(r.pos, end);
        ASSERT_EQ(r.peek_bits(BIT_WINDOW_BITS), 0u);  // the guard's zeros
        // Reads from the start to the end in steps of n.
        r.start(bytes.data());
        uint64_t pos = 0;
        while (pos + uint64_t(n) <= end) {
            uint64_t v;
            if (n <= BIT_WINDOW_BITS) {
                v = r.read_bits(n);
            } else {
                v = r.peek_at(r.pos, n);
                r.skip_bits(n);
            }
            ASSERT_EQ(v, reference_bits(bytes, pos, n)) << pos;
            pos += uint64_t(n);
        }
        ASSERT_EQ(r.pos, pos);
    }
}

TEST(BitCursor, MovesBackAndForth) {
    const std::vector<unsigned char> bytes = random_bytes(32, 5);
    struct row {
        const char* name;
        uint64_t start;
        long back;  // unread_bits(back); negative moves forward
        uint64_t end;
    } rows[] = {
        {"3 at offset 1", 41, 3, 38},
        {"0", 43, 0, 43},
        {"16 aligned", 40, 16, 24},
        {"forward 5 from offset 6", 22, -5, 27},
        {"back to the start", 70, 70, 0},
        {"back across the window's reload", 150, 100, 50},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bit_cursor b{};
        b.start(bytes.data());
        b.skip_bits(37);  // the window loaded elsewhere first
        b.seek(r.start);
        ASSERT_EQ(b.peek_bits(BIT_WINDOW_BITS), reference_bits(bytes, r.start, BIT_WINDOW_BITS));
        b.unread_bits(r.back);
        EXPECT_EQ(b.pos, r.end);
        EXPECT_EQ(b.peek_bits(BIT_WINDOW_BITS), reference_bits(bytes, r.end, BIT_WINDOW_BITS));
    }
    for (int offset = 0; offset < 8; ++offset) {
        bit_cursor b{};
        b.start(bytes.data() + 3);
        b.skip_bits(offset);
        EXPECT_EQ(b.byte_ptr(), bytes.data() + 3);
        EXPECT_EQ(b.bit_offset(), offset);
        EXPECT_EQ(b.bits_to_byte_boundary(), offset == 0 ? 0 : 8 - offset);
    }
    // Values the standard's bit order gives by hand: MSB first, across bytes.
    const unsigned char known[16] = {0xA5, 0xF0, 0x00, 0x3C, 0xC3, 0xFF, 0x81};
    bit_cursor b{};
    b.start(known);
    EXPECT_EQ(b.read_bits(4), 0xAu);
    EXPECT_EQ(b.read_bits(8), 0x5Fu);
    b.seek(31);
    EXPECT_EQ(b.read_bits(16), 0x61FFu);
    EXPECT_EQ(b.peek_at(31, 17), 0xC3FFu);
    b.seek(24);
    EXPECT_EQ(b.read_byte(), 0x3Cu);
    EXPECT_EQ(b.read_bit(), 1u);
    EXPECT_EQ(b.read_bit(), 1u);
    EXPECT_EQ(b.read_bits(3), 0u);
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
    EXPECT_EQ(f.bits.byte_ptr(), s.frame_data + 17);
    EXPECT_EQ(f.bits.bit_offset(), 0);
    EXPECT_EQ(f.bits.peek_bits(8), 0x99u);
    EXPECT_EQ(s.frame_data[-1], 0x77);  // nothing copied
    EXPECT_EQ(s.frame_data[16], 0x99);

    f.bits.skip_bits(3);
    attach_main_data(&f, 300);
    ASSERT_EQ(f.bits.byte_ptr(), s.frame_data + 17 - 300);
    EXPECT_EQ(f.bits.bit_offset(), 0);
    EXPECT_EQ(f.bits.peek_bits(8), 0x11u);  // the window holds the copied bytes
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(f.bits.byte_ptr()[i], i < 100 ? 0x11 : i - 100);
    }
    EXPECT_EQ(s.frame_data[17], 0x99);    // the frame's own main data follows
    EXPECT_EQ(s.frame_data[-284], 0x77);  // headroom in front of the copy untouched
}

}  // namespace
