// The playlist line reader on lists held in memory: the entry before a tab or line end, the
// backslashes, the longest entry taken and a longer one refused whole, and the end of the list.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "input/input.h"

namespace {

// (result, entry) of every read_playlist_line call until the end of the list.
std::vector<std::pair<int, std::string>> read_all(const std::string& list) {
    std::vector<std::pair<int, std::string>> lines;
    FILE* f = fmemopen(const_cast<char*>(list.data()), list.size(), "r");
    if (!f) return lines;
    char entry[PLAYLIST_ENTRY_BYTES];
    for (;;) {
        int got = read_playlist_line(f, entry);
        if (got == 0) break;
        lines.emplace_back(got, entry);
    }
    std::fclose(f);
    return lines;
}

using lines = std::vector<std::pair<int, std::string>>;

TEST(PlaylistLines, EntriesAsTheListGivesThem) {
    const std::string longest(PLAYLIST_ENTRY_CHARS, 'a');
    const std::string longer(PLAYLIST_ENTRY_CHARS + 1, 'b');
    struct row {
        const char* name;
        std::string list;
        lines wanted;
    } rows[] = {
        {"plain lines", "a.mp3\nb.mp3\n", {{1, "a.mp3"}, {1, "b.mp3"}}},
        {"no line feed at the end", "a.mp3\nb.mp3", {{1, "a.mp3"}, {1, "b.mp3"}}},
        {"carriage returns", "a.mp3\r\nb.mp3\r\n", {{1, "a.mp3"}, {1, "b.mp3"}}},
        {"a tab ends the entry", "a.mp3\tcomment\n", {{1, "a.mp3"}}},
        {"backslashes", "sub\\b.mp3\n", {{1, "sub/b.mp3"}}},
        {"empty and comment lines are the caller's", "\n# c\n", {{1, ""}, {1, "# c"}}},
        {"leading blanks stay", "  a.mp3\n", {{1, "  a.mp3"}}},
        {"the longest entry", longest + "\nc.mp3\n", {{1, longest}, {1, "c.mp3"}}},
        {"the longest entry with CR LF", longest + "\r\nc.mp3\n", {{1, longest}, {1, "c.mp3"}}},
        {"one character more is refused whole", longer + "\nc.mp3\n", {{-1, ""}, {1, "c.mp3"}}},
        {"refused at the end of the list", "c.mp3\n" + longer, {{1, "c.mp3"}, {-1, ""}}},
        {"a long comment after a tab is dropped", "a.mp3\t" + longer + "\n", {{1, "a.mp3"}}},
        {"far too long", std::string(5000, 'x') + "\nc.mp3\n", {{-1, ""}, {1, "c.mp3"}}},
        {"empty list", "", {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(read_all(r.list), r.wanted);
    }
}

}  // namespace

namespace {

TEST(PlaylistFormats, PlsLines) {
    struct row {
        const char* line;
        int found;
        long number;
        int is_file;
        const char* value;
    } rows[] = {
        {"File1=a.mp3", 1, 1, 1, "a.mp3"},
        {"file12=http://h/x ", 1, 12, 1, "http://h/x"},
        {"  TITLE3=Some title\r", 1, 3, 0, "Some title"},
        {"Title1=", 1, 1, 0, ""},
        {"File0=a.mp3", 0, 0, 0, nullptr},
        {"File=a.mp3", 0, 0, 0, nullptr},
        {"File-1=a.mp3", 0, 0, 0, nullptr},
        {"File1234567890=a.mp3", 0, 0, 0, nullptr},
        {"File1 = a.mp3", 0, 0, 0, nullptr},
        {"Length1=-1", 0, 0, 0, nullptr},
        {"NumberOfEntries=2", 0, 0, 0, nullptr},
        {"[playlist]", 0, 0, 0, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        long number = 0;
        int is_file = -1;
        const char* value = nullptr;
        size_t chars = 0;
        ASSERT_EQ(parse_pls_line(r.line, &number, &is_file, &value, &chars), r.found);
        if (!r.found) continue;
        EXPECT_EQ(number, r.number);
        EXPECT_EQ(is_file, r.is_file);
        EXPECT_EQ(std::string(value, chars), r.value);
    }
}

TEST(PlaylistFormats, ExtinfAndListNames) {
    EXPECT_STREQ(extinf_title("#EXTINF:123,Artist - Song"), "Artist - Song");
    EXPECT_STREQ(extinf_title("#extinf:-1,"), "");
    EXPECT_STREQ(extinf_title("#EXTINF:5"), "");
    EXPECT_EQ(extinf_title("#EXTM3U"), nullptr);
    EXPECT_EQ(extinf_title("a.mp3"), nullptr);
    for (const char* url : {"http://h/a.pls", "HTTPS://h/d/x.M3U", "http://h/a.m3u8?x=1",
                            "http://h:8000/a.pls#frag"})
        EXPECT_TRUE(is_playlist_url(url)) << url;
    for (const char* url : {"http://h/a.mp3", "http://h/", "http://h.pls", "http://h/a.pls/x",
                            "http://h/?a.pls"})
        EXPECT_FALSE(is_playlist_url(url)) << url;
    for (const char* type : {"audio/x-scpls", "audio/x-mpegurl", "audio/mpegurl", "AUDIO/MPEGURL"})
        EXPECT_TRUE(is_playlist_type(type)) << type;
    for (const char* type : {"audio/mpeg", "", "audio/x-mpegurlx", "text/plain"})
        EXPECT_FALSE(is_playlist_type(type)) << type;
}

}  // namespace
