// The 64-point DCT of the polyphase synthesis: the matrixing V[i] = sum_k cos((16 + i)(2k + 1)
// pi / 64) S[k] of ISO/IEC 11172-3 (2.4.3.2, Annex A Figure A.2), as a five-stage butterfly
// network, every stage rounded to single precision. dct64_scalar is the network written out
// one value at a time; dct64_vector runs the same operations on the same operands four at a
// time (in SSE or NEON registers), so every intermediate and result is the same
// single-precision value.
// SPDX-License-Identifier: MIT
#include <cstring>

#include "synth/synth.h"
#include "synth/synth_internal.h"

template <typename T>
void dct64_scalar(T* a, T* b, const float* s) {
    float x[32];
    float y[32];
    const float* t0 = dct_twiddle;
    const float* t1 = dct_twiddle + 16;
    const float* t2 = dct_twiddle + 24;
    const float* t3 = dct_twiddle + 28;
    const float c = dct_twiddle[30];

    for (int i = 0; i < 16; ++i) {
        x[i] = s[i] + s[31 - i];
        x[31 - i] = (s[i] - s[31 - i]) * t0[i];
    }
    // From stage 2 on the upper half of each group takes its difference the other way round.
    for (int i = 0; i < 8; ++i) {
        y[i] = x[i] + x[15 - i];
        y[15 - i] = (x[i] - x[15 - i]) * t1[i];
        y[16 + i] = x[16 + i] + x[31 - i];
        y[31 - i] = (x[31 - i] - x[16 + i]) * t1[i];
    }
    for (int h = 0; h < 32; h += 16) {
        for (int i = 0; i < 4; ++i) {
            x[h + i] = y[h + i] + y[h + 7 - i];
            x[h + 7 - i] = (y[h + i] - y[h + 7 - i]) * t2[i];
            x[h + 8 + i] = y[h + 8 + i] + y[h + 15 - i];
            x[h + 15 - i] = (y[h + 15 - i] - y[h + 8 + i]) * t2[i];
        }
    }
    for (int q = 0; q < 32; q += 8) {
        for (int i = 0; i < 2; ++i) {
            y[q + i] = x[q + i] + x[q + 3 - i];
            y[q + 3 - i] = (x[q + i] - x[q + 3 - i]) * t3[i];
            y[q + 4 + i] = x[q + 4 + i] + x[q + 7 - i];
            y[q + 7 - i] = (x[q + 7 - i] - x[q + 4 + i]) * t3[i];
        }
    }
    for (int q = 0; q < 32; q += 8) {
        x[q] = y[q] + y[q + 1];
        x[q + 1] = (y[q] - y[q + 1]) * c;
        x[q + 2] = y[q + 2] + y[q + 3];
        x[q + 3] = (y[q + 3] - y[q + 2]) * c;
        x[q + 2] += x[q + 3];
        x[q + 4] = y[q + 4] + y[q + 5];
        x[q + 5] = (y[q + 4] - y[q + 5]) * c;
        x[q + 6] = y[q + 6] + y[q + 7];
        x[q + 7] = (y[q + 7] - y[q + 6]) * c;
        x[q + 6] += x[q + 7];
        x[q + 4] += x[q + 6];
        x[q + 6] += x[q + 5];
        x[q + 5] += x[q + 7];
    }

    // Output: A[16r] = -V[32 + r], B[16r] = V[r]. Each value is rounded to float before it is
    // stored, whatever T is.
    auto put = [](T* p, int row, float v) { p[16 * row] = v; };
    put(a, 16, x[0]);
    put(a, 0, x[1]);
    put(b, 0, x[1]);
    put(a, 8, x[2]);
    put(b, 8, x[3]);
    put(a, 12, x[4]);
    put(b, 4, x[5]);
    put(a, 4, x[6]);
    put(b, 12, x[7]);

    put(a, 14, x[8] + x[12]);
    put(b, 2, x[9] + x[13]);
    put(a, 10, x[12] + x[10]);
    put(b, 6, x[13] + x[11]);
    put(a, 6, x[10] + x[14]);
    put(b, 10, x[11] + x[15]);
    put(a, 2, x[14] + x[9]);
    put(b, 14, x[15]);

    const float a24 = x[24] + x[28];
    const float b25 = x[25] + x[29];
    const float a28 = x[28] + x[26];
    const float b29 = x[29] + x[27];
    const float a26 = x[26] + x[30];
    const float b27 = x[27] + x[31];
    const float a30 = x[30] + x[25];
    put(a, 15, a24 + x[16]);
    put(b, 1, b25 + x[17]);
    put(a, 13, a24 + x[20]);
    put(b, 3, b25 + x[21]);
    put(a, 11, a28 + x[20]);
    put(b, 5, b29 + x[21]);
    put(a, 9, a28 + x[18]);
    put(b, 7, b29 + x[19]);
    put(a, 7, a26 + x[18]);
    put(b, 9, b27 + x[19]);
    put(a, 5, a26 + x[22]);
    put(b, 11, b27 + x[23]);
    put(a, 3, a30 + x[22]);
    put(b, 13, x[23] + x[31]);
    put(a, 1, a30 + x[17]);
    put(b, 15, x[31]);
}

template void dct64_scalar<float>(float* a, float* b, const float* s);
template void dct64_scalar<double>(double* a, double* b, const float* s);

void dct64_pair_scalar(float* a, float* b, const float* s0, const float* s1) {
    dct64_scalar(a, b, s0);
    dct64_scalar(a + SYNTH_PAIR_STRIDE, b + SYNTH_PAIR_STRIDE, s1);
}

#if QUOBEL_HAS_SSE2 || QUOBEL_HAS_NEON

namespace {

// What the one-slot lane types share: the subband samples are read from one array, the
// results stored one by one.
template <class F>
struct one_slot {
    using source = const float*;
    [[gnu::always_inline]] static auto signal(source s, int offset) { return F::load(s + offset); }
    template <typename T>
    [[gnu::always_inline]] static void copy_first(T* b, const T* a) {
        *b = *a;
    }
    template <typename T, typename V>
    [[gnu::always_inline]] static void put_lane3(T* p, V a) {
        *p = F::lane3(a);
    }
};

// The four-lane operations of the network, named after the SSE instructions whose lane order
// they keep: unpacklo(a, b) = [a0 b0 a1 b1], unpackhi = [a2 b2 a3 b3], movelh = [a0 a1 b0 b1],
// movehl(a, b) = [b2 b3 a2 a3], reversed = [a3 a2 a1 a0].
#if QUOBEL_HAS_SSE2
struct f4 : one_slot<f4> {
    using v = __m128;
    [[gnu::always_inline]] static v load(const float* p) { return _mm_loadu_ps(p); }
    [[gnu::always_inline]] static v set1(float x) { return _mm_set1_ps(x); }
    [[gnu::always_inline]] static v add(v a, v b) { return _mm_add_ps(a, b); }
    [[gnu::always_inline]] static v sub(v a, v b) { return _mm_sub_ps(a, b); }
    [[gnu::always_inline]] static v mul(v a, v b) { return _mm_mul_ps(a, b); }
    [[gnu::always_inline]] static v unpacklo(v a, v b) { return _mm_unpacklo_ps(a, b); }
    [[gnu::always_inline]] static v unpackhi(v a, v b) { return _mm_unpackhi_ps(a, b); }
    [[gnu::always_inline]] static v movelh(v a, v b) { return _mm_movelh_ps(a, b); }
    [[gnu::always_inline]] static v movehl(v a, v b) { return _mm_movehl_ps(a, b); }
    [[gnu::always_inline]] static v reversed(v a) {
        return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3));
    }
    // [a2 a1 a2 a2] and [a0 a3 b1 b1].
    [[gnu::always_inline]] static v pick_2122(v a) {
        return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 2, 1, 2));
    }
    [[gnu::always_inline]] static v pick_03_11(v a, v b) {
        return _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 3, 0));
    }
    [[gnu::always_inline]] static float lane3(v a) {
        return _mm_cvtss_f32(_mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 3, 3)));
    }
    [[gnu::always_inline]] static void transpose(v* r0, v* r1, v* r2, v* r3) {
        _MM_TRANSPOSE4_PS(*r0, *r1, *r2, *r3);
    }
    // Stores the four lanes at p0..p3 as they are, or widened to double (exactly).
    [[gnu::always_inline]] static void put4(float* p0, float* p1, float* p2, float* p3, v a) {
        _mm_store_ss(p0, a);
        _mm_store_ss(p1, _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 1, 1, 1)));
        _mm_store_ss(p2, _mm_movehl_ps(a, a));
        _mm_store_ss(p3, _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 3, 3)));
    }
    [[gnu::always_inline]] static void put4(double* p0, double* p1, double* p2, double* p3, v a) {
        const __m128d lo = _mm_cvtps_pd(a);
        const __m128d hi = _mm_cvtps_pd(_mm_movehl_ps(a, a));
        _mm_storel_pd(p0, lo);
        _mm_storeh_pd(p1, lo);
        _mm_storel_pd(p2, hi);
        _mm_storeh_pd(p3, hi);
    }
};
#else
struct f4 : one_slot<f4> {
    using v = float32x4_t;
    [[gnu::always_inline]] static v load(const float* p) { return vld1q_f32(p); }
    [[gnu::always_inline]] static v set1(float x) { return vdupq_n_f32(x); }
    [[gnu::always_inline]] static v add(v a, v b) { return vaddq_f32(a, b); }
    [[gnu::always_inline]] static v sub(v a, v b) { return vsubq_f32(a, b); }
    [[gnu::always_inline]] static v mul(v a, v b) { return vmulq_f32(a, b); }
    [[gnu::always_inline]] static v unpacklo(v a, v b) { return vzip1q_f32(a, b); }
    [[gnu::always_inline]] static v unpackhi(v a, v b) { return vzip2q_f32(a, b); }
    [[gnu::always_inline]] static v movelh(v a, v b) {
        return vcombine_f32(vget_low_f32(a), vget_low_f32(b));
    }
    [[gnu::always_inline]] static v movehl(v a, v b) {
        return vcombine_f32(vget_high_f32(b), vget_high_f32(a));
    }
    [[gnu::always_inline]] static v reversed(v a) {
        const v r = vrev64q_f32(a);  // [a1 a0 a3 a2]
        return vextq_f32(r, r, 2);
    }
    [[gnu::always_inline]] static v pick_2122(v a) {
        return __builtin_shufflevector(a, a, 2, 1, 2, 2);
    }
    [[gnu::always_inline]] static v pick_03_11(v a, v b) {
        return __builtin_shufflevector(a, b, 0, 3, 5, 5);
    }
    [[gnu::always_inline]] static float lane3(v a) { return vgetq_lane_f32(a, 3); }
    [[gnu::always_inline]] static void transpose(v* r0, v* r1, v* r2, v* r3) {
        const float32x4x2_t t01 = vtrnq_f32(*r0, *r1);  // [r0_0 r1_0 r0_2 r1_2], [.._1 .._3]
        const float32x4x2_t t23 = vtrnq_f32(*r2, *r3);
        *r0 = vcombine_f32(vget_low_f32(t01.val[0]), vget_low_f32(t23.val[0]));
        *r1 = vcombine_f32(vget_low_f32(t01.val[1]), vget_low_f32(t23.val[1]));
        *r2 = vcombine_f32(vget_high_f32(t01.val[0]), vget_high_f32(t23.val[0]));
        *r3 = vcombine_f32(vget_high_f32(t01.val[1]), vget_high_f32(t23.val[1]));
    }
    [[gnu::always_inline]] static void put4(float* p0, float* p1, float* p2, float* p3, v a) {
        *p0 = vgetq_lane_f32(a, 0);
        *p1 = vgetq_lane_f32(a, 1);
        *p2 = vgetq_lane_f32(a, 2);
        *p3 = vgetq_lane_f32(a, 3);
    }
    [[gnu::always_inline]] static void put4(double* p0, double* p1, double* p2, double* p3, v a) {
        const float64x2_t lo = vcvt_f64_f32(vget_low_f32(a));
        const float64x2_t hi = vcvt_high_f64_f32(a);
        *p0 = vgetq_lane_f64(lo, 0);
        *p1 = vgetq_lane_f64(lo, 1);
        *p2 = vgetq_lane_f64(hi, 0);
        *p3 = vgetq_lane_f64(hi, 1);
    }
};
#endif

#if QUOBEL_HAS_SSE2
// Two channels' slots at once: channel 0 in the low, channel 1 in the high four lanes, each
// half doing f4's operation on its four values (the in-lane forms of the same instructions),
// so both channels get the one-slot results bit for bit. The results of channel 1 go to the
// banks SYNTH_PAIR_STRIDE floats after channel 0's. Written with the compiler's vector type,
// so that it carries no instruction-set attribute of its own: it takes that of the AVX2
// function it is inlined into (always inlined, its 32-byte values never cross a call, so the
// note on their passing convention outside AVX code does not apply; it stays off for the rest
// of this file, where the kernels taking f8 are instantiated).
#pragma GCC diagnostic ignored "-Wpsabi"
struct f8 {
    typedef float v __attribute__((vector_size(32)));
    struct source {
        const float* s0;
        const float* s1;
    };
    typedef float half __attribute__((vector_size(16)));
    [[gnu::always_inline]] static half load_half(const float* p) {
        half h;
        std::memcpy(&h, p, sizeof h);
        return h;
    }
    [[gnu::always_inline]] static v signal(source s, int offset) {
        return __builtin_shufflevector(load_half(s.s0 + offset), load_half(s.s1 + offset), 0, 1, 2,
                                       3, 4, 5, 6, 7);
    }
    [[gnu::always_inline]] static v load(const float* p) {  // twiddles: the same for both
        const half h = load_half(p);
        return __builtin_shufflevector(h, h, 0, 1, 2, 3, 0, 1, 2, 3);
    }
    [[gnu::always_inline]] static v set1(float x) { return v{x, x, x, x, x, x, x, x}; }
    [[gnu::always_inline]] static v add(v a, v b) { return a + b; }
    [[gnu::always_inline]] static v sub(v a, v b) { return a - b; }
    [[gnu::always_inline]] static v mul(v a, v b) { return a * b; }
    [[gnu::always_inline]] static v unpacklo(v a, v b) {
        return __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
    }
    [[gnu::always_inline]] static v unpackhi(v a, v b) {
        return __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
    }
    [[gnu::always_inline]] static v movelh(v a, v b) {
        return __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13);
    }
    [[gnu::always_inline]] static v movehl(v a, v b) {
        return __builtin_shufflevector(a, b, 10, 11, 2, 3, 14, 15, 6, 7);
    }
    [[gnu::always_inline]] static v reversed(v a) {
        return __builtin_shufflevector(a, a, 3, 2, 1, 0, 7, 6, 5, 4);
    }
    [[gnu::always_inline]] static v pick_2122(v a) {
        return __builtin_shufflevector(a, a, 2, 1, 2, 2, 6, 5, 6, 6);
    }
    [[gnu::always_inline]] static v pick_03_11(v a, v b) {
        return __builtin_shufflevector(a, b, 0, 3, 9, 9, 4, 7, 13, 13);
    }
    [[gnu::always_inline]] static void transpose(v* r0, v* r1, v* r2, v* r3) {
        const v t0 = unpacklo(*r0, *r1);
        const v t1 = unpackhi(*r0, *r1);
        const v t2 = unpacklo(*r2, *r3);
        const v t3 = unpackhi(*r2, *r3);
        *r0 = movelh(t0, t2);
        *r1 = movehl(t2, t0);
        *r2 = movelh(t1, t3);
        *r3 = movehl(t3, t1);
    }
    [[gnu::always_inline]] static void put4(float* p0, float* p1, float* p2, float* p3, v a) {
        p0[0] = a[0];
        p1[0] = a[1];
        p2[0] = a[2];
        p3[0] = a[3];
        p0[SYNTH_PAIR_STRIDE] = a[4];
        p1[SYNTH_PAIR_STRIDE] = a[5];
        p2[SYNTH_PAIR_STRIDE] = a[6];
        p3[SYNTH_PAIR_STRIDE] = a[7];
    }
    [[gnu::always_inline]] static void copy_first(float* b, const float* a) {
        b[0] = a[0];
        b[SYNTH_PAIR_STRIDE] = a[SYNTH_PAIR_STRIDE];
    }
    [[gnu::always_inline]] static void put_lane3(float* p, v a) {
        p[0] = a[3];
        p[SYNTH_PAIR_STRIDE] = a[7];
    }
};
#endif

// One butterfly of stages 1 to 3 on the group lo (ascending) and the group hi (its mirror):
// lo + mirror, and (lo - mirror) * t, or (mirror - lo) * t where the group takes its difference
// the other way round, stored back mirrored.
template <class F, bool flipped, class V = typename F::v>
[[gnu::always_inline]] inline void butterfly(V* lo, V* hi, V t) {
    const V a = *lo;
    const V m = F::reversed(*hi);
    *lo = F::add(a, m);
    *hi = F::reversed(F::mul(flipped ? F::sub(m, a) : F::sub(a, m), t));
}

}  // namespace

// F is the lane type: f4 (one slot) or f8 (two channels' slots in the two halves); s the
// source of the subband samples, read by F::signal.
template <class F, typename T>
__attribute__((always_inline)) inline void dct64_vector(T* a, T* b, typename F::source s) {
    using V = typename F::v;
    const float* t0 = dct_twiddle;
    const float* t1 = dct_twiddle + 16;
    const float* t2 = dct_twiddle + 24;
    const float* t3 = dct_twiddle + 28;

    // x[4g + l] in v[g]. Stage 1: 32 values, mirror pairs (i, 31 - i).
    V v[8];
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        v[g] = F::signal(s, 4 * g);
        v[7 - g] = F::signal(s, 28 - 4 * g);
        butterfly<F, false>(&v[g], &v[7 - g], F::load(t0 + 4 * g));
    }
    // Stage 2: two groups of 16, the upper one flipped.
#pragma GCC unroll 2
    for (int g = 0; g < 2; ++g) {
        const V t = F::load(t1 + 4 * g);
        butterfly<F, false>(&v[g], &v[3 - g], t);
        butterfly<F, true>(&v[4 + g], &v[7 - g], t);
    }
    // Stage 3: four groups of 8, every second one flipped.
    const V t = F::load(t2);
#pragma GCC unroll 2
    for (int g = 0; g < 8; g += 4) {
        butterfly<F, false>(&v[g], &v[g + 1], t);
        butterfly<F, true>(&v[g + 2], &v[g + 3], t);
    }

    // Stages 4 and 5 stay inside each group of 8 (q = 8 n): transposed, u[i] lane n holds
    // x[8n + i], and the butterflies act on whole vectors.
    V u[8] = {v[0], v[2], v[4], v[6], v[1], v[3], v[5], v[7]};
    F::transpose(&u[0], &u[1], &u[2], &u[3]);
    F::transpose(&u[4], &u[5], &u[6], &u[7]);
    const V c0 = F::set1(t3[0]);
    const V c1 = F::set1(t3[1]);
    V y[8];
    y[0] = F::add(u[0], u[3]);
    y[3] = F::mul(F::sub(u[0], u[3]), c0);
    y[1] = F::add(u[1], u[2]);
    y[2] = F::mul(F::sub(u[1], u[2]), c1);
    y[4] = F::add(u[4], u[7]);
    y[7] = F::mul(F::sub(u[7], u[4]), c0);
    y[5] = F::add(u[5], u[6]);
    y[6] = F::mul(F::sub(u[6], u[5]), c1);

    const V c = F::set1(dct_twiddle[30]);
    V x[8];
    x[0] = F::add(y[0], y[1]);
    x[1] = F::mul(F::sub(y[0], y[1]), c);
    x[2] = F::add(y[2], y[3]);
    x[3] = F::mul(F::sub(y[3], y[2]), c);
    x[2] = F::add(x[2], x[3]);
    x[4] = F::add(y[4], y[5]);
    x[5] = F::mul(F::sub(y[4], y[5]), c);
    x[6] = F::add(y[6], y[7]);
    x[7] = F::mul(F::sub(y[7], y[6]), c);
    x[6] = F::add(x[6], x[7]);
    x[4] = F::add(x[4], x[6]);
    x[6] = F::add(x[6], x[5]);
    x[5] = F::add(x[5], x[7]);

    // Output: A[16r] = -V[32 + r], B[16r] = V[r]. Group 0 (lane 0) is stored as it is; groups 1
    // and 3 add the same pairs (lanes 1 and 3 of w); group 2 (lane 2) adds group 3's sums.
    const V w04 = F::add(x[0], x[4]);
    const V w15 = F::add(x[1], x[5]);
    const V w42 = F::add(x[4], x[2]);
    const V w53 = F::add(x[5], x[3]);
    const V w26 = F::add(x[2], x[6]);
    const V w37 = F::add(x[3], x[7]);
    const V w61 = F::add(x[6], x[1]);
    // High halves: [p2, q2, p3, q3].
    const V h01 = F::unpackhi(x[0], x[1]);
    const V h23 = F::unpackhi(x[2], x[3]);
    const V h45 = F::unpackhi(x[4], x[5]);
    const V h67 = F::unpackhi(x[6], x[7]);
    auto lane3_pair = [](V p, V q) {
        const V h = F::unpackhi(p, q);
        return F::movehl(h, h);  // [p3, q3, p3, q3]
    };
    const V f0 = F::add(lane3_pair(w04, w15), F::movelh(h01, h45));  // a15 b1 a13 b3
    const V f1 = F::add(lane3_pair(w42, w53), F::movelh(h45, h23));  // a11 b5 a9 b7
    const V f2 = F::add(lane3_pair(w26, w37), F::movelh(h23, h67));  // a7 b9 a5 b11
    const V h6 = F::unpackhi(w61, x[7]);                             // [w61_2, x7_2, w61_3, x7_3]
    const V f3 = F::add(F::pick_2122(h6),                            // a3 b13 a1
                        F::pick_03_11(h67, h01));

    // Rows: a[16r] is A row r, b[16r] B row r.
    auto row = [](T* p, int r) { return p + 16 * r; };
    const V g0 = F::movelh(F::unpacklo(x[0], x[1]), F::unpacklo(x[2], x[3]));
    const V g4 = F::movelh(F::unpacklo(x[4], x[5]), F::unpacklo(x[6], x[7]));
    const V e0 = F::movehl(F::unpacklo(w42, w53), F::unpacklo(w04, w15));
    const V e4 = F::movehl(F::unpacklo(w61, x[7]), F::unpacklo(w26, w37));
    F::put4(row(a, 16), row(a, 0), row(a, 8), row(b, 8), g0);
    F::copy_first(b, a);
    F::put4(row(a, 12), row(b, 4), row(a, 4), row(b, 12), g4);
    F::put4(row(a, 14), row(b, 2), row(a, 10), row(b, 6), e0);
    F::put4(row(a, 6), row(b, 10), row(a, 2), row(b, 14), e4);
    F::put4(row(a, 15), row(b, 1), row(a, 13), row(b, 3), f0);
    F::put4(row(a, 11), row(b, 5), row(a, 9), row(b, 7), f1);
    F::put4(row(a, 7), row(b, 9), row(a, 5), row(b, 11), f2);
    // f3 lane 3 is not a result: B row 15 (x[31]) is stored over it.
    F::put4(row(a, 3), row(b, 13), row(a, 1), row(b, 15), f3);
    F::put_lane3(row(b, 15), x[7]);
}

#if QUOBEL_HAS_SSE2
void dct64_sse2(double* a, double* b, const float* s) {
    dct64_vector<f4>(a, b, s);
}

// VEX-encoded three-operand forms save the register copies of the SSE forms. Kept out of line:
// inlined into an FMA function, a product could be fused into the following sum.
__attribute__((target("avx2"), noinline)) void dct64_avx2(double* a, double* b, const float* s) {
    dct64_vector<f4>(a, b, s);
}
void dct64_float_sse2(float* a, float* b, const float* s) {
    dct64_vector<f4>(a, b, s);
}
__attribute__((target("avx2"), noinline)) void dct64_float_avx2(float* a, float* b,
                                                                const float* s) {
    dct64_vector<f4>(a, b, s);
}
void dct64_pair_sse2(float* a, float* b, const float* s0, const float* s1) {
    dct64_vector<f4>(a, b, s0);
    dct64_vector<f4>(a + SYNTH_PAIR_STRIDE, b + SYNTH_PAIR_STRIDE, s1);
}
__attribute__((target("avx2"), noinline)) void dct64_pair_avx2(float* a, float* b, const float* s0,
                                                               const float* s1) {
    dct64_vector<f8>(a, b, f8::source{s0, s1});
}
#else
void dct64_neon(double* a, double* b, const float* s) {
    dct64_vector<f4>(a, b, s);
}
void dct64_float_neon(float* a, float* b, const float* s) {
    dct64_vector<f4>(a, b, s);
}
void dct64_pair_neon(float* a, float* b, const float* s0, const float* s1) {
    dct64_vector<f4>(a, b, s0);
    dct64_vector<f4>(a + SYNTH_PAIR_STRIDE, b + SYNTH_PAIR_STRIDE, s1);
}
#endif

void dct_matrixing(float* a, float* b, const float* s) {
    dct64_vector<f4>(a, b, s);
}

#else

void dct_matrixing(float* a, float* b, const float* s) {
    dct64_scalar(a, b, s);
}

#endif
