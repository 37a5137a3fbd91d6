// Synthesis tables: the prototype window of ISO/IEC 11172-3 Table 3-B.3, the DCT twiddle
// factors, and the window of one output scale, pre-scaled and pre-signed, in the forms the
// windowing kernels read (each decoder's synthesis state holds its own).
// SPDX-License-Identifier: MIT
#include <iterator>

#include "synth/synth.h"
#include "synth/synth_internal.h"

// 65536 * D[i] of the synthesis window, i = 0..256, with the sign inverted in the odd 64-blocks
// (i = 64..127 and 192..255), so the table is the smooth symmetric low-pass prototype; D[i] for
// i = 257..511 is taken from entry 512 - i (ISO/IEC 11172-3 Table 3-B.3, coefficients Di of the
// synthesis window, which are exact multiples of 2^-16).
constexpr int32_t prototype_window[257] = {
    /*   0 */ 0, -1, -1, -1, -1, -1, -1, -2,
    /*   8 */ -2, -2, -2, -3, -3, -4, -4, -5,
    /*  16 */ -5, -6, -7, -7, -8, -9, -10, -11,
    /*  24 */ -13, -14, -16, -17, -19, -21, -24, -26,
    /*  32 */ -29, -31, -35, -38, -41, -45, -49, -53,
    /*  40 */ -58, -63, -68, -73, -79, -85, -91, -97,
    /*  48 */ -104, -111, -117, -125, -132, -139, -147, -154,
    /*  56 */ -161, -169, -176, -183, -190, -196, -202, -208,
    /*  64 */ -213, -218, -222, -225, -227, -228, -228, -227,
    /*  72 */ -224, -221, -215, -208, -200, -189, -177, -163,
    /*  80 */ -146, -127, -106, -83, -57, -29, 2, 36,
    /*  88 */ 72, 111, 153, 197, 244, 294, 347, 401,
    /*  96 */ 459, 519, 581, 645, 711, 779, 848, 919,
    /* 104 */ 991, 1064, 1137, 1210, 1283, 1356, 1428, 1498,
    /* 112 */ 1567, 1634, 1698, 1759, 1817, 1870, 1919, 1962,
    /* 120 */ 2001, 2032, 2057, 2075, 2085, 2087, 2080, 2063,
    /* 128 */ 2037, 2000, 1952, 1893, 1822, 1739, 1644, 1535,
    /* 136 */ 1414, 1280, 1131, 970, 794, 605, 402, 185,
    /* 144 */ -45, -288, -545, -814, -1095, -1388, -1692, -2006,
    /* 152 */ -2330, -2663, -3004, -3351, -3705, -4063, -4425, -4788,
    /* 160 */ -5153, -5517, -5879, -6237, -6589, -6935, -7271, -7597,
    /* 168 */ -7910, -8209, -8491, -8755, -8998, -9219, -9416, -9585,
    /* 176 */ -9727, -9838, -9916, -9959, -9966, -9935, -9863, -9750,
    /* 184 */ -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134,
    /* 192 */ -6574, -5959, -5288, -4561, -3776, -2935, -2037, -1082,
    /* 200 */ -70, 998, 2122, 3300, 4533, 5818, 7154, 8540,
    /* 208 */ 9975, 11455, 12980, 14548, 16155, 17799, 19478, 21189,
    /* 216 */ 22929, 24694, 26482, 28289, 30112, 31947, 33791, 35640,
    /* 224 */ 37489, 39336, 41176, 43006, 44821, 46617, 48390, 50137,
    /* 232 */ 51853, 53534, 55178, 56778, 58333, 59838, 61289, 62684,
    /* 240 */ 64019, 65290, 66494, 67629, 68692, 69679, 70590, 71420,
    /* 248 */ 72169, 72835, 73415, 73908, 74313, 74630, 74856, 74992,
    /* 256 */ 75038,
};
static_assert(std::size(prototype_window) == 257);
static_assert(prototype_window[0] == 0 && prototype_window[11] == -3);
static_assert(prototype_window[64] == -213 && prototype_window[255] == 74992 &&
              prototype_window[256] == 75038);

// dct_twiddle stage s, entry k: 1 / (2 cos((2k + 1) pi / (64 >> s))) rounded to single
// precision (the factors of the fast DCT; the test of this unit computes each from the formula).
constexpr float dct_twiddle[DCT_TWIDDLES] = {
    /* 16 */ 0x1.004f0ap-1, 0x1.02cd16p-1, 0x1.07e8b6p-1, 0x1.0fe4dp-1,
    /*    */ 0x1.1b307p-1,  0x1.2a7674p-1, 0x1.3eb8dcp-1, 0x1.59807ap-1,
    /*    */ 0x1.7d33dcp-1, 0x1.adbf3cp-1, 0x1.f1f476p-1, 0x1.2b606ap+0,
    /*    */ 0x1.7bf236p+0, 0x1.07655ep+1, 0x1.b42c84p+1, 0x1.46148cp+3,
    /*  8 */ 0x1.013d1ap-1, 0x1.0b84fp-1,  0x1.22467ep-1, 0x1.4b2c3ap-1,
    /*    */ 0x1.9389p-1,   0x1.0f8892p+0, 0x1.b8f24cp+0, 0x1.467938p+2,
    /*  4 */ 0x1.0503eep-1, 0x1.33e37ap-1, 0x1.ccc9aep-1, 0x1.480d9ep+1,
    /*  2 */ 0x1.1517a8p-1, 0x1.4e7aeap+0,
    /*  1 */ 0x1.6a09e6p-1,
};
static_assert(std::size(dct_twiddle) == DCT_TWIDDLES);

namespace {

// The window of 16-bit full scale that new synthesis states copy, built on the first request
// (from whichever thread) and never changed.
const synth_window& full_scale_window() {
    static const synth_window window(SYNTH_FULL_SCALE);
    return window;
}

}  // namespace

synth_window::synth_window() {
    *this = full_scale_window();
}

synth_window::synth_window(int32_t scale) {
    build(scale);
}

void synth_window::build(int32_t scale) {
    // W[32m + c] = W(32 (c mod 16) + m), m = 0..16, with W(i) = -output_scale * D[i]: the
    // prototype entry with the sign of its 64-block restored, the output scale folded in so the
    // windowing yields 16-bit sample values, rounded once to single precision.
    float window[SYNTH_BANK_ROWS * SYNTH_WINDOW_COLUMNS];
    long double sign = -1.0L;
    for (int i = 0; i < 512; ++i) {
        const int j = i <= 255 ? i : 512 - i;
        const int m = i % 32;
        const int k = i / 32;
        if (m <= 16) {
            const float w = static_cast<float>((prototype_window[j] * (1.0L / 65536.0L)) *
                                               (sign * static_cast<long double>(scale)));
            window[32 * m + k] = w;
            window[32 * m + k + 16] = w;
        }
        if (i % 64 == 63) sign = -sign;
    }

    for (int i = 0; i < SYNTH_BANK_ROWS * SYNTH_WINDOW_COLUMNS; ++i) forward[i] = window[i];
    for (int m = 0; m < SYNTH_BANK_ROWS - 1; ++m)
        for (int c = 0; c < SYNTH_WINDOW_COLUMNS; ++c)
            reversed[32 * m + c] = window[32 * m + 31 - c];
    for (int i = 0; i < SYNTH_FOLDED_OFFSETS; ++i) {
        const int o = 16 - (2 * i + 1);
        for (int j = 0; j < SYNTH_SLOT_SAMPLES; ++j)
            for (int t = 0; t < SYNTH_BANK_COLUMNS; ++t) {
                float w;
                if (j < 16)
                    w = t % 2 ? -window[32 * j + o + t] : window[32 * j + o + t];
                else if (j == 16)
                    w = t % 2 ? 0.0f : window[32 * 16 + o + t];
                else
                    w = -window[32 * (32 - j) + 31 - (o + t)];
                folded[i][j][t] = w;
            }
    }
    output_scale = scale;
}

void build_synthesis_window(synth_state* st, int32_t output_scale) {
    if (st->window.output_scale != output_scale) st->window.build(output_scale);
}
