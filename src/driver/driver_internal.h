// Playback driver, private to src/driver: the invocation mode and the interrupt flag, the option
// parser, the usage texts, the per-frame step and the signal helpers.
// SPDX-License-Identifier: MIT
#pragma once

#include <csignal>
#include <cstdint>

#include "driver/driver.h"

struct frame;

extern int invocation_mode;                      // 0 normal, 1 "harrowtune", 2 "quobelm"
extern volatile sig_atomic_t interrupt_pending;  // set by SIGINT, SIGTERM, SIGHUP and SIGQUIT
// The terminating signal (SIGTERM, SIGHUP, SIGQUIT) that ends the run as a last interrupt does;
// 0 when none came.
extern volatile sig_atomic_t end_signal;

// ---- Command-line options ----

inline constexpr int32_t OPTION_HAS_ARGUMENT = 1;  // the option takes an argument
inline constexpr int32_t OPTION_STRING = 2;        // the variable is a string (const char*)
inline constexpr int32_t OPTION_LONG = 4;          // the integer variable is a long, not int32_t

// Handler of an option: receives the argument, or the option's name when it takes none.
using option_handler_function = void (*)(const char* text);

// One row of an option table; a row with a null long_name ends the table.
struct option_entry {
    char short_letter;                // 0 when the option has no short form
    const char* long_name;            // without the leading dashes
    int32_t flags;                    // OPTION_HAS_ARGUMENT | OPTION_STRING | OPTION_LONG
    option_handler_function handler;  // may be null; runs after the variable is set
    void* variable;                   // setting to store into; may be null
    int32_t value;                    // stored by options without an argument
};

extern const option_entry option_table[];  // every option of the program, in table order

// Parser state: the next argument to look at (starts at 1), the position inside a cluster of
// short options (0 at the start of an argument), and the text that messages and handlers get.
extern int option_index;
extern int option_char_pos;
extern const char* option_text;
extern bool options_ended;  // "--" was met: every later argument is an input name

// Puts the parser back at argument 1 (for a new command line).
void reset_option_parser();
// Puts every setting the options fill back to its value before any option, frees the copies of
// string arguments and resets the parser (a second command line in one process).
void reset_option_settings();
// Applies options until one returns a result: 0 when the options are over (option_index is
// then an input name, the one after "--", or argc), -1 unknown option, -2 missing argument, else
// the row's value or short letter of an option without a variable.
int parse_options(int argc, char** argv, const option_entry* table);

// Reads TIME as seconds, m:ss or h:mm:ss, each with an optional fraction ("90", "1:30.5",
// "0:01:30"), into *ns. Returns 1, or 0 when the text is no such time (minutes and seconds
// behind a colon are below 60; at most 9 fraction digits count, more are refused).
int parse_time_position(const char* text, int64_t* ns);
// The output samples at rate_hz that ns of stream time holds, rounded to the nearest.
int64_t time_to_samples(int64_t ns, long rate_hz);

// The samples --duration keeps at rate_hz, -1 without it.
inline int64_t window_keep_samples(long rate_hz) {
    return duration_ns < 0 ? -1 : time_to_samples(duration_ns, rate_hz);
}

// The usage text on standard error after a wrong command line (ends the program with status
// 1), the same text asked for with --help or -? on standard output (status 0), the long help
// text (status 0) and the version banner, the last two on standard error.
[[noreturn]] void print_usage(const char* unused = nullptr);
[[noreturn]] void print_help(const char* unused = nullptr);
[[noreturn]] void print_long_help(const char* unused = nullptr);
void print_banner();
// "quobel VERSION" on standard output; ends the program with status 0.
[[noreturn]] void print_version(const char* unused = nullptr);

// Splits name at its last '/': *file gets the text after it, *directory a copy up to and
// including it (null without a '/'). Returns 1 when the directory differs from the previous
// call's, else 0; the returned directory stays owned by this function.
int split_directory(const char* name, const char** directory, const char** file);

// The interrupt rule: an interrupted input that played for at most INTERRUPT_WINDOW_MS ends the
// program (1), a longer one lets the next input play (0). played_ms is the time from the input's
// announcement to the end of its frame loop.
inline constexpr long INTERRUPT_WINDOW_MS = 999;
int interrupt_ends_program(long played_ms);

// The program's entry (called by main()); returns the exit status.
int quobel_main(int argc, char** argv);

// The per-frame step: keeps the output configuration in line with the stream, runs the layer
// decoder and hands the samples on. first_frame is 1 for the first played frame of an input.
void play_one_frame(int first_frame, frame* fr);

// ---- ReplayGain ----
inline constexpr int32_t REPLAY_GAIN_OFF = 0;
inline constexpr int32_t REPLAY_GAIN_TRACK = 1;
inline constexpr int32_t REPLAY_GAIN_ALBUM = 2;
extern int32_t replay_gain_mode;  // --replay-gain[=track|album|off]; REPLAY_GAIN_OFF without it
// The gain for mode: the tags' REPLAYGAIN_TRACK_GAIN (album mode: _ALBUM_GAIN, each falling
// back to the other), else the LAME tag's radio (album: audiophile) field, lowered so that the
// recorded peak reaches full scale at most. Returns 1 with *gain_db and the linear *factor, 0
// (0 dB, factor 1) when nothing is recorded or mode is off.
struct stream_tags;
struct encoder_tag;
int stream_replay_gain(int mode, const stream_tags& tags, const encoder_tag& lame,
                       double* gain_db, double* factor);
extern double stream_gain_factor;  // the playing stream's ReplayGain, linear; 1 without
// Rebuilds the synthesis tables for -f's scale times stream_gain_factor times the control keys'
// soft gain (key_gain_db): the one place the output's scale is set after start-up.
void build_scaled_synthesis();
// At a stream's first played frame: sets stream_gain_factor and rebuilds the synthesis tables
// (-v prints "ReplayGain: %+.2f dB"). Does nothing without --replay-gain.
void start_stream_gain();
// -v: the track number and the encoder's version ("Track  : %-30s  Encoder: %s"), when known.
void print_track_and_encoder();

// The end of an input's signal: what the rate converter holds is written out (and handed to the
// ring with a buffer process), its clipped samples reported with -c. Returns their count.
int finish_conversion();

// The player's synthesis state (fr.synth) and Layer III state (fr.layer3).
extern synth_state player_synth;
extern layer3_state player_layer3;
// Sets fr's synthesis writers from synth_table for the output encoding and fr's rate mode.
void select_synthesis(frame* fr);

// Installs handler for signum with an empty mask and no SA_RESTART; returns the previous one.
using signal_handler_function = void (*)(int);
signal_handler_function install_signal(int signum, signal_handler_function handler);
// Raises signum with its default action and unblocked, so that it ends or stops the process
// (safe in a signal handler; the handler is installed again by whoever wants it back).
void raise_with_default_action(int signum);

// ---- Control keys (-C): the terminal (unit terminal) and their actions (unit control_keys) ----

inline constexpr int KEY_NONE = 0;          // no key waiting, or a signal ended the wait
inline constexpr int KEY_PAUSE = 1;         // space, p
inline constexpr int KEY_QUIT = 2;          // q
inline constexpr int KEY_NEXT = 3;          // n, f
inline constexpr int KEY_BACK = 4;          // b
inline constexpr int KEY_SEEK_BACK = 5;     // left arrow, ','
inline constexpr int KEY_SEEK_FORWARD = 6;  // right arrow, '.'
inline constexpr int KEY_GAIN_UP = 7;       // '+'
inline constexpr int KEY_GAIN_DOWN = 8;     // '-'
inline constexpr int KEY_IGNORED = 9;       // a byte or sequence that is no key of ours

// Takes standard input for keys when it is a terminal and quobel runs in its foreground: line
// editing and echo off (keyboard signals stay on), the modes restored at exit (and by
// end_by_signal) and while job control stops the process. Returns 1 when keys are read, 0 when
// standard input is no such terminal (nothing changed).
int start_control_keys();
// 1 while keys are read (started, and the terminal has not gone).
int control_keys_active();
// The next key: KEY_NONE when none is waiting (wait 0), or when a signal ended the wait for
// one (wait 1).
int next_control_key(int wait);
// Decodes the key at the start of bytes (count of them); *used gets the bytes it takes, 0 when
// they may be the start of a longer sequence still arriving.
int decode_key(const unsigned char* bytes, int count, int* used);
// Gives the terminal back the modes it had (once; safe in a signal handler).
void restore_terminal();

// What the frame loop does after serve_control_keys.
inline constexpr int KEYS_PLAY_ON = 0;         // go on with the next frame
inline constexpr int KEYS_END_INPUT = 1;       // n: the next input
inline constexpr int KEYS_PREVIOUS_INPUT = 2;  // b twice quickly: the input before this one
inline constexpr int KEYS_QUIT = 3;            // q: no more input, the run ends with status 0
inline constexpr int KEYS_RESTART = 4;         // b: the input again from its start

// Seeks back land exactly on frames read lately: the frame loop notes where each frame it read
// began (the stream offset before the read), and forgets them with the input.
void note_frame_read(int64_t offset_before);
void forget_frame_positions();
// Serves the keys pressed since the last frame (pause waits here for the next key). frames is
// the frame loop's count of frames read of this input.
int serve_control_keys(int frames);
// Where the frame loop stands after a seek: frames still to step over without decoding, and
// then to decode without output (to fill the Layer III reservoir, the overlap and the
// synthesis history before the first frame played at the new position).
struct seek_plan {
    int32_t step_over_frames;  // >= 0
    int32_t warm_up_frames;    // >= 0
};
extern seek_plan pending_seek;
// The soft gain set with + and - in dB (0 at start-up), for the status line.
extern int32_t key_gain_db;
