// The shared failure helpers: system error reports and fatal conditions (exit status 1).
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"

void report_system_error(const char* tag) {
    std::fprintf(stderr, "%s: %s\n", tag, std::strerror(errno));
}

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::exit(EXIT_FATAL);
}

void fatal_system_error(const char* tag) {
    report_system_error(tag);
    std::exit(EXIT_FATAL);
}
