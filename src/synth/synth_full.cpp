// Full-rate (1:1) polyphase synthesis of ISO/IEC 11172-3 (2.4.3.2, Annex A Figure A.2): the
// two-bank history ring that replaces the shifting of the 1024-entry V vector, the windowing
// with the pre-scaled window, rounding with saturation, and the six sample writers.
#include <immintrin.h>

#include <cstring>

#include "synth/synth.h"
#include "synth/synth_internal.h"

alignas(64) double synth_full_history[2][2][SYNTH_BANK_SIZE];
int synth_full_slot = 1;

namespace {

// Bytes one slot occupies in each output format (32 samples, one or two channels, 2 or 1
// bytes per sample).
constexpr int SLOT_BYTES_STEREO16 = 2 * 2 * SYNTH_SLOT_SAMPLES;
constexpr int SLOT_BYTES_MONO16 = 2 * SYNTH_SLOT_SAMPLES;
constexpr int SLOT_BYTES_STEREO8 = 2 * SYNTH_SLOT_SAMPLES;
constexpr int SLOT_BYTES_MONO8 = SYNTH_SLOT_SAMPLES;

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

__attribute__((target("avx2,fma"))) inline __m128d row_dot_avx2(const double* w,
                                                                const double* h) {
    // A fused multiply-add rounds like the separate multiply and add here, since the product
    // itself is exact.
    __m256d acc = _mm256_mul_pd(_mm256_loadu_pd(w), _mm256_load_pd(h));
    acc = _mm256_fmadd_pd(_mm256_loadu_pd(w + 4), _mm256_load_pd(h + 4), acc);
    acc = _mm256_fmadd_pd(_mm256_loadu_pd(w + 8), _mm256_load_pd(h + 8), acc);
    acc = _mm256_fmadd_pd(_mm256_loadu_pd(w + 12), _mm256_load_pd(h + 12), acc);
    return _mm_add_pd(_mm256_castpd256_pd128(acc), _mm256_extractf128_pd(acc, 1));
}

// The windowing of one slot for either row kernel. With the window offset o = 16 - b:
//   sample j = 0..15:  sum over t of (-1)^t w[32j + o + t] h[16j + t]  (even minus odd taps)
//   sample 16:         sum over even t of w[512 + o + t] h[256 + t]
//   sample j = 17..31: -sum over t of w[e - 1 - t] h[16r + t] (t < 15) - w[e] h[16r + 15],
//                      r = 32 - j, e = 32r + 16 + b; in the reversed rows this is
//                      -sum over t of wr[32r + o + t] h[16r + t] (both taps of a pair added).
template <__m128d (*row_dot)(const double*, const double*)>
inline void window_full(const double* bank, int b, double* sums) {
    const int o = 16 - b;
    const double* fwd = synth_window_forward + o;
    const double* rev = synth_window_reversed + o;
    for (int j = 0; j < 16; j += 2) {
        const __m128d p = row_dot(fwd + 32 * j, bank + 16 * j);
        const __m128d q = row_dot(fwd + 32 * (j + 1), bank + 16 * (j + 1));
        _mm_storeu_pd(sums + j, _mm_sub_pd(_mm_unpacklo_pd(p, q), _mm_unpackhi_pd(p, q)));
    }
    sums[16] = _mm_cvtsd_f64(row_dot(fwd + 32 * 16, bank + 16 * 16));
    for (int j = 17; j < 32; j += 2) {
        const int r = 32 - j;
        const __m128d p = row_dot(rev + 32 * r, bank + 16 * r);
        const __m128d q = r > 1 ? row_dot(rev + 32 * (r - 1), bank + 16 * (r - 1)) : p;
        const __m128d s = _mm_sub_pd(_mm_sub_pd(_mm_setzero_pd(), _mm_unpacklo_pd(p, q)),
                                     _mm_unpackhi_pd(p, q));
        if (j < 31)
            _mm_storeu_pd(sums + j, s);
        else
            sums[j] = _mm_cvtsd_f64(s);
    }
}

}  // namespace

void window_full_sse2(const double* bank, int b, double* sums) {
    window_full<row_dot_sse2>(bank, b, sums);
}

// flatten inlines the shared loop and the AVX2 row kernel into this AVX2 function.
__attribute__((target("avx2,fma"), flatten)) void window_full_avx2(const double* bank, int b,
                                                          double* sums) {
    window_full<row_dot_avx2>(bank, b, sums);
}

int store_samples16(const double* sums, unsigned char* out) {
    // Clamping first keeps the conversion inside the int32 range (it would turn huge values
    // into INT32_MIN) and maps NaN to the low limit; the conversion rounds halves to even
    // (the default rounding mode).
    const __m128d lo = _mm_set1_pd(-65536.0);
    const __m128d hi = _mm_set1_pd(65536.0);
    const __m128i max16 = _mm_set1_epi32(32767);
    const __m128i min16 = _mm_set1_epi32(-32768);
    int clips = 0;
    for (int j = 0; j < SYNTH_SLOT_SAMPLES; j += 4) {
        const __m128d d0 = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(sums + j), lo), hi);
        const __m128d d1 = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(sums + j + 2), lo), hi);
        const __m128i v = _mm_unpacklo_epi64(_mm_cvtpd_epi32(d0), _mm_cvtpd_epi32(d1));
        const __m128i out_of_range =
            _mm_or_si128(_mm_cmpgt_epi32(v, max16), _mm_cmplt_epi32(v, min16));
        clips += __builtin_popcount(_mm_movemask_ps(_mm_castsi128_ps(out_of_range)));
        const __m128i packed = _mm_packs_epi32(v, v);
        alignas(16) int16_t s[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(s), packed);
        for (int n = 0; n < 4; ++n) std::memcpy(out + 4 * (j + n), &s[n], sizeof(int16_t));
    }
    return clips;
}

int synth_full_core(float* bands, int channel, unsigned char* out) {
    const int ch = channel != 0;
    if (ch == 0) synth_full_slot = (synth_full_slot - 1) & 15;
    const int k = synth_full_slot;
    double* bank0 = synth_full_history[ch][0];
    double* bank1 = synth_full_history[ch][1];
    const double* read_bank;
    int b;
    if (k & 1) {
        dct64<double>(bank1 + ((k + 1) & 15), bank0 + k, bands);
        read_bank = bank0;
        b = k;
    } else {
        dct64<double>(bank0 + k, bank1 + k + 1, bands);
        read_bank = bank1;
        b = k + 1;
    }
    alignas(16) double sums[SYNTH_SLOT_SAMPLES];
    synth_window_kernel(read_bank, b, sums);
    return store_samples16(sums, out + 2 * ch);
}

int synth_full_stereo16(float* bands, int channel, unsigned char* out, int* fill) {
    if (equalizer_file) apply_equalizer(bands, channel);
    const int clips = synth_full_core(bands, channel, out + *fill);
    *fill += SLOT_BYTES_STEREO16;
    return clips;
}

namespace {

// Runs the entry writer for channel into a private two-channel slot buffer and returns the
// clip count; sample j of that channel is then at tmp + 4j + 2 channel.
struct private_slot {
    alignas(16) unsigned char bytes[SLOT_BYTES_STEREO16];
    int16_t sample(int j, int channel) const {
        int16_t s;
        std::memcpy(&s, bytes + 4 * j + 2 * channel, sizeof s);
        return s;
    }
};

int synthesise_private(float* bands, int channel, private_slot* slot) {
    int fill = 0;
    return synth_full_stereo16(bands, channel, slot->bytes, &fill);
}

inline unsigned char to_pcm8(int16_t s) { return pcm8_table[s >> 3]; }

}  // namespace

int synth_full_stereo8(float* bands, int channel, unsigned char* out, int* fill) {
    private_slot slot;
    const int ch = channel != 0;
    const int clips = synthesise_private(bands, ch, &slot);
    unsigned char* o = out + *fill + ch;
    for (int j = 0; j < SYNTH_SLOT_SAMPLES; ++j) o[2 * j] = to_pcm8(slot.sample(j, ch));
    *fill += SLOT_BYTES_STEREO8;
    return clips;
}

int synth_full_mono16(float* bands, unsigned char* out, int* fill) {
    private_slot slot;
    const int clips = synthesise_private(bands, 0, &slot);
    unsigned char* o = out + *fill;
    for (int j = 0; j < SYNTH_SLOT_SAMPLES; ++j) std::memcpy(o + 2 * j, slot.bytes + 4 * j, 2);
    *fill += SLOT_BYTES_MONO16;
    return clips;
}

int synth_full_mono8(float* bands, unsigned char* out, int* fill) {
    private_slot slot;
    const int clips = synthesise_private(bands, 0, &slot);
    unsigned char* o = out + *fill;
    for (int j = 0; j < SYNTH_SLOT_SAMPLES; ++j) o[j] = to_pcm8(slot.sample(j, 0));
    *fill += SLOT_BYTES_MONO8;
    return clips;
}

int synth_full_dup16(float* bands, unsigned char* out, int* fill) {
    unsigned char* o = out + *fill;
    const int clips = synth_full_stereo16(bands, 0, out, fill);
    for (int j = 0; j < SYNTH_SLOT_SAMPLES; ++j) std::memcpy(o + 4 * j + 2, o + 4 * j, 2);
    return clips;
}

int synth_full_dup8(float* bands, unsigned char* out, int* fill) {
    private_slot slot;
    const int clips = synthesise_private(bands, 0, &slot);
    unsigned char* o = out + *fill;
    for (int j = 0; j < SYNTH_SLOT_SAMPLES; ++j) o[2 * j] = o[2 * j + 1] = to_pcm8(slot.sample(j, 0));
    *fill += SLOT_BYTES_STEREO8;
    return clips;
}
