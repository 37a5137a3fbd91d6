// The frame layer's byte source: the reader interface every input implements (the player's
// readers, the library's feed and read callback; a decoder reads its sync_state's
// current_reader), and the lengths of the tags the frame layer and the readers pass over.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

struct reader;

// The nine reader operations; every one takes the reader first.
struct reader_ops {
    int (*init)(reader* rd);                                  // 0 accepted, -1 refused
    int (*close)(reader* rd);
    int (*read_header)(reader* rd, uint32_t* word);           // 1 read, 0 end of data
    int (*shift_header_byte)(reader* rd, uint32_t* word);     // 1, or 0 at end of data
    long (*skip_bytes)(reader* rd, long count);
    int (*read_body)(reader* rd, unsigned char* buf, int size);  // 1 read, 0 end of data
    int (*step_back_bytes)(reader* rd, long count);              // 0, or -1 on failure
    long (*tell)(reader* rd);
    void (*rewind)(reader* rd);
};

inline constexpr int READER_CLOSE_FD = 1;   // close fd when the reader is closed
inline constexpr int READER_HAS_ID3 = 2;    // an ID3v1 tag was copied into id3_tag
inline constexpr int ID3V1_BYTES = 128;

struct http_stream;

struct reader {
    reader_ops ops;
    int32_t file_length;               // audio bytes (without a trailing tag), -1 unknown
    int fd;                            // the input's descriptor
    http_stream* stream;               // a URL's stream (fd is its socket), or null
    int32_t flags;                     // READER_CLOSE_FD | READER_HAS_ID3
    unsigned char id3_tag[ID3V1_BYTES];
};

// ---- APE tag ----
// An APE tag ends with a 32-byte footer and may begin with a header of the same form: "APETAGEX",
// version, tag size (items and footer, header not counted), item count, flags, 8 reserved
// bytes; the numbers are little-endian 32-bit.
inline constexpr int APE_TAG_HEADER_BYTES = 32;
// The size of a whole APE tag, header included, when block (APE_TAG_HEADER_BYTES) holds a
// well-formed APE header or footer, else -1; *is_header tells which of the two it is. Damaged
// sizes (below one footer, beyond any real tag) give -1.
int64_t ape_tag_bytes(const unsigned char* block, int* is_header);

