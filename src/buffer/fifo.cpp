// Shared-memory transfer FIFO: one System V segment with the ring header, the data area and the
// spare bytes behind it; a Unix-domain socket pair for one-byte commands; the ring arithmetic and
// the blocking wait on which both processes sleep.
// SPDX-License-Identifier: MIT
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <new>

#include "buffer/buffer.h"
#include "driver/driver.h"

transfer_fifo* buffer_fifo = nullptr;

namespace {

// The data area starts on a cache line behind the header.
constexpr size_t FIFO_HEADER_BYTES = (sizeof(transfer_fifo) + 63) / 64 * 64;

// Reports tag with the error that made the set-up fail, after undoing the attachment.
[[noreturn]] void fail_attached(const char* tag, void* base) {
    const int saved_errno = errno;
    shmdt(base);
    errno = saved_errno;
    fatal_system_error(tag);
}

// The descriptor numbers in the header are shared; each process closes its own copies and
// leaves the header as it is.
void close_end(const transfer_fifo* fifo, int side) {
    if (fifo != nullptr) close(fifo->command_fd[side]);
}

}  // namespace

void fifo_create(transfer_fifo** fifo, int size, int metadata_size, int spare_size) {
    const size_t bytes =
        FIFO_HEADER_BYTES + size_t(metadata_size) + size_t(size) + size_t(spare_size);
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0 && (errno == EINVAL || errno == ENOMEM || errno == ENOSPC))
        fatal(BUFFER_TOO_LARGE_MESSAGE, program_name, (static_cast<long long>(size) + 1023) / 1024);
    if (id < 0) fatal_system_error("shmget()");
    void* base = shmat(id, nullptr, 0);
    if (base == reinterpret_cast<void*>(-1)) {
        const int saved_errno = errno;
        shmctl(id, IPC_RMID, nullptr);
        errno = saved_errno;
        fatal_system_error("shmat()");
    }
    // Removed by the system once both processes have detached or ended, however they end.
    if (shmctl(id, IPC_RMID, nullptr) < 0) fail_attached("shmctl()", base);
    transfer_fifo* f = new (base) transfer_fifo;
    int fds[2];
    // Non-blocking, so that a side never hangs on a full socket (see fifo_send_command).
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) < 0)
        fail_attached("socketpair()", base);
    unsigned char* start = static_cast<unsigned char*>(base);
    f->command_fd[PLAYER_SIDE] = fds[0];
    f->command_fd[BUFFER_SIDE] = fds[1];
    f->metadata = start + FIFO_HEADER_BYTES;
    f->data = f->metadata + metadata_size;
    f->size = size;
    f->metadata_size = metadata_size + spare_size;
    f->write_index.store(0);
    f->read_index.store(0);
    f->waiting[PLAYER_SIDE].store(0);
    f->waiting[BUFFER_SIDE].store(0);
    for (auto& word : f->format) word.store(0);
    f->preload_threshold.store(size >> 3);
    *fifo = f;
}

void fifo_destroy(transfer_fifo* fifo) {
    if (fifo == nullptr) return;
    if (shmdt(fifo) < 0) fatal_system_error("shmdt()");
}

void fifo_close_player_end(transfer_fifo* fifo) {
    close_end(fifo, PLAYER_SIDE);
}
void fifo_close_buffer_end(transfer_fifo* fifo) {
    close_end(fifo, BUFFER_SIDE);
}

int fifo_used_bytes(const transfer_fifo* fifo) {
    if (fifo == nullptr) return 0;
    const int32_t w = fifo->write_index.load(std::memory_order_acquire);
    const int32_t r = fifo->read_index.load(std::memory_order_acquire);
    if (w < 0 || r < 0) return 0;
    return w >= r ? w - r : fifo->size - (r - w);
}

int fifo_free_bytes(const transfer_fifo* fifo) {
    if (fifo == nullptr) return 0;
    const int32_t w = fifo->write_index.load(std::memory_order_acquire);
    const int32_t r = fifo->read_index.load(std::memory_order_acquire);
    if (w < 0 || r < 0) return 0;
    return r > w ? r - w - 1 : fifo->size - (w - r) - 1;
}

int fifo_send_command(int fd, unsigned char cmd) {
    for (;;) {
        // A peer that has ended gives EPIPE here, not a SIGPIPE that would end this process.
        const ssize_t n = send(fd, &cmd, 1, MSG_NOSIGNAL);
        if (n == 1) return 1;
        if (n == 0 || errno == EINTR) continue;
        // A full socket holds thousands of unread commands: the peer has wake-ups enough, and
        // waiting here for it to read could deadlock two processes that both send.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 1;
        return -1;
    }
}

// poll instead of select: a descriptor number above FD_SETSIZE cannot write past a fd_set.
int fifo_wait_command_for(int fd, int timeout_ms) {
    // A signal ends poll early; the wait goes on for what is left of timeout_ms, so that
    // signals arriving more often than that (the buffer process's ticks) cannot stretch it.
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int left_ms = timeout_ms;
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        const int count = poll(&ready, 1, left_ms);
        if (count == 0) {
            if (timeout_ms < 0) continue;
            return FIFO_WAIT_NOTHING;
        }
        if (count < 0) {
            if (errno != EINTR) return -2;
            if (timeout_ms > 0) {
                timespec now;
                clock_gettime(CLOCK_MONOTONIC, &now);
                const long spent_ms =
                    (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
                if (spent_ms >= timeout_ms) return FIFO_WAIT_NOTHING;
                left_ms = timeout_ms - int(spent_ms);
            }
            continue;
        }
        if (count != 1) return -6;
        if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return -5;
        unsigned char cmd;
        const ssize_t n = read(fd, &cmd, 1);
        if (n == 1) return cmd;
        if (n == 0) return FIFO_WAIT_END_OF_FILE;
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return n < 0 ? -3 : -4;
    }
}

int fifo_wait_command(int fd, int block) {
    return fifo_wait_command_for(fd, block ? -1 : 0);
}

int fifo_block(int side, transfer_fifo* fifo, int timeout_ms) {
    fifo->waiting[side].store(1, std::memory_order_seq_cst);
    // Both sides publish their own flag before they read the other's, so two processes that
    // block at the same moment cannot both miss each other.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (fifo->waiting[1 - side].load(std::memory_order_seq_cst))
        fifo_send_command(fifo->command_fd[side], CMD_WAKE);
    int result = fifo_wait_command_for(fifo->command_fd[side], timeout_ms);
    fifo->waiting[side].store(0, std::memory_order_seq_cst);
    // Wake-ups sent while this side was already awake would each end a later wait at once: take
    // them all now. CMD_END outweighs CMD_WAKE, which outweighs CMD_DATA; a failure or the end
    // of file after them is met by the next wait.
    for (int more; result >= 0 && (more = fifo_wait_command(fifo->command_fd[side], 0)) > 0;) {
        if (more == CMD_END || (more == CMD_WAKE && result == CMD_DATA)) result = more;
    }
    return result;
}
