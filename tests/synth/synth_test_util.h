// Shared pieces of the synthesis tests: the standard's window read from tests/reference, the
// reference synthesis of ISO/IEC 11172-3 (matrixing into a 1024-entry V shifted by 64 per slot,
// then windowing with D) in double precision, resets of the families' state, the unrounded
// full-rate sums every family windows from, and the layout check of a family's six writers.
// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/kernel_arches.h"
#include "synth/synth.h"
#include "synth/synth_internal.h"

inline std::string reference_path(const char* name) {
    return std::string(QUOBEL_REFERENCE_DIR) + "/" + name;
}

// Reads the "i value" lines of a reference table file (tests/reference); empty when the file is
// absent, which the tests report as a failure.
inline std::vector<double> read_indexed_table(const char* name) {
    std::vector<double> values;
    std::FILE* f = std::fopen(reference_path(name).c_str(), "r");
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

// The synthesis state the writers under test run on.
inline synth_state test_synth;

// Zero history and the initial slot counter, as in a new synthesis state.
inline void reset_full_synthesis() {
    std::memset(test_synth.full_history, 0, sizeof test_synth.full_history);
    test_synth.full_slot = 1;
}

inline void reset_float_synthesis() {
    std::memset(test_synth.float_history, 0, sizeof test_synth.float_history);
    for (int32_t& slot : test_synth.float_slot) slot = 1;
}

inline void reset_down_synthesis() {
    std::memset(test_synth.half_history, 0, sizeof test_synth.half_history);
    std::memset(test_synth.quarter_history, 0, sizeof test_synth.quarter_history);
    test_synth.half_slot = test_synth.quarter_slot = 1;
}

// ---- Kernel rows ----

// The scalar row, the reference of every other row.
inline const synth_kernels& scalar_kernels() {
    return synth_kernel_table[KERNEL_ARCH_SCALAR];
}

// Puts the writers of test_synth on one row for the lifetime of the guard, then back on the
// machine's row.
struct kernel_row_in_use {
    explicit kernel_row_in_use(kernel_arch arch) { select_kernel_arch(&test_synth, arch); }
    ~kernel_row_in_use() { select_kernel_arch(&test_synth, machine_kernel_arch()); }
    kernel_row_in_use(const kernel_row_in_use&) = delete;
    kernel_row_in_use& operator=(const kernel_row_in_use&) = delete;
};

// The unrounded 1:1 sums of each slot on a history of their own, fed in the writers' calling
// order (channel 0 first in every slot): the values the 2:1 and 4:1 families must window,
// from the scalar row.
struct full_rate_sums {
    alignas(64) double history[2][2][SYNTH_BANK_SIZE] = {};
    int slot = 1;

    void run(const float* bands, int ch, double* sums) {
        if (ch == 0) slot = (slot - 1) & 15;
        int b;
        const double* bank = synth_ring_dct(&scalar_kernels(), history[ch], slot, bands, &b);
        scalar_kernels().window_full(&test_synth.window, bank, b, sums);
    }
};

// The conversion of the 2:1 and 4:1 families, written out: saturation tested on the
// unrounded value, then truncation toward zero.
inline int expected_truncated(double x, bool* clipped) {
    *clipped = x > 32767.0 || x < -32768.0;
    return x > 32767.0 ? 32767 : x < -32768.0 ? -32768 : static_cast<int>(std::trunc(x));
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

// ---- Layout of the six writers of a family ----

enum class writer_path { stereo16, stereo8, mono16, mono8, dup16, dup8 };

struct writer_set {
    synth_function stereo16, stereo8;
    synth_mono_function mono16, mono8, dup16, dup8;
};

struct writer_run {
    std::vector<unsigned char> bytes;
    int fill;
    int clips;
};

// After `reset`, `slots` slots of a fixed random input (some of it clipping) through one path
// into a buffer of 0xAA with room for slot_capacity bytes a slot, from byte offset `start`.
// Two-channel paths call channel 0 with a copy of the offset, then channel 1 with the offset.
inline writer_run run_writer_path(const writer_set& w, writer_path p,
                                  const std::function<void()>& reset, int slots, int start,
                                  int slot_capacity) {
    reset();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-0.6f, 0.6f);
    writer_run r{std::vector<unsigned char>(start + slot_capacity * slots + 16, 0xAA), start, 0};
    for (int n = 0; n < slots; ++n) {
        float s[2][32];
        for (auto& c : s)
            for (float& x : c) x = value(rng);
        int local = r.fill;
        unsigned char* out = r.bytes.data();
        switch (p) {
            case writer_path::stereo16:
            case writer_path::stereo8: {
                const synth_function f = p == writer_path::stereo16 ? w.stereo16 : w.stereo8;
                r.clips += f(&test_synth, s[0], 0, out, &local);
                r.clips += f(&test_synth, s[1], 1, out, &r.fill);
                EXPECT_EQ(local, r.fill);
                break;
            }
            case writer_path::mono16:
                r.clips += w.mono16(&test_synth, s[0], out, &r.fill);
                break;
            case writer_path::mono8:
                r.clips += w.mono8(&test_synth, s[0], out, &r.fill);
                break;
            case writer_path::dup16:
                r.clips += w.dup16(&test_synth, s[0], out, &r.fill);
                break;
            case writer_path::dup8:
                r.clips += w.dup8(&test_synth, s[0], out, &r.fill);
                break;
        }
    }
    return r;
}

// Every path's bytes follow from the family's two-channel 16-bit output of the same input (its
// channel-0 samples, or both channels; 16-bit values or pcm8_table bytes), the offset ends
// past the `frames` frames in the path's format, and nothing outside is touched. Needs
// build_pcm8_table.
inline void expect_writer_layouts(const writer_set& w, const std::function<void()>& reset,
                                  int slots, int slot_capacity) {
    struct row {
        writer_path p;
        int frame_bytes;
        int channels_out;
        bool eight_bit;
        bool both_channels;  // the input of channel 1 is used
    };
    const row rows[] = {
        {writer_path::stereo16, 4, 2, false, true}, {writer_path::stereo8, 2, 2, true, true},
        {writer_path::mono16, 2, 1, false, false},  {writer_path::mono8, 1, 1, true, false},
        {writer_path::dup16, 4, 2, false, false},   {writer_path::dup8, 2, 2, true, false},
    };
    constexpr int start = 6;
    const writer_run base =
        run_writer_path(w, writer_path::stereo16, reset, slots, start, slot_capacity);
    const int frames = (base.fill - start) / 4;
    ASSERT_GT(frames, 0);
    ASSERT_GT(base.clips, 0);
    for (const row& x : rows) {
        SCOPED_TRACE("path " + std::to_string(static_cast<int>(x.p)));
        const writer_run r = run_writer_path(w, x.p, reset, slots, start, slot_capacity);
        EXPECT_EQ(r.fill, start + x.frame_bytes * frames);
        for (int i = 0; i < static_cast<int>(r.bytes.size()); ++i)
            if (i < start || i >= r.fill) {
                ASSERT_EQ(r.bytes[i], 0xAA) << "byte " << i;
            }
        if (x.both_channels) {
            EXPECT_EQ(r.clips, base.clips);
        }
        const int width = x.eight_bit ? 1 : 2;
        for (int n = 0; n < frames; ++n)
            for (int c = 0; c < x.channels_out; ++c) {
                const int16_t want =
                    sample_at(base.bytes.data() + start + 4 * n + 2 * (x.both_channels ? c : 0));
                const unsigned char* at = r.bytes.data() + start + width * (x.channels_out * n + c);
                if (x.eight_bit) {
                    ASSERT_EQ(*at, test_synth.pcm8[want >> 3]) << "frame " << n << " channel " << c;
                } else {
                    ASSERT_EQ(sample_at(at), want) << "frame " << n << " channel " << c;
                }
            }
    }
}
