// Tag texts made fit to show (control characters, escape sequences, ill-formed UTF-8, columns
// cut between characters), genre references, the merge of ID3v2, APE and ID3v1 fields, and the
// ID3v2 reader on damaged and hostile tags.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "input/input.h"

namespace {

using bytes = std::vector<unsigned char>;

// Adjacent literals are split, as in "\x9F" "e", because a hex escape takes every hex digit after
// it. The NUL row passes its length, 5, since a plain C string would end at the NUL and drop the
// DEL case.
TEST(DisplayText, BlanksControlsAndEscapeSequences) {
    struct row {
        const char* name;
        std::string in, out;
    } rows[] = {
        {"plain UTF-8 passes", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8E\xB5", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"line ends and tabs", "a\nb\rc\td", "a b c d"},
        {"NUL and DEL", std::string("a\0b\x7F" "c", 5), "a b c"},
        // The escape character is blanked: what follows it is harmless text.
        {"CSI colour sequence", "\x1B[31mRed\x1B[0m", " [31mRed [0m"},
        {"OSC title sequence", "\x1B]0;pwned\x07ok", " ]0;pwned ok"},
        {"C1 control sequence introducer", "\xC2\x9B" "2J", " 2J"},
        {"C1 control (U+0085)", "a\xC2\x85" "b", "a b"},
        {"lone continuation byte", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
        {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut sequence at the end", "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Blanking works per character and replacement per byte: the two bytes C2 85 become one
        // space, while the three surrogate bytes ED A0 80 become three U+FFFD.
        EXPECT_EQ(printable_utf8(r.in), r.out);
    }
    EXPECT_EQ(latin1_to_utf8("K\xF6ln"), "K\xC3\xB6ln");
    // U+FFFD is itself well-formed, so text that has already had bad bytes replaced passes the
    // check.
    EXPECT_TRUE(is_utf8("K\xC3\xB6ln \xEF\xBF\xBD"));
    EXPECT_FALSE(is_utf8("K\xF6ln"));
    EXPECT_FALSE(is_utf8("\xC0\xAF"));
}

TEST(DisplayText, ColumnsCutBetweenCharacters) {
    // 2-byte characters: 30 bytes hold 15 of them; a 31st byte would split one.
    std::string umlauts;
    for (int i = 0; i < 16; ++i) umlauts += "\xC3\xA4";
    EXPECT_EQ(utf8_column(umlauts, 30), umlauts.substr(0, 30));
    // x and 14 umlauts take 29 bytes. The next umlaut would end at byte 31, so a space fills byte
    // 30 and the column keeps its exact width.
    EXPECT_EQ(utf8_column("x" + umlauts, 30), "x" + umlauts.substr(0, 28) + " ");
    EXPECT_EQ(utf8_column("\xE2\x82\xAC\xE2\x82\xAC", 4), "\xE2\x82\xAC ");
    EXPECT_EQ(utf8_column("ab", 4), "ab  ");
    // Control characters are blanked here too, so a line end can't break a column.
    EXPECT_EQ(utf8_column("a\nb", 4), "a b ");
    EXPECT_EQ(utf8_characters(umlauts), 16u);
}

TEST(DisplayText, TerminalPaddingCountsCharacters) {
    // C.UTF-8 is built into the C library; the C locale's set is ASCII.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // The width counts characters, not bytes: four characters in five bytes get two spaces to
    // reach 6.
    EXPECT_EQ(terminal_text("K\xC3\xB6ln", 6), "K\xC3\xB6ln  ");
    EXPECT_EQ(terminal_text("\xE2\x82\xAC\x1B[1m", 8), "\xE2\x82\xAC [1m   ");
    std::setlocale(LC_CTYPE, "C");
    // A character outside the locale's set becomes one question mark, however many bytes it has:
    // the four-byte note gives a single one, so six characters are padded to 8. The locale is
    // process-wide, and ending on "C" leaves later tests the one a C program starts in.
    EXPECT_EQ(terminal_text("K\xC3\xB6ln \xF0\x9F\x8E\xB5", 8), "K?ln ?  ");
}

// Text after a reference wins over the table's name, whether it shares the string, as in
// (4)Eurodisco, or comes as a second entry. A doubled opening parenthesis stands for a literal
// one, and a number outside the table gives Unknown.
TEST(GenreText, ReferencesGoThroughTheGenreTable) {
    struct row {
        std::vector<std::string> genres;
        const char* shown;
    } rows[] = {
        {{"17"}, "Rock"},
        {{"(17)"}, "Rock"},
        {{"(4)Eurodisco"}, "Eurodisco"},
        {{"4", "Eurodisco"}, "Eurodisco"},
        {{"(147)"}, "SynthPop"},
        {{"(200)"}, "Unknown"},
        {{"RX"}, "Remix"},
        {{"(CR)"}, "Cover"},
        {{"Shoegaze"}, "Shoegaze"},
        {{"((Parenthesised)"}, "(Parenthesised)"},
        {{}, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.shown);
        EXPECT_EQ(genre_text(r.genres), r.shown);
    }
}

TEST(StreamTags, MergesFieldByField) {
    stream_tags tags = {};
    // Bit n of found says whether kinds[n] counts, so a kind's fields and its bit must both be
    // set.
    tags.found = (1 << TAG_KIND_APE) | (1 << TAG_KIND_ID3V1);
    tags.kinds[TAG_KIND_APE].title = "APE title";
    tags.kinds[TAG_KIND_APE].genres = {"Jazz"};
    tags.kinds[TAG_KIND_ID3V1].title = "v1 title";
    tags.kinds[TAG_KIND_ID3V1].artist = "v1 artist";
    tags.kinds[TAG_KIND_ID3V1].genres = {"Blues"};
    // An ID3v2 text that was read wins; a kind not found gives nothing.
    tags.kinds[TAG_KIND_ID3V2].album = "not found";
    shown_tag m = merged_tag(tags);
    EXPECT_EQ(m.title, "APE title");
    EXPECT_EQ(m.artist, "v1 artist");
    EXPECT_EQ(m.album, "");
    EXPECT_EQ(m.genre, "Jazz");
    // Setting the bit alone brings in the album stored earlier; the title then shows ID3v2 ahead
    // of APE.
    tags.found |= 1 << TAG_KIND_ID3V2;
    tags.kinds[TAG_KIND_ID3V2].title = "v2 title";
    m = merged_tag(tags);
    EXPECT_EQ(m.title, "v2 title");
    EXPECT_EQ(m.album, "not found");
}

// An ID3v2.3 tag of the given frames (size fields as written, not synchsafe-checked here).
bytes id3v23(const std::vector<bytes>& frames, uint32_t claimed_size = 0) {
    bytes body;
    for (const bytes& f : frames) body.insert(body.end(), f.begin(), f.end());
    // Zero means the true size, so a claimed size of zero can't be written.
    const uint32_t size = claimed_size ? claimed_size : uint32_t(body.size());
    // The header size is four bytes of 7 bits, highest first: 200 is written as 0, 0, 1, 72. Bits
    // above the 28th are lost.
    bytes tag = {'I', 'D', '3', 3, 0, 0,
                 (unsigned char)(size >> 21 & 0x7F), (unsigned char)(size >> 14 & 0x7F),
                 (unsigned char)(size >> 7 & 0x7F), (unsigned char)(size & 0x7F)};
    for (const unsigned char b : body) tag.push_back(b);
    return tag;
}

bytes frame23(const char* id, const bytes& payload, uint32_t claimed_size = 0) {
    const uint32_t size = claimed_size ? claimed_size : uint32_t(payload.size());
    bytes f(id, id + 4);
    // Unlike the header, a version 2.3 frame size uses all 8 bits of each byte: 100000 is written
    // as 00 01 86 A0. It counts the payload without the ten-byte frame header.
    for (int shift = 24; shift >= 0; shift -= 8) f.push_back((unsigned char)(size >> shift));
    // Two flag bytes, both clear, end the frame header.
    f.push_back(0);
    f.push_back(0);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

bytes latin1_text(const std::string& s) {
    // The leading zero is the text encoding byte and marks Latin-1.
    bytes b = {0};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

TEST(Id3v2Reader, DamagedAndHostileTags) {
    if (!tag_reading_available()) GTEST_SKIP() << "built without TagLib";
    const bytes title = frame23("TIT2", latin1_text("Song"));
    struct row {
        const char* name;
        bytes tag;
        int read;
        const char* title;
    } rows[] = {
        {"well-formed", id3v23({title}), 1, "Song"},
        // The size field claims 256 MiB; only the bytes handed over are read.
        {"256 MiB size field", id3v23({title}, 0x0FFFFFFF), 1, "Song"},
        {"frame longer than its tag", id3v23({frame23("TIT2", latin1_text("Song"), 100000)}), 1, ""},
        // UTF-16 with BOM and an odd byte count: the odd byte is dropped, nothing more.
        {"odd-length UTF-16", id3v23({frame23("TIT2", {1, 0xFF, 0xFE, 'O', 0, 'K', 0, '!'})}), 1, "OK"},
        {"header alone", id3v23({}), 1, ""},
        {"not a tag", bytes{'I', 'D', '4', 3, 0, 0, 0, 0, 0, 0}, 0, ""},
        {"unknown major version", bytes{'I', 'D', '3', 5, 0, 0, 0, 0, 0, 0}, 0, ""},
        {"cut inside the header", bytes{'I', 'D', '3', 3}, 0, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Fresh fields for each row, so a title from the row before can't satisfy a row that
        // expects none.
        tag_texts fields;
        // The result tells whether a tag was recognised, not whether it held text: a header alone
        // and an overlong frame both give 1 with an empty title.
        EXPECT_EQ(read_id3v2_fields(r.tag.data(), r.tag.size(), &fields), r.read);
        EXPECT_EQ(fields.title, r.title);
    }
}

TEST(Id3v2Reader, ReplayGainFramesAndGenres) {
    if (!tag_reading_available()) GTEST_SKIP() << "built without TagLib";
    // A TXXX payload is the encoding byte, the key, a zero that ends the key, then the value,
    // which runs to the end of the frame.
    auto txxx = [](const std::string& key, const std::string& value) {
        bytes payload = {0};
        payload.insert(payload.end(), key.begin(), key.end());
        payload.push_back(0);
        payload.insert(payload.end(), value.begin(), value.end());
        return frame23("TXXX", payload);
    };
    // One key is in lower case and the others in upper case, so the lookup must ignore case.
    const bytes tag = id3v23({txxx("replaygain_track_gain", "-6.02 dB"),
                              txxx("REPLAYGAIN_TRACK_PEAK", "0.5"),
                              txxx("REPLAYGAIN_ALBUM_GAIN", "+1.5 dB"),
                              frame23("TCON", latin1_text("(17)"))});
    tag_texts fields;
    // Stops here on failure, since the fields below mean nothing without a tag that was read.
    ASSERT_EQ(read_id3v2_fields(tag.data(), tag.size(), &fields), 1);
    EXPECT_EQ(fields.track_gain, "-6.02 dB");
    EXPECT_EQ(fields.track_peak, "0.5");
    EXPECT_EQ(fields.album_gain, "+1.5 dB");
    EXPECT_EQ(genre_text(fields.genres), "Rock");
}

}  // namespace
