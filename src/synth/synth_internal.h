// Helpers shared by the synthesis units: the DCT kernel for any bank element type, the
// double-precision window copies of the windowing kernels, the 1:1 history ring and the
// rounding store.
#pragma once

#include <emmintrin.h>

#include <cstdint>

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

// Windowing of one slot: the 32 unrounded output sums from the read bank at window offset b
// (odd, 1..15). Both kernels give the same sums bit for bit.
using synth_window_function = void (*)(const double* bank, int b, double* sums);
void window_full_sse2(const double* bank, int b, double* sums);
void window_full_avx2(const double* bank, int b, double* sums);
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

// The 1:1 synthesis of one slot of channel ch (equalizer, DCT into the history, windowing,
// rounding): pcm[n] holds the 16-bit samples 8n..8n+7. Returns the clip count.
int synth_full_core(float* bands, int channel, __m128i* pcm);
