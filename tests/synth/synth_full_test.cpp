// The 1:1 synthesis and its writers against the standard's reference synthesis, the rounding
// and saturation of the store, and the output layout and fill-offset advance of each writer.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "output/output.h"
#include "synth/synth_test_util.h"

namespace {

constexpr int SLOTS = 18;

struct stats {
    int max_diff = 0;
    int differing = 0;
    int total = 0;
};

// Compares one channel's 16-bit samples (every second position from out) with the reference.
void compare_slot(const unsigned char* out, const double* ref, double margin, stats* st,
                  int* expected_clips) {
    for (int j = 0; j < 32; ++j) {
        bool clipped;
        const int want = expected_sample(ref[j], &clipped);
        *expected_clips += clipped;
        const int got = sample_at(out + 4 * j);
        const int diff = std::abs(got - want);
        st->max_diff = std::max(st->max_diff, diff);
        st->differing += diff != 0;
        ++st->total;
        if (diff != 0 && !near_half(ref[j], margin)) {
            ADD_FAILURE() << "sample " << j << ": " << got << " against reference " << ref[j];
        }
    }
}

}  // namespace

// An impulse in subband 0 of the first slot gives 32768 times the standard's impulse response
// over this and the following slots (the response spans 512 samples).
TEST(SynthFull, ImpulseGivesTheReferenceImpulseResponse) {
    std::vector<double> d = standard_window();
    ASSERT_FALSE(d.empty()) << "synthesis_window.txt missing in " << QUOBEL_REFERENCE_DIR;
    reset_full_synthesis();
    reference_synthesis ref(d);
    stats st;
    int expected_clips = 0;
    int clips = 0;
    double peak = 0.0;
    for (int n = 0; n < SLOTS; ++n) {
        float s[32] = {};
        if (n == 0) s[0] = 1.0f;
        double want[32];
        ref.slot(s, want);
        for (double w : want) peak = std::max(peak, std::fabs(w));
        unsigned char out[128] = {};
        int fill = 0;
        clips += synth_full_stereo16(&test_synth, s, 0, out, &fill);
        compare_slot(out, want, 1e-3, &st, &expected_clips);
        if (n == SLOTS - 1) {
            for (double w : want) EXPECT_EQ(w, 0.0);
        }
    }
    EXPECT_GT(peak, 1000.0);
    EXPECT_LE(st.max_diff, 1);
    EXPECT_EQ(clips, expected_clips);
}

// Long random two-channel input through the writers in the layer decoders' calling order:
// both channels follow their own reference synthesis, and clip counts match.
TEST(SynthFull, RandomStereoFollowsTheReferenceSynthesis) {
    std::vector<double> d = standard_window();
    ASSERT_FALSE(d.empty()) << "synthesis_window.txt missing in " << QUOBEL_REFERENCE_DIR;
    reset_full_synthesis();
    reference_synthesis ref[2] = {reference_synthesis(d), reference_synthesis(d)};
    std::mt19937 rng(11);
    // Up to 0.45 per subband: most samples in range, some clipped.
    std::uniform_real_distribution<float> value(-0.45f, 0.45f);
    stats st;
    int expected_clips = 0;
    int clips = 0;
    for (int n = 0; n < 2000; ++n) {
        unsigned char out[128];
        int fill = 0;
        for (int ch = 0; ch < 2; ++ch) {
            float s[32];
            for (float& x : s) x = ch == 0 ? value(rng) : 0.5f * value(rng);
            double want[32];
            ref[ch].slot(s, want);
            int local = fill;
            clips += synth_full_stereo16(&test_synth, s, ch, out, ch == 0 ? &local : &fill);
            if (ch == 0) {
                EXPECT_EQ(local, 128);
            }
            compare_slot(out + 2 * ch, want, 0.1, &st, &expected_clips);
        }
        ASSERT_EQ(fill, 128);
    }
    EXPECT_LE(st.max_diff, 1);
    EXPECT_LT(st.differing, st.total / 100) << st.differing << " of " << st.total;
    EXPECT_GT(expected_clips, 0);
    EXPECT_EQ(clips, expected_clips);
}

TEST(SynthFull, ScaleZeroSilencesAndNegativeScaleInverts) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-0.02f, 0.02f);
    std::vector<float> input(32 * 40);
    for (float& x : input) x = value(rng);
    std::vector<int> result[3];
    const int32_t scales[3] = {32768, -32768, 0};
    for (int i = 0; i < 3; ++i) {
        build_synthesis_window(&test_synth, scales[i]);
        reset_full_synthesis();
        for (int n = 0; n < 40; ++n) {
            unsigned char out[64];
            int fill = 0;
            std::vector<float> s(input.begin() + 32 * n, input.begin() + 32 * n + 32);
            synth_full_mono16(&test_synth, s.data(), out, &fill);
            for (int j = 0; j < 32; ++j) result[i].push_back(sample_at(out + 2 * j));
        }
    }
    build_synthesis_window(&test_synth, SYNTH_FULL_SCALE);
    for (size_t j = 0; j < result[0].size(); ++j) {
        ASSERT_EQ(result[1][j], -result[0][j]) << j;
        ASSERT_EQ(result[2][j], 0) << j;
    }
}

// Two synthesis states in one process are independent: each has its own window (output
// scale), kernel row and histories. Slots handed to both in turns give each state the bytes it
// gives when it runs alone, and a rebuild of one state's window leaves the other's output as it
// was.
TEST(SynthFull, TwoStatesWithTheirOwnScalesAndRowsAreIndependent) {
    std::mt19937 rng(19);
    std::uniform_real_distribution<float> value(-0.3f, 0.3f);
    constexpr int slots = 60;
    std::vector<float> input(2 * 32 * slots);
    for (float& x : input) x = value(rng);
    struct setting {
        int32_t scale;
        kernel_arch arch;
    };
    const setting settings[2] = {{SYNTH_FULL_SCALE, KERNEL_ARCH_SCALAR},
                                 {-12000, machine_kernel_arch()}};
    // Slot n of the state with setting i into out (two channels, 128 bytes a slot); from slot
    // 30 on the second state runs at scale 5000 (a volume change mid-stream).
    auto slot = [&](synth_state* st, int i, int n, unsigned char* out) {
        if (i == 1 && n == 30) build_synthesis_window(st, 5000);
        int fill = 128 * n;
        for (int ch = 0; ch < 2; ++ch) {
            float bands[32];
            std::memcpy(bands, &input[32 * (2 * n + ch)], sizeof bands);
            int local = fill;
            synth_full_stereo16(st, bands, ch, out, ch == 0 ? &local : &fill);
        }
    };
    std::vector<unsigned char> alone[2], together[2];
    for (int i = 0; i < 2; ++i) {
        alone[i].assign(128 * slots, 0);
        auto st = std::make_unique<synth_state>();
        build_synthesis_window(st.get(), settings[i].scale);
        select_kernel_arch(st.get(), settings[i].arch);
        for (int n = 0; n < slots; ++n) slot(st.get(), i, n, alone[i].data());
    }
    std::unique_ptr<synth_state> st[2] = {std::make_unique<synth_state>(),
                                          std::make_unique<synth_state>()};
    for (int i = 0; i < 2; ++i) {
        together[i].assign(128 * slots, 0);
        build_synthesis_window(st[i].get(), settings[i].scale);
        select_kernel_arch(st[i].get(), settings[i].arch);
    }
    for (int n = 0; n < slots; ++n)
        for (int i = 0; i < 2; ++i) slot(st[i].get(), i, n, together[i].data());
    EXPECT_TRUE(together[0] == alone[0]);
    EXPECT_TRUE(together[1] == alone[1]);
    EXPECT_FALSE(alone[0] == alone[1]);
}

// Rounding of halves to even and saturation with its count, at the limits.
TEST(SynthFull, StoreRoundsHalvesToEvenAndCountsSaturation) {
    struct row {
        double sum;
        int sample;
        int clipped;
    };
    const row rows[] = {
        {32767.5, 32767, 1},
        {-32768.5, -32768, 0},
        {32766.5, 32766, 0},
        {-32767.5, -32768, 0},
        {32767.49, 32767, 0},
        {32768.0, 32767, 1},
        {-32769.0, -32768, 1},
        {-32768.51, -32768, 1},
        {2.5, 2, 0},
        {3.5, 4, 0},
        {-2.5, -2, 0},
        {-0.5, 0, 0},
        {0.49999, 0, 0},
        {1e30, 32767, 1},
        {-1e30, -32768, 1},
        {1e10, 32767, 1},
        {std::nan(""), -32768, 1},
    };
    double sums[32];
    int want_clips = 0;
    for (int j = 0; j < 32; ++j) {
        sums[j] = rows[j % std::size(rows)].sum;
        want_clips += rows[j % std::size(rows)].clipped;
    }
    for (kernel_arch arch : supported_kernel_arches()) {
        SCOPED_TRACE(kernel_arch_name(arch));
        const synth_kernels* k = &synth_kernel_table[arch];
        alignas(16) int16_t pcm[32];
        EXPECT_EQ(k->round(sums, pcm), want_clips);
        for (int ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(ch);
            // The two-channel store writes this channel's halves and keeps the other's.
            unsigned char out[130];
            std::memset(out, 0xAA, sizeof out);
            k->store_stereo16(pcm, ch, out);
            for (int j = 0; j < 32; ++j) {
                SCOPED_TRACE(sums[j]);
                EXPECT_EQ(sample_at(out + 4 * j + 2 * ch), rows[j % std::size(rows)].sample);
                EXPECT_EQ(out[4 * j + 2 - 2 * ch], 0xAA);
                EXPECT_EQ(out[4 * j + 3 - 2 * ch], 0xAA);
            }
            EXPECT_EQ(out[128], 0xAA);
        }
    }
}

namespace {

// Runs `slots` slots of a fixed random input through one writer path from a fresh state into a
// buffer full of 0xAA, starting at byte offset `start`; returns the buffer and the clip count.
// Two-channel paths call channel 0 with a copy of the fill offset, then channel 1.
struct run_result {
    std::vector<unsigned char> bytes;
    int fill;
    int clips;
};

enum class path { stereo16, stereo8, mono16, mono8, dup16, dup8, pair16 };

run_result run_writer(path p, int slots, int start) {
    reset_full_synthesis();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-0.6f, 0.6f);
    run_result r{std::vector<unsigned char>(start + 128 * slots + 16, 0xAA), start, 0};
    for (int n = 0; n < slots; ++n) {
        float s[2][32];
        for (auto& c : s)
            for (float& x : c) x = value(rng);
        int local = r.fill;
        switch (p) {
            case path::stereo16:
            case path::stereo8: {
                synth_function w = p == path::stereo16 ? synth_full_stereo16 : synth_full_stereo8;
                r.clips += w(&test_synth, s[0], 0, r.bytes.data(), &local);
                r.clips += w(&test_synth, s[1], 1, r.bytes.data(), &r.fill);
                EXPECT_EQ(local, r.fill);
                break;
            }
            case path::mono16:
                r.clips += synth_full_mono16(&test_synth, s[0], r.bytes.data(), &r.fill);
                break;
            case path::mono8:
                r.clips += synth_full_mono8(&test_synth, s[0], r.bytes.data(), &r.fill);
                break;
            case path::dup16:
                r.clips += synth_full_dup16(&test_synth, s[0], r.bytes.data(), &r.fill);
                break;
            case path::dup8:
                r.clips += synth_full_dup8(&test_synth, s[0], r.bytes.data(), &r.fill);
                break;
            case path::pair16:
                r.clips += synth_full_pair16(&test_synth, s[0], s[1], r.bytes.data(), &r.fill);
                break;
        }
    }
    return r;
}

}  // namespace

// Every writer's layout is derived from the two-channel 16-bit output of the same input: the
// channel-0 samples (or both channels), as 16-bit values or as pcm8_table bytes, at any byte
// offset; nothing before the start offset or past the advanced offset is touched.
TEST(SynthFull, WritersLayOutSamplesAndAdvanceTheFillOffset) {
    build_pcm8_table(&test_synth, ENC_UNSIGNED_8);
    constexpr int slots = 20;
    constexpr int start = 6;
    const run_result base = run_writer(path::stereo16, slots, start);
    ASSERT_GT(base.clips, 0);
    auto base_sample = [&](int n, int ch) { return sample_at(base.bytes.data() + start + 4 * n + 2 * ch); };
    struct row {
        const char* name;
        path p;
        int slot_bytes;
        int channels_out;  // bytes of one output frame per sample width
        bool eight_bit;
        bool both_channels;  // the input of channel 1 is used
    };
    const row rows[] = {
        {"stereo16", path::stereo16, 128, 2, false, true}, {"stereo8", path::stereo8, 64, 2, true, true},
        {"mono16", path::mono16, 64, 1, false, false},     {"mono8", path::mono8, 32, 1, true, false},
        {"dup16", path::dup16, 128, 2, false, false},      {"dup8", path::dup8, 64, 2, true, false},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        const run_result r = run_writer(w.p, slots, start);
        EXPECT_EQ(r.fill, start + w.slot_bytes * slots);
        // At an odd offset (no 16-bit alignment) the bytes are the same, one byte later.
        const run_result odd = run_writer(w.p, slots, start + 1);
        EXPECT_EQ(odd.clips, r.clips);
        EXPECT_TRUE(std::equal(r.bytes.begin() + start, r.bytes.begin() + r.fill,
                               odd.bytes.begin() + start + 1));
        for (int i = 0; i < static_cast<int>(r.bytes.size()); ++i) {
            if (i < start || i >= r.fill) {
                ASSERT_EQ(r.bytes[i], 0xAA) << "byte " << i;
            }
        }
        // Clip counts: the two-channel writers count both channels, the others channel 0 only.
        if (w.both_channels) {
            EXPECT_EQ(r.clips, base.clips);
        }
        const int width = w.eight_bit ? 1 : 2;
        for (int n = 0; n < 32 * slots; ++n)
            for (int c = 0; c < w.channels_out; ++c) {
                const int src_channel = w.both_channels ? c : 0;
                const int16_t want16 = base_sample(n, src_channel);
                const unsigned char* at = r.bytes.data() + start + width * (w.channels_out * n + c);
                if (w.eight_bit) {
                    ASSERT_EQ(*at, pcm8_table(ENC_UNSIGNED_8)[want16 >> 3]) << "sample " << n << " channel " << c;
                } else {
                    ASSERT_EQ(sample_at(at), want16) << "sample " << n << " channel " << c;
                }
            }
    }
}

// Every kernel row must give the same bytes and clip counts as the scalar row in every writer,
// so output does not depend on the processor.
// The writer of both channels at once continues the history and writes the bytes of the
// two-channel writer called for channel 0 and then channel 1, on every kernel row.
TEST(SynthFull, PairWriterEqualsTheTwoChannelWriterInTurns) {
    for (kernel_arch arch : supported_kernel_arches()) {
        SCOPED_TRACE(kernel_arch_name(arch));
        const kernel_row_in_use row(arch);
        const run_result turns = run_writer(path::stereo16, 40, 6);
        const run_result pair = run_writer(path::pair16, 40, 6);
        EXPECT_GT(turns.clips, 0);
        EXPECT_EQ(pair.clips, turns.clips);
        EXPECT_EQ(pair.fill, turns.fill);
        EXPECT_TRUE(pair.bytes == turns.bytes);
    }
}

TEST(SynthFull, EveryKernelRowGivesTheSameBytes) {
    build_pcm8_table(&test_synth, ENC_UNSIGNED_8);
    for (path p : {path::stereo16, path::stereo8, path::mono16, path::mono8, path::dup16,
                   path::dup8, path::pair16}) {
        SCOPED_TRACE(static_cast<int>(p));
        run_result base;
        {
            const kernel_row_in_use scalar(KERNEL_ARCH_SCALAR);
            base = run_writer(p, 48, 6);
        }
        EXPECT_GT(base.clips, 0);
        for (kernel_arch arch : supported_kernel_arches()) {
            SCOPED_TRACE(kernel_arch_name(arch));
            const kernel_row_in_use row(arch);
            const run_result fast = run_writer(p, 48, 6);
            EXPECT_EQ(fast.clips, base.clips);
            EXPECT_EQ(fast.fill, base.fill);
            EXPECT_TRUE(fast.bytes == base.bytes);
        }
    }
}

// The run writer of one channel continues the history and writes the bytes, fill offset and
// clip count of the one-channel writer called slot by slot: on every kernel row, for runs of
// every length a frame has (a granule is 18 slots, a Layer II granule 3, and 0 and 1 at the
// edges), starting at every position of the ring, at an even and an odd byte offset, with the
// equalizer off and on (it scales the bands of the run as the slot writer scales each slot's).
TEST(SynthFull, SlotRunWriterEqualsTheOneChannelWriterSlotBySlot) {
    const int runs[] = {18, 1, 0, 3, 17, 2, 18, 5, 16, 18, 7, 18};
    int total = 0;
    for (int n : runs) total += n;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-0.7f, 0.7f);
    std::vector<float> input(32 * total);
    for (float& x : input) x = value(rng);
    for (kernel_arch arch : supported_kernel_arches()) {
        const kernel_row_in_use row(arch);
        for (int equalizer : {0, 1}) {
            test_synth.equalizer_on = equalizer;
            for (int i = 0; i < 32; ++i) test_synth.equalizer_gain[0][i] = 0.5f + 0.05f * i;
            for (int start : {6, 7}) {
                SCOPED_TRACE(testing::Message() << kernel_arch_name(arch) << ", equalizer "
                                                << equalizer << ", offset " << start);
                std::vector<unsigned char> want(start + 64 * total + 16, 0xAA);
                std::vector<unsigned char> got = want;
                reset_full_synthesis();
                int want_fill = start, want_clips = 0;
                for (int n = 0; n < total; ++n) {
                    float slot[32];
                    std::copy_n(input.begin() + 32 * n, 32, slot);
                    want_clips += synth_full_mono16(&test_synth, slot, want.data(), &want_fill);
                }
                const int want_slot = test_synth.full_slot;
                const auto want_history = std::make_unique<synth_state>();
                std::memcpy(want_history->full_history, test_synth.full_history,
                            sizeof test_synth.full_history);

                reset_full_synthesis();
                int got_fill = start, got_clips = 0, at = 0;
                std::vector<float> bands = input;
                for (int n : runs) {
                    got_clips += synth_full_mono16_slots(
                        &test_synth, reinterpret_cast<float(*)[32]>(bands.data() + 32 * at), n,
                        got.data(), &got_fill);
                    at += n;
                }
                EXPECT_GT(want_clips, 0);
                EXPECT_EQ(got_clips, want_clips);
                EXPECT_EQ(got_fill, want_fill);
                EXPECT_EQ(test_synth.full_slot, want_slot);
                EXPECT_EQ(std::memcmp(test_synth.full_history, want_history->full_history,
                                      sizeof test_synth.full_history),
                          0);
                EXPECT_TRUE(got == want);
            }
        }
    }
    test_synth.equalizer_on = 0;
}
