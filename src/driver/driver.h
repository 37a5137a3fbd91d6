// Command line and playback driver: the settings record, the option parser, the per-input and
// per-frame loops, the interrupt rule and the shared diagnostics helpers.
#pragma once

#include <csignal>
#include <cstdint>

struct frame;

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FATAL = 1;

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
    int32_t channel_choice;      // [-1] -1 both, 0 left, 1 right, 3 mix
    int32_t duplicate_mono;      // [0] 1 from --stereo; bit value 2 managed by play_one_frame
    int32_t want_8bit;           // [0] 8-bit output requested
    int32_t forced_rate;         // [0] output rate in Hz, 0 = follow the stream
    int32_t down_sample_choice;  // [0] 0 none, 1 halve, 2 quarter
    int32_t report_clipping;     // [0] report clipped samples after each frame
    int32_t doublespeed;         // [0] n > 0: play only frames whose index is a multiple of n
    int32_t halfspeed;           // [0] n > 0: decode every frame n times
    int32_t reopen;              // [0] reconfigure the output on every relevant header change
};

extern settings param;

// Settings outside the record.
extern const char* list_file;       // -@ playlist name, or null (cleared once the list is read)
extern int32_t output_scale;        // -f, default 32768
extern int32_t frame_limit;         // -n, -1 = all frames
extern int32_t skip_frames;         // -k, default 0

extern const char* program_name;    // invocation name after its last '/'
extern int invocation_mode;         // 0 normal, 1 "harrowtune", 2 "quobelm"
extern volatile sig_atomic_t interrupt_pending;  // set by SIGINT

// ---- Command-line options ----

inline constexpr int32_t OPTION_HAS_ARGUMENT = 1;  // the option takes an argument
inline constexpr int32_t OPTION_STRING = 2;        // the variable is a string (const char*)
inline constexpr int32_t OPTION_LONG = 4;          // the integer variable is a long, not int32_t

// Handler of an option: receives the argument, or the option's name when it takes none.
using option_handler_function = void (*)(const char* text);

// One row of an option table; a row with a null long_name ends the table.
struct option_entry {
    char short_letter;               // 0 when the option has no short form
    const char* long_name;           // without the leading dashes
    int32_t flags;                   // OPTION_HAS_ARGUMENT | OPTION_STRING | OPTION_LONG
    option_handler_function handler; // may be null; runs after the variable is set
    void* variable;                  // setting to store into; may be null
    int32_t value;                   // stored by options without an argument
};

extern const option_entry option_table[];  // every option of the program, in table order

// Parser state: the next argument to look at (starts at 1), the position inside a cluster of
// short options (0 at the start of an argument), and the text that messages and handlers get.
extern int option_index;
extern int option_char_pos;
extern const char* option_text;

// Puts the parser back at argument 1 (for a new command line).
void reset_option_parser();
// Applies options until one returns a result: 0 when the options are over (option_index is
// then the first input name), -1 unknown option, -2 missing argument, else the row's value or
// short letter of an option without a variable.
int parse_options(int argc, char** argv, const option_entry* table);

// The usage text (ends the program with status 1), the long help text (ends it with status 0)
// and the version banner, all on standard error.
[[noreturn]] void print_usage(const char* unused = nullptr);
[[noreturn]] void print_long_help(const char* unused = nullptr);
void print_banner();

// Splits name at its last '/': *file gets the text after it, *directory a copy up to and
// including it (null without a '/'). Returns 1 when the directory differs from the previous
// call's, else 0; the returned directory stays owned by this function.
int split_directory(const char* name, const char** directory, const char** file);

// Prints "tag: <system error text>" to standard error, as perror does.
void report_system_error(const char* tag);
// Prints the message (printf format) to standard error and ends the program with status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints the system error report for tag and ends the program with status 1.
[[noreturn]] void fatal_system_error(const char* tag);

// The program's entry (called by main()); returns the exit status.
int quobel_main(int argc, char** argv);

// The per-frame step: keeps the output configuration in line with the stream, runs the layer
// decoder and hands the samples on. first_frame is 1 for the first played frame of an input.
void play_one_frame(int first_frame, frame* fr);

// Sets fr->stereo_writer and fr->mono_writer from synth_table for the output encoding.
void select_synthesis(frame* fr);

// Installs handler for signum with an empty mask and no SA_RESTART; returns the previous one.
using signal_handler_function = void (*)(int);
signal_handler_function install_signal(int signum, signal_handler_function handler);
// SIGCHLD handler: collects every ended child without blocking.
void reap_children(int signum);
