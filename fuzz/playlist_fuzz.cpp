// Fuzz target: the playlist reader over the input, a list file with a directory part (so that
// relative entries are joined to it), read name by name as the per-input loop does.
// SPDX-License-Identifier: MIT
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "fuzz_support.h"
#include "input/input.h"

namespace {

constexpr int MAX_NAMES = 100000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The list lives in a memory file; its /proc path names it with a directory in front.
    static int list_fd = -1;
    static char list_path[64];
    if (list_fd < 0) {
        list_fd = memfd_create("fuzz-playlist", 0);
        if (list_fd < 0) return 0;
        std::snprintf(list_path, sizeof list_path, "/proc/self/fd/%d", list_fd);
    }
    if (ftruncate(list_fd, 0) != 0 || pwrite(list_fd, data, size, 0) != ssize_t(size)) return 0;
    list_file = list_path;
    param.shuffle = 0;
    static char program[] = "quobel";
    char* argv[] = {program, nullptr};
    fuzz_support::run_until_program_end([&] {
        for (int n = 0; n < MAX_NAMES; n++) {
            const char* name = next_input_name(1, argv);
            if (!name) break;
            (void)std::strlen(name);
        }
    });
    return 0;
}
