// ID3v1 tag display: title, artist, album, year, comment and genre of a trailing tag.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "driver/driver.h"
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
static_assert(std::size(genre_names) == 148);

constexpr int ID3_TEXT_BYTES = 30;
constexpr int ID3_YEAR_BYTES = 4;
// Offsets of the fields of the 128-byte tag (after "TAG").
constexpr int ID3_TITLE = 3;
constexpr int ID3_ARTIST = 33;
constexpr int ID3_ALBUM = 63;
constexpr int ID3_YEAR = 93;
constexpr int ID3_COMMENT = 97;

// Copies at most length bytes of field, stopping at a NUL, into out (length + 1 bytes), control
// characters blanked.
void copy_field(char* out, const unsigned char* field, int length) {
    int i = 0;
    for (; i < length && field[i]; ++i) out[i] = char(field[i]);
    out[i] = '\0';
    blank_control_characters(out, size_t(i));
}

}  // namespace

const char* id3_genre_name(unsigned number) {
    return number < std::size(genre_names) ? genre_names[number] : "Unknown";
}

void show_id3_tag(const unsigned char* tag) {
    if (param.quiet) return;
    char title[ID3_TEXT_BYTES + 1], artist[ID3_TEXT_BYTES + 1], album[ID3_TEXT_BYTES + 1];
    char year[ID3_YEAR_BYTES + 1], comment[ID3_TEXT_BYTES + 1], genre[ID3_TEXT_BYTES + 1];
    copy_field(title, tag + ID3_TITLE, ID3_TEXT_BYTES);
    copy_field(artist, tag + ID3_ARTIST, ID3_TEXT_BYTES);
    copy_field(album, tag + ID3_ALBUM, ID3_TEXT_BYTES);
    copy_field(year, tag + ID3_YEAR, ID3_YEAR_BYTES);
    copy_field(comment, tag + ID3_COMMENT, ID3_TEXT_BYTES);
    const char* name = id3_genre_name(tag[ID3V1_GENRE_OFFSET]);
    copy_field(genre, reinterpret_cast<const unsigned char*>(name), ID3_TEXT_BYTES);
    std::fprintf(stderr, "Title  : %-30s  Artist: %s\n", title, artist);
    std::fprintf(stderr, "Album  : %-30s  Year  : %4s\n", album, year);
    std::fprintf(stderr, "Comment: %-30s  Genre : %s\n", comment, genre);
}
