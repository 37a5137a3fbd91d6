// The transfer FIFO: ring arithmetic worked out by hand, the command wait on a real socket pair
// (a signal during a blocking wait, a closed peer, nothing pending), and the wake-up of a
// waiting peer by fifo_block.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "buffer/buffer.h"

namespace {

struct ring_case {
    const char* name;
    int32_t size;
    int32_t write_index;
    int32_t read_index;
    int used;
    int free;
};

// Used and free bytes: the ring holds at most size - 1, so equal indexes mean empty.
constexpr ring_case ring_cases[] = {
    {"empty ring", 32256, 0, 0, 0, 32255},
    {"empty ring in the middle", 32256, 9216, 9216, 0, 32255},
    {"one frame written", 32256, 4608, 0, 4608, 27647},
    {"writer wrapped behind the reader", 32256, 0, 4608, 27648, 4607},
    {"full ring", 32256, 4607, 4608, 32255, 0},
    {"negative write index", 32256, -1, 0, 0, 0},
    {"negative read index", 32256, 0, -4608, 0, 0},
};

TEST(FifoRing, UsedAndFreeBytes) {
    for (const ring_case& c : ring_cases) {
        SCOPED_TRACE(c.name);
        transfer_fifo f;
        f.size = c.size;
        f.write_index.store(c.write_index);
        f.read_index.store(c.read_index);
        EXPECT_EQ(fifo_used_bytes(&f), c.used);
        EXPECT_EQ(fifo_free_bytes(&f), c.free);
    }
    EXPECT_EQ(fifo_used_bytes(nullptr), 0);
    EXPECT_EQ(fifo_free_bytes(nullptr), 0);
}

class CommandPair : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd_), 0); }
    void TearDown() override {
        for (int fd : fd_)
            if (fd >= 0) close(fd);
    }
    // A ring header whose command pair is this socket pair, neither side waiting.
    void attach(transfer_fifo* f) const {
        f->command_fd[PLAYER_SIDE] = fd_[0];
        f->command_fd[BUFFER_SIDE] = fd_[1];
        f->waiting[PLAYER_SIDE].store(0);
        f->waiting[BUFFER_SIDE].store(0);
    }
    void close_end(int i) {
        close(fd_[i]);
        fd_[i] = -1;
    }
    int fd_[2] = {-1, -1};
};

TEST_F(CommandPair, NonBlockingWaitReturnsNothingOrThePendingByte) {
    EXPECT_EQ(fifo_wait_command(fd_[0], 0), FIFO_WAIT_NOTHING);
    EXPECT_EQ(fifo_wait_command_for(fd_[0], 20), FIFO_WAIT_NOTHING);  // a wait that runs out
    ASSERT_EQ(fifo_send_command(fd_[1], CMD_DATA), 1);
    ASSERT_EQ(fifo_send_command(fd_[1], 0xff), 1);
    EXPECT_EQ(fifo_wait_command(fd_[0], 0), CMD_DATA);
    EXPECT_EQ(fifo_wait_command(fd_[0], 1), 0xff);
    EXPECT_EQ(fifo_wait_command(fd_[0], 0), FIFO_WAIT_NOTHING);
}

TEST_F(CommandPair, ClosedPeerEndsTheWaitAndFailsTheSend) {
    close_end(1);
    EXPECT_EQ(fifo_wait_command(fd_[0], 1), FIFO_WAIT_END_OF_FILE);
    EXPECT_EQ(fifo_wait_command(fd_[0], 0), FIFO_WAIT_END_OF_FILE);
    // A closed peer gives an error, not a SIGPIPE that would end the test program.
    EXPECT_EQ(fifo_send_command(fd_[0], CMD_WAKE), -1);
}

TEST_F(CommandPair, WaitOnAClosedDescriptorFails) {
    const int fd = fd_[0];
    close_end(0);
    EXPECT_LT(fifo_wait_command(fd, 1), FIFO_WAIT_END_OF_FILE);
}

TEST_F(CommandPair, BlockReturnsEndOfFileOnAClosedPeer) {
    transfer_fifo f;
    attach(&f);
    close_end(1);
    EXPECT_EQ(fifo_block(PLAYER_SIDE, &f), FIFO_WAIT_END_OF_FILE);
    EXPECT_EQ(f.waiting[PLAYER_SIDE].load(), 0);
}

TEST_F(CommandPair, BlockWakesAWaitingPeerBeforeItWaits) {
    transfer_fifo f;
    attach(&f);
    f.waiting[BUFFER_SIDE].store(1);  // the buffer side declares that it waits
    ASSERT_EQ(fifo_send_command(fd_[1], CMD_END), 1);
    EXPECT_EQ(fifo_block(PLAYER_SIDE, &f), CMD_END);
    EXPECT_EQ(fifo_wait_command(fd_[1], 0), CMD_WAKE);
    EXPECT_EQ(fifo_wait_command(fd_[1], 0), FIFO_WAIT_NOTHING);

    f.waiting[BUFFER_SIDE].store(0);  // not waiting: nothing is sent to it
    ASSERT_EQ(fifo_send_command(fd_[1], CMD_WAKE), 1);
    EXPECT_EQ(fifo_block(PLAYER_SIDE, &f), CMD_WAKE);
    EXPECT_EQ(fifo_wait_command(fd_[1], 0), FIFO_WAIT_NOTHING);
}

struct pending_case {
    const char* name;
    std::vector<unsigned char> sent;  // bytes waiting when fifo_block is called
    int result;
};

// Commands that piled up while a side was awake end one wait, not one each.
const pending_case pending_cases[] = {
    {"one wake-up", {CMD_WAKE}, CMD_WAKE},
    {"data then wake-up", {CMD_DATA, CMD_DATA, CMD_WAKE, CMD_DATA}, CMD_WAKE},
    {"data only", {CMD_DATA, CMD_DATA}, CMD_DATA},
    {"the end among wake-ups", {CMD_WAKE, CMD_END, CMD_WAKE}, CMD_END},
};

TEST_F(CommandPair, BlockTakesEveryPendingCommandAtOnce) {
    transfer_fifo f;
    attach(&f);
    for (const pending_case& c : pending_cases) {
        SCOPED_TRACE(c.name);
        for (unsigned char cmd : c.sent) ASSERT_EQ(fifo_send_command(fd_[1], cmd), 1);
        EXPECT_EQ(fifo_block(PLAYER_SIDE, &f), c.result);
        EXPECT_EQ(fifo_wait_command(fd_[0], 0), FIFO_WAIT_NOTHING);
    }
}

TEST_F(CommandPair, SendToAFullSocketDoesNotBlock) {
    ASSERT_EQ(fcntl(fd_[0], F_SETFL, O_NONBLOCK), 0);
    const unsigned char filler[4096] = {CMD_WAKE};
    while (send(fd_[0], filler, sizeof filler, MSG_DONTWAIT) > 0) {
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    EXPECT_EQ(fifo_send_command(fd_[0], CMD_WAKE), 1);
}

std::atomic<int> signals_seen{0};
void count_signal(int) {
    signals_seen.fetch_add(1);
}

// The number of the system call the thread tid is blocked in, or -1 while it runs.
long blocked_syscall(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    file >> first;
    if (first.empty() || first == "running") return -1;
    return std::stol(first);
}

void wait_until_blocked_in_poll(pid_t tid) {
    for (;;) {
        const long call = blocked_syscall(tid);
#ifdef SYS_poll
        if (call == SYS_poll) return;
#endif
        if (call == SYS_ppoll) return;  // AArch64 has ppoll alone
        std::this_thread::yield();
    }
}

TEST_F(CommandPair, SignalDuringABlockingWaitKeepsWaiting) {
    // A user-mode emulator makes the program's system calls itself: /proc shows its own.
    if (std::getenv("QUOBEL_EMULATED"))
        GTEST_SKIP() << "under emulation /proc shows the emulator's system calls";
    struct sigaction action = {}, previous = {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the signal makes poll fail with EINTR
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
    signals_seen.store(0);

    const pid_t waiter = pid_t(syscall(SYS_gettid));
    const pthread_t waiter_thread = pthread_self();
    std::thread helper([&] {
        wait_until_blocked_in_poll(waiter);
        pthread_kill(waiter_thread, SIGUSR2);
        while (signals_seen.load() == 0) std::this_thread::yield();
        // Only once the wait has resumed does the byte come.
        wait_until_blocked_in_poll(waiter);
        fifo_send_command(fd_[1], CMD_DATA);
    });
    EXPECT_EQ(fifo_wait_command(fd_[0], 1), CMD_DATA);
    helper.join();
    EXPECT_EQ(signals_seen.load(), 1);
    sigaction(SIGUSR2, &previous, nullptr);
}

// Signals more frequent than its timeout (the buffer process's ticks) do not stretch a timed
// wait: it ends after its timeout in all, not after a quiet stretch as long as the timeout.
TEST_F(CommandPair, SignalsDoNotStretchATimedWait) {
    struct sigaction action = {}, previous = {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
    signals_seen.store(0);
    constexpr int SIGNAL_CAP = 1000;  // 20 s of signals every 20 ms: far beyond the timeout
    std::atomic<bool> returned{false};
    const pthread_t waiter_thread = pthread_self();
    std::thread helper([&] {
        for (int i = 0; i < SIGNAL_CAP && !returned.load(); ++i) {
            pthread_kill(waiter_thread, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_EQ(fifo_wait_command_for(fd_[0], 200), FIFO_WAIT_NOTHING);
    returned.store(true);
    helper.join();
    EXPECT_LT(signals_seen.load(), SIGNAL_CAP);
    sigaction(SIGUSR2, &previous, nullptr);
}

}  // namespace
