// Synthesis: the polyphase synthesis filterbank of ISO/IEC 11172-3 (2.4.3.2, Annex A Figure
// A.2) split into the 64-point DCT and the windowing, the sample writers of every rate family,
// the equalizer and the 16-to-8-bit conversion tables.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "synth/instruction_sets.h"

struct synth_state;

// Two-channel writer: the decoder's synthesis state, band samples (32 floats, may be modified),
// channel 0 or 1, start of the sample buffer, byte offset at which this slot's output starts
// (each call advances the offset it is given: callers pass a copy for channel 0 and the real
// offset for channel 1, and must call channel 0 first in every slot). Returns the number of
// clipped samples.
using synth_function = int (*)(synth_state* st, float* bands, int channel, unsigned char* out,
                               int* fill);
// One-channel writer: always uses channel 0's history and equalizer row.
using synth_mono_function = int (*)(synth_state* st, float* bands, unsigned char* out, int* fill);
// Both channels' slot at once (bands0 channel 0, bands1 channel 1): the output and the
// history of the two-channel writer called for channel 0 and then channel 1.
using synth_pair_function = int (*)(synth_state* st, float* bands0, float* bands1,
                                    unsigned char* out, int* fill);
// n consecutive slots of one channel (bands[0] first): the output and the history of the
// one-channel writer called for each in turn.
using synth_mono_slots_function = int (*)(synth_state* st, float (*bands)[32], int n,
                                          unsigned char* out, int* fill);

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
// pointer is null); pair, where not null, does both channels of stereo in one call, and
// mono_slots, where not null, a run of one-channel slots.
struct synth_entry {
    synth_function stereo;
    synth_mono_function mono;
    synth_pair_function pair = nullptr;
    synth_mono_slots_function mono_slots = nullptr;
};
extern const synth_entry synth_table[3][SYNTH_WIDTHS][SYNTH_RATE_MODES];

// Bank geometry of the history rings: 17 rows of 16 columns (row r, column k at 16r + k).
inline constexpr int SYNTH_BANK_COLUMNS = 16;
inline constexpr int SYNTH_BANK_ROWS = 17;
inline constexpr int SYNTH_BANK_SIZE = SYNTH_BANK_ROWS * SYNTH_BANK_COLUMNS;

// Geometry of one slot and of the window rows.
inline constexpr int SYNTH_SLOT_SAMPLES = 32;
inline constexpr int SYNTH_WINDOW_COLUMNS = 32;
inline constexpr int SYNTH_FOLDED_OFFSETS = 8;
// The output scale of 16-bit full scale.
inline constexpr int32_t SYNTH_FULL_SCALE = 32768;

// The synthesis window of one output scale in the forms the windowing kernels read, built from
// the prototype window of ISO/IEC 11172-3 Table 3-B.3 with the scale folded in (W(i) =
// -output_scale * D[i], rounded once to single precision; see build_synthesis_window).
struct synth_window {
    // For the window offset o = 16 - b (b = 2i + 1), folded[i][j] holds the 16 factors of
    // sample j's taps, so that the sample is the plain dot product with its bank row: (-1)^t
    // W[32j + o + t] for j < 16 (row j), the even taps of row 16 with zeros between them for
    // j = 16, and -Wr[32r + o + t] for j = 17..31 (row r = 32 - j, reversed window).
    alignas(64) float folded[SYNTH_FOLDED_OFFSETS][SYNTH_SLOT_SAMPLES][SYNTH_BANK_COLUMNS];
    // The window rows W[32m + c] (m = 0..16, the 16 values of a row twice) in double precision,
    // and the rows reversed: reversed[32m + c] = forward[32m + 31 - c]. The reversed rows let
    // the samples 17..31 read their taps in the same ascending order as the samples 0..15.
    alignas(64) double forward[SYNTH_BANK_ROWS * SYNTH_WINDOW_COLUMNS];
    alignas(64) double reversed[(SYNTH_BANK_ROWS - 1) * SYNTH_WINDOW_COLUMNS];
    int32_t output_scale;  // the scale it was built for (SYNTH_FULL_SCALE: 16-bit full scale)

    synth_window();  // of SYNTH_FULL_SCALE (a copy of the one built on the first call)
    explicit synth_window(int32_t scale);
    void build(int32_t scale);  // rebuilds every form for another scale
};

struct synth_kernels;
// The synthesis kernel row of arch (synth_kernel_table, for every kernel_arch of the build).
const synth_kernels* synth_kernels_of(kernel_arch arch);

// The synthesis state of one decoder: the history rings of every rate family, the equalizer,
// the writers chosen for its output, the window of its output scale and its kernel row. A zero
// history and slot counter 1 is the state of a new stream. The writers change nothing else.
struct synth_state {
    // The 1:1 family: [channel][bank][row * 16 + column] and the shared slot counter (0..15).
    alignas(64) float full_history[2][2][SYNTH_BANK_SIZE] = {};
    // The 2:1 and 4:1 families': each family has its own, so a change of rate mode continues
    // from where the new family stopped.
    alignas(64) double half_history[2][2][SYNTH_BANK_SIZE] = {};
    alignas(64) double quarter_history[2][2][SYNTH_BANK_SIZE] = {};
    // The floating-point family's, one per rate mode (1:1, 2:1, 4:1): the N:M conversion, whose
    // input is the float 1:1 synthesis, starts from a zero history next to the 16-bit writers
    // as any new family does.
    alignas(64) double float_history[SYNTH_RATE_MODES][2][2][SYNTH_BANK_SIZE] = {};
    int32_t full_slot = 1;
    int32_t half_slot = 1;
    int32_t quarter_slot = 1;
    int32_t float_slot[SYNTH_RATE_MODES] = {1, 1, 1};
    int32_t equalizer_on = 0;          // 1: the writers scale the subbands by equalizer_gain
    float equalizer_gain[2][32] = {};  // per channel and subband
    // The writers the layer decoders hand every time slot to: stereo for two-channel output,
    // mono when one channel is output. Chosen from synth_table for the output encoding and rate
    // mode; both null until then.
    synth_entry writers = {nullptr, nullptr};
    const unsigned char* pcm8 = nullptr;  // the 8-bit writers' table (build_pcm8_table)
    // The kernels every writer calls: the machine's row unless select_kernel_arch chose
    // another (every row gives the same samples).
    const synth_kernels* kernels = synth_kernels_of(machine_kernel_arch());
    synth_window window;  // of output scale SYNTH_FULL_SCALE until build_synthesis_window
};

// Both channels of one slot into out through st's writers: the pair writer where there is
// one, else the two-channel writer, channel 0 first. Returns the clip count.
inline int synth_write_stereo(synth_state* st, float* s0, float* s1, pcm_out* out) {
    if (st->writers.pair) return st->writers.pair(st, s0, s1, out->data, &out->fill);
    int fill = out->fill;
    const int clip = st->writers.stereo(st, s0, 0, out->data, &fill);
    return clip + st->writers.stereo(st, s1, 1, out->data, &out->fill);
}
// The one-channel writer of st for one slot into out.
inline int synth_write_mono(synth_state* st, float* s, pcm_out* out) {
    return st->writers.mono(st, s, out->data, &out->fill);
}
// The one-channel writer of st for the n slots s[0..n-1] into out: the run writer where there
// is one, else one slot after the other.
inline int synth_write_mono_slots(synth_state* st, float (*s)[32], int n, pcm_out* out) {
    if (st->writers.mono_slots) return st->writers.mono_slots(st, s, n, out->data, &out->fill);
    int clip = 0;
    for (int i = 0; i < n; ++i) clip += st->writers.mono(st, s[i], out->data, &out->fill);
    return clip;
}

// Rebuilds st's window for the given output scale (SYNTH_FULL_SCALE = 16-bit full scale): -f,
// ReplayGain and the volume keys. Takes effect from the next slot; the histories stay.
void build_synthesis_window(synth_state* st, int32_t output_scale);
// Puts st's writers on the kernel row of arch (one of this processor's: kernel_arch_is_supported).
void select_kernel_arch(synth_state* st, kernel_arch arch);

// ---- 1:1 family ----
// Each writer synthesises one slot (32 samples per channel) into out + *fill and advances *fill
// by the bytes of one slot in its format: stereo16 and dup16 128, mono16, stereo8 and dup8 64,
// mono8 32. Samples are rounded halves to even and saturated; the result counts saturated
// samples. The 8-bit writers need build_pcm8_table first. There is no capacity check: the
// caller keeps room for one slot past its flush threshold.
int synth_full_stereo16(synth_state* st, float* bands, int channel, unsigned char* out, int* fill);
int synth_full_pair16(synth_state* st, float* bands0, float* bands1, unsigned char* out, int* fill);
int synth_full_stereo8(synth_state* st, float* bands, int channel, unsigned char* out, int* fill);
int synth_full_mono16(synth_state* st, float* bands, unsigned char* out, int* fill);
int synth_full_mono8(synth_state* st, float* bands, unsigned char* out, int* fill);
// synth_full_mono16 for the n slots bands[0..n-1] (a mono_slots writer).
int synth_full_mono16_slots(synth_state* st, float (*bands)[SYNTH_SLOT_SAMPLES], int n,
                            unsigned char* out, int* fill);
int synth_full_dup16(synth_state* st, float* bands, unsigned char* out, int* fill);
int synth_full_dup8(synth_state* st, float* bands, unsigned char* out, int* fill);

// ---- 2:1 and 4:1 families ----
// The 1:1 synthesis at every second (half) or fourth (quarter) output position, on histories
// of their own: 16 or 8 samples per slot and channel, and fill offset advances of a half or a
// quarter of the 1:1 writers'. Samples are truncated toward zero; an unrounded sum above
// 32767.0 or below -32768.0 is saturated and counted.
int synth_half_stereo16(synth_state* st, float* bands, int channel, unsigned char* out, int* fill);
int synth_half_stereo8(synth_state* st, float* bands, int channel, unsigned char* out, int* fill);
int synth_half_mono16(synth_state* st, float* bands, unsigned char* out, int* fill);
int synth_half_mono8(synth_state* st, float* bands, unsigned char* out, int* fill);
int synth_half_dup16(synth_state* st, float* bands, unsigned char* out, int* fill);
int synth_half_dup8(synth_state* st, float* bands, unsigned char* out, int* fill);
int synth_quarter_stereo16(synth_state* st, float* bands, int channel, unsigned char* out,
                           int* fill);
int synth_quarter_stereo8(synth_state* st, float* bands, int channel, unsigned char* out,
                          int* fill);
int synth_quarter_mono16(synth_state* st, float* bands, unsigned char* out, int* fill);
int synth_quarter_mono8(synth_state* st, float* bands, unsigned char* out, int* fill);
int synth_quarter_dup16(synth_state* st, float* bands, unsigned char* out, int* fill);
int synth_quarter_dup8(synth_state* st, float* bands, unsigned char* out, int* fill);

// ---- Floating-point family ----
// The 1:1, 2:1 and 4:1 synthesis, each on a history of its own, storing each unrounded sum as a
// double in 16-bit units (output scale 32768: full scale is +-32768.0), with no saturation: the
// player's converter and sample writers take it from there (a float would round the sums to
// 24 significant bits, too few for 24-bit samples of loud signals). Layout as the 16-bit
// writers with 8 bytes a sample (stereo and dup 512 bytes a 1:1 slot, mono 256; a half or a
// quarter of that at 2:1 and 4:1); the result, a clip count, is always 0.
int synth_float_full_stereo(synth_state* st, float* bands, int channel, unsigned char* out,
                            int* fill);
int synth_float_full_mono(synth_state* st, float* bands, unsigned char* out, int* fill);
int synth_float_full_dup(synth_state* st, float* bands, unsigned char* out, int* fill);
int synth_float_half_stereo(synth_state* st, float* bands, int channel, unsigned char* out,
                            int* fill);
int synth_float_half_mono(synth_state* st, float* bands, unsigned char* out, int* fill);
int synth_float_half_dup(synth_state* st, float* bands, unsigned char* out, int* fill);
int synth_float_quarter_stereo(synth_state* st, float* bands, int channel, unsigned char* out,
                               int* fill);
int synth_float_quarter_mono(synth_state* st, float* bands, unsigned char* out, int* fill);
int synth_float_quarter_dup(synth_state* st, float* bands, unsigned char* out, int* fill);

// ---- Equalizer ----
// Multiplies the 32 band samples by the channel's factors of st when its equalizer is on.
void apply_equalizer(const synth_state* st, float* bands, int channel);

// ---- 16-to-8-bit conversion ----
// 8-bit encodings of pcm8_table; the output's ENC_* codes have the same values.
inline constexpr int PCM8_UNSIGNED = 0x01;
inline constexpr int PCM8_SIGNED = 0x02;
inline constexpr int PCM8_ULAW = 0x04;
// The conversion table of an 8-bit encoding code: the byte for a 16-bit sample s is at
// table[s >> 3], indexes -4096..4095. Unsigned, signed, mu-law style, and zeros for a-law or
// any other code. Each table is built on its first request and then kept unchanged.
const unsigned char* pcm8_table(int encoding);
// Points st's 8-bit writers at the table of the encoding code.
void build_pcm8_table(synth_state* st, int encoding);
