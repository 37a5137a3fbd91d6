// Layer III bitstream writer for tests: random but valid frames, reproducible from --seed, with
// the coding tools an encoder seldom or never uses (mixed blocks, every block type, intensity and
// MS stereo, scfsi, every Huffman table, preflag, subblock gains, region boundaries, long
// reservoir back references, CRC). Syntax of ISO/IEC 11172-3 2.4.1.7 and 2.4.2.7, LSF fields of
// ISO/IEC 13818-3. Huffman codes are read from huffman.txt, band edges from
// scalefactor_bands.txt (tests/reference, or the folder given with --tables).
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Exit status 2 is shared by this function and usage(); a failed write of the output file makes
// main return 1 instead.
[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "write_l3: %s\n", why.c_str());
    std::exit(2);
}

// ---- Random numbers (xorshift64*, fully determined by the seed) ----
struct rng_state {
    // A state of zero would stay zero through every shift and xor, so main must seed this before
    // the first draw.
    uint64_t s;
    uint32_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return (uint32_t)((s * 2685821657736338717ull) >> 32);
    }
    // For n <= 0 the result is 0 and no number is drawn. For n = 1 the result is also 0, but a
    // draw is consumed. Adding, removing or reordering draws changes every later choice of a given
    // seed.
    int below(int n) { return n <= 0 ? 0 : (int)(next() % (uint32_t)n); }
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }  // inclusive
    // next() is below 2^32, so p = 1.0 is true for every draw and p = 0.0 for none; either way one
    // number is consumed.
    bool chance(double p) { return next() < p * 4294967296.0; }
};
rng_state rng{0};

// ---- Tables ----
struct code {
    // An entry that no table row filled keeps length 0, and bit_writer::put then writes nothing
    // for it.
    int len = 0;
    uint32_t bits = 0;
};
struct big_table {
    bool defined = false;
    int linbits = 0;
    int size = 0;  // values 0..size-1 before linbits
    // Indexed by the magnitudes of the pair, x first. With linbits, index 15 doubles as the escape
    // for 15 and above.
    code codes[16][16];
};
big_table big_tables[32];
code count1_codes[2][16];

struct band_row {
    // 23 edges enclose 22 long bands, and the 14 short edges enclose 13 bands. The last band of
    // each kind has no transmitted scale factor.
    int long_bound[23];
    int short_bound[14];  // per window, lines
};
band_row bands[9];
// The order carries meaning: indices 0..2 are MPEG-1, 3..5 MPEG-2 and 6..8 MPEG-2.5, and the index
// modulo 3 is the sampling-frequency field of the header.
constexpr int rates_hz[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

// The first character becomes the most significant bit, so "001" gives len 3 and bits 1. The
// length has to be kept separately, because leading zeros vanish from the number.
code parse_code(const std::string& text) {
    code c;
    c.len = (int)text.size();
    for (char ch : text) c.bits = c.bits << 1 | (uint32_t)(ch == '1');
    return c;
}

void load_tables(const std::string& dir) {
    std::ifstream huff(dir + "/huffman.txt");
    if (!huff) die("cannot read " + dir + "/huffman.txt");
    std::string line;
    // These two say where a row of codes belongs: a "table" line sets current and clears count1, a
    // "count1" line does the reverse. Before the first heading both are -1 and a row is ignored.
    int current = -1, count1 = -1, row = 0;
    while (std::getline(huff, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "table") {
            std::string key;
            int lin = 0, s = 0;
            in >> current >> key;
            count1 = -1;
            row = 0;
            // current is already set here, but defined stays false, so the table walk of the
            // "tables" profile passes over this number.
            if (key == "undefined") continue;
            std::string size_text;
            in >> lin >> key >> size_text;
            // atoi stops at the first character that is not a digit, so only the leading number of
            // the size field counts.
            s = std::atoi(size_text.c_str());
            big_tables[current].defined = true;
            big_tables[current].linbits = lin;
            big_tables[current].size = s;
        } else if (word == "count1") {
            std::string name;
            in >> name;
            count1 = name == "A" ? 0 : 1;
            current = -1;
            row = 0;
        } else if (count1 >= 0) {
            int v = std::atoi(word.c_str()), w, x, y, len;
            std::string bits;
            in >> w >> x >> y >> len >> bits;
            // The first value of the quadruple has weight 8 and the last weight 1. put_huffman
            // builds its index the same way, and the two must agree.
            count1_codes[count1][v * 8 + w * 4 + x * 2 + y] = parse_code(bits);
            row++;
        } else if (current >= 0) {
            int x = std::atoi(word.c_str()), y, len;
            std::string bits;
            in >> y >> len >> bits;
            big_tables[current].codes[x][y] = parse_code(bits);
            row++;
        }
    }
    // Marking table 0 as defined lets the table walk select it. Its maximum is 0, so random_value
    // yields only zeros for it and put_huffman skips its pairs.
    big_tables[0].defined = true;  // table 0: all values zero, no bits

    std::ifstream sfb(dir + "/scalefactor_bands.txt");
    if (!sfb) die("cannot read " + dir + "/scalefactor_bands.txt");
    // All nine rates need both a long and a short row, even though a run uses just one of them.
    bool have_long[9] = {}, have_short[9] = {};
    while (std::getline(sfb, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        int rate;
        std::string kind;
        in >> rate >> kind;
        int s = -1;
        for (int i = 0; i < 9; i++)
            if (rates_hz[i] == rate) s = i;
        // Rows for a rate that is not in rates_hz are skipped without an error.
        if (s < 0) continue;
        if (kind == "long") {
            for (int& b : bands[s].long_bound) in >> b;
            have_long[s] = true;
        } else {
            for (int& b : bands[s].short_bound) in >> b;
            have_short[s] = true;
        }
    }
    for (int s = 0; s < 9; s++)
        if (!have_long[s] || !have_short[s]) die("band table incomplete");
}

// Scale-factor bit widths of MPEG-1 scalefac_compress (ISO/IEC 11172-3 2.4.2.7).
constexpr int mpeg1_slen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                                   {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};
// nr_of_sfb_block of ISO/IEC 13818-3: [block kind: long, short, mixed][table][partition].
constexpr int lsf_partitions[3][6][4] = {
    {{6, 5, 5, 5}, {6, 5, 7, 3}, {11, 10, 0, 0}, {7, 7, 7, 0}, {6, 6, 6, 3}, {8, 8, 5, 0}},
    {{9, 9, 9, 9}, {9, 9, 12, 6}, {18, 18, 0, 0}, {12, 12, 12, 0}, {12, 9, 9, 6}, {15, 12, 9, 0}},
    {{6, 9, 9, 9}, {6, 9, 12, 6}, {15, 18, 0, 0}, {6, 15, 12, 0}, {6, 12, 9, 6}, {6, 18, 9, 0}}};
// Row 0 is MPEG-1, row 1 the LSF rates. Index 0 is the free-format code, so it carries no rate,
// and main searches from index 1.
constexpr int bitrates_kbps[2][15] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};

// LSF slens and partition table of a scalefac_compress value (ISO/IEC 13818-3 2.4.3.2).
struct lsf_layout {
    int slen[4];
    int table;
    int preflag;
};
// Splits the 9-bit value into mixed-radix digits. The ranges select the partition table, and
// intensity channels have ranges of their own after the low bit is dropped.
lsf_layout lsf_decode(int sfc, bool intensity_channel) {
    lsf_layout l{{0, 0, 0, 0}, 0, 0};
    if (!intensity_channel) {
        // Example: 399 gives 399 >> 4 = 24, hence slens 24 / 5 = 4 and 24 % 5 = 4, then 15 >> 2 =
        // 3 and 399 % 4 = 3.
        if (sfc < 400) l = {{(sfc >> 4) / 5, (sfc >> 4) % 5, (sfc % 16) >> 2, sfc % 4}, 0, 0};
        else if (sfc < 500) { int d = sfc - 400; l = {{(d >> 2) / 5, (d >> 2) % 5, d % 4, 0}, 1, 0}; }
        else { int d = sfc - 500; l = {{d / 3, d % 3, 0, 0}, 2, 1}; }
    } else {
        // The low bit is intensity_scale and has no influence on the widths. Example: c = 129
        // gives 129 / 36 = 3, 21 / 6 = 3 and 129 % 6 = 3, so the slens are 3, 3, 3, 0 with
        // partition table 3.
        int c = sfc >> 1;
        if (c < 180) l = {{c / 36, (c % 36) / 6, c % 6, 0}, 3, 0};
        else if (c < 244) { int d = c - 180; l = {{d >> 4, (d >> 2) % 4, d % 4, 0}, 4, 0}; }
        else { int d = c - 244; l = {{d / 3, d % 3, 0, 0}, 5, 0}; }
    }
    return l;
}

// ---- Bit writer ----
struct bit_writer {
    std::vector<uint8_t> bytes;
    // Exact number of bits written. part2_3_length needs this count, since bytes is rounded up to
    // whole bytes.
    long bits = 0;
    // Writes the low n bits of value, most significant first. A byte is appended only when its
    // first bit arrives, so the unused tail of the last byte is zero and n = 0 changes nothing.
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; i--) {
            if ((bits & 7) == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= (uint8_t)(0x80 >> (bits & 7));
            bits++;
        }
    }
    void put(const code& c) { put(c.bits, c.len); }
};

// ---- Profile: which coding tools the random choices may use ----
struct profile {
    bool short_blocks = false;   // start, short and stop blocks
    bool mixed = false;          // mixed short blocks
    bool ms = false;             // joint stereo with MS
    bool intensity = false;      // joint stereo with intensity stereo
    bool lsf_any_slen = false;   // LSF intensity: any slen (else slen 3, illegal position 7)
    bool scfsi = false;          // scale factors reused in granule 1
    bool all_tables = false;     // walk every Huffman table, large linbits values
    bool preflag = false;
    bool subblock = false;       // non-zero subblock gains
    bool regions = false;        // extreme region0_count / region1_count and big_values
    bool reservoir = false;      // long back references, very uneven frame sizes
};

// Items accumulate: each one switches tools on and none switches a tool off, so their order does
// not matter. An unknown item ends the program.
profile make_profile(const std::string& name) {
    profile p;
    std::stringstream list(name);
    std::string item;
    while (std::getline(list, item, ',')) {
        // "long" is accepted but sets nothing, because long blocks are what remains when the other
        // tools are off.
        if (item == "long") {
        } else if (item == "blocks") p.short_blocks = true;
        else if (item == "mixed") p.short_blocks = p.mixed = true;
        else if (item == "ms") p.ms = true;
        else if (item == "intensity") p.intensity = true;
        else if (item == "intensity-wide") p.intensity = p.lsf_any_slen = true;
        else if (item == "ms-intensity") p.ms = p.intensity = true;
        else if (item == "scfsi") p.scfsi = true;
        else if (item == "tables") p.all_tables = true;
        else if (item == "preflag") p.preflag = true;
        else if (item == "subblock") p.short_blocks = p.subblock = true;
        else if (item == "regions") p.regions = true;
        else if (item == "reservoir") p.reservoir = true;
        else if (item == "all") {
            // lsf_any_slen is left out here, so "all" keeps the fixed 3-bit intensity positions;
            // "all,intensity-wide" adds the wider ones.
            p.short_blocks = p.mixed = p.ms = p.intensity = p.scfsi = p.all_tables = true;
            p.preflag = p.subblock = p.regions = p.reservoir = true;
        } else die("unknown profile " + item);
    }
    return p;
}

// ---- Stream description ----
struct granule_channel {
    // part2_3_length is measured by a trial write in fill_granule_channel. It covers scale factors
    // and Huffman data and has to fit a 12-bit field.
    int part2_3_length = 0, big_values = 0, global_gain = 0, scalefac_compress = 0;
    int window_switching = 0, block_type = 0, mixed = 0;
    int table_select[3] = {0, 0, 0}, subblock_gain[3] = {0, 0, 0};
    int region0_count = 0, region1_count = 0;
    int preflag = 0, scalefac_scale = 0, count1table_select = 0;
    // Has no field in the side information: a decoder reads quadruples until part2_3_length is
    // used up, so that length must be exact to the bit.
    int count1 = 0;            // quadruples in the count1 region
    // Long blocks use 21 entries and short blocks 36; entries past scalefac_entries() are set to
    // zero.
    int scalefac[39] = {};     // in bitstream order
    int values[576] = {};      // quantised values in bitstream order
};

struct stream_config {
    int s = 0;            // sampling-frequency index 0..8
    bool lsf = false;
    int channels = 2;
    bool crc = false;
    int bitrate_index = 14;
    int kbps = 0;  // the bit rate the frame lengths follow (a free-format one outside the table)
    profile prof;
};
// Shared by nearly every function below. main fills it before the tables are loaded, and it stays
// unchanged from then on.
stream_config cfg;

// Band and window of every bitstream position of a granule (window 3: long band).
struct scan_map {
    int band[576], window[576];
};
scan_map scan_long, scan_short, scan_mixed;

// Needs cfg.s, cfg.lsf and the loaded band tables, so main calls it after load_tables.
void build_scans() {
    const band_row& b = bands[cfg.s];
    for (int i = 0, sfb = 0; i < 576; i++) {
        while (i >= b.long_bound[sfb + 1]) sfb++;
        scan_long.band[i] = sfb;
        scan_long.window[i] = 3;
    }
    // Short blocks are ordered by band, then window, then frequency. A band of 4 lines thus takes
    // 12 consecutive positions, 4 for each window.
    auto fill_short = [&](scan_map& m, int pos, int first_band) {
        for (int sfb = first_band; sfb < 13; sfb++)
            for (int w = 0; w < 3; w++)
                for (int i = b.short_bound[sfb]; i < b.short_bound[sfb + 1]; i++, pos++) {
                    m.band[pos] = sfb;
                    m.window[pos] = w;
                }
    };
    fill_short(scan_short, 0, 0);
    // A mixed block starts with 6 long bands at the LSF rates or 8 at the MPEG-1 rates, then
    // continues with short band 3. Both layouts meet at the same line only if long_bound[nl]
    // equals 3 * short_bound[3]; otherwise the positions would not add up to 576.
    int nl = cfg.lsf ? 6 : 8;
    for (int i = 0, sfb = 0; i < b.long_bound[nl]; i++) {
        while (i >= b.long_bound[sfb + 1]) sfb++;
        scan_mixed.band[i] = sfb;
        scan_mixed.window[i] = 3;
    }
    fill_short(scan_mixed, b.long_bound[nl], 3);
}

const scan_map& scan_of(const granule_channel& gc) {
    if (gc.block_type != 2) return scan_long;
    return gc.mixed ? scan_mixed : scan_short;
}

// Number of scale-factor entries of a granule (bands 0..20 long, 12 bands x 3 windows short).
int scalefac_entries(const granule_channel& gc) {
    // Band 21 is the 22nd long band and has no scale factor of its own.
    if (gc.block_type != 2) return 21;
    if (!gc.mixed) return 36;
    // Mixed blocks have 9 short bands (3..11) in 3 windows, which is 27 entries, plus 6 or 8 long
    // bands: 33 or 35.
    return cfg.lsf ? 33 : 35;
}

// Slen of each scale-factor entry.
void entry_slens(const granule_channel& gc, bool intensity_channel, int* slen) {
    int n = scalefac_entries(gc);
    if (!cfg.lsf) {
        int s1 = mpeg1_slen[0][gc.scalefac_compress], s2 = mpeg1_slen[1][gc.scalefac_compress];
        // The first width covers long bands 0..10, or short bands 0..5 in three windows (18). In a
        // mixed block it covers 8 long bands plus short bands 3..5, so 8 + 9 = 17.
        int split = gc.block_type != 2 ? 11 : gc.mixed ? 17 : 18;
        for (int i = 0; i < n; i++) slen[i] = i < split ? s1 : s2;
        return;
    }
    lsf_layout l = lsf_decode(gc.scalefac_compress, intensity_channel);
    int kind = gc.block_type != 2 ? 0 : gc.mixed ? 2 : 1;
    // Each row of partition sizes adds up to the entry count of its block kind, for example 6 + 5
    // + 5 + 5 = 21 for long, so the loop fills exactly the entries in use.
    int i = 0;
    for (int p = 0; p < 4; p++)
        for (int k = 0; k < lsf_partitions[kind][l.table][p]; k++) slen[i++] = l.slen[p];
}

// Pairs where regions 1 and 2 begin, as the decoder derives them.
void region_starts(const granule_channel& gc, int& r1, int& r2) {
    const band_row& b = bands[cfg.s];
    if (gc.window_switching) {
        // Short blocks: short band 3 (36 lines; 72 at 8 kHz, where MPEG-2.5 encoders put it).
        r1 = gc.block_type == 2 ? 3 * b.short_bound[3] / 2 : b.long_bound[8] / 2;
        // With window switching there are only two regions. Putting the end of region 1 at 288,
        // the last possible pair, leaves region 2 empty.
        r2 = 288;
        return;
    }
    // The counts are stored minus one: region0_count = 0 still means one band. Region 1 therefore
    // ends region0_count + region1_count + 2 bands from the start.
    r1 = b.long_bound[gc.region0_count + 1] / 2;
    int i = gc.region0_count + gc.region1_count + 2;
    r2 = i > 22 ? 288 : b.long_bound[i] / 2;
}

// Largest magnitude a table can code. With 4 linbits that is 15 + 15 = 30; a table of size 16
// without linbits stops at 15.
int table_max(int t) {
    const big_table& bt = big_tables[t];
    if (t == 0) return 0;
    return bt.linbits ? 15 + (1 << bt.linbits) - 1 : bt.size - 1;
}

// ---- Huffman coding of one granule channel's values; returns the bits (or counts only) ----
void put_value_tail(bit_writer& out, int v, int linbits) {
    int a = std::abs(v);
    // A magnitude of exactly 15 still needs its linbits, written as zero, because the code for 15
    // tells the decoder to read them.
    if (linbits && a >= 15) out.put((uint32_t)(a - 15), linbits);
    // The sign follows the linbits, and a zero value has no sign bit.
    if (a) out.put(v < 0 ? 1 : 0, 1);
}

void put_huffman(bit_writer& out, const granule_channel& gc) {
    int r1, r2;
    region_starts(gc, r1, r2);
    for (int pair = 0; pair < gc.big_values; pair++) {
        int t = gc.table_select[pair < r1 ? 0 : pair < r2 ? 1 : 2];
        if (t == 0) continue;
        const big_table& bt = big_tables[t];
        int x = gc.values[2 * pair], y = gc.values[2 * pair + 1];
        // Larger magnitudes share index 15; put_value_tail then writes the excess. random_value
        // keeps tables without linbits within their size.
        int cx = std::min(std::abs(x), 15), cy = std::min(std::abs(y), 15);
        out.put(bt.codes[cx][cy]);
        // The tail of x, linbits and sign, is complete before that of y begins; the decoder reads
        // them in this order.
        put_value_tail(out, x, bt.linbits);
        put_value_tail(out, y, bt.linbits);
    }
    for (int q = 0; q < gc.count1; q++) {
        const int* v = gc.values + 2 * gc.big_values + 4 * q;
        // Example: the values 1, 0, -1, 0 give index 8 + 2 = 10, and two sign bits follow the
        // code.
        int index = (v[0] != 0) * 8 + (v[1] != 0) * 4 + (v[2] != 0) * 2 + (v[3] != 0);
        out.put(count1_codes[gc.count1table_select][index]);
        for (int k = 0; k < 4; k++)
            if (v[k]) out.put(v[k] < 0 ? 1 : 0, 1);
    }
}

// Scale factors of one granule channel; scfsi_bits < 0: all transmitted.
void put_scale_factors(bit_writer& out, const granule_channel& gc, bool intensity_channel, int scfsi_bits) {
    int slen[39];
    entry_slens(gc, intensity_channel, slen);
    int n = scalefac_entries(gc);
    for (int i = 0; i < n; i++) {
        if (scfsi_bits > 0 && gc.block_type != 2) {
            // The four scfsi bits cover bands 0..5, 6..10, 11..15 and 16..20, highest bit first. A
            // set bit means the band group is left out and the decoder keeps the values of granule
            // 0.
            int group = i < 6 ? 8 : i < 11 ? 4 : i < 16 ? 2 : 1;
            if (scfsi_bits & group) continue;
        }
        if (slen[i]) out.put((uint32_t)gc.scalefac[i], slen[i]);
    }
}

// ---- Random choices ----
int random_value(int max, int linbits) {
    if (max == 0 || rng.chance(0.35)) return 0;
    int a;
    if (linbits && rng.chance(cfg.prof.all_tables ? 0.25 : 0.05)) {
        // Covers the whole escape range, for example 15..30 with 4 linbits.
        a = 15 + rng.below(1 << linbits);
    } else {
        int cap = std::min(max, 15);
        // An exponential distribution makes small magnitudes the most frequent. For cap 15 its
        // scale is 15 / 4 + 0.3 = 4.05, and the result lies in 1..cap. The argument of log stays
        // above zero, because next() / 2^32 is below 1.
        a = 1 + (int)std::min<double>(cap - 1, std::floor(-std::log(1.0 - rng.next() / 4294967296.0) * (cap / 4.0 + 0.3)));
    }
    a = std::min(a, max);
    return rng.chance(0.5) ? -a : a;
}

// Kept across granules, channels and frames, so that the walk goes on where it stopped instead of
// starting again at table 0.
int tables_cursor = 0;
// Tables in the order the "tables" profile walks them: every defined table.
int next_table_in_walk() {
    for (;;) {
        int t = tables_cursor++ % 32;
        if (big_tables[t].defined) return t;
    }
}

int random_table(bool small_only) {
    // An intensity channel asks for small tables and bypasses the walk, so it does not use up a
    // step.
    if (cfg.prof.all_tables && !small_only) return next_table_in_walk();
    static constexpr int common[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 24, 25};
    // These are tables below 16, which have no linbits, so magnitudes stay at 15 or less.
    static constexpr int small[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15};
    if (small_only) return small[rng.below((int)std::size(small))];
    return common[rng.below((int)std::size(common))];
}

struct channel_state {
    int last_block_type = 0;  // 0 long, 1 start, 2 short, 3 stop
};
// Survives from one frame to the next, because the window sequence of a channel runs on across
// frame borders.
channel_state channel_states[2];

// Next block type of a channel, keeping the window sequence long -> start -> short... -> stop.
int next_block_type(int previous) {
    if (!cfg.prof.short_blocks) return 0;
    switch (previous) {
    case 1: return 2;
    case 2: return rng.chance(0.5) ? 2 : 3;
    default: return rng.chance(0.4) ? 1 : 0;
    }
}

// Chooses everything of one granule channel except the scale-factor reuse; fits the
// part 2 + 3 length into budget_bits.
void fill_granule_channel(granule_channel& gc, int block_type, int mixed, bool intensity_channel,
                          bool zero_top_band, int budget_bits, const granule_channel* granule0,
                          int scfsi_bits) {
    const profile& p = cfg.prof;
    gc.block_type = block_type;
    gc.window_switching = block_type != 0;
    gc.mixed = block_type == 2 ? mixed : 0;
    gc.scalefac_scale = intensity_channel ? 0 : rng.below(2);
    gc.count1table_select = rng.below(2);
    // Drawn for every block type, but put_side_info writes the gains only when window_switching is
    // set.
    for (int& g : gc.subblock_gain) g = p.subblock ? rng.below(8) : 0;
    if (intensity_channel)
        for (int& g : gc.subblock_gain) g = std::min(g, 3);

    // Scale-factor layout; a granule with almost no room gets zero-width scale factors.
    auto choose_scale_factors = [&](bool empty) {
        if (!cfg.lsf) {
            gc.scalefac_compress = empty ? 0 : rng.below(16);
            gc.preflag = (p.preflag && block_type != 2) ? rng.below(2) : 0;
        } else if (intensity_channel) {
            int c;
            if (empty) c = 0;
            else if (p.lsf_any_slen) c = rng.below(256);
            else c = 129;  // slens 3, 3, 3, 0 in partition table 3: every entry has 3 bits
            gc.scalefac_compress = c << 1 | rng.below(2);  // low bit: intensity_scale
            gc.preflag = 0;
        } else {
            // Values 500..511 are the ones that imply preflag at the LSF rates, where the side
            // information has no preflag bit. The other branch stays below 500.
            if (!empty && p.preflag && rng.chance(0.5)) gc.scalefac_compress = 500 + rng.below(12);
            else gc.scalefac_compress = empty ? 0 : rng.below(500);
            gc.preflag = gc.scalefac_compress >= 500;
        }
        int slen[39];
        entry_slens(gc, intensity_channel, slen);
        int entries = scalefac_entries(gc);
        for (int i = 0; i < 39; i++) {
            // A width of 3 allows 0..7 and a width of 0 allows only 0. Entries past the layout get
            // maximum 0, yet each still consumes one draw.
            int max = i < entries ? (1 << slen[i]) - 1 : 0;
            if (intensity_channel && !cfg.lsf) max = std::min(max, 7);  // MPEG-1 positions 0..7
            gc.scalefac[i] = rng.below(max + 1);
        }
        // Reused factors are not transmitted, so the stored ones are made equal to granule 0,
        // which must already be filled. A copied value may be too wide for this granule's slen,
        // which does no harm since it is not written.
        if (granule0 && scfsi_bits > 0)
            for (int i = 0; i < 21; i++) {
                int group = i < 6 ? 8 : i < 11 ? 4 : i < 16 ? 2 : 1;
                if (scfsi_bits & group) gc.scalefac[i] = granule0->scalefac[i];
            }
    };
    choose_scale_factors(false);

    // Regions and tables.
    if (!gc.window_switching) {
        if (p.regions && rng.chance(0.5)) {
            // Each pair sums to 20 or less, so region 2 begins at edge 22 at the latest. {15, 5}
            // and {13, 7} reach that edge and leave region 2 empty.
            static constexpr int extremes[][2] = {{0, 0}, {15, 5}, {0, 7}, {13, 7}, {1, 0}, {7, 7}};
            const int* e = extremes[rng.below((int)std::size(extremes))];
            gc.region0_count = e[0];
            gc.region1_count = e[1];
        } else {
            gc.region0_count = rng.below(16);
            // Keeps the sum at 20 or less and the count within 3 bits: region0_count = 15 allows
            // 0..5, region0_count = 0 allows 0..7.
            gc.region1_count = rng.below(std::min(8, 21 - gc.region0_count));
        }
    }
    int regions = gc.window_switching ? 2 : 3;
    for (int r = 0; r < regions; r++) gc.table_select[r] = random_table(intensity_channel);
    // Region 2 has no table field when window switching is on; zero keeps the unused entry
    // defined.
    for (int r = regions; r < 3; r++) gc.table_select[r] = 0;
    // Mixed blocks at the LSF rates: one table for both regions. Decoders in use place region 1
    // differently there (36 lines, or region0_count + 1 bands of the mixed band layout); neither
    // standard settles it.
    if (block_type == 2 && cfg.lsf && gc.mixed) gc.table_select[1] = gc.table_select[0];

    int r1, r2;
    region_starts(gc, r1, r2);
    const scan_map& scan = scan_of(gc);
    // The highest band of the layout, the one without a transmitted scale factor; it is cleared
    // below when zero_top_band is set.
    const int top_band = gc.block_type == 2 ? 12 : 21;

    // Extent of non-zero data; an intensity channel keeps its data in the lower bands.
    int limit = 576;
    if (intensity_channel) limit = rng.range(0, 400);
    // Number of lines that may hold data. The loop below reduces it until the coded granule fits.
    int extent = rng.range(0, limit);
    if (p.regions && rng.chance(0.3)) {
        // Lines exactly at a region boundary, or one pair beside it, so that the data ends where
        // an off-by-one error in a decoder would show.
        int edges[] = {2 * r1, 2 * r2, 2 * r1 + 2, 2 * r2 - 2, 576};
        extent = std::min(limit, std::clamp(edges[rng.below(5)], 0, 576));
    }
    // Fewer than 24 lines cost few bits, so most of the frame's space stays free for later frames
    // to use.
    if (p.reservoir && rng.chance(0.3)) extent = rng.below(24);

    bool empty_tried = false;
    // Draws data, measures it and shrinks the extent by a quarter until the length fits. The
    // integer division reaches 0 in the end. If the scale factors alone are still too long, they
    // are redrawn once with zero width, so only a negative budget could lead to die().
    for (;;) {
        // Every attempt draws new values over a smaller extent, so leftovers of the previous
        // attempt have to be cleared.
        std::fill(std::begin(gc.values), std::end(gc.values), 0);
        int bv = rng.range(0, std::min(288, extent / 2));
        if (p.regions && rng.chance(0.3)) {
            int choices[] = {r1, r2, 0, 288, extent / 2};
            bv = std::min(std::min(288, extent / 2), choices[rng.below(5)]);
        }
        int quads = std::min((extent - 2 * bv) / 4, (288 - bv) / 2);
        gc.big_values = bv;
        gc.count1 = quads;
        for (int pair = 0; pair < bv; pair++) {
            int t = gc.table_select[pair < r1 ? 0 : pair < r2 ? 1 : 2];
            for (int k = 0; k < 2; k++) gc.values[2 * pair + k] = random_value(table_max(t), big_tables[t].linbits);
        }
        // The count1 tables code only magnitudes 0 and 1; about 60 percent of the values here are
        // zero.
        for (int i = 2 * bv; i < 2 * bv + 4 * quads; i++)
            gc.values[i] = rng.chance(0.4) ? (rng.chance(0.5) ? 1 : -1) : 0;
        // Values are cleared after big_values and count1 are fixed, so both counts may cover pairs
        // and quadruples that are entirely zero.
        if (zero_top_band)
            for (int i = 0; i < 576; i++)
                if (scan.band[i] == top_band) gc.values[i] = 0;

        // A throwaway writer gives the exact length. plan_frame later writes the same data once
        // more into the frame's shared bit stream.
        bit_writer trial;
        put_scale_factors(trial, gc, intensity_channel, scfsi_bits);
        put_huffman(trial, gc);
        if (trial.bits <= budget_bits) {
            gc.part2_3_length = (int)trial.bits;
            break;
        }
        if (extent == 0) {
            if (empty_tried) die("internal error: no room for a granule");
            choose_scale_factors(true);
            empty_tried = true;
        }
        extent = extent * 3 / 4;
    }

    // Gain: the largest requantised magnitude lands near 1/20 of full scale.
    int peak = 0;
    for (int v : gc.values) peak = std::max(peak, std::abs(v));
    if (peak == 0) {
        gc.global_gain = rng.range(140, 170);
    } else {
        double target = 0.01;
        // Solves peak^(4/3) * 2^((g - 210) / 4) = target for g. Example: peak 15 gives 15^(4/3) =
        // 37, log2(0.01 / 37) = -11.85 and g = 162.6, rounded to 163 before the random offset.
        // Scale factors and subblock gains are not taken into account.
        double g = 210.0 + 4.0 * std::log2(target / std::pow((double)peak, 4.0 / 3.0));
        gc.global_gain = std::clamp((int)std::lround(g) + rng.range(-3, 3), 60, 230);
    }
}

// ---- Frames ----
struct frame_plan {
    int mode = 3, mode_ext = 0;
    int scfsi[2] = {0, 0};
    granule_channel gc[2][2];  // [granule][channel]
    // Distance in bytes from the start of this frame's own main-data area back to where its main
    // data begins; 0 means no back reference.
    int main_data_begin = 0;
    bit_writer main_data;
    int bytes = 0;       // whole frame
    int side_bytes = 0;  // side information (without CRC)
    int padding = 0;
};

// The division drops the fraction, which main makes up for with padding. Example: 144 * 320000 /
// 44100 = 1044.9 gives 1044 bytes, or 1045 with padding.
int frame_bytes(int padding) {
    int br = cfg.kbps * 1000;
    return (cfg.lsf ? 72 : 144) * br / rates_hz[cfg.s] + padding;
}

// The field widths add up to whole bytes. MPEG-1 stereo has 9 + 3 + 8 bits plus four granule
// channels of 59 bits, together 256 bits or 32 bytes; main checks the size of each frame.
void put_side_info(bit_writer& out, const frame_plan& f) {
    int nch = cfg.channels;
    out.put((uint32_t)f.main_data_begin, cfg.lsf ? 8 : 9);
    out.put(0, cfg.lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));  // private_bits
    if (!cfg.lsf)
        for (int ch = 0; ch < nch; ch++) out.put((uint32_t)f.scfsi[ch], 4);
    for (int g = 0; g < (cfg.lsf ? 1 : 2); g++)
        for (int ch = 0; ch < nch; ch++) {
            const granule_channel& gc = f.gc[g][ch];
            out.put((uint32_t)gc.part2_3_length, 12);
            out.put((uint32_t)gc.big_values, 9);
            out.put((uint32_t)gc.global_gain, 8);
            out.put((uint32_t)gc.scalefac_compress, cfg.lsf ? 9 : 4);
            out.put((uint32_t)gc.window_switching, 1);
            // Both branches take 22 bits, so the size of the side information does not depend on
            // the block type.
            if (gc.window_switching) {
                out.put((uint32_t)gc.block_type, 2);
                out.put((uint32_t)gc.mixed, 1);
                // Two tables are sent and no region counts, because region_starts derives fixed
                // boundaries for these blocks.
                for (int r = 0; r < 2; r++) out.put((uint32_t)gc.table_select[r], 5);
                for (int w = 0; w < 3; w++) out.put((uint32_t)gc.subblock_gain[w], 3);
            } else {
                for (int r = 0; r < 3; r++) out.put((uint32_t)gc.table_select[r], 5);
                out.put((uint32_t)gc.region0_count, 4);
                out.put((uint32_t)gc.region1_count, 3);
            }
            if (!cfg.lsf) out.put((uint32_t)gc.preflag, 1);
            out.put((uint32_t)gc.scalefac_scale, 1);
            out.put((uint32_t)gc.count1table_select, 1);
        }
}

// Builds the granules of one frame into at most budget_bytes of main data.
void plan_frame(frame_plan& f, int budget_bytes) {
    const profile& p = cfg.prof;
    int nch = cfg.channels, granules = cfg.lsf ? 1 : 2;
    if (nch == 1) {
        f.mode = 3;
    } else if (p.ms || p.intensity) {
        f.mode = 1;
        // Bit 1 (value 2) turns on MS stereo and bit 0 intensity stereo.
        f.mode_ext = (p.ms ? 2 : 0) | (p.intensity ? 1 : 0);
        if (p.ms && p.intensity && rng.chance(0.25)) f.mode_ext = rng.below(4);  // all four kinds
    } else {
        f.mode = 0;
    }
    bool joint = f.mode == 1;
    // Taken from the final mode_ext, since the random choice above may have switched intensity off
    // for this frame.
    bool intensity = joint && (f.mode_ext & 1);

    // Block types: a joint-stereo granule keeps both channels' types and mixed flags equal.
    int block[2][2], mixed[2][2];
    for (int g = 0; g < granules; g++) {
        for (int ch = 0; ch < nch; ch++) {
            if (ch == 1 && joint) {
                block[g][1] = block[g][0];
                mixed[g][1] = mixed[g][0];
            } else {
                block[g][ch] = next_block_type(channel_states[ch].last_block_type);
                mixed[g][ch] = block[g][ch] == 2 && p.mixed && rng.chance(0.5);
            }
        }
        // Updated after each granule, so granule 1 continues from granule 0 and the next frame
        // from this one.
        for (int ch = 0; ch < nch; ch++) channel_states[ch].last_block_type = block[g][ch];
    }
    // scfsi only where both granules of the channel use long-block scale factors.
    for (int ch = 0; ch < nch && !cfg.lsf; ch++) {
        bool allowed = block[0][ch] != 2 && block[1][ch] != 2;
        double prob = p.scfsi ? 0.8 : 0.1;
        // Zero would mean no reuse, so the range starts at 1. The value is used when granule 1 is
        // filled and written; granule 0 is sent in full.
        f.scfsi[ch] = allowed && rng.chance(prob) ? rng.range(1, 15) : 0;
    }

    // With the reservoir profile some frames stay tiny, so that later ones reach far back.
    int share = budget_bytes * 8 / (granules * nch);
    if (p.reservoir && rng.chance(0.4)) share = std::min(share, rng.range(0, 200));
    // part2_3_length is a 12-bit field, so a granule channel cannot be longer than 4095 bits
    // however much room there is.
    share = std::min(share, 4095);
    for (int g = 0; g < granules; g++)
        for (int ch = 0; ch < nch; ch++) {
            // The second channel carries intensity positions in place of its scale factors. The
            // first one gets an empty top band instead.
            bool is_channel = intensity && ch == 1;
            fill_granule_channel(f.gc[g][ch], block[g][ch], mixed[g][ch], is_channel, intensity && ch == 0,
                                 share, g == 1 ? &f.gc[0][ch] : nullptr, g == 1 ? f.scfsi[ch] : -1);
        }
    // Main data follows the order granule, channel, with scale factors before Huffman data and no
    // byte alignment in between.
    for (int g = 0; g < granules; g++)
        for (int ch = 0; ch < nch; ch++) {
            bool is_channel = intensity && ch == 1;
            // Passes false for MPEG-1 intensity although the trial write passed true; the lengths
            // still match, because entry_slens looks at this flag only at the LSF rates.
            put_scale_factors(f.main_data, f.gc[g][ch], cfg.lsf && is_channel, g == 1 ? f.scfsi[ch] : -1);
            put_huffman(f.main_data, f.gc[g][ch]);
        }
}

// Processes the bits most significant first with polynomial 0x8005. The running value is passed in
// and returned, so separate pieces of data can be chained.
uint16_t crc16(const uint8_t* data, int n, uint16_t crc) {
    for (int i = 0; i < n; i++) {
        crc ^= (uint16_t)(data[i] << 8);
        for (int b = 0; b < 8; b++) crc = (uint16_t)((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

struct options {
    const char* out_path = nullptr;
    std::string tables_dir;
    std::string profile_name = "long";
    int rate_hz = 44100;
    int channels = 2;
    bool crc = false;
    int frames = 40;
    int bitrate_kbps = 0;  // 0: the highest
    uint64_t seed = 1;
    bool stats = false;
    bool free_format = false;  // bit-rate index 0 in every header, frame lengths unchanged
    int free_kbps = 0;         // --free-kbps: free format at a bit rate outside the table
    std::string padding = "auto";  // auto: as the bit rate needs; on, off, alternate: forced
};

// --stats: what the stream contains, on standard error, to check that a profile does its job.
void print_stats(const std::vector<frame_plan>& frames) {
    int block_types[4] = {}, mixed = 0, mode_ext[4] = {}, scfsi = 0, preflag = 0, subblock = 0;
    int max_begin = 0, max_linbits_value = 0, count1_tables[2] = {};
    bool tables[32] = {};
    for (const frame_plan& f : frames) {
        if (f.mode == 1) mode_ext[f.mode_ext]++;
        max_begin = std::max(max_begin, f.main_data_begin);
        for (int ch = 0; ch < cfg.channels; ch++) scfsi += f.scfsi[ch] != 0;
        for (int g = 0; g < (cfg.lsf ? 1 : 2); g++)
            for (int ch = 0; ch < cfg.channels; ch++) {
                const granule_channel& gc = f.gc[g][ch];
                block_types[gc.block_type]++;
                mixed += gc.mixed;
                preflag += gc.preflag;
                // Gains count only for short blocks, although start and stop blocks have the
                // fields as well.
                subblock += gc.block_type == 2 && (gc.subblock_gain[0] | gc.subblock_gain[1] | gc.subblock_gain[2]);
                int r1, r2;
                region_starts(gc, r1, r2);
                for (int pair = 0; pair < gc.big_values; pair++) {
                    int t = gc.table_select[pair < r1 ? 0 : pair < r2 ? 1 : 2];
                    tables[t] = true;
                    for (int k = 0; k < 2; k++)
                        max_linbits_value = std::max(max_linbits_value, std::abs(gc.values[2 * pair + k]));
                }
                if (gc.count1) count1_tables[gc.count1table_select]++;
            }
    }
    std::string used;
    for (int t = 0; t < 32; t++)
        if (tables[t]) used += " " + std::to_string(t);
    std::fprintf(stderr,
                 "block types %d %d %d %d, mixed %d, joint mode_ext %d %d %d %d, scfsi %d, preflag %d, "
                 "subblock gain %d, count1 tables %d %d, largest value %d, largest main_data_begin %d\n"
                 "tables used:%s\n",
                 block_types[0], block_types[1], block_types[2], block_types[3], mixed, mode_ext[0], mode_ext[1],
                 mode_ext[2], mode_ext[3], scfsi, preflag, subblock, count1_tables[0], count1_tables[1],
                 max_linbits_value, max_begin, used.c_str());
}

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "write_l3: %s\n"
                 "usage: write_l3 -o OUT [--tables DIR] [--profile P[,P...]] [--rate HZ] [--channels 1|2]\n"
                 "       [--crc] [--frames N] [--bitrate KBPS] [--seed N] [--stats] [--free-format]\n"
                 "       [--free-kbps KBPS] [--padding auto|on|off|alternate]\n"
                 "profiles: long blocks mixed ms intensity intensity-wide ms-intensity scfsi tables\n"
                 "          preflag subblock regions reservoir all\n",
                 why);
    std::exit(2);
}

std::string default_tables_dir() {
    std::string here = __FILE__;  // <source>/tests/tools/write_l3.cpp
    // Removes the file name and then the "tools" folder, leaving <source>/tests. The path is fixed
    // at compile time, so --tables is needed when the source tree is not there at run time.
    for (int i = 0; i < 2; i++) here = here.substr(0, here.find_last_of('/'));
    return here + "/reference";
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    o.tables_dir = default_tables_dir();
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Moves i on to the option's argument, so the main loop does not take it for an option
        // itself.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(("missing value for " + a).c_str());
            return argv[++i];
        };
        if (a == "-o") o.out_path = value();
        else if (a == "--tables") o.tables_dir = value();
        else if (a == "--profile") o.profile_name = value();
        else if (a == "--rate") o.rate_hz = std::atoi(value());
        else if (a == "--channels") o.channels = std::atoi(value());
        else if (a == "--crc") o.crc = true;
        else if (a == "--frames") o.frames = std::atoi(value());
        else if (a == "--bitrate") o.bitrate_kbps = std::atoi(value());
        else if (a == "--seed") o.seed = std::strtoull(value(), nullptr, 10);
        else if (a == "--stats") o.stats = true;
        else if (a == "--free-format") o.free_format = true;
        else if (a == "--free-kbps") o.free_kbps = std::atoi(value()), o.free_format = true;
        else if (a == "--padding") o.padding = value();
        else usage(("unknown option " + a).c_str());
    }
    if (!o.out_path) usage("no output file (-o)");
    if (o.padding != "auto" && o.padding != "on" && o.padding != "off" && o.padding != "alternate")
        usage("unknown padding");
    cfg.s = -1;
    for (int s = 0; s < 9; s++)
        if (rates_hz[s] == o.rate_hz) cfg.s = s;
    if (cfg.s < 0) usage("unsupported sampling rate");
    if (o.channels != 1 && o.channels != 2) usage("channels must be 1 or 2");
    if (o.frames < 1) usage("frames must be positive");
    // Must be set before the bit-rate lookup, frame lengths and scans, all of which depend on it.
    cfg.lsf = cfg.s >= 3;
    cfg.channels = o.channels;
    cfg.crc = o.crc;
    cfg.prof = make_profile(o.profile_name);
    cfg.bitrate_index = 14;
    if (o.bitrate_kbps) {
        // -1 marks "not found", so a rate missing from the table of this MPEG version is refused
        // rather than rounded.
        cfg.bitrate_index = -1;
        for (int i = 1; i < 15; i++)
            if (bitrates_kbps[cfg.lsf][i] == o.bitrate_kbps) cfg.bitrate_index = i;
        if (cfg.bitrate_index < 0) usage("bit rate not allowed at this sampling rate");
    }
    // A rate given with --free-kbps replaces the table rate for the frame lengths only and is not
    // checked against the table.
    cfg.kbps = o.free_kbps > 0 ? o.free_kbps : bitrates_kbps[cfg.lsf][cfg.bitrate_index];
    // The odd factor maps different seeds to different states, and the added constant gives seed 0
    // a non-zero state. The first eight outputs are dropped so that similar seeds have time to
    // diverge.
    rng.s = o.seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
    for (int i = 0; i < 8; i++) rng.next();
    load_tables(o.tables_dir);
    build_scans();

    // Lay the frames out: each frame's main data starts right after the previous frame's, or as
    // far back as main_data_begin reaches, and ends inside its own frame.
    const int max_back = cfg.lsf ? 255 : 511;
    const int side_bytes = cfg.lsf ? (cfg.channels == 1 ? 9 : 17) : (cfg.channels == 1 ? 17 : 32);
    std::vector<frame_plan> frames((size_t)o.frames);
    std::vector<uint8_t> main_stream;  // all frames' main-data areas end to end
    // area_start and data_end are byte positions in main_stream: where the current frame's area
    // begins and where the data written so far ends. data_end does not pass area_start at the top
    // of the loop, so main_data_begin cannot be negative.
    long area_start = 0, data_end = 0, rest = 0;
    const long slot_numerator = (long)(cfg.lsf ? 72 : 144) * cfg.kbps * 1000;
    for (frame_plan& f : frames) {
        // Collects the fraction lost by the division in frame_bytes. At 320 kbps and 44100 Hz each
        // frame adds 39600: the first gets no padding, the second reaches 79200, is padded and
        // keeps 35100.
        rest += slot_numerator % rates_hz[cfg.s];
        f.padding = rest >= rates_hz[cfg.s];
        if (f.padding) rest -= rates_hz[cfg.s];
        if (o.padding != "auto")
            f.padding = o.padding == "on" || (o.padding == "alternate" && (&f - frames.data()) % 2 == 1);
        f.bytes = frame_bytes(f.padding);
        f.side_bytes = side_bytes;
        long area = f.bytes - 4 - (cfg.crc ? 2 : 0) - side_bytes;
        // The reservoir profile sometimes limits the reach at random, which varies
        // main_data_begin; otherwise the full distance is allowed.
        long back = cfg.prof.reservoir && rng.chance(0.4) ? rng.below(max_back + 1) : max_back;
        // Data may neither overlap that of the previous frame nor start out of reach. Example:
        // area_start 1000, data_end 400 and back 511 give start 489; the bytes 400..488 remain
        // zero as stuffing.
        long start = std::max(data_end, area_start - back);
        // The budget runs from start to the end of this frame's area, so it includes the space
        // that earlier frames left unused.
        plan_frame(f, (int)(area_start + area - start));
        f.main_data_begin = (int)(area_start - start);
        // Extends the stream by this frame's area filled with zeros; bytes that no frame claims
        // keep that value.
        main_stream.resize((size_t)(area_start + area), 0);
        std::copy(f.main_data.bytes.begin(), f.main_data.bytes.end(), main_stream.begin() + start);
        // Counts whole bytes, since the next frame's main data can only begin on a byte boundary.
        data_end = start + (long)f.main_data.bytes.size();
        if (data_end > area_start + area) die("internal error: main data overflows its frame");
        area_start += area;
    }

    std::vector<uint8_t> out;
    long area_pos = 0;
    // The header's version code: 3 for MPEG-1, 2 for MPEG-2 and 0 for MPEG-2.5.
    int version_bits = cfg.s < 3 ? 3 : cfg.s < 6 ? 2 : 0;
    for (const frame_plan& f : frames) {
        // The sync word has 11 set bits, and layer code 1 stands for Layer III. The protection bit
        // is inverted: 0 means that a CRC follows the header.
        uint32_t header = 0x7ffu << 21 | (uint32_t)version_bits << 19 | 1u << 17 | (cfg.crc ? 0u : 1u) << 16 |
                          (uint32_t)(o.free_format ? 0 : cfg.bitrate_index) << 12 | (uint32_t)(cfg.s % 3) << 10 |
                          (uint32_t)f.padding << 9 | (uint32_t)f.mode << 6 | (uint32_t)f.mode_ext << 4;
        uint8_t h[4] = {(uint8_t)(header >> 24), (uint8_t)(header >> 16), (uint8_t)(header >> 8), (uint8_t)header};
        bit_writer side;
        put_side_info(side, f);
        if ((int)side.bytes.size() != f.side_bytes) die("internal error: side information size");
        out.insert(out.end(), h, h + 4);
        if (cfg.crc) {
            // CRC-16 over the last two header bytes and the side information (ISO/IEC 11172-3 2.4.3.1).
            uint16_t crc = crc16(h + 2, 2, 0xffff);
            // Continues from the value of the two header bytes; starting again at 0xffff would
            // lose them.
            crc = crc16(side.bytes.data(), (int)side.bytes.size(), crc);
            out.push_back((uint8_t)(crc >> 8));
            out.push_back((uint8_t)crc);
        }
        out.insert(out.end(), side.bytes.begin(), side.bytes.end());
        long area = f.bytes - 4 - (cfg.crc ? 2 : 0) - f.side_bytes;
        // Copies the area by position, not by owner, so it may hold data of this frame and of
        // later ones. The main data of this frame may also have begun in earlier areas.
        out.insert(out.end(), main_stream.begin() + area_pos, main_stream.begin() + area_pos + area);
        area_pos += area;
    }
    FILE* file = std::fopen(o.out_path, "wb");
    // fclose is part of the test because buffered data may fail to reach the disk only at that
    // point. Evaluation stops at the first failure, so a null file is not used.
    if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
        std::perror(o.out_path);
        return 1;
    }
    std::printf("frames %d\n", o.frames);
    if (o.stats) print_stats(frames);
    return 0;
}
