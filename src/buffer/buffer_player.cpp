// Player side of the buffer process: the output start-up with the fork, the commit of decoded
// samples into the ring and the wait for room, the drain and reformat after a format change,
// the signalling calls, noticing a buffer process that has gone, and the end of the run.
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "buffer/buffer.h"
#include "driver/driver.h"
#include "input/input.h"
#include "output/output.h"

pid_t buffer_pid = 0;
int in_buffer_process = 0;

namespace {

// Spare bytes behind the data area: as much contiguous room as the plain PCM buffer offers, so
// the decoders may write at any write index what they write there before the next flush. What
// lands behind the data area is moved to the start of the ring when it is committed.
constexpr int FIFO_SPARE_BYTES = PCM_BUFFER_BYTES;
// With conversion to a higher rate a frame can outgrow pcm_size; the decoders then commit at
// every flush, and each piece holds less than pcm_size bytes plus the slot that crossed it.
constexpr int FIFO_PIECE_MAX_BYTES = PCM_BUFFER_BYTES - pcm_size;
static_assert(FIFO_PIECE_MAX_BYTES <= FIFO_SPARE_BYTES);
// Largest data area: the indexes are 32-bit words, and the spare bytes lie behind it.
constexpr long long FIFO_MAX_BYTES =
    (INT_MAX - FIFO_SPARE_BYTES - 4096LL) / FIFO_FRAME_BYTES * FIFO_FRAME_BYTES;

constexpr char BUFFER_LOST_MESSAGE[] = "Buffer process ended unexpectedly; audio was lost.\n";

volatile sig_atomic_t buffer_reaped = 0;  // the SIGCHLD handler has collected the buffer process
int buffer_paused = 0;                    // stopped by buffer_pause
int end_requested = 0;                    // the buffer process answered CMD_END
int free_wanted_bytes = FIFO_PIECE_MAX_BYTES;  // room kept free before decoding
int player_end_open = 0;                       // the player's end of the socket pair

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
int checked(int result) {
    if (result < 0) buffer_process_lost();
    if (result == CMD_END) end_requested = 1;
    return result;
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
    if (buffer_pid > 0 && buffer_reaped) buffer_process_lost();
}

void start_buffer_process() {
    const long long kbytes =
        param.buffer_kbytes < BUFFER_MIN_KBYTES ? BUFFER_MIN_KBYTES : param.buffer_kbytes;
    const long long ring_bytes = kbytes * 1024 / FIFO_FRAME_BYTES * FIFO_FRAME_BYTES;
    // More than a segment with 32-bit indexes can hold: refused as the system refuses an
    // oversized segment.
    if (ring_bytes > FIFO_MAX_BYTES) fatal(BUFFER_TOO_LARGE_MESSAGE, program_name, kbytes);
    fifo_create(&buffer_fifo, int(ring_bytes), 0, FIFO_SPARE_BYTES);
    pcm_fill = 0;
    pcm_buffer = buffer_fifo->data;

    // Requests (SIGUSR1, SIGINT) stay pending until the buffer process has its handlers, and
    // the end of a buffer process is only noticed once buffer_pid names it.
    sigset_t requests, saved;
    sigemptyset(&requests);
    sigaddset(&requests, SIGUSR1);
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
        if (current_reader) current_reader->ops.close(current_reader);
        fifo_close_player_end(buffer_fifo);
        const int status = run_buffer_process(&audio_out, &saved);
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
    sigaddset(&player_mask, SIGUSR1);  // SIGUSR1 stays blocked in the player
    sigprocmask(SIG_SETMASK, &player_mask, nullptr);
}

int end_buffer_process(int discard) {
    if (buffer_fifo == nullptr) return 1;
    int ended_normally = 1;
    if (buffer_pid > 0) {
        child_signal_block block;
        if (buffer_reaped) {
            ended_normally = 0;  // it ended before it was told to
        } else {
            kill(buffer_pid, SIGCONT);  // a paused buffer process could never end
            if (discard) kill(buffer_pid, SIGINT);
            buffer_finish();
            close_player_end();
            int status = 0;
            pid_t got;
            while ((got = waitpid(buffer_pid, &status, 0)) < 0 && errno == EINTR) {
            }
            ended_normally =
                got == buffer_pid && WIFEXITED(status) && WEXITSTATUS(status) == EXIT_OK;
        }
        buffer_pid = 0;
        buffer_reaped = 0;
        buffer_paused = 0;
    }
    close_player_end();
    transfer_fifo* fifo = buffer_fifo;
    buffer_fifo = nullptr;
    pcm_buffer = nullptr;
    pcm_fill = 0;
    fifo_destroy(fifo);
    return ended_normally;
}

void buffer_signal(int sig, int wait) {
    if (buffer_pid <= 0 || buffer_fifo == nullptr) return;
    check_buffer_process();
    transfer_fifo* f = buffer_fifo;
    const int32_t served = f->requests_served.load();
    kill(buffer_pid, sig);
    if (!wait) return;
    // A paused buffer process serves the request now and is stopped again after it.
    if (buffer_paused) kill(buffer_pid, SIGCONT);
    // Wait until the request has been carried out, not only for the next wake-up byte: that
    // byte may come from a pass that began before the request was seen.
    while (f->requests_served.load() == served) {
        const int result = checked(fifo_block(PLAYER_SIDE, f));
        if (result != CMD_WAKE) {
            report_system_error("Could not resync/reset buffers");
            break;
        }
    }
    if (buffer_paused) kill(buffer_pid, SIGSTOP);
}

void buffer_discard() {
    buffer_signal(SIGINT, 1);
}
void buffer_reformat() {
    buffer_signal(SIGUSR1, 1);
}

void buffer_pause() {
    if (buffer_pid <= 0) return;
    buffer_signal(SIGSTOP, 0);
    buffer_paused = 1;
}

void buffer_resume() {
    if (buffer_pid <= 0) return;
    buffer_signal(SIGCONT, 0);
    buffer_paused = 0;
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

void buffer_commit_samples(int commit) {
    transfer_fifo* f = buffer_fifo;
    if (f == nullptr) return;
    check_buffer_process();
    // The decoders have written at pcm_buffer, which the last commit or reset put there.
    const int32_t w = int32_t(pcm_buffer - f->data);
    // The decoders write at most PCM_BUFFER_BYTES between two commits.
    assert(pcm_fill >= 0 && pcm_fill <= FIFO_PIECE_MAX_BYTES);
    if (commit && !end_requested && pcm_fill > 0) {
        int32_t next = w + pcm_fill;
        if (next >= f->size) {
            next -= f->size;
            // The piece ran past the data area into the spare bytes: its tail belongs at the
            // start of the ring, which the wait for room below has kept free.
            if (next > 0) std::memcpy(f->data, f->data + f->size, size_t(next));
        }
        const int buffer_waits = f->waiting[BUFFER_SIDE].load();
        f->write_index.store(next, std::memory_order_release);
        // CMD_DATA only makes a waiting buffer process look at the ring again; it plays once its
        // preload threshold is reached, so the byte is spared below that.
        if (buffer_waits && fifo_used_bytes(f) >= f->preload_threshold.load() &&
            fifo_send_command(f->command_fd[PLAYER_SIDE], CMD_DATA) < 0)
            buffer_process_lost();
    }
    pcm_fill = 0;
    pcm_buffer = f->data + f->write_index.load(std::memory_order_relaxed);
    while (!end_requested && fifo_free_bytes(f) < free_wanted_bytes)
        checked(fifo_block(PLAYER_SIDE, f));
}

int buffer_take_end_request() {
    const int requested = end_requested;
    end_requested = 0;
    return requested;
}

void buffer_plan_frames(long stream_rate, long output_rate) {
    free_wanted_bytes = output_rate > stream_rate ? FIFO_PIECE_MAX_BYTES : FIFO_MIN_FREE_BYTES;
}

void buffer_reset_output(const audio_info* ai) {
    transfer_fifo* f = buffer_fifo;
    if (f == nullptr) return;
    while (!end_requested && fifo_used_bytes(f) > 0) checked(fifo_block(PLAYER_SIDE, f));
    // A buffer process that gave up the stream is not asked for more.
    if (end_requested) return;
    f->format[0].store(int32_t(ai->rate));
    f->format[1].store(ai->channels);
    f->format[2].store(ai->format);
    buffer_reformat();
    // The buffer process has put both indexes back to 0 while the player waited.
    pcm_fill = 0;
    pcm_buffer = f->data + f->write_index.load();
}
