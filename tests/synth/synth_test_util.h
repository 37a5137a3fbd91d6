// Shared pieces of the synthesis tests: the standard's window read from the shared tables, the
// reference synthesis of ISO/IEC 11172-3 (matrixing into a 1024-entry V shifted by 64 per slot,
// then windowing with D) in double precision, and a reset of the 1:1 history.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "synth/synth.h"
#include "synth/synth_internal.h"

inline std::string shared_table_path(const char* name) {
    const char* env = std::getenv("QUOBEL_SHARED_DIR");
    return std::string(env ? env : QUOBEL_SHARED_DIR) + "/tables/" + name;
}

// Reads the "i value" lines of a shared table file; empty when the file is absent.
inline std::vector<double> read_indexed_table(const char* name) {
    std::vector<double> values;
    std::FILE* f = std::fopen(shared_table_path(name).c_str(), "r");
    if (!f) return values;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        int i;
        double v;
        if (line[0] == '#' || std::sscanf(line, "%d %lf", &i, &v) != 2) continue;
        if (i != static_cast<int>(values.size())) break;
        values.push_back(v);
    }
    std::fclose(f);
    return values;
}

// D[i] of ISO/IEC 11172-3 Table 3-B.3 (512 values), or empty.
inline std::vector<double> standard_window() {
    std::vector<double> d = read_indexed_table("synthesis_window.txt");
    if (d.size() != 512) d.clear();
    return d;
}

// The standard's subband synthesis (ISO/IEC 11172-3 2.4.3.2, Annex A Figure A.2) for one
// channel, scaled by `scale`.
struct reference_synthesis {
    std::vector<double> d;
    double scale = 32768.0;
    double v[1024] = {};

    explicit reference_synthesis(std::vector<double> window) : d(std::move(window)) {}

    void slot(const float* s, double* out) {
        std::memmove(v + 64, v, 960 * sizeof(double));
        for (int i = 0; i < 64; ++i) {
            double sum = 0.0;
            for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * M_PI / 64) * s[k];
            v[i] = sum;
        }
        double u[512];
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 32; ++j) {
                u[64 * i + j] = v[128 * i + j];
                u[64 * i + 32 + j] = v[128 * i + 96 + j];
            }
        for (int j = 0; j < 32; ++j) {
            double sum = 0.0;
            for (int i = 0; i < 16; ++i) sum += u[j + 32 * i] * d[j + 32 * i];
            out[j] = scale * sum;
        }
    }
};

// Zero history and the initial slot counter, as at program start.
inline void reset_full_synthesis() {
    std::memset(synth_full_history, 0, sizeof synth_full_history);
    synth_full_slot = 1;
}

inline int16_t sample_at(const unsigned char* p) {
    int16_t s;
    std::memcpy(&s, p, sizeof s);
    return s;
}

// What a 16-bit writer must make of an unrounded reference value.
inline int expected_sample(double x, bool* clipped) {
    const double r = std::nearbyint(x);
    *clipped = r > 32767.0 || r < -32768.0;
    return static_cast<int>(r > 32767.0 ? 32767.0 : r < -32768.0 ? -32768.0 : r);
}

// True when x lies within margin of a rounding boundary, where the single-precision matrixing
// (its error grows with the level of the whole signal) may land on either side of it.
inline bool near_half(double x, double margin) {
    const double f = x - std::floor(x);
    return std::fabs(f - 0.5) < margin;
}
