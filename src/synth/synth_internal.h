// Helpers shared by the synthesis units (their instruction sets: synth/instruction_sets.h): the
// DCT networks, the double-precision window copies of the windowing kernels, the history rings
// of the rate families, the kernel table with one row per instruction set, and the one text of
// the windowing that the scalar, SSE2 and NEON rows are made from.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstring>

#include "synth/instruction_sets.h"
#include "synth/synth.h"

#if QUOBEL_HAS_SSE2
#include <emmintrin.h>
#elif QUOBEL_HAS_NEON
#include <arm_neon.h>
#endif

// ---- Tables (ISO/IEC 11172-3 Table 3-B.3) ----

// 65536 * D[i] for i = 0..256, sign inverted in the odd 64-blocks.
extern const int32_t prototype_window[257];
// dct_twiddle stage s, entry k: 1 / (2 cos((2k + 1) pi / (64 >> s))), stages of 16, 8, 4, 2 and
// 1 entries one after the other.
inline constexpr int DCT_TWIDDLES = 31;
extern const float dct_twiddle[DCT_TWIDDLES];

// 64-point DCT of one slot: writes a[16r] (r = 0..16) and b[16r] (r = 0..15).
void dct_matrixing(float* a, float* b, const float* s);

// Bank, slot and window geometry: SYNTH_BANK_*, SYNTH_SLOT_SAMPLES, SYNTH_WINDOW_COLUMNS
// (synth.h).

// The 64-point DCT of dct_matrixing, one value at a time, with its results stored as T (float
// or double): every intermediate and result is rounded to single precision, so the stored values
// are the same for both types. Writes a[16r] (r = 0..16) and b[16r] (r = 0..15). This network
// is the definition the vector forms match bit for bit.
template <typename T>
void dct64_scalar(T* a, T* b, const float* s);
// The same network four values at a time into double banks: SSE2, the SSE2 text in VEX
// encoding for AVX2 processors (without FMA: no product may be fused into a sum), and NEON.
void dct64_sse2(double* a, double* b, const float* s);
void dct64_avx2(double* a, double* b, const float* s);
void dct64_neon(double* a, double* b, const float* s);
// Two channels' slots at once into float banks: channel 0 at a and b, channel 1 at
// a + SYNTH_PAIR_STRIDE and b + SYNTH_PAIR_STRIDE (the layout of synth_state.full_history), each
// the result dct64_scalar<float> gives for it.
inline constexpr int SYNTH_PAIR_STRIDE = 2 * SYNTH_BANK_SIZE;
void dct64_pair_scalar(float* a, float* b, const float* s0, const float* s1);
void dct64_pair_sse2(float* a, float* b, const float* s0, const float* s1);
void dct64_pair_avx2(float* a, float* b, const float* s0, const float* s1);
void dct64_pair_neon(float* a, float* b, const float* s0, const float* s1);
void dct64_float_sse2(float* a, float* b, const float* s);
void dct64_float_avx2(float* a, float* b, const float* s);
void dct64_float_neon(float* a, float* b, const float* s);

// One slot's DCT into a two-bank history ring (banks[0], banks[1]) at slot counter k (0..15):
// writes the new column of each bank and returns the bank to window, with its window offset b
// (odd, 1..15).
const double* synth_ring_dct(const synth_kernels* kernels, double (*banks)[SYNTH_BANK_SIZE], int k,
                             const float* bands, int* b);
// The same into the single-precision ring of the 1:1 family.
const float* synth_ring_dct(const synth_kernels* kernels, float (*banks)[SYNTH_BANK_SIZE], int k,
                            const float* bands, int* b);

// ---- Kernels per instruction set ----

// DCT of one slot into two double banks (see dct64_scalar), or into two float banks.
using dct_function = void (*)(double* a, double* b, const float* s);
using dct_float_function = void (*)(float* a, float* b, const float* s);
using dct_pair_function = void (*)(float* a, float* b, const float* s0, const float* s1);
// Windowing of one slot with window w from the read bank at window offset b (odd, 1..15) into
// unrounded sums: all 32 positions, or every second (16 sums) or fourth (8 sums) position, with
// 4 spare entries past those.
using window_function = void (*)(const synth_window* w, const double* bank, int b, double* sums);
// The 1:1 windowing in single precision from a float bank: each sample j is the dot product
// of its bank row with w->folded[b / 2][j], formed in the order of eight lanes,
//   p_l = c_l h_l + c_{l+8} h_{l+8} (l = 0..7),  ((p0 + p1) + (p4 + p5)) + ((p2 + p3) + (p6 + p7)),
// every product and sum rounded to single precision, then rounded (halves to even) and
// saturated as 16-bit samples pcm[0..31]; returns the number of saturated samples. The order
// does not depend on where the ring stands: the newest column is b, so a later slot moves the
// taps by an even number of columns, which maps each lane pair onto another and leaves the
// order of the sums as it is; a stream decoded from a later frame gives the same samples.
using window_round_function = int (*)(const synth_window* w, const float* bank, int b,
                                      int16_t* pcm);
// Rounding of 32 sums as in window_round_function.
using round_function = int (*)(const double* sums, int16_t* pcm);
// The sum of position j (0..31) alone.
using window_position_function = double (*)(const synth_window* w, const double* bank, int b,
                                            int j);
// Conversion of the 2:1 and 4:1 families: n sums (a multiple of 8) into pcm; returns the count.
using truncate_function = int (*)(const double* sums, int n, int16_t* pcm);
// Stores the 32 samples of pcm as channel ch (0 or 1) of 32 two-channel frames at out, keeping
// the other channel's 16-bit halves.
using store_stereo16_function = void (*)(const int16_t* pcm, int ch, unsigned char* out);
// Stores pcm0 and pcm1 (32 samples each) as the two channels of 32 two-channel frames at out.
using store_pair16_function = void (*)(const int16_t* pcm0, const int16_t* pcm1,
                                       unsigned char* out);
// The 1:1 samples of both channels (channel 1's bank SYNTH_PAIR_STRIDE after bank) stored as
// 32 two-channel frames at out: window_round of each channel and store_pair16 in one; returns
// the clip count of both.
using window_pair16_function = int (*)(const synth_window* w, const float* bank, int b,
                                       unsigned char* out);

// One row of kernels: every row gives the same results bit for bit as the scalar row.
struct synth_kernels {
    dct_function dct;                          // slot DCT into the history ring
    dct_float_function dct_float;              // the same into the 1:1 family's float ring
    dct_pair_function dct_pair;                // both channels' slots into that ring
    window_function window_full;               // 1:1 sums (floating-point family)
    window_round_function window_round;        // 1:1 samples
    round_function round;                      // the rounding of window_round alone
    window_function window_half;               // 2:1 sums
    window_function window_quarter;            // 4:1 sums
    window_position_function window_position;  // one position
    truncate_function truncate;                // 2:1 and 4:1 samples
    store_stereo16_function store_stereo16;    // 1:1 two-channel store
    store_pair16_function store_pair16;        // 1:1 store of both channels
    window_pair16_function window_pair16;      // 1:1 samples of both channels, stored
};

// The rows by kernel_arch.
extern const synth_kernels synth_kernel_table[KERNEL_ARCHES];

// The kernels of each row. Scalar:
int window_round_scalar(const synth_window* w, const float* bank, int b, int16_t* pcm);
void window_full_scalar(const synth_window* w, const double* bank, int b, double* sums);
void window_half_scalar(const synth_window* w, const double* bank, int b, double* sums);
void window_quarter_scalar(const synth_window* w, const double* bank, int b, double* sums);
double window_position_scalar(const synth_window* w, const double* bank, int b, int j);
int truncate_samples_scalar(const double* sums, int n, int16_t* pcm);
void store_stereo16_scalar(const int16_t* pcm, int ch, unsigned char* out);
void store_pair16_scalar(const int16_t* pcm0, const int16_t* pcm1, unsigned char* out);
int round_samples_scalar(const double* sums, int16_t* pcm);
// SSE2:
int window_round_sse2(const synth_window* w, const float* bank, int b, int16_t* pcm);
int round_samples_sse2(const double* sums, int16_t* pcm);
void window_full_sse2(const synth_window* w, const double* bank, int b, double* sums);
void window_half_sse2(const synth_window* w, const double* bank, int b, double* sums);
void window_quarter_sse2(const synth_window* w, const double* bank, int b, double* sums);
double window_position_sse2(const synth_window* w, const double* bank, int b, int j);
int truncate_samples_sse2(const double* sums, int n, int16_t* pcm);
void store_stereo16_sse2(const int16_t* pcm, int ch, unsigned char* out);
void store_pair16_sse2(const int16_t* pcm0, const int16_t* pcm1, unsigned char* out);
// AVX2 (with the rounding, position and truncation of the SSE2 row):
int window_round_avx2(const synth_window* w, const float* bank, int b, int16_t* pcm);
int window_pair16_avx2(const synth_window* w, const float* bank, int b, unsigned char* out);
void window_full_avx2(const synth_window* w, const double* bank, int b, double* sums);
void window_half_avx2(const synth_window* w, const double* bank, int b, double* sums);
void window_quarter_avx2(const synth_window* w, const double* bank, int b, double* sums);
void store_stereo16_avx2(const int16_t* pcm, int ch, unsigned char* out);
// NEON:
int window_round_neon(const synth_window* w, const float* bank, int b, int16_t* pcm);
int round_samples_neon(const double* sums, int16_t* pcm);
void window_full_neon(const synth_window* w, const double* bank, int b, double* sums);
void window_half_neon(const synth_window* w, const double* bank, int b, double* sums);
void window_quarter_neon(const synth_window* w, const double* bank, int b, double* sums);
double window_position_neon(const synth_window* w, const double* bank, int b, int j);
int truncate_samples_neon(const double* sums, int n, int16_t* pcm);
void store_stereo16_neon(const int16_t* pcm, int ch, unsigned char* out);
void store_pair16_neon(const int16_t* pcm0, const int16_t* pcm1, unsigned char* out);
// The rows without a kernel of their own for both channels: the windowing of each channel and
// the store of both.
template <window_round_function window, store_pair16_function store>
int window_pair16_in_turn(const synth_window* w, const float* bank, int b, unsigned char* out) {
    alignas(16) int16_t pcm[2][SYNTH_SLOT_SAMPLES];
    const int clips = window(w, bank, b, pcm[0]) + window(w, bank + SYNTH_PAIR_STRIDE, b, pcm[1]);
    store(pcm[0], pcm[1], out);
    return clips;
}

// ---- The windowing, written once for two double lanes ----
//
// With the window offset o = 16 - b:
//   sample j = 0..15:  sum over t of (-1)^t w[32j + o + t] h[16j + t]  (even minus odd taps)
//   sample 16:         sum over even t of w[512 + o + t] h[256 + t]
//   sample j = 17..31: -sum over t of w[e - 1 - t] h[16r + t] (t < 15) - w[e] h[16r + 15],
//                      r = 32 - j, e = 32r + 16 + b; in the reversed rows this is
//                      -sum over t of wr[32r + o + t] h[16r + t] (both taps of a pair added).
// L is a two-lane type: mul(w, h) = [w0 h0, w1 h1] (h 16-byte aligned), add, sub, zero, low(p,
// q) = [p0, q0], high(p, q) = [p1, q1], store(s, p) and first(p) = p0. Every lane does the
// same operations in the same order whatever L is, so all forms give the same sums.

// Dot product of one bank row (16 taps) with 16 window values, as [even taps, odd taps].
// The products of two single-precision values are exact in double, so only the additions
// round. Taps (0,1), (4,5), (8,9), (12,13) and (2,3), (6,7), (10,11), (14,15) go into two
// accumulators that are added at the end: the same order as the four lanes of the AVX2
// kernel, so both kernels give bit-identical sums.
template <class L, class V = typename L::type>
inline V row_dot(const double* w, const double* h) {
    V a = L::mul(w, h);
    V b = L::mul(w + 2, h + 2);
    a = L::add(a, L::mul(w + 4, h + 4));
    b = L::add(b, L::mul(w + 6, h + 6));
    a = L::add(a, L::mul(w + 8, h + 8));
    b = L::add(b, L::mul(w + 10, h + 10));
    a = L::add(a, L::mul(w + 12, h + 12));
    b = L::add(b, L::mul(w + 14, h + 14));
    return L::add(a, b);
}

// Forward rows (samples j = 0..15) are the even minus the odd taps of row_dot with the
// forward window; the reversed rows (samples 32 - r) are minus both.
template <class L, class V = typename L::type>
inline V forward_pair_sums(V p, V q) {
    return L::sub(L::low(p, q), L::high(p, q));
}
template <class L, class V = typename L::type>
inline V reversed_pair_sums(V p, V q) {
    return L::sub(L::sub(L::zero(), L::low(p, q)), L::high(p, q));
}

template <class L>
inline void window_full_text(const synth_window* w, const double* bank, int b, double* sums) {
    const int o = 16 - b;
    const double* fwd = w->forward + o;
    const double* rev = w->reversed + o;
    for (int j = 0; j < 16; j += 2) {
        const auto p = row_dot<L>(fwd + 32 * j, bank + 16 * j);
        const auto q = row_dot<L>(fwd + 32 * (j + 1), bank + 16 * (j + 1));
        L::store(sums + j, forward_pair_sums<L>(p, q));
    }
    sums[16] = L::first(row_dot<L>(fwd + 32 * 16, bank + 16 * 16));
    for (int j = 17; j < 32; j += 2) {
        const int r = 32 - j;
        const auto p = row_dot<L>(rev + 32 * r, bank + 16 * r);
        const auto q = r > 1 ? row_dot<L>(rev + 32 * (r - 1), bank + 16 * (r - 1)) : p;
        const auto s = reversed_pair_sums<L>(p, q);
        if (j < 31)
            L::store(sums + j, s);
        else
            sums[j] = L::first(s);
    }
}

// The windowing at every D-th full-rate position (D = 2 or 4), N = 32 / D sums: sample i is
// the 1:1 sum of position j = D i over the same window values and bank rows, formed in the same
// order, so it equals that sum bit for bit. Samples 0 .. N/2 - 1 read the forward rows D i,
// sample N/2 the even taps of row 16, samples N/2 + 1 .. N - 1 the reversed rows 32 - D i.
template <class L, int D>
inline void window_decimated_text(const synth_window* w, const double* bank, int b, double* sums) {
    constexpr int N = SYNTH_SLOT_SAMPLES / D;
    const int o = 16 - b;
    const double* fwd = w->forward + o;
    const double* rev = w->reversed + o;
    for (int i = 0; i < N / 2; i += 2) {
        const int r = D * i;
        const auto p = row_dot<L>(fwd + SYNTH_WINDOW_COLUMNS * r, bank + SYNTH_BANK_COLUMNS * r);
        const auto q =
            row_dot<L>(fwd + SYNTH_WINDOW_COLUMNS * (r + D), bank + SYNTH_BANK_COLUMNS * (r + D));
        L::store(sums + i, forward_pair_sums<L>(p, q));
    }
    sums[N / 2] =
        L::first(row_dot<L>(fwd + SYNTH_WINDOW_COLUMNS * 16, bank + SYNTH_BANK_COLUMNS * 16));
    for (int i = N / 2 + 1; i < N; i += 2) {
        const int r = SYNTH_SLOT_SAMPLES - D * i;
        const auto p = row_dot<L>(rev + SYNTH_WINDOW_COLUMNS * r, bank + SYNTH_BANK_COLUMNS * r);
        if (i + 1 < N) {
            const auto q = row_dot<L>(rev + SYNTH_WINDOW_COLUMNS * (r - D),
                                      bank + SYNTH_BANK_COLUMNS * (r - D));
            L::store(sums + i, reversed_pair_sums<L>(p, q));
        } else {
            sums[i] = L::first(reversed_pair_sums<L>(p, p));
        }
    }
}

// The 1:1 sum of position j (0..31) alone, the same value window_full_text gives for it.
template <class L>
inline double window_position_text(const synth_window* w, const double* bank, int b, int j) {
    const int o = 16 - b;
    if (j < 16) {
        const auto p =
            row_dot<L>(w->forward + o + SYNTH_WINDOW_COLUMNS * j, bank + SYNTH_BANK_COLUMNS * j);
        return L::first(forward_pair_sums<L>(p, p));
    }
    if (j == 16)
        return L::first(
            row_dot<L>(w->forward + o + SYNTH_WINDOW_COLUMNS * 16, bank + SYNTH_BANK_COLUMNS * 16));
    const int r = SYNTH_SLOT_SAMPLES - j;
    const auto p =
        row_dot<L>(w->reversed + o + SYNTH_WINDOW_COLUMNS * r, bank + SYNTH_BANK_COLUMNS * r);
    return L::first(reversed_pair_sums<L>(p, p));
}

// ---- The single-precision 1:1 windowing, written once for four float lanes ----
//
// F is a four-lane float type: load(p) (p 16-byte aligned), mul, add and hadd(x, y) =
// [x0 + x1, x2 + x3, y0 + y1, y2 + y3]. sums[m] receives samples 4m..4m+3 in the order of
// window_round_function: the lanes of lo are p0..p3 of each sample, those of hi p4..p7, and
// hadd(lo) + hadd(hi) holds [(p0 + p1) + (p4 + p5), (p2 + p3) + (p6 + p7)] of two samples.
template <class F, class V = typename F::type>
inline void window_single_text(const synth_window* w, const float* bank, int b, V* sums) {
    const float* c = &w->folded[b >> 1][0][0];
    for (int m = 0; m < 8; ++m) {
        V lo[4];
        V hi[4];
        for (int i = 0; i < 4; ++i) {
            const int j = 4 * m + i;
            const int r = j <= 16 ? j : SYNTH_SLOT_SAMPLES - j;
            const float* t = c + SYNTH_BANK_COLUMNS * j;
            const float* h = bank + SYNTH_BANK_COLUMNS * r;
            lo[i] = F::add(F::mul(F::load(t), F::load(h)), F::mul(F::load(t + 8), F::load(h + 8)));
            hi[i] = F::add(F::mul(F::load(t + 4), F::load(h + 4)),
                           F::mul(F::load(t + 12), F::load(h + 12)));
        }
        const V ab = F::add(F::hadd(lo[0], lo[1]), F::hadd(hi[0], hi[1]));
        const V cd = F::add(F::hadd(lo[2], lo[3]), F::hadd(hi[2], hi[3]));
        sums[m] = F::hadd(ab, cd);
    }
}

// The limits to which the vector conversions clamp the sums first (wider than 16 bits, so that
// saturation is still seen).
inline constexpr double SYNTH_ROUND_CLAMP = 65536.0;

#if QUOBEL_HAS_SSE2
// The rounding of the SSE2 and AVX2 rows, written once but for the width of the conversion:
// each row clamps its sums to -65536..65536 (which keeps the conversion inside the int32 range,
// where it would turn huge values into INT32_MIN, and maps NaN to the low limit: the second
// operand of the max) and converts them with halves to even (the default rounding mode); v[m]
// holds samples 4m..4m+3 as int32. This stores them saturated to 16 bits in pcm[0..31] and
// returns the number saturated (a saturated sample has an all-ones compare mask, so
// subtracting the masks counts them per lane).
inline int saturate_samples_x86(const __m128i* v, int16_t* pcm) {
    const __m128i max16 = _mm_set1_epi32(32767);
    const __m128i min16 = _mm_set1_epi32(-32768);
    __m128i clips = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int n = 0; n < 4; ++n) {
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h)
            clips = _mm_sub_epi32(clips, _mm_or_si128(_mm_cmpgt_epi32(v[2 * n + h], max16),
                                                      _mm_cmplt_epi32(v[2 * n + h], min16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm) + n,
                         _mm_packs_epi32(v[2 * n], v[2 * n + 1]));
    }
    clips = _mm_add_epi32(clips, _mm_shuffle_epi32(clips, _MM_SHUFFLE(1, 0, 3, 2)));
    clips = _mm_add_epi32(clips, _mm_shuffle_epi32(clips, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(clips);
}
#endif

// ---- Shared by the writers ----

// Conversion of the 2:1 and 4:1 families: a sum above 32767.0 becomes 32767 and one below
// -32768.0 becomes -32768, each counted (NaN counts as the low limit); any other sum is
// truncated toward zero. truncate_sample converts one and adds its clip to *clips (the
// truncate_function of each row converts many).
inline int16_t truncate_sample(double x, int* clips) {
    if (x > 32767.0) {
        ++*clips;
        return 32767;
    }
    if (x >= -32768.0) return static_cast<int16_t>(static_cast<int>(x));
    ++*clips;
    return -32768;
}

// Stores of n converted samples in the output formats of the writers of every family: as
// channel ch of n two-channel frames (16-bit, or bytes of the 8-bit table pcm8), as n
// consecutive samples, or as n frames holding the sample in both channels. The 16-bit stores
// take pcm8 only for the common form.
inline void put_stereo16(const unsigned char*, const int16_t* pcm, int n, int ch,
                         unsigned char* o) {
    for (int i = 0; i < n; ++i) std::memcpy(o + 4 * i + 2 * ch, pcm + i, 2);
}
inline void put_stereo8(const unsigned char* pcm8, const int16_t* pcm, int n, int ch,
                        unsigned char* o) {
    for (int i = 0; i < n; ++i) o[2 * i + ch] = pcm8[pcm[i] >> 3];
}
inline void put_mono16(const unsigned char*, const int16_t* pcm, int n, unsigned char* o) {
    std::memcpy(o, pcm, 2 * static_cast<size_t>(n));
}
inline void put_mono8(const unsigned char* pcm8, const int16_t* pcm, int n, unsigned char* o) {
    for (int i = 0; i < n; ++i) o[i] = pcm8[pcm[i] >> 3];
}
inline void put_dup16(const unsigned char*, const int16_t* pcm, int n, unsigned char* o) {
    for (int i = 0; i < n; ++i) {
        std::memcpy(o + 4 * i, pcm + i, 2);
        std::memcpy(o + 4 * i + 2, pcm + i, 2);
    }
}
inline void put_dup8(const unsigned char* pcm8, const int16_t* pcm, int n, unsigned char* o) {
    for (int i = 0; i < n; ++i) o[2 * i] = o[2 * i + 1] = pcm8[pcm[i] >> 3];
}

// The 1:1 synthesis of one slot of channel ch (equalizer, DCT into the history, windowing,
// rounding) into the 16-bit samples pcm[0..31]. Returns the clip count.
int synth_full_core(synth_state* st, float* bands, int channel, int16_t* pcm);
