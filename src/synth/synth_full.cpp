// Full-rate (1:1) polyphase synthesis of ISO/IEC 11172-3 (2.4.3.2, Annex A Figure A.2): the
// two-bank history ring that replaces the shifting of the 1024-entry V vector, the windowing
// with the pre-scaled window, rounding with saturation, and the six sample writers. The kernels
// come from the synthesis state's row of synth_kernel_table.
// SPDX-License-Identifier: MIT
#include "synth/synth.h"
#include "synth/synth_internal.h"

namespace {

// Bytes one slot occupies in each output format (32 samples, one or two channels, 2 or 1
// bytes per sample).
constexpr int SLOT_BYTES_STEREO16 = 2 * 2 * SYNTH_SLOT_SAMPLES;
constexpr int SLOT_BYTES_MONO16 = 2 * SYNTH_SLOT_SAMPLES;
constexpr int SLOT_BYTES_STEREO8 = 2 * SYNTH_SLOT_SAMPLES;
constexpr int SLOT_BYTES_MONO8 = SYNTH_SLOT_SAMPLES;

// The DCT of slot counter k into the ring, for the double and the float rings: dct(a, b)
// writes the new columns at a and b.
template <typename T, typename D>
const T* ring_dct(T (*banks)[SYNTH_BANK_SIZE], int k, int* b, D dct) {
    if (k & 1) {
        dct(banks[1] + ((k + 1) & 15), banks[0] + k);
        *b = k;
        return banks[0];
    }
    dct(banks[0] + k, banks[1] + k + 1);
    *b = k + 1;
    return banks[1];
}

}  // namespace

const double* synth_ring_dct(const synth_kernels* kernels, double (*banks)[SYNTH_BANK_SIZE], int k,
                             const float* bands, int* b) {
    const dct_function dct = kernels->dct;
    return ring_dct(banks, k, b, [&](double* x, double* y) { dct(x, y, bands); });
}

const float* synth_ring_dct(const synth_kernels* kernels, float (*banks)[SYNTH_BANK_SIZE], int k,
                            const float* bands, int* b) {
    const dct_float_function dct = kernels->dct_float;
    return ring_dct(banks, k, b, [&](float* x, float* y) { dct(x, y, bands); });
}

int synth_full_core(synth_state* st, float* bands, int channel, int16_t* pcm) {
    if (st->equalizer_on) apply_equalizer(st, bands, channel);
    const int ch = channel != 0;
    if (ch == 0) st->full_slot = (st->full_slot - 1) & 15;
    int b;
    const synth_kernels* k = st->kernels;
    const float* read_bank = synth_ring_dct(k, st->full_history[ch], st->full_slot, bands, &b);
    return k->window_round(&st->window, read_bank, b, pcm);
}

int synth_full_pair16(synth_state* st, float* bands0, float* bands1, unsigned char* out,
                      int* fill) {
    if (st->equalizer_on) {
        apply_equalizer(st, bands0, 0);
        apply_equalizer(st, bands1, 1);
    }
    st->full_slot = (st->full_slot - 1) & 15;
    // Both channels' rings in one step (channel 1's SYNTH_PAIR_STRIDE after channel 0's).
    const synth_kernels* k = st->kernels;
    const dct_pair_function dct = k->dct_pair;
    int b;
    const float* read_bank = ring_dct(st->full_history[0], st->full_slot, &b,
                                      [&](float* x, float* y) { dct(x, y, bands0, bands1); });
    const int clips = k->window_pair16(&st->window, read_bank, b, out + *fill);
    *fill += SLOT_BYTES_STEREO16;
    return clips;
}

int synth_full_stereo16(synth_state* st, float* bands, int channel, unsigned char* out, int* fill) {
    alignas(16) int16_t pcm[SYNTH_SLOT_SAMPLES];
    const int ch = channel != 0;
    const int clips = synth_full_core(st, bands, ch, pcm);
    st->kernels->store_stereo16(pcm, ch, out + *fill);
    *fill += SLOT_BYTES_STEREO16;
    return clips;
}

int synth_full_stereo8(synth_state* st, float* bands, int channel, unsigned char* out, int* fill) {
    alignas(16) int16_t pcm[SYNTH_SLOT_SAMPLES];
    const int ch = channel != 0;
    const int clips = synth_full_core(st, bands, ch, pcm);
    put_stereo8(st->pcm8, pcm, SYNTH_SLOT_SAMPLES, ch, out + *fill);
    *fill += SLOT_BYTES_STEREO8;
    return clips;
}

int synth_full_mono16(synth_state* st, float* bands, unsigned char* out, int* fill) {
    // synth_full_core of channel 0 written out, so that the most common one-channel writer
    // makes one call a slot besides its two kernels.
    if (st->equalizer_on) apply_equalizer(st, bands, 0);
    st->full_slot = (st->full_slot - 1) & 15;
    const synth_kernels* k = st->kernels;
    const dct_float_function dct = k->dct_float;
    int b;
    const float* read_bank = ring_dct(st->full_history[0], st->full_slot, &b,
                                      [&](float* x, float* y) { dct(x, y, bands); });
    unsigned char* at = out + *fill;
    *fill += SLOT_BYTES_MONO16;
    // The samples are the bytes of this format: rounded straight into the output when it is
    // aligned for them.
    if (reinterpret_cast<uintptr_t>(at) % alignof(int16_t) == 0)
        return k->window_round(&st->window, read_bank, b, reinterpret_cast<int16_t*>(at));
    alignas(16) int16_t pcm[SYNTH_SLOT_SAMPLES];
    const int clips = k->window_round(&st->window, read_bank, b, pcm);
    put_mono16(st->pcm8, pcm, SYNTH_SLOT_SAMPLES, at);
    return clips;
}

int synth_full_mono16_slots(synth_state* st, float (*bands)[SYNTH_SLOT_SAMPLES], int n,
                            unsigned char* out, int* fill) {
    if (n <= 0) return 0;
    if (st->equalizer_on)
        for (int i = 0; i < n; ++i) apply_equalizer(st, bands[i], 0);
    const synth_kernels* k = st->kernels;
    const dct_float_function dct = k->dct_float;
    float(*banks)[SYNTH_BANK_SIZE] = st->full_history[0];
    // The DCT of each next slot runs before the windowing of this one, so that the two do not
    // wait on each other. Its column in the bank this slot reads (the other column goes to
    // the bank the next slot reads) is held here until this slot's windowing is done.
    alignas(16) float held[SYNTH_BANK_SIZE];
    int slot = (st->full_slot - 1) & 15;
    int b;
    const float* read_bank =
        ring_dct(banks, slot, &b, [&](float* x, float* y) { dct(x, y, bands[0]); });
    // The samples are the bytes of this format: rounded straight into the output when it is
    // aligned for them (the same for every slot: a slot is an even number of bytes).
    const bool aligned = reinterpret_cast<uintptr_t>(out + *fill) % alignof(int16_t) == 0;
    int clips = 0;
    for (int i = 0;; ++i) {
        float* held_column = nullptr;
        int next_b = 0;
        const float* next_bank = nullptr;
        const int next_slot = (slot - 1) & 15;
        if (i + 1 < n)
            next_bank = ring_dct(banks, next_slot, &next_b, [&](float* x, float* y) {
                held_column = x;
                dct(held, y, bands[i + 1]);
            });
        unsigned char* at = out + *fill;
        *fill += SLOT_BYTES_MONO16;
        if (aligned) {
            clips += k->window_round(&st->window, read_bank, b, reinterpret_cast<int16_t*>(at));
        } else {
            alignas(16) int16_t pcm[SYNTH_SLOT_SAMPLES];
            clips += k->window_round(&st->window, read_bank, b, pcm);
            put_mono16(st->pcm8, pcm, SYNTH_SLOT_SAMPLES, at);
        }
        if (i + 1 == n) break;
#pragma GCC unroll 17
        for (int r = 0; r < SYNTH_BANK_ROWS; ++r)
            held_column[SYNTH_BANK_COLUMNS * r] = held[SYNTH_BANK_COLUMNS * r];
        read_bank = next_bank;
        b = next_b;
        slot = next_slot;
    }
    st->full_slot = slot;
    return clips;
}

int synth_full_mono8(synth_state* st, float* bands, unsigned char* out, int* fill) {
    alignas(16) int16_t pcm[SYNTH_SLOT_SAMPLES];
    const int clips = synth_full_core(st, bands, 0, pcm);
    put_mono8(st->pcm8, pcm, SYNTH_SLOT_SAMPLES, out + *fill);
    *fill += SLOT_BYTES_MONO8;
    return clips;
}

int synth_full_dup16(synth_state* st, float* bands, unsigned char* out, int* fill) {
    alignas(16) int16_t pcm[SYNTH_SLOT_SAMPLES];
    const int clips = synth_full_core(st, bands, 0, pcm);
    put_dup16(st->pcm8, pcm, SYNTH_SLOT_SAMPLES, out + *fill);
    *fill += SLOT_BYTES_STEREO16;
    return clips;
}

int synth_full_dup8(synth_state* st, float* bands, unsigned char* out, int* fill) {
    alignas(16) int16_t pcm[SYNTH_SLOT_SAMPLES];
    const int clips = synth_full_core(st, bands, 0, pcm);
    put_dup8(st->pcm8, pcm, SYNTH_SLOT_SAMPLES, out + *fill);
    *fill += SLOT_BYTES_STEREO8;
    return clips;
}
