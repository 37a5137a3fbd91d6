// Player side of the buffer process: the start-up with the fork, the hand-off of decoded samples
// to the ring and the wait for room, the drain and reformat after a format change, the
// signalling calls, noticing a buffer process that has gone, and the end of the run. Every wait
// here ends on the player's interrupt as a flush to a stalled sink does.
// SPDX-License-Identifier: MIT
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "buffer/buffer.h"
#include "driver/driver.h"
#include "frame/frame.h"
#include "input/input.h"
#include "output/output.h"

pid_t buffer_pid = 0;
int in_buffer_process = 0;

namespace {

// Every sample frame size (1 to 8 bytes: 8-bit mono to two 32-bit channels) divides this.
constexpr int FIFO_ALIGN_BYTES = 24;
// Largest data area: the indexes are 32-bit words.
constexpr long long FIFO_MAX_BYTES = (INT_MAX - 4096LL) / FIFO_FRAME_BYTES * FIFO_FRAME_BYTES;

volatile sig_atomic_t buffer_reaped = 0;  // the SIGCHLD handler has collected the buffer process
int buffer_paused = 0;                    // stopped by buffer_pause
int end_requested = 0;                    // the buffer process answered CMD_END
int player_end_open = 0;                  // the player's end of the socket pair

void close_player_end() {
    if (player_end_open) fifo_close_player_end(buffer_fifo);
    player_end_open = 0;
}

class child_signal_block {
  public:
    child_signal_block() {
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        sigprocmask(SIG_BLOCK, &chld, &saved_);
    }
    ~child_signal_block() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

  private:
    sigset_t saved_;
};

// Makes sure the buffer process is gone and collected, then forgets it.
void abandon_buffer_process() {
    child_signal_block block;
    if (buffer_pid > 0 && !buffer_reaped) {
        kill(buffer_pid, SIGKILL);
        while (waitpid(buffer_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    buffer_pid = 0;
    buffer_reaped = 0;
}

// A result of fifo_block on the player side: a failed wait means the buffer process has gone.
// A CMD_END after a write error the buffer process reported ends the run at once, as the
// failed write ends it without -b.
int checked(int result) {
    if (result < 0) buffer_process_lost();
    if (result == CMD_END) {
        end_requested = 1;
        if (buffer_fifo->output_failed.load()) end_program(EXIT_FATAL);
    }
    return result;
}

bool is_set(const volatile sig_atomic_t* flag) {
    return flag != nullptr && *flag != 0;
}

// Waits for the buffer process to play or answer, OUTPUT_WAIT_MS at most, so that the caller
// sees its interrupt flag as often as a flush to a stalled sink does.
void wait_on_buffer(transfer_fifo* f) {
    check_buffer_process();
    checked(fifo_block(PLAYER_SIDE, f, OUTPUT_WAIT_MS));
}

void install_child_handler() {
    struct sigaction action = {};
    action.sa_handler = reap_children;
    sigemptyset(&action.sa_mask);
    // Pause and resume (SIGSTOP, SIGCONT) report nothing; only an ended child does.
    action.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
}

}  // namespace

void reap_children(int) {
    const int saved_errno = errno;
    pid_t pid;
    while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0) {
        if (pid == buffer_pid) buffer_reaped = 1;
    }
    errno = saved_errno;
}

void buffer_process_lost() {
    abandon_buffer_process();
    fatal("%s", BUFFER_LOST_MESSAGE);
}

void check_buffer_process() {
    if (buffer_pid <= 0 || !buffer_reaped) return;
    // The buffer process has reported its write error: no second message.
    if (buffer_fifo != nullptr && buffer_fifo->output_failed.load()) end_program(EXIT_FATAL);
    buffer_process_lost();
}

void start_buffer_process(int mode) {
    const long long kbytes =
        param.buffer_kbytes < BUFFER_MIN_KBYTES ? BUFFER_MIN_KBYTES : param.buffer_kbytes;
    const long long ring_bytes = kbytes * 1024 / FIFO_FRAME_BYTES * FIFO_FRAME_BYTES;
    // More than a segment with 32-bit indexes can hold: refused as the system refuses an
    // oversized segment.
    if (ring_bytes > FIFO_MAX_BYTES) fatal(BUFFER_TOO_LARGE_MESSAGE, program_name, kbytes);
    fifo_create(&buffer_fifo, int(ring_bytes), 0, 0);
    buffer_fifo->paused.store(0);
    buffer_fifo->output_failed.store(0);
    buffer_fifo->requests_served.store(0);

    // Requests (SIGUSR1, SIGUSR2, SIGINT) stay pending until the buffer process has its
    // handlers, and the end of a buffer process is only noticed once buffer_pid names it.
    sigset_t requests, saved;
    sigemptyset(&requests);
    sigaddset(&requests, SIGUSR1);
    sigaddset(&requests, SIGUSR2);
    sigaddset(&requests, SIGINT);
    sigaddset(&requests, SIGCHLD);
    sigprocmask(SIG_BLOCK, &requests, &saved);
    install_child_handler();
    // Whatever stdio holds (a file header) is written once, not by both processes.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) fatal_system_error("fork()");
    if (pid == 0) {
        in_buffer_process = 1;
        if (reader* rd = player_sync.current_reader) rd->ops.close(rd);
        fifo_close_player_end(buffer_fifo);
        const int status = run_buffer_process(mode, &audio_out, &saved);
        fifo_close_buffer_end(buffer_fifo);
        fifo_destroy(buffer_fifo);
        _exit(status);
    }
    buffer_pid = pid;
    buffer_reaped = 0;
    player_end_open = 1;
    fifo_close_buffer_end(buffer_fifo);
    param.output_mode = OUTPUT_BUFFER;
    sigset_t player_mask = saved;
    sigaddset(&player_mask, SIGUSR1);  // SIGUSR1 and SIGUSR2 stay blocked in the player
    sigaddset(&player_mask, SIGUSR2);
    sigprocmask(SIG_SETMASK, &player_mask, nullptr);
}

int end_buffer_process(int how, const volatile sig_atomic_t* interrupt) {
    if (buffer_fifo == nullptr) return 1;
    int result = 1;
    transfer_fifo* f = buffer_fifo;
    if (buffer_pid > 0) {
        child_signal_block block;
        if (buffer_reaped) {
            result = f->output_failed.load() ? -1 : 0;  // it ended before it was told to
        } else {
            f->paused.store(0);  // a paused buffer process could never end
            if (how == BUFFER_END_DISCARD) kill(buffer_pid, SIGINT);
            if (how == BUFFER_END_GIVE_WAY || is_set(interrupt)) {
                kill(buffer_pid, SIGUSR2);
                how = BUFFER_END_GIVE_WAY;
            }
            buffer_finish();
            close_player_end();
            int status = 0;
            pid_t got;
            while ((got = waitpid(buffer_pid, &status, 0)) < 0 && errno == EINTR) {
                // An interrupt during the final play gives up on a sink that takes nothing.
                if (how == BUFFER_END_PLAY && is_set(interrupt)) {
                    kill(buffer_pid, SIGUSR2);
                    how = BUFFER_END_GIVE_WAY;
                }
            }
            const bool normal =
                got == buffer_pid && WIFEXITED(status) && WEXITSTATUS(status) == EXIT_OK;
            result = normal ? 1 : (f->output_failed.load() ? -1 : 0);
        }
        buffer_pid = 0;
        buffer_reaped = 0;
        buffer_paused = 0;
    }
    close_player_end();
    buffer_fifo = nullptr;
    fifo_destroy(f);
    return result;
}

void buffer_signal(int sig, int wait) {
    if (buffer_pid <= 0 || buffer_fifo == nullptr) return;
    check_buffer_process();
    transfer_fifo* f = buffer_fifo;
    const int32_t served = f->requests_served.load();
    kill(buffer_pid, sig);
    if (!wait) return;
    // Wait until the request has been carried out, not only for the next wake-up byte: that
    // byte may come from a pass that began before the request was seen. A paused buffer process
    // serves requests too; the request itself ends a write a stalled sink holds.
    while (f->requests_served.load() == served) {
        check_buffer_process();
        const int result = checked(fifo_block(PLAYER_SIDE, f, BUFFER_IDLE_MS));
        if (result != CMD_WAKE && result != FIFO_WAIT_NOTHING) {
            report_system_error("Could not resync/reset buffers");
            break;
        }
    }
}

void buffer_discard() {
    buffer_signal(SIGINT, 1);
}
void buffer_reformat() {
    buffer_signal(SIGUSR1, 1);
}

// Pausing is a flag, not SIGSTOP: a stopped buffer process could not notice that its player has
// gone.
void buffer_pause() {
    if (buffer_pid <= 0 || buffer_fifo == nullptr) return;
    buffer_fifo->paused.store(1);
    buffer_paused = 1;
}

void buffer_resume() {
    if (buffer_pid <= 0 || buffer_fifo == nullptr) return;
    buffer_fifo->paused.store(0);
    buffer_paused = 0;
    buffer_wake();
}

void buffer_wake() {
    transfer_fifo* f = buffer_fifo;
    if (f == nullptr || buffer_pid <= 0 || !f->waiting[BUFFER_SIDE].load()) return;
    if (fifo_send_command(f->command_fd[PLAYER_SIDE], CMD_WAKE) < 0) buffer_process_lost();
}

void buffer_finish() {
    if (buffer_fifo == nullptr || buffer_pid <= 0 || !player_end_open) return;
    fifo_send_command(buffer_fifo->command_fd[PLAYER_SIDE], CMD_END);
}

int buffer_put_samples(const unsigned char* buf, int len, const volatile sig_atomic_t* interrupt) {
    transfer_fifo* f = buffer_fifo;
    if (f == nullptr) return 1;
    check_buffer_process();
    sink_stall_watch watch;
    int32_t played_to = f->read_index.load();
    while (len > 0) {
        if (end_requested) return 0;
        // What does not fit whole goes in pieces of whole sample frames, so that the write
        // index (and a discard, which moves the read index to it) stays on a frame boundary.
        const int free_bytes = fifo_free_bytes(f);
        const int room = free_bytes >= len ? len : free_bytes / FIFO_ALIGN_BYTES * FIFO_ALIGN_BYTES;
        if (room == 0) {
            // The ring is full and the sink has not taken its bytes: an interrupt ends the
            // wait as it ends a flush to a stalled sink (in remote control only when the buffer
            // process has played nothing for a while, see sink_stall_watch).
            if (played_to != f->read_index.load()) {
                played_to = f->read_index.load();
                watch.progress();
            }
            if (watch.gives_way(interrupt)) return 0;
            wait_on_buffer(f);
            continue;
        }
        const int used_before = fifo_used_bytes(f);
        const int32_t w = f->write_index.load(std::memory_order_relaxed);
        const int n = std::min(len, room);
        const int first = std::min(n, f->size - int(w));
        std::memcpy(f->data + w, buf, size_t(first));
        if (n > first) std::memcpy(f->data, buf + first, size_t(n - first));
        const int buffer_waits = f->waiting[BUFFER_SIDE].load();
        f->write_index.store(int32_t((w + n) % f->size), std::memory_order_release);
        buf += n;
        len -= n;
        // A buffer process waiting on an empty ring sleeps until told: it is woken by the first
        // bytes, and then plays them at its preload threshold or once they stop growing
        // (BUFFER_IDLE_MS). Below the threshold the byte is spared.
        if (buffer_waits && (used_before == 0 || used_before + n >= f->preload_threshold.load()) &&
            fifo_send_command(f->command_fd[PLAYER_SIDE], CMD_DATA) < 0)
            buffer_process_lost();
    }
    return 1;
}

int buffer_take_end_request() {
    const int requested = end_requested;
    end_requested = 0;
    return requested;
}

void buffer_reset_output(const audio_info* ai, const volatile sig_atomic_t* interrupt) {
    transfer_fifo* f = buffer_fifo;
    if (f == nullptr) return;
    sink_stall_watch watch;
    int used = fifo_used_bytes(f);
    while (!end_requested && used > 0) {
        // The old stream's samples are dropped, as an interrupted flush drops them.
        if (watch.gives_way(interrupt)) {
            buffer_discard();
            break;
        }
        wait_on_buffer(f);
        const int now = fifo_used_bytes(f);
        if (now != used) watch.progress();
        used = now;
    }
    // A buffer process that gave up the stream is not asked for more.
    if (end_requested) return;
    f->format[0].store(int32_t(ai->rate));
    f->format[1].store(ai->channels);
    f->format[2].store(ai->format);
    buffer_reformat();
}
