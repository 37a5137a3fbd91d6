// Down-sampling synthesis 2:1 and 4:1: the full-rate polyphase synthesis of ISO/IEC 11172-3
// (2.4.3.2) windowed only at every second or fourth output position, on a history ring of its
// own per family, with truncating conversion to 16 bits, and the six writers of each family.
// The layer decoders zero the subbands above the new Nyquist frequency beforehand.
#include <emmintrin.h>

#include "synth/synth.h"
#include "synth/synth_internal.h"

alignas(64) double synth_half_history[2][2][SYNTH_BANK_SIZE];
int synth_half_slot = 1;
alignas(64) double synth_quarter_history[2][2][SYNTH_BANK_SIZE];
int synth_quarter_slot = 1;

int truncate_samples(const double* sums, int n, int16_t* pcm) {
    // Clamping first keeps the conversion inside the int32 range and maps NaN to the low limit
    // (counted, as in the rounding store); the counts test the unrounded values.
    const __m128d lo = _mm_set1_pd(-65536.0);
    const __m128d hi = _mm_set1_pd(65536.0);
    const __m128d max16 = _mm_set1_pd(32767.0);
    const __m128d min16 = _mm_set1_pd(-32768.0);
    __m128i clips = _mm_setzero_si128();
    for (int i = 0; i < n; i += 8) {
        __m128i v[2];
        for (int h = 0; h < 2; ++h) {
            const double* p = sums + i + 4 * h;
            const __m128d d0 = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(p), lo), hi);
            const __m128d d1 = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(p + 2), lo), hi);
            const __m128d c0 = _mm_or_pd(_mm_cmpgt_pd(d0, max16), _mm_cmplt_pd(d0, min16));
            const __m128d c1 = _mm_or_pd(_mm_cmpgt_pd(d1, max16), _mm_cmplt_pd(d1, min16));
            clips = _mm_sub_epi64(clips, _mm_castpd_si128(c0));
            clips = _mm_sub_epi64(clips, _mm_castpd_si128(c1));
            v[h] = _mm_unpacklo_epi64(_mm_cvttpd_epi32(d0), _mm_cvttpd_epi32(d1));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + i), _mm_packs_epi32(v[0], v[1]));
    }
    clips = _mm_add_epi64(clips, _mm_unpackhi_epi64(clips, clips));
    return _mm_cvtsi128_si32(clips);
}

namespace {

// The windowing at every D-th full-rate position (D = 2 or 4), N = 32 / D sums: sample i is
// the 1:1 sum of position j = D i over the same window values and bank rows, formed in the same
// order, so it equals that sum bit for bit. Samples 0 .. N/2 - 1 read the forward rows D i,
// sample N/2 the even taps of row 16, samples N/2 + 1 .. N - 1 the reversed rows 32 - D i.
template <int D>
void window_decimated(const double* bank, int b, double* sums) {
    constexpr int N = SYNTH_SLOT_SAMPLES / D;
    const int o = 16 - b;
    const double* fwd = synth_window_forward + o;
    const double* rev = synth_window_reversed + o;
    for (int i = 0; i < N / 2; i += 2) {
        const int r = D * i;
        const __m128d p =
            row_dot_sse2(fwd + SYNTH_WINDOW_COLUMNS * r, bank + SYNTH_BANK_COLUMNS * r);
        const __m128d q =
            row_dot_sse2(fwd + SYNTH_WINDOW_COLUMNS * (r + D), bank + SYNTH_BANK_COLUMNS * (r + D));
        _mm_storeu_pd(sums + i, forward_pair_sums(p, q));
    }
    sums[N / 2] = _mm_cvtsd_f64(
        row_dot_sse2(fwd + SYNTH_WINDOW_COLUMNS * 16, bank + SYNTH_BANK_COLUMNS * 16));
    for (int i = N / 2 + 1; i < N; i += 2) {
        const int r = SYNTH_SLOT_SAMPLES - D * i;
        const __m128d p =
            row_dot_sse2(rev + SYNTH_WINDOW_COLUMNS * r, bank + SYNTH_BANK_COLUMNS * r);
        if (i + 1 < N) {
            const __m128d q = row_dot_sse2(rev + SYNTH_WINDOW_COLUMNS * (r - D),
                                           bank + SYNTH_BANK_COLUMNS * (r - D));
            _mm_storeu_pd(sums + i, reversed_pair_sums(p, q));
        } else {
            sums[i] = _mm_cvtsd_f64(reversed_pair_sums(p, p));
        }
    }
}

// One family: its history ring and slot counter, and the slot synthesis into N samples.
template <int D>
struct down_family {
    static constexpr int N = SYNTH_SLOT_SAMPLES / D;
    static constexpr int BYTES_STEREO16 = 4 * N;
    static constexpr int BYTES_MONO16 = 2 * N;
    static constexpr int BYTES_STEREO8 = 2 * N;
    static constexpr int BYTES_MONO8 = N;

    static double (&history())[2][2][SYNTH_BANK_SIZE] {
        if constexpr (D == 2)
            return synth_half_history;
        else
            return synth_quarter_history;
    }
    static int& slot() {
        if constexpr (D == 2)
            return synth_half_slot;
        else
            return synth_quarter_slot;
    }

    // Equalizer, counter, DCT into this family's ring, windowing and truncation of one slot of
    // channel ch (0 or 1). Returns the clip count.
    static int core(float* bands, int ch, int16_t* pcm) {
        if (equalizer_file) apply_equalizer(bands, ch);
        if (ch == 0) slot() = (slot() - 1) & 15;
        int b;
        const double* read_bank = synth_ring_dct(history()[ch], slot(), bands, &b);
        alignas(16) double sums[N + 4];  // the AVX2 kernels store 4 spare values
        if (synth_avx2)
            (D == 2 ? window_half_avx2 : window_quarter_avx2)(read_bank, b, sums);
        else
            window_decimated<D>(read_bank, b, sums);
        return truncate_samples(sums, N, pcm);
    }

    // The writers: one slot into the output at *fill, then the offset advance of the format.
    template <void (*put)(const int16_t*, int, int, unsigned char*), int BYTES>
    static int two_channel(float* bands, int channel, unsigned char* out, int* fill) {
        const int ch = channel != 0;
        int16_t pcm[N];
        const int clips = core(bands, ch, pcm);
        put(pcm, N, ch, out + *fill);
        *fill += BYTES;
        return clips;
    }
    template <void (*put)(const int16_t*, int, unsigned char*), int BYTES>
    static int one_channel(float* bands, unsigned char* out, int* fill) {
        int16_t pcm[N];
        const int clips = core(bands, 0, pcm);
        put(pcm, N, out + *fill);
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

int synth_half_stereo16(float* bands, int channel, unsigned char* out, int* fill) {
    return half::stereo16(bands, channel, out, fill);
}
int synth_half_stereo8(float* bands, int channel, unsigned char* out, int* fill) {
    return half::stereo8(bands, channel, out, fill);
}
int synth_half_mono16(float* bands, unsigned char* out, int* fill) {
    return half::mono16(bands, out, fill);
}
int synth_half_mono8(float* bands, unsigned char* out, int* fill) {
    return half::mono8(bands, out, fill);
}
int synth_half_dup16(float* bands, unsigned char* out, int* fill) {
    return half::dup16(bands, out, fill);
}
int synth_half_dup8(float* bands, unsigned char* out, int* fill) {
    return half::dup8(bands, out, fill);
}

int synth_quarter_stereo16(float* bands, int channel, unsigned char* out, int* fill) {
    return quarter::stereo16(bands, channel, out, fill);
}
int synth_quarter_stereo8(float* bands, int channel, unsigned char* out, int* fill) {
    return quarter::stereo8(bands, channel, out, fill);
}
int synth_quarter_mono16(float* bands, unsigned char* out, int* fill) {
    return quarter::mono16(bands, out, fill);
}
int synth_quarter_mono8(float* bands, unsigned char* out, int* fill) {
    return quarter::mono8(bands, out, fill);
}
int synth_quarter_dup16(float* bands, unsigned char* out, int* fill) {
    return quarter::dup16(bands, out, fill);
}
int synth_quarter_dup8(float* bands, unsigned char* out, int* fill) {
    return quarter::dup8(bands, out, fill);
}
