// Full-rate (1:1) polyphase synthesis of ISO/IEC 11172-3 (2.4.3.2, Annex A Figure A.2): the
// two-bank history ring that replaces the shifting of the 1024-entry V vector, the windowing
// with the pre-scaled window, rounding with saturation, and the six sample writers.
#include <immintrin.h>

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

// The windowing of one slot. With the window offset o = 16 - b:
//   sample j = 0..15:  sum over t of (-1)^t w[32j + o + t] h[16j + t]  (even minus odd taps)
//   sample 16:         sum over even t of w[512 + o + t] h[256 + t]
//   sample j = 17..31: -sum over t of w[e - 1 - t] h[16r + t] (t < 15) - w[e] h[16r + 15],
//                      r = 32 - j, e = 32r + 16 + b; in the reversed rows this is
//                      -sum over t of wr[32r + o + t] h[16r + t] (both taps of a pair added).
void window_full(const double* bank, int b, double* sums) {
    constexpr auto row_dot = row_dot_sse2;
    const int o = 16 - b;
    const double* fwd = synth_window_forward + o;
    const double* rev = synth_window_reversed + o;
    for (int j = 0; j < 16; j += 2) {
        const __m128d p = row_dot(fwd + 32 * j, bank + 16 * j);
        const __m128d q = row_dot(fwd + 32 * (j + 1), bank + 16 * (j + 1));
        _mm_storeu_pd(sums + j, forward_pair_sums(p, q));
    }
    sums[16] = _mm_cvtsd_f64(row_dot(fwd + 32 * 16, bank + 16 * 16));
    for (int j = 17; j < 32; j += 2) {
        const int r = 32 - j;
        const __m128d p = row_dot(rev + 32 * r, bank + 16 * r);
        const __m128d q = r > 1 ? row_dot(rev + 32 * (r - 1), bank + 16 * (r - 1)) : p;
        const __m128d s = reversed_pair_sums(p, q);
        if (j < 31)
            _mm_storeu_pd(sums + j, s);
        else
            sums[j] = _mm_cvtsd_f64(s);
    }
}

}  // namespace

void window_full_sse2(const double* bank, int b, double* sums) {
    window_full(bank, b, sums);
}

namespace {

// Rounds the 32 sums to the nearest integer (halves to even) and saturates them to 16 bits:
// pcm[n] holds samples 8n..8n+7. Returns the number of saturated samples.
inline int round_samples(const double* sums, __m128i* pcm) {
    // Clamping first keeps the conversion inside the int32 range (it would turn huge values
    // into INT32_MIN) and maps NaN to the low limit; the conversion rounds halves to even
    // (the default rounding mode). A saturated sample has an all-ones compare mask, so
    // subtracting the masks counts them per lane.
    const __m128d lo = _mm_set1_pd(-65536.0);
    const __m128d hi = _mm_set1_pd(65536.0);
    const __m128i max16 = _mm_set1_epi32(32767);
    const __m128i min16 = _mm_set1_epi32(-32768);
    __m128i clips = _mm_setzero_si128();
    for (int n = 0; n < 4; ++n) {
        __m128i v[2];
        for (int h = 0; h < 2; ++h) {
            const double* p = sums + 8 * n + 4 * h;
            const __m128d d0 = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(p), lo), hi);
            const __m128d d1 = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(p + 2), lo), hi);
            v[h] = _mm_unpacklo_epi64(_mm_cvtpd_epi32(d0), _mm_cvtpd_epi32(d1));
            clips = _mm_sub_epi32(
                clips, _mm_or_si128(_mm_cmpgt_epi32(v[h], max16), _mm_cmplt_epi32(v[h], min16)));
        }
        pcm[n] = _mm_packs_epi32(v[0], v[1]);
    }
    clips = _mm_add_epi32(clips, _mm_shuffle_epi32(clips, _MM_SHUFFLE(1, 0, 3, 2)));
    clips = _mm_add_epi32(clips, _mm_shuffle_epi32(clips, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(clips);
}

// Stores the 32 samples of pcm as channel ch (0 or 1) of 32 two-channel frames at out,
// keeping the other channel's 16-bit halves.
template <int ch>
inline void store_channel16(const __m128i* pcm, unsigned char* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i keep = _mm_set1_epi32(ch ? 0xFFFF : static_cast<int>(0xFFFF0000u));
    for (int n = 0; n < 4; ++n) {
        const __m128i lo = ch ? _mm_unpacklo_epi16(zero, pcm[n]) : _mm_unpacklo_epi16(pcm[n], zero);
        const __m128i hi = ch ? _mm_unpackhi_epi16(zero, pcm[n]) : _mm_unpackhi_epi16(pcm[n], zero);
        __m128i* p = reinterpret_cast<__m128i*>(out + 32 * n);
        _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p), keep), lo));
        _mm_storeu_si128(p + 1, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p + 1), keep), hi));
    }
}

}  // namespace

int store_samples16(const double* sums, unsigned char* out) {
    __m128i pcm[4];
    const int clips = round_samples(sums, pcm);
    store_channel16<0>(pcm, out);
    return clips;
}

const double* synth_ring_dct(double (*banks)[SYNTH_BANK_SIZE], int k, const float* bands, int* b) {
    void (*const dct)(double*, double*, const float*) = synth_avx2 ? dct64_avx2 : dct64<double>;
    if (k & 1) {
        dct(banks[1] + ((k + 1) & 15), banks[0] + k, bands);
        *b = k;
        return banks[0];
    }
    dct(banks[0] + k, banks[1] + k + 1, bands);
    *b = k + 1;
    return banks[1];
}

int synth_full_core(float* bands, int channel, __m128i* pcm) {
    if (equalizer_file) apply_equalizer(bands, channel);
    const int ch = channel != 0;
    if (ch == 0) synth_full_slot = (synth_full_slot - 1) & 15;
    int b;
    const double* read_bank = synth_ring_dct(synth_full_history[ch], synth_full_slot, bands, &b);
    if (synth_avx2) return window_round_avx2(read_bank, b, pcm);
    alignas(16) double sums[SYNTH_SLOT_SAMPLES];
    window_full_sse2(read_bank, b, sums);
    return round_samples(sums, pcm);
}

namespace {

// The samples of one slot as 16-bit values in memory, for the byte-wise 8-bit writers: the
// pcm8_table index s >> 3 of sample j at index[j].
struct pcm8_indexes {
    alignas(16) int16_t index[SYNTH_SLOT_SAMPLES];
    explicit pcm8_indexes(const __m128i* pcm) {
        for (int n = 0; n < 4; ++n)
            _mm_store_si128(reinterpret_cast<__m128i*>(index) + n, _mm_srai_epi16(pcm[n], 3));
    }
    unsigned char byte(int j) const { return pcm8_table[index[j]]; }
};

}  // namespace

int synth_full_stereo16(float* bands, int channel, unsigned char* out, int* fill) {
    __m128i pcm[4];
    const int ch = channel != 0;
    const int clips = synth_full_core(bands, ch, pcm);
    if (synth_avx2)
        store_stereo16_avx2(pcm, ch, out + *fill);
    else if (ch)
        store_channel16<1>(pcm, out + *fill);
    else
        store_channel16<0>(pcm, out + *fill);
    *fill += SLOT_BYTES_STEREO16;
    return clips;
}

int synth_full_stereo8(float* bands, int channel, unsigned char* out, int* fill) {
    __m128i pcm[4];
    const int ch = channel != 0;
    const int clips = synth_full_core(bands, ch, pcm);
    const pcm8_indexes s(pcm);
    unsigned char* o = out + *fill + ch;
    for (int j = 0; j < SYNTH_SLOT_SAMPLES; ++j) o[2 * j] = s.byte(j);
    *fill += SLOT_BYTES_STEREO8;
    return clips;
}

int synth_full_mono16(float* bands, unsigned char* out, int* fill) {
    __m128i pcm[4];
    const int clips = synth_full_core(bands, 0, pcm);
    __m128i* o = reinterpret_cast<__m128i*>(out + *fill);
    for (int n = 0; n < 4; ++n) _mm_storeu_si128(o + n, pcm[n]);
    *fill += SLOT_BYTES_MONO16;
    return clips;
}

int synth_full_mono8(float* bands, unsigned char* out, int* fill) {
    __m128i pcm[4];
    const int clips = synth_full_core(bands, 0, pcm);
    const pcm8_indexes s(pcm);
    unsigned char* o = out + *fill;
    for (int j = 0; j < SYNTH_SLOT_SAMPLES; ++j) o[j] = s.byte(j);
    *fill += SLOT_BYTES_MONO8;
    return clips;
}

int synth_full_dup16(float* bands, unsigned char* out, int* fill) {
    __m128i pcm[4];
    const int clips = synth_full_core(bands, 0, pcm);
    __m128i* o = reinterpret_cast<__m128i*>(out + *fill);
    for (int n = 0; n < 4; ++n) {
        _mm_storeu_si128(o + 2 * n, _mm_unpacklo_epi16(pcm[n], pcm[n]));
        _mm_storeu_si128(o + 2 * n + 1, _mm_unpackhi_epi16(pcm[n], pcm[n]));
    }
    *fill += SLOT_BYTES_STEREO16;
    return clips;
}

int synth_full_dup8(float* bands, unsigned char* out, int* fill) {
    __m128i pcm[4];
    const int clips = synth_full_core(bands, 0, pcm);
    const pcm8_indexes s(pcm);
    unsigned char* o = out + *fill;
    for (int j = 0; j < SYNTH_SLOT_SAMPLES; ++j) o[2 * j] = o[2 * j + 1] = s.byte(j);
    *fill += SLOT_BYTES_STEREO8;
    return clips;
}
