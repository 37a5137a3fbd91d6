// Test helpers for the ESD tests: runs tests/tools/esd_test_server as a child process, reads
// what it recorded, and gives each test a temporary HOME and an environment that can reach no
// real sound server.
// SPDX-License-Identifier: MIT
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "support/temp_dir.h"

extern char** environ;

namespace esd_peer {

inline std::string make_temp_dir() {
    return test_temp::make_dir("esd-");
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A loopback port that nothing listens on: bound but never listened on (a connection to it is
// refused), and held until the test process ends, so that no other process of a parallel test
// run is given the port meanwhile.
inline int closed_port() {
    struct held_sockets {
        std::vector<int> fds;
        ~held_sockets() {
            for (int fd : fds) close(fd);
        }
    };
    static held_sockets held;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    held.fds.push_back(fd);
    return ntohs(a.sin_port);
}

// The test server, listening on a loopback TCP port (or on unix_path when given), recording into
// its own temporary folder.
class server {
  public:
    // run_as: a command that runs the server as another user (its folder is opened to all).
    explicit server(std::vector<std::string> options, const std::string& unix_path = "",
                    const std::vector<std::string>& run_as = {}) {
        dir_ = make_temp_dir();
        if (!run_as.empty()) chmod(dir_.c_str(), 0777);
        std::vector<std::string> args = run_as;
        args.insert(args.end(), {QUOBEL_TOOLS_DIR "/esd_test_server", "--dir", dir_,
                                 "--time-limit", "60"});
        if (unix_path.empty()) {
            args.insert(args.end(), {"--tcp", "0"});
        } else {
            args.insert(args.end(), {"--unix", unix_path});
        }
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string line;
        pollfd p = {out[0], POLLIN, 0};
        char c;
        while (pid_ > 0 && poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        if (line.rfind("READY ", 0) == 0) port_ = std::atoi(line.c_str() + 6);
        ready_ = line.rfind("READY ", 0) == 0;
    }
    ~server() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string log() const { return read_file(path("server.log")); }
    bool has(const std::string& name) const { return std::filesystem::exists(path(name)); }

    // Waits until stream n has ended (the client closed it); false after 10 s.
    bool wait_stream_end(int n) const {
        for (int i = 0; i < 1000; i++) {
            if (has("stream-" + std::to_string(n) + ".end")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Waits until the log holds text (the server records each connection from a thread of its
    // own, after the client has seen the replies it wants); false after 10 s.
    bool wait_log(const std::string& text) const {
        for (int i = 0; i < 1000; i++) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Fields of stream-<n>.hdr: format, rate, name, order, key.
    std::map<std::string, std::string> header(int n) const {
        std::map<std::string, std::string> fields;
        std::istringstream in(read_file(path("stream-" + std::to_string(n) + ".hdr")));
        std::string line;
        while (std::getline(in, line)) {
            size_t space = line.find(' ');
            if (space != std::string::npos) fields[line.substr(0, space)] = line.substr(space + 1);
        }
        return fields;
    }
    std::string pcm(int n) const { return read_file(path("stream-" + std::to_string(n) + ".pcm")); }

  private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = -1;
    bool ready_ = false;
};

// Sets a variable for the life of the object and restores the old value afterwards.
class scoped_env {
  public:
    scoped_env(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~scoped_env() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// A temporary HOME, no ESPEAKER, a local socket path where no server listens and an ALSA
// configuration that does not exist, so that a test reaches only the servers and devices it
// starts or configures.
class isolated_env {
  public:
    isolated_env()
        : home_dir_(make_temp_dir()),
          home_("HOME", home_dir_.c_str()),
          speaker_("ESPEAKER", nullptr),
          socket_("QUOBEL_ESD_SOCKET", (home_dir_ + "/no-server").c_str()),
          alsa_("ALSA_CONFIG_PATH", (home_dir_ + "/no-alsa.conf").c_str()) {}
    ~isolated_env() { std::filesystem::remove_all(home_dir_); }
    const std::string& home() const { return home_dir_; }
    std::string key_path() const { return home_dir_ + "/.esd_auth"; }

  private:
    std::string home_dir_;
    scoped_env home_;
    scoped_env speaker_;
    scoped_env socket_;
    scoped_env alsa_;
};

// An ALSA configuration of the test's own in a temporary folder, in force for the life of the
// object: "default" and "second" record raw bytes into files there, "wav" records a WAV file,
// "linear16", "ulaw16" and "float16" convert what they get (linear samples, mu-law, float) to
// signed 16-bit little-endian before recording, "mono_ulaw" takes only one channel of mu-law.
class alsa_devices {
  public:
    alsa_devices()
        : dir_(make_temp_dir()),
          config_(dir_ + "/alsa.conf"),
          env_("ALSA_CONFIG_PATH", config_.c_str()) {
        std::ofstream out(config_);
        out << "pcm.default " << recorder("default.raw", "raw") << "\n"
            << "pcm.second " << recorder("second.raw", "raw") << "\n"
            << "pcm.wav " << recorder("wav.wav", "wav") << "\n"
            << "pcm.linear16 { type linear slave { pcm " << recorder("linear16.raw", "raw")
            << " format S16_LE } }\n"
            << "pcm.ulaw16 { type mulaw slave { pcm " << recorder("ulaw16.raw", "raw")
            << " format S16_LE } }\n"
            << "pcm.float16 { type lfloat slave { pcm " << recorder("float16.raw", "raw")
            << " format S16_LE } }\n"
            << "pcm.mono_ulaw { type mulaw slave { format S16_LE pcm { type multi slaves.a { pcm "
               "{ type null } channels 1 } bindings.0 { slave a channel 0 } } } }\n";
    }
    ~alsa_devices() { std::filesystem::remove_all(dir_); }
    alsa_devices(const alsa_devices&) = delete;
    alsa_devices& operator=(const alsa_devices&) = delete;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    bool has(const std::string& name) const { return std::filesystem::exists(path(name)); }
    std::string recorded(const std::string& name) const { return read_file(path(name)); }

  private:
    std::string recorder(const std::string& file, const char* format) const {
        return "{ type file slave.pcm { type null } file \"" + path(file) + "\" format \"" +
               format + "\" }";
    }
    std::string dir_;
    std::string config_;
    scoped_env env_;
};

inline std::string hex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

}  // namespace esd_peer
