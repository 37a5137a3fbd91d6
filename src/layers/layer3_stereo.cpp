// Layer III joint stereo and alias reduction: middle/side and intensity stereo (ISO/IEC 11172-3
// 2.4.3.4.9; LSF intensity of ISO/IEC 13818-3 2.4.3.2) and the alias-reduction butterflies
// (ISO/IEC 11172-3 2.4.3.4.10.1).
#include "frame/frame.h"
#include "layers/layers_internal.h"

#if LAYER3_HAS_SSE2
#include <emmintrin.h>
#endif

namespace {

// Scales one run of coefficients: channel 0 by left, channel 1 by right, both from channel 0.
inline void intensity_run(float* c0, float* c1, int first, int count, int stride, float left, float right) {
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
void intensity_long_bands(float* c0, float* c1, const sfb_band_row& row, const int32_t* positions,
                          const int32_t* illegal, int b, int last_band, const intensity_table_pair& ratios) {
    int k = row.long_bound[b];
    for (; b <= last_band; ++b) {
        const int p = intensity_position(positions, illegal, b);
        if (p >= 0) intensity_run(c0, c1, k, row.long_width[b], 1, ratios.left[p], ratios.right[p]);
        k += row.long_width[b];
    }
}

}  // namespace

void apply_ms_stereo(float* c0, float* c1, int count) {
    for (int k = 0; k < count; ++k) {
        const float a = c0[k], b = c1[k];
        c0[k] = a + b;
        c1[k] = a - b;
    }
}

void apply_intensity_stereo(float (*coefficients)[GRANULE_LINES], const int32_t* scale_factors1,
                            const granule_info* gi1, int sampling_frequency, int ms_stereo, int lsf,
                            const int32_t* illegal_positions) {
    float* c0 = coefficients[0];
    float* c1 = coefficients[1];
    const sfb_band_row& row = sfb_band_table[sampling_frequency];
    const int j = lsf ? 1 + (gi1->scalefac_compress & 1) : 0;
    const intensity_table_pair& ratios = intensity_table_pairs[2 * j + (ms_stereo ? 1 : 0)];

    if (gi1->block_type != 2) {
        const int b = gi1->long_sfb_end;
        if (b >= 22) return;
        if (b <= 20) intensity_long_bands(c0, c1, row, scale_factors1, illegal_positions, b, 20, ratios);
        const int p = top_band_position(scale_factors1, illegal_positions, lsf, b > 20, 20);
        if (p >= 0) intensity_run(c0, c1, row.long_bound[21], row.long_width[21], 1, ratios.left[p], ratios.right[p]);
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
                intensity_run(c0, c1, row.short_bound[b] + w, row.short_width[b], 3, ratios.left[p], ratios.right[p]);
        }
        if (b0 <= 12) {
            const int p = top_band_position(scale_factors1, illegal_positions, lsf, b0 > 11, entry(11));
            if (p >= 0)
                intensity_run(c0, c1, row.short_bound[12] + w, row.short_width[12], 3, ratios.left[p], ratios.right[p]);
        }
    }
    if (mixed && !short_data && gi1->long_sfb_end < long_bands)
        intensity_long_bands(c0, c1, row, scale_factors1, illegal_positions, gi1->long_sfb_end, long_bands - 1, ratios);
}

void reduce_aliases(float* coefficients, const granule_info* gi) {
    int boundaries;
    if (gi->block_type == 2)
        boundaries = gi->mixed_block_flag ? (gi->mixed_long_subbands == 4 ? 3 : 1) : 0;
    else
        boundaries = gi->subband_limit - 1;
#if LAYER3_HAS_SSE2
    // Four butterflies per SSE2 step; the upper side runs downwards, so its lanes are reversed.
    const __m128 cs_lo = _mm_loadu_ps(alias_cs), cs_hi = _mm_loadu_ps(alias_cs + 4);
    const __m128 ca_lo = _mm_loadu_ps(alias_ca), ca_hi = _mm_loadu_ps(alias_ca + 4);
    for (int sb = 1; sb <= boundaries; ++sb) {
        float* up = coefficients + 18 * sb - 8;  // up[7 - i] is bu of butterfly i
        float* down = coefficients + 18 * sb;
        const __m128 bu_lo = _mm_shuffle_ps(_mm_loadu_ps(up + 4), _mm_loadu_ps(up + 4), _MM_SHUFFLE(0, 1, 2, 3));
        const __m128 bu_hi = _mm_shuffle_ps(_mm_loadu_ps(up), _mm_loadu_ps(up), _MM_SHUFFLE(0, 1, 2, 3));
        const __m128 bd_lo = _mm_loadu_ps(down), bd_hi = _mm_loadu_ps(down + 4);
        const __m128 u_lo = _mm_sub_ps(_mm_mul_ps(bu_lo, cs_lo), _mm_mul_ps(bd_lo, ca_lo));
        const __m128 u_hi = _mm_sub_ps(_mm_mul_ps(bu_hi, cs_hi), _mm_mul_ps(bd_hi, ca_hi));
        _mm_storeu_ps(down, _mm_add_ps(_mm_mul_ps(bd_lo, cs_lo), _mm_mul_ps(bu_lo, ca_lo)));
        _mm_storeu_ps(down + 4, _mm_add_ps(_mm_mul_ps(bd_hi, cs_hi), _mm_mul_ps(bu_hi, ca_hi)));
        _mm_storeu_ps(up + 4, _mm_shuffle_ps(u_lo, u_lo, _MM_SHUFFLE(0, 1, 2, 3)));
        _mm_storeu_ps(up, _mm_shuffle_ps(u_hi, u_hi, _MM_SHUFFLE(0, 1, 2, 3)));
    }
#else
    // The same butterflies one at a time (and the same results).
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
#endif
}
