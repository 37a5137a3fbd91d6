// The buffer process's loop: plays the shared ring to the output in passes of at most
// BUFFER_CHUNK_BYTES through the output's one write step, preloads after running low, drops the
// ring on request (SIGINT), reopens its output with new parameters (SIGUSR1), gives up on a
// stalled sink at an interrupted end (SIGUSR2), and ends once the player has sent the end
// command and the ring is empty, or once the player has gone.
// SPDX-License-Identifier: MIT
#include <sys/time.h>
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

volatile sig_atomic_t discard_requested = 0;
volatile sig_atomic_t reformat_requested = 0;
volatile sig_atomic_t giving_way = 0;  // the end is interrupted: a stalled sink is given up
volatile sig_atomic_t player_gone = 0;
// What the output's write step looks at: a write that a stalled sink holds gives way to a
// discard, to an interrupted end and to the player's end.
volatile sig_atomic_t stop_writing = 0;
pid_t player_pid = 0;

void on_discard(int) {
    discard_requested = 1;
    stop_writing = 1;
}
void on_reformat(int) {
    reformat_requested = 1;
}
void on_give_way(int) {
    giving_way = 1;
    stop_writing = 1;
}
// The player's end is noticed in every state, also while a sink holds a write.
void on_tick(int) {
    if (getppid() != player_pid) {
        player_gone = 1;
        stop_writing = 1;
    }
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

// Waits for a command at most BUFFER_IDLE_MS, so that the player's end is seen in every state.
// A ring that holds used bytes and stays as it is for that long counts as a wake-up (CMD_WAKE);
// one that grew is looked at again (CMD_DATA). An empty ring goes on waiting.
int wait_for_command(transfer_fifo* f, int used) {
    for (;;) {
        const int command = fifo_block(BUFFER_SIDE, f, BUFFER_IDLE_MS);
        if (command != FIFO_WAIT_NOTHING) return command;
        if (player_gone || discard_requested || reformat_requested || giving_way) return CMD_WAKE;
        const int now = fifo_used_bytes(f);
        if (now != used) return CMD_DATA;
        if (used > 0) return CMD_WAKE;
    }
}

void start_ticks() {
    install_request_handler(SIGALRM, on_tick);
    itimerval tick = {};
    tick.it_interval.tv_usec = BUFFER_IDLE_MS * 1000L;
    tick.it_value = tick.it_interval;
    setitimer(ITIMER_REAL, &tick, nullptr);
}

}  // namespace

int run_buffer_process(int mode, audio_info* ai, const sigset_t* saved_mask) {
    player_pid = getppid();
    install_request_handler(SIGINT, on_discard);
    install_request_handler(SIGUSR1, on_reformat);
    install_request_handler(SIGUSR2, on_give_way);
    // The end of the run is the player's: it ends this process in its own way.
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    // A reader that has gone away and a file-size limit make the write fail, so that it is
    // reported as without -b.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // The output's waits give way as the player's flush does, to this process's own reasons.
    output_interrupt_flag = &stop_writing;
    output_interrupt_only_unblocks = false;
    start_ticks();
    // A request the player sent since the fork is delivered now, to the handlers above.
    sigprocmask(SIG_SETMASK, saved_mask, nullptr);

    transfer_fifo* f = buffer_fifo;
    int finishing = 0;
    int output_failed = 0;  // after a write error the rest is consumed without output
    if (output_plays_sound(mode)) {
        if (audio_open(ai) < 0) {
            report_audio_error();
            f->output_failed.store(1);
            give_up_ring(f);
            return EXIT_FATAL;
        }
        if (param.verbose) report_audio_output(ai);
    }

    for (;;) {
        if (player_gone) {
            // Nobody finishes the output now but this process: the file's header is patched
            // for what it holds, a sound output dropped.
            finish_output(mode, ai);
            return EXIT_FATAL;
        }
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
            f->read_index.store(0);
            f->write_index.store(0);
            f->requests_served.fetch_add(1);
            acknowledge(f);
            if (output_plays_sound(mode)) {
                audio_close(ai);
                ai->rate = f->format[0].load();
                ai->channels = f->format[1].load();
                ai->format = f->format[2].load();
                if (audio_open(ai) < 0) {
                    report_audio_error();
                    f->output_failed.store(1);
                    give_up_ring(f);
                    return EXIT_FATAL;
                }
            }
            // Raw and file outputs carry on with the new parameters, as without -b.
        }
        stop_writing = giving_way || player_gone;

        const int used = fifo_used_bytes(f);
        if (used < BUFFER_CHUNK_BYTES)
            f->preload_threshold.store(std::max(f->size >> 3, BUFFER_CHUNK_BYTES));
        const bool paused = f->paused.load() != 0 && !finishing;
        if (used < f->preload_threshold.load() || paused) {
            if (finishing && used == 0) {
                // The player finishes a file (it may have been written by both); a sound
                // output is this process's own.
                if (output_plays_sound(mode)) audio_close(ai);
                return output_failed ? EXIT_FATAL : EXIT_OK;
            }
            if (!finishing) {
                const int command = wait_for_command(f, paused ? -1 : used);
                // End of file: the player has closed its end. As CMD_END, but a discard sent
                // with the closing is carried out before anything more is played.
                if (command == CMD_END || command == FIFO_WAIT_END_OF_FILE) finishing = 1;
                // A request that arrived while waiting is served before anything is played.
                if (discard_requested || reformat_requested || player_gone) continue;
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
                if (f->paused.load() != 0 && !finishing) continue;
            }
        }

        // Write pass: one contiguous piece, never past the end of the data area.
        f->preload_threshold.store(BUFFER_CHUNK_BYTES);
        const int32_t r = f->read_index.load(std::memory_order_acquire);
        const int n = std::min({used, f->size - r, BUFFER_CHUNK_BYTES});
        if (n > 0) {
            int written = 1;
            const char* tag = nullptr;
            if (!output_failed) written = output_write(mode, ai, f->data + r, n, &tag);
            if (written < 0) {
                // The run's one message; the player ends with status 1 and finishes the file.
                report_system_error(tag);
                f->output_failed.store(1);
                output_failed = 1;
                give_up_ring(f);
                if (output_plays_sound(mode)) audio_close(ai);
                return EXIT_FATAL;
            }
            if (discard_requested) continue;  // the rest of the ring is dropped anyway
            f->read_index.store((r + n) % f->size, std::memory_order_release);
            // A sink that took nothing at an interrupted end gets nothing more.
            if (written == 0 && giving_way) drop_ring(f);
        }
        acknowledge(f);
    }
}
