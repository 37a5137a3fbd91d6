// The 16-to-8-bit conversion table of the 8-bit writers: unsigned, signed and logarithmic
// (mu-law style) bytes indexed by the 16-bit sample shifted right by 3.
#include <cassert>
#include <cmath>
#include <cstdlib>

#include "synth/synth.h"

unsigned char* pcm8_table = nullptr;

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

}  // namespace

int build_pcm8_table(int encoding) {
    static unsigned char* storage = nullptr;
    // The encoding the table holds: an output set up again for the same encoding (every new
    // stream, every format change) finds it built; the mu-law table costs 8192 logarithms.
    static int built_encoding = -1;
    if (!storage) {
        storage = static_cast<unsigned char*>(std::malloc(PCM8_ENTRIES));
        if (!storage) return -1;
        pcm8_table = storage + PCM8_HALF;
    }
    if (encoding == built_encoding) return 1;
    built_encoding = encoding;
    for (int i = -PCM8_HALF; i < PCM8_HALF; ++i) {
        int value;
        switch (encoding) {
            case PCM8_ULAW:
                value = mu_law_byte(i);
                break;
            case PCM8_SIGNED:
                value = i >> 5;
                break;
            case PCM8_UNSIGNED:
                value = (i >> 5) + 128;
                break;
            default:  // a-law and anything else: silence
                value = 0;
                break;
        }
        assert(static_cast<unsigned>(value) <= 255);
        pcm8_table[i] = static_cast<unsigned char>(value);
    }
    return 1;
}
