// N:M rate-converting synthesis: the full-rate polyphase synthesis of ISO/IEC 11172-3
// (2.4.3.2) on a history ring of its own, with a fixed-point phase per channel that emits each
// full-rate position zero, one or several times (dropping positions when converting down,
// holding them when converting up), truncating conversion to 16 bits, and the six writers.
#include <algorithm>

#include "synth/synth.h"
#include "synth/synth_internal.h"

alignas(64) double synth_resample_history[2][2][SYNTH_BANK_SIZE];
int synth_resample_slot = 1;
int32_t synth_resample_step = RESAMPLE_ONE;
int32_t synth_resample_phase[2] = {RESAMPLE_ONE / 2, RESAMPLE_ONE / 2};

namespace {

constexpr long MAX_RATE = 95999;
constexpr int PCM_SPARE = 8;  // spare copies of the last position (see resample_core)
static_assert(RESAMPLE_ONE == 1 << 15);

// One slot of channel ch (0 or 1): equalizer, counter and phase hand-over, DCT into the ring,
// then the phase walk over the 32 positions. Stores the emitted samples in pcm (at most
// RESAMPLE_MAX_FRAMES, with room for PCM_SPARE more) and their clip count in *clips; returns
// the number emitted.
int resample_core(float* bands, int ch, int16_t* pcm, int* clips) {
    if (equalizer_file) apply_equalizer(bands, ch);
    int32_t p;
    if (ch == 0) {
        synth_resample_slot = (synth_resample_slot - 1) & 15;
        p = synth_resample_phase[0];
        synth_resample_phase[1] = p;  // channel 1 of this slot emits as many samples
    } else {
        p = synth_resample_phase[1];
    }
    int b;
    const double* bank = synth_ring_dct(synth_resample_history[ch], synth_resample_slot, bands, &b);
    // init_resampler keeps the step within 1:8 and the phases below one sample; the clamps keep
    // values set any other way from writing past the 256 frames of pcm or overflowing.
    const int32_t step = std::clamp(synth_resample_step, int32_t{0}, RESAMPLE_MAX_STEP);
    p = std::clamp(p, int32_t{0}, RESAMPLE_ONE - 1);
    int n = 0;
    int c = 0;
    if (step >= RESAMPLE_ONE / 2) {
        // Most positions emit (at least once): windowing them all at once is cheaper, and so
        // is storing eight copies of every sample and keeping as many as the phase passes
        // whole samples (0..8; pcm has room for the spare copies) instead of branching.
        alignas(32) double sums[SYNTH_SLOT_SAMPLES];
        synth_kernels_in_use->window_full(bank, b, sums);
        for (int j = 0; j < SYNTH_SLOT_SAMPLES; ++j) {
            p += step;
            const int copies = p >> 15;
            p &= RESAMPLE_ONE - 1;
            int clipped = 0;
            const int16_t s = truncate_sample(sums[j], &clipped);
            for (int k = 0; k < PCM_SPARE; ++k) pcm[n + k] = s;
            n += copies;
            c += clipped * copies;  // every copy counts
        }
    } else {
        for (int j = 0; j < SYNTH_SLOT_SAMPLES; ++j) {
            p += step;
            if (p < RESAMPLE_ONE) continue;
            pcm[n++] = truncate_sample(synth_kernels_in_use->window_position(bank, b, j), &c);
            p -= RESAMPLE_ONE;  // step below 1: a position emits at most once
        }
    }
    synth_resample_phase[ch] = p;
    *clips = c;
    return n;
}

}  // namespace

int init_resampler(long stream_rate, long output_rate) {
    // Rates of 0 or below have no meaning and would divide by zero or step backwards.
    if (output_rate > MAX_RATE || stream_rate > MAX_RATE || stream_rate <= 0 || output_rate <= 0)
        return RESAMPLE_ILLEGAL_RATES;
    const long long step = static_cast<long long>(output_rate) * RESAMPLE_ONE / stream_rate;
    if (step > RESAMPLE_MAX_STEP) return RESAMPLE_RATIO_TOO_HIGH;
    synth_resample_step = static_cast<int32_t>(step);
    synth_resample_phase[0] = synth_resample_phase[1] = RESAMPLE_ONE / 2;
    return 1;
}

int64_t resampled_samples(int64_t input_samples) {
    // Every input sample adds the step to the phase, which starts at half a sample; an output
    // sample is due each time it passes a whole one.
    return (input_samples * synth_resample_step + RESAMPLE_ONE / 2) / RESAMPLE_ONE;
}

namespace {

// The writers: the frames of one slot into the output at *fill, then the offset past them
// (frame bytes a frame).
template <void (*put)(const int16_t*, int, int, unsigned char*), int FRAME_BYTES>
int two_channel(float* bands, int channel, unsigned char* out, int* fill) {
    const int ch = channel != 0;
    int16_t pcm[RESAMPLE_MAX_FRAMES + PCM_SPARE];
    int clips;
    const int n = resample_core(bands, ch, pcm, &clips);
    put(pcm, n, ch, out + *fill);
    *fill += FRAME_BYTES * n;
    return clips;
}

template <void (*put)(const int16_t*, int, unsigned char*), int FRAME_BYTES>
int one_channel(float* bands, unsigned char* out, int* fill) {
    int16_t pcm[RESAMPLE_MAX_FRAMES + PCM_SPARE];
    int clips;
    const int n = resample_core(bands, 0, pcm, &clips);
    put(pcm, n, out + *fill);
    *fill += FRAME_BYTES * n;
    return clips;
}

}  // namespace

int synth_resample_stereo16(float* bands, int channel, unsigned char* out, int* fill) {
    return two_channel<put_stereo16, 4>(bands, channel, out, fill);
}
int synth_resample_stereo8(float* bands, int channel, unsigned char* out, int* fill) {
    return two_channel<put_stereo8, 2>(bands, channel, out, fill);
}
int synth_resample_mono16(float* bands, unsigned char* out, int* fill) {
    return one_channel<put_mono16, 2>(bands, out, fill);
}
int synth_resample_mono8(float* bands, unsigned char* out, int* fill) {
    return one_channel<put_mono8, 1>(bands, out, fill);
}
int synth_resample_dup16(float* bands, unsigned char* out, int* fill) {
    return one_channel<put_dup16, 4>(bands, out, fill);
}
int synth_resample_dup8(float* bands, unsigned char* out, int* fill) {
    return one_channel<put_dup8, 2>(bands, out, fill);
}
