// The shared failure helpers: system error reports and fatal conditions (exit status 1).
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "buffer/buffer.h"
#include "driver/driver.h"
#include "output/output.h"

program_end_trap_function program_end_trap = nullptr;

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
    close_output();
    std::exit(status);
}
