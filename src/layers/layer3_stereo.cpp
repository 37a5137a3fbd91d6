// Layer III joint stereo and alias reduction: middle/side and intensity stereo (ISO/IEC 11172-3
// 2.4.3.4.9; LSF intensity of ISO/IEC 13818-3 2.4.3.2) and the alias-reduction butterflies
// (ISO/IEC 11172-3 2.4.3.4.10.1).
// SPDX-License-Identifier: MIT
#include "frame/frame.h"
#include "layers/layers_internal.h"

#include <cstring>
#include <iterator>

namespace {

// ---- The kernel rows (see stereo_kernels) ----

void ms_stereo_scalar(float* c0, float* c1, int count) {
    for (int k = 0; k < count; ++k) {
        const float a = c0[k], b = c1[k];
        c0[k] = a + b;
        c1[k] = a - b;
    }
}

void intensity_scalar(float* c0, float* c1, int count, float left, float right) {
    for (int k = 0; k < count; ++k) {
        const float v = c0[k];
        c0[k] = v * left;
        c1[k] = v * right;
    }
}

void alias_scalar(float* coefficients, int boundaries) {
    for (int sb = 1; sb <= boundaries; ++sb) {
        float* up = coefficients + 18 * sb - 1;  // up[-i] is bu of butterfly i
        float* down = coefficients + 18 * sb;
        for (int i = 0; i < 8; ++i) {
            const float bu = up[-i];
            const float bd = down[i];
            up[-i] = bu * alias_cs[i] - bd * alias_ca[i];
            down[i] = bd * alias_cs[i] + bu * alias_ca[i];
        }
    }
}

#if QUOBEL_HAS_SSE2 || QUOBEL_HAS_NEON
// Four lanes in the compiler's vector type (SSE2 or Advanced SIMD registers): each lane does
// the scalar row's operations on the same operands, so the results are the same bit for bit.
typedef float v4f __attribute__((vector_size(16)));
inline v4f load4(const float* p) {
    v4f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, v4f v) { std::memcpy(p, &v, sizeof v); }
inline v4f reversed4(v4f v) { return __builtin_shufflevector(v, v, 3, 2, 1, 0); }

void ms_stereo_vector(float* c0, float* c1, int count) {
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        const v4f a = load4(c0 + k), b = load4(c1 + k);
        store4(c0 + k, a + b);
        store4(c1 + k, a - b);
    }
    ms_stereo_scalar(c0 + k, c1 + k, count - k);
}

void intensity_vector(float* c0, float* c1, int count, float left, float right) {
    const v4f l = {left, left, left, left}, r = {right, right, right, right};
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        const v4f v = load4(c0 + k);
        store4(c0 + k, v * l);
        store4(c1 + k, v * r);
    }
    intensity_scalar(c0 + k, c1 + k, count - k, left, right);
}

// Four butterflies per step; the upper side runs downwards, so its lanes are reversed.
void alias_vector(float* coefficients, int boundaries) {
    const v4f cs_lo = load4(alias_cs), cs_hi = load4(alias_cs + 4);
    const v4f ca_lo = load4(alias_ca), ca_hi = load4(alias_ca + 4);
    for (int sb = 1; sb <= boundaries; ++sb) {
        float* up = coefficients + 18 * sb - 8;  // up[7 - i] is bu of butterfly i
        float* down = coefficients + 18 * sb;
        const v4f bu_lo = reversed4(load4(up + 4)), bu_hi = reversed4(load4(up));
        const v4f bd_lo = load4(down), bd_hi = load4(down + 4);
        store4(down, bd_lo * cs_lo + bu_lo * ca_lo);
        store4(down + 4, bd_hi * cs_hi + bu_hi * ca_hi);
        store4(up + 4, reversed4(bu_lo * cs_lo - bd_lo * ca_lo));
        store4(up, reversed4(bu_hi * cs_hi - bd_hi * ca_hi));
    }
}
#endif

// Scales one run of coefficients: channel 0 by left, channel 1 by right, both from channel 0;
// runs of adjacent lines with the row's kernel.
inline void intensity_run(const stereo_kernels& k, float* c0, float* c1, int first, int count,
                          int stride, float left, float right) {
    if (stride == 1) {
        if (first + count > GRANULE_LINES) count = GRANULE_LINES - first;
        if (count > 0) k.intensity(c0 + first, c1 + first, count, left, right);
        return;
    }
    for (int i = 0; i < count; ++i) {
        const int k = first + i * stride;
        if (k >= GRANULE_LINES) break;
        const float v = c0[k];
        c0[k] = v * left;
        c1[k] = v * right;
    }
}

// Position of scale-factor entry i, or -1 when it marks a band coded as left and right.
inline int intensity_position(const int32_t* positions, const int32_t* illegal, int i) {
    const int p = positions[i];
    return p == (illegal ? illegal[i] : MPEG1_ILLEGAL_IS_POSITION) ? -1 : p;
}

// Position of the top band (long 21, short 12), which has no scale factor of its own, from
// entry below of the band beneath it. LSF streams take that band's position, or position 0 when
// it carries channel-1 data (below_has_data), as the ISO/IEC 13818-4 compliance output of the
// LSF intensity stream shows. MPEG-1 streams use position 0, as the reference decoder does.
inline int top_band_position(const int32_t* positions, const int32_t* illegal, int lsf, bool below_has_data,
                             int below) {
    if (!lsf || below_has_data) return 0;
    return intensity_position(positions, illegal, below);
}

// Long bands b..last_band, starting at the first coefficient of band b.
void intensity_long_bands(const stereo_kernels& kernels, float* c0, float* c1,
                          const sfb_band_row& row, const int32_t* positions, const int32_t* illegal,
                          int b, int last_band, const intensity_table_pair& ratios) {
    int k = row.long_bound[b];
    for (; b <= last_band; ++b) {
        const int p = intensity_position(positions, illegal, b);
        if (p >= 0)
            intensity_run(kernels, c0, c1, k, row.long_width[b], 1, ratios.left[p],
                          ratios.right[p]);
        k += row.long_width[b];
    }
}

}  // namespace

// Rows by kernel_arch, the scalar row first.
const stereo_kernels stereo_kernel_table[KERNEL_ARCHES] = {
    {ms_stereo_scalar, intensity_scalar, alias_scalar},
#if QUOBEL_HAS_SSE2
    {ms_stereo_vector, intensity_vector, alias_vector},
    {ms_stereo_vector, intensity_vector, alias_vector},
#elif QUOBEL_HAS_NEON
    {ms_stereo_vector, intensity_vector, alias_vector},
#endif
};
static_assert(std::size(stereo_kernel_table) == KERNEL_ARCHES);

void apply_ms_stereo(kernel_arch arch, float* c0, float* c1, int count) {
    stereo_kernel_table[arch].ms_stereo(c0, c1, count);
}

void apply_intensity_stereo(kernel_arch arch, float (*coefficients)[GRANULE_LINES],
                            const int32_t* scale_factors1, const granule_info* gi1,
                            int sampling_frequency, int ms_stereo, int lsf,
                            const int32_t* illegal_positions) {
    const stereo_kernels& kernels = stereo_kernel_table[arch];
    float* c0 = coefficients[0];
    float* c1 = coefficients[1];
    const sfb_band_row& row = sfb_band_table[sampling_frequency];
    const int j = lsf ? 1 + (gi1->scalefac_compress & 1) : 0;
    const intensity_table_pair& ratios = intensity_table_pairs[2 * j + (ms_stereo ? 1 : 0)];

    if (gi1->block_type != 2) {
        const int b = gi1->long_sfb_end;
        if (b >= 22) return;
        if (b <= 20)
            intensity_long_bands(kernels, c0, c1, row, scale_factors1, illegal_positions, b, 20,
                                 ratios);
        const int p = top_band_position(scale_factors1, illegal_positions, lsf, b > 20, 20);
        if (p >= 0)
            intensity_run(kernels, c0, c1, row.long_bound[21], row.long_width[21], 1,
                          ratios.left[p], ratios.right[p]);
        return;
    }

    const bool mixed = gi1->mixed_block_flag != 0;
    const int long_bands = sampling_frequency < SAMPLING_INDEX_FIRST_LSF ? 8 : 6;
    bool short_data = false;
    for (int w = 0; w < 3; ++w) {
        const int b0 = gi1->short_sfb_end[w];
        if (b0 >= 4) short_data = true;
        auto entry = [&](int b) { return mixed ? long_bands + 3 * (b - 3) + w : 3 * b + w; };
        for (int b = b0; b <= 11; ++b) {
            const int p = intensity_position(scale_factors1, illegal_positions, entry(b));
            if (p >= 0)
                intensity_run(kernels, c0, c1, row.short_bound[b] + w, row.short_width[b], 3,
                              ratios.left[p], ratios.right[p]);
        }
        if (b0 <= 12) {
            const int p = top_band_position(scale_factors1, illegal_positions, lsf, b0 > 11, entry(11));
            if (p >= 0)
                intensity_run(kernels, c0, c1, row.short_bound[12] + w, row.short_width[12], 3,
                              ratios.left[p], ratios.right[p]);
        }
    }
    if (mixed && !short_data && gi1->long_sfb_end < long_bands)
        intensity_long_bands(kernels, c0, c1, row, scale_factors1, illegal_positions,
                             gi1->long_sfb_end, long_bands - 1, ratios);
}

void reduce_aliases(kernel_arch arch, float* coefficients, const granule_info* gi) {
    int boundaries;
    if (gi->block_type == 2)
        boundaries = gi->mixed_block_flag ? (gi->mixed_long_subbands == 4 ? 3 : 1) : 0;
    else
        boundaries = gi->subband_limit - 1;
    stereo_kernel_table[arch].alias(coefficients, boundaries);
}
