// Buffer process: the shared-memory transfer FIFO (one System V segment with the sample ring,
// and a socket pair for one-byte commands) and the forked child that plays from the ring while
// the player decodes ahead.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <atomic>
#include <csignal>
#include <cstdint>

struct audio_info;

// ---- Transfer FIFO ----

inline constexpr int PLAYER_SIDE = 0;
inline constexpr int BUFFER_SIDE = 1;

// Command bytes on the socket pair. CMD_WAKE: look at the ring and the flags again (from the
// buffer process also: request acknowledged, or space freed).
inline constexpr unsigned char CMD_WAKE = 2;
inline constexpr unsigned char CMD_END = 3;   // player: no more data; buffer: playback failed
inline constexpr unsigned char CMD_DATA = 4;  // player: a frame was added while the buffer waited

// Results of fifo_wait_command besides a byte.
inline constexpr int FIFO_WAIT_NOTHING = 0;       // nothing pending (only when not blocking)
inline constexpr int FIFO_WAIT_END_OF_FILE = -1;  // the other end is closed

// Ring sizes: a multiple of the longest fixed-ratio frame (1152 two-channel 16-bit samples).
inline constexpr int FIFO_FRAME_BYTES = 4608;
inline constexpr int BUFFER_MIN_KBYTES = 32;  // -b below this (or negative) gives 32

// Header of the shared segment, followed by the data area (size bytes) and any spare bytes.
// Index and flag words are shared with the other process: every access is atomic.
struct transfer_fifo {
    std::atomic<int32_t> write_index;        // byte offset in data where the player writes next
    std::atomic<int32_t> read_index;         // byte offset where the buffer process plays next
    int32_t command_fd[2];                   // socket of the player's end, of the buffer's end
    std::atomic<int32_t> waiting[2];         // 1 while that side blocks waiting for a command
    unsigned char* data;                     // data area, at the same address in both processes
    unsigned char* metadata;                 // metadata area (empty; equals data)
    int32_t size;                            // bytes in the data area; the ring holds size - 1
    int32_t metadata_size;                   // metadata size plus spare size in bytes
    std::atomic<int32_t> format[3];          // rate in Hz, channels, ENC_* code for a reformat
    std::atomic<int32_t> preload_threshold;  // bytes the buffer process waits for, unwoken
    std::atomic<int32_t> requests_served;    // discards and reformats carried out so far
    std::atomic<int32_t> paused;             // 1: the buffer process writes nothing (PAUSE)
    std::atomic<int32_t> output_failed;      // 1: the buffer process reported a write error
};
static_assert(std::atomic<int32_t>::is_always_lock_free,
              "the ring's words are shared by two processes and must be lock-free");

// The ring of this run; null while no buffer process has been started.
extern transfer_fifo* buffer_fifo;

// Creates the segment (marked for removal at once, so nothing outlives the two processes) and
// the socket pair into *fifo. A size the system refuses is reported in words
// (BUFFER_TOO_LARGE_MESSAGE), any other failure as the system's ("shmget()", "shmat()",
// "shmctl()", "socketpair()"); both end the program with status 1.
inline constexpr char BUFFER_TOO_LARGE_MESSAGE[] = "%s: buffer of %lld KiB too large.\n";
void fifo_create(transfer_fifo** fifo, int size, int metadata_size, int spare_size);
// Detaches the segment ("shmdt()" and status 1 on failure); nothing for null.
void fifo_destroy(transfer_fifo* fifo);
// Close this process's copy of the player's or the buffer's end of the socket pair (once
// each); nothing for null.
void fifo_close_player_end(transfer_fifo* fifo);
void fifo_close_buffer_end(transfer_fifo* fifo);
// Bytes waiting to be played, and bytes that may still be written (0 for null).
int fifo_used_bytes(const transfer_fifo* fifo);
int fifo_free_bytes(const transfer_fifo* fifo);
// Sends one command byte: 1, or -1 on an error (a closed peer raises no SIGPIPE).
int fifo_send_command(int fd, unsigned char cmd);
// Waits for one command byte on fd: the byte (0..255); FIFO_WAIT_NOTHING when not blocking and
// nothing is pending; -1 at end of file; -2..-6 when the wait fails. Signals do not end it.
int fifo_wait_command(int fd, int block);
// The same wait for at most timeout_ms (-1: no limit); FIFO_WAIT_NOTHING when it runs out.
int fifo_wait_command_for(int fd, int timeout_ms);
// Declares side as waiting, wakes the other side if it waits too, and blocks for a command:
// the byte received, or the negative code of fifo_wait_command. With a timeout_ms of 0 or more
// the wait ends after that long with FIFO_WAIT_NOTHING.
int fifo_block(int side, transfer_fifo* fifo, int timeout_ms = -1);

// ---- Buffer process ----

// The report of a buffer process that ended before it was told to.
inline constexpr char BUFFER_LOST_MESSAGE[] =
    "Buffer process ended unexpectedly; audio was lost.\n";

extern pid_t buffer_pid;  // process id of the buffer process, 0 when none runs
// 1 in the buffer process itself (after the fork): fatal conditions end it with _exit.
extern int in_buffer_process;

// The body of the buffer process: plays the ring to the sink of mode (ESD stream or local
// device, raw descriptor, WAV/AU/CDR file, both of -S; other modes consume without writing)
// through output_write, until the player ends the run. A write error is reported there (the
// run's one message; output_failed set, CMD_END sent) and ends it with status 1; a player
// that has gone (noticed within BUFFER_IDLE_MS in every state) ends it too, after the file's
// header is patched. Returns the exit status for the process.
int run_buffer_process(int mode, audio_info* ai, const sigset_t* saved_mask);
// The buffer process's longest wait before it looks at the ring, its flags and its player
// again: a ring that holds less than the preload but has not grown for this long is played.
inline constexpr int BUFFER_IDLE_MS = 250;

// Output start-up with -b: creates the ring of buffer_kbytes (at least 32 KiB, rounded down to
// whole FIFO_FRAME_BYTES) and forks the buffer process, which plays to the sink of mode. The
// file writers' openers have run in the player before this, so their format changes are seen.
void start_buffer_process(int mode);
// How end_buffer_process treats what the ring holds: play it all (BUFFER_END_PLAY), drop it
// (BUFFER_END_DISCARD), or play it as an interrupted flush does, giving up on a sink that takes
// nothing and dropping it for a sound output (BUFFER_END_GIVE_WAY).
inline constexpr int BUFFER_END_PLAY = 0;
inline constexpr int BUFFER_END_DISCARD = 1;
inline constexpr int BUFFER_END_GIVE_WAY = 2;
// Ends the buffer process as how says; then the end command, the player's end closed, the
// process awaited, the segment detached. An interrupt during the wait turns BUFFER_END_PLAY into
// BUFFER_END_GIVE_WAY. Safe in any state (no buffer process, already ended, called twice).
// Returns 1 when the buffer process ended normally, 0 when it had ended early or failed, -1
// when it had reported a write error itself.
int end_buffer_process(int how, const volatile sig_atomic_t* interrupt = nullptr);

// ---- Player side: signalling the buffer process ----

// Does nothing while no buffer process runs; else sends sig and, with wait set, waits for the
// acknowledgement ("Could not resync/reset buffers" when another byte arrives).
void buffer_signal(int sig, int wait);
void buffer_discard();   // SIGINT: drop everything buffered (after a skip, back-step, rewind)
void buffer_reformat();  // SIGUSR1: reopen the output with the ring's format triple
void buffer_pause();     // the buffer process writes nothing until buffer_resume
void buffer_resume();
// Wakes the buffer process if it waits (the end-of-input drain loop).
void buffer_wake();
// Sends the end command: play what is left, then end.
void buffer_finish();

// Hands len bytes of PCM to the ring, waiting for room as the buffer process plays. The wait
// ends on the interrupt flag (interrupt) as a flush to a stalled sink does, and on a CMD_END
// from the buffer process (kept for buffer_take_end_request); the rest is then dropped.
// Returns 1 when every byte is in the ring, 0 when some were dropped.
int buffer_put_samples(const unsigned char* buf, int len, const volatile sig_atomic_t* interrupt);
// 1 once when the buffer process has answered CMD_END since the last call (its playback
// failed: the player abandons the current stream), else 0.
int buffer_take_end_request();
// With a buffer process: waits until the ring has drained (an interrupt ends the wait and drops
// the rest), resets the indexes and has the buffer process reopen its output with the
// parameters of *ai.
void buffer_reset_output(const audio_info* ai, const volatile sig_atomic_t* interrupt);

// Ends the player with status 1 when the buffer process has gone: killed or crashed through
// buffer_process_lost; after a write error it reported, silently (the file is still finished).
void check_buffer_process();
// Makes sure the buffer process is gone, prints "Buffer process ended unexpectedly; audio was
// lost." and ends the player with status 1.
[[noreturn]] void buffer_process_lost();
// SIGCHLD handler: collects every ended child without blocking and notes when the buffer
// process was among them.
void reap_children(int signum);
