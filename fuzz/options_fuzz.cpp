// Fuzz target: the command-line parser over the real option table, with the argument vector
// built from the input (arguments separated by NUL bytes), as the driver runs it.
// SPDX-License-Identifier: MIT
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/driver_internal.h"
#include "fuzz_support.h"

namespace {

constexpr size_t MAX_ARGUMENTS = 64;

// The option table with the one row that opens files (-O) left without its handler, so that the
// fuzzer never opens a path named by its input.
std::vector<option_entry> fuzz_table() {
    std::vector<option_entry> table;
    for (const option_entry* e = option_table;; ++e) {
        table.push_back(*e);
        if (!e->long_name) break;
        if (std::strcmp(e->long_name, "outfile") == 0) {
            table.back().handler = nullptr;
            table.back().variable = nullptr;
        }
    }
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<option_entry> table = fuzz_table();
    // Arguments are the NUL-separated pieces of the input; the last one need not end in NUL.
    static std::vector<char> text;
    text.assign(data, data + size);
    text.push_back('\0');
    static char program[] = "quobel";
    char* argv[MAX_ARGUMENTS + 1] = {program};
    int argc = 1;
    for (size_t start = 0; start < size && argc < int(MAX_ARGUMENTS); argc++) {
        argv[argc] = text.data() + start;
        start += std::strlen(argv[argc]) + 1;
    }
    argv[argc] = nullptr;

    reset_option_settings();
    fuzz_support::run_until_program_end([&] {
        for (;;) {
            int result = parse_options(argc, argv, table.data());
            if (result == 0 || result == -1 || result == -2) break;
        }
        // What the driver does with the first input name.
        if (option_index < argc) (void)std::strlen(argv[option_index]);
    });
    reset_option_settings();
    return 0;
}
