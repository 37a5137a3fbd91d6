// Fuzz target: the tag readers over the input. Byte 0 chooses how the rest is taken: as the
// ID3v2 tag at the start of a pipe (handed over in pieces of byte 1's size, as the frame layer
// hands it), as an ID3v2 or an APE tag read from a file's ends, or as an ID3v1 tag; then the
// merged fields are made into the tag lines, the remote-control line and a ReplayGain.
// SPDX-License-Identifier: MIT
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/driver.h"
#include "input/input.h"

namespace {

constexpr int HOW_PIPE = 0;  // else 1 + the tag kind

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    param.quiet = 1;  // show_stream_tags runs, its lines are not wanted
    const int how = data[0] % (TAG_KINDS + 1);
    const size_t piece = size_t(data[1]) + 1;
    data += 2;
    size -= 2;
    reset_stream_tags();
    if (how == HOW_PIPE) {
        for (size_t at = 0; at < size; at += piece) {
            const size_t n = size - at < piece ? size - at : piece;
            take_leading_tag_bytes(data + at, int(n), 0);
        }
        take_leading_tag_bytes(nullptr, 0, 1);
    } else {
        take_tag(how - 1, data, size);
    }
    const shown_tag tag = merged_tag(input_tags);
    std::string shown = terminal_text(tag.title, 30) + terminal_text(tag.artist) +
                        terminal_text(tag.album, 30) + terminal_text(tag.year) +
                        terminal_text(tag.comment, 30) + terminal_text(tag.genre) +
                        terminal_text(tag.track, 30);
    shown += remote_tag_text();
    double gain_db = 0.0, peak = 0.0;
    recorded_replay_gain(input_tags, 0, &gain_db, &peak);
    recorded_replay_gain(input_tags, 1, &gain_db, &peak);
    // Whatever the tag holds, the shown text has no control character left.
    for (const char c : shown)
        if ((unsigned char)c < 0x20 || c == 0x7F) __builtin_trap();
    reset_stream_tags();
    return 0;
}
