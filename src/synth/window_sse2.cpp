// The SSE2 row of the synthesis kernels: the windowing text on two double lanes in one
// register, the rounding and truncating conversions to 16 bits, and the two-channel store.
// SPDX-License-Identifier: MIT
#include "synth/synth.h"
#include "synth/synth_internal.h"

#if QUOBEL_HAS_SSE2

namespace {

// Windowing, conversion to 16 bits and interleaving of decoded sound, two doubles or four floats
// at a time. The two lane structs hold only static operations, which the shared windowing
// templates take as a parameter, so the window functions here are thin instantiations. Their sums
// go to a rounding or truncating conversion that clamps, narrows and returns a clip count, and a
// store then lays the samples out as two-channel frames. The float path does windowing and
// rounding in one call. No state is kept between calls.
struct sse2_lanes {
    using type = __m128d;
    static __m128d mul(const double* w, const double* h) {
        // The window pointer may have any alignment, but h must lie on a 16-byte boundary: the
        // aligned load faults otherwise.
        return _mm_mul_pd(_mm_loadu_pd(w), _mm_load_pd(h));
    }
    static __m128d add(__m128d p, __m128d q) { return _mm_add_pd(p, q); }
    static __m128d sub(__m128d p, __m128d q) { return _mm_sub_pd(p, q); }
    static __m128d zero() { return _mm_setzero_pd(); }
    // Together low and high transpose two registers: [p0, p1] and [q0, q1] become [p0, q0] and
    // [p1, q1].
    static __m128d low(__m128d p, __m128d q) { return _mm_unpacklo_pd(p, q); }
    static __m128d high(__m128d p, __m128d q) { return _mm_unpackhi_pd(p, q); }
    static void store(double* s, __m128d p) { _mm_storeu_pd(s, p); }
    static double first(__m128d p) { return _mm_cvtsd_f64(p); }
};

struct sse2_floats {
    using type = __m128;
    // An aligned load, so p must be a multiple of 16 bytes.
    static __m128 load(const float* p) { return _mm_load_ps(p); }
    static __m128 mul(__m128 p, __m128 q) { return _mm_mul_ps(p, q); }
    static __m128 add(__m128 p, __m128 q) { return _mm_add_ps(p, q); }
    // SSE2 has no horizontal add: the even lanes plus the odd lanes of [x, y].
    static __m128 hadd(__m128 x, __m128 y) {
        // The result is [x0+x1, x2+x3, y0+y1, y2+y3].
        return _mm_add_ps(_mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0)),
                          _mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1)));
    }
};

// Stores the 32 samples of pcm as channel ch (0 or 1) of 32 two-channel frames at out,
// keeping the other channel's 16-bit halves.
template <int ch>
inline void store_channel16(const int16_t* pcm, unsigned char* out) {
    const __m128i zero = _mm_setzero_si128();
    // A frame is one little-endian 32-bit lane with channel 0 in its low half, so storing channel
    // 1 keeps 0x0000FFFF and storing channel 0 keeps 0xFFFF0000.
    const __m128i keep = _mm_set1_epi32(ch ? 0xFFFF : static_cast<int>(0xFFFF0000u));
    for (int n = 0; n < 4; ++n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pcm) + n);
        // Pairing with zero puts each sample in its own channel's half and leaves the other half
        // clear, so the OR below can merge it.
        const __m128i lo = ch ? _mm_unpacklo_epi16(zero, v) : _mm_unpacklo_epi16(v, zero);
        const __m128i hi = ch ? _mm_unpackhi_epi16(zero, v) : _mm_unpackhi_epi16(v, zero);
        __m128i* p = reinterpret_cast<__m128i*>(out + 32 * n);
        // This reads out before writing it, so all 128 bytes must be readable and the other
        // channel's samples survive.
        _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p), keep), lo));
        _mm_storeu_si128(p + 1, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p + 1), keep), hi));
    }
}

}  // namespace

void window_full_sse2(const synth_window* w, const double* bank, int b, double* sums) {
    window_full_text<sse2_lanes>(w, bank, b, sums);
}
void window_half_sse2(const synth_window* w, const double* bank, int b, double* sums) {
    window_decimated_text<sse2_lanes, 2>(w, bank, b, sums);
}
void window_quarter_sse2(const synth_window* w, const double* bank, int b, double* sums) {
    window_decimated_text<sse2_lanes, 4>(w, bank, b, sums);
}
double window_position_sse2(const synth_window* w, const double* bank, int b, int j) {
    return window_position_text<sse2_lanes>(w, bank, b, j);
}

int round_samples_sse2(const double* sums, int16_t* pcm) {
    const __m128d lo = _mm_set1_pd(-SYNTH_ROUND_CLAMP);
    const __m128d hi = _mm_set1_pd(SYNTH_ROUND_CLAMP);
    __m128i v[8];
    for (int m = 0; m < 8; ++m) {
        // The operand order matters: _mm_max_pd returns its second operand when either is NaN, so
        // NaN becomes lo. Swapping the two would let NaN through to the conversion.
        const __m128d d0 = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(sums + 4 * m), lo), hi);
        const __m128d d1 = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(sums + 4 * m + 2), lo), hi);
        // Each conversion leaves two integers in the low half of its register; joining the halves
        // gives four in sample order. Rounding follows the current MXCSR mode, by default halves
        // to even: 2.5 gives 2, 3.5 gives 4.
        v[m] = _mm_unpacklo_epi64(_mm_cvtpd_epi32(d0), _mm_cvtpd_epi32(d1));
    }
    return saturate_samples_x86(v, pcm);
}

void store_pair16_sse2(const int16_t* pcm0, const int16_t* pcm1, unsigned char* out) {
    for (int n = 0; n < 4; ++n) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pcm0) + n);
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pcm1) + n);
        __m128i* p = reinterpret_cast<__m128i*>(out + 32 * n);
        // Gives a0 b0 a1 b1 and so on. Both channels are written at once, so the old contents of
        // out are never read.
        _mm_storeu_si128(p, _mm_unpacklo_epi16(a, b));
        _mm_storeu_si128(p + 1, _mm_unpackhi_epi16(a, b));
    }
}

int window_round_sse2(const synth_window* w, const float* bank, int b, int16_t* pcm) {
    __m128 sums[8];
    window_single_text<sse2_floats>(w, bank, b, sums);
    const __m128 lo = _mm_set1_ps(-static_cast<float>(SYNTH_ROUND_CLAMP));
    const __m128 hi = _mm_set1_ps(static_cast<float>(SYNTH_ROUND_CLAMP));
    __m128i v[8];
    // Each of the eight registers holds four sums, 32 samples in all; lo again stands second so
    // that NaN turns into it.
    for (int m = 0; m < 8; ++m) v[m] = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(sums[m], lo), hi));
    return saturate_samples_x86(v, pcm);
}

int truncate_samples_sse2(const double* sums, int n, int16_t* pcm) {
    // Clamping first keeps the conversion inside the int32 range and maps NaN to the low limit
    // (counted, as in the rounding); the counts test the unrounded values.
    const __m128d lo = _mm_set1_pd(-SYNTH_ROUND_CLAMP);
    const __m128d hi = _mm_set1_pd(SYNTH_ROUND_CLAMP);
    const __m128d max16 = _mm_set1_pd(32767.0);
    const __m128d min16 = _mm_set1_pd(-32768.0);
    __m128i clips = _mm_setzero_si128();
    // Whole blocks of eight are read and written, so n has to be a multiple of 8: with n = 12, 16
    // sums and 16 samples would be touched.
    for (int i = 0; i < n; i += 8) {
        __m128i v[2];
        for (int h = 0; h < 2; ++h) {
            const double* p = sums + i + 4 * h;
            const __m128d d0 = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(p), lo), hi);
            const __m128d d1 = _mm_min_pd(_mm_max_pd(_mm_loadu_pd(p + 2), lo), hi);
            // A value such as 32767.5 counts as clipped although it truncates to 32767.
            const __m128d c0 = _mm_or_pd(_mm_cmpgt_pd(d0, max16), _mm_cmplt_pd(d0, min16));
            const __m128d c1 = _mm_or_pd(_mm_cmpgt_pd(d1, max16), _mm_cmplt_pd(d1, min16));
            // A true comparison fills its 64-bit lane with ones, which is -1, so subtracting the
            // mask adds one to that lane's count.
            clips = _mm_sub_epi64(clips, _mm_castpd_si128(c0));
            clips = _mm_sub_epi64(clips, _mm_castpd_si128(c1));
            v[h] = _mm_unpacklo_epi64(_mm_cvttpd_epi32(d0), _mm_cvttpd_epi32(d1));
        }
        // The pack saturates, so 40000 is stored as 32767, and keeps v[0] ahead of v[1].
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + i), _mm_packs_epi32(v[0], v[1]));
    }
    // Adds the upper lane's count to the lower one, whose low 32 bits are returned.
    clips = _mm_add_epi64(clips, _mm_unpackhi_epi64(clips, clips));
    return _mm_cvtsi128_si32(clips);
}

void store_stereo16_sse2(const int16_t* pcm, int ch, unsigned char* out) {
    // Any nonzero ch selects channel 1; the choice is made once here, so the loop carries no
    // branch on it.
    if (ch)
        store_channel16<1>(pcm, out);
    else
        store_channel16<0>(pcm, out);
}

#endif
