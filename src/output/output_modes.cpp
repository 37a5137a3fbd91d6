// Output switchboard: the PCM buffer the synthesis writers fill, the one-time output start-up,
// the flush to the current destination (ESD stream, raw descriptor or file writer), the reset
// after a change of output format, and the shutdown at the end of the run or of a fatal exit.
// SPDX-License-Identifier: MIT
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "driver/driver.h"
#include "output/output.h"

int output_fd = 1;
char output_path[OUTPUT_PATH_BYTES];
int output_started = 0;
unsigned char* pcm_buffer = nullptr;
const volatile sig_atomic_t* output_interrupt_flag = nullptr;
bool output_interrupt_only_unblocks = false;
int output_stall_ms = 1000;
int pcm_fill = 0;

namespace {

long long monotonic_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace

void sink_stall_watch::progress() {
    since_ms_ = monotonic_ms();
}

bool sink_stall_watch::gives_way(const volatile sig_atomic_t* interrupt) const {
    if (interrupt == nullptr || *interrupt == 0) return false;
    return !output_interrupt_only_unblocks || monotonic_ms() - since_ms_ >= output_stall_ms;
}

int write_all_bytes(int fd, const unsigned char* buf, int len, chunk_write_function write_some) {
    sink_stall_watch watch;
    while (len > 0) {
        long n = write_some(buf, len);
        if (n > 0) {
            watch.progress();
            buf += n;
            len -= static_cast<int>(n);
            if (len > 0 && !output_interrupt_only_unblocks && output_interrupted()) return 0;
            continue;
        }
        // A sink that does not take the bytes must not hold up an interrupted input.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) &&
            watch.gives_way(output_interrupt_flag))
            return 0;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor in non-blocking mode (a shell may hand one over): wait until it
            // takes bytes again instead of dropping them.
            pollfd ready = {fd, POLLOUT, 0};
            if (poll(&ready, 1, OUTPUT_WAIT_MS) < 0 && errno != EINTR) return -1;
            continue;
        }
        if (n == 0) errno = EIO;  // no progress and no error: never spin on it
        return -1;
    }
    return 1;
}

long write_descriptor_chunk(int fd, const unsigned char* buf, int len) {
    // A blocking write to a pipe that nobody reads would never return, not even for an
    // interrupt that arrives just before it: wait for room instead, OUTPUT_WAIT_MS at a time.
    pollfd room = {fd, POLLOUT, 0};
    // poll passes over a negative descriptor; write reports it.
    const int ready = fd < 0 ? 1 : poll(&room, 1, OUTPUT_WAIT_MS);
    if (ready <= 0) {
        if (ready == 0) errno = EINTR;  // no room yet: the caller looks at its flags
        return -1;
    }
    // A regular file takes every byte at once; anything else gets no more than a pipe with
    // room takes without blocking.
    struct stat st;
    if (len > PIPE_BUF && !(fstat(fd, &st) == 0 && S_ISREG(st.st_mode))) len = PIPE_BUF;
    return write(fd, buf, size_t(len));
}

namespace {

audio_info* flushing_info = nullptr;  // record of the ESD stream being written by output_write
int output_failed = 0;   // 1 once a write to the output failed: nothing more is written to it
int output_closed = 0;   // 1 once close_output has run
pid_t output_owner = 0;  // the process that started the output
int sink_mode = OUTPUT_TEST;  // the mode start_output opened
bool buffered_run = false;    // a buffer process writes the sink; the player only finishes it

long write_raw_chunk(const unsigned char* buf, int len) {
    return write_descriptor_chunk(output_fd, buf, len);
}

long write_audio_chunk(const unsigned char* buf, int len) {
    return audio_write_samples(flushing_info, buf, len);
}

int write_sound(audio_info* ai, const unsigned char* buf, int len, const char** tag) {
    // An interrupt ends the input at once: what it cut short is not played out, and a device
    // or server that takes nothing is not waited for.
    if (!output_interrupt_only_unblocks && output_interrupted()) return 0;
    flushing_info = ai;
    *tag = "audio";
    return write_all_bytes(ai->fd, buf, len, write_audio_chunk);
}

void open_output_or_exit(bool buffered) {
    int result = 0;
    switch (sink_mode) {
        case OUTPUT_AUDIO:
        case OUTPUT_PLAY_AND_STDOUT:
            // A buffer process opens its own stream.
            if (buffered) return;
            if (audio_open(&audio_out) < 0) fatal_audio_error();
            if (param.verbose) report_audio_output(&audio_out);
            return;
        case OUTPUT_WAV:
            result = open_wav_file(&audio_out, output_path);
            break;
        case OUTPUT_AU:
            result = open_au_file(&audio_out, output_path);
            break;
        case OUTPUT_CDR:
            result = open_cdr_file(&audio_out, output_path);
            break;
        default:
            return;
    }
    // A file that cannot be created must not turn the run into a silent no-op that ends with
    // status 0. The WAV opener has already said why when the encoding is the reason.
    if (result < 0) {
        if (output_file_errno != 0) {
            errno = output_file_errno;
            fatal_system_error(output_path);
        }
        fatal("\n");
    }
}

// Writes what the PCM buffer holds, unless a write to the output has failed before, and empties
// the buffer. Returns 1, or -1 with errno set and *tag naming the write when this write failed.
int write_and_empty_pcm_buffer(int mode, audio_info* ai, const char** tag) {
    int result = 1;
    if (pcm_fill > 0 && !output_failed && output_write(mode, ai, pcm_buffer, pcm_fill, tag) < 0) {
        output_failed = 1;
        result = -1;
    }
    pcm_fill = 0;
    pcm_trim_flushed();
    return result;
}

}  // namespace

int output_write(int mode, audio_info* ai, unsigned char* buf, int len, const char** tag) {
    *tag = "write";
    switch (mode) {
        case OUTPUT_AUDIO:
            return write_sound(ai, buf, len, tag);
        case OUTPUT_PLAY_AND_STDOUT: {
            // One decode, two sinks: the same bytes go to both, the sound output first.
            const int played = write_sound(ai, buf, len, tag);
            if (played < 0) return -1;
            *tag = "write";
            const int written = write_all_bytes(output_fd, buf, len, write_raw_chunk);
            return written < 0 ? -1 : (played == 0 ? 0 : written);
        }
        case OUTPUT_RAW:
            return write_all_bytes(output_fd, buf, len, write_raw_chunk);
        case OUTPUT_WAV:
        case OUTPUT_AU:
        case OUTPUT_CDR: {
            const int taken = write_samples_to_file(buf, len);
            if (taken < 0) return -1;
            return taken < len && output_interrupted() ? 0 : 1;
        }
        default:  // OUTPUT_TEST, OUTPUT_BUFFER: decoded samples are discarded here
            return 1;
    }
}

void mark_output_failed() {
    output_failed = 1;
    refuse_file_writes();
}

void report_output_failure(const char* tag) {
    report_system_error(tag);
    mark_output_failed();
}

int output_sink_mode() {
    return sink_mode;
}

void start_output(bool buffered) {
    if (output_started) return;
    output_started = 1;
    output_closed = 0;
    output_failed = 0;
    output_owner = getpid();
    sink_mode = param.output_mode;
    buffered_run = buffered;
    pcm_fill = 0;
    pcm_buffer = static_cast<unsigned char*>(std::malloc(PCM_BUFFER_BYTES));
    if (pcm_buffer == nullptr) fatal_system_error("malloc()");
    // The file writers open here, in the player, also with a buffer process, so that the
    // synthesis follows the format changes their openers make; the buffer process inherits the
    // open file and writes it.
    open_output_or_exit(buffered);
}

void flush_output(int mode, audio_info* ai) {
    trim_pcm();
    // With a buffer process the player hands the frame's samples to the ring after the frame.
    if (pcm_fill == 0 || mode == OUTPUT_BUFFER) return;
    // Bytes an interrupt left unwritten are dropped.
    const char* tag = nullptr;
    if (write_and_empty_pcm_buffer(mode, ai, &tag) < 0) {
        report_system_error(tag);
        end_program(EXIT_FATAL);
    }
}

void reset_output() {
    // The samples still in the PCM buffer were made for the stream being closed; written now
    // in every mode, they precede the new format's in raw and file outputs too.
    flush_output(param.output_mode, &audio_out);
    // Raw and file outputs carry on with the new parameters; file headers keep the format
    // chosen at start-up.
    if (!output_plays_sound(param.output_mode)) return;
    audio_close(&audio_out);
    if (audio_open(&audio_out) < 0) fatal_audio_error();
}

int finish_output(int mode, audio_info* ai, int how) {
    switch (mode) {
        case OUTPUT_AUDIO:
        case OUTPUT_PLAY_AND_STDOUT:
            audio_close(ai);
            return 0;
        case OUTPUT_WAV:
            return finish_wav_file() < 0 ? -1 : 0;
        case OUTPUT_AU:
            if (how == OUTPUT_CLOSE_REMOTE_QUIT) return 0;
            return finish_au_file() < 0 ? -1 : 0;
        case OUTPUT_CDR:
            return finish_cdr_file() < 0 ? -1 : 0;
        default:
            return 0;
    }
}

int close_output(int how) {
    if (!output_started || output_closed || getpid() != output_owner) return 1;
    output_closed = 1;
    int result = 1;
    if (pcm_buffer != nullptr) {
        trim_pcm();
        // With a buffer process every handed-on frame is in the ring; what is left here was
        // dropped by an interrupt.
        if (buffered_run) pcm_fill = 0;
        const char* tag = nullptr;
        if (write_and_empty_pcm_buffer(sink_mode, &audio_out, &tag) < 0) {
            report_system_error(tag);
            result = -1;
        }
        std::free(pcm_buffer);
        pcm_buffer = nullptr;
    }
    const int finished = finish_output(sink_mode, &audio_out, how);
    if (finished < 0 && !output_failed) {
        report_system_error("write");
        result = -1;
    }
    return result;
}
