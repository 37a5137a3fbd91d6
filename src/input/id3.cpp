// ID3v1 tags: the fields of the 128-byte tag and the genre names of its genre numbers.
// SPDX-License-Identifier: MIT
#include <iterator>
#include <string>
#include <string_view>

#include "input/input.h"

namespace {

// Genre names by genre number: 0-79 the ID3v1 list, 80-147 its common extension, in their usual
// order and spelling.
constexpr const char* genre_names[] = {
    /*   0 */ "Blues", "Classic Rock", "Country", "Dance",
    /*   4 */ "Disco", "Funk", "Grunge", "Hip-Hop",
    /*   8 */ "Jazz", "Metal", "New Age", "Oldies",
    /*  12 */ "Other", "Pop", "R&B", "Rap",
    /*  16 */ "Reggae", "Rock", "Techno", "Industrial",
    /*  20 */ "Alternative", "Ska", "Death Metal", "Pranks",
    /*  24 */ "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    /*  28 */ "Vocal", "Jazz+Funk", "Fusion", "Trance",
    /*  32 */ "Classical", "Instrumental", "Acid", "House",
    /*  36 */ "Game", "Sound Clip", "Gospel", "Noise",
    /*  40 */ "AlternRock", "Bass", "Soul", "Punk",
    /*  44 */ "Space", "Meditative", "Instrumental Pop", "Instrumental Rock",
    /*  48 */ "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    /*  52 */ "Electronic", "Pop-Folk", "Eurodance", "Dream",
    /*  56 */ "Southern Rock", "Comedy", "Cult", "Gangsta",
    /*  60 */ "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    /*  64 */ "Native American", "Cabaret", "New Wave", "Psychadelic",
    /*  68 */ "Rave", "Showtunes", "Trailer", "Lo-Fi",
    /*  72 */ "Tribal", "Acid Punk", "Acid Jazz", "Polka",
    /*  76 */ "Retro", "Musical", "Rock & Roll", "Hard Rock",
    /*  80 */ "Folk", "Folk/Rock", "National folk", "Swing",
    /*  84 */ "Fast-fusion", "Bebob", "Latin", "Revival",
    /*  88 */ "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock",
    /*  92 */ "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    /*  96 */ "Big Band", "Chorus", "Easy Listening", "Acoustic",
    /* 100 */ "Humour", "Speech", "Chanson", "Opera",
    /* 104 */ "Chamber Music", "Sonata", "Symphony", "Booty Bass",
    /* 108 */ "Primus", "Porn Groove", "Satire", "Slow Jam",
    /* 112 */ "Club", "Tango", "Samba", "Folklore",
    /* 116 */ "Ballad", "Powder Ballad", "Rhythmic Soul", "Freestyle",
    /* 120 */ "Duet", "Punk Rock", "Drum Solo", "A Capella",
    /* 124 */ "Euro-House", "Dance Hall", "Goa", "Drum & Bass",
    /* 128 */ "Club House", "Hardcore", "Terror", "Indie",
    /* 132 */ "BritPop", "Negerpunk", "Polsk Punk", "Beat",
    /* 136 */ "Christian Gangsta", "Heavy Metal", "Black Metal", "Crossover",
    /* 140 */ "Contemporary C", "Christian Rock", "Merengue", "Salsa",
    /* 144 */ "Thrash Metal", "Anime", "JPop", "SynthPop",
};
// Lookup goes by position, so a name left out would shift all later ones. A missing comma does the
// same, because adjacent string literals merge into one; either slip changes the count and stops
// the build here.
static_assert(std::size(genre_names) == 148);

constexpr int ID3_TEXT_BYTES = 30;
constexpr int ID3_YEAR_BYTES = 4;
// Offsets of the fields of the 128-byte tag (after "TAG").
constexpr int ID3_TITLE = 3;
constexpr int ID3_ARTIST = 33;
constexpr int ID3_ALBUM = 63;
constexpr int ID3_YEAR = 93;
constexpr int ID3_COMMENT = 97;
// ID3v1.1: a zero in the comment's 29th byte and the track number in its 30th.
constexpr int ID3_TRACK_MARK = ID3_COMMENT + 28;
constexpr int ID3_TRACK = ID3_COMMENT + 29;

// At most length bytes of field, up to a NUL, as UTF-8. The tag's text is Latin-1, but many
// taggers write UTF-8 into it: bytes that form well-formed UTF-8 are taken as such.
std::string field_text(const unsigned char* field, int length) {
    int end = 0;
    while (end < length && field[end]) ++end;
    const std::string_view text(reinterpret_cast<const char*>(field), size_t(end));
    return utf8_or_latin1(text);
}

}  // namespace

const char* id3_genre_name(unsigned number) {
    // Numbers are unsigned, so one bound is enough: 147 gives "SynthPop", 148 and 255 give
    // "Unknown". The result is a string literal, which the caller must not free.
    return number < std::size(genre_names) ? genre_names[number] : "Unknown";
}

void read_id3v1_fields(const unsigned char* tag, tag_texts* fields) {
    *fields = {};
    fields->title = field_text(tag + ID3_TITLE, ID3_TEXT_BYTES);
    fields->artist = field_text(tag + ID3_ARTIST, ID3_TEXT_BYTES);
    fields->album = field_text(tag + ID3_ALBUM, ID3_TEXT_BYTES);
    fields->year = field_text(tag + ID3_YEAR, ID3_YEAR_BYTES);
    fields->comment = field_text(tag + ID3_COMMENT, ID3_TEXT_BYTES);
    if (tag[ID3_TRACK_MARK] == 0 && tag[ID3_TRACK] != 0) fields->track = std::to_string(tag[ID3_TRACK]);
    fields->genres.push_back(id3_genre_name(tag[ID3V1_GENRE_OFFSET]));
}

void show_id3_tag(const unsigned char* tag) {
    reset_stream_tags();
    take_tag(TAG_KIND_ID3V1, tag, ID3V1_BYTES);
    show_stream_tags();
    reset_stream_tags();
}
