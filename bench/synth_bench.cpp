// 1:1 synthesis per writer: one call is one time slot (32 subband samples in, 32 samples out
// per channel), the two-channel writers are measured as the channel-0 and channel-1 calls of
// one slot. Also the DCT alone and each windowing kernel alone.
// SPDX-License-Identifier: MIT
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "output/output.h"
#include "synth/synth.h"
#include "synth/synth_internal.h"

namespace {

// 64 slots of random band samples per channel, cycled through.
constexpr int INPUT_SLOTS = 64;

struct bench_input {
    std::vector<float> bands[2];
    // The fixed seed gives each benchmark the same samples, so timings can be compared. Each
    // vector holds its slots back to back, 32 floats apiece.
    bench_input() {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> value(-0.05f, 0.05f);
        for (auto& b : bands) {
            b.resize(32 * INPUT_SLOTS);
            for (float& x : b) x = value(rng);
        }
    }
};

synth_state bench_synth;  // the state the writers under measurement run on

void prepare() {
    build_pcm8_table(&bench_synth, ENC_UNSIGNED_8);
}

// Runs call(bands, channel, out) for each measured slot with fresh band samples per channel.
template <typename call_function>
void run_slots(benchmark::State& state, int channels, call_function call) {
    prepare();
    bench_input in;
    alignas(16) unsigned char out[256];
    float s[32];
    int n = 0;
    for (auto _ : state) {
        for (int ch = 0; ch < channels; ++ch) {
            const float* src = &in.bands[ch][32 * (n % INPUT_SLOTS)];
            // The writers take a non-const pointer, so they get a scratch copy and the stored
            // bands stay unchanged when the slots come round again. The copy is part of the
            // measured time.
            std::copy(src, src + 32, s);
            benchmark::DoNotOptimize(call(s, ch, out));
        }
        benchmark::ClobberMemory();
        ++n;
    }
    // Samples are counted per channel: a two-channel slot adds 64 items, a one-channel slot 32.
    state.SetItemsProcessed(state.iterations() * channels * 32);
}

template <synth_function writer>
void BM_synth_full_two_channel(benchmark::State& state) {
    int fill = 0;
    run_slots(state, 2, [&fill](float* s, int ch, unsigned char* out) {
        int local = 0;
        return writer(&bench_synth, s, ch, out, ch == 0 ? &local : (fill = 0, &fill));
    });
}

template <synth_mono_function writer>
void BM_synth_full_one_channel(benchmark::State& state) {
    run_slots(state, 1, [](float* s, int, unsigned char* out) {
        int fill = 0;
        return writer(&bench_synth, s, out, &fill);
    });
}

void BM_dct64_slot(benchmark::State& state) {
    prepare();
    bench_input in;
    // The extra element makes index 256 of a and 240 of b valid.
    alignas(16) float a[16 * 16 + 1];
    alignas(16) float b[16 * 15 + 1];
    int n = 0;
    for (auto _ : state) {
        dct_matrixing(a, b, &in.bands[0][32 * (n++ % INPUT_SLOTS)]);
        benchmark::ClobberMemory();
    }
}

// The windowing of one kernel row.
void BM_window_full_slot(benchmark::State& state, kernel_arch arch) {
    prepare();
    if (!kernel_arch_is_supported(arch)) {
        state.SkipWithError("the processor lacks this instruction set");
        return;
    }
    const window_function kernel = synth_kernel_table[arch].window_full;
    alignas(64) double bank[SYNTH_BANK_SIZE];
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (double& x : bank) x = value(rng);
    alignas(16) double sums[32];
    int b = 1;
    for (auto _ : state) {
        kernel(&bench_synth.window, bank, b, sums);
        benchmark::DoNotOptimize(sums);
        b = (b + 2) & 15;
    }
}

}  // namespace

BENCHMARK(BM_synth_full_two_channel<synth_full_stereo16>)->Name("synth_full_stereo16/slot");
BENCHMARK(BM_synth_full_two_channel<synth_full_stereo8>)->Name("synth_full_stereo8/slot");
BENCHMARK(BM_synth_full_one_channel<synth_full_mono16>)->Name("synth_full_mono16/slot");
BENCHMARK(BM_synth_full_one_channel<synth_full_mono8>)->Name("synth_full_mono8/slot");
BENCHMARK(BM_synth_full_one_channel<synth_full_dup16>)->Name("synth_full_dup16/slot");
BENCHMARK(BM_synth_full_one_channel<synth_full_dup8>)->Name("synth_full_dup8/slot");
BENCHMARK(BM_dct64_slot)->Name("dct64/slot");

int main(int argc, char** argv) {
    for (int a = 0; a < KERNEL_ARCHES; ++a)
        benchmark::RegisterBenchmark(
            (std::string("window_full_") + kernel_arch_name(kernel_arch(a)) + "/slot").c_str(),
            BM_window_full_slot, kernel_arch(a));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
