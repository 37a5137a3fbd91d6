// The kernel table of the synthesis, one row per kernel_arch, and the choice of a state's row;
// the scalar row's kernels: the windowing text on two plain double lanes, rounding,
// truncation and the two-channel store, one value at a time.
// SPDX-License-Identifier: MIT
#include <cmath>
#include <iterator>

#include "synth/synth.h"
#include "synth/synth_internal.h"

namespace {

// Two double lanes as plain values, for the windowing text.
struct scalar_lanes {
    struct type {
        double v[2];
    };
    static type mul(const double* w, const double* h) { return {{w[0] * h[0], w[1] * h[1]}}; }
    static type add(type p, type q) { return {{p.v[0] + q.v[0], p.v[1] + q.v[1]}}; }
    static type sub(type p, type q) { return {{p.v[0] - q.v[0], p.v[1] - q.v[1]}}; }
    static type zero() { return {{0.0, 0.0}}; }
    // Lane 0 of both operands, as high takes lane 1: for {a, b} and {c, d} they give {a, c} and
    // {b, d}, so adding the two results puts a + b beside c + d.
    static type low(type p, type q) { return {{p.v[0], q.v[0]}}; }
    static type high(type p, type q) { return {{p.v[1], q.v[1]}}; }
    static void store(double* s, type p) {
        s[0] = p.v[0];
        s[1] = p.v[1];
    }
    static double first(type p) { return p.v[0]; }
};

}  // namespace

void window_full_scalar(const synth_window* w, const double* bank, int b, double* sums) {
    window_full_text<scalar_lanes>(w, bank, b, sums);
}
// The step of 2 yields the 16 sums of positions 0, 2, .., 30; the step of 4 below yields the 8
// sums of positions 0, 4, .., 28.
void window_half_scalar(const synth_window* w, const double* bank, int b, double* sums) {
    window_decimated_text<scalar_lanes, 2>(w, bank, b, sums);
}
void window_quarter_scalar(const synth_window* w, const double* bank, int b, double* sums) {
    window_decimated_text<scalar_lanes, 4>(w, bank, b, sums);
}
// The sum of position j alone, for a caller that needs only a few of the 32, such as the resampler
// when its step is below one half.
double window_position_scalar(const synth_window* w, const double* bank, int b, int j) {
    return window_position_text<scalar_lanes>(w, bank, b, j);
}

// Rounds the 32 sums of a slot to 16 bits and returns how many saturated. The range test follows
// the rounding, so 32767.4 becomes 32767 uncounted, while 32767.5 rounds to 32768 and is stored as
// 32767 with one clip.
int round_samples_scalar(const double* sums, int16_t* pcm) {
    int clips = 0;
    for (int j = 0; j < SYNTH_SLOT_SAMPLES; ++j) {
        // The clamp of the vector forms: NaN goes to the low limit and counts as clipped.
        const double x = sums[j];
        // This must precede lrint, whose result is unspecified for a value that long cannot hold.
        // NaN fails both comparisons and so reaches the last arm.
        const double c = x > SYNTH_ROUND_CLAMP     ? SYNTH_ROUND_CLAMP
                         : x >= -SYNTH_ROUND_CLAMP ? x
                                                   : -SYNTH_ROUND_CLAMP;
        const long r = std::lrint(c);  // halves to even (the default rounding mode)
        if (r > 32767) {
            pcm[j] = 32767;
            ++clips;
        } else if (r < -32768) {
            pcm[j] = -32768;
            ++clips;
        } else {
            pcm[j] = static_cast<int16_t>(r);
        }
    }
    return clips;
}

// Windows one slot in single precision and rounds it, returning the clip count. Float addition
// depends on its order, so the sums follow the lane order of window_round_avx2 step by step;
// regrouping them could change the last bit.
int window_round_scalar(const synth_window* w, const float* bank, int b, int16_t* pcm) {
    double sums[SYNTH_SLOT_SAMPLES];
    for (int j = 0; j < SYNTH_SLOT_SAMPLES; ++j) {
        // The folded windows are built for odd offsets only: b = 5 selects entry 2, whose taps
        // start at 16 - 5 = 11.
        const float* c = w->folded[b >> 1][j];
        // Samples past 16 reuse the rows below it, so j = 20 reads row 12. Their signs are already
        // in the folded window, which leaves only additions here.
        const float* h = bank + SYNTH_BANK_COLUMNS * (j <= 16 ? j : SYNTH_SLOT_SAMPLES - j);
        float p[8];
        for (int l = 0; l < 8; ++l) {
            // Product and sum round separately, as in the AVX2 form; a fused multiply-add would
            // round once and could give another result.
            const float x = c[l] * h[l];
            const float y = c[l + 8] * h[l + 8];
            p[l] = x + y;
        }
        const float even = (p[0] + p[1]) + (p[4] + p[5]);
        const float odd = (p[2] + p[3]) + (p[6] + p[7]);
        sums[j] = even + odd;  // exact in double: the rounding below sees the float sum
    }
    return round_samples_scalar(sums, pcm);
}

// Converts the first n sums with one clip counter for the whole run; n = 0 writes nothing and
// returns 0.
int truncate_samples_scalar(const double* sums, int n, int16_t* pcm) {
    int clips = 0;
    for (int i = 0; i < n; ++i) pcm[i] = truncate_sample(sums[i], &clips);
    return clips;
}

void store_stereo16_scalar(const int16_t* pcm, int ch, unsigned char* out) {
    put_stereo16(nullptr, pcm, SYNTH_SLOT_SAMPLES, ch, out);
}

// Fills the same 32 frames in two passes, so each pass has to leave the other channel's bytes
// alone.
void store_pair16_scalar(const int16_t* pcm0, const int16_t* pcm1, unsigned char* out) {
    put_stereo16(nullptr, pcm0, SYNTH_SLOT_SAMPLES, 0, out);
    put_stereo16(nullptr, pcm1, SYNTH_SLOT_SAMPLES, 1, out);
}

// Rows by kernel_arch, the scalar row first.
const synth_kernels synth_kernel_table[KERNEL_ARCHES] = {
    {dct64_scalar<double>, dct64_scalar<float>, dct64_pair_scalar, window_full_scalar,
     window_round_scalar, round_samples_scalar, window_half_scalar, window_quarter_scalar,
     window_position_scalar, truncate_samples_scalar, store_stereo16_scalar, store_pair16_scalar,
     window_pair16_in_turn<window_round_scalar, store_pair16_scalar>},
#if QUOBEL_HAS_SSE2
    {dct64_sse2, dct64_float_sse2, dct64_pair_sse2, window_full_sse2, window_round_sse2,
     round_samples_sse2, window_half_sse2, window_quarter_sse2, window_position_sse2,
     truncate_samples_sse2, store_stereo16_sse2, store_pair16_sse2,
     window_pair16_in_turn<window_round_sse2, store_pair16_sse2>},
    {dct64_avx2, dct64_float_avx2, dct64_pair_avx2, window_full_avx2, window_round_avx2,
     round_samples_sse2, window_half_avx2, window_quarter_avx2, window_position_sse2,
     truncate_samples_sse2, store_stereo16_avx2, store_pair16_sse2, window_pair16_avx2},
#elif QUOBEL_HAS_NEON
    {dct64_neon, dct64_float_neon, dct64_pair_neon, window_full_neon, window_round_neon,
     round_samples_neon, window_half_neon, window_quarter_neon, window_position_neon,
     truncate_samples_neon, store_stereo16_neon, store_pair16_neon,
     window_pair16_in_turn<window_round_neon, store_pair16_neon>},
#endif
};
static_assert(std::size(synth_kernel_table) == KERNEL_ARCHES);

// The value of arch is the row index, so it must be below KERNEL_ARCHES and the rows must keep the
// order of the enum. The pointer stays valid for the whole run.
const synth_kernels* synth_kernels_of(kernel_arch arch) {
    return &synth_kernel_table[arch];
}

// Replaces only the kernel pointer and does not ask the processor what it supports; the caller
// must pick a row whose instructions it can execute.
void select_kernel_arch(synth_state* st, kernel_arch arch) {
    st->kernels = synth_kernels_of(arch);
}
