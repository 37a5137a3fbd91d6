// Floating-point synthesis writers: the polyphase synthesis of ISO/IEC 11172-3 (2.4.3.2) at
// 1:1, 2:1 and 4:1, windowed into unrounded sums that are stored in double precision for the
// player's rate converter and its deeper sample formats. Each rate has a history ring and slot
// counter of its own, apart from the 16-bit families'.
// SPDX-License-Identifier: MIT
#include <cstring>

#include "synth/synth.h"
#include "synth/synth_internal.h"

namespace {

template <int D>
struct float_family {
    static constexpr int N = SYNTH_SLOT_SAMPLES / D;
    static constexpr int MODE = D == 1 ? 0 : D == 2 ? 1 : 2;

    // Equalizer, counter, DCT into the ring and windowing of one slot of channel ch (0 or 1)
    // into the N sums of pcm.
    static void core(synth_state* st, float* bands, int ch, double* pcm) {
        if (st->equalizer_on) apply_equalizer(st, bands, ch);
        int32_t& slot = st->float_slot[MODE];
        if (ch == 0) slot = (slot - 1) & 15;
        int b;
        const synth_kernels* k = st->kernels;
        const double* read_bank = synth_ring_dct(k, st->float_history[MODE][ch], slot, bands, &b);
        alignas(32) double sums[N + 4];  // the kernels may store 4 spare values
        if constexpr (D == 1)
            k->window_full(&st->window, read_bank, b, sums);
        else
            (D == 2 ? k->window_half : k->window_quarter)(&st->window, read_bank, b, sums);
        std::memcpy(pcm, sums, N * sizeof(double));
    }

    static void store(unsigned char* o, int i, double v) { std::memcpy(o + 8 * i, &v, sizeof v); }
    static int stereo(synth_state* st, float* bands, int channel, unsigned char* out, int* fill) {
        const int ch = channel != 0;
        double pcm[N];
        core(st, bands, ch, pcm);
        unsigned char* o = out + *fill;
        for (int i = 0; i < N; ++i) store(o, 2 * i + ch, pcm[i]);
        *fill += 16 * N;
        return 0;
    }
    static int mono(synth_state* st, float* bands, unsigned char* out, int* fill) {
        double pcm[N];
        core(st, bands, 0, pcm);
        std::memcpy(out + *fill, pcm, sizeof pcm);
        *fill += 8 * N;
        return 0;
    }
    static int dup(synth_state* st, float* bands, unsigned char* out, int* fill) {
        double pcm[N];
        core(st, bands, 0, pcm);
        unsigned char* o = out + *fill;
        for (int i = 0; i < N; ++i) {
            store(o, 2 * i, pcm[i]);
            store(o, 2 * i + 1, pcm[i]);
        }
        *fill += 16 * N;
        return 0;
    }
};

using full = float_family<1>;
using half = float_family<2>;
using quarter = float_family<4>;

}  // namespace

int synth_float_full_stereo(synth_state* st, float* bands, int channel, unsigned char* out,
                            int* fill) {
    return full::stereo(st, bands, channel, out, fill);
}
int synth_float_full_mono(synth_state* st, float* bands, unsigned char* out, int* fill) {
    return full::mono(st, bands, out, fill);
}
int synth_float_full_dup(synth_state* st, float* bands, unsigned char* out, int* fill) {
    return full::dup(st, bands, out, fill);
}
int synth_float_half_stereo(synth_state* st, float* bands, int channel, unsigned char* out,
                            int* fill) {
    return half::stereo(st, bands, channel, out, fill);
}
int synth_float_half_mono(synth_state* st, float* bands, unsigned char* out, int* fill) {
    return half::mono(st, bands, out, fill);
}
int synth_float_half_dup(synth_state* st, float* bands, unsigned char* out, int* fill) {
    return half::dup(st, bands, out, fill);
}
int synth_float_quarter_stereo(synth_state* st, float* bands, int channel, unsigned char* out,
                               int* fill) {
    return quarter::stereo(st, bands, channel, out, fill);
}
int synth_float_quarter_mono(synth_state* st, float* bands, unsigned char* out, int* fill) {
    return quarter::mono(st, bands, out, fill);
}
int synth_float_quarter_dup(synth_state* st, float* bands, unsigned char* out, int* fill) {
    return quarter::dup(st, bands, out, fill);
}
