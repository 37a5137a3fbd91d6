// The player's sample writers for floating-point PCM: rounding with saturation to 16, 24 and 32
// bits (and through the 16-bit sample to the 8-bit codes), and the 32-bit float output scaled
// to +-1.0.
// SPDX-License-Identifier: MIT
#include <cmath>
#include <cstring>

#include "convert/convert.h"
#include "output/output.h"
#include "synth/synth.h"

namespace {

// Rounds x (halves to even, the default rounding mode) and saturates it to [lo, hi]; adds 1 to
// *clips when it saturated. NaN, which no synthesis makes, becomes 0. The unit is built with
// -fno-math-errno, so that std::lrint is the processor's one conversion instruction.
inline long long round_saturated(double x, long long lo, long long hi, int* clips) {
    if (!(x == x)) return 0;
    if (x >= double(hi) + 0.5) {  // above hi + 1/2 or at it (which rounds to hi + 1: hi is odd)
        ++*clips;
        return hi;
    }
    if (x < double(lo) - 0.5) {  // lo - 1/2 itself rounds to lo (even)
        ++*clips;
        return lo;
    }
    return std::lrint(x);
}

}  // namespace

int write_float_samples(const double* in, int count, int encoding, unsigned char* out) {
    int clips = 0;
    switch (encoding) {
        case ENC_SIGNED_16:
            for (int i = 0; i < count; ++i) {
                const int16_t s =
                    static_cast<int16_t>(round_saturated(in[i], -32768, 32767, &clips));
                std::memcpy(out + 2 * i, &s, sizeof s);
            }
            break;
        case ENC_UNSIGNED_8:
        case ENC_SIGNED_8:
        case ENC_ULAW_8:
        case ENC_ALAW_8: {
            const unsigned char* table = pcm8_table(encoding);
            for (int i = 0; i < count; ++i) {
                const long long s = round_saturated(in[i], -32768, 32767, &clips);
                out[i] = table[s >> 3];
            }
            break;
        }
        case ENC_SIGNED_24:
            for (int i = 0; i < count; ++i) {
                const int32_t s = static_cast<int32_t>(
                    round_saturated(in[i] * 256.0, -8388608, 8388607, &clips));
                // Three bytes in host order: the low three of the 32-bit value.
                unsigned char b[4];
                std::memcpy(b, &s, sizeof s);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
                std::memcpy(out + 3 * i, b + 1, 3);
#else
                std::memcpy(out + 3 * i, b, 3);
#endif
            }
            break;
        case ENC_SIGNED_32:
            for (int i = 0; i < count; ++i) {
                const int32_t s = static_cast<int32_t>(
                    round_saturated(in[i] * 65536.0, INT32_MIN, INT32_MAX, &clips));
                std::memcpy(out + 4 * i, &s, sizeof s);
            }
            break;
        case ENC_FLOAT_32:
            for (int i = 0; i < count; ++i) {
                const float v = static_cast<float>(in[i] / 32768.0);
                std::memcpy(out + 4 * i, &v, sizeof v);
            }
            break;
        default:
            break;
    }
    return clips;
}
