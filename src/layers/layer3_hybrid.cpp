// Layer III hybrid filterbank: 36- and 12-point IMDCT in their fast factorised forms, windowing,
// overlap-add and frequency inversion (ISO/IEC 11172-3 2.4.3.4.10.2 to 2.4.3.4.10.4).
//
// Speed: the vector rows transform four subbands at once in SSE2 or NEON lanes (two even, two
// odd subbands, each with its own window). Every lane performs the very operations of the
// scalar row in the same order, so the results are the same bit for bit.
// SPDX-License-Identifier: MIT
#include <cstring>
#include <iterator>

#include "layers/layers_internal.h"

#if QUOBEL_HAS_SSE2
#include <emmintrin.h>
#elif QUOBEL_HAS_NEON
#include <arm_neon.h>
#endif


// Full unrolling of the short fixed-count loops of the kernels keeps their values in registers.
#define QUOBEL_UNROLL _Pragma("GCC unroll 36")

namespace {

// Windows per lane for subbands 4k .. 4k + 3: plain, odd, plain, odd; and for 8k .. 8k + 7.
alignas(16) float window_lanes[4][36][4];
alignas(32) float window_lanes8[4][36][8];

// Scalar and four-lane arithmetic behind one set of kernels. The four-lane types take the
// compiler's vector operators; make builds a vector from four values, transpose turns four
// rows of four into four columns.
struct lane1 {
    using type = float;
    static float splat(float v) { return v; }
    static float load(const float* p) { return *p; }
    static void store(float* p, float v) { *p = v; }
};
#if QUOBEL_HAS_SSE2
struct lane4 {
    using type = __m128;
    static __m128 splat(float v) { return _mm_set1_ps(v); }
    static __m128 load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, __m128 v) { _mm_storeu_ps(p, v); }
    static __m128 make(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }
    static void transpose(__m128* r) { _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]); }
};
// Eight subbands (plain, odd, ... as in the four-lane row) for the AVX2 row, in the
// compiler's vector type: it takes the instruction set of the AVX2 function the kernels are
// inlined into (always inlined, the 32-byte values never cross a call, so the note on their
// passing convention outside AVX code does not apply; it stays off for the rest of this file).
#pragma GCC diagnostic ignored "-Wpsabi"
struct lane8 {
    typedef float type __attribute__((vector_size(32)));
    [[gnu::always_inline]] static type splat(float v) { return type{v, v, v, v, v, v, v, v}; }
    [[gnu::always_inline]] static type load(const float* p) {
        type v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    [[gnu::always_inline]] static void store(float* p, type v) { std::memcpy(p, &v, sizeof v); }
};
#elif QUOBEL_HAS_NEON
struct lane4 {
    using type = float32x4_t;
    static float32x4_t splat(float v) { return vdupq_n_f32(v); }
    static float32x4_t load(const float* p) { return vld1q_f32(p); }
    static void store(float* p, float32x4_t v) { vst1q_f32(p, v); }
    static float32x4_t make(float a, float b, float c, float d) { return float32x4_t{a, b, c, d}; }
    static void transpose(float32x4_t* r) {
        const float32x4x2_t t01 = vtrnq_f32(r[0], r[1]);  // [r0_0 r1_0 r0_2 r1_2], [.._1 .._3]
        const float32x4x2_t t23 = vtrnq_f32(r[2], r[3]);
        r[0] = vcombine_f32(vget_low_f32(t01.val[0]), vget_low_f32(t23.val[0]));
        r[1] = vcombine_f32(vget_low_f32(t01.val[1]), vget_low_f32(t23.val[1]));
        r[2] = vcombine_f32(vget_high_f32(t01.val[0]), vget_high_f32(t23.val[0]));
        r[3] = vcombine_f32(vget_high_f32(t01.val[1]), vget_high_f32(t23.val[1]));
    }
};
#endif

// Nine-point transform of g[0..8] (the even or odd half of the prepared 18 inputs).
template <class L, class V = typename L::type>
[[gnu::always_inline]] inline void nine_point(const V* g, V* t) {
    const V c3 = L::splat(imdct_cosines[IMDCT_COS_PI_3]), c6 = L::splat(imdct_cosines[IMDCT_COS_PI_6]);
    const V two = L::splat(2.0f);
    const V a = g[0] + c3 * g[6];
    const V b = g[0] - L::splat(2 * imdct_cosines[IMDCT_COS_PI_3]) * g[6];
    const V c = c3 * (g[4] + g[8] - g[2]);
    const V d = c6 * (g[5] + g[7] - g[1]);
    const V u1 = L::splat(imdct_cosines[IMDCT_COS_2_18]) * (g[2] + g[4]);
    const V u7 = L::splat(imdct_cosines[IMDCT_COS_14_18]) * (g[2] + g[8]);
    const V u10 = L::splat(imdct_cosines[IMDCT_COS_10_18]) * (g[4] - g[8]);
    const V f5 = c6 * g[3];
    const V f3 = L::splat(imdct_cosines[IMDCT_COS_1_18]) * (g[1] + g[5]);
    const V f12 = L::splat(imdct_cosines[IMDCT_COS_11_18]) * (g[5] - g[7]);
    const V f11 = L::splat(imdct_cosines[IMDCT_COS_13_18]) * (g[1] + g[7]);
    const V p10 = a + u1 + u10, p7 = a - u10 + u7, p8 = a - u1 - u7;
    const V q4 = f3 + f12 + f5, q3 = f3 - f5 + f11, q11 = f12 - f5 - f11;
    t[0] = p10 + q4;
    t[1] = b - c - d;
    t[2] = p8 + q11;
    t[3] = p7 + q3;
    t[4] = two * c + b;
    t[5] = p7 - q3;
    t[6] = p8 - q11;
    t[7] = b - c + d;
    t[8] = p10 - q4;
}

// 36-point IMDCT of x[0..17] (destroyed). Tails and output samples are stride floats apart;
// win holds the 36 window entries, window_step floats apart.
template <class L, class V = typename L::type>
[[gnu::always_inline]] inline void long_kernel(V* x, const float* previous, float* next,
                                               int tail_stride, const float* win, int window_step,
                                               float* out, int out_stride) {
    QUOBEL_UNROLL
    for (int i = 17; i >= 1; --i) x[i] = x[i] + x[i - 1];
    QUOBEL_UNROLL
    for (int i = 17; i >= 3; i -= 2) x[i] = x[i] + x[i - 2];
    V even[9], odd[9], e[9], o[9];
    QUOBEL_UNROLL
    for (int m = 0; m < 9; ++m) {
        even[m] = x[2 * m];
        odd[m] = x[2 * m + 1];
    }
    nine_point<L>(even, e);
    nine_point<L>(odd, o);
    QUOBEL_UNROLL
    for (int j = 0; j < 9; ++j) {
        const V oj = o[j] * L::splat(imdct36_scale[j]);
        const V s = e[j] + oj, d = e[j] - oj;
        L::store(out + out_stride * (8 - j),
                 d * L::load(win + window_step * (8 - j)) + L::load(previous + tail_stride * (8 - j)));
        L::store(out + out_stride * (9 + j),
                 d * L::load(win + window_step * (9 + j)) + L::load(previous + tail_stride * (9 + j)));
        L::store(next + tail_stride * (8 - j), s * L::load(win + window_step * (26 - j)));
        L::store(next + tail_stride * (9 + j), s * L::load(win + window_step * (27 + j)));
    }
}

// Three 12-point IMDCTs of the interleaved x[0..17], windowed and overlapped.
template <class L, class V = typename L::type>
[[gnu::always_inline]] inline void short_kernel(const V* x_in, const float* previous, float* next,
                                                int tail_stride, const float* win, int window_step,
                                                float* out, int out_stride) {
    const V c3 = L::splat(imdct_cosines[IMDCT_COS_PI_3]), c6 = L::splat(imdct_cosines[IMDCT_COS_PI_6]);
    const V zero = L::splat(0.0f);
    V frame[24];  // frame positions 6..29
    QUOBEL_UNROLL
    for (int i = 0; i < 24; ++i) frame[i] = zero;
    QUOBEL_UNROLL
    for (int w = 0; w < 3; ++w) {
        V x[6];
        QUOBEL_UNROLL
        for (int k = 0; k < 6; ++k) x[k] = x_in[3 * k + w];
        QUOBEL_UNROLL
        for (int k = 5; k >= 1; --k) x[k] = x[k] + x[k - 1];
        x[5] = x[5] + x[3];
        x[3] = x[3] + x[1];
        const V ea = x[0] + c3 * x[4] + c6 * x[2];
        const V eb = x[0] + c3 * x[4] - c6 * x[2];
        const V ec = x[0] - x[4];
        const V p = x[1] + c3 * x[5], q = c6 * x[3];
        const V oa = (p + q) * L::splat(imdct12_scale[0]);
        const V ob = (p - q) * L::splat(imdct12_scale[2]);
        const V oc = (x[1] - x[5]) * L::splat(imdct12_scale[1]);
        V r[12];
        r[8] = r[9] = ea + oa;
        r[2] = r[3] = ea - oa;
        r[6] = r[11] = eb + ob;
        r[0] = r[5] = eb - ob;
        r[7] = r[10] = ec + oc;
        r[1] = r[4] = ec - oc;
        QUOBEL_UNROLL
        for (int i = 0; i < 12; ++i) frame[6 * w + i] = frame[6 * w + i] + r[i] * L::load(win + window_step * i);
    }
    QUOBEL_UNROLL
    for (int i = 0; i < 6; ++i) L::store(out + out_stride * i, L::load(previous + tail_stride * i));
    QUOBEL_UNROLL
    for (int i = 6; i < 18; ++i)
        L::store(out + out_stride * i, frame[i - 6] + L::load(previous + tail_stride * i));
    QUOBEL_UNROLL
    for (int i = 0; i < 12; ++i) L::store(next + tail_stride * i, frame[12 + i]);
    QUOBEL_UNROLL
    for (int i = 12; i < 18; ++i) L::store(next + tail_stride * i, zero);
}

#if QUOBEL_HAS_SSE2 || QUOBEL_HAS_NEON
// Zero input of the subbands above the transformed ones.
alignas(16) const float zero_subband[20] = {};

// The 18 inputs of subbands sb .. sb + 3 as lanes; subbands at or above active read zeros.
inline void load_lanes(const float* coefficients, int sb, int active, lane4::type* x) {
    const float* p[4];
    QUOBEL_UNROLL
    for (int l = 0; l < 4; ++l)
        p[l] = sb + l < active ? coefficients + 18 * (sb + l) : zero_subband;
    QUOBEL_UNROLL
    for (int i = 0; i < 16; i += 4) {
        QUOBEL_UNROLL
        for (int l = 0; l < 4; ++l) x[i + l] = lane4::load(p[l] + i);
        lane4::transpose(x + i);
    }
    x[16] = lane4::make(p[0][16], p[1][16], p[2][16], p[3][16]);
    x[17] = lane4::make(p[0][17], p[1][17], p[2][17], p[3][17]);
}

// The N subbands from sb in the lanes of x (type L), with the per-lane windows.
template <class L, int N>
[[gnu::always_inline]] inline void transform_lanes(typename L::type* x, int sb, int type,
                                                   const float* previous, float* next, float* out,
                                                   const float (*windows)[36][N]) {
    if (type == 2)
        short_kernel<L>(x, previous + sb, next + sb, 32, &windows[2][0][0], N, out + sb, 32);
    else
        long_kernel<L>(x, previous + sb, next + sb, 32, &windows[type][0][0], N, out + sb, 32);
}

// Subbands sb .. sb + 3 of block type `type` in the four lanes.
inline void group_vector(float* coefficients, int sb, int active, int type, const float* previous,
                         float* next, float* out) {
    lane4::type x[18];
    load_lanes(coefficients, sb, active, x);
    transform_lanes<lane4, 4>(x, sb, type, previous, next, out, window_lanes);
}
#endif

#if QUOBEL_HAS_SSE2
// Subbands sb .. sb + 7, all below the transformed limit, in eight lanes: the inputs of the two
// four-lane groups side by side.
[[gnu::always_inline]] inline void group_vector8(float* coefficients, int sb, int active, int type,
                                                 const float* previous, float* next, float* out) {
    lane4::type lo[18];
    lane4::type hi[18];
    load_lanes(coefficients, sb, active, lo);
    load_lanes(coefficients, sb + 4, active, hi);
    lane8::type x[18];
    QUOBEL_UNROLL
    for (int i = 0; i < 18; ++i)
        x[i] = __builtin_shufflevector(lo[i], hi[i], 0, 1, 2, 3, 4, 5, 6, 7);
    transform_lanes<lane8, 8>(x, sb, type, previous, next, out, window_lanes8);
}
#endif

// Subband s of block type `type` alone; at or above active its input is cleared first.
inline void subband_scalar(float* coefficients, int s, int active, int type, const float* previous,
                           float* next, float* out) {
    float* x = coefficients + 18 * s;
    if (s >= active)
        for (int i = 0; i < 18; ++i) x[i] = 0.0f;
    const float* win = s & 1 ? imdct_window_odd[type] : imdct_window[type];
    if (type == 2)
        short_kernel<lane1>(x, previous + s, next + s, 32, win, 1, out + s, 32);
    else
        long_kernel<lane1>(x, previous + s, next + s, 32, win, 1, out + s, 32);
}

// The same group one subband at a time.
inline void group_scalar(float* coefficients, int sb, int active, int type, const float* previous,
                         float* next, float* out) {
    for (int l = 0; l < 4; ++l)
        subband_scalar(coefficients, sb + l, active, type, previous, next, out);
}

using group_function = void (*)(float*, int, int, int, const float*, float*, float*);

// The filterbank with the groups of four subbands in `group`; where `wide` is given, the
// groups of eight subbands below the transformed limit in it first (the rest in `group`, so
// that the same subbands are transformed as by `group` alone).
template <group_function group, group_function wide>
[[gnu::always_inline]] inline void filterbank_text(float* coefficients, float output[18][32],
                                                   layer3_overlap* overlap,
                                                   const granule_info* gi) {
    const int h = overlap->select;
    const float* previous = overlap->tail[h];
    float* next = overlap->tail[1 - h];
    overlap->select = 1 - h;
    float* out = &output[0][0];

    // Subbands are transformed in pairs (an odd limit rounds up); the lanes above that read
    // zeros, which releases their old tails and clears them, as untransformed subbands do.
    const int active = (gi->subband_limit + 1) & ~1;
    const int type = gi->block_type;
    int sb = 0;
    if (gi->mixed_block_flag) {
        // The long part (subbands 0 and 1, or 0 to 3 at 8 kHz) takes the block-type-0 window
        // whatever block_type is.
        const int long_part = gi->mixed_long_subbands == 4 ? 4 : 2;
        for (int s = 0; s < long_part; ++s)
            long_kernel<lane1>(coefficients + 18 * s, previous + s, next + s, 32,
                               s & 1 ? imdct_window_odd[0] : imdct_window[0], 1, out + s, 32);
        for (int s = long_part; s < 4; ++s)
            subband_scalar(coefficients, s, active, type, previous, next, out);
        sb = 4;
    }
    if constexpr (wide != nullptr)
        for (; sb + 8 <= active; sb += 8) wide(coefficients, sb, active, type, previous, next, out);
    for (; sb < active; sb += 4) group(coefficients, sb, active, type, previous, next, out);
    // Silent subbands: the old tail comes out once, then they stay at zero (four at a time).
    for (; sb < 32; sb += 4)
        for (int ss = 0; ss < 18; ++ss) {
            std::memcpy(out + 32 * ss + sb, previous + 32 * ss + sb, 4 * sizeof(float));
            std::memset(next + 32 * ss + sb, 0, 4 * sizeof(float));
        }
}

template <group_function group>
void filterbank(float* coefficients, float output[18][32], layer3_overlap* overlap,
                const granule_info* gi) {
    filterbank_text<group, nullptr>(coefficients, output, overlap, gi);
}

#if QUOBEL_HAS_SSE2
__attribute__((target("avx2"))) void filterbank_avx2(float* coefficients, float output[18][32],
                                                     layer3_overlap* overlap,
                                                     const granule_info* gi) {
    filterbank_text<group_vector, group_vector8>(coefficients, output, overlap, gi);
}
#endif

}  // namespace

void build_hybrid_tables() {
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 36; ++i)
            for (int l = 0; l < 4; ++l)
                window_lanes[t][i][l] = (l & 1) ? imdct_window_odd[t][i] : imdct_window[t][i];
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 36; ++i)
            for (int l = 0; l < 8; ++l)
                window_lanes8[t][i][l] = (l & 1) ? imdct_window_odd[t][i] : imdct_window[t][i];
}

void imdct_long(float* in, const float* previous, float* next, const float* window, float* out) {
    long_kernel<lane1>(in, previous, next, 1, window, 1, out, 32);
}

void imdct_short(float* in, const float* previous, float* next, const float* window, float* out) {
    short_kernel<lane1>(in, previous, next, 1, window, 1, out, 32);
}

// Rows by kernel_arch, the scalar row first.
const hybrid_kernels hybrid_kernel_table[KERNEL_ARCHES] = {
    {filterbank<group_scalar>},
#if QUOBEL_HAS_SSE2
    {filterbank<group_vector>},
    {filterbank_avx2},
#elif QUOBEL_HAS_NEON
    {filterbank<group_vector>},
#endif
};
static_assert(std::size(hybrid_kernel_table) == KERNEL_ARCHES);

void hybrid_filterbank(kernel_arch arch, float* coefficients, float output[18][32],
                       layer3_overlap* overlap, const granule_info* gi) {
    hybrid_kernel_table[arch].filterbank(coefficients, output, overlap, gi);
}
