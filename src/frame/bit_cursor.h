// The decoder's one bit cursor: the bits of a frame body or of the Layer III main data, most
// significant bit of each byte first (ISO/IEC 11172-3 2.1), read through a 64-bit window.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstring>

// The big-endian 64-bit word at p (any alignment).
inline uint64_t load_big_endian_64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// Bits of a window loaded at any bit position that are valid: 64 less the at most 7 bits of its
// first byte that lie before the position.
inline constexpr int BIT_LOAD_BITS = 57;
// The 64 bits from bit position pos of base on, the first in bit 63 (BIT_LOAD_BITS or more
// valid).
inline uint64_t load_bits_at(const unsigned char* base, uint64_t pos) {
    return load_big_endian_64(base + (pos >> 3)) << (pos & 7);
}
// Bits the window always holds from the cursor on: the longest field read_bits and peek_bits
// take (16, the CRC word; Layer III side information reads at most 12, its pair look-up peeks
// 10). Fewer bits here would mean fewer loads.
inline constexpr int BIT_WINDOW_BITS = 16;

// A bit position in a byte buffer and the window of the bits from there on. The hot loops copy
// the cursor into a local so that position and window stay in registers, and store it back.
// The window is loaded when the cursor is put somewhere (start, seek): the bytes must be in
// place by then.
//
// No operation tests a bound: every load takes the 8 bytes at the position's byte, so up to 8
// bytes behind the last bit read must be readable. The frame buffers keep FRAME_GUARD_BYTES of
// zeros behind every body for that; a decoder checks the position against its block's end
// where the stream gives one (part2_3_length).
struct bit_cursor {
    const unsigned char* base;  // bit position 0 is the most significant bit of base[0]
    uint64_t pos;               // bit position of the next unread bit
    uint64_t window;            // the bits from pos on, the next one in bit 63
    uint64_t refill_at;         // window holds BIT_WINDOW_BITS or more while pos <= refill_at

    // Puts the cursor at bit 0 of p.
    void start(const unsigned char* p) {
        base = p;
        pos = 0;
        refill();
    }
    // Puts the cursor at bit position p from base (backwards as well).
    void seek(uint64_t p) {
        pos = p;
        refill();
    }
    // Loads the window at pos: 64 - (pos & 7) bits are valid.
    void refill() {
        window = load_at(pos);
        refill_at = (pos & ~uint64_t(7)) + (64 - BIT_WINDOW_BITS);
    }

    // The 64 bits from bit position p on (BIT_LOAD_BITS or more valid), the cursor left where it
    // is: for fields at known positions and for codes longer than the window holds.
    uint64_t load_at(uint64_t p) const { return load_bits_at(base, p); }
    // The n bits (1..BIT_LOAD_BITS) at bit position p.
    uint64_t peek_at(uint64_t p, int n) const { return load_at(p) >> (64 - n); }

    // The next n bits (1..BIT_WINDOW_BITS), not consumed.
    unsigned peek_bits(int n) const { return unsigned(window >> (64 - n)); }
    // Passes over the next n bits (0..63; more with seek).
    void skip_bits(int n) {
        pos += uint64_t(n);
        window <<= n;
        if (pos > refill_at) refill();
    }
    // Passes over the next n bits (0..BIT_LOAD_BITS - BIT_WINDOW_BITS) with the window loaded
    // afresh at the old position: no branch, and the load does not wait on n.
    void skip_reloaded(int n) {
        refill();
        pos += uint64_t(n);
        window <<= n;
    }
    // The next n bits (0..BIT_WINDOW_BITS) as an unsigned value; 0 for n = 0.
    unsigned read_bits(int n) {
        const unsigned v = unsigned((window >> 1) >> (63 - n));
        skip_bits(n);
        return v;
    }
    // The next bit.
    unsigned read_bit() {
        const unsigned v = unsigned(window >> 63);
        skip_bits(1);
        return v;
    }
    // The byte at the cursor (used only when it is byte-aligned); advances one byte.
    unsigned read_byte() { return read_bits(8); }
    // Moves the cursor back n bits (forward for negative n).
    void unread_bits(long n) { seek(pos - uint64_t(n)); }

    // The byte that holds the next bit, and how many bits of it were read (0..7).
    const unsigned char* byte_ptr() const { return base + (pos >> 3); }
    int bit_offset() const { return int(pos & 7); }
    // Bits up to the next byte boundary, 0..7.
    int bits_to_byte_boundary() const { return int(-pos & 7); }
};
