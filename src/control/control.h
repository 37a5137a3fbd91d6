// Remote control: the line protocol that lets a front end drive the player with one-line
// commands on standard input and follow it through one-line replies on standard output.
// SPDX-License-Identifier: MIT
#pragma once

#include <csignal>

struct frame;

// ---- Command lines and their parsing (unit command_parser: no I/O, no exit) ----

// The command buffer: a command line holds at most COMMAND_LINE_MAX_BYTES bytes before its line
// end; a longer line is refused whole, never cut into a shorter command.
inline constexpr int COMMAND_BUFFER_BYTES = 1024;
inline constexpr int COMMAND_LINE_MAX_BYTES = COMMAND_BUFFER_BYTES - 1;

// Assembles the bytes read from the command channel into lines. A line ends at "\n" or "\r"
// (so "\r\n" ends a line and then an empty one); a line that has not ended yet is kept until
// the rest of it arrives.
struct command_splitter {
    char line[COMMAND_BUFFER_BYTES];  // the line, NUL-terminated when one is handed out
    int line_bytes;                   // bytes of the line held so far, 0..COMMAND_LINE_MAX_BYTES
    int discarding;                   // 1 while the rest of a refused line is dropped
};

// Results of split_command_line.
inline constexpr int SPLIT_NEED_MORE = 0;  // every byte taken, no line complete
inline constexpr int SPLIT_LINE = 1;       // line holds a complete line, without its line end
inline constexpr int SPLIT_TOO_LONG = -1;  // a line outgrew the buffer: refused; line holds
                                           // its first COMMAND_LINE_MAX_BYTES bytes, and what
                                           // follows up to its line end will be dropped

// Empties the splitter (no line held, nothing being dropped).
void reset_command_splitter(command_splitter* s);
// Takes bytes from data (size bytes) until a line is complete or refused, or the bytes are
// used up; *taken gets the count of bytes taken. Call again with the rest of the bytes.
int split_command_line(command_splitter* s, const char* data, int size, int* taken);

// Kinds of command; the one-letter forms and the words match without regard to case.
inline constexpr int COMMAND_NONE = 0;     // nothing to do: a blank line, LOAD without a name,
                                           // JUMP without a position
inline constexpr int COMMAND_QUIT = 1;     // "QUIT", "Q"
inline constexpr int COMMAND_LOAD = 2;     // "LOAD", "L": argument is the name
inline constexpr int COMMAND_STOP = 3;     // "STOP", "S"
inline constexpr int COMMAND_PAUSE = 4;    // "PAUSE", "P"
inline constexpr int COMMAND_JUMP = 5;     // "JUMP", "J": jump_relative and jump_frames
inline constexpr int COMMAND_UNKNOWN = 6;  // any other word: word is shown in the E line

// One parsed command line; the texts point into the parsed line.
struct command {
    int kind;              // COMMAND_*
    const char* word;      // the command word (first token; blanks and tabs delimit)
    const char* argument;  // LOAD: everything after the blank or tab that ends the word
    int jump_relative;     // JUMP: 1 for "+n" and "-n", 0 for an absolute frame number
    long jump_frames;      // JUMP: n with its sign (base 10; no digits read as 0)
};

// Parses a complete line (from split_command_line) into *out. The line is changed in place:
// the command word gets its terminating zero byte.
void parse_command(char* line, command* out);
// The frame a JUMP command moves to from frame current (at or below 0: the start of the
// stream), kept within the range of int.
int jump_target(const command* c, int current);

// ---- The loop and its replies (unit control) ----

// Play states of the loop.
inline constexpr int STATE_STOPPED = 0;  // no stream open
inline constexpr int STATE_PLAYING = 1;  // one frame decoded per pass of the loop
inline constexpr int STATE_PAUSED = 2;   // stream open, nothing decoded

// The driver's per-frame step (first_frame set for the first frame of a stream): keeps the
// output in line with the stream, starts it once, decodes the frame and hands its samples on.
using frame_step_function = void (*)(int first_frame, frame* fr);

// Greets the front end with "@R QUOBEL" (reply "R QUOBEL") and serves its commands until QUIT,
// the end of standard input, a reply that cannot be written (the front end has gone) or a set
// *stop (a terminating signal), playing each frame with step; then shuts the output down as
// the run's one shutdown does at a remote QUIT (shut_down_output) and returns the exit status:
// 0, or 1 when the output failed. A failed wait for or read of a command ends the program with
// status 1.
int remote_control_loop(frame* fr, frame_step_function step, const volatile sig_atomic_t* stop);
// Back to the state before the first command (stream closed, stopped, the front end present),
// for a loop run again in the same process (the fuzz target), also after one left by a fatal
// condition.
void reset_remote_control();
// Writes one reply line on standard output: "@", the text (printf format), the line end. A
// failed write raises no SIGPIPE; the loop ends after it.
void send_reply(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Replies the F line for the frame just decoded (frame_no counts from 1 in the stream);
// nothing without an open input.
void send_frame_info(frame* fr, int frame_no);

