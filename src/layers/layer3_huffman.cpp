// Layer III Huffman decoding and requantisation in one pass (ISO/IEC 11172-3 2.4.3.4.5 to
// 2.4.3.4.8): big-values pairs with linbits, the count1 quadruples under the bit budget, band
// gains from the scale factors, and short-block values placed in the short IMDCT's order.
// SPDX-License-Identifier: MIT
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "frame/frame.h"
#include "layers/layers_internal.h"

#if QUOBEL_HAS_SSE2
#include <xmmintrin.h>
#elif QUOBEL_HAS_NEON
#include <arm_neon.h>
#endif

namespace {

// Multi-bit lookup of the code trees. The first level takes 8 bits, deeper levels 4. An entry
// >= 0 is a leaf: (bits used at this level << 8) | leaf value; an entry -n continues with the
// next level's subtable at pool offset n. Decoding through it consumes exactly the bits the
// bit-by-bit walk of the pre-order tree would read, and gives the same leaf.
constexpr int FIRST_LEVEL_BITS = 8;
constexpr int NEXT_LEVEL_BITS = 4;
constexpr int LOOKUP_POOL_ENTRIES = 12288;

int16_t lookup_pool[LOOKUP_POOL_ENTRIES];
int lookup_pool_used;
int32_t big_value_lookup[HUFFMAN_TABLE_COUNT];  // pool offset of each table's first level
int32_t count1_lookup[2];

// Walks at most `bits` steps from node for each pattern; returns the subtable's pool offset.
int build_lookup_level(const int16_t* tree, int node, int bits) {
    const int base = lookup_pool_used;
    lookup_pool_used += 1 << bits;
    if (lookup_pool_used > LOOKUP_POOL_ENTRIES) abort();  // capacity is a build-time constant
    for (int pattern = 0; pattern < (1 << bits); ++pattern) {
        int p = node;
        int used = 0;
        while (tree[p] < 0 && used < bits) {
            const int bit = (pattern >> (bits - 1 - used)) & 1;
            p = bit ? p + 1 - tree[p] : p + 1;
            ++used;
        }
        if (tree[p] >= 0) {
            lookup_pool[base + pattern] = int16_t((used << 8) | tree[p]);
        } else {
            const int sub = build_lookup_level(tree, p, NEXT_LEVEL_BITS);
            lookup_pool[base + pattern] = int16_t(-sub);
        }
    }
    return base;
}

// Second lookup of the big-value tables: the first PAIR_LOOKUP_BITS bits of a pair give both
// values already requantised to +-n^(4/3) (multiplied by the band gain when stored) when the
// codeword and its sign bits fit in them and no linbits follow; 0 bits used sends the pair to
// the general decoding. The results equal the general path: the sign flip commutes with the
// gain multiplication. Ten bits take most pairs of the tables of long codes as well. The bits
// used, on which the next look-up waits, are a table of their own, small enough to stay in the
// first-level cache (2 KiB per tree); the values (8 KiB per tree) are read beside it.
// When the next pair's code and signs also fit in the same bits, the entry covers both, so one
// look-up advances by two pairs (most pairs of the small tables take two to five bits); the
// second pair's values are the entry of the bits after the first pair.
constexpr int PAIR_LOOKUP_BITS = 10;
struct pair_code {
    uint8_t used;  // bits of code and signs of the pairs it covers; 0: general decoding
    // Bits 0-3: the first pair's bits of code and signs; bit 4: the next pair is in the bits
    // too; bit 5: a value of the first pair is non-zero, bit 6: of the second.
    uint8_t info;

    int first() const { return info & 15; }
    int pairs() const { return 1 + ((info >> 4) & 1); }
    int nonzero() const { return info >> 5; }
};
struct pair_values {
    float x, y;
};
constexpr int PAIR_LOOKUP_ROWS = 16;  // distinct trees of the big-value tables
pair_code pair_codes[PAIR_LOOKUP_ROWS][1 << PAIR_LOOKUP_BITS];
pair_values pair_lookup[PAIR_LOOKUP_ROWS][1 << PAIR_LOOKUP_BITS];
int32_t pair_lookup_row[HUFFMAN_TABLE_COUNT];

void build_pair_lookup(pair_code* codes, pair_values* row, const huffman_code_table& table) {
    for (int pattern = 0; pattern < (1 << PAIR_LOOKUP_BITS); ++pattern) {
        codes[pattern] = {0, 0};
        row[pattern] = {0.0f, 0.0f};
        const int16_t* tree = table.tree;
        int p = 0, used = 0;
        auto bit = [&](int i) { return (pattern >> (PAIR_LOOKUP_BITS - 1 - i)) & 1; };
        while (tree[p] < 0 && used < PAIR_LOOKUP_BITS) p = bit(used++) ? p + 1 - tree[p] : p + 1;
        if (tree[p] < 0 || table.tree_entries == 1) continue;
        const int x = tree[p] >> 4, y = tree[p] & 15;
        if (table.linbits && (x == 15 || y == 15)) continue;
        if (used + (x != 0) + (y != 0) > PAIR_LOOKUP_BITS) continue;
        float vx = pow43_table[x], vy = pow43_table[y];
        if (x && bit(used++)) vx = -vx;
        if (y && bit(used++)) vy = -vy;
        codes[pattern] = {uint8_t(used), uint8_t(used | ((x | y) ? 1 << 5 : 0))};
        row[pattern] = {vx, vy};
    }
    // Two pairs: the bits after the first pair, filled with zeros, hold the second when its
    // entry uses no more than the bits that are left.
    pair_code single[1 << PAIR_LOOKUP_BITS];
    std::memcpy(single, codes, sizeof single);
    for (int pattern = 0; pattern < (1 << PAIR_LOOKUP_BITS); ++pattern) {
        const pair_code& c = single[pattern];
        if (c.used == 0) continue;
        const pair_code& next = single[(pattern << c.used) & ((1 << PAIR_LOOKUP_BITS) - 1)];
        if (next.used == 0 || c.used + next.used > PAIR_LOOKUP_BITS) continue;
        codes[pattern] = {uint8_t(c.used + next.used),
                          uint8_t(c.used | 1 << 4 | (c.nonzero() | next.nonzero() << 1) << 5)};
    }
}

// The same for the count1 tables: the first PAIR_LOOKUP_BITS bits give the four values as +-1
// or 0 when the codeword and its sign bits fit in them. bits = bits used, QUAD_GENERAL for the
// general decoding (larger than any budget check allows, part 3 being at most 4095 bits);
// nonzero: bit 0 for the first pair of values, bit 1 for the second. Codes and values are apart
// as for the pairs.
constexpr uint16_t QUAD_GENERAL = 0xFFFF;
struct quad_code {
    uint16_t bits;
    uint16_t nonzero;
};
struct alignas(16) quad_values {
    float v[4];
};
quad_code quad_codes[2][1 << PAIR_LOOKUP_BITS];
quad_values quad_lookup[2][1 << PAIR_LOOKUP_BITS];

void build_quad_lookup(quad_code* codes, quad_values* row, const huffman_code_table& table) {
    for (int pattern = 0; pattern < (1 << PAIR_LOOKUP_BITS); ++pattern) {
        codes[pattern] = {QUAD_GENERAL, 0};
        row[pattern] = {{0.0f, 0.0f, 0.0f, 0.0f}};
        int p = 0, used = 0;
        auto bit = [&](int i) { return (pattern >> (PAIR_LOOKUP_BITS - 1 - i)) & 1; };
        while (table.tree[p] < 0 && used < PAIR_LOOKUP_BITS) p = bit(used++) ? p + 1 - table.tree[p] : p + 1;
        if (table.tree[p] < 0) continue;
        const int quad = table.tree[p];
        if (used + __builtin_popcount(unsigned(quad)) > PAIR_LOOKUP_BITS) continue;
        quad_values e = {{0.0f, 0.0f, 0.0f, 0.0f}};
        int nonzero = 0;
        for (int k = 0; k < 4; ++k)
            if (quad & (8 >> k)) {
                e.v[k] = bit(used++) ? -1.0f : 1.0f;
                nonzero |= k < 2 ? 1 : 2;
            }
        codes[pattern] = {uint16_t(used), uint16_t(nonzero)};
        row[pattern] = e;
    }
}

// Decodes one codeword from the window; sets used to its length.
inline int decode_codeword(const int16_t* first_level, uint64_t window, int* used) {
    int e = first_level[window >> (64 - FIRST_LEVEL_BITS)];
    if (e >= 0) {
        *used = e >> 8;
        return e & 0xFF;
    }
    int consumed = FIRST_LEVEL_BITS;
    for (;;) {
        e = lookup_pool[-e + int((window << consumed) >> (64 - NEXT_LEVEL_BITS))];
        if (e >= 0) break;
        consumed += NEXT_LEVEL_BITS;
    }
    *used = consumed + (e >> 8);
    return e & 0xFF;
}

inline float with_sign(float magnitude, uint64_t sign_bit) {
    uint32_t u;
    std::memcpy(&u, &magnitude, sizeof u);
    u ^= uint32_t(sign_bit) << 31;
    std::memcpy(&magnitude, &u, sizeof u);
    return magnitude;
}

// One big value v of a pair: its linbits (v = 15), its sign bit (v > 0) and the requantised
// value; w is the bit window after what used counts so far.
inline float requantise(int v, int linbits, float gain, uint64_t& w, int& used) {
    if (v == 0) return 0.0f;
    if (v == 15 && linbits) {
        v += int(w >> (64 - linbits));
        w <<= linbits;
        used += linbits;
    }
    const float value = with_sign(pow43_table[v] * gain, w >> 63);
    w <<= 1;
    ++used;
    return value;
}

// The look-ups peek their bits from the cursor's window.
static_assert(PAIR_LOOKUP_BITS <= BIT_WINDOW_BITS);

// A pair in the general way (longer codes, linbits): the position after it and its leaf.
struct general_pair {
    uint64_t pos;
    int leaf;
};
[[gnu::noinline]] general_pair decode_general_pair(const unsigned char* base, uint64_t pos,
                                                   const int16_t* first_level, int linbits,
                                                   float gain, float* out, int step) {
    uint64_t v = load_bits_at(base, pos);
    int used;
    const int leaf = decode_codeword(first_level, v, &used);
    v <<= used;
    out[0] = requantise(leaf >> 4, linbits, gain, v, used);
    out[step] = requantise(leaf & 15, linbits, gain, v, used);
    return {pos + uint64_t(used), leaf};
}

// The n pairs (n >= 1) of one band entry into out, STEP apart (1 long, 3 short window); returns
// non-zero when a value is. Two pairs a look-up while two are left: the second pair's place is
// stored either way, and with one pair the next look-up overwrites it. Always inlined: the
// decoder is instantiated once per kernel row, which would otherwise make it a call.
template <int STEP>
[[gnu::always_inline]] inline int decode_pair_run(bit_cursor& b, const pair_code* codes,
                                                  const pair_values* pairs,
                                                  const int16_t* first_level, int linbits,
                                                  float gain, float* out, int n) {
    int nonzero = 0;
    auto general = [&](float* at) {
        const general_pair g =
            decode_general_pair(b.base, b.pos, first_level, linbits, gain, at, STEP);
        nonzero |= g.leaf;
        b.seek(g.pos);
    };
    float* const last = out + 2 * STEP * (n - 1);
    while (out < last) {
        const int index = int(b.peek_bits(PAIR_LOOKUP_BITS));
        const pair_code c = codes[index];
        if (__builtin_expect(c.used == 0, 0)) {
            general(out);
            out += 2 * STEP;
            continue;
        }
        const pair_values& e = pairs[index];
        const pair_values& f = pairs[int((b.window << c.first()) >> (64 - PAIR_LOOKUP_BITS))];
        out[0] = e.x * gain;
        out[STEP] = e.y * gain;
        out[2 * STEP] = f.x * gain;
        out[3 * STEP] = f.y * gain;
        nonzero |= c.nonzero();
        // A fresh window read at the old position (its load does not wait on this look-up),
        // so no branch decides when to refill.
        b.skip_reloaded(c.used);
        out += 2 * STEP * c.pairs();
    }
    if (out == last) {  // the entry's last pair alone
        const int index = int(b.peek_bits(PAIR_LOOKUP_BITS));
        const pair_code c = codes[index];
        if (c.used) {
            const pair_values& e = pairs[index];
            out[0] = e.x * gain;
            out[STEP] = e.y * gain;
            nonzero |= c.nonzero() & 1;
            b.skip_bits(c.first());
        } else {
            general(out);
        }
    }
    return nonzero;
}

inline float band_gain(int index) { return index < GAIN_TABLE_SIZE ? gain_table[index] : 0.0f; }

// The walk through one band list, shared by both regions.
struct band_walk {
    const band_map_entry* entry;  // next entry to take
    int pairs_left;               // pairs left in the current entry
    int position;                 // next coefficient
    int step;                     // 1 long, 3 short window
    int window;                   // 0..2, 3 long
    int band;                     // current band number
    float gain;                   // requantisation gain of the current band
    const int32_t* scale_factor;  // next scale factor
    const int32_t* pretab;        // next pretab entry (long blocks)
    int shift;                    // 1 + scalefac_scale
    const granule_info* gi;
    bool is_long;

    void next_entry() {
        const band_map_entry& e = *entry++;
        pairs_left = e.pairs;
        band = e.sfb;
        if (is_long) {
            gain = band_gain(gi->global_gain_base + ((*scale_factor++ + *pretab++) << shift));
            return;
        }
        position = e.start;
        window = e.window;
        step = window == 3 ? 1 : 3;
        const int base = window == 3 ? gi->global_gain_base : gi->window_gain_base[window];
        gain = band_gain(base + (*scale_factor++ << shift));
    }
};

// The stores of four count1 values times the band gain, the only part of the decoding that
// differs per kernel row: one product at a time, or four lanes (the same products).
struct quad_store_scalar {
    using gain_type = float;
    static float gain(float g) { return g; }
    static void store(float* out, const float* v, float g) {
        for (int k = 0; k < 4; ++k) out[k] = v[k] * g;
    }
};
#if QUOBEL_HAS_SSE2
struct quad_store_sse2 {
    using gain_type = __m128;
    static __m128 gain(float g) { return _mm_set1_ps(g); }
    static void store(float* out, const float* v, __m128 g) {
        _mm_storeu_ps(out, _mm_mul_ps(_mm_load_ps(v), g));
    }
};
#elif QUOBEL_HAS_NEON
struct quad_store_neon {
    using gain_type = float32x4_t;
    static float32x4_t gain(float g) { return vdupq_n_f32(g); }
    static void store(float* out, const float* v, float32x4_t g) {
        vst1q_f32(out, vmulq_f32(vld1q_f32(v), g));
    }
};
#endif

}  // namespace

void build_huffman_lookup() {
    lookup_pool_used = 0;
    const int16_t* built_trees[HUFFMAN_TABLE_COUNT];
    int32_t built_offsets[HUFFMAN_TABLE_COUNT];
    int built = 0;
    for (int t = 0; t < HUFFMAN_TABLE_COUNT; ++t) {
        const int16_t* tree = huffman_code_tables[t].tree;
        int i = 0;
        while (i < built && built_trees[i] != tree) ++i;
        if (i == built) {
            built_trees[built] = tree;
            built_offsets[built++] = build_lookup_level(tree, 0, FIRST_LEVEL_BITS);
        }
        big_value_lookup[t] = built_offsets[i];
    }
    // Pair lookups per distinct tree and linbits kind (the shared trees of tables 16..31 all
    // have linbits).
    int rows = 0;
    for (int t = 0; t < HUFFMAN_TABLE_COUNT; ++t) {
        int same = 0;
        while (same < t && (huffman_code_tables[same].tree != huffman_code_tables[t].tree ||
                            (huffman_code_tables[same].linbits != 0) != (huffman_code_tables[t].linbits != 0)))
            ++same;
        if (same == t) {
            if (rows == PAIR_LOOKUP_ROWS) abort();  // capacity is a build-time constant
            build_pair_lookup(pair_codes[rows], pair_lookup[rows], huffman_code_tables[t]);
            pair_lookup_row[t] = rows++;
        } else {
            pair_lookup_row[t] = pair_lookup_row[same];
        }
    }
    for (int t = 0; t < 2; ++t)
        build_quad_lookup(quad_codes[t], quad_lookup[t], count1_code_tables[t]);
    for (int t = 0; t < 2; ++t) count1_lookup[t] = build_lookup_level(count1_code_tables[t].tree, 0, FIRST_LEVEL_BITS);
}

namespace {

// decode_granule_spectrum with the count1 stores of Q.
template <class Q>
int spectrum_text(bit_cursor* in, float* coefficients, const int32_t* scale_factors,
                  granule_info* gi, int sampling_frequency, int scale_factor_bits,
                  int output_subbands) {
    // Bit position where this granule's part 3 ends (it may lie before the start when the scale
    // factors alone exceed part2_3_length).
    const int64_t end = int64_t(in->pos) + gi->part2_3_length - scale_factor_bits;

    const bool is_short = gi->block_type == 2;
    const int kind = !is_short ? BAND_MAP_LONG : gi->mixed_block_flag ? BAND_MAP_MIXED : BAND_MAP_SHORT;
    band_walk walk;
    walk.entry = band_map[sampling_frequency][kind];
    walk.pairs_left = 0;
    walk.position = 0;
    walk.step = 1;
    walk.window = 3;
    walk.band = 0;
    walk.gain = 0.0f;
    walk.scale_factor = scale_factors;
    walk.pretab = gi->preflag ? preemphasis : no_preemphasis;
    walk.shift = 1 + gi->scalefac_scale;
    walk.gi = gi;
    walk.is_long = !is_short;

    int last_band[4] = {-1, -1, -1, -1};
    if (kind == BAND_MAP_MIXED) last_band[0] = last_band[1] = last_band[2] = 2;
    // Short lists jump between windows; clear them first. Long blocks clear behind the data.
    if (is_short) std::memset(coefficients, 0, GRANULE_LINES * sizeof(float));

    const int bv = gi->big_values;
    const int r1 = gi->region1_start, r2 = gi->region2_start;
    int region_pairs[3];
    region_pairs[0] = bv <= r1 ? bv : r1;
    region_pairs[1] = bv <= r1 ? 0 : bv <= r2 ? bv - r1 : r2 - r1;
    region_pairs[2] = bv <= r2 ? 0 : bv - r2;

    bit_cursor bits = *in;  // in registers while the granule is read
    uint64_t& pos = bits.pos;
    const uint64_t& w = bits.window;
    auto refill = [&] { bits.refill(); };
    auto advance = [&](int n) { bits.skip_bits(n); };

    for (int r = 0; r < 3; ++r) {
        int count = region_pairs[r];
        if (count <= 0) continue;
        const huffman_code_table& table = huffman_code_tables[gi->table_select[r]];
        const int16_t* first_level = lookup_pool + big_value_lookup[gi->table_select[r]];
        const int linbits = table.linbits;
        const bool no_bits = table.tree_entries == 1;  // tables 0, 4, 14: (0, 0), no bits
        const pair_code* codes = pair_codes[pair_lookup_row[gi->table_select[r]]];
        const pair_values* pairs = pair_lookup[pair_lookup_row[gi->table_select[r]]];
        while (count > 0) {
            if (walk.pairs_left == 0) walk.next_entry();
            int n = count < walk.pairs_left ? count : walk.pairs_left;
            count -= n;
            walk.pairs_left -= n;
            const float gain = walk.gain;
            const int step = walk.step;
            float* out = coefficients + walk.position;
            walk.position += 2 * n * step;
            if (no_bits) {
                for (int i = 0; i < n; ++i, out += 2 * step) out[0] = out[step] = 0.0f;
                continue;
            }
            const int nonzero =
                step == 1
                    ? decode_pair_run<1>(bits, codes, pairs, first_level, linbits, gain, out, n)
                    : decode_pair_run<3>(bits, codes, pairs, first_level, linbits, gain, out, n);
            if (nonzero) last_band[walk.window] = walk.band;
        }
    }

    // Count1 region: quadruples of magnitude 0 or 1 while the budget lasts.
    int quad_limit = (288 - bv) / 2;
    const int16_t* quad_level = lookup_pool + count1_lookup[gi->count1table_select];
    const quad_code* quad_bits = quad_codes[gi->count1table_select];
    const quad_values* quads = quad_lookup[gi->count1table_select];
    while (quad_limit > 0 && int64_t(pos) < end) {
        if (!is_short) {
            // Long blocks: the quadruples of the current band whose code and signs fit in the
            // lookup and the budget, four values per store.
            if (walk.pairs_left == 0) walk.next_entry();
            const int n = quad_limit < (walk.pairs_left >> 1) ? quad_limit : walk.pairs_left >> 1;
            const typename Q::gain_type gain = Q::gain(walk.gain);
            float* out = coefficients + walk.position;
            int done = 0, nonzero = 0;
            for (; done < n; ++done, out += 4) {
                const int index = int(w >> (64 - PAIR_LOOKUP_BITS));
                const quad_code q = quad_bits[index];
                if (int64_t(pos) + q.bits > end) break;
                Q::store(out, quads[index].v, gain);
                nonzero |= q.nonzero;
                bits.skip_reloaded(q.bits);  // as the pairs: no branch decides when to refill
            }
            walk.pairs_left -= 2 * done;
            walk.position += 4 * done;
            quad_limit -= done;
            if (nonzero) last_band[3] = walk.band;
            if (done == n && n > 0) continue;
            if (quad_limit <= 0 || int64_t(pos) >= end) break;
        }
        // One quadruple in the general way: across a band boundary, short blocks, longer codes
        // (a count1 code and its signs take at most 10 bits, which the window holds).
        uint64_t v = w;
        const int index = int(v >> (64 - PAIR_LOOKUP_BITS));
        const quad_code q = quad_bits[index];
        const float* qv = quads[index].v;
        if (int64_t(pos) + q.bits <= end && walk.pairs_left >= 2) {
            // Code and signs within the budget, both pairs in the current band entry.
            walk.pairs_left -= 2;
            const float gain = walk.gain;
            const int step = walk.step;
            float* out = coefficients + walk.position;
            out[0] = qv[0] * gain;
            out[step] = qv[1] * gain;
            out[2 * step] = qv[2] * gain;
            out[3 * step] = qv[3] * gain;
            walk.position += 4 * step;
            if (q.nonzero) last_band[walk.window] = walk.band;
            advance(q.bits);
            --quad_limit;
            continue;
        }
        if (int64_t(pos) + q.bits <= end) {  // the same across a band boundary
            for (int half = 0; half < 2; ++half) {
                if (walk.pairs_left == 0) walk.next_entry();
                --walk.pairs_left;
                if ((q.nonzero >> half) & 1) last_band[walk.window] = walk.band;
                coefficients[walk.position] = qv[2 * half] * walk.gain;
                coefficients[walk.position + walk.step] = qv[2 * half + 1] * walk.gain;
                walk.position += 2 * walk.step;
            }
            advance(q.bits);
            --quad_limit;
            continue;
        }
        int used;
        const int quad = decode_codeword(quad_level, v, &used);
        const int64_t remaining = end - int64_t(pos);
        if (used > remaining) {  // the code cannot be finished: read what is left, value 0
            pos = uint64_t(end);
            break;
        }
        pos += uint64_t(used);
        v <<= used;
        bool stop = false;
        for (int k = 0; k < 4; ++k) {
            if ((k & 1) == 0) {
                if (walk.pairs_left == 0) walk.next_entry();
                --walk.pairs_left;
            }
            float value = 0.0f;
            if (quad & (8 >> k)) {
                last_band[walk.window] = walk.band;
                if (int64_t(pos) == end) {  // no sign bit left: the region ends here
                    stop = true;
                    break;
                }
                value = with_sign(walk.gain, v >> 63);
                v <<= 1;
                ++pos;
            }
            coefficients[walk.position] = value;
            walk.position += walk.step;
        }
        if (stop) break;
        refill();
        --quad_limit;
    }

    // Zero fill of long blocks behind the last stored value.
    if (!is_short)
        std::memset(coefficients + walk.position, 0,
                    size_t(GRANULE_LINES - walk.position) * sizeof(float));

    const int s = sampling_frequency;
    if (is_short) {
        for (int w = 0; w < 3; ++w) gi->short_sfb_end[w] = last_band[w] + 1;
        gi->long_sfb_end = last_band[3] + 1;
        int m = last_band[0];
        if (last_band[1] > m) m = last_band[1];
        if (last_band[2] > m) m = last_band[2];
        gi->subband_limit = m < 0 ? long_subband_limit[s][last_band[3] + 1] : short_subband_limit[s][m + 1];
    } else {
        gi->long_sfb_end = last_band[3] + 1;
        gi->subband_limit = long_subband_limit[s][last_band[3] + 1];
    }
    if (gi->subband_limit > output_subbands) gi->subband_limit = output_subbands;

    const int result = int64_t(pos) > end ? 1 : 0;
    if (!result) bits.seek(uint64_t(end));  // skip the rest of part 3
    *in = bits;
    return result;
}

}  // namespace

// Rows by kernel_arch, the scalar row first (the AVX2 row stores with SSE2).
const spectrum_kernels spectrum_kernel_table[KERNEL_ARCHES] = {
    {spectrum_text<quad_store_scalar>},
#if QUOBEL_HAS_SSE2
    {spectrum_text<quad_store_sse2>},
    {spectrum_text<quad_store_sse2>},
#elif QUOBEL_HAS_NEON
    {spectrum_text<quad_store_neon>},
#endif
};
static_assert(std::size(spectrum_kernel_table) == KERNEL_ARCHES);

int decode_granule_spectrum(kernel_arch arch, bit_cursor* bits, float* coefficients,
                            const int32_t* scale_factors, granule_info* gi, int sampling_frequency,
                            int scale_factor_bits, int output_subbands) {
    return spectrum_kernel_table[arch].decode(bits, coefficients, scale_factors, gi,
                                              sampling_frequency, scale_factor_bits,
                                              output_subbands);
}
