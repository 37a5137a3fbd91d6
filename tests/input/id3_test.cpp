// ID3v1 tag display: field widths, unterminated fields, genre names and quiet mode.
// SPDX-License-Identifier: MIT
#include <clocale>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "driver/driver.h"
#include "input/input.h"

namespace {

// The text fields may be shorter or longer than their slots in the tag, and build_tag pads or cuts
// them. The genre is an int so that rows can give values up to 255, which build_tag narrows to one
// byte.
struct tag_fields {
    std::string title, artist, album, year, comment;
    int genre;
};

// A 128-byte tag with NUL padding; fields longer than their slot are cut to it.
void build_tag(unsigned char* tag, const tag_fields& f) {
    // Clearing the whole tag first gives every short or empty field its NUL padding, because put
    // copies only the characters of the string.
    std::memset(tag, 0, ID3V1_BYTES);
    std::memcpy(tag, "TAG", 3);
    // Copies at most the slot's length and adds no terminator, so a 30-character title leaves no
    // NUL between it and the artist that follows.
    auto put = [&](int offset, int length, const std::string& s) {
        std::memcpy(tag + offset, s.data(), std::min<size_t>(s.size(), size_t(length)));
    };
    // The slots lie back to back: 3 + 30 = 33, 33 + 30 = 63, 63 + 30 = 93, 93 + 4 = 97 and 97 + 30
    // = 127, where the genre takes the last of the 128 bytes.
    put(3, 30, f.title);
    put(33, 30, f.artist);
    put(63, 30, f.album);
    put(93, 4, f.year);
    put(97, 30, f.comment);
    tag[127] = static_cast<unsigned char>(f.genre);
}

std::string shown(const unsigned char* tag) {
    testing::internal::CaptureStderr();
    show_id3_tag(tag);
    return testing::internal::GetCapturedStderr();
}

TEST(Id3Tag, PrintsThreeAlignedLines) {
    // Shown in the terminal's character set: a UTF-8 one here.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    const std::string full30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // fills the slot, no NUL
    struct row {
        const char* name;
        tag_fields fields;
        const char* expected;
    } rows[] = {
        {"short fields, genre 0",
         {"Song", "Band", "Record", "1999", "Nice", 0},
         "Title  : Song                            Artist: Band\n"
         "Album  : Record                          Year  : 1999\n"
         "Comment: Nice                            Genre : Blues\n"},
        {"full 30-byte title and artist stop at the slot",
         {full30, full30, "", "2001", "", 147},
         "Title  : ABCDEFGHIJKLMNOPQRSTUVWXYZ0123  Artist: ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\n"
         "Album  :                                 Year  : 2001\n"
         "Comment:                                 Genre : SynthPop\n"},
        {"empty year is four blanks, genre 148 unknown",
         {"T", "A", "B", "", "C", 148},
         "Title  : T                               Artist: A\n"
         "Album  : B                               Year  :     \n"
         "Comment: C                               Genre : Unknown\n"},
        {"genre 255 unknown, a fixed spelling",
         {"", "", "", "80", "", 255},
         "Title  :                                 Artist: \n"
         "Album  :                                 Year  :   80\n"
         "Comment:                                 Genre : Unknown\n"},
        {"control characters are blanks: no escape sequence reaches the terminal",
         {"\x1b]2;owned\x07\x1b[2J", "a\rb\nc", "\x7f", "19\t9", "caf\xc3\xa9", 0},
         "Title  :  ]2;owned  [2J                  Artist: a b c\n"
         "Album  :                                 Year  : 19 9\n"
         // The left column is 30 characters wide: "caf\xc3\xa9" is 4 of them.
         "Comment: caf\xc3\xa9                            Genre : Blues\n"},
        {"space padding is shown as it is",
         {"Pad   ", "x", "", "", "", 67},
         "Title  : Pad                             Artist: x\n"
         "Album  :                                 Year  :     \n"
         "Comment:                                 Genre : Psychadelic\n"},
    };
    unsigned char tag[ID3V1_BYTES];
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        build_tag(tag, r.fields);
        EXPECT_EQ(shown(tag), r.expected);
    }
}

TEST(Id3Tag, GenreNamesWherePublishedListsDiffer) {
    struct row {
        int genre;
        const char* name;
    } rows[] = {{40, "AlternRock"},     {64, "Native American"}, {81, "Folk/Rock"},
                {82, "National folk"},  {84, "Fast-fusion"},     {85, "Bebob"},
                {117, "Powder Ballad"}, {123, "A Capella"},      {128, "Club House"},
                {129, "Hardcore"},      {136, "Christian Gangsta"}, {140, "Contemporary C"},
                {146, "JPop"},          {79, "Hard Rock"},       {80, "Folk"}};
    unsigned char tag[ID3V1_BYTES];
    for (const auto& r : rows) {
        SCOPED_TRACE(r.genre);
        build_tag(tag, {"", "", "", "", "", r.genre});
        std::string out = shown(tag);
        // The genre is the last item printed, so the text from 8 characters after the start of its
        // label (the length of "Genre : ") to the end must be the name and one line feed.
        EXPECT_EQ(out.substr(out.rfind("Genre : ") + 8), std::string(r.name) + "\n");
    }
}

TEST(Id3Tag, QuietPrintsNothing) {
    unsigned char tag[ID3V1_BYTES];
    build_tag(tag, {"Song", "Band", "", "", "", 1});
    // param is shared by the whole program, so quiet is set back to 0 below. A failing EXPECT does
    // not leave the test, so that line is still reached.
    param.quiet = 1;
    EXPECT_EQ(shown(tag), "");
    param.quiet = 0;
}

}  // namespace
