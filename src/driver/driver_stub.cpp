// Placeholder of the driver until its units exist.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"

// Supplies the driver's settings and failure helpers with default values and direct exits, while
// the playback entry points do nothing. The initialisers are positional, so they must follow the
// field order of settings: the two 1s land in output_mode and resync, the -1 in channel_choice.
settings param = {0, 0, 0, 1, 0, 0, 1, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0};
const char* list_file = nullptr;
int32_t output_scale = 32768;
int32_t frame_limit = -1;
int32_t skip_frames = 0;
const char* program_name = "quobel";
int invocation_mode = 0;
volatile sig_atomic_t interrupt_pending = 0;

void report_system_error(const char* tag) { std::fprintf(stderr, "%s: %s\n", tag, std::strerror(errno)); }

// Exits through std::exit directly, so exit handlers run but no output shutdown is requested
// first.
void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::exit(EXIT_FATAL);
}

// Call before anything else can change errno, which the report reads.
void fatal_system_error(const char* tag) {
    report_system_error(tag);
    std::exit(EXIT_FATAL);
}

int quobel_main(int, char**) { return EXIT_OK; }
void play_one_frame(int, frame*) {}
void select_synthesis(frame*) {}
signal_handler_function install_signal(int, signal_handler_function) { return nullptr; }
void reap_children(int) {}
