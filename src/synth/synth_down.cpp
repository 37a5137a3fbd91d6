// Down-sampling synthesis 2:1 and 4:1: the full-rate polyphase synthesis of ISO/IEC 11172-3
// (2.4.3.2) windowed only at every second or fourth output position, on a history ring of its
// own per family, with truncating conversion to 16 bits, and the six writers of each family.
// The layer decoders zero the subbands above the new Nyquist frequency beforehand.
// SPDX-License-Identifier: MIT
#include "synth/synth.h"
#include "synth/synth_internal.h"

namespace {

// One family: its history ring and slot counter, and the slot synthesis into N samples.
template <int D>
struct down_family {
    static constexpr int N = SYNTH_SLOT_SAMPLES / D;
    static constexpr int BYTES_STEREO16 = 4 * N;
    static constexpr int BYTES_MONO16 = 2 * N;
    static constexpr int BYTES_STEREO8 = 2 * N;
    static constexpr int BYTES_MONO8 = N;

    static double (&history(synth_state* st))[2][2][SYNTH_BANK_SIZE] {
        if constexpr (D == 2)
            return st->half_history;
        else
            return st->quarter_history;
    }
    static int32_t& slot(synth_state* st) {
        if constexpr (D == 2)
            return st->half_slot;
        else
            return st->quarter_slot;
    }

    // Equalizer, counter, DCT into this family's ring, windowing and truncation of one slot of
    // channel ch (0 or 1). Returns the clip count.
    static int core(synth_state* st, float* bands, int ch, int16_t* pcm) {
        if (st->equalizer_on) apply_equalizer(st, bands, ch);
        int32_t& k_slot = slot(st);
        if (ch == 0) k_slot = (k_slot - 1) & 15;
        int b;
        const synth_kernels* k = st->kernels;
        const double* read_bank = synth_ring_dct(k, history(st)[ch], k_slot, bands, &b);
        alignas(32) double sums[N + 4];  // the kernels may store 4 spare values
        (D == 2 ? k->window_half : k->window_quarter)(&st->window, read_bank, b, sums);
        return k->truncate(sums, N, pcm);
    }

    // The writers: one slot into the output at *fill, then the offset advance of the format.
    template <void (*put)(const unsigned char*, const int16_t*, int, int, unsigned char*), int BYTES>
    static int two_channel(synth_state* st, float* bands, int channel, unsigned char* out,
                           int* fill) {
        const int ch = channel != 0;
        int16_t pcm[N];
        const int clips = core(st, bands, ch, pcm);
        put(st->pcm8, pcm, N, ch, out + *fill);
        *fill += BYTES;
        return clips;
    }
    template <void (*put)(const unsigned char*, const int16_t*, int, unsigned char*), int BYTES>
    static int one_channel(synth_state* st, float* bands, unsigned char* out, int* fill) {
        int16_t pcm[N];
        const int clips = core(st, bands, 0, pcm);
        put(st->pcm8, pcm, N, out + *fill);
        *fill += BYTES;
        return clips;
    }
    static constexpr synth_function stereo16 = two_channel<put_stereo16, BYTES_STEREO16>;
    static constexpr synth_function stereo8 = two_channel<put_stereo8, BYTES_STEREO8>;
    static constexpr synth_mono_function mono16 = one_channel<put_mono16, BYTES_MONO16>;
    static constexpr synth_mono_function mono8 = one_channel<put_mono8, BYTES_MONO8>;
    static constexpr synth_mono_function dup16 = one_channel<put_dup16, BYTES_STEREO16>;
    static constexpr synth_mono_function dup8 = one_channel<put_dup8, BYTES_STEREO8>;
};

using half = down_family<2>;
using quarter = down_family<4>;

}  // namespace

int synth_half_stereo16(synth_state* st, float* bands, int channel, unsigned char* out, int* fill) {
    return half::stereo16(st, bands, channel, out, fill);
}
int synth_half_stereo8(synth_state* st, float* bands, int channel, unsigned char* out, int* fill) {
    return half::stereo8(st, bands, channel, out, fill);
}
int synth_half_mono16(synth_state* st, float* bands, unsigned char* out, int* fill) {
    return half::mono16(st, bands, out, fill);
}
int synth_half_mono8(synth_state* st, float* bands, unsigned char* out, int* fill) {
    return half::mono8(st, bands, out, fill);
}
int synth_half_dup16(synth_state* st, float* bands, unsigned char* out, int* fill) {
    return half::dup16(st, bands, out, fill);
}
int synth_half_dup8(synth_state* st, float* bands, unsigned char* out, int* fill) {
    return half::dup8(st, bands, out, fill);
}

int synth_quarter_stereo16(synth_state* st, float* bands, int channel, unsigned char* out,
                           int* fill) {
    return quarter::stereo16(st, bands, channel, out, fill);
}
int synth_quarter_stereo8(synth_state* st, float* bands, int channel, unsigned char* out,
                          int* fill) {
    return quarter::stereo8(st, bands, channel, out, fill);
}
int synth_quarter_mono16(synth_state* st, float* bands, unsigned char* out, int* fill) {
    return quarter::mono16(st, bands, out, fill);
}
int synth_quarter_mono8(synth_state* st, float* bands, unsigned char* out, int* fill) {
    return quarter::mono8(st, bands, out, fill);
}
int synth_quarter_dup16(synth_state* st, float* bands, unsigned char* out, int* fill) {
    return quarter::dup16(st, bands, out, fill);
}
int synth_quarter_dup8(synth_state* st, float* bands, unsigned char* out, int* fill) {
    return quarter::dup8(st, bands, out, fill);
}
