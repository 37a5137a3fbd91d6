// The buffer process's loop: plays the shared ring to the output in passes of at most
// BUFFER_CHUNK_BYTES, preloads after running low, drops the ring on request (SIGINT), reopens
// its output with new parameters (SIGUSR1) and ends once the player has sent the end command
// and the ring is empty.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "buffer/buffer.h"
#include "driver/driver.h"
#include "output/output.h"

namespace {

// Most bytes written in one pass, and the least preload after running low.
constexpr int BUFFER_CHUNK_BYTES = 32768;
// A ring that holds less than the preload but has not grown for this long is played: the
// player has stopped adding (the remote control stopped or reached the end of a stream) and
// would otherwise never send the wake-up that plays it.
constexpr int BUFFER_IDLE_MS = 250;

volatile sig_atomic_t discard_requested = 0;
volatile sig_atomic_t reformat_requested = 0;

void on_discard(int) {
    discard_requested = 1;
}
void on_reformat(int) {
    reformat_requested = 1;
}

// Without SA_RESTART, so that a blocked write returns and the request is served at once.
void install_request_handler(int signum, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signum, &action, nullptr);
}

void drop_ring(transfer_fifo* f) {
    f->read_index.store(f->write_index.load(std::memory_order_acquire), std::memory_order_release);
}

void acknowledge(transfer_fifo* f) {
    if (f->waiting[PLAYER_SIDE].load()) fifo_send_command(f->command_fd[BUFFER_SIDE], CMD_WAKE);
}

// The ring could not be played: drop it and tell the player to leave the current stream.
void give_up_ring(transfer_fifo* f) {
    drop_ring(f);
    fifo_send_command(f->command_fd[BUFFER_SIDE], CMD_END);
}

// Waits for a command while the ring holds used bytes, below the preload threshold. A ring that
// stays as it is for BUFFER_IDLE_MS counts as a wake-up (CMD_WAKE); one that grew is looked
// at again (CMD_DATA).
int wait_for_command(transfer_fifo* f, int used) {
    if (used == 0) return fifo_block(BUFFER_SIDE, f);
    const int command = fifo_block(BUFFER_SIDE, f, BUFFER_IDLE_MS);
    if (command != FIFO_WAIT_NOTHING) return command;
    return fifo_used_bytes(f) == used ? CMD_WAKE : CMD_DATA;
}

// One write of at most n bytes at p to the output of mode: the bytes taken (0 when the write
// should be tried again), or -1 on a write error.
int write_pass(int mode, audio_info* ai, unsigned char* p, int n) {
    long written;
    int fd;
    switch (mode) {
        case OUTPUT_RAW:
            written = write(output_fd, p, size_t(n));
            fd = output_fd;
            break;
        case OUTPUT_AUDIO:
            written = audio_write_samples(ai, p, n);
            fd = ai->fd;
            break;
        case OUTPUT_WAV:
        case OUTPUT_AU:
        case OUTPUT_CDR:
            // The writer ends the process on a failed write and drops, with its warning, what
            // would pass the WAV size limit; every byte is taken either way.
            write_samples_to_file(p, n);
            return n;
        default:  // OUTPUT_TEST, OUTPUT_PLAY_AND_STDOUT: consumed without output
            return n;
    }
    if (written >= 0) return int(written);
    if (errno == EINTR) return 0;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // A descriptor in non-blocking mode: wait until it takes bytes again (a signal ends
        // the wait, so requests are still served).
        pollfd ready = {fd, POLLOUT, 0};
        poll(&ready, 1, -1);
        return 0;
    }
    return -1;
}

}  // namespace

int run_buffer_process(audio_info* ai, const sigset_t* saved_mask) {
    install_request_handler(SIGINT, on_discard);
    install_request_handler(SIGUSR1, on_reformat);
    // A reader or server that has gone away makes the write fail, so that it is reported and
    // the player learns of it, instead of ending this process silently.
    std::signal(SIGPIPE, SIG_IGN);
    // A request the player sent since the fork is delivered now, to the handlers above.
    sigprocmask(SIG_SETMASK, saved_mask, nullptr);

    transfer_fifo* f = buffer_fifo;
    const int mode = param.output_mode;
    int finishing = 0;
    int output_failed = 0;  // after a write error the rest is consumed without output
    if (mode == OUTPUT_AUDIO) {
        if (audio_open(ai) < 0) {
            report_audio_error();
            return EXIT_FATAL;
        }
        if (param.verbose) report_audio_output(ai);
    }

    for (;;) {
        // The player waits for each request to be served, so while it is carried out only this
        // process moves the indexes.
        if (discard_requested) {
            discard_requested = 0;
            drop_ring(f);
            f->requests_served.fetch_add(1);
            acknowledge(f);
        }
        if (reformat_requested) {
            reformat_requested = 0;
            // Back to index 0, so that frames of the new length line up with the end of the
            // data area again.
            f->read_index.store(0);
            f->write_index.store(0);
            f->requests_served.fetch_add(1);
            acknowledge(f);
            if (mode == OUTPUT_AUDIO) {
                audio_close(ai);
                ai->rate = f->format[0].load();
                ai->channels = f->format[1].load();
                ai->format = f->format[2].load();
                if (audio_open(ai) < 0) {
                    report_audio_error();
                    return EXIT_FATAL;
                }
            }
            // Raw and file outputs carry on with the new parameters, as without -b.
        }

        const int used = fifo_used_bytes(f);
        if (used < BUFFER_CHUNK_BYTES)
            f->preload_threshold.store(std::max(f->size >> 3, BUFFER_CHUNK_BYTES));
        if (used < f->preload_threshold.load()) {
            if (finishing && used == 0) {
                if (finish_output(mode, ai) < 0) {
                    report_system_error("write");
                    return EXIT_FATAL;
                }
                return output_failed ? EXIT_FATAL : EXIT_OK;
            }
            if (!finishing) {
                const int command = wait_for_command(f, used);
                // End of file: the player has closed its end. As CMD_END, but a discard sent
                // with the closing is carried out before anything more is played.
                if (command == CMD_END || command == FIFO_WAIT_END_OF_FILE) finishing = 1;
                // A request that arrived while waiting is served before anything is played.
                if (discard_requested || reformat_requested) continue;
                if (command == CMD_DATA || command == FIFO_WAIT_END_OF_FILE) continue;
                if (command < 0) {
                    finishing = 1;
                    report_system_error("Yuck! Error in buffer handling...");
                    give_up_ring(f);
                    continue;  // the count above no longer describes the ring
                }
                if (command != CMD_WAKE && command != CMD_END) {
                    std::fprintf(stderr,
                                 "\nEh!? Received unknown command 0x%x in buffer process. Tell "
                                 "Kestrin!\n",
                                 unsigned(command));
                }
            }
        }

        // Write pass: one contiguous piece, never past the end of the data area.
        f->preload_threshold.store(BUFFER_CHUNK_BYTES);
        const int32_t r = f->read_index.load(std::memory_order_acquire);
        int n = std::min({used, f->size - r, BUFFER_CHUNK_BYTES});
        if (n > 0) {
            if (!output_failed) n = write_pass(mode, ai, f->data + r, n);
            if (n < 0) {
                report_system_error("Ouch ... error while writing audio data: ");
                output_failed = 1;
                finishing = 1;
                give_up_ring(f);
                n = 0;
            }
            if (n > 0) f->read_index.store((r + n) % f->size, std::memory_order_release);
        }
        acknowledge(f);
    }
}
