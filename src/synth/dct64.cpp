// The 64-point DCT of the polyphase synthesis: the matrixing V[i] = sum_k cos((16 + i)(2k + 1)
// pi / 64) S[k] of ISO/IEC 11172-3 (2.4.3.2, Annex A Figure A.2), as a five-stage butterfly
// network, every stage rounded to single precision. dct64_scalar is the network written out
// one value at a time; dct64_vector runs the same operations on the same operands four at a
// time (in SSE or NEON registers), so every intermediate and result is the same
// single-precision value.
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

#if SYNTH_HAS_X86 || SYNTH_HAS_NEON

namespace {

// The four-lane operations of the network, named after the SSE instructions whose lane order
// they keep: unpacklo(a, b) = [a0 b0 a1 b1], unpackhi = [a2 b2 a3 b3], movelh = [a0 a1 b0 b1],
// movehl(a, b) = [b2 b3 a2 a3], reversed = [a3 a2 a1 a0].
#if SYNTH_HAS_X86
struct f4 {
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
struct f4 {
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

using v4 = f4::v;

// One butterfly of stages 1 to 3 on the group lo (ascending) and the group hi (its mirror):
// lo + mirror, and (lo - mirror) * t, or (mirror - lo) * t where the group takes its difference
// the other way round, stored back mirrored.
template <bool flipped>
inline void butterfly(v4* lo, v4* hi, v4 t) {
    const v4 a = *lo;
    const v4 m = f4::reversed(*hi);
    *lo = f4::add(a, m);
    *hi = f4::reversed(f4::mul(flipped ? f4::sub(m, a) : f4::sub(a, m), t));
}

}  // namespace

template <typename T>
__attribute__((always_inline)) inline void dct64_vector(T* a, T* b, const float* s) {
    const float* t0 = dct_twiddle;
    const float* t1 = dct_twiddle + 16;
    const float* t2 = dct_twiddle + 24;
    const float* t3 = dct_twiddle + 28;

    // x[4g + l] in v[g]. Stage 1: 32 values, mirror pairs (i, 31 - i).
    v4 v[8];
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        v[g] = f4::load(s + 4 * g);
        v[7 - g] = f4::load(s + 28 - 4 * g);
        butterfly<false>(&v[g], &v[7 - g], f4::load(t0 + 4 * g));
    }
    // Stage 2: two groups of 16, the upper one flipped.
#pragma GCC unroll 2
    for (int g = 0; g < 2; ++g) {
        const v4 t = f4::load(t1 + 4 * g);
        butterfly<false>(&v[g], &v[3 - g], t);
        butterfly<true>(&v[4 + g], &v[7 - g], t);
    }
    // Stage 3: four groups of 8, every second one flipped.
    const v4 t = f4::load(t2);
#pragma GCC unroll 2
    for (int g = 0; g < 8; g += 4) {
        butterfly<false>(&v[g], &v[g + 1], t);
        butterfly<true>(&v[g + 2], &v[g + 3], t);
    }

    // Stages 4 and 5 stay inside each group of 8 (q = 8 n): transposed, u[i] lane n holds
    // x[8n + i], and the butterflies act on whole vectors.
    v4 u[8] = {v[0], v[2], v[4], v[6], v[1], v[3], v[5], v[7]};
    f4::transpose(&u[0], &u[1], &u[2], &u[3]);
    f4::transpose(&u[4], &u[5], &u[6], &u[7]);
    const v4 c0 = f4::set1(t3[0]);
    const v4 c1 = f4::set1(t3[1]);
    v4 y[8];
    y[0] = f4::add(u[0], u[3]);
    y[3] = f4::mul(f4::sub(u[0], u[3]), c0);
    y[1] = f4::add(u[1], u[2]);
    y[2] = f4::mul(f4::sub(u[1], u[2]), c1);
    y[4] = f4::add(u[4], u[7]);
    y[7] = f4::mul(f4::sub(u[7], u[4]), c0);
    y[5] = f4::add(u[5], u[6]);
    y[6] = f4::mul(f4::sub(u[6], u[5]), c1);

    const v4 c = f4::set1(dct_twiddle[30]);
    v4 x[8];
    x[0] = f4::add(y[0], y[1]);
    x[1] = f4::mul(f4::sub(y[0], y[1]), c);
    x[2] = f4::add(y[2], y[3]);
    x[3] = f4::mul(f4::sub(y[3], y[2]), c);
    x[2] = f4::add(x[2], x[3]);
    x[4] = f4::add(y[4], y[5]);
    x[5] = f4::mul(f4::sub(y[4], y[5]), c);
    x[6] = f4::add(y[6], y[7]);
    x[7] = f4::mul(f4::sub(y[7], y[6]), c);
    x[6] = f4::add(x[6], x[7]);
    x[4] = f4::add(x[4], x[6]);
    x[6] = f4::add(x[6], x[5]);
    x[5] = f4::add(x[5], x[7]);

    // Output: A[16r] = -V[32 + r], B[16r] = V[r]. Group 0 (lane 0) is stored as it is; groups 1
    // and 3 add the same pairs (lanes 1 and 3 of w); group 2 (lane 2) adds group 3's sums.
    const v4 w04 = f4::add(x[0], x[4]);
    const v4 w15 = f4::add(x[1], x[5]);
    const v4 w42 = f4::add(x[4], x[2]);
    const v4 w53 = f4::add(x[5], x[3]);
    const v4 w26 = f4::add(x[2], x[6]);
    const v4 w37 = f4::add(x[3], x[7]);
    const v4 w61 = f4::add(x[6], x[1]);
    // High halves: [p2, q2, p3, q3].
    const v4 h01 = f4::unpackhi(x[0], x[1]);
    const v4 h23 = f4::unpackhi(x[2], x[3]);
    const v4 h45 = f4::unpackhi(x[4], x[5]);
    const v4 h67 = f4::unpackhi(x[6], x[7]);
    auto lane3_pair = [](v4 p, v4 q) {
        const v4 h = f4::unpackhi(p, q);
        return f4::movehl(h, h);  // [p3, q3, p3, q3]
    };
    const v4 f0 = f4::add(lane3_pair(w04, w15), f4::movelh(h01, h45));  // a15 b1 a13 b3
    const v4 f1 = f4::add(lane3_pair(w42, w53), f4::movelh(h45, h23));  // a11 b5 a9 b7
    const v4 f2 = f4::add(lane3_pair(w26, w37), f4::movelh(h23, h67));  // a7 b9 a5 b11
    const v4 h6 = f4::unpackhi(w61, x[7]);    // [w61_2, x7_2, w61_3, x7_3]
    const v4 f3 = f4::add(f4::pick_2122(h6),  // a3 b13 a1
                          f4::pick_03_11(h67, h01));

    // Rows: a[16r] is A row r, b[16r] B row r.
    auto row = [](T* p, int r) { return p + 16 * r; };
    const v4 g0 = f4::movelh(f4::unpacklo(x[0], x[1]), f4::unpacklo(x[2], x[3]));
    const v4 g4 = f4::movelh(f4::unpacklo(x[4], x[5]), f4::unpacklo(x[6], x[7]));
    const v4 e0 = f4::movehl(f4::unpacklo(w42, w53), f4::unpacklo(w04, w15));
    const v4 e4 = f4::movehl(f4::unpacklo(w61, x[7]), f4::unpacklo(w26, w37));
    f4::put4(row(a, 16), row(a, 0), row(a, 8), row(b, 8), g0);
    b[0] = a[0];
    f4::put4(row(a, 12), row(b, 4), row(a, 4), row(b, 12), g4);
    f4::put4(row(a, 14), row(b, 2), row(a, 10), row(b, 6), e0);
    f4::put4(row(a, 6), row(b, 10), row(a, 2), row(b, 14), e4);
    f4::put4(row(a, 15), row(b, 1), row(a, 13), row(b, 3), f0);
    f4::put4(row(a, 11), row(b, 5), row(a, 9), row(b, 7), f1);
    f4::put4(row(a, 7), row(b, 9), row(a, 5), row(b, 11), f2);
    // f3 lane 3 is not a result: B row 15 (x[31]) is stored over it.
    f4::put4(row(a, 3), row(b, 13), row(a, 1), row(b, 15), f3);
    *row(b, 15) = f4::lane3(x[7]);
}

#if SYNTH_HAS_X86
void dct64_sse2(double* a, double* b, const float* s) {
    dct64_vector(a, b, s);
}

// VEX-encoded three-operand forms save the register copies of the SSE forms. Kept out of line:
// inlined into an FMA function, a product could be fused into the following sum.
__attribute__((target("avx2"), noinline)) void dct64_avx2(double* a, double* b, const float* s) {
    dct64_vector(a, b, s);
}
void dct64_float_sse2(float* a, float* b, const float* s) {
    dct64_vector(a, b, s);
}
__attribute__((target("avx2"), noinline)) void dct64_float_avx2(float* a, float* b,
                                                                const float* s) {
    dct64_vector(a, b, s);
}
#else
void dct64_neon(double* a, double* b, const float* s) {
    dct64_vector(a, b, s);
}
void dct64_float_neon(float* a, float* b, const float* s) {
    dct64_vector(a, b, s);
}
#endif

void dct_matrixing(float* a, float* b, const float* s) {
    dct64_vector(a, b, s);
}

#else

void dct_matrixing(float* a, float* b, const float* s) {
    dct64_scalar(a, b, s);
}

#endif
