// Fuzz target: the playlist reader over the input, a list file with a directory part (so that
// relative entries are joined to it), read name by name as the per-input loop does.
// SPDX-License-Identifier: MIT
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/driver.h"
#include "fuzz_support.h"
#include "input/input.h"

namespace {

constexpr int MAX_NAMES = 100000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::memory_file list("fuzz-playlist");
    const char* list_path = list.write(data, size);
    if (!list_path) return 0;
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
