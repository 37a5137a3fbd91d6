// Untrusted text made fit to be shown: tag fields, a server's texts and the names a playlist
// holds reach standard error and the remote-control replies only through here.
// SPDX-License-Identifier: MIT
#include <string>
#include <string_view>

#include "input/input.h"

namespace {

inline constexpr unsigned char FIRST_PRINTABLE = 0x20;  // below: the C0 control characters
inline constexpr unsigned char DELETE_CHARACTER = 0x7F;

bool is_control_character(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < FIRST_PRINTABLE || byte == DELETE_CHARACTER;
}

}  // namespace

void blank_control_characters(char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (is_control_character(text[i])) text[i] = ' ';
}

std::string printable_text(std::string_view text) {
    std::string shown(text);
    blank_control_characters(shown.data(), shown.size());
    return shown;
}
