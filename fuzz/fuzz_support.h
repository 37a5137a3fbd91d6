// Shared by the fuzz targets: a fatal condition of the program (end_program) jumps back to the
// target's entry instead of ending the process, so that an input the program refuses by design
// is not counted as a crash.
// SPDX-License-Identifier: MIT
#pragma once

#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "driver/driver.h"

namespace fuzz_support {

inline std::jmp_buf program_end_jump;

[[noreturn]] inline void jump_to_target_entry(int) {
    std::longjmp(program_end_jump, 1);
}

// Runs body; returns true when it ran to its end, false when the program would have ended there.
template <class function>
bool run_until_program_end(function&& body) {
    program_end_trap = jump_to_target_entry;
    if (setjmp(program_end_jump) != 0) return false;
    body();
    return true;
}

inline std::string& target_folder_path() {
    static std::string path;
    return path;
}

inline void remove_target_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(target_folder_path(), ignored);
}

// A folder of the target's own under TMPDIR (or /tmp), named prefix and six random characters,
// removed with its contents when the process exits. Empty when it cannot be made.
inline std::string make_target_folder(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string path = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    if (!mkdtemp(path.data())) return "";
    target_folder_path() = path;
    std::atexit(remove_target_folder);
    return path;
}

}  // namespace fuzz_support
