// The remote-control loop: waits for commands on standard input between frames, serves LOAD,
// STOP, PAUSE, JUMP and QUIT, decodes one frame per pass while playing, and reports to the
// front end in reply lines on standard output ("@R", "@I", "@S", "@F", "@P" and "@E").
// SPDX-License-Identifier: MIT
#include "control/control.h"

#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "buffer/buffer.h"
#include "convert/convert.h"
#include "driver/driver.h"
#include "frame/frame.h"
#include "input/input.h"
#include "output/output.h"

namespace {

constexpr int COMMAND_READ_BYTES = 1024;  // taken from standard input per read

frame_step_function play_frame = nullptr;  // the driver's per-frame step
const volatile sig_atomic_t* stop_flag = nullptr;  // set by a terminating signal
int play_state = STATE_STOPPED;
int new_stream = 0;     // 1 from LOAD until the S line of the stream's first frame
int frame_counter = 0;  // frames decoded or skipped in the loaded stream
command_splitter splitter;
int front_end_gone = 0;  // 1 once a reply could not be written: nobody reads them any more
// A pipe or an HTTP stream shows its leading tag only when the frame layer has read it: the I
// line of such a LOAD waits for the first frame (or the end or replacement of the stream).
bool title_pending = false;
std::string pending_title_name;

// Waits at most *timeout (null: without a limit) until standard input can be read: true when
// a read would not block. A descriptor that cannot be waited on would fail at once for ever:
// failures other than an interrupted call end the program.
bool input_ready(timeval* timeout) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(STDIN_FILENO, &ready);
    const int n = select(STDIN_FILENO + 1, &ready, nullptr, nullptr, timeout);
    if (n < 0 && errno != EINTR) fatal("Error waiting for command: %s\n", std::strerror(errno));
    return n > 0;
}

// 1 when a read of standard input would not block.
bool input_pending() {
    timeval no_wait = {0, 0};
    return input_ready(&no_wait);
}

bool stop_requested() {
    return stop_flag != nullptr && *stop_flag != 0;
}

// Waits without a time limit until standard input can be read; an interrupted wait is tried
// again, unless a terminating signal interrupted it.
void wait_for_input() {
    while (!input_ready(nullptr) && !stop_requested()) {
    }
}

// The I line: the merged tags of the stream in their fixed columns, else the loaded name without
// its directory and its last extension.
void send_title(const char* name) {
    const std::string tag = remote_tag_text();
    if (!tag.empty()) {
        send_reply("I ID3:%s", tag.c_str());
        return;
    }
    // The credentials of a URL are never shown.
    std::string title = displayed_name(name);
    const size_t slash = title.rfind('/');
    if (slash != std::string::npos) title.erase(0, slash + 1);
    const size_t dot = title.rfind('.');
    if (dot != std::string::npos) title.erase(dot);
    send_reply("I %s", title.c_str());
}

void send_pending_title() {
    if (!title_pending) return;
    title_pending = false;
    send_title(pending_title_name.c_str());
}

void close_stream() {
    send_pending_title();
    reader* rd = player_sync.current_reader;
    rd->ops.close(rd);
    convert_drain();  // the end of the stream's signal
}

// The S line: the header fields of the stream's first decoded frame.
void send_stream_info(const frame* f) {
    send_reply("S %s %d %ld %s %d %d %d %d %d %d %d %d", version_text(f), f->layer,
               sampling_rate_hz(f), mode_name(f), f->mode_ext, f->frame_size + 4, f->channels,
               f->copyright, f->error_protection, f->emphasis, bitrate_kbps(f), f->extension);
}

// One pass while playing: the next frame decoded and reported, or the end of the stream.
void play_next_frame(frame* f) {
    const int read = read_next_frame(f);
    send_pending_title();
    if (read != 1) {
        play_state = STATE_STOPPED;
        close_stream();
        send_reply("P 0");
        return;
    }
    play_frame(new_stream, f);
    if (new_stream) {
        send_stream_info(f);
        new_stream = 0;
    }
    ++frame_counter;
    send_frame_info(f, frame_counter);
}

// A buffer process stopped by PAUSE is continued before the loop leaves the paused state.
void leave_pause() {
    if (play_state == STATE_PAUSED) buffer_resume();
}

void load(const command& c) {
    leave_pause();
    if (play_state != STATE_STOPPED) close_stream();
    // An input that cannot be opened is answered with one "@E" line; the player stays stopped
    // and serves the next command.
    const int opened = open_input(c.argument, -1);
    if (opened != INPUT_OPENED) {
        play_state = STATE_STOPPED;
        if (opened == INPUT_FAILED)
            send_reply("E Error opening stream: %s: %s", displayed_name(c.argument).c_str(),
                       std::strerror(input_failure_errno));
        return;
    }
    if (input_tags.complete) {
        send_title(c.argument);
    } else {
        title_pending = true;
        pending_title_name = c.argument;
    }
    play_state = STATE_PLAYING;
    new_stream = 1;
    frame_counter = 0;
    reset_frame_sync(&fr);
}

void stop() {
    if (play_state == STATE_STOPPED) return;
    leave_pause();  // what the buffer process holds is still played
    close_stream();
    play_state = STATE_STOPPED;
    send_reply("P 0");
}

void toggle_pause() {
    if (play_state == STATE_STOPPED) return;
    // Without a buffer process, pausing simply stops feeding the output.
    if (play_state == STATE_PLAYING) {
        play_state = STATE_PAUSED;
        buffer_pause();
        send_reply("P 1");
    } else {
        play_state = STATE_PLAYING;
        buffer_resume();
        send_reply("P 2");
    }
}

// Moves to the target frame; skipped frames are read, not decoded.
void jump(frame* f, const command& c) {
    if (play_state == STATE_STOPPED) return;
    int target = jump_target(&c, frame_counter);
    // With the tag frame's count the stream's end is known: no target lies beyond it. Once
    // the frames read have passed it, it was no end (streams joined, the first one's count).
    const encoder_tag& stream_tag = f->sync->stream_tag;
    if (stream_tag.total_frames > 0 && frame_counter < stream_tag.total_frames)
        target = std::min(target, int(stream_tag.total_frames));
    if (target == frame_counter) return;
    if (target < frame_counter) {
        // A stream that cannot seek (a pipe, HTTP) stays where it is: reading on would skip
        // forward by the distance instead.
        reader* rd = f->sync->current_reader;
        if (rd->ops.tell(rd) < 0) {
            send_reply("E Error seeking stream: %s", std::strerror(errno));
            return;
        }
        rd->ops.rewind(rd);
        reset_frame_sync(f);
        frame_counter = 0;
    }
    while (frame_counter < target) {
        if (read_next_frame(f) != 1) break;
        pass_over_frame(f);
        ++frame_counter;
    }
    // The audio before the new position is not played any more, forward as after a rewind (a
    // paused buffer process is continued for the discard and stopped again); the rate
    // converter starts a new signal at the target frame.
    convert_clear();
    buffer_discard();
}

// Serves one command line; false after QUIT.
bool serve_line(frame* f, char* line) {
    command c;
    parse_command(line, &c);
    switch (c.kind) {
        case COMMAND_QUIT:
            return false;
        case COMMAND_LOAD:
            load(c);
            break;
        case COMMAND_STOP:
            stop();
            break;
        case COMMAND_PAUSE:
            toggle_pause();
            break;
        case COMMAND_JUMP:
            jump(f, c);
            break;
        case COMMAND_UNKNOWN:
            send_reply("E Unknown command '%s'", c.word);
            break;
        default:  // COMMAND_NONE
            break;
    }
    return true;
}

// Serves every complete line in the bytes read, in order; false after QUIT.
bool serve_input(frame* f, const char* data, int size) {
    while (size > 0) {
        int taken = 0;
        const int result = split_command_line(&splitter, data, size, &taken);
        data += taken;
        size -= taken;
        if (result == SPLIT_LINE && !serve_line(f, splitter.line)) return false;
        if (front_end_gone) return false;
        if (result == SPLIT_TOO_LONG) {
            // Refused whole: the word it began with is named, nothing of it is served.
            command c;
            parse_command(splitter.line, &c);
            send_reply("E Unknown command '%s'", c.word);
        }
    }
    return true;
}

// The ICY lines of a stream reach the front end as I lines.
void send_icy_line(const char* line) {
    send_reply("I %s", line);
}

}  // namespace

void send_reply(const char* format, ...) {
    // A front end that has gone leaves a closed pipe behind: the write then fails instead of
    // ending the program by SIGPIPE, and the loop shuts down as at QUIT.
    sigset_t pipe_signal, saved;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_signal, &saved);
    va_list args;
    va_start(args, format);
    std::putchar('@');
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    if (std::ferror(stdout)) {
        front_end_gone = 1;
        timespec no_wait = {0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
        }
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}

void send_frame_info(frame* f, int frame_no) {
    const long used = fifo_used_bytes(buffer_fifo);
    if (!player_sync.current_reader || !f) return;
    // The figures of the progress and end lines: exact from the encoder's tag frame, else the
    // frames played as counted and what is left from the bytes left.
    const stream_timing t = current_stream_timing(f, frame_no, used, &audio_out);
    send_reply("F %d %d %3.2f %3.2f", t.frame_number, t.frames_left, t.elapsed_seconds,
               t.remaining_seconds);
}

void reset_remote_control() {
    reader* rd = player_sync.current_reader;
    if (play_state != STATE_STOPPED && rd) rd->ops.close(rd);
    play_state = STATE_STOPPED;
    new_stream = 0;
    frame_counter = 0;
    front_end_gone = 0;
    title_pending = false;
}

int remote_control_loop(frame* f, frame_step_function step, const volatile sig_atomic_t* stop) {
    play_frame = step;
    stream_info_sink = send_icy_line;
    stop_flag = stop;
    setlinebuf(stdout);
    send_reply("R QUOBEL");
    reset_command_splitter(&splitter);
    char input[COMMAND_READ_BYTES];
    while (!front_end_gone && !stop_requested()) {
        if (play_state == STATE_PLAYING) {
            if (!input_pending()) {
                play_next_frame(f);
                continue;
            }
        } else {
            wait_for_input();
            if (stop_requested()) break;
        }
        const ssize_t got = read(STDIN_FILENO, input, sizeof input);
        if (got < 0) {
            if (errno == EINTR) continue;
            fatal("Error reading command: %s\n", std::strerror(errno));
        }
        // End of file: the front end has gone, as when its replies cannot be written. What is
        // not a complete line is dropped.
        if (got == 0 || !serve_input(f, input, int(got))) break;
    }
    // What is decoded is written (a buffer process plays its ring to a file; a sound device
    // may drop it), the ESD stream closed, WAV and CDR files finished; an AU file keeps the
    // size its first header gave.
    leave_pause();
    return shut_down_output(OUTPUT_CLOSE_REMOTE_QUIT) < 0 ? EXIT_FATAL : EXIT_OK;
}
