// The streaming rate converter between the synthesis and the output: libsoxr at its high
// quality setting (20-bit precision, linear phase, the pass band to 91% of the lower Nyquist
// frequency), fed with the frames' floating-point PCM in 16-bit units, its output rounded to
// the output's sample format in pieces that fit the PCM buffer.
// SPDX-License-Identifier: MIT
#include <soxr.h>

#include <algorithm>

#include "convert/convert.h"
#include "driver/driver.h"
#include "output/output.h"

namespace {

// Output frames taken from the converter per call: every call's output goes straight to the
// sample writers, so this bounds the one buffer the converter writes into.
constexpr int CONVERT_CHUNK_FRAMES = 2048;
constexpr int CONVERT_MAX_CHANNELS = 2;

soxr_t converter = nullptr;
int converter_channels = 0;
bool holds_signal = false;  // input was fed since the last drain or clear
alignas(16) double chunk[CONVERT_CHUNK_FRAMES * CONVERT_MAX_CHANNELS];
convert_hand_on_function hand_on_full_buffer = nullptr;

// Writes frames sample frames of in to the PCM buffer in the output's format, flushing it
// whenever it holds pcm_size bytes. Returns the clip count.
int put_frames(const double* in, int frames) {
    const int channels = audio_out.channels > 0 ? audio_out.channels : 1;
    const int frame_bytes = channels * encoding_sample_bytes(audio_out.format);
    int clips = 0;
    while (frames > 0) {
        // The PCM buffer keeps spare room behind pcm_size for the piece that crosses it.
        const int room = std::max((pcm_size - pcm_fill) / frame_bytes, 1);
        const int n = std::min(frames, room);
        clips += write_float_samples(in, n * channels, audio_out.format, pcm_buffer + pcm_fill);
        pcm_fill += n * frame_bytes;
        in += n * channels;
        frames -= n;
        trim_pcm();
        if (pcm_fill < pcm_size) continue;
        if (hand_on_full_buffer)
            hand_on_full_buffer();
        else
            flush_output(param.output_mode, &audio_out);
    }
    return clips;
}

}  // namespace

void convert_set_hand_on(convert_hand_on_function hand_on) {
    hand_on_full_buffer = hand_on;
}

int convert_start(long input_rate_hz, long output_rate_hz, int channels) {
    convert_stop();
    if (input_rate_hz <= 0 || output_rate_hz <= 0 || channels < 1 ||
        channels > CONVERT_MAX_CHANNELS)
        return CONVERT_BAD_PARAMETERS;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // no threads of its own
    soxr_error_t error = nullptr;
    converter = soxr_create(double(input_rate_hz), double(output_rate_hz), unsigned(channels),
                            &error, &io, &quality, &runtime);
    if (error != nullptr || converter == nullptr) {
        if (converter != nullptr) soxr_delete(converter);
        converter = nullptr;
        return CONVERT_NO_CONVERTER;
    }
    converter_channels = channels;
    holds_signal = false;
    return 1;
}

bool convert_active() {
    return converter != nullptr;
}

void convert_stop() {
    if (converter != nullptr) soxr_delete(converter);
    converter = nullptr;
    holds_signal = false;
}

int convert_to_output(const double* in, int frames) {
    if (frames <= 0) return 0;
    if (converter == nullptr) return put_frames(in, frames);
    holds_signal = true;
    int clips = 0;
    size_t left = size_t(frames);
    size_t made;
    do {
        size_t taken = 0;
        made = 0;
        soxr_process(converter, in, left, &taken, chunk, CONVERT_CHUNK_FRAMES, &made);
        in += taken * size_t(converter_channels);
        left -= taken;
        clips += put_frames(chunk, int(made));
    } while (left > 0 || made == CONVERT_CHUNK_FRAMES);
    return clips;
}

int convert_drain() {
    if (converter == nullptr || !holds_signal) return 0;
    int clips = 0;
    size_t made;
    do {
        made = 0;
        soxr_process(converter, nullptr, 0, nullptr, chunk, CONVERT_CHUNK_FRAMES, &made);
        clips += put_frames(chunk, int(made));
    } while (made > 0);
    convert_clear();
    return clips;
}

void convert_clear() {
    if (converter != nullptr && holds_signal) soxr_clear(converter);
    holds_signal = false;
}
