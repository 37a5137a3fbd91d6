// Tag reading: the text fields of an ID3v2 tag (versions 2.2, 2.3 and 2.4) or an APE tag (v1,
// v2) held in memory, read with TagLib. Only the caller's bytes are read: a size field that
// reaches past them ends the tag there, so a damaged tag never makes this allocate beyond them.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The most bytes of one tag the player hands over; a tag that claims more (the size fields go up
// to 256 MiB) is read from its first TAG_MAX_BYTES bytes. Real tags with a few pictures stay far
// below it.
inline constexpr size_t TAG_MAX_BYTES = 8u << 20;

// Texts as the tag records them, in UTF-8 (empty when absent).
struct tag_texts {
    std::string title;
    std::string artist;
    std::string album;
    std::string year;                 // the year of the recording time, digits
    std::string comment;
    std::string track;                // the track number, digits
    std::vector<std::string> genres;  // the genre texts in order: names, "17", "(17)", "RX"
    std::string track_gain;           // REPLAYGAIN_TRACK_GAIN, e.g. "-6.02 dB"
    std::string album_gain;           // REPLAYGAIN_ALBUM_GAIN
    std::string track_peak;           // REPLAYGAIN_TRACK_PEAK, e.g. "0.988"
    std::string album_peak;           // REPLAYGAIN_ALBUM_PEAK
};

// Reads the ID3v2 tag that starts at bytes[0] ("ID3" header; size bytes, footer included or
// not). Returns 1 and fills *fields when it is a tag of a known version, 0 otherwise (fields
// then empty). Compressed and encrypted frames are passed over.
int read_id3v2_fields(const unsigned char* bytes, size_t size, tag_texts* fields);
// Reads the APE tag whose 32-byte footer ends at bytes + size (its header, if any, and items in
// front of it). Returns 1 and fills *fields, or 0 when no APE tag ends there.
int read_ape_fields(const unsigned char* bytes, size_t size, tag_texts* fields);
// False in a build without TagLib: then no ID3v2 or APE tag is ever read (ID3v1 tags are read by
// the input layer itself).
bool tag_reading_available();
