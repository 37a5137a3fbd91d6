// Layer I and II tables: the Layer II bit-allocation tables and their choice by sampling
// frequency and bit rate (ISO/IEC 11172-3 Annex B Tables B.2a-d, ISO/IEC 13818-3 Table B.1),
// the ungrouping tables (11172-3 2.4.3.3.4) and the requantisation-times-scale-factor table.
// SPDX-License-Identifier: MIT
#include <array>
#include <cmath>
#include <cstddef>

#include "layers/layer12_internal.h"
#include "layers/layers.h"

alignas(64) float dequant_by_scale[64][DEQUANT_ROWS];
uint8_t grouping_table_3[32][3];
uint8_t grouping_table_5[128][3];
uint8_t grouping_table_9[1024][3];

namespace {

// A run of consecutive subbands that share nbal and the quantiser classes of their codes.
struct subband_group {
    int subbands;        // number of consecutive subbands
    int nbal;            // allocation bits of each subband
    int32_t levels[15];  // quantiser levels of allocation codes 1 .. 2^nbal - 1
};

// Pair (w, d) of a quantiser class: grouped classes (w bits per three samples, d levels), plain
// classes of 2^b - 1 levels (w = b bits per sample, d = -(2^(b-1) - 1) to centre the code).
constexpr std::array<int16_t, 2> class_pair(int32_t levels) {
    if (levels == 3) return {5, 3};
    if (levels == 5) return {7, 5};
    if (levels == 9) return {10, 9};
    int b = 0;
    while ((1 << b) - 1 < levels) b++;
    return {int16_t(b), int16_t(-((1 << (b - 1)) - 1))};
}

template <std::size_t G>
constexpr int table_pairs(const subband_group (&groups)[G]) {
    int pairs = 0;
    for (const subband_group& g : groups) pairs += g.subbands << g.nbal;
    return pairs;
}

template <std::size_t G>
constexpr int table_subbands(const subband_group (&groups)[G]) {
    int n = 0;
    for (const subband_group& g : groups) n += g.subbands;
    return n;
}

// Every class is one of the standard's: 3, 5, 9 or 2^b - 1 levels (b = 3..16), and every code
// of every subband has a class.
template <std::size_t G>
constexpr bool groups_are_complete(const subband_group (&groups)[G]) {
    for (const subband_group& g : groups) {
        for (int a = 0; a < 15; a++) {
            int32_t l = g.levels[a];
            bool used = a < (1 << g.nbal) - 1;
            if (used != (l != 0)) return false;
            if (!used) continue;
            bool plain = l >= 7 && l <= 65535 && ((l + 1) & l) == 0;
            if (!(l == 3 || l == 5 || l == 9 || plain)) return false;
        }
    }
    return true;
}

template <int N, std::size_t G>
constexpr std::array<int16_t, 2 * N> build_alloc_table(const subband_group (&groups)[G]) {
    std::array<int16_t, 2 * N> t{};
    int pos = 0;
    for (const subband_group& g : groups) {
        for (int sb = 0; sb < g.subbands; sb++) {
            t[pos++] = int16_t(g.nbal);
            t[pos++] = 0;
            for (int a = 1; a < (1 << g.nbal); a++) {
                std::array<int16_t, 2> p = class_pair(g.levels[a - 1]);
                t[pos++] = p[0];
                t[pos++] = p[1];
            }
        }
    }
    return t;
}

// Table B.2a, 44.1 and 48 kHz at the middle bit rates.
constexpr subband_group groups_b2a[] = {
    {3, 4, {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
    {8, 4, {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}},
    {12, 3, {3, 5, 7, 9, 15, 31, 65535}},
    {4, 2, {3, 5, 65535}},
};
// Table B.2b, as B.2a with three more subbands of two allocation bits.
constexpr subband_group groups_b2b[] = {
    {3, 4, {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
    {8, 4, {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}},
    {12, 3, {3, 5, 7, 9, 15, 31, 65535}},
    {7, 2, {3, 5, 65535}},
};
// Table B.2c, low bit rates at 44.1 and 48 kHz.
constexpr subband_group groups_b2c[] = {
    {2, 4, {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
    {6, 3, {3, 5, 9, 15, 31, 63, 127}},
};
// Table B.2d, low bit rates at 32 kHz.
constexpr subband_group groups_b2d[] = {
    {2, 4, {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
    {10, 3, {3, 5, 9, 15, 31, 63, 127}},
};
// ISO/IEC 13818-3 Table B.1, every lower sampling frequency.
constexpr subband_group groups_lsf[] = {
    {4, 4, {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383}},
    {7, 3, {3, 5, 9, 15, 31, 63, 127}},
    {19, 2, {3, 5, 9}},
};

static_assert(groups_are_complete(groups_b2a) && groups_are_complete(groups_b2b) &&
              groups_are_complete(groups_b2c) && groups_are_complete(groups_b2d) &&
              groups_are_complete(groups_lsf));
static_assert(table_subbands(groups_b2a) == layer2_sblimits[0]);
static_assert(table_subbands(groups_b2b) == layer2_sblimits[1]);
static_assert(table_subbands(groups_b2c) == layer2_sblimits[2]);
static_assert(table_subbands(groups_b2d) == layer2_sblimits[3]);
static_assert(table_subbands(groups_lsf) == layer2_sblimits[4]);

constexpr auto alloc_b2a = build_alloc_table<table_pairs(groups_b2a)>(groups_b2a);
constexpr auto alloc_b2b = build_alloc_table<table_pairs(groups_b2b)>(groups_b2b);
constexpr auto alloc_b2c = build_alloc_table<table_pairs(groups_b2c)>(groups_b2c);
constexpr auto alloc_b2d = build_alloc_table<table_pairs(groups_b2d)>(groups_b2d);
constexpr auto alloc_lsf = build_alloc_table<table_pairs(groups_lsf)>(groups_lsf);
static_assert(alloc_b2a.size() == 2 * 288 && alloc_b2b.size() == 2 * 300 &&
              alloc_b2c.size() == 2 * 80 && alloc_b2d.size() == 2 * 112 &&
              alloc_lsf.size() == 2 * 196);

// Row factors f_r of dequant_by_scale: plain quantisers of b bits use row b (2/(2^b - 1));
// the grouped quantisers' sample values -4/5 .. 8/9 sit in rows 17..26.
double row_factor(int r) {
    static constexpr double grouped[10] = {-4.0 / 5, -2.0 / 5, 2.0 / 5,  4.0 / 5,  -8.0 / 9,
                                           -4.0 / 9, -2.0 / 9, 2.0 / 9, 4.0 / 9, 8.0 / 9};
    if (r == 0) return 0.0;
    if (r == 1) return -2.0 / 3;
    if (r <= 16) return 2.0 / double((1 << r) - 1);
    return grouped[r - 17];
}

// dequant_by_scale rows of the levels of each grouped quantiser, lowest level first.
constexpr uint8_t rows_3[3] = {1, 0, 2};
constexpr uint8_t rows_5[5] = {17, 18, 0, 19, 20};
constexpr uint8_t rows_9[9] = {21, 1, 22, 23, 0, 24, 25, 2, 26};

// Code c = (k * L + l) * L + m stands for the samples (m, l, k) in that order
// (ISO/IEC 11172-3 2.4.3.3.4, ungrouping). Entries from L^3 up stay (0, 0, 0).
template <int L, int SIZE>
void build_grouping(uint8_t (&table)[SIZE][3], const uint8_t (&rows)[L]) {
    static_assert(L * L * L <= SIZE);
    for (int c = 0; c < SIZE; c++) table[c][0] = table[c][1] = table[c][2] = 0;
    for (int k = 0; k < L; k++)
        for (int l = 0; l < L; l++)
            for (int m = 0; m < L; m++) {
                uint8_t* e = table[(k * L + l) * L + m];
                e[0] = rows[m];
                e[1] = rows[l];
                e[2] = rows[k];
            }
}

}  // namespace

const int16_t* const layer2_alloc_tables[LAYER2_TABLE_COUNT] = {
    alloc_b2a.data(), alloc_b2b.data(), alloc_b2c.data(), alloc_b2d.data(), alloc_lsf.data()};

// The standard's choice by bit rate per channel (ISO/IEC 11172-3 Annex B, notes to Table B.2):
// below 56 kbit/s B.2c (B.2d at 32 kHz); 56..80 kbit/s B.2a; above 80 kbit/s B.2b, except at
// 48 kHz, where B.2a serves every rate from 56 kbit/s. Two-channel rows are the one-channel rows
// at twice the rate. Index 0 (free format) and 15 fall back to table 0.
const uint8_t layer2_table_choice[3][2][16] = {
    {{0, 2, 2, 2, 2, 2, 2, 0, 0, 0, 1, 1, 1, 1, 1, 0},   // 44.1 kHz, two channels
     {0, 2, 2, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},  // 44.1 kHz, one channel
    {{0, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0},   // 48 kHz, two channels
     {0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // 48 kHz, one channel
    {{0, 3, 3, 3, 3, 3, 3, 0, 0, 0, 1, 1, 1, 1, 1, 0},   // 32 kHz, two channels
     {0, 3, 3, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},  // 32 kHz, one channel
};

void init_layer2_tables() {
    static const bool built = [] {
        build_grouping(grouping_table_3, rows_3);
        build_grouping(grouping_table_5, rows_5);
        build_grouping(grouping_table_9, rows_9);
        // dequant_by_scale[i][r] = f_r * 2^(1 - i/3): the requantisation factor times the scale
        // factor of index i (ISO/IEC 11172-3 Table B.1). Index 63 is undefined and silences.
        for (int r = 0; r < DEQUANT_ROWS; r++) {
            double f = r < 27 ? row_factor(r) : 0.0;
            for (int i = 0; i < 63; i++)
                dequant_by_scale[i][r] = float(f * std::pow(2.0, (3 - i) / 3.0));
            dequant_by_scale[63][r] = 0.0f;
        }
        return true;
    }();
    (void)built;
}
