// Frame layer: frame sync and header decoding (ISO/IEC 11172-3 2.4.1.3, 2.4.2.3; ISO/IEC
// 13818-3), the frame record through which the core reaches a decoder's state, the frame
// layer's per-decoder state (sync_state) with the two frame buffers and the Layer III
// bit-reservoir headroom, and the header and progress reports (the bit cursor: bit_cursor.h).
// SPDX-License-Identifier: MIT
#pragma once

#include <csignal>
#include <cstdint>
#include <cstring>

#include "frame/bit_cursor.h"

// Header bits of the sync word: twelve ones, or eleven and the MPEG-2.5 version bit.
inline constexpr uint32_t HEADER_SYNC_MASK = 0xFFE00000u;

// Modes of the header's mode field (frame.mode; ISO/IEC 11172-3 2.4.2.3).
inline constexpr int32_t MODE_STEREO = 0;
inline constexpr int32_t MODE_JOINT_STEREO = 1;
inline constexpr int32_t MODE_DUAL_CHANNEL = 2;
inline constexpr int32_t MODE_SINGLE_CHANNEL = 3;

// Channels put out of a two-channel stream (settings.channel_choice, frame.channel_select): both,
// one of them, or their average.
inline constexpr int32_t CHANNEL_CHOICE_BOTH = -1;
inline constexpr int32_t CHANNEL_CHOICE_LEFT = 0;
inline constexpr int32_t CHANNEL_CHOICE_RIGHT = 1;
inline constexpr int32_t CHANNEL_CHOICE_MIX = 3;

// frame.rate_mode: 0, 1 and 2 divide the stream's rate by 2^rate_mode (1:1, 2:1, 4:1); this one
// converts the stream's rate to any other (N:M).
inline constexpr int32_t RATE_MODE_CONVERT = 3;

// ---- Reasons: what the decoder passes over or cannot decode ----
// The decoder core never prints: it tells its sync_state's reason_report each reason, in the
// order it meets them, and goes on. The player prints its texts for them; the library hands them to
// its caller. The values are those of quobel_reason (include/quobel/decoder.h).
inline constexpr int REASON_BAD_BLOCK_TYPE = 1;    // Layer III window switching, block type 0
inline constexpr int REASON_BIG_VALUES = 2;        // Layer III big_values above 288, clamped
inline constexpr int REASON_JUNK = 3;              // word: the one in front of the first frame
inline constexpr int REASON_NO_HEADER = 4;         // the junk search gave up
inline constexpr int REASON_RIFF_HEADER = 5;       // a RIFF header was passed over
inline constexpr int REASON_ILLEGAL_HEADER = 6;    // word without sync, number: its offset
inline constexpr int REASON_ID3V1_TAG = 7;         // an ID3v1 tag in the stream was passed over
inline constexpr int REASON_RESYNCHRONISED = 8;    // number: bytes passed over to a header
inline constexpr int REASON_FREE_FORMAT = 9;       // word: free-format header of unknown length
inline constexpr int REASON_UNKNOWN_LAYER = 10;    // a header with the reserved layer
// word and number carry what the reason gives (0 and -1 otherwise).
using reason_report_function = void (*)(void* context, int reason, uint32_t word, int64_t number);

// How the frame layer treats the stream; the decoder's owner sets them (the player from its
// command line, the library from its quobel_output).
struct sync_settings {
    int32_t resync;     // 1: after a damaged header search the next good one; 0: end there
    int32_t halfspeed;  // n > 0: every frame is read n times
};

struct synth_state;
struct layer3_state;
struct sync_state;

// The current frame of one decoder and the way to the rest of its state: the core takes a
// decoder as its frame record, which points at the frame layer's state (sync), the Layer III
// history (layer3) and the synthesis state (synth). The core keeps none of it in globals; only
// constant tables are shared.
struct frame {
    bit_cursor bits;                      // over the current frame body (read_next_frame) or
                                          // Layer III main data (attach_main_data)
    synth_state* synth;                   // the synthesis state the layer decoders write through
    layer3_state* layer3;                 // the Layer III overlap history and kernel row
    sync_state* sync;                     // the frame layer's state of the stream (sync_state)
    const int16_t* alloc_table;           // Layer II bit-allocation table of the stream
    int32_t channels;                     // 1 when mode is MODE_SINGLE_CHANNEL, else 2
    int32_t js_bound;                     // joint-stereo bound of Layers I and II, 4..32
    int32_t channel_select;               // CHANNEL_CHOICE_*
    int32_t layer2_sblimit;               // Layer II number of coded subbands
    int32_t output_subbands;              // subbands synthesised: 32, 16, 8 or the N:M value
    int32_t lsf;                          // 1 for MPEG-2 and MPEG-2.5
    int32_t mpeg_2_5;                     // 1 for MPEG-2.5
    int32_t rate_mode;                    // 0 = 1:1, 1 = 2:1, 2 = 4:1, RATE_MODE_CONVERT = N:M
    int32_t format_change;                // 1 or 2 (see read_next_frame)
    int32_t layer;                        // 1, 2 or 3
    int32_t error_protection;             // 1 when a 16-bit CRC word follows the header
    int32_t bitrate_index;                // 0..14
    int32_t sampling_frequency;           // index 0..8 into sampling_rate_table
    int32_t padding;                      // padding bit
    int32_t extension;                    // private bit
    int32_t mode;                         // MODE_*
    int32_t mode_ext;                     // mode extension
    int32_t copyright;                    // copyright bit
    int32_t original;                     // original/copy bit
    int32_t emphasis;                     // emphasis, 0..3
    int32_t frame_size;                   // bytes of the frame after the 4-byte header
};

// Sampling frequencies in Hz by frame.sampling_frequency: MPEG-1 (ISO/IEC 11172-3 2.4.2.3),
// the lower sampling frequencies of ISO/IEC 13818-3, and MPEG-2.5.
inline constexpr int32_t SAMPLING_INDEX_COUNT = 9;
inline constexpr int32_t sampling_rate_table[SAMPLING_INDEX_COUNT] = {
    44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
// Indexes below SAMPLING_INDEX_FIRST_LSF are the MPEG-1 frequencies; MPEG-2.5 starts at
// SAMPLING_INDEX_FIRST_MPEG_2_5; SAMPLING_INDEX_8000 is MPEG-2.5 8 kHz, whose scale-factor
// bands are twice as wide.
inline constexpr int32_t SAMPLING_INDEX_FIRST_LSF = 3;
inline constexpr int32_t SAMPLING_INDEX_FIRST_MPEG_2_5 = 6;
inline constexpr int32_t SAMPLING_INDEX_8000 = 8;

// Bit rates in kbit/s by [lsf][layer - 1][bitrate_index] (ISO/IEC 11172-3 2.4.2.3 and
// ISO/IEC 13818-3 2.4.2.3); index 0 (free format) and 15 (reserved) hold 0.
inline constexpr int32_t bitrate_table[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};

// Frame buffers. A body is read to offset FRAME_HEADROOM_BYTES of a buffer, behind the headroom
// that takes the bit-reservoir copy. The longest body any accepted header describes is MPEG-2.5
// Layer II at 8 kHz and 160 kbit/s: 2880 + 1 - 4 bytes. Behind every body FRAME_GUARD_BYTES are
// zeroed when it is read: a damaged Layer III granule may read its whole big-values region (at
// most 288 pairs of 19 code bits, 2 x 13 linbits and 2 sign bits) after up to four granules of
// 4095 bits each, which stays below 3800 bytes past the side information.
inline constexpr int FRAME_HEADROOM_BYTES = 512;
inline constexpr int MAX_FRAME_BODY_BYTES = 2880;
inline constexpr int FRAME_GUARD_BYTES = 4096;
inline constexpr int FRAME_BUFFER_BYTES = FRAME_HEADROOM_BYTES + MAX_FRAME_BODY_BYTES + FRAME_GUARD_BYTES;
inline constexpr int SIDE_INFO_COPY_BYTES = 64;

// Layer III main-data bytes (frame_size - side_info_size) delivered by the frames of a stream
// are counted up to MAX_RESERVOIR_COUNT (sync_state.reservoir_bytes).
inline constexpr int32_t MAX_RESERVOIR_COUNT = 1 << 20;

// ---- Stream position, free format and the encoder's tag frame ----

// Receives the ID3v2 tag that the frame layer passes over in front of a stream's first frame,
// header included, piece by piece in stream order; is_last is 1 on the call that ends the tag
// (count may then be 0, also when the stream ended inside the tag).
using tag_bytes_function = void (*)(const unsigned char* bytes, int count, int is_last);

inline constexpr int ENCODER_TOC_ENTRIES = 100;  // entries of the Xing table of contents
// What the first Layer III frame tells when an encoder wrote its tag frame there: the Xing or
// Info header (with the LAME extension behind it) or the VBRI header. Reset per stream.
inline constexpr int ENCODER_VERSION_BYTES = 9;  // the LAME extension's version string
struct encoder_tag {
    int32_t total_frames;     // audio frames of the stream, tag frame not counted; 0 unknown
    int64_t total_bytes;      // stream bytes the tag declares; 0 unknown
    int32_t encoder_delay;    // samples the encoder put in front of the signal; -1 unknown
    int32_t encoder_padding;  // samples it appended behind the signal; -1 unknown
    int32_t variable_bitrate;  // 1 when a "Xing" or "VBRI" header says the bit rate varies
    int32_t has_toc;           // 1 when the Xing header carries its table of contents
    int64_t start_bytes;       // stream offset of the tag frame, where the table counts from
    // The stream's position at each percent of its length, in 256ths of total_bytes.
    unsigned char toc[ENCODER_TOC_ENTRIES];
    // From the LAME extension (ReplayGain fields as the LAME tag format defines them).
    char encoder_version[ENCODER_VERSION_BYTES + 1];  // e.g. "LAME3.100"; empty: unknown
    uint32_t peak_amplitude;   // peak signal amplitude, 1 << 23 = full scale; 0 unknown
    uint16_t radio_gain;       // track gain field: name (3 bits), originator (3), sign, 0.1 dB (9)
    uint16_t audiophile_gain;  // album gain field, the same form; 0 none
};
// What a stream without the encoder's tag frame has: nothing known.
inline constexpr encoder_tag NO_ENCODER_TAG = {0, 0, -1, -1, 0, 0, 0, {}, {}, 0, 0, 0};

// Samples a decoder of this kind delays the signal by (polyphase synthesis and the Layer III
// overlap): the LAME tag's delays count without it.
inline constexpr int32_t DECODER_DELAY_SAMPLES = 529;
// 1 (the default): the encoder's tag frame is taken like a tag, and the encoder's delay and
// padding are dropped where the LAME tag gives them. --no-gapless sets 0: every frame is
// decoded and every decoded sample played, the tag frame included (it decodes to silence).
inline constexpr int32_t DEFAULT_GAPLESS_PLAYBACK = 1;

struct reader;

// Bytes the frame layer looks at ahead of the stream: a candidate's frame and the next header,
// or for a free-format stream two frames of the longest length the buffers take and the header
// behind them (body, header and a Layer I padding slot each).
inline constexpr int LOOKAHEAD_BYTES = 2 * (MAX_FRAME_BODY_BYTES + 8) + 16;

// The frame layer's state of one decoder's stream: its input and settings, the two frame
// buffers, the headers met, the stream position, the encoder's tag and the bytes looked at
// ahead. Reached as fr->sync; a decoder owns one (the player's is player_sync). A new record is
// ready for a stream; reset_frame_sync readies it for the next one. It points into itself, so it
// is never copied.
struct sync_state {
    sync_state() = default;
    sync_state(const sync_state&) = delete;
    sync_state& operator=(const sync_state&) = delete;

    // ---- Set by the decoder's owner ----
    reader* current_reader = nullptr;  // the input frames are read from; null while none is open
    // While it points at a non-zero flag, the loops that take input without giving a frame
    // (resynchronisation, the junk search, passing over a tag) end as at the end of the data, so
    // that an interrupt ends them while bytes keep arriving. Null: never.
    const volatile sig_atomic_t* interrupt_flag = nullptr;
    sync_settings settings = {1, 0};
    // DEFAULT_GAPLESS_PLAYBACK, or 0 (--no-gapless): every frame is decoded and every decoded
    // sample played, the tag frame included (it decodes to silence).
    int32_t gapless_playback = DEFAULT_GAPLESS_PLAYBACK;
    // Receives the ID3v2 tag passed over in front of a stream's first frame; null: such tags
    // are passed over.
    tag_bytes_function leading_tag_sink = nullptr;
    // Told each reason, in the order the decoder meets them (report_reason); null: reasons are
    // dropped.
    reason_report_function reason_report = nullptr;
    void* reason_report_context = nullptr;

    // ---- Frame buffers ----
    unsigned char frame_buffers[2][FRAME_BUFFER_BYTES] = {};
    unsigned char* frame_data = frame_buffers[0] + FRAME_HEADROOM_BYTES;  // the current body
    // The previous body; before the first frame the empty one at the start of buffer 1's body
    // area, so that a reservoir copy reaching back 512 bytes stays inside buffer 1.
    unsigned char* previous_frame_data = frame_buffers[1] + FRAME_HEADROOM_BYTES;
    int frame_buffer_index = 0;  // the buffer the next body is read into
    // frame_size before the last new frame was read (halfspeed repetitions keep it).
    int32_t previous_frame_size = 0;
    int32_t side_info_size = 0;  // Layer III side-information bytes incl. CRC word
    unsigned char side_info_copy[SIDE_INFO_COPY_BYTES] = {};  // kept for halfspeed repetition

    // ---- Headers and the bit reservoir ----
    uint32_t first_header = 0;     // first header accepted in the stream; 0 = none
    uint32_t previous_header = 0;  // last header passed to parse_header; 0 = none
    // Header of the last audio frame read (never the encoder's tag frame); 0 before the first.
    // Resynchronisation looks for a header of its kind.
    uint32_t audio_header = 0;
    int32_t repeat_count = 0;  // halfspeed counter
    // Layer III main-data bytes delivered by the frames of this stream before the current one,
    // capped at MAX_RESERVOIR_COUNT. A frame whose main_data_begin exceeds it cannot be decoded.
    int32_t reservoir_bytes = 0;
    // Layer III main-data bytes of the current frame, added to reservoir_bytes when the next
    // frame is read.
    int32_t current_main_data_bytes = 0;

    // ---- Stream position, free format and the encoder's tag frame ----
    // Bytes of the stream taken since reset_frame_sync. Counted here, so that positions are
    // known on inputs that cannot tell them (pipes, HTTP); 64-bit because junk and tags may
    // pass 2 GiB.
    int64_t stream_offset_bytes = 0;
    // Stream offset of the first audio frame (behind leading tags, junk and the encoder's tag
    // frame); -1 until one has been read. Positions and totals count from here.
    int64_t audio_start_bytes = -1;
    // Audio frames read in this stream; halfspeed repetitions and the tag frame are not counted.
    int32_t audio_frames_read = 0;
    // Length in bytes, header included, of an unpadded frame of a free-format stream (bit-rate
    // index 0), found once from the distance of its first two headers; 0 until then.
    int32_t free_format_bytes = 0;
    encoder_tag stream_tag = NO_ENCODER_TAG;

    // ---- Bytes looked at ahead ----
    // A candidate header is confirmed by the one that follows it, and a free-format frame length
    // by the next headers. The bytes looked at stay here until the stream takes them, so that
    // inputs which cannot step back (pipes, HTTP) are read as files are.
    unsigned char lookahead[LOOKAHEAD_BYTES] = {};
    int lookahead_begin = 0;  // next byte of the stream
    int lookahead_end = 0;    // behind the last byte read from the reader
};

// Tells the decoder's owner a reason (REASON_*).
inline void report_reason(const sync_state* s, int reason, uint32_t word = 0, int64_t number = -1) {
    if (s->reason_report) s->reason_report(s->reason_report_context, reason, word, number);
}
inline void report_reason(const frame* fr, int reason, uint32_t word = 0, int64_t number = -1) {
    report_reason(fr->sync, reason, word, number);
}

// Samples per frame and channel: 384 for Layer I, 1152 for Layer II, 1152 for Layer III and 576
// at the lower sampling frequencies (ISO/IEC 13818-3).
int32_t samples_per_frame(const frame* fr);

// Gapless trimming of the frame just read, in output samples at output_rate_hz: the first
// *drop_samples it gives are dropped, then at most *keep_samples are kept (-1: all of them).
// Returns 1 when the frame is trimmed, 0 when every sample plays.
int gapless_frame_trim(const frame* fr, long output_rate_hz, long* drop_samples,
                       long* keep_samples);

// Where playback stands, for the progress line, the end line and the remote-control frame
// report. Exact from the tag frame's counts when the stream has them; otherwise the frame number
// given, and the frames left estimated from the bytes left of the input in frames of the average
// length so far (none when the input's length is unknown).
struct stream_timing {
    int32_t frame_number;      // frames played so far
    int32_t frames_left;       // frames still to come (0 when unknown)
    int32_t exact;             // 1 when taken from the tag frame's frame count
    double elapsed_seconds;    // playing time so far, minus what the buffer still holds
    double remaining_seconds;  // playing time still to come, plus what the buffer holds (>= 0)
};
// The timing after frame_number frames of an input of input_bytes bytes (-1: unknown) while
// buffered seconds of output wait to be played.
stream_timing stream_timing_at(const frame* fr, int frame_number, int64_t input_bytes,
                               double buffered);
// Bytes per frame for the estimates of what is left: the average of the frames counted so far
// (frames of position_bytes), which follows a variable bit rate, or before any the length of
// fr's frame (bytes_per_frame).
double average_frame_bytes(const frame* fr, int64_t position_bytes, int32_t frames);
// The average bit rate in kbit/s of a stream whose tag frame counts its frames and bytes, else 0.
int average_bitrate_kbps(const frame* fr);

// 1 when word is a header this decoder accepts, else 0.
int header_is_valid(uint32_t word);
// Decodes word into fr; 1 on success, 0 (possibly with a reason told) when it is unusable.
int parse_header(frame* fr, uint32_t word);
// Reads the next frame of fr->sync's current_reader into its frame_data and puts fr->bits at
// its first byte; 1 on success, 0 at the end of the stream.
int read_next_frame(frame* fr);
// Readies fr->sync for a new stream: no header met, nothing looked at ahead, position 0, no
// reservoir, no tag (the owner's settings, reader and hooks stay).
void reset_frame_sync(frame* fr);
// Moves fr->sync's current_reader back about count frames, plus the stream bytes that correspond
// to the buffered_bytes of output (bits_per_second: rate times channels times sample bits) still
// held by a buffer process, then resynchronises on a header like the stream's first and reads two
// frames so that the Layer III reservoir is in place again. 0 on success (also before any header
// was seen: no move), -1 when the reader cannot step back or the stream ends.
int step_back_frames(frame* fr, int count, long buffered_bytes, double bits_per_second);
// Moves fr->sync's current_reader to stream byte offset (a position the reader tells) and
// resynchronises on the first header like the stream's at or behind it; that frame is counted as
// frame number frame_index of the stream. The Layer III reservoir starts empty there: the frames
// that follow are read until it holds what they refer to. 0 on success, -1 when the reader cannot
// move there or the stream ends (the input then ends).
int move_to_stream_byte(frame* fr, int64_t offset, int32_t frame_index);

// ---- The bit reservoir ----

// Puts fr->bits at bit 0 of the byte backstep (0..512) bytes before the end of the side
// information and copies the last backstep bytes of the previous frame body there, so that
// the reservoir bytes and this frame's main data form one contiguous run.
void attach_main_data(frame* fr, int backstep);
// Passes over the frame just read without decoding it: a Layer III frame's body still goes
// into the reservoir history, for the frames that follow.
void pass_over_frame(frame* fr);

// ---- What the header and progress reports say (the driver prints them) ----

// The header's MPEG version, "1.0", "2.0" or "2.5".
const char* version_text(const frame* fr);
// The long name of the header's mode: "Stereo", "Joint-Stereo", "Dual-Channel", "Single-Channel".
const char* mode_name(const frame* fr);
// The header's bit rate in kbit/s (for free format derived from its frame length, rounded) and
// sampling frequency in Hz; 0 for values outside the tables.
int bitrate_kbps(const frame* fr);
long sampling_rate_hz(const frame* fr);
// The layer as "I", "II" or "III" ("Unknown" outside 1..3), and the short name of the mode:
// "stereo", "joint-stereo", "dual-channel", "mono".
const char* layer_name(const frame* fr);
const char* mode_name_short(const frame* fr);
int stream_seconds(const frame* fr, int frame_number);
double bytes_per_frame(const frame* fr);
double seconds_per_frame(const frame* fr);
