// Layer I and Layer II bitstream writer: random but valid frames (ISO/IEC 11172-3 2.4.1, 2.4.2;
// ISO/IEC 13818-3 for the lower sampling frequencies and MPEG-2.5), reproducible from a seed.
// It quantises smooth random subband signals; no analysis filterbank, no psychoacoustics. Prints
// "frames N" on stdout and, with --stats, what the stream covers on stderr.
// SPDX-License-Identifier: MIT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int SUBBANDS = 32;

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "write_l12: %s\n"
                 "usage: write_l12 -o OUT --layer 1|2 [--rate HZ] [--bitrate KBPS|cycle]\n"
                 "       [--mode stereo|joint|dual|mono] [--mode-ext 0-3|cycle|random] [--crc]\n"
                 "       [--frames N] [--seed S] [--profile random|max|low|silent]\n"
                 "       [--scf-min I] [--any-bitrate] [--stats] [--free-format]\n"
                 "       [--padding auto|on|off|alternate]\n",
                 why);
    std::exit(2);
}

// xorshift64* generator: the same seed always gives the same stream.
struct rng {
    uint64_t state;
    explicit rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {
        if (!state) state = 1;
    }
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    int below(int n) { return int((next() >> 33) % uint64_t(n)); }  // 0 .. n-1
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }   // lo .. hi
    double unit() { return double(next() >> 11) / double(1ull << 53); }  // [0, 1)
};

// MSB-first bit writer.
struct bit_writer {
    std::vector<uint8_t> bytes;
    long bits = 0;
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; i--) {
            if ((bits & 7) == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bits & 7));
            bits++;
        }
    }
    int bit_at(long pos) const { return (bytes[pos >> 3] >> (7 - (pos & 7))) & 1; }
};

// CRC-16 of ISO/IEC 11172-3 2.4.3.1: generator x^16 + x^15 + x^2 + 1 (0x8005), register preset
// to all ones, bits fed first bit first.
uint16_t crc_update(uint16_t crc, int bit) {
    int top = (crc >> 15) & 1;
    crc = uint16_t(crc << 1);
    if (top ^ bit) crc ^= 0x8005;
    return crc;
}

// Bit rates in kbit/s by [lsf][layer - 1][index] (ISO/IEC 11172-3 2.4.2.3, ISO/IEC 13818-3).
constexpr int BITRATES[2][2][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};

// Sampling frequencies by version (0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5) and index.
constexpr int RATES[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// MPEG-1 Layer II allows some bit rates only with one channel, others only with two
// (ISO/IEC 11172-3 2.4.2.3, table of allowed combinations).
bool layer2_rate_allowed(int kbps, bool mono) {
    if (kbps == 32 || kbps == 48 || kbps == 56 || kbps == 80) return mono;
    if (kbps >= 224) return !mono;
    return true;
}

// ---- Layer II allocation tables (ISO/IEC 11172-3 Tables B.2a-d, ISO/IEC 13818-3 Table B.1) ----
// Quantiser classes by their number of levels; a table row is a run of subbands that share the
// number of allocation bits and the class of every allocation code 1 ...
struct alloc_row {
    int count;
    int nbal;
    std::vector<int> levels;
};
const std::vector<int> CLASSES_A = {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191,
                                    16383, 32767, 65535};
const std::vector<int> CLASSES_B = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095,
                                    8191, 65535};
const std::vector<int> CLASSES_C = {3, 5, 7, 9, 15, 31, 65535};
const std::vector<int> CLASSES_D = {3, 5, 65535};
const std::vector<int> CLASSES_E = {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191,
                                    16383, 32767};
const std::vector<int> CLASSES_F = {3, 5, 9, 15, 31, 63, 127};
const std::vector<int> CLASSES_G = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095,
                                    8191, 16383};
const std::vector<int> CLASSES_H = {3, 5, 9};
const std::vector<alloc_row> ALLOC_TABLES[5] = {
    {{3, 4, CLASSES_A}, {8, 4, CLASSES_B}, {12, 3, CLASSES_C}, {4, 2, CLASSES_D}},  // B.2a
    {{3, 4, CLASSES_A}, {8, 4, CLASSES_B}, {12, 3, CLASSES_C}, {7, 2, CLASSES_D}},  // B.2b
    {{2, 4, CLASSES_E}, {6, 3, CLASSES_F}},                                          // B.2c
    {{2, 4, CLASSES_E}, {10, 3, CLASSES_F}},                                         // B.2d
    {{4, 4, CLASSES_G}, {7, 3, CLASSES_F}, {19, 2, CLASSES_H}},                      // 13818-3 B.1
};

// Table of an MPEG-1 stream from the bit rate per channel (ISO/IEC 11172-3 Annex B notes).
int layer2_table(bool lsf, int rate_hz, int kbps, int channels) {
    if (lsf) return 4;
    int per_channel = kbps / channels;
    if (per_channel < 56) return rate_hz == 32000 ? 3 : 2;
    if (per_channel <= 80 || rate_hz == 48000) return 0;
    return 1;
}

bool is_grouped(int levels) { return levels == 3 || levels == 5 || levels == 9; }
int bits_per_sample(int levels) {  // plain classes: 2^b - 1 levels
    int b = 0;
    while ((1 << b) - 1 < levels) b++;
    return b;
}
int group_bits(int levels) { return levels == 3 ? 5 : levels == 5 ? 7 : 10; }
// Bits of one granule (three samples) of a class.
int granule_bits(int levels) { return is_grouped(levels) ? group_bits(levels) : 3 * bits_per_sample(levels); }

struct options {
    const char* out_path = nullptr;
    int layer = 2;
    int rate_hz = 44100;
    int bitrate_kbps = 192;
    bool bitrate_cycle = false;
    std::string mode = "stereo";
    int mode_ext = -1;  // -1 random per frame, -2 cycle 0..3
    bool crc = false;
    int frames = 20;
    uint64_t seed = 1;
    std::string profile = "random";
    int scf_min = 10;
    bool any_bitrate = false;
    bool stats = false;
    bool free_format = false;  // bit-rate index 0 in every header, frame lengths unchanged
    std::string padding = "auto";  // auto: as the bit rate needs; on, off, alternate: forced
};

// Coverage counters printed by --stats.
std::map<std::string, long> coverage;
void count(const std::string& what) { coverage[what]++; }

// A smooth random signal per (channel, subband): a bounded random walk in [-1, 1].
struct walker {
    double x[2][SUBBANDS] = {};
    double step(rng& r, int ch, int sb) {
        double v = x[ch][sb] + (r.unit() - 0.5) * 0.5;
        if (v > 1.0) v = 2.0 - v;
        if (v < -1.0) v = -2.0 - v;
        return x[ch][sb] = v;
    }
};

// Code of value v in [-1, 1] on a quantiser of the given levels (0 .. levels - 1).
int quantise(double v, int levels) {
    int q = int((v + 1.0) * 0.5 * (levels - 1) + 0.5);
    return q < 0 ? 0 : q > levels - 1 ? levels - 1 : q;
}

int draw_scalefactor(rng& r, const options& o) {
    // Mostly loud parts, sometimes quiet ones; index 63 is undefined and never written.
    return r.below(5) ? r.range(o.scf_min, o.scf_min + 12 > 62 ? 62 : o.scf_min + 12)
                      : r.range(o.scf_min, 62);
}

// Allocation code 0 .. max_code by profile.
int draw_code(rng& r, const options& o, int max_code, int low_max) {
    if (o.profile == "silent") return 0;
    if (o.profile == "max") return max_code;
    if (o.profile == "low") return r.below(4) ? r.range(1, low_max) : 0;
    return r.below(5) ? r.range(1, max_code) : 0;
}

struct frame_layout {
    int version;       // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    int rate_index;    // 0..2
    int bitrate_index; // 1..14
    int padding;
    int mode;          // 0 stereo, 1 joint, 2 dual, 3 mono
    int mode_ext;
    int channels;
    long bytes;        // whole frame
};

void put_header(bit_writer& w, const frame_layout& f, const options& o) {
    w.put(0x7FF, 11);                                       // sync
    w.put(f.version == 0 ? 3 : f.version == 1 ? 2 : 0, 2);  // 11 MPEG-1, 10 MPEG-2, 00 MPEG-2.5
    w.put(o.layer == 1 ? 3 : 2, 2);
    w.put(o.crc ? 0 : 1, 1);
    w.put(o.free_format ? 0u : uint32_t(f.bitrate_index), 4);
    w.put(uint32_t(f.rate_index), 2);
    w.put(uint32_t(f.padding), 1);
    w.put(0, 1);  // private bit
    w.put(uint32_t(f.mode), 2);
    w.put(uint32_t(f.mode_ext), 2);
    w.put(0, 1);  // copyright
    w.put(1, 1);  // original
    w.put(0, 2);  // emphasis
}

// Writes the CRC word (bits 32..47) over header bits 16..31 and bits 48 .. protected_end - 1.
void put_crc(bit_writer& w, long protected_end) {
    uint16_t crc = 0xFFFF;
    for (long i = 16; i < 32; i++) crc = crc_update(crc, w.bit_at(i));
    for (long i = 48; i < protected_end; i++) crc = crc_update(crc, w.bit_at(i));
    w.bytes[4] = uint8_t(crc >> 8);
    w.bytes[5] = uint8_t(crc);
}

void pad_to(bit_writer& w, long bytes) {
    while (w.bits < bytes * 8) w.put(0, 1);
}

// Halves randomly chosen allocation codes until the coded data fits the frame; joint subbands
// (from bound up) keep one code for both channels.
template <typename cost_function>
void fit_allocation(int (&alloc)[2][SUBBANDS], int subbands, int ch_n, int bound, long avail,
                    cost_function cost, rng& r) {
    while (cost() > avail) {
        int sb = r.below(subbands), ch = r.below(ch_n);
        if (sb >= bound) ch = 0;
        alloc[ch][sb] /= 2;
        if (sb >= bound && ch_n == 2) alloc[1][sb] = alloc[0][sb];
    }
}

// ---- Layer I ----
void write_layer1_frame(bit_writer& w, const frame_layout& f, const options& o, rng& r,
                        walker& walk) {
    const int ch_n = f.channels;
    const int bound = f.mode == 1 ? 4 * f.mode_ext + 4 : SUBBANDS;
    int alloc[2][SUBBANDS] = {};
    for (int sb = 0; sb < SUBBANDS; sb++)
        for (int ch = 0; ch < ch_n; ch++)
            alloc[ch][sb] = (ch == 1 && sb >= bound) ? alloc[0][sb] : draw_code(r, o, 14, 3);
    long avail = f.bytes * 8 - 32 - (o.crc ? 16 : 0) - (ch_n == 2 ? bound * 8 + (32 - bound) * 4 : 128);
    auto cost = [&]() {
        long c = 0;
        for (int sb = 0; sb < SUBBANDS; sb++)
            for (int ch = 0; ch < ch_n; ch++) {
                int n = alloc[ch][sb];
                if (!n) continue;
                c += 6;
                if (ch == 0 || sb < bound) c += 12 * (n + 1);
            }
        return c;
    };
    fit_allocation(alloc, SUBBANDS, ch_n, bound, avail, cost, r);
    int scf[2][SUBBANDS];
    put_header(w, f, o);
    if (o.crc) w.put(0, 16);
    for (int sb = 0; sb < SUBBANDS; sb++) {
        if (ch_n == 2 && sb < bound) {
            w.put(uint32_t(alloc[0][sb]), 4);
            w.put(uint32_t(alloc[1][sb]), 4);
        } else {
            w.put(uint32_t(alloc[0][sb]), 4);
        }
    }
    long protected_end = w.bits;
    for (int sb = 0; sb < SUBBANDS; sb++)
        for (int ch = 0; ch < ch_n; ch++)
            if (alloc[ch][sb]) {
                scf[ch][sb] = draw_scalefactor(r, o);
                w.put(uint32_t(scf[ch][sb]), 6);
            }
    for (int slot = 0; slot < 12; slot++)
        for (int sb = 0; sb < SUBBANDS; sb++)
            for (int ch = 0; ch < ch_n; ch++) {
                int n = alloc[ch][sb];
                double v = walk.step(r, ch, sb);
                if (!n || (sb >= bound && ch == 1)) continue;
                // 2^(n+1) - 1 levels; the all-ones code is forbidden.
                w.put(uint32_t(quantise(v, (2 << n) - 1)), n + 1);
            }
    for (int sb = 0; sb < SUBBANDS; sb++)
        for (int ch = 0; ch < ch_n; ch++) {
            if (sb >= bound && ch == 1) continue;
            count("layer1_bits " + std::to_string(alloc[ch][sb] ? alloc[ch][sb] + 1 : 0));
        }
    pad_to(w, f.bytes);
    if (o.crc) put_crc(w, protected_end);
}

// ---- Layer II ----
void write_layer2_frame(bit_writer& w, const frame_layout& f, const options& o, rng& r,
                        walker& walk) {
    const int ch_n = f.channels;
    const int rate_hz = RATES[f.version][f.rate_index];
    const int kbps = BITRATES[f.version ? 1 : 0][1][f.bitrate_index];
    const int t = layer2_table(f.version != 0, rate_hz, kbps, ch_n);
    count("table " + std::to_string(t));
    // Per subband: nbal and the class of each code.
    int nbal[SUBBANDS];
    const std::vector<int>* classes[SUBBANDS];
    int sblimit = 0;
    for (const alloc_row& row : ALLOC_TABLES[t])
        for (int i = 0; i < row.count; i++, sblimit++) {
            nbal[sblimit] = row.nbal;
            classes[sblimit] = &row.levels;
        }
    int bound = f.mode == 1 ? 4 * f.mode_ext + 4 : sblimit;
    if (bound > sblimit) bound = sblimit;  // no joint subbands left
    count("bound " + std::to_string(f.mode == 1 ? 4 * f.mode_ext + 4 : 32) + " sblimit " +
          std::to_string(sblimit));

    int alloc[2][SUBBANDS] = {};
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < ch_n; ch++) {
            int max_code = (1 << nbal[sb]) - 1;
            int low_max = 0;  // highest code of a grouped class
            for (int a = 1; a <= max_code; a++)
                if (is_grouped((*classes[sb])[a - 1])) low_max = a;
            alloc[ch][sb] = (ch == 1 && sb >= bound) ? alloc[0][sb] : draw_code(r, o, max_code, low_max);
        }
    long alloc_bits = 0;
    for (int sb = 0; sb < sblimit; sb++) alloc_bits += nbal[sb] * (ch_n == 2 && sb < bound ? 2 : 1);
    long avail = f.bytes * 8 - 32 - (o.crc ? 16 : 0) - alloc_bits;
    // scfsi and scale factors are drawn first so the budget can count them exactly.
    int scfsi[2][SUBBANDS], scf[2][SUBBANDS][3];
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < ch_n; ch++) {
            scfsi[ch][sb] = r.below(4);
            for (int p = 0; p < 3; p++) scf[ch][sb][p] = draw_scalefactor(r, o);
            if (scfsi[ch][sb] == 1) scf[ch][sb][1] = scf[ch][sb][0];
            if (scfsi[ch][sb] == 2) scf[ch][sb][1] = scf[ch][sb][2] = scf[ch][sb][0];
            if (scfsi[ch][sb] == 3) scf[ch][sb][2] = scf[ch][sb][1];
        }
    static constexpr int SCF_BITS[4] = {18, 12, 6, 12};
    auto cost = [&]() {
        long c = 0;
        for (int sb = 0; sb < sblimit; sb++)
            for (int ch = 0; ch < ch_n; ch++) {
                int a = alloc[ch][sb];
                if (!a) continue;
                c += 2 + SCF_BITS[scfsi[ch][sb]];
                if (ch == 0 || sb < bound) c += 12 * granule_bits((*classes[sb])[a - 1]);
            }
        return c;
    };
    fit_allocation(alloc, sblimit, ch_n, bound, avail, cost, r);

    put_header(w, f, o);
    if (o.crc) w.put(0, 16);
    for (int sb = 0; sb < sblimit; sb++) {
        if (ch_n == 2 && sb < bound) {
            w.put(uint32_t(alloc[0][sb]), nbal[sb]);
            w.put(uint32_t(alloc[1][sb]), nbal[sb]);
        } else {
            w.put(uint32_t(alloc[0][sb]), nbal[sb]);
        }
    }
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < ch_n; ch++)
            if (alloc[ch][sb]) w.put(uint32_t(scfsi[ch][sb]), 2);
    long protected_end = w.bits;
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < ch_n; ch++) {
            if (!alloc[ch][sb]) continue;
            count("scfsi " + std::to_string(scfsi[ch][sb]));
            const int* s = scf[ch][sb];
            switch (scfsi[ch][sb]) {
                case 0: w.put(s[0], 6); w.put(s[1], 6); w.put(s[2], 6); break;
                case 1: w.put(s[0], 6); w.put(s[2], 6); break;
                case 2: w.put(s[0], 6); break;
                default: w.put(s[0], 6); w.put(s[1], 6); break;
            }
        }
    for (int g = 0; g < 12; g++)
        for (int sb = 0; sb < sblimit; sb++)
            for (int ch = 0; ch < ch_n; ch++) {
                int a = alloc[ch][sb];
                double v[3];
                for (int k = 0; k < 3; k++) v[k] = walk.step(r, ch, sb);
                if (!a || (sb >= bound && ch == 1)) continue;
                int levels = (*classes[sb])[a - 1];
                if (is_grouped(levels)) {
                    int c = quantise(v[0], levels) +
                            levels * (quantise(v[1], levels) + levels * quantise(v[2], levels));
                    w.put(uint32_t(c), group_bits(levels));
                } else {
                    // 2^b - 1 levels; the all-ones code is forbidden.
                    for (int k = 0; k < 3; k++) w.put(uint32_t(quantise(v[k], levels)), bits_per_sample(levels));
                }
            }
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < ch_n; ch++) {
            int a = alloc[ch][sb];
            if (a && !(sb >= bound && ch == 1)) count("levels " + std::to_string((*classes[sb])[a - 1]));
        }
    pad_to(w, f.bytes);
    if (o.crc) put_crc(w, protected_end);
}

int parse_int(const char* s, const char* what) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!*s || *end) usage((std::string("bad ") + what).c_str());
    return int(v);
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(("missing value of " + a).c_str());
            return argv[++i];
        };
        if (a == "-o") o.out_path = value();
        else if (a == "--layer") o.layer = parse_int(value(), "layer");
        else if (a == "--rate") o.rate_hz = parse_int(value(), "rate");
        else if (a == "--bitrate") {
            std::string v = value();
            if (v == "cycle") o.bitrate_cycle = true;
            else o.bitrate_kbps = parse_int(v.c_str(), "bitrate");
        } else if (a == "--mode") o.mode = value();
        else if (a == "--mode-ext") {
            std::string v = value();
            o.mode_ext = v == "random" ? -1 : v == "cycle" ? -2 : parse_int(v.c_str(), "mode-ext");
            if (o.mode_ext > 3) usage("mode extension is 0..3");
        } else if (a == "--crc") o.crc = true;
        else if (a == "--frames") o.frames = parse_int(value(), "frames");
        else if (a == "--seed") o.seed = uint64_t(std::strtoull(value(), nullptr, 10));
        else if (a == "--profile") o.profile = value();
        else if (a == "--scf-min") o.scf_min = parse_int(value(), "scf-min");
        else if (a == "--any-bitrate") o.any_bitrate = true;
        else if (a == "--stats") o.stats = true;
        else if (a == "--free-format") o.free_format = true;
        else if (a == "--padding") o.padding = value();
        else usage(("unknown option " + a).c_str());
    }
    if (!o.out_path) usage("no output file");
    if (o.padding != "auto" && o.padding != "on" && o.padding != "off" && o.padding != "alternate")
        usage("unknown padding");
    if (o.layer != 1 && o.layer != 2) usage("layer must be 1 or 2");
    if (o.profile != "random" && o.profile != "max" && o.profile != "low" && o.profile != "silent")
        usage("unknown profile");
    if (o.scf_min < 0 || o.scf_min > 62) usage("scf-min is 0..62");
    static const std::map<std::string, int> MODES = {{"stereo", 0}, {"joint", 1}, {"dual", 2}, {"mono", 3}};
    if (!MODES.count(o.mode)) usage("unknown mode");
    frame_layout f{};
    f.mode = MODES.at(o.mode);
    f.channels = f.mode == 3 ? 1 : 2;
    f.version = -1;
    for (int v = 0; v < 3; v++)
        for (int k = 0; k < 3; k++)
            if (RATES[v][k] == o.rate_hz) f.version = v, f.rate_index = k;
    if (f.version < 0) usage("unsupported sampling frequency");
    const int* table = BITRATES[f.version ? 1 : 0][o.layer - 1];
    auto allowed = [&](int index) {
        return o.any_bitrate || o.layer == 1 || f.version != 0 ||
               layer2_rate_allowed(table[index], f.channels == 1);
    };
    // A frame must at least hold its header, CRC word and the whole allocation (the joint
    // bound of Layers I and II is at most 16); Layer I at 32 kbit/s cannot carry two channels.
    auto fits = [&](int index) {
        long bits = o.layer == 1 ? 8L * 4 * (12000L * table[index] / o.rate_hz)
                                 : 8L * (144000L * table[index] / o.rate_hz);
        long need = 32 + (o.crc ? 16 : 0);
        if (o.layer == 1) {
            need += f.channels == 1 ? 128 : f.mode == 1 ? 16 * 8 + 16 * 4 : 256;
        } else {
            int t = layer2_table(f.version != 0, o.rate_hz, table[index], f.channels);
            int sb = 0;
            for (const alloc_row& row : ALLOC_TABLES[t])
                for (int i = 0; i < row.count; i++, sb++)
                    need += row.nbal * (f.channels == 2 && (f.mode != 1 || sb < 16) ? 2 : 1);
        }
        return bits >= need;
    };
    std::vector<int> indexes;  // bit-rate indexes the stream uses, in turn
    for (int k = 1; k < 15; k++)
        if (allowed(k) && fits(k) && (o.bitrate_cycle || table[k] == o.bitrate_kbps))
            indexes.push_back(k);
    if (indexes.empty()) usage("bit rate not valid for this version, layer and mode");

    FILE* out = std::fopen(o.out_path, "wb");
    if (!out) {
        std::perror(o.out_path);
        return 1;
    }
    rng r(o.seed);
    walker walk;
    long remainder = 0;  // padding accumulator, in units of 1/rate
    for (int n = 0; n < o.frames; n++) {
        f.bitrate_index = indexes[size_t(n) % indexes.size()];
        int kbps = table[f.bitrate_index];
        long unit_bytes = o.layer == 1 ? 4 : 1;
        long numerator = (o.layer == 1 ? 12000L : 144000L) * kbps;
        long units = numerator / o.rate_hz;
        remainder += numerator % o.rate_hz;
        f.padding = 0;
        if (remainder >= o.rate_hz) {
            remainder -= o.rate_hz;
            f.padding = 1;
        }
        if (o.padding != "auto") f.padding = o.padding == "on" || (o.padding == "alternate" && n % 2 == 1);
        f.bytes = (units + f.padding) * unit_bytes;
        f.mode_ext = f.mode != 1 ? 0 : o.mode_ext >= 0 ? o.mode_ext : o.mode_ext == -2 ? n & 3 : r.below(4);
        bit_writer w;
        if (o.layer == 1) write_layer1_frame(w, f, o, r, walk);
        else write_layer2_frame(w, f, o, r, walk);
        count("bitrate_index " + std::to_string(f.bitrate_index));
        if (f.mode == 1) count("mode_ext " + std::to_string(f.mode_ext));
        if (std::fwrite(w.bytes.data(), 1, w.bytes.size(), out) != w.bytes.size()) {
            std::perror(o.out_path);
            return 1;
        }
    }
    if (std::fclose(out) != 0) {
        std::perror(o.out_path);
        return 1;
    }
    std::printf("frames %d\n", o.frames);
    if (o.stats)
        for (const auto& [what, n] : coverage) std::fprintf(stderr, "%s %ld\n", what.c_str(), n);
    return 0;
}
