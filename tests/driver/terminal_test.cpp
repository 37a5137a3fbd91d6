// The control keys' decoding of terminal bytes: letters, punctuation, the arrow keys' escape
// sequences in both cursor-key modes, sequences that arrive in pieces, and bytes of no key.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "driver/driver_internal.h"

namespace {

TEST(ControlKeys, DecodesTheBytesOfEveryKey) {
    const struct {
        const char* name;
        std::string bytes;
        int key;
        int used;  // 0: may be the start of a longer sequence still arriving
    } rows[] = {
        {"space", " ", KEY_PAUSE, 1},
        {"p", "p", KEY_PAUSE, 1},
        {"P", "P", KEY_PAUSE, 1},
        {"q", "q", KEY_QUIT, 1},
        {"n", "n", KEY_NEXT, 1},
        {"f", "f", KEY_NEXT, 1},
        {"b", "bb", KEY_BACK, 1},
        {"comma", ",", KEY_SEEK_BACK, 1},
        {"full stop", ".", KEY_SEEK_FORWARD, 1},
        {"plus", "+", KEY_GAIN_UP, 1},
        {"minus", "-", KEY_GAIN_DOWN, 1},
        {"right arrow", "\x1b[C", KEY_SEEK_FORWARD, 3},
        {"left arrow", "\x1b[D", KEY_SEEK_BACK, 3},
        {"right arrow, application mode", "\x1bOC", KEY_SEEK_FORWARD, 3},
        {"left arrow, application mode, then q", "\x1bODq", KEY_SEEK_BACK, 3},
        {"up arrow is no key of ours", "\x1b[A", KEY_IGNORED, 3},
        {"escape alone so far", "\x1b", KEY_NONE, 0},
        {"half an arrow so far", "\x1b[", KEY_NONE, 0},
        {"escape and a letter", "\x1bx", KEY_IGNORED, 1},
        {"return", "\n", KEY_IGNORED, 1},
        {"a byte above 127", "\xe9", KEY_IGNORED, 1},
        {"nothing", "", KEY_NONE, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int used = -1;
        const int key = decode_key(reinterpret_cast<const unsigned char*>(row.bytes.data()),
                                   int(row.bytes.size()), &used);
        EXPECT_EQ(key, row.key);
        EXPECT_EQ(used, row.used);
    }
}

}  // namespace
