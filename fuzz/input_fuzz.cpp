// Fuzz target: open_input and the readers over the input's bytes, from a file (the whole-file
// reader: the trailing ID3v1 and APE probe, show_id3_tag) or from a pipe (the plain reader),
// then reader operations the input chooses and the frame layer's reading to the end.
// Byte 0: bit 0 a pipe, bit 1 quiet; bytes 1..8 the operations; the rest is the input.
// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "driver/driver.h"
#include "frame/frame.h"
#include "fuzz_support.h"
#include "input/input.h"

namespace {

constexpr size_t HEAD_BYTES = 9;
constexpr int FROM_PIPE = 0x01;
constexpr int QUIET = 0x02;
constexpr int MAX_FRAMES = 20000;

// One reader operation chosen by op (its low 3 bits; the rest sizes it).
void run_operation(reader* rd, uint8_t op) {
    uint32_t word = 0;
    unsigned char body[4096];
    const int amount = op >> 3;
    switch (op & 7) {
        case 0: rd->ops.read_header(rd, &word); break;
        case 1: rd->ops.shift_header_byte(rd, &word); break;
        case 2: rd->ops.skip_bytes(rd, amount * 37); break;
        case 3: rd->ops.read_body(rd, body, 1 + amount * 127); break;
        case 4: rd->ops.step_back_bytes(rd, amount * 41); break;
        case 5: rd->ops.tell(rd); break;
        case 6: rd->ops.rewind(rd); break;
        default: read_next_frame(&fr); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HEAD_BYTES) return 0;
    static fuzz_support::memory_file file("fuzz-input");
    // The reader may stop before the writer has written all.
    [[maybe_unused]] static const auto pipe_signal = std::signal(SIGPIPE, SIG_IGN);
    const char* file_path = nullptr;
    const uint8_t* content = data + HEAD_BYTES;
    const size_t content_bytes = size - HEAD_BYTES;
    param.quiet = (data[0] & QUIET) ? 1 : 0;
    param.verbose = 0;
    reset_frame_sync(&fr);
    int read_end = -1;
    std::thread writer;
    if (data[0] & FROM_PIPE) {
        int ends[2];
        if (pipe(ends) != 0) return 0;
        read_end = ends[0];
        writer = std::thread([fd = ends[1], content, content_bytes] {
            size_t done = 0;
            while (done < content_bytes) {
                const ssize_t n = write(fd, content + done, content_bytes - done);
                if (n <= 0) break;
                done += size_t(n);
            }
            close(fd);
        });
    } else {
        file_path = file.write(content, content_bytes);
        if (!file_path) return 0;
    }
    bool read_end_closed = false;
    fuzz_support::run_until_program_end([&] {
        // A descriptor given to open_input is closed with its reader.
        const int opened = read_end >= 0 ? open_input(nullptr, read_end) : open_input(file_path, -1);
        reader* rd = player_sync.current_reader;
        if (opened != INPUT_OPENED || !rd) return;
        for (size_t i = 1; i < HEAD_BYTES; ++i) run_operation(rd, data[i]);
        for (int n = 0; n < MAX_FRAMES && read_next_frame(&fr) == 1; ++n) {
        }
        rd->ops.close(rd);
        player_sync.current_reader = nullptr;
        read_end_closed = true;
    });
    if (read_end >= 0 && !read_end_closed) close(read_end);
    if (writer.joinable()) writer.join();
    return 0;
}
