// Test helpers: byte streams built from frame headers, temporary files and pipes, and a loop
// that reads every frame of an input through open_input and read_next_frame.
// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "frame/frame.h"
#include "input/input.h"
#include "support/temp_dir.h"

namespace test_streams {

using bytes = std::vector<unsigned char>;

inline void append_word(bytes& out, uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((unsigned char)(word >> shift));
}

inline void append_fill(bytes& out, size_t count, unsigned char value = 0) {
    out.insert(out.end(), count, value);
}

// One frame: header word and a body of body_bytes copies of fill.
inline void append_frame(bytes& out, uint32_t word, int body_bytes, unsigned char fill = 0) {
    append_word(out, word);
    append_fill(out, size_t(body_bytes), fill);
}

// Writes all of data to fd (stops early only when write fails).
inline void write_all(int fd, const bytes& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
}

// A temporary file that is removed again when the object goes.
struct temp_file {
    std::string path;
    explicit temp_file(const bytes& content) {
        path = test_temp::make_file("stream-");
        int fd = open(path.c_str(), O_WRONLY);
        write_all(fd, content);
        close(fd);
    }
    ~temp_file() { unlink(path.c_str()); }
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;
};

// A pipe fed by a thread with content; read_fd() is the end to read.
struct feeding_pipe {
    int fds[2] = {-1, -1};
    std::thread writer;
    explicit feeding_pipe(bytes content) {
        if (pipe(fds) != 0) std::abort();
        writer = std::thread([fd = fds[1], data = std::move(content)] {
            write_all(fd, data);
            close(fd);
        });
    }
    int read_fd() const { return fds[0]; }
    ~feeding_pipe() { writer.join(); }
};

// Settings the frame layer reads, restored after each test that changes them.
struct scoped_settings {
    settings saved = param;
    sync_settings saved_sync = player_sync.settings;
    scoped_settings() {
        param.resync = 1;
        param.quiet = 0;
        param.verbose = 0;
        param.halfspeed = 0;
        param.buffer_kbytes = 0;
        player_sync.settings = {1, 0};
    }
    ~scoped_settings() {
        param = saved;
        player_sync.settings = saved_sync;
    }
};

// Reads every frame of the open current_reader; returns the count and closes the reader.
inline int count_frames_of_current(std::vector<int>* sizes = nullptr) {
    reset_frame_sync(&fr);
    int count = 0;
    while (read_next_frame(&fr)) {
        ++count;
        if (sizes) sizes->push_back(fr.frame_size);
    }
    player_sync.current_reader->ops.close(player_sync.current_reader);
    player_sync.current_reader = nullptr;
    return count;
}

// Hands the file to rd alone (as open_input does), so that the plain reader can be tried on a
// regular file too.
inline void open_with(reader* rd, const std::string& path) {
    rd->fd = open(path.c_str(), O_RDONLY);
    rd->file_length = -1;
    rd->flags = READER_CLOSE_FD;
    rd->stream = nullptr;
    if (rd->ops.init(rd) != 0) std::abort();
    player_sync.current_reader = rd;
}

inline void close_current() {
    player_sync.current_reader->ops.close(player_sync.current_reader);
    player_sync.current_reader = nullptr;
}

// MPEG-1 Layer II, 160 kbit/s, 44100 Hz: 522 bytes per frame.
inline constexpr uint32_t L2_160_44K = 0xFFFD9040u;
inline constexpr int L2_160_44K_BODY = 518;

// count such frames, the body of frame i (from 0) filled with i + 1.
inline bytes numbered_frames(int count) {
    bytes out;
    for (int i = 0; i < count; ++i)
        append_frame(out, L2_160_44K, L2_160_44K_BODY, (unsigned char)(i + 1));
    return out;
}

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz, joint stereo, no CRC: 417 bytes per frame, 32 bytes
// of side information.
inline constexpr uint32_t L3_128_44K = 0xFFFB9040u;
inline constexpr int L3_128_44K_BODY = 413;
inline constexpr int L3_STEREO_SIDE_INFO = 32;

// count such frames, every body byte fill.
inline bytes l3_frames(int count, unsigned char fill = 0) {
    bytes out;
    for (int i = 0; i < count; ++i) append_frame(out, L3_128_44K, L3_128_44K_BODY, fill);
    return out;
}

inline int count_frames(const std::string& path, std::vector<int>* sizes = nullptr) {
    open_input(path.c_str(), -1);
    return count_frames_of_current(sizes);
}

inline int count_frames_from_pipe(const bytes& content, std::vector<int>* sizes = nullptr) {
    feeding_pipe source(content);
    open_input(nullptr, source.read_fd());
    return count_frames_of_current(sizes);
}

}  // namespace test_streams
