// The shared failure helpers: system error reports and fatal conditions (exit status 1).
// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "buffer/buffer.h"
#include "driver/driver_internal.h"
#include "output/output.h"

program_end_trap_function program_end_trap = nullptr;

namespace {
int shutting_down = 0;  // 1 while shut_down_output runs: a failure in it only closes the output
}

int shut_down_output(int how) {
    if (shutting_down) return close_output(how);
    shutting_down = 1;
    int result = 1;
    if (buffer_fifo != nullptr) {
        int end = BUFFER_END_PLAY;
        if (end_signal != 0 || (interrupt_pending && !param.remote)) end = BUFFER_END_GIVE_WAY;
        // A remote QUIT to a sound device does not wait for what the ring holds.
        if (how == OUTPUT_CLOSE_REMOTE_QUIT && output_plays_sound(output_sink_mode()))
            end = BUFFER_END_DISCARD;
        const int ended = end_buffer_process(end, &interrupt_pending);
        if (ended <= 0) {
            // Its write error has been reported already; the file is still finished.
            if (ended == 0) std::fputs(BUFFER_LOST_MESSAGE, stderr);
            mark_output_failed();
            result = -1;
        }
    }
    if (close_output(how) < 0) result = -1;
    shutting_down = 0;
    return result;
}

void report_system_error(const char* tag) {
    std::fprintf(stderr, "%s: %s\n", tag, std::strerror(errno));
}

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    end_program(EXIT_FATAL);
}

void fatal_system_error(const char* tag) {
    report_system_error(tag);
    end_program(EXIT_FATAL);
}

void end_program(int status) {
    // The buffer process ends with _exit: the output, the exit handlers and the stdio buffers
    // it has from the fork are the player's.
    if (in_buffer_process) _exit(status);
    if (program_end_trap) program_end_trap(status);
    // A failure during the shutdown comes back here; close_output then does nothing.
    shut_down_output(OUTPUT_CLOSE_NORMAL);
    std::exit(status);
}
