// Shared by the fuzz targets: a fatal condition of the program (end_program) jumps back to the
// target's entry instead of ending the process, so that an input the program refuses by design
// is not counted as a crash.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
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

// A file in memory through which a target hands its input to code that opens a path; the
// /proc path names it with a directory in front. Made once, emptied and rewritten at each write.
class memory_file {
  public:
    explicit memory_file(const char* name) : fd_(memfd_create(name, 0)) {
        if (fd_ >= 0) std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
    }
    // The path of the file now holding exactly data; null when it cannot be made or written.
    const char* write(const uint8_t* data, size_t size) {
        if (fd_ < 0 || ftruncate(fd_, 0) != 0 || pwrite(fd_, data, size, 0) != ssize_t(size))
            return nullptr;
        return path_;
    }

  private:
    int fd_;
    char path_[64] = {};
};

}  // namespace fuzz_support
