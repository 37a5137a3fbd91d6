// Synthesis: the polyphase synthesis filterbank of ISO/IEC 11172-3 (2.4.3.2, Annex A Figure
// A.2) split into the 64-point DCT and the windowing, the sample writers of every rate family,
// the equalizer and the 16-to-8-bit conversion tables.
#pragma once

#include <cstdint>

// Two-channel writer: band samples (32 floats, may be modified), channel 0 or 1, start of the
// sample buffer, byte offset at which this slot's output starts (each call advances the offset
// it is given: callers pass a copy for channel 0 and the real offset for channel 1, and must
// call channel 0 first in every slot). Returns the number of clipped samples.
using synth_function = int (*)(float* bands, int channel, unsigned char* out, int* fill);
// One-channel writer: always uses channel 0's history and equalizer row.
using synth_mono_function = int (*)(float* bands, unsigned char* out, int* fill);
// Both channels' slot at once (bands0 channel 0, bands1 channel 1): the output and the
// history of the two-channel writer called for channel 0 and then channel 1.
using synth_pair_function = int (*)(float* bands0, float* bands1, unsigned char* out, int* fill);

// Where the samples of a frame go: the caller's buffer and the bytes written into it so far. The
// writers store each slot at data + fill and advance fill; the caller keeps room for the frame
// (frame_pcm_bytes_max) behind fill.
struct pcm_out {
    unsigned char* data;
    int fill;
};

struct frame;
// The most bytes the writers store for the frame fr describes, at its rate mode (N:M
// conversion synthesises at 1:1), with sample_frame_bytes bytes per output sample frame
// (channels times bytes per sample).
int frame_pcm_bytes_max(const frame* fr, int sample_frame_bytes);
// Its largest value: 36 slots of 32 samples, two channels of doubles (the floating-point
// family).
inline constexpr int FRAME_PCM_MAX_BYTES = 36 * 32 * 2 * 8;

// Writer kinds, widths and rate modes of synth_table.
inline constexpr int SYNTH_KIND_STEREO = 0;
inline constexpr int SYNTH_KIND_DUPLICATE = 1;
inline constexpr int SYNTH_KIND_MONO = 2;
inline constexpr int SYNTH_WIDTH_16 = 0;
inline constexpr int SYNTH_WIDTH_8 = 1;
inline constexpr int SYNTH_WIDTH_FLOAT = 2;
inline constexpr int SYNTH_WIDTHS = 3;
inline constexpr int SYNTH_RATE_MODES = 3;  // 1:1, 2:1, 4:1

// One entry of synth_table: kind 0 entries use stereo, kinds 1 and 2 use mono (the other
// pointer is null); pair, where not null, does both channels of stereo in one call.
struct synth_entry {
    synth_function stereo;
    synth_mono_function mono;
    synth_pair_function pair = nullptr;
};
extern const synth_entry synth_table[3][SYNTH_WIDTHS][SYNTH_RATE_MODES];
// The writers the layer decoders hand every time slot to: stereo for two-channel output, mono
// when one channel is output. Chosen from synth_table by the driver for the output encoding and
// rate mode; both null until then.
extern synth_entry synth_writers;

// Both channels of one slot into out through synth_writers: the pair writer where there is
// one, else the two-channel writer, channel 0 first. Returns the clip count.
inline int synth_write_stereo(float* s0, float* s1, pcm_out* out) {
    if (synth_writers.pair) return synth_writers.pair(s0, s1, out->data, &out->fill);
    int fill = out->fill;
    const int clip = synth_writers.stereo(s0, 0, out->data, &fill);
    return clip + synth_writers.stereo(s1, 1, out->data, &out->fill);
}

// Fills dct_twiddle and synth_window for the given output scale (32768 = 16-bit full scale) and
// chooses the row of DCT and windowing kernels for this processor (the only place the choice
// is made; every row gives the same samples). Must run before the first writer call.
void build_synthesis_tables(int32_t output_scale);

// ---- 1:1 family ----
// Each writer synthesises one slot (32 samples per channel) into out + *fill and advances *fill
// by the bytes of one slot in its format: stereo16 and dup16 128, mono16, stereo8 and dup8 64,
// mono8 32. Samples are rounded halves to even and saturated; the result counts saturated
// samples. The 8-bit writers need build_pcm8_table first. There is no capacity check: the
// caller keeps room for one slot past its flush threshold.
int synth_full_stereo16(float* bands, int channel, unsigned char* out, int* fill);
int synth_full_pair16(float* bands0, float* bands1, unsigned char* out, int* fill);
int synth_full_stereo8(float* bands, int channel, unsigned char* out, int* fill);
int synth_full_mono16(float* bands, unsigned char* out, int* fill);
int synth_full_mono8(float* bands, unsigned char* out, int* fill);
int synth_full_dup16(float* bands, unsigned char* out, int* fill);
int synth_full_dup8(float* bands, unsigned char* out, int* fill);

// ---- 2:1 and 4:1 families ----
// The 1:1 synthesis at every second (half) or fourth (quarter) output position, on histories
// of their own: 16 or 8 samples per slot and channel, and fill offset advances of a half or a
// quarter of the 1:1 writers'. Samples are truncated toward zero; an unrounded sum above
// 32767.0 or below -32768.0 is saturated and counted.
int synth_half_stereo16(float* bands, int channel, unsigned char* out, int* fill);
int synth_half_stereo8(float* bands, int channel, unsigned char* out, int* fill);
int synth_half_mono16(float* bands, unsigned char* out, int* fill);
int synth_half_mono8(float* bands, unsigned char* out, int* fill);
int synth_half_dup16(float* bands, unsigned char* out, int* fill);
int synth_half_dup8(float* bands, unsigned char* out, int* fill);
int synth_quarter_stereo16(float* bands, int channel, unsigned char* out, int* fill);
int synth_quarter_stereo8(float* bands, int channel, unsigned char* out, int* fill);
int synth_quarter_mono16(float* bands, unsigned char* out, int* fill);
int synth_quarter_mono8(float* bands, unsigned char* out, int* fill);
int synth_quarter_dup16(float* bands, unsigned char* out, int* fill);
int synth_quarter_dup8(float* bands, unsigned char* out, int* fill);

// ---- Floating-point family ----
// The 1:1, 2:1 and 4:1 synthesis, each on a history of its own, storing each unrounded sum as a
// double in 16-bit units (output scale 32768: full scale is +-32768.0), with no saturation: the
// player's converter and sample writers take it from there (a float would round the sums to
// 24 significant bits, too few for 24-bit samples of loud signals). Layout as the 16-bit
// writers with 8 bytes a sample (stereo and dup 512 bytes a 1:1 slot, mono 256; a half or a
// quarter of that at 2:1 and 4:1); the result, a clip count, is always 0.
int synth_float_full_stereo(float* bands, int channel, unsigned char* out, int* fill);
int synth_float_full_mono(float* bands, unsigned char* out, int* fill);
int synth_float_full_dup(float* bands, unsigned char* out, int* fill);
int synth_float_half_stereo(float* bands, int channel, unsigned char* out, int* fill);
int synth_float_half_mono(float* bands, unsigned char* out, int* fill);
int synth_float_half_dup(float* bands, unsigned char* out, int* fill);
int synth_float_quarter_stereo(float* bands, int channel, unsigned char* out, int* fill);
int synth_float_quarter_mono(float* bands, unsigned char* out, int* fill);
int synth_float_quarter_dup(float* bands, unsigned char* out, int* fill);

// ---- Equalizer ----
extern int32_t equalizer_on;          // 1: the writers scale the subbands by equalizer_gain
extern float equalizer_gain[2][32];   // per channel and subband
// Multiplies the 32 band samples by the channel's factors when equalizer_on is set.
void apply_equalizer(float* bands, int channel);

// ---- 16-to-8-bit conversion ----
// Byte for a 16-bit sample s at pcm8_table[s >> 3], indexes -4096..4095.
extern unsigned char* pcm8_table;
// 8-bit encodings of build_pcm8_table; the output's ENC_* codes have the same values.
inline constexpr int PCM8_UNSIGNED = 0x01;
inline constexpr int PCM8_SIGNED = 0x02;
inline constexpr int PCM8_ULAW = 0x04;
// Fills pcm8_table for the 8-bit encoding code: unsigned, signed, mu-law style, and zeros for
// a-law or any other code. Allocates the storage on the first call and reuses it; a call for
// the encoding the table already holds does nothing. Returns 1, or -1 (pcm8_table left null) when the storage cannot be
// allocated.
int build_pcm8_table(int encoding);
