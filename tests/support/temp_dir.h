// The test program's temporary folder: made once per process under TMPDIR (or /tmp) and removed,
// with everything in it, when that process exits (a death test's child as well: it ends through
// exit()), and also when it ends otherwise (a crash, a sanitizer's report, a kill): a watcher
// removes it once the process and its forked children are gone. Every file and folder a unit
// test makes goes in it, so that a run leaves nothing behind and runs at the same time, or by
// other users, never meet.
// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Starts the watcher of dir: a detached process (not a child of this one) that waits for the end
// of a pipe whose write end only this process and its forked children hold (close-on-exec: the
// programs the tests run do not), then removes dir. Its own output goes nowhere and it keeps no
// other descriptor, so it holds nothing a test waits on.
inline void watch_root(const std::string& dir) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    const pid_t child = fork();
    if (child == 0) {
        if (fork() == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(ends[0], 0);
            dup2(null, 1);
            dup2(null, 2);
            if (close_range(3, ~0u, 0) != 0) {
                for (int fd = 3; fd < 1024; ++fd) close(fd);
            }
            execl("/bin/sh", "sh", "-c", "while read -r _; do :; done; rm -rf -- \"$0\"", dir.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        _exit(0);
    }
    close(ends[0]);
    if (child > 0) waitpid(child, nullptr, 0);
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
        watch_root(root_path());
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
