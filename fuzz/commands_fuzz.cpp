// Fuzz target: the remote-control command channel. The input is what the front end writes; the
// first byte chooses how many bytes each read delivers (1 to 256), so that lines arrive whole,
// several at once and in pieces. Every line is split off, parsed and, for JUMP, resolved.
// SPDX-License-Identifier: MIT
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "control/control.h"

namespace {

constexpr int CURRENT_FRAMES[] = {0, 1, 1000, 2147483647};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int read_bytes = int(data[0]) + 1;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    command_splitter splitter;
    reset_command_splitter(&splitter);
    while (left > 0) {
        const int chunk = left < size_t(read_bytes) ? int(left) : read_bytes;
        int offset = 0;
        while (offset < chunk) {
            int taken = 0;
            const int result = split_command_line(&splitter, rest + offset, chunk - offset, &taken);
            offset += taken;
            if (result != SPLIT_LINE) continue;
            command c;
            parse_command(splitter.line, &c);
            if (c.word) (void)std::strlen(c.word);
            if (c.argument) (void)std::strlen(c.argument);
            if (c.kind == COMMAND_JUMP)
                for (int current : CURRENT_FRAMES) (void)jump_target(&c, current);
        }
        rest += chunk;
        left -= size_t(chunk);
    }
    return 0;
}
