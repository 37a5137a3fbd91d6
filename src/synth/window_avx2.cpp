// The AVX2 row of the synthesis kernels: the windowing of the 1:1 synthesis, the same sums as
// the scalar row bit for bit (see row_dot), with each history row loaded once for both samples
// that read it, rounded by the SSE2 text; the windowing at every second or fourth position of
// the 2:1 and 4:1 synthesis, the same sums again; and the two-channel store.
// SPDX-License-Identifier: MIT
#include "synth/synth.h"
#include "synth/synth_internal.h"

#if QUOBEL_HAS_SSE2
#include <immintrin.h>

namespace {

// The four history vectors of one bank row.
struct bank_row {
    __m256d h[4];
};

__attribute__((target("avx2,fma"), always_inline)) inline bank_row load_row(const double* bank,
                                                                            int row) {
    const double* p = bank + SYNTH_BANK_COLUMNS * row;
    return {
        {_mm256_load_pd(p), _mm256_load_pd(p + 4), _mm256_load_pd(p + 8), _mm256_load_pd(p + 12)}};
}

// w * h and w * h + acc with the four window values w read straight from memory and h in a
// register. Written out because the compiler folds the history load into the instruction
// instead, which loads a row that two windows share twice and every window value separately.
struct window_taps {
    double v[4];
};

__attribute__((target("avx2,fma"), always_inline)) inline __m256d mul_taps(const double* w,
                                                                           __m256d h) {
    __m256d p;
    __asm__("vmulpd %1, %2, %0" : "=x"(p) : "m"(*reinterpret_cast<const window_taps*>(w)), "x"(h));
    return p;
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256d fma_taps(const double* w,
                                                                           __m256d h, __m256d acc) {
    __asm__("vfmadd231pd %1, %2, %0"
            : "+x"(acc)
            : "m"(*reinterpret_cast<const window_taps*>(w)), "x"(h));
    return acc;
}

// Products of one row with 16 window values; lane l sums the taps l, l + 4, l + 8, l + 12 in
// that order. A fused multiply-add rounds like the separate multiply and add here, since the
// product of two single-precision values is exact in double.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d row_taps(const double* w,
                                                                           const bank_row& r) {
    __m256d acc = mul_taps(w, r.h[0]);
    for (int k = 1; k < 4; ++k) acc = fma_taps(w + 4 * k, r.h[k], acc);
    return acc;
}

// row_taps for two windows of the same row, step by step together.
__attribute__((target("avx2,fma"), always_inline)) inline void row_taps_twice(
    const double* w, const double* v, const bank_row& r, __m256d* a, __m256d* b) {
    __m256d x = mul_taps(w, r.h[0]);
    __m256d y = mul_taps(v, r.h[0]);
    for (int k = 1; k < 4; ++k) {
        x = fma_taps(w + 4 * k, r.h[k], x);
        y = fma_taps(v + 4 * k, r.h[k], y);
    }
    *a = x;
    *b = y;
}

// Even and odd tap sums of four rows' lane sums p, q, r, s: [even p, q, r, s] and [odd ...],
// each as low half plus high half of its row.
struct even_odd {
    __m256d even;
    __m256d odd;
};

__attribute__((target("avx2,fma"), always_inline)) inline even_odd split(__m256d p, __m256d q,
                                                                         __m256d r, __m256d s) {
    const __m256d pr =
        _mm256_add_pd(_mm256_permute2f128_pd(p, r, 0x20), _mm256_permute2f128_pd(p, r, 0x31));
    const __m256d qs =
        _mm256_add_pd(_mm256_permute2f128_pd(q, s, 0x20), _mm256_permute2f128_pd(q, s, 0x31));
    return {_mm256_unpacklo_pd(pr, qs), _mm256_unpackhi_pd(pr, qs)};
}

// The 32 sums of one slot: sums[n] holds samples 4n..4n+3. Forward samples j = 0..15 read row j
// as even minus odd taps; samples 32 - r (r = 1..15) read row r through the reversed window as
// minus both; sample 16 is the even taps of row 16.
__attribute__((target("avx2,fma"), always_inline)) inline void window_sums(const synth_window* w,
                                                                           const double* bank,
                                                                           int b, __m256d* sums) {
    const int o = 16 - b;
    const double* fwd = w->forward + o;
    const double* rev = w->reversed + o;
    const __m256d zero = _mm256_setzero_pd();
    __m256d first = row_taps(fwd, load_row(bank, 0));  // forward taps of row 4m
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
        // Rows 4m + 1 .. 4m + 4; the forward group is complete after row 4m + 3 (combined
        // there, which keeps fewer sums live).
        __m256d f[4];
        __m256d r[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            const int row = 4 * m + 1 + i;
            const bank_row h = load_row(bank, row);
            if (row < 16)
                row_taps_twice(fwd + SYNTH_WINDOW_COLUMNS * row, rev + SYNTH_WINDOW_COLUMNS * row,
                               h, &f[i], &r[i]);
            else
                f[i] = row_taps(fwd + SYNTH_WINDOW_COLUMNS * row, h);
            if (i == 2) {
                const even_odd a = split(first, f[0], f[1], f[2]);
                sums[m] = _mm256_sub_pd(a.even, a.odd);
            }
        }
        // Samples 28 - 4m .. 31 - 4m from the rows 4m + 4 down to 4m + 1.
        const even_odd z = split(m < 3 ? r[3] : f[3], r[2], r[1], r[0]);
        const __m256d back = _mm256_sub_pd(_mm256_sub_pd(zero, z.even), z.odd);
        sums[7 - m] = m < 3 ? back : _mm256_blend_pd(back, z.even, 1);
        first = f[3];
    }
}

// The sums of the 1:1 positions 0, D, 2D, ... (D = 2 or 4) in sums[0 .. 32 / D - 1], with the
// taps of window_sums; sums needs 4 spare entries at its end. Forward samples read the rows 0,
// D, .., 16 - D, the middle one the even taps of row 16, the reversed ones the rows 16 - D
// down to D.
template <int D>
__attribute__((target("avx2,fma"), always_inline)) inline void window_decimated_sums(
    const synth_window* w, const double* bank, int b, double* sums) {
    constexpr int H = 16 / D;  // forward samples
    const int o = 16 - b;
    const double* fwd = w->forward + o;
    const double* rev = w->reversed + o;
    __m256d f[H];  // forward taps of row D i
    __m256d r[H];  // reversed taps of row D i, i >= 1
    f[0] = row_taps(fwd, load_row(bank, 0));
    r[0] = _mm256_setzero_pd();  // never a sample: pads the last group
#pragma GCC unroll 8
    for (int i = 1; i < H; ++i) {
        const int row = D * i;
        row_taps_twice(fwd + SYNTH_WINDOW_COLUMNS * row, rev + SYNTH_WINDOW_COLUMNS * row,
                       load_row(bank, row), &f[i], &r[i]);
    }
    const __m256d mid = row_taps(fwd + SYNTH_WINDOW_COLUMNS * 16, load_row(bank, 16));
#pragma GCC unroll 2
    for (int g = 0; g < H; g += 4) {
        const even_odd a = split(f[g], f[g + 1], f[g + 2], f[g + 3]);
        _mm256_storeu_pd(sums + g, _mm256_sub_pd(a.even, a.odd));
    }
    sums[H] = _mm_cvtsd_f64(_mm_add_pd(_mm256_castpd256_pd128(mid), _mm256_extractf128_pd(mid, 1)));
    const __m256d zero = _mm256_setzero_pd();
#pragma GCC unroll 2
    for (int g = 0; g < H - 1; g += 4) {
        // Samples H + 1 + g .. H + 4 + g from the rows D (H - 1 - g) downwards.
        const int top = H - 1 - g;  // r[0] (zero) pads past row D
        const even_odd z = split(r[top], r[top > 1 ? top - 1 : 0], r[top > 2 ? top - 2 : 0],
                                 r[top > 3 ? top - 3 : 0]);
        _mm256_storeu_pd(sums + H + 1 + g, _mm256_sub_pd(_mm256_sub_pd(zero, z.even), z.odd));
    }
}

}  // namespace

__attribute__((target("avx2,fma"))) void window_half_avx2(const synth_window* w, const double* bank,
                                                          int b, double* sums) {
    window_decimated_sums<2>(w, bank, b, sums);
}

__attribute__((target("avx2,fma"))) void window_quarter_avx2(const synth_window* w,
                                                             const double* bank, int b,
                                                             double* sums) {
    window_decimated_sums<4>(w, bank, b, sums);
}

__attribute__((target("avx2,fma"))) void window_full_avx2(const synth_window* w, const double* bank,
                                                          int b, double* sums) {
    __m256d s[8];
    window_sums(w, bank, b, s);
    for (int n = 0; n < 8; ++n) _mm256_storeu_pd(sums + 4 * n, s[n]);
}

namespace {

// The history row of one bank row as two halves of eight.
struct float_row {
    __m256 h0;
    __m256 h1;
};

__attribute__((target("avx2"), always_inline)) inline float_row load_float_row(const float* bank,
                                                                            int row) {
    const float* h = bank + SYNTH_BANK_COLUMNS * row;
    return {_mm256_load_ps(h), _mm256_load_ps(h + 8)};
}

// The eight lanes p0..p7 of sample j (see window_round_function) from its row: two products
// of eight and their sum, with no product fused into the sum.
__attribute__((target("avx2"), always_inline)) inline __m256 sample_lanes(const float* c, int j,
                                                                       const float_row& r) {
    const float* w = c + SYNTH_BANK_COLUMNS * j;
    return _mm256_add_ps(_mm256_mul_ps(_mm256_load_ps(w), r.h0),
                         _mm256_mul_ps(_mm256_load_ps(w + 8), r.h1));
}

// Samples 8g..8g+7 (a..h) from the horizontal adds of their pairs q = (a, b), (c, d), (e, f),
// (g, h): each holds [p0 + p1, p2 + p3] of two samples in the low and [p4 + p5, p6 + p7] in
// the high 128-bit half; adding the halves of (a, b) and (e, f), and of (c, d) and (g, h),
// and a last horizontal add give the sums in order.
__attribute__((target("avx2"), always_inline)) inline __m256 group_sums(const __m256* q) {
    const __m256 abef = _mm256_add_ps(_mm256_permute2f128_ps(q[0], q[2], 0x20),
                                      _mm256_permute2f128_ps(q[0], q[2], 0x31));
    const __m256 cdgh = _mm256_add_ps(_mm256_permute2f128_ps(q[1], q[3], 0x20),
                                      _mm256_permute2f128_ps(q[1], q[3], 0x31));
    return _mm256_hadd_ps(abef, cdgh);
}

// Rows base .. base + 8 (base 0 or 8), each loaded once: the forward samples base .. base + 7
// (group base / 8) and the samples 32 - r of rows r = base + 1 .. base + 8 (group 3 - base / 8),
// which read the same rows.
template <int base>
__attribute__((target("avx2"), always_inline)) inline void window_pass(const float* c,
                                                                      const float* bank,
                                                                      __m256* forward,
                                                                      __m256* backward) {
    __m256 qf[4];
    __m256 qb[4];
    __m256 pending;  // the later sample of the next backward pair
#pragma GCC unroll 4
    for (int k = 0; k < 8; k += 2) {
        const float_row a = load_float_row(bank, base + k);
        const float_row b = load_float_row(bank, base + k + 1);
        qf[k / 2] = _mm256_hadd_ps(sample_lanes(c, base + k, a), sample_lanes(c, base + k + 1, b));
        if (k > 0) qb[(8 - k) / 2] = _mm256_hadd_ps(sample_lanes(c, 32 - base - k, a), pending);
        pending = sample_lanes(c, 31 - base - k, b);
    }
    qb[0] = _mm256_hadd_ps(sample_lanes(c, 24 - base, load_float_row(bank, base + 8)), pending);
    *forward = group_sums(qf);
    *backward = group_sums(qb);
}

// Eight sums rounded and clamped to 32-bit samples as window_round_avx2 converts them, the
// samples outside the 16-bit range counted into *clips as saturate_samples_x86 counts them.
__attribute__((target("avx2"), always_inline)) inline __m256i round_eight(__m256 sums,
                                                                          __m256i* clips) {
    const __m256 lo = _mm256_set1_ps(-static_cast<float>(SYNTH_ROUND_CLAMP));
    const __m256 hi = _mm256_set1_ps(static_cast<float>(SYNTH_ROUND_CLAMP));
    const __m256i n = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(sums, lo), hi));
    const __m256i out = _mm256_or_si256(_mm256_cmpgt_epi32(n, _mm256_set1_epi32(32767)),
                                        _mm256_cmpgt_epi32(_mm256_set1_epi32(-32768), n));
    *clips = _mm256_sub_epi32(*clips, out);
    return n;
}

// The sum of the eight counts of round_eight.
__attribute__((target("avx2"), always_inline)) inline int clip_total(__m256i clips) {
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(clips), _mm256_extracti128_si256(clips, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum);
}

}  // namespace

// The single-precision 1:1 windowing eight lanes at a time, converted as the SSE2 row does.
__attribute__((target("avx2"))) int window_round_avx2(const synth_window* w, const float* bank,
                                                      int b, int16_t* pcm) {
    const float* c = &w->folded[b >> 1][0][0];
    __m256 sums[4];
    window_pass<0>(c, bank, &sums[0], &sums[3]);
    window_pass<8>(c, bank, &sums[1], &sums[2]);
    __m256i clips = _mm256_setzero_si256();
#pragma GCC unroll 2
    for (int g = 0; g < 4; g += 2) {
        // The pack works within 128-bit halves: samples 0-3 of both groups, then 4-7.
        const __m256i packed =
            _mm256_packs_epi32(round_eight(sums[g], &clips), round_eight(sums[g + 1], &clips));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pcm + 8 * g),
                            _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    return clip_total(clips);
}

// Both channels' samples, rounded and saturated as window_round_avx2 does (the clip count of
// saturate_samples_x86 eight lanes at a time), packed with channel 0 beside channel 1 and
// interleaved within each 128-bit half into frames. Channel 0's 32-bit samples wait in out,
// which they fill exactly, while channel 1 is windowed: held in registers they would be
// spilled anyway.
__attribute__((target("avx2"))) int window_pair16_avx2(const synth_window* w, const float* bank,
                                                       int b, unsigned char* out) {
    const float* c = &w->folded[b >> 1][0][0];
    __m256i* frames = reinterpret_cast<__m256i*>(out);
    __m256i clips = _mm256_setzero_si256();
    __m256 sums[4];
    window_pass<0>(c, bank, &sums[0], &sums[3]);
    window_pass<8>(c, bank, &sums[1], &sums[2]);
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) _mm256_storeu_si256(frames + g, round_eight(sums[g], &clips));
    window_pass<0>(c, bank + SYNTH_PAIR_STRIDE, &sums[0], &sums[3]);
    window_pass<8>(c, bank + SYNTH_PAIR_STRIDE, &sums[1], &sums[2]);
    // [a0 a1 a2 a3 b0 b1 b2 b3] -> [a0 b0 a1 b1 a2 b2 a3 b3] in each half (16-bit lanes).
    const __m256i interleave =
        _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10,
                         11, 4, 5, 12, 13, 6, 7, 14, 15);
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        const __m256i n1 = round_eight(sums[g], &clips);
        const __m256i n0 = _mm256_loadu_si256(frames + g);
        _mm256_storeu_si256(frames + g,
                            _mm256_shuffle_epi8(_mm256_packs_epi32(n0, n1), interleave));
    }
    return clip_total(clips);
}

namespace {

template <int ch>
__attribute__((target("avx2"), always_inline)) inline void store_channel16_avx2(
    const int16_t* pcm, unsigned char* out) {
    const __m256i keep = _mm256_set1_epi32(ch ? 0xFFFF : static_cast<int>(0xFFFF0000u));
    for (int n = 0; n < 4; ++n) {
        __m256i v =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pcm) + n));
        if (ch) v = _mm256_slli_epi32(v, 16);
        __m256i* p = reinterpret_cast<__m256i*>(out + 32 * n);
        _mm256_storeu_si256(p, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(p), keep), v));
    }
}

}  // namespace

__attribute__((target("avx2"))) void store_stereo16_avx2(const int16_t* pcm, int ch,
                                                         unsigned char* out) {
    if (ch)
        store_channel16_avx2<1>(pcm, out);
    else
        store_channel16_avx2<0>(pcm, out);
}

#endif
