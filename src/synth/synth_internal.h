// Helpers shared by the synthesis units: the DCT kernel for any bank element type, the
// double-precision window copies of the windowing kernels, the history rings of the rate
// families, the row products of the windowing and the rounding store.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "synth/synth.h"

// Bank geometry of the 1:1 family: 17 rows of 16 columns (row r, column k at 16r + k).
inline constexpr int SYNTH_BANK_COLUMNS = 16;
inline constexpr int SYNTH_BANK_ROWS = 17;
inline constexpr int SYNTH_BANK_SIZE = SYNTH_BANK_ROWS * SYNTH_BANK_COLUMNS;
inline constexpr int SYNTH_SLOT_SAMPLES = 32;
inline constexpr int SYNTH_WINDOW_COLUMNS = 32;

// The 64-point DCT of dct_matrixing with its results stored as T (float or double): every
// intermediate and result is rounded to single precision, so the stored values are the same
// for both types. Writes a[16r] (r = 0..16) and b[16r] (r = 0..15).
template <typename T>
void dct64(T* a, T* b, const float* s);
// dct64<double> compiled for AVX2 processors (without FMA: no product may be fused into a sum).
void dct64_avx2(double* a, double* b, const float* s);
// The same network one value at a time: the definition dct64 must match bit for bit.
template <typename T>
void dct64_scalar(T* a, T* b, const float* s);

// synth_window widened to double, and its rows reversed: synth_window_reversed[32m + c] =
// synth_window[32m + 31 - c]. The reversed rows let the samples 17..31 read their taps in the
// same ascending order as the samples 0..15.
extern double synth_window_forward[SYNTH_BANK_ROWS * SYNTH_WINDOW_COLUMNS];
extern double synth_window_reversed[(SYNTH_BANK_ROWS - 1) * SYNTH_WINDOW_COLUMNS];

// History of the 1:1 family: [channel][bank][row * 16 + column], and the shared slot counter
// (0..15, initially 1). Only synth_full_core changes them; tests reset them.
extern double synth_full_history[2][2][SYNTH_BANK_SIZE];
extern int synth_full_slot;
// The same state of the 2:1, 4:1 and N:M families: each family has its own, so a change of
// rate mode continues from where the new family stopped.
extern double synth_half_history[2][2][SYNTH_BANK_SIZE];
extern int synth_half_slot;
extern double synth_quarter_history[2][2][SYNTH_BANK_SIZE];
extern int synth_quarter_slot;
extern double synth_resample_history[2][2][SYNTH_BANK_SIZE];
extern int synth_resample_slot;

// N:M converter state (init_resampler): output samples per full-rate position and the phase of
// each channel, both in units of 1/32768 sample.
inline constexpr int32_t RESAMPLE_ONE = 32768;
inline constexpr int32_t RESAMPLE_MAX_STEP = 8 * RESAMPLE_ONE;      // 1:8
inline constexpr int RESAMPLE_MAX_FRAMES = 8 * SYNTH_SLOT_SAMPLES;  // per slot
extern int32_t synth_resample_step;
extern int32_t synth_resample_phase[2];

// One slot's DCT into a two-bank history ring (banks[0], banks[1]) at slot counter k (0..15):
// writes the new column of each bank and returns the bank to window, with its window offset b
// (odd, 1..15).
const double* synth_ring_dct(double (*banks)[SYNTH_BANK_SIZE], int k, const float* bands, int* b);

// Dot product of one bank row (16 taps) with 16 window values, as [even taps, odd taps].
// The products of two single-precision values are exact in double, so only the additions
// round. Taps (0,1), (4,5), (8,9), (12,13) and (2,3), (6,7), (10,11), (14,15) go into two
// accumulators that are added at the end: the same order as the four lanes of the AVX2
// kernel, so both kernels give bit-identical sums.
inline __m128d row_dot_sse2(const double* w, const double* h) {
    __m128d a = _mm_mul_pd(_mm_loadu_pd(w), _mm_load_pd(h));
    __m128d b = _mm_mul_pd(_mm_loadu_pd(w + 2), _mm_load_pd(h + 2));
    a = _mm_add_pd(a, _mm_mul_pd(_mm_loadu_pd(w + 4), _mm_load_pd(h + 4)));
    b = _mm_add_pd(b, _mm_mul_pd(_mm_loadu_pd(w + 6), _mm_load_pd(h + 6)));
    a = _mm_add_pd(a, _mm_mul_pd(_mm_loadu_pd(w + 8), _mm_load_pd(h + 8)));
    b = _mm_add_pd(b, _mm_mul_pd(_mm_loadu_pd(w + 10), _mm_load_pd(h + 10)));
    a = _mm_add_pd(a, _mm_mul_pd(_mm_loadu_pd(w + 12), _mm_load_pd(h + 12)));
    b = _mm_add_pd(b, _mm_mul_pd(_mm_loadu_pd(w + 14), _mm_load_pd(h + 14)));
    return _mm_add_pd(a, b);
}

// Forward rows (samples j = 0..15) are the even minus the odd taps of row_dot_sse2 with the
// forward window; the reversed rows (samples 32 - r) are minus both.
inline __m128d forward_pair_sums(__m128d p, __m128d q) {
    return _mm_sub_pd(_mm_unpacklo_pd(p, q), _mm_unpackhi_pd(p, q));
}
inline __m128d reversed_pair_sums(__m128d p, __m128d q) {
    return _mm_sub_pd(_mm_sub_pd(_mm_setzero_pd(), _mm_unpacklo_pd(p, q)), _mm_unpackhi_pd(p, q));
}

// Windowing of one slot: the 32 unrounded output sums from the read bank at window offset b
// (odd, 1..15). Both kernels give the same sums bit for bit.
using synth_window_function = void (*)(const double* bank, int b, double* sums);
void window_full_sse2(const double* bank, int b, double* sums);
void window_full_avx2(const double* bank, int b, double* sums);
// The 2:1 and 4:1 windowing in AVX2: the sums of window_full_sse2 at the positions 2i (i = 0..15)
// or 4i (i = 0..7), bit for bit, in sums[i]; sums needs 4 spare entries past them.
void window_half_avx2(const double* bank, int b, double* sums);
void window_quarter_avx2(const double* bank, int b, double* sums);
// window_full_avx2 with the rounding of store_samples16: pcm[n] holds the 16-bit samples
// 8n..8n+7. Returns the clip count.
int window_round_avx2(const double* bank, int b, __m128i* pcm);
// Stores the 32 samples of pcm as channel ch (0 or 1) of 32 two-channel frames at out,
// keeping the other channel's 16-bit halves (AVX2 form of the two-channel store).
void store_stereo16_avx2(const __m128i* pcm, int ch, unsigned char* out);
// True when the processor runs the AVX2 kernels (AVX2 with FMA).
bool synth_has_avx2();
// Set by build_synthesis_tables: the 1:1 synthesis uses the AVX2 kernels.
extern bool synth_avx2;

// Rounds the 32 sums to the nearest integer (halves to even), saturates to -32768..32767 and
// stores sample j as a host-order 16-bit value at out + 4j (every second 16-bit position).
// Returns the number of saturated samples.
int store_samples16(const double* sums, unsigned char* out);

// Conversion of the 2:1, 4:1 and N:M families: a sum above 32767.0 becomes 32767 and one below
// -32768.0 becomes -32768, each counted (NaN counts as the low limit); any other sum is
// truncated toward zero. truncate_samples converts n sums (a multiple of 8) into pcm and
// returns the count; truncate_sample converts one and adds its clip to *clips.
int truncate_samples(const double* sums, int n, int16_t* pcm);
inline int16_t truncate_sample(double x, int* clips) {
    if (x > 32767.0) {
        ++*clips;
        return 32767;
    }
    if (x >= -32768.0) return static_cast<int16_t>(static_cast<int>(x));
    ++*clips;
    return -32768;
}

// Stores of n converted samples in the output formats of the 2:1, 4:1 and N:M writers: as
// channel ch of n two-channel frames (16-bit or pcm8_table bytes), as n consecutive samples, or
// as n frames holding the sample in both channels.
inline void put_stereo16(const int16_t* pcm, int n, int ch, unsigned char* o) {
    for (int i = 0; i < n; ++i) std::memcpy(o + 4 * i + 2 * ch, pcm + i, 2);
}
inline void put_stereo8(const int16_t* pcm, int n, int ch, unsigned char* o) {
    for (int i = 0; i < n; ++i) o[2 * i + ch] = pcm8_table[pcm[i] >> 3];
}
inline void put_mono16(const int16_t* pcm, int n, unsigned char* o) {
    std::memcpy(o, pcm, 2 * static_cast<size_t>(n));
}
inline void put_mono8(const int16_t* pcm, int n, unsigned char* o) {
    for (int i = 0; i < n; ++i) o[i] = pcm8_table[pcm[i] >> 3];
}
inline void put_dup16(const int16_t* pcm, int n, unsigned char* o) {
    for (int i = 0; i < n; ++i) {
        std::memcpy(o + 4 * i, pcm + i, 2);
        std::memcpy(o + 4 * i + 2, pcm + i, 2);
    }
}
inline void put_dup8(const int16_t* pcm, int n, unsigned char* o) {
    for (int i = 0; i < n; ++i) o[2 * i] = o[2 * i + 1] = pcm8_table[pcm[i] >> 3];
}

// The 1:1 synthesis of one slot of channel ch (equalizer, DCT into the history, windowing,
// rounding): pcm[n] holds the 16-bit samples 8n..8n+7. Returns the clip count.
int synth_full_core(float* bands, int channel, __m128i* pcm);
