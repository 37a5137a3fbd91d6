// Helpers shared by the units of the layer decoders. Layer III: the side-information records,
// the constant and derived tables (ISO/IEC 11172-3 2.4.3.4 and Annex B; ISO/IEC 13818-3) and
// the decoding stages in bitstream order.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <iterator>

#include "frame/bit_cursor.h"
#include "layers/layers.h"
#include "synth/instruction_sets.h"

struct sync_state;

// ==== Layer III ====

// ---- Side information (ISO/IEC 11172-3 2.4.1.7, ISO/IEC 13818-3 2.4.1.7) ----

// One granule of one channel.
struct granule_info {
    int32_t scfsi;               // MPEG-1: -1 in granule 0, the 4 scfsi bits in granule 1
    int32_t part2_3_length;      // bits of scale factors and Huffman data, 0..4095
    int32_t big_values;          // big-values pairs, 0..288
    int32_t scalefac_compress;   // 4 bits (MPEG-1) or 9 bits (LSF)
    int32_t block_type;          // 0..3; 0 without window switching
    int32_t mixed_block_flag;    // 0 or 1
    int32_t table_select[3];     // Huffman table of regions 0..2
    int32_t short_sfb_end[3];    // per short window: last band with data + 1 (Huffman stage)
    int32_t long_sfb_end;        // last long band with data + 1 (Huffman stage)
    int32_t subband_limit;       // subbands holding data, 1..32 (Huffman stage, stereo)
    int32_t region1_start;       // first pair of region 1
    int32_t region2_start;       // first pair of region 2 (288: none)
    int32_t preflag;             // 1: add the pretab to long-block scale factors
    int32_t scalefac_scale;      // 0 or 1
    int32_t count1table_select;  // 0 table A, 1 table B
    int32_t window_gain_base[3]; // gain_table index base of short windows 0..2
    int32_t global_gain_base;    // gain_table index base of the granule
    int32_t mixed_long_subbands; // mixed blocks: subbands of the long part (2; 4 at 8 kHz)
};

struct layer3_side_info {
    int32_t main_data_begin;     // reservoir bytes before this frame's side-information end
    int32_t private_bits;        // kept, unused
    granule_info granule[2][2];  // [channel][granule]
};

// Scale factors of one channel (39 entries; layouts by block kind, see read_scale_factors_*).
inline constexpr int SCALE_FACTOR_COUNT = 39;

// Fills si from bits and returns 1. ms_stereo and sel (channel choice, 0 for one channel) fold
// their factors into the gain bases. Reports REASON_BIG_VALUES to reasons' owner and clamps
// big_values above 288. Stops with LAYER_BAD_BLOCK_TYPE at window switching with block type 0.
int read_layer3_side_info(bit_cursor* bits, layer3_side_info* si, int channels, int ms_stereo,
                          int sampling_frequency, int sel, int lsf, const sync_state* reasons);
// Reads one granule's MPEG-1 scale factors from bits into scale_factors; returns the bits read.
int read_scale_factors_mpeg1(bit_cursor* bits, int32_t* scale_factors, const granule_info* gi);
// Reads LSF scale factors from bits, sets gi->preflag; intensity_channel is 1 for channel 1 of
// an intensity-stereo frame. When illegal_positions is given, entry i receives 2^slen - 1 of
// the partition that holds scale factor i: that intensity position marks a band coded as left
// and right (ISO/IEC 13818-3 2.4.3.2). Returns the bits read.
int read_scale_factors_lsf(bit_cursor* bits, int32_t* scale_factors, granule_info* gi,
                           int intensity_channel, int32_t* illegal_positions = nullptr);

// ---- Huffman decoding and requantisation (ISO/IEC 11172-3 2.4.3.4.5 to 2.4.3.4.7) ----

// Decodes and requantises one granule of one channel from bits into coefficients
// (subband-major, short blocks interleaved by window) with the kernels of arch. Sets
// short_sfb_end, long_sfb_end and subband_limit, which is clamped to output_subbands (the
// subbands the frame synthesises). Returns 0 with bits at the end of part2_3_length, or 1 when
// the granule used more than part2_3_length bits (bits left where decoding stopped).
int decode_granule_spectrum(kernel_arch arch, bit_cursor* bits, float* coefficients,
                            const int32_t* scale_factors, granule_info* gi, int sampling_frequency,
                            int scale_factor_bits, int output_subbands);
// The decoding of decode_granule_spectrum per instruction set: the rows differ in the store
// of the count1 quadruples and give the same coefficients bit for bit.
using spectrum_function = int (*)(bit_cursor* bits, float* coefficients,
                                  const int32_t* scale_factors, granule_info* gi,
                                  int sampling_frequency, int scale_factor_bits,
                                  int output_subbands);
struct spectrum_kernels {
    spectrum_function decode;
};
// The rows by kernel_arch.
extern const spectrum_kernels spectrum_kernel_table[KERNEL_ARCHES];

// ---- Stereo processing and alias reduction (ISO/IEC 11172-3 2.4.3.4.9, 2.4.3.4.10.1) ----

// The stereo stages and the alias reduction run the kernels of arch (stereo_kernel_table).
// Middle/side: c0 = a + b, c1 = a - b for the first count coefficients (no 1/sqrt(2): that
// factor is in both channels' gains).
void apply_ms_stereo(kernel_arch arch, float* c0, float* c1, int count);
// Intensity stereo above channel 1's last non-zero band; rewrites both channels. A band whose
// position equals its illegal position is left alone: 7 in MPEG-1 streams, and for LSF streams
// the entry of illegal_positions (from read_scale_factors_lsf). The top band (long 21, short
// 12) takes the position of the band below; in LSF streams position 0 when that band holds
// channel-1 data.
void apply_intensity_stereo(kernel_arch arch, float (*coefficients)[GRANULE_LINES],
                            const int32_t* scale_factors1, const granule_info* gi1,
                            int sampling_frequency, int ms_stereo, int lsf,
                            const int32_t* illegal_positions = nullptr);
// Alias-reduction butterflies between the subbands gi says carry long-block data.
void reduce_aliases(kernel_arch arch, float* coefficients, const granule_info* gi);

// ---- Hybrid filterbank (ISO/IEC 11172-3 2.4.3.4.10) ----

// IMDCT, window and overlap of one channel's granule into 18 slots of 32 subband samples,
// frequency inversion included, with the channel's overlap history and the kernels of arch.
// coefficients is scratch.
void hybrid_filterbank(kernel_arch arch, float* coefficients, float output[18][32],
                       layer3_overlap* overlap, const granule_info* gi);
// One subband, long block: 18 coefficients (destroyed) and the 18-sample previous tail to 18
// output samples at stride 32 and the next tail.
void imdct_long(float* in, const float* previous, float* next, const float* window, float* out);
// One subband, three short windows (in interleaved, destroyed); window has 12 entries.
void imdct_short(float* in, const float* previous, float* next, const float* window, float* out);

// Fills the per-lane windows of the vector filterbank from imdct_window and imdct_window_odd.
void build_hybrid_tables();

// The filterbank per instruction set: a scalar row, the four-subband vector rows (SSE2, NEON)
// and the eight-subband AVX2 row; every row gives the same output and tails bit for bit.
using hybrid_function = void (*)(float* coefficients, float output[18][32],
                                 layer3_overlap* overlap, const granule_info* gi);
struct hybrid_kernels {
    hybrid_function filterbank;
};
// The rows by kernel_arch.
extern const hybrid_kernels hybrid_kernel_table[KERNEL_ARCHES];

// Middle/side stereo, the intensity scaling of a run of adjacent lines and the alias
// reduction of `boundaries` subband boundaries, per instruction set: the scalar row and the
// four-lane row of the target, the same results bit for bit.
struct stereo_kernels {
    void (*ms_stereo)(float* c0, float* c1, int count);
    void (*intensity)(float* c0, float* c1, int count, float left, float right);
    void (*alias)(float* coefficients, int boundaries);
};
// The rows by kernel_arch (the AVX2 row is the SSE2 row's four lanes).
extern const stereo_kernels stereo_kernel_table[KERNEL_ARCHES];

// ---- Constant tables ----

inline constexpr int SFB_RATE_COUNT = 9;

// One row of scale-factor bands; short_bound counts over the three interleaved windows.
struct sfb_band_row {
    int16_t long_bound[23];   // first coefficient of each long band; [22] = 576
    int16_t long_width[22];   // long band widths
    int16_t short_bound[14];  // 3 x first line of each short band; [13] = 576
    int16_t short_width[13];  // short band widths within one window
};

namespace layer3_detail {
constexpr sfb_band_row make_sfb_row(const int (&long_lines)[23], const int (&short_lines)[14]) {
    sfb_band_row row{};
    for (int i = 0; i < 23; ++i) row.long_bound[i] = int16_t(long_lines[i]);
    for (int i = 0; i < 22; ++i) row.long_width[i] = int16_t(long_lines[i + 1] - long_lines[i]);
    for (int i = 0; i < 14; ++i) row.short_bound[i] = int16_t(3 * short_lines[i]);
    for (int i = 0; i < 13; ++i) row.short_width[i] = int16_t(short_lines[i + 1] - short_lines[i]);
    return row;
}
constexpr int long_rows[SFB_RATE_COUNT][23] = {
    /* 44.1  */ {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
    /* 48    */ {0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
    /* 32    */ {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
    /* 22.05 */ {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    /* 24    */ {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
    /* 16    */ {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    /* 11.025*/ {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    /* 12    */ {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
    /* 8     */ {0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
};
constexpr int short_rows[SFB_RATE_COUNT][14] = {
    /* 44.1  */ {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192},
    /* 48    */ {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192},
    /* 32    */ {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192},
    /* 22.05 */ {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192},
    /* 24    */ {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192},
    /* 16    */ {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    /* 11.025*/ {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    /* 12    */ {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192},
    /* 8     */ {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192},
};
constexpr bool rows_are_valid() {
    for (int s = 0; s < SFB_RATE_COUNT; ++s) {
        if (long_rows[s][0] != 0 || long_rows[s][22] != GRANULE_LINES) return false;
        if (short_rows[s][0] != 0 || short_rows[s][13] != 192) return false;
        for (int i = 0; i < 22; ++i)
            if (long_rows[s][i + 1] <= long_rows[s][i] || (long_rows[s][i + 1] - long_rows[s][i]) % 2) return false;
        for (int i = 0; i < 13; ++i)
            if (short_rows[s][i + 1] <= short_rows[s][i]) return false;
        // The long part of a mixed block ends where short band 3 begins.
        if (long_rows[s][s < 3 ? 8 : 6] != 3 * short_rows[s][3]) return false;
    }
    return true;
}
static_assert(rows_are_valid(), "scale-factor band rows must rise, have even long widths and end at 576 / 192");
}  // namespace layer3_detail

// Scale-factor bands by sampling frequency (ISO/IEC 11172-3 Annex B, Table B.8; LSF rows from
// ISO/IEC 13818-3 Table B.2; 11.025 and 12 kHz repeat 16 kHz; the 8 kHz row of MPEG-2.5).
inline constexpr sfb_band_row sfb_band_table[SFB_RATE_COUNT] = {
    layer3_detail::make_sfb_row(layer3_detail::long_rows[0], layer3_detail::short_rows[0]),
    layer3_detail::make_sfb_row(layer3_detail::long_rows[1], layer3_detail::short_rows[1]),
    layer3_detail::make_sfb_row(layer3_detail::long_rows[2], layer3_detail::short_rows[2]),
    layer3_detail::make_sfb_row(layer3_detail::long_rows[3], layer3_detail::short_rows[3]),
    layer3_detail::make_sfb_row(layer3_detail::long_rows[4], layer3_detail::short_rows[4]),
    layer3_detail::make_sfb_row(layer3_detail::long_rows[5], layer3_detail::short_rows[5]),
    layer3_detail::make_sfb_row(layer3_detail::long_rows[6], layer3_detail::short_rows[6]),
    layer3_detail::make_sfb_row(layer3_detail::long_rows[7], layer3_detail::short_rows[7]),
    layer3_detail::make_sfb_row(layer3_detail::long_rows[8], layer3_detail::short_rows[8]),
};

// One Huffman code table: linbits extend a value of 15; tree is the pre-order code tree.
struct huffman_code_table {
    int32_t linbits;        // 0..13
    const int16_t* tree;    // entries >= 0 are leaves, -n a branch with an n-entry 0-subtree
    int32_t tree_entries;   // 2 x codes - 1
};
inline constexpr int HUFFMAN_TABLE_COUNT = 32;
// Big-value tables by table_select and the count1 tables A and B (ISO/IEC 11172-3 Table B.7);
// generated into layer3_huffman_trees.cpp.
extern const huffman_code_table huffman_code_tables[HUFFMAN_TABLE_COUNT];
extern const huffman_code_table count1_code_tables[2];

// Side-information widths [0 MPEG-1, 1 LSF]: granules, main_data_begin bits, private bits of
// one and of two channels, scalefac_compress bits (ISO/IEC 11172-3 2.4.1.7; ISO/IEC 13818-3).
inline constexpr int32_t side_info_widths[2][5] = {{2, 9, 5, 3, 4}, {1, 8, 1, 2, 9}};
// slen1, slen2 by MPEG-1 scalefac_compress (ISO/IEC 11172-3 2.4.2.7).
inline constexpr uint8_t mpeg1_slen[2][16] = {
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};
// Scale-factor bands per partition, [0 long, 1 short, 2 mixed][table t][partition]
// (nr_of_sfb_block of ISO/IEC 13818-3 2.4.3.2).
inline constexpr uint8_t lsf_partition_counts[3][6][4] = {
    {{6, 5, 5, 5}, {6, 5, 7, 3}, {11, 10, 0, 0}, {7, 7, 7, 0}, {6, 6, 6, 3}, {8, 8, 5, 0}},
    {{9, 9, 9, 9}, {9, 9, 12, 6}, {18, 18, 0, 0}, {12, 12, 12, 0}, {12, 9, 9, 6}, {15, 12, 9, 0}},
    {{6, 9, 9, 9}, {6, 9, 12, 6}, {15, 18, 0, 0}, {6, 15, 12, 0}, {6, 12, 9, 6}, {6, 18, 9, 0}},
};
// Pretab added to long-block scale factors when preflag is set (ISO/IEC 11172-3 Table B.6).
inline constexpr int32_t preemphasis[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
inline constexpr int32_t no_preemphasis[22] = {};
// Alias-reduction coefficients c_i (ISO/IEC 11172-3 Table B.9).
inline constexpr double alias_coefficients[8] = {-0.6, -0.535, -0.33, -0.185,
                                                 -0.095, -0.041, -0.0142, -0.0037};
// Meaningful window entries by block type.
inline constexpr int32_t window_lengths[4] = {36, 36, 12, 36};

// ---- Derived tables (build_layer3_tables) ----

inline constexpr int GAIN_TABLE_SIZE = 378;
inline constexpr int POW43_TABLE_SIZE = 8207;  // 15 + 2^13 - 1 is the largest coded magnitude
// gain_table[j] = 2^((46 - j) / 4); j = 46 is unity gain.
extern float gain_table[GAIN_TABLE_SIZE];
// pow43_table[n] = n^(4/3).
extern float pow43_table[POW43_TABLE_SIZE];
// alias_cs = 1 / sqrt(1 + c^2), alias_ca = c / sqrt(1 + c^2).
extern float alias_cs[8];
extern float alias_ca[8];
// IMDCT windows by block type, pre-scaled for the fast transforms; odd: odd entries negated.
extern float imdct_window[4][36];
extern float imdct_window_odd[4][36];
// 0.5 / cos((2j + 1) pi / 36) and 0.5 / cos((2j + 1) pi / 12).
extern float imdct36_scale[9];
extern float imdct12_scale[3];
// cos(pi/6), cos(pi/3), cos(pi/18), cos(2pi/18), cos(10pi/18), cos(11pi/18), cos(13pi/18),
// cos(14pi/18), in that order.
inline constexpr int IMDCT_COS_PI_6 = 0, IMDCT_COS_PI_3 = 1, IMDCT_COS_1_18 = 2, IMDCT_COS_2_18 = 3,
                     IMDCT_COS_10_18 = 4, IMDCT_COS_11_18 = 5, IMDCT_COS_13_18 = 6, IMDCT_COS_14_18 = 7;
extern float imdct_cosines[8];

inline constexpr int MPEG1_ILLEGAL_IS_POSITION = 7;
// Intensity-stereo ratios by position p (ISO/IEC 11172-3 2.4.3.4.9.3; ISO/IEC 13818-3). MPEG-1
// positions have at most 4 bits; an LSF intensity channel codes up to 5 bits per position, so
// the LSF tables run to 31 (same formula) and no position indexes past them.
inline constexpr int MPEG1_IS_POSITIONS = 16;
inline constexpr int LSF_IS_POSITIONS = 32;
extern float is_mpeg1_left[MPEG1_IS_POSITIONS], is_mpeg1_right[MPEG1_IS_POSITIONS];
extern float is_mpeg1_ms_left[MPEG1_IS_POSITIONS], is_mpeg1_ms_right[MPEG1_IS_POSITIONS];
extern float is_lsf_left[2][LSF_IS_POSITIONS], is_lsf_right[2][LSF_IS_POSITIONS];
extern float is_lsf_ms_left[2][LSF_IS_POSITIONS], is_lsf_ms_right[2][LSF_IS_POSITIONS];
struct intensity_table_pair {
    const float* left;
    const float* right;
};
inline constexpr intensity_table_pair intensity_table_pairs[6] = {
    {is_mpeg1_left, is_mpeg1_right},         {is_mpeg1_ms_left, is_mpeg1_ms_right},
    {is_lsf_left[0], is_lsf_right[0]},       {is_lsf_ms_left[0], is_lsf_ms_right[0]},
    {is_lsf_left[1], is_lsf_right[1]},       {is_lsf_ms_left[1], is_lsf_ms_right[1]},
};

// Band lists of the Huffman stage: kind 0 mixed, 1 short, 2 long. Each entry covers `pairs`
// coefficient pairs of one band and window; short entries place their values at start,
// start + 3, ... (the interleaved order of the short IMDCT). Long entries use only pairs, sfb.
struct band_map_entry {
    int32_t pairs;   // coefficient pairs of this band and window
    int32_t start;   // first coefficient of the granule's 576
    int32_t window;  // 0..2 short window, 3 long band
    int32_t sfb;     // band number
};
inline constexpr int BAND_MAP_MIXED = 0, BAND_MAP_SHORT = 1, BAND_MAP_LONG = 2;
inline constexpr int BAND_MAP_MAX_ENTRIES = 39;
extern band_map_entry band_map[SFB_RATE_COUNT][3][BAND_MAP_MAX_ENTRIES];
extern int32_t band_map_end[SFB_RATE_COUNT][3];  // entries of each list

// Subbands with data when the last band with data ends at long band i / short band i (at most
// 32).
extern int32_t long_subband_limit[SFB_RATE_COUNT][23];
extern int32_t short_subband_limit[SFB_RATE_COUNT][14];

// LSF scale-factor layouts by scalefac_compress (plain) and scalefac_compress >> 1 (intensity
// channel): bits 0-2, 3-5, 6-8, 9-11 slen of partitions 0..3, 12-14 table t, 15 preflag.
extern int32_t lsf_slen_plain[512];
extern int32_t lsf_slen_intensity[256];

// Multi-bit lookup of the Huffman trees, built from them by build_layer3_tables.
void build_huffman_lookup();
