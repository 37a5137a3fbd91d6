// Output switchboard: start-up once per run, complete writes in the flush (short writes,
// EINTR, a descriptor in non-blocking mode), write errors, the test mode and the end of run.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "output/output.h"

namespace {

using bytes = std::vector<unsigned char>;

// Resets the run-once state so that each test sees a fresh program run.
class OutputModes : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_mode_ = param.output_mode;
        saved_fd_ = output_fd;
        output_started = 0;
        pcm_fill = 0;
    }
    void TearDown() override {
        std::free(pcm_buffer);
        pcm_buffer = nullptr;
        pcm_fill = 0;
        output_started = 0;
        param.output_mode = saved_mode_;
        output_fd = saved_fd_;
    }
    void start(int mode) {
        param.output_mode = mode;
        start_output(false);
        ASSERT_NE(pcm_buffer, nullptr);
    }
    // Puts n pattern bytes into the PCM buffer as the synthesis writers would.
    static bytes fill(int n) {
        bytes pattern(n);
        for (int i = 0; i < n; i++) pattern[i] = static_cast<unsigned char>(i * 7 + i / 251);
        std::memcpy(pcm_buffer, pattern.data(), n);
        pcm_fill = n;
        return pattern;
    }

  private:
    int32_t saved_mode_ = 0;
    int saved_fd_ = 1;
};

bytes drain(int fd) {
    bytes out;
    unsigned char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.insert(out.end(), chunk, chunk + n);
    }
}

void on_alarm(int) {}

// The flush of a whole PCM buffer reaches a slow reader intact, whether the pipe takes it in
// pieces because the descriptor is non-blocking or because signals interrupt a blocking write.
TEST_F(OutputModes, RawFlushWritesEveryByteToASlowReader) {
    struct row {
        const char* name;
        bool non_blocking;
        bool interrupting_timer;
    };
    const row rows[] = {{"non-blocking descriptor", true, false},
                        {"blocking write interrupted by signals", false, true}};
    start(OUTPUT_RAW);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
        if (r.non_blocking) fcntl(pipe_fds[1], F_SETFL, fcntl(pipe_fds[1], F_GETFL) | O_NONBLOCK);
        struct sigaction action = {}, old_action = {};
        if (r.interrupting_timer) {
            action.sa_handler = on_alarm;  // no SA_RESTART: writes return early
            sigaction(SIGALRM, &action, &old_action);
            const itimerval every_ms = {{0, 1000}, {0, 1000}};
            setitimer(ITIMER_REAL, &every_ms, nullptr);
        }
        bytes received;
        std::thread reader([&] {
            sigset_t block;
            sigemptyset(&block);
            sigaddset(&block, SIGALRM);
            pthread_sigmask(SIG_BLOCK, &block, nullptr);
            unsigned char chunk[700];
            for (;;) {
                usleep(200);
                const ssize_t n = read(pipe_fds[0], chunk, sizeof chunk);
                if (n <= 0) break;
                received.insert(received.end(), chunk, chunk + n);
            }
        });
        output_fd = pipe_fds[1];
        const bytes sent = fill(pcm_size + 1000);
        flush_output(OUTPUT_RAW, &audio_out);
        EXPECT_EQ(pcm_fill, 0);
        if (r.interrupting_timer) {
            const itimerval off = {};
            setitimer(ITIMER_REAL, &off, nullptr);
            sigaction(SIGALRM, &old_action, nullptr);
        }
        close(pipe_fds[1]);
        reader.join();
        close(pipe_fds[0]);
        EXPECT_EQ(received.size(), sent.size());
        EXPECT_TRUE(received == sent);
    }
}

// The loop behind both flushes, driven by a scripted writer: partial counts and EINTR are
// continued; an error or a writer that makes no progress ends with -1 and errno. Once an
// interrupt is pending, a sink that stops taking bytes gets no more of them (result 0).
struct scripted_step {
    long result;  // > 0: bytes taken; <= 0: returned with errno
    int error;
};
std::vector<scripted_step> script;
size_t script_at = 0;
bytes taken;

long scripted_write(const unsigned char* buf, int len) {
    const scripted_step step =
        script_at < script.size() ? script[script_at++] : scripted_step{len, 0};
    if (step.result <= 0) {
        errno = step.error;
        return step.result;
    }
    const long n = step.result < len ? step.result : len;
    taken.insert(taken.end(), buf, buf + n);
    return n;
}

TEST(WriteAllBytes, ContinuesShortWritesAndStopsOnErrors) {
    struct row {
        const char* name;
        std::vector<scripted_step> steps;
        int result;
        size_t bytes_taken;
        int error;
        int interrupted = 0;  // the output's interrupt flag during the write
        bool only_unblocks = false;  // remote control: an interrupt only ends a wait
        int stall_ms = 0;            // output_stall_ms: how long a sink takes nothing to stall
    };
    const row rows[] = {
        {"one write", {}, 1, 100, 0},
        {"short writes", {{1, 0}, {30, 0}, {2, 0}}, 1, 100, 0},
        {"interrupted", {{-1, EINTR}, {10, 0}, {-1, EINTR}}, 1, 100, 0},
        {"error after a part", {{40, 0}, {-1, EPIPE}}, -1, 40, EPIPE},
        {"no progress", {{0, 0}}, -1, 0, EIO},
        {"stalled sink, interrupt pending", {{30, 0}, {-1, EINTR}}, 0, 30, 0, 1},
        {"non-blocking sink full, interrupt pending", {{-1, EAGAIN}}, 0, 0, 0, 1},
        {"interrupt pending, one write takes all", {}, 1, 100, 0, 1},
        {"interrupt pending, a short write ends it", {{60, 0}}, 0, 60, 0, 1},
        {"remote control, interrupt pending: short writes go on",
         {{60, 0}, {1, 0}},
         1,
         100,
         0,
         1,
         true},
        {"remote control, interrupt pending: a stalled sink ends it",
         {{30, 0}, {-1, EINTR}},
         0,
         30,
         0,
         1,
         true},
        // The signal itself ends a wait: a sink that took bytes a moment ago is waited for.
        {"remote control, interrupt pending: a wait the signal ended goes on",
         {{30, 0}, {-1, EINTR}, {-1, EAGAIN}, {20, 0}},
         1,
         100,
         0,
         1,
         true,
         60000},
    };
    bytes data(100);
    for (int i = 0; i < 100; i++) data[i] = static_cast<unsigned char>(i);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        script = r.steps;
        script_at = 0;
        taken.clear();
        errno = 0;
        volatile sig_atomic_t interrupt = r.interrupted;
        output_interrupt_flag = &interrupt;
        output_interrupt_only_unblocks = r.only_unblocks;
        const int saved_stall_ms = output_stall_ms;
        output_stall_ms = r.stall_ms;
        EXPECT_EQ(write_all_bytes(-1, data.data(), 100, scripted_write), r.result);
        output_stall_ms = saved_stall_ms;
        output_interrupt_flag = nullptr;
        output_interrupt_only_unblocks = false;
        ASSERT_EQ(taken.size(), r.bytes_taken);
        EXPECT_TRUE(std::equal(taken.begin(), taken.end(), data.begin()));
        if (r.result < 0) {
            EXPECT_EQ(errno, r.error);
        }
    }
}

TEST_F(OutputModes, PendingInterruptEndsAFlushIntoAPipeNobodyReads) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
    output_fd = pipe_fds[1];
    start(OUTPUT_RAW);
    fill(pcm_size);
    volatile sig_atomic_t interrupt = 1;
    output_interrupt_flag = &interrupt;
    flush_output(OUTPUT_RAW, &audio_out);  // returns instead of blocking for ever
    output_interrupt_flag = nullptr;
    EXPECT_EQ(pcm_fill, 0);
    close(pipe_fds[1]);
    EXPECT_LT(drain(pipe_fds[0]).size(), size_t(pcm_size));
    close(pipe_fds[0]);
}

TEST_F(OutputModes, StartsOnceAndTestModeWritesNothing) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    output_fd = pipe_fds[1];
    for (int mode : {OUTPUT_TEST}) {
        SCOPED_TRACE(mode);
        output_started = 0;
        std::free(pcm_buffer);
        pcm_buffer = nullptr;
        start(mode);
        unsigned char* first = pcm_buffer;
        start_output(false);
        EXPECT_EQ(pcm_buffer, first);          // later calls do nothing
        pcm_buffer[PCM_BUFFER_BYTES - 1] = 0;  // the whole block is there (sanitizer build)
        fill(pcm_size);
        flush_output(mode, &audio_out);
        EXPECT_EQ(pcm_fill, 0);
        fill(100);
        close_output();
        EXPECT_EQ(pcm_buffer, nullptr);
    }
    close(pipe_fds[1]);
    EXPECT_TRUE(drain(pipe_fds[0]).empty());
    close(pipe_fds[0]);
}

// The end of the run writes what the last flush left in the buffer.
TEST_F(OutputModes, CloseWritesTheRemainder) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    output_fd = pipe_fds[1];
    start(OUTPUT_RAW);
    const bytes first = fill(pcm_size);
    flush_output(OUTPUT_RAW, &audio_out);
    const bytes rest = fill(300);
    close_output();
    EXPECT_EQ(pcm_buffer, nullptr);
    close(pipe_fds[1]);
    bytes expected = first;
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_TRUE(drain(pipe_fds[0]) == expected);
    close(pipe_fds[0]);
}

TEST_F(OutputModes, WriteErrorsEndTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    start(OUTPUT_RAW);
    fill(64);
    output_fd = -1;
    EXPECT_EXIT(flush_output(OUTPUT_RAW, &audio_out), ::testing::ExitedWithCode(1),
                "^write: Bad file descriptor\n$");
    audio_info closed_stream = audio_out;
    closed_stream.fd = -1;
    EXPECT_EXIT(flush_output(OUTPUT_AUDIO, &closed_stream), ::testing::ExitedWithCode(1),
                "^audio: Bad file descriptor\n$");
    // A reader that has gone away is a write error (the program ignores SIGPIPE).
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    close(pipe_fds[0]);
    output_fd = pipe_fds[1];
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_IGN);
            flush_output(OUTPUT_RAW, &audio_out);
        },
        ::testing::ExitedWithCode(1), "^write: Broken pipe\n$");
    close(pipe_fds[1]);
}

// A WAV, AU or CDR target that cannot be created ends the run before anything is decoded.
TEST_F(OutputModes, UncreatableFileEndsStartUp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = ::testing::TempDir() + "quobel_no_such_dir/out";
    std::snprintf(output_path, OUTPUT_PATH_BYTES, "%s", path.c_str());
    const audio_info saved_info = audio_out;
    for (int mode : {OUTPUT_WAV, OUTPUT_AU, OUTPUT_CDR}) {
        SCOPED_TRACE(mode);
        audio_out.rate = 44100;
        audio_out.channels = 2;
        audio_out.format = ENC_SIGNED_16;
        param.output_mode = mode;
        EXPECT_EXIT(start_output(false), ::testing::ExitedWithCode(1),
                    "^" + path + ": No such file or directory\n$");
    }
    output_path[0] = '\0';
    audio_out = saved_info;
}

}  // namespace
