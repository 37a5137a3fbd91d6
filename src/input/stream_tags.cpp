// The tags of the open input: read from the ends of a seekable file or collected from the start
// of a pipe or HTTP stream, merged field by field (ID3v2, then APE, then ID3v1) and shown on
// standard error and in the remote-control line.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "input/input.h"

stream_tags input_tags = {};

namespace {

constexpr int TAG_COLUMN_CHARACTERS = 30;  // the left column of the tag lines
constexpr int YEAR_CHARACTERS = 4;
constexpr int GENRE_CHARACTERS = 30;       // the genre shown at most
// Byte columns of the remote-control line "I ID3:", as the ID3v1 layout has them.
constexpr int REMOTE_TEXT_BYTES = 30;
constexpr int REMOTE_YEAR_BYTES = 4;

// The leading tag of a stream that cannot seek, as the frame layer hands it over.
std::vector<unsigned char> leading_tag;

bool is_number(const std::string& text) {
    if (text.empty() || text.size() > 3) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The name of a reference without refinement ("17", "RX", "CR"); empty when it is none.
std::string reference_name(const std::string& reference) {
    if (is_number(reference)) return id3_genre_name(unsigned(std::atoi(reference.c_str())));
    if (reference == "RX") return "Remix";
    if (reference == "CR") return "Cover";
    return std::string();
}

// The first non-empty of the field chosen by member from the tags found, in the order of
// preference.
template <typename Field>
std::string first_of(const stream_tags& tags, Field field) {
    for (int kind = 0; kind < TAG_KINDS; ++kind) {
        if (!(tags.found & (1 << kind))) continue;
        std::string text = field(tags.kinds[kind]);
        if (!text.empty()) return text;
    }
    return std::string();
}

// The first characters of text (well-formed UTF-8), at most count of them.
std::string first_characters(const std::string& text, size_t count) {
    size_t end = 0;
    for (size_t seen = 0; end < text.size(); ++end) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == count) break;
    }
    return text.substr(0, end);
}

// A tag without a text to show (a tag that holds a picture alone) is not shown.
bool has_text(const shown_tag& tag) {
    return !(tag.title.empty() && tag.artist.empty() && tag.album.empty() && tag.year.empty() &&
             tag.comment.empty() && tag.genre.empty());
}

}  // namespace

void reset_stream_tags() {
    input_tags = {};
    leading_tag.clear();
    leading_tag.shrink_to_fit();
}

void take_tag(int kind, const unsigned char* bytes, size_t size) {
    if (kind < 0 || kind >= TAG_KINDS || (input_tags.found & (1 << kind))) return;
    tag_texts* fields = &input_tags.kinds[kind];
    int read = 0;
    if (kind == TAG_KIND_ID3V1) {
        read = size >= size_t(ID3V1_BYTES);
        if (read) read_id3v1_fields(bytes, fields);
    } else if (kind == TAG_KIND_ID3V2) {
        read = read_id3v2_fields(bytes, size, fields);
    } else {
        read = read_ape_fields(bytes, size, fields);
    }
    if (read) input_tags.found |= 1 << kind;
}

void take_leading_tag_bytes(const unsigned char* bytes, int count, int is_last) {
    if (input_tags.complete) return;  // a second tag in front of the stream is only passed over
    if (count > 0) {
        const size_t room = TAG_MAX_BYTES - leading_tag.size();
        // Beyond TAG_MAX_BYTES the tag is read from its first bytes (see tags.h).
        const size_t taken = std::min(size_t(count), room);
        leading_tag.insert(leading_tag.end(), bytes, bytes + taken);
    }
    if (!is_last) return;
    take_tag(TAG_KIND_ID3V2, leading_tag.data(), leading_tag.size());
    leading_tag.clear();
    leading_tag.shrink_to_fit();
    input_tags.complete = 1;
    show_stream_tags();
}

std::string genre_text(const std::vector<std::string>& genres) {
    std::string number_name;
    for (const std::string& genre : genres) {
        std::string reference = genre;
        std::string refinement;
        // "(17)" and "(17)Refinement"; "((" starts a name that begins with "(".
        if (genre.size() > 1 && genre[0] == '(' && genre[1] != '(') {
            const size_t close = genre.find(')');
            if (close != std::string::npos) {
                reference = genre.substr(1, close - 1);
                refinement = genre.substr(close + 1);
            }
        } else if (genre.size() > 1 && genre[0] == '(') {
            reference = genre.substr(1);
        }
        if (!refinement.empty()) return refinement;
        const std::string name = reference_name(reference);
        if (name.empty() && !reference.empty()) return reference;
        if (number_name.empty()) number_name = name;
    }
    return number_name;
}

shown_tag merged_tag(const stream_tags& tags) {
    shown_tag shown;
    shown.title = first_of(tags, [](const tag_texts& t) { return t.title; });
    shown.artist = first_of(tags, [](const tag_texts& t) { return t.artist; });
    shown.album = first_of(tags, [](const tag_texts& t) { return t.album; });
    shown.year = first_of(tags, [](const tag_texts& t) { return t.year; });
    shown.comment = first_of(tags, [](const tag_texts& t) { return t.comment; });
    shown.track = first_of(tags, [](const tag_texts& t) { return t.track; });
    shown.genre = first_of(tags, [](const tag_texts& t) { return genre_text(t.genres); });
    return shown;
}

int recorded_replay_gain(const stream_tags& tags, int album, double* gain_db, double* peak) {
    // Gains beyond what any tool writes (the LAME tag's field ends at 51.1 dB) are damage.
    constexpr double MOST_GAIN_DB = 64.0;
    for (int kind : {TAG_KIND_ID3V2, TAG_KIND_APE}) {
        if (!(tags.found & (1 << kind))) continue;
        const tag_texts& t = tags.kinds[kind];
        const std::string& gain_text = album ? t.album_gain : t.track_gain;
        const std::string& peak_text = album ? t.album_peak : t.track_peak;
        char* end = nullptr;
        const double gain = std::strtod(gain_text.c_str(), &end);
        if (end == gain_text.c_str() || !std::isfinite(gain) || std::fabs(gain) > MOST_GAIN_DB)
            continue;
        const double p = std::strtod(peak_text.c_str(), &end);
        *gain_db = gain;
        *peak = end != peak_text.c_str() && std::isfinite(p) && p > 0 ? p : 0.0;
        return 1;
    }
    return 0;
}

void show_stream_tags() {
    if (param.quiet || input_tags.found == 0) return;
    const shown_tag tag = merged_tag(input_tags);
    if (!has_text(tag)) return;
    const std::string year = terminal_text(tag.year);
    const size_t year_characters = utf8_characters(printable_utf8(tag.year));
    const std::string year_padding(
        year_characters < YEAR_CHARACTERS ? YEAR_CHARACTERS - year_characters : 0, ' ');
    std::fprintf(stderr, "Title  : %s  Artist: %s\n",
                 terminal_text(tag.title, TAG_COLUMN_CHARACTERS).c_str(),
                 terminal_text(tag.artist).c_str());
    std::fprintf(stderr, "Album  : %s  Year  : %s%s\n",
                 terminal_text(tag.album, TAG_COLUMN_CHARACTERS).c_str(), year_padding.c_str(),
                 year.c_str());
    std::fprintf(stderr, "Comment: %s  Genre : %s\n",
                 terminal_text(tag.comment, TAG_COLUMN_CHARACTERS).c_str(),
                 terminal_text(first_characters(printable_utf8(tag.genre), GENRE_CHARACTERS)).c_str());
}

std::string remote_tag_text() {
    if (input_tags.found == 0) return std::string();
    const shown_tag tag = merged_tag(input_tags);
    if (!has_text(tag)) return std::string();
    return utf8_column(tag.title, REMOTE_TEXT_BYTES) + utf8_column(tag.artist, REMOTE_TEXT_BYTES) +
           utf8_column(tag.album, REMOTE_TEXT_BYTES) + utf8_column(tag.year, REMOTE_YEAR_BYTES) +
           utf8_column(tag.comment, REMOTE_TEXT_BYTES) + printable_utf8(tag.genre);
}
