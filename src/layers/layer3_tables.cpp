// Layer III derived tables: requantisation gains and powers, alias-reduction butterflies, IMDCT
// windows and constants, intensity-stereo ratios, band lists, subband limits and LSF
// scale-factor layouts (ISO/IEC 11172-3 2.4.3.4, Annex B; ISO/IEC 13818-3 2.4.3.2).
// SPDX-License-Identifier: MIT
#include <cmath>

#include "layers/layers_internal.h"

float gain_table[GAIN_TABLE_SIZE];
float pow43_table[POW43_TABLE_SIZE];
float alias_cs[8];
float alias_ca[8];
float imdct_window[4][36];
float imdct_window_odd[4][36];
float imdct36_scale[9];
float imdct12_scale[3];
float imdct_cosines[8];
float is_mpeg1_left[MPEG1_IS_POSITIONS], is_mpeg1_right[MPEG1_IS_POSITIONS];
float is_mpeg1_ms_left[MPEG1_IS_POSITIONS], is_mpeg1_ms_right[MPEG1_IS_POSITIONS];
float is_lsf_left[2][LSF_IS_POSITIONS], is_lsf_right[2][LSF_IS_POSITIONS];
float is_lsf_ms_left[2][LSF_IS_POSITIONS], is_lsf_ms_right[2][LSF_IS_POSITIONS];
band_map_entry band_map[SFB_RATE_COUNT][3][BAND_MAP_MAX_ENTRIES];
int32_t band_map_end[SFB_RATE_COUNT][3];
int32_t long_subband_limit[SFB_RATE_COUNT][23];
int32_t short_subband_limit[SFB_RATE_COUNT][14];
int32_t lsf_slen_plain[512];
int32_t lsf_slen_intensity[256];

namespace {

constexpr double PI = 3.14159265358979323846;

int32_t pack_slen(int s0, int s1, int s2, int s3, int t, int preflag) {
    return s0 | (s1 << 3) | (s2 << 6) | (s3 << 9) | (t << 12) | (preflag << 15);
}

// gain_table[j] = 2^((46 - j) / 4) (ISO/IEC 11172-3 2.4.3.4.7.1); pow43_table[n] = n^(4/3).
// n * cbrt(n) in double rounds to the same floats as an extended-precision power over the whole
// table (a unit test compares every entry) at a tenth of the start-up cost.
void build_requantisation_tables() {
    for (int j = 0; j < GAIN_TABLE_SIZE; ++j) gain_table[j] = float(std::pow(2.0, (46 - j) / 4.0));
    for (int n = 0; n < POW43_TABLE_SIZE; ++n) pow43_table[n] = float(n * std::cbrt(double(n)));
}

// IMDCT windows of ISO/IEC 11172-3 2.4.3.4.10.3, each divided by the output scaling of the fast
// transforms: 2 cos(pi (2i + 19) / 72) for the 36-point and 2 cos(pi (2i + 7) / 24) for the
// 12-point one, so that nothing is divided at run time.
void build_imdct_tables() {
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 36; ++i) imdct_window[t][i] = 0.0f;
    for (int i = 0; i < 36; ++i) {
        double long_sine = std::sin(PI / 36 * (i + 0.5));
        double scale = 1.0 / (2.0 * std::cos(PI * (2 * i + 19) / 72));
        double start = i < 18 ? long_sine : i < 24 ? 1.0 : i < 30 ? std::sin(PI / 12 * (i - 18 + 0.5)) : 0.0;
        double stop = i < 6 ? 0.0 : i < 12 ? std::sin(PI / 12 * (i - 6 + 0.5)) : i < 18 ? 1.0 : long_sine;
        imdct_window[0][i] = float(long_sine * scale);
        imdct_window[1][i] = float(start * scale);
        imdct_window[3][i] = float(stop * scale);
    }
    for (int i = 0; i < 12; ++i)
        imdct_window[2][i] = float(std::sin(PI / 12 * (i + 0.5)) / (2.0 * std::cos(PI * (2 * i + 7) / 24)));
    for (int j = 0; j < 9; ++j) imdct36_scale[j] = float(0.5 / std::cos((2 * j + 1) * PI / 36));
    for (int j = 0; j < 3; ++j) imdct12_scale[j] = float(0.5 / std::cos((2 * j + 1) * PI / 12));
    imdct_cosines[IMDCT_COS_PI_6] = float(std::cos(PI / 6));
    imdct_cosines[IMDCT_COS_PI_3] = float(std::cos(PI / 3));
    imdct_cosines[IMDCT_COS_1_18] = float(std::cos(PI / 18));
    imdct_cosines[IMDCT_COS_2_18] = float(std::cos(2 * PI / 18));
    imdct_cosines[IMDCT_COS_10_18] = float(std::cos(10 * PI / 18));
    imdct_cosines[IMDCT_COS_11_18] = float(std::cos(11 * PI / 18));
    imdct_cosines[IMDCT_COS_13_18] = float(std::cos(13 * PI / 18));
    imdct_cosines[IMDCT_COS_14_18] = float(std::cos(14 * PI / 18));
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 36; ++i)
            imdct_window_odd[t][i] = (i & 1) && i < window_lengths[t] ? -imdct_window[t][i] : imdct_window[t][i];
}

// Intensity ratios: MPEG-1 tan(p pi / 12) (ISO/IEC 11172-3 2.4.3.4.9.3); LSF io^((p+1)/2) or
// io^(p/2) with io = 2^(-(k+1)/4) (ISO/IEC 13818-3 2.4.3.2). The _ms variants carry sqrt(2)
// because the MS gains already hold 2^(-1/2).
void build_intensity_tables() {
    const double root2 = std::sqrt(2.0);
    for (int p = 0; p < MPEG1_IS_POSITIONS; ++p) {
        double t = std::tan(p * PI / 12);
        is_mpeg1_left[p] = float(t / (1 + t));
        is_mpeg1_right[p] = float(1 / (1 + t));
        is_mpeg1_ms_left[p] = float(root2 * t / (1 + t));
        is_mpeg1_ms_right[p] = float(root2 / (1 + t));
    }
    for (int k = 0; k < 2; ++k) {
        double io = std::pow(2.0, -(k + 1) / 4.0);
        for (int p = 0; p < LSF_IS_POSITIONS; ++p) {
            double left = 1.0, right = 1.0;
            if (p & 1)
                left = std::pow(io, (p + 1) / 2);
            else if (p > 0)
                right = std::pow(io, p / 2);
            is_lsf_left[k][p] = float(left);
            is_lsf_right[k][p] = float(right);
            is_lsf_ms_left[k][p] = float(left * root2);
            is_lsf_ms_right[k][p] = float(right * root2);
        }
    }
}

// Band lists: long bands in order, short bands window by window at interleaved positions, and
// mixed blocks as the long bands below short band 3 followed by short bands 3..12.
void build_band_maps() {
    for (int s = 0; s < SFB_RATE_COUNT; ++s) {
        const sfb_band_row& row = sfb_band_table[s];
        band_map_entry* list = band_map[s][BAND_MAP_LONG];
        for (int b = 0; b < 22; ++b) list[b] = {row.long_width[b] / 2, row.long_bound[b], 3, b};
        band_map_end[s][BAND_MAP_LONG] = 22;

        list = band_map[s][BAND_MAP_SHORT];
        int n = 0;
        for (int b = 0; b < 13; ++b)
            for (int w = 0; w < 3; ++w) list[n++] = {row.short_width[b] / 2, row.short_bound[b] + w, w, b};
        band_map_end[s][BAND_MAP_SHORT] = n;

        list = band_map[s][BAND_MAP_MIXED];
        const int long_bands = s < 3 ? 8 : 6;
        n = 0;
        for (int b = 0; b < long_bands; ++b) list[n++] = {row.long_width[b] / 2, row.long_bound[b], 3, b};
        for (int b = 3; b < 13; ++b)
            for (int w = 0; w < 3; ++w) list[n++] = {row.short_width[b] / 2, row.short_bound[b] + w, w, b};
        band_map_end[s][BAND_MAP_MIXED] = n;
    }
}

// The long limit reaches 8 coefficients past the band end: the alias butterflies touch them.
void build_subband_limits() {
    const int limit = 32;
    for (int s = 0; s < SFB_RATE_COUNT; ++s) {
        const sfb_band_row& row = sfb_band_table[s];
        for (int i = 0; i < 23; ++i) {
            int v = (row.long_bound[i] + 7) / 18 + 1;
            long_subband_limit[s][i] = v < limit ? v : limit;
        }
        for (int i = 0; i < 14; ++i) {
            int v = (row.short_bound[i] - 1) / 18 + 1;  // truncates toward zero: entry 0 is 1
            short_subband_limit[s][i] = v < limit ? v : limit;
        }
    }
}

// scalefac_compress of ISO/IEC 13818-3 2.4.3.2, unpacked for every value.
void build_lsf_slen_tables() {
    for (int c = 0; c < 512; ++c) {
        if (c < 400) {
            lsf_slen_plain[c] = pack_slen((c >> 4) / 5, (c >> 4) % 5, (c % 16) >> 2, c % 4, 0, 0);
        } else if (c < 500) {
            int d = c - 400;
            lsf_slen_plain[c] = pack_slen((d >> 2) / 5, (d >> 2) % 5, d % 4, 0, 1, 0);
        } else {
            int d = c - 500;
            lsf_slen_plain[c] = pack_slen(d / 3, d % 3, 0, 0, 2, 1);
        }
    }
    for (int c = 0; c < 256; ++c) {
        if (c < 180) {
            lsf_slen_intensity[c] = pack_slen(c / 36, (c % 36) / 6, c % 6, 0, 3, 0);
        } else if (c < 244) {
            int d = c - 180;
            lsf_slen_intensity[c] = pack_slen(d >> 4, (d >> 2) % 4, d % 4, 0, 4, 0);
        } else {
            int d = c - 244;
            lsf_slen_intensity[c] = pack_slen(d / 3, d % 3, 0, 0, 5, 0);
        }
    }
}

void build_every_table() {
    build_subband_limits();
    build_requantisation_tables();
    for (int i = 0; i < 8; ++i) {
        double c = alias_coefficients[i];
        alias_cs[i] = float(1.0 / std::sqrt(1.0 + c * c));
        alias_ca[i] = float(c / std::sqrt(1.0 + c * c));
    }
    build_imdct_tables();
    build_hybrid_tables();
    build_intensity_tables();
    build_band_maps();
    build_lsf_slen_tables();
    build_huffman_lookup();
}

}  // namespace

void build_layer3_tables() {
    static const bool built = [] {
        build_every_table();
        return true;
    }();
    (void)built;
}
