// The N:M synthesis: the converter's step arithmetic and its refusals, the positions each
// phase step emits (against the unrounded full-rate sums), equal frame counts of both
// channels, clip counts per copy, and the output layout and fill-offset advance of every
// writer.
#include <algorithm>
#include <random>

#include "output/output.h"
#include "synth/synth_test_util.h"

TEST(SynthResample, StepIsOutputPerInputInUnitsOf32768) {
    struct row {
        long in, out;
        int32_t step;
    };
    const row rows[] = {
        {44100, 48000, 35665},  {48000, 44100, 30105}, {32000, 44100, 45158},
        {44100, 8000, 5944},    {44100, 44100, 32768}, {44100, 88200, 65536},
        {11025, 88200, 262144}, {8000, 7000, 28672},   {95999, 95999, 32768},
    };
    for (const row& r : rows) {
        synth_resample_phase[0] = synth_resample_phase[1] = 0;
        init_resampler(r.in, r.out);
        EXPECT_EQ(synth_resample_step, r.step) << r.in << "->" << r.out;
        EXPECT_EQ(synth_resample_phase[0], 16384);
        EXPECT_EQ(synth_resample_phase[1], 16384);
    }
}

// The refusals change nothing and print nothing: the driver prints the message and ends the
// program (tests/e2e/test_rate_modes.py).
TEST(SynthResample, RefusesIllegalRatesAndMoreThanOneToEight) {
    struct row {
        long in, out;
        int result;
    };
    const row rows[] = {
        {11025, 96000, RESAMPLE_ILLEGAL_RATES},
        {96000, 48000, RESAMPLE_ILLEGAL_RATES},
        {0, 44100, RESAMPLE_ILLEGAL_RATES},
        {44100, 0, RESAMPLE_ILLEGAL_RATES},
        {44100, -8000, RESAMPLE_ILLEGAL_RATES},
        {-44100, 8000, RESAMPLE_ILLEGAL_RATES},
        {11025, 95999, RESAMPLE_RATIO_TOO_HIGH},
        {8000, 64001, RESAMPLE_RATIO_TOO_HIGH},
        {8000, 64000, 1},  // exactly 1:8
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.in << "->" << r.out);
        synth_resample_step = 1234;
        synth_resample_phase[0] = synth_resample_phase[1] = 99;
        testing::internal::CaptureStderr();
        EXPECT_EQ(init_resampler(r.in, r.out), r.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(synth_resample_step, r.result > 0 ? RESAMPLE_MAX_STEP : 1234);
        EXPECT_EQ(synth_resample_phase[1], r.result > 0 ? RESAMPLE_ONE / 2 : 99);
    }
}

// Two-channel random input at several steps, down and up: the phase, started at half a sample,
// gains the step at every position and emits the truncated full-rate sum of that position once
// per whole sample it passes. Both channels write the same frames, the offset ends 4 bytes per
// frame further, each stored copy of a clipped sample counts, and the long-run count follows
// the step.
TEST(SynthResample, EmitsEachPositionAsOftenAsThePhasePassesWholeSamples) {
    build_synthesis_tables(32768);
    const int32_t steps[] = {32768, 35665, 30105, 45158, 5944, 65536, 262144, 1};
    constexpr int slots = 300;
    for (int32_t step : steps) {
        SCOPED_TRACE(step);
        reset_resample_synthesis(step);
        full_rate_sums shadow;
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> value(-0.45f, 0.45f);
        int32_t p = 16384;
        long total = 0;
        int clips = 0;
        int expected_clips = 0;
        std::vector<unsigned char> out(4 * 256 + 8);
        for (int n = 0; n < slots; ++n) {
            int fill = 4;
            int local = fill;
            double sums[2][32];
            for (int ch = 0; ch < 2; ++ch) {
                float s[32];
                for (float& x : s) x = ch == 0 ? value(rng) : 0.5f * value(rng);
                shadow.run(s, ch, sums[ch]);
                clips += synth_resample_stereo16(s, ch, out.data(), ch == 0 ? &local : &fill);
            }
            ASSERT_EQ(local, fill);
            int frames = 0;
            for (int j = 0; j < 32; ++j)
                for (p += step; p > 32767; p -= 32768, ++frames)
                    for (int ch = 0; ch < 2; ++ch) {
                        bool clipped;
                        const int want = expected_truncated(sums[ch][j], &clipped);
                        expected_clips += clipped;
                        ASSERT_EQ(sample_at(out.data() + 4 + 4 * frames + 2 * ch), want)
                            << "slot " << n << " position " << j << " ch " << ch;
                    }
            ASSERT_EQ(fill, 4 + 4 * frames) << "slot " << n;
            ASSERT_LE(frames, 256);
            if (step == 262144) {
                ASSERT_EQ(frames, 256);
            }
            total += frames;
        }
        EXPECT_EQ(clips, expected_clips);
        if (step >= 32768) {
            EXPECT_GT(clips, 0);
        }
        EXPECT_NEAR(double(total), double(slots) * 32 * step / 32768, 1.0);
    }
}

// Channel 1 starts every slot from channel 0's phase: after one-channel slots, which move only
// channel 0's phase, both channels of a two-channel slot still write the same frames.
TEST(SynthResample, ChannelOneTakesChannelZerosPhase) {
    build_synthesis_tables(32768);
    reset_resample_synthesis(30105);
    std::vector<unsigned char> out(4 * 256);
    float s[32] = {};
    for (int n = 0; n < 3; ++n) {
        int fill = 0;
        synth_resample_mono16(s, out.data(), &fill);
    }
    for (int n = 0; n < 8; ++n) {
        int fill = 0;
        int local = fill;
        synth_resample_stereo16(s, 0, out.data(), &local);
        synth_resample_stereo16(s, 1, out.data(), &fill);
        ASSERT_EQ(fill, local) << "slot " << n;
    }
}

// Every writer's bytes follow from the two-channel 16-bit output of the same input at the same
// step, the offset advances by the bytes of the frames emitted, and nothing outside is touched.
TEST(SynthResample, WritersLayOutSamplesAndAdvanceTheFillOffset) {
    build_synthesis_tables(32768);
    build_pcm8_table(ENC_UNSIGNED_8);
    const writer_set w{synth_resample_stereo16, synth_resample_stereo8, synth_resample_mono16,
                       synth_resample_mono8,    synth_resample_dup16,   synth_resample_dup8};
    for (int32_t step : {5944, 35665, 262144}) {
        SCOPED_TRACE(step);
        expect_writer_layouts(
            w, [step] { reset_resample_synthesis(step); }, 12, 4 * 256);
    }
}
