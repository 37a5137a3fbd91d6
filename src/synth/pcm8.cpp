// The 16-to-8-bit conversion table of the 8-bit writers: unsigned, signed and logarithmic
// (mu-law style) bytes indexed by the 16-bit sample shifted right by 3.
// SPDX-License-Identifier: MIT
#include <cassert>
#include <cmath>

#include "synth/synth.h"

namespace {

constexpr int PCM8_ENTRIES = 8192;     // indexes -4096..4095
constexpr int PCM8_HALF = PCM8_ENTRIES / 2;

// The logarithmic byte: with m = 127 / ln 256 and x = 1 + 255 |i| / 4096, F = m ln x cut toward
// zero; 255 - F for i >= 0 and 127 - F below, 0 replaced by 2.
int mu_law_byte(int i) {
    const long double m = 127.0L / logl(256.0L);
    const long double x = i < 0 ? 1.0L - i * 255.0L * 8.0L / 32768.0L
                                : i * 255.0L * 8.0L / 32768.0L + 1.0L;
    const int f = static_cast<int>(m * logl(x));
    const int value = i >= 0 ? 255 - f : 127 - f;
    return value == 0 ? 2 : value;
}

// The table of each kind: zeros, unsigned, signed, mu-law.
unsigned char pcm8_tables[4][PCM8_ENTRIES];

int pcm8_kind(int encoding) {
    switch (encoding) {
        case PCM8_UNSIGNED:
            return 1;
        case PCM8_SIGNED:
            return 2;
        case PCM8_ULAW:
            return 3;
        default:  // a-law and anything else: silence
            return 0;
    }
}

void fill_pcm8_table(int kind) {
    unsigned char* table = pcm8_tables[kind] + PCM8_HALF;
    for (int i = -PCM8_HALF; i < PCM8_HALF; ++i) {
        int value;
        switch (kind) {
            case 3:
                value = mu_law_byte(i);
                break;
            case 2:
                value = i >> 5;
                break;
            case 1:
                value = (i >> 5) + 128;
                break;
            default:
                value = 0;
                break;
        }
        assert(static_cast<unsigned>(value) <= 255);
        table[i] = static_cast<unsigned char>(value);
    }
}

// Each kind is built on its first request only (the mu-law table costs 8192 logarithms), once,
// also when decoders on several threads ask for it at the same time.
template <int kind>
const unsigned char* built_pcm8_table() {
    static const bool built = (fill_pcm8_table(kind), true);
    (void)built;
    return pcm8_tables[kind] + PCM8_HALF;
}

constexpr const unsigned char* (*pcm8_table_of_kind[4])() = {
    built_pcm8_table<0>, built_pcm8_table<1>, built_pcm8_table<2>, built_pcm8_table<3>};

}  // namespace

const unsigned char* pcm8_table(int encoding) {
    return pcm8_table_of_kind[pcm8_kind(encoding)]();
}

void build_pcm8_table(synth_state* st, int encoding) {
    st->pcm8 = pcm8_table(encoding);
}
