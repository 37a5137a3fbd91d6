// The NEON row of the synthesis kernels (AArch64 Advanced SIMD, double lanes): the windowing
// text on two double lanes in one register, the rounding and truncating conversions to 16 bits,
// and the two-channel store.
// SPDX-License-Identifier: MIT
#include "synth/synth.h"
#include "synth/synth_internal.h"

#if QUOBEL_HAS_NEON

namespace {

struct neon_lanes {
    using type = float64x2_t;
    static float64x2_t mul(const double* w, const double* h) {
        return vmulq_f64(vld1q_f64(w), vld1q_f64(h));
    }
    static float64x2_t add(float64x2_t p, float64x2_t q) { return vaddq_f64(p, q); }
    static float64x2_t sub(float64x2_t p, float64x2_t q) { return vsubq_f64(p, q); }
    static float64x2_t zero() { return vdupq_n_f64(0.0); }
    static float64x2_t low(float64x2_t p, float64x2_t q) { return vzip1q_f64(p, q); }
    static float64x2_t high(float64x2_t p, float64x2_t q) { return vzip2q_f64(p, q); }
    static void store(double* s, float64x2_t p) { vst1q_f64(s, p); }
    static double first(float64x2_t p) { return vgetq_lane_f64(p, 0); }
};

struct neon_floats {
    using type = float32x4_t;
    static float32x4_t load(const float* p) { return vld1q_f32(p); }
    static float32x4_t mul(float32x4_t p, float32x4_t q) { return vmulq_f32(p, q); }
    static float32x4_t add(float32x4_t p, float32x4_t q) { return vaddq_f32(p, q); }
    static float32x4_t hadd(float32x4_t x, float32x4_t y) { return vpaddq_f32(x, y); }
};

// The clamp of the conversions: to -SYNTH_ROUND_CLAMP..SYNTH_ROUND_CLAMP, NaN to the low limit
// (the comparison is false for NaN), as the x86 rows do.
inline float64x2_t clamp(float64x2_t x) {
    const float64x2_t lo = vdupq_n_f64(-SYNTH_ROUND_CLAMP);
    return vminq_f64(vbslq_f64(vcgeq_f64(x, lo), x, lo), vdupq_n_f64(SYNTH_ROUND_CLAMP));
}

}  // namespace

void window_full_neon(const synth_window* w, const double* bank, int b, double* sums) {
    window_full_text<neon_lanes>(w, bank, b, sums);
}
void window_half_neon(const synth_window* w, const double* bank, int b, double* sums) {
    window_decimated_text<neon_lanes, 2>(w, bank, b, sums);
}
void window_quarter_neon(const synth_window* w, const double* bank, int b, double* sums) {
    window_decimated_text<neon_lanes, 4>(w, bank, b, sums);
}
double window_position_neon(const synth_window* w, const double* bank, int b, int j) {
    return window_position_text<neon_lanes>(w, bank, b, j);
}

int round_samples_neon(const double* sums, int16_t* pcm) {
    // Conversion with halves to even, then saturation to 16 bits counted per lane (a saturated
    // sample has an all-ones mask, that is -1).
    const int32x4_t max16 = vdupq_n_s32(32767);
    const int32x4_t min16 = vdupq_n_s32(-32768);
    int32x4_t clips = vdupq_n_s32(0);
    for (int m = 0; m < 8; ++m) {
        const float64x2_t d0 = clamp(vld1q_f64(sums + 4 * m));
        const float64x2_t d1 = clamp(vld1q_f64(sums + 4 * m + 2));
        const int32x4_t v =
            vcombine_s32(vmovn_s64(vcvtnq_s64_f64(d0)), vmovn_s64(vcvtnq_s64_f64(d1)));
        clips = vaddq_s32(
            clips, vreinterpretq_s32_u32(vorrq_u32(vcgtq_s32(v, max16), vcltq_s32(v, min16))));
        vst1_s16(pcm + 4 * m, vqmovn_s32(v));
    }
    return -vaddvq_s32(clips);
}

void store_pair16_neon(const int16_t* pcm0, const int16_t* pcm1, unsigned char* out) {
    for (int n = 0; n < 4; ++n) {
        const int16x8x2_t v = {{vld1q_s16(pcm0 + 8 * n), vld1q_s16(pcm1 + 8 * n)}};
        vst2q_s16(reinterpret_cast<int16_t*>(out + 32 * n), v);
    }
}

int window_round_neon(const synth_window* w, const float* bank, int b, int16_t* pcm) {
    float32x4_t sums[8];
    window_single_text<neon_floats>(w, bank, b, sums);
    // The clamp of the double rows (NaN to the low limit), conversion with halves to even and
    // the saturation count of round_samples_neon.
    const float32x4_t lo = vdupq_n_f32(-static_cast<float>(SYNTH_ROUND_CLAMP));
    const float32x4_t hi = vdupq_n_f32(static_cast<float>(SYNTH_ROUND_CLAMP));
    const int32x4_t max16 = vdupq_n_s32(32767);
    const int32x4_t min16 = vdupq_n_s32(-32768);
    int32x4_t clips = vdupq_n_s32(0);
    for (int m = 0; m < 8; ++m) {
        const float32x4_t x = vminq_f32(vbslq_f32(vcgeq_f32(sums[m], lo), sums[m], lo), hi);
        const int32x4_t v = vcvtnq_s32_f32(x);
        clips = vaddq_s32(
            clips, vreinterpretq_s32_u32(vorrq_u32(vcgtq_s32(v, max16), vcltq_s32(v, min16))));
        vst1_s16(pcm + 4 * m, vqmovn_s32(v));
    }
    return -vaddvq_s32(clips);
}

int truncate_samples_neon(const double* sums, int n, int16_t* pcm) {
    // The counts test the clamped, unrounded values; the conversion truncates toward zero.
    const float64x2_t max16 = vdupq_n_f64(32767.0);
    const float64x2_t min16 = vdupq_n_f64(-32768.0);
    int64x2_t clips = vdupq_n_s64(0);
    for (int i = 0; i < n; i += 4) {
        const float64x2_t d0 = clamp(vld1q_f64(sums + i));
        const float64x2_t d1 = clamp(vld1q_f64(sums + i + 2));
        clips = vaddq_s64(
            clips, vreinterpretq_s64_u64(vorrq_u64(vcgtq_f64(d0, max16), vcltq_f64(d0, min16))));
        clips = vaddq_s64(
            clips, vreinterpretq_s64_u64(vorrq_u64(vcgtq_f64(d1, max16), vcltq_f64(d1, min16))));
        const int32x4_t v =
            vcombine_s32(vmovn_s64(vcvtq_s64_f64(d0)), vmovn_s64(vcvtq_s64_f64(d1)));
        vst1_s16(pcm + i, vqmovn_s32(v));
    }
    return static_cast<int>(-vaddvq_s64(clips));
}

void store_stereo16_neon(const int16_t* pcm, int ch, unsigned char* out) {
    // Eight frames at a time, split into their channels and put back together.
    for (int n = 0; n < 4; ++n) {
        int16_t* p = reinterpret_cast<int16_t*>(out + 32 * n);
        int16x8x2_t frames = vld2q_s16(p);
        frames.val[ch] = vld1q_s16(pcm + 8 * n);
        vst2q_s16(p, frames);
    }
}

#endif
