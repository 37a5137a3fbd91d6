// Untrusted text as it is shown: every C0 control character and DEL a blank, other bytes kept.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "input/input.h"

namespace {

TEST(PrintableText, ControlCharactersBecomeBlanks) {
    struct row {
        const char* name;
        std::string text;
        std::string shown;
    } rows[] = {
        {"plain text", "Song 1 (live)", "Song 1 (live)"},
        {"escape sequences", "\x1b[31mred\x1b[0m", " [31mred [0m"},
        {"a title-setting sequence", "\x1b]0;x\x07", " ]0;x "},
        {"line ends and tabs", "a\r\nb\tc", "a  b c"},
        {"DEL and NUL", std::string("x\x7fy\0z", 5), "x y z"},
        {"UTF-8 and Latin-1 letters stay", "caf\xc3\xa9 \xe9t\xe9", "caf\xc3\xa9 \xe9t\xe9"},
        {"every C0 character",
         std::string("\x01\x02\x03\x04\x05\x06\x08\x0b\x0c\x0e\x0f\x10\x1f", 13),
         std::string(13, ' ')},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(printable_text(r.text), r.shown);
        std::string in_place = r.text;
        blank_control_characters(in_place.data(), in_place.size());
        EXPECT_EQ(in_place, r.shown);
    }
}

TEST(PrintableText, ShownNamesAreBlanked) {
    EXPECT_EQ(displayed_name("/music/\x1b[2Jsong.mp3"), "/music/ [2Jsong.mp3");
    EXPECT_EQ(displayed_name("http://user:pw@host/\x1b]2;t\x07.mp3"), "http://host/ ]2;t .mp3");
}

}  // namespace
