// The test program's temporary folder: made once per process under TMPDIR (or /tmp) and removed,
// with everything in it, when that process exits (a death test's child as well: it ends through
// exit()). Every file and folder a unit test makes goes in it, so that a run leaves nothing
// behind and runs at the same time, or by other users, never meet.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_temp {

inline std::string& root_path() {
    static std::string path;
    return path;
}

inline pid_t& root_owner() {
    static pid_t pid = 0;
    return pid;
}

// Removes the folder in the process that made it (a forked child shares the name, not the job).
inline void remove_root() {
    if (root_owner() != getpid() || root_path().empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_path(), ignored);
}

// The process's folder, made on first use.
inline const std::string& root() {
    if (root_owner() != getpid()) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/quobel-test-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        const bool first = root_owner() == 0;
        root_path() = pattern;
        root_owner() = getpid();
        if (first) std::atexit(remove_root);
    }
    return root_path();
}

// A new folder in it whose name begins with prefix.
inline std::string make_dir(const std::string& prefix) {
    std::string pattern = root() + "/" + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// The name of a new empty file in it whose name begins with prefix.
inline std::string make_file(const std::string& prefix) {
    std::string pattern = root() + "/" + prefix + "XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) std::abort();
    close(fd);
    return pattern;
}

}  // namespace test_temp
