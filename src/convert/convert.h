// Rate conversion and sample formats of the player: the decoder's floating-point PCM (in 16-bit
// units, full scale +-32768) goes through a streaming rate converter when the output runs at
// another rate than the synthesis, and is then rounded to the output's sample format (8, 16,
// 24 or 32 bits, or 32-bit float) into the PCM buffer.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// ---- Sample formats (unit sample_formats) ----
// Writes count samples of in (16-bit units) into out in encoding (an ENC_* code of
// src/output/output.h, host byte order as the 16-bit writers): integers are rounded to nearest
// (halves to even) and saturated, 8-bit codes through pcm8_table from the 16-bit sample, float
// is scaled to +-1.0 and never limited. Returns the number of saturated samples (0 for float).
// An encoding without a writer stores nothing and returns 0.
int write_float_samples(const double* in, int count, int encoding, unsigned char* out);

// ---- The rate converter (unit converter) ----
// Refusals of convert_start.
inline constexpr int CONVERT_BAD_PARAMETERS = -1;  // a rate <= 0 or a channel count not 1, 2
inline constexpr int CONVERT_NO_CONVERTER = -2;    // the library refused or had no memory
// Sets up conversion from input_rate_hz to output_rate_hz for channels (1 or 2) interleaved
// channels, with its memory allocated here, once: the per-frame calls allocate nothing. The
// converter's filter delay is compensated (output sample n lies at input time n / ratio), and
// a drain gives exactly round(input samples x ratio) output samples. Returns 1, or a refusal
// with the previous set-up gone.
int convert_start(long input_rate_hz, long output_rate_hz, int channels);
// True between a successful convert_start and convert_stop.
bool convert_active();
// Drops the converter (a set-up without rate conversion follows). Nothing is drained.
void convert_stop();
// How a PCM buffer that holds pcm_size bytes is handed on (the player's step: to the ring of a
// buffer process, or to the output); until it is set, flush_output.
using convert_hand_on_function = void (*)();
void convert_set_hand_on(convert_hand_on_function hand_on);
// Hands frames sample frames of in (channels doubles each) to the output: through the
// converter when it is active, else as they are. The samples are written in the output's
// format into the PCM buffer (pcm_buffer + pcm_fill), which is handed on whenever it holds
// pcm_size bytes. Returns the number of clipped samples written.
int convert_to_output(const double* in, int frames);
// End of a stream or of a run of it (end of input, a change of set-up): the samples the
// converter still holds are written to the output as convert_to_output does, and it is made
// ready for a new signal. Does nothing when the converter holds nothing. Returns the clip count.
int convert_drain();
// A jump in the stream: what the converter holds is dropped, and the next input sample is the
// start of a new signal.
void convert_clear();
