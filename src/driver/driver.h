// Command line and playback driver, public face: the settings record, the exit statuses and the
// diagnostics helpers every subsystem may use. The parser, the playback loops and the signal
// helpers are the driver's own (driver_internal.h).
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FATAL = 1;
inline constexpr int EXIT_INPUT_FAILED = 1;  // the run went on past inputs that failed

// Run-time settings filled from the command line; all fields 32-bit signed, initial values in
// brackets.
struct settings {
    int32_t aggressive;          // [0] non-zero: raise the process priority at start-up
    int32_t shuffle;             // [0] 0 in order, 1 shuffle, 2 random play
    int32_t remote;              // [0] non-zero: run the remote-control loop
    int32_t output_mode;         // [1] OUTPUT_* of src/output/output.h
    int32_t quiet;               // [0] no banner, titles or per-stream messages
    int32_t buffer_kbytes;       // [0] buffer-process FIFO in KiB; 0 = none
    int32_t resync;              // [1] 1: search the next good header after a bad one
    int32_t verbose;             // [0] verbosity level
    int32_t channel_choice;      // [-1] CHANNEL_CHOICE_* of src/frame/frame.h
    int32_t duplicate_mono;      // [0] 1 from --stereo; bit value 2 managed by play_one_frame
    int32_t want_8bit;           // [0] 8-bit output requested
    int32_t forced_rate;         // [0] output rate in Hz, 0 = follow the stream
    int32_t down_sample_choice;  // [0] 0 none, 1 halve, 2 quarter
    int32_t report_clipping;     // [0] report clipped samples after each frame
    int32_t doublespeed;         // [0] n > 0: play only frames whose index is a multiple of n
    int32_t halfspeed;           // [0] n > 0: decode every frame n times
    int32_t reopen;              // [0] reconfigure the output on every relevant header change
    int32_t output_depth;        // [16] --bits: 16, 24 or 32; OUTPUT_DEPTH_FLOAT for --float
};
inline constexpr int32_t OUTPUT_DEPTH_FLOAT = -32;

extern settings param;

// Settings outside the record.
extern const char* list_file;       // -@ playlist name, or null (cleared once the list is read)
extern int32_t output_scale;        // -f, default 32768
extern int32_t frame_limit;         // -n, -1 = all frames
extern int32_t skip_frames;         // -k, default 0
extern int32_t control_keys;        // -C: 1 reads control keys when standard input is a terminal
// --start and --duration in nanoseconds of stream time, counted after gapless trimming; -1 none.
extern int64_t start_time_ns;
extern int64_t duration_ns;

extern const char* program_name;  // invocation name after its last '/' (messages, User-Agent)

// ---- Diagnostics ----

// Prints "tag: <system error text>" to standard error, as perror does.
void report_system_error(const char* tag);
// Prints the message (printf format) to standard error and ends the program with status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints the system error report for tag and ends the program with status 1.
[[noreturn]] void fatal_system_error(const char* tag);
// The one way out of the program: shuts the output down (close_output: what is buffered is
// written when the output still takes it, file headers are patched, the output is closed), then
// exits with status. A failure during that shutdown exits at once with the same status.
[[noreturn]] void end_program(int status);
// The one shutdown of a run, also of a remote-control session (how = OUTPUT_CLOSE_REMOTE_QUIT of
// src/output/output.h, which keeps an AU file's size unpatched and drops what a buffer process
// holds for a sound output): ends the buffer process (what its ring holds is played, or given up
// on a sink that takes nothing after an interrupt or a terminating signal), then closes the
// output (close_output). Returns 1, or -1 when the run's output failed (reported once).
int shut_down_output(int how);
// When set, end_program calls it instead of shutting down and exiting; it must not return (the
// fuzz targets jump back to their entry, so that a fatal input is not counted as a crash).
using program_end_trap_function = void (*)(int status);
extern program_end_trap_function program_end_trap;

// ---- Header and progress reports (unit reports) ----

struct frame;
struct sync_state;
// The player's frame record: header and set-up of the frame being played (play_frame.cpp), and
// its frame layer's state (fr.sync): the open input, the frame buffers, the stream position.
extern frame fr;
extern sync_state player_sync;
struct synth_state;
struct layer3_state;
struct audio_info;
struct stream_timing;
void print_header_short(const frame* fr);
void print_header_long(const frame* fr);
void print_progress(const frame* fr, int frame_number, long buffered_bytes, const audio_info* ai);
// Seconds of output that buffered_bytes in the format of ai hold.
double buffered_seconds(long buffered_bytes, const audio_info* ai);
// stream_timing_at for the current reader's length and buffered_bytes of output in the format
// of ai (null: none).
stream_timing current_stream_timing(const frame* fr, int frame_number, long buffered_bytes,
                                    const audio_info* ai);
// The player's text for each reason of the frame layer (REASON_* of frame/frame.h), on standard
// error; those of damage within the stream (an illegal header, a resynchronisation) not when
// quiet. A reason_report_function.
void print_frame_reason(void* context, int reason, uint32_t word, int64_t number);

// ---- Equalizer file (unit equalizer_file) ----

extern const char* equalizer_file;  // -E file name, or null

// Reads equalizer_file into st's equalizer gains and switches its equalizer on while a
// file is named (message and unit gains when it cannot be opened; unit gains and nothing else
// while equalizer_file is null). Returns 1, or -1 with errno set when
// the opened file cannot be read (a directory); the gains are then unit gains.
int load_equalizer(synth_state* st);
// Reads the lines of an equalizer file from f into st's equalizer gains; name is the file's name
// for messages. A line whose factors are not finite numbers is ignored, with a message naming the
// file and the line. Returns 1, or -1 with errno set on a read error.
int read_equalizer(synth_state* st, std::FILE* f, const char* name);
