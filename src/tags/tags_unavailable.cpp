// Tag reading in a build without TagLib (a cross build with no TagLib for its target): no ID3v2
// or APE tag is read; the streams still play, their tags passed over as before.
// SPDX-License-Identifier: MIT
#include "tags/tags.h"

bool tag_reading_available() {
    return false;
}

int read_id3v2_fields(const unsigned char*, size_t, tag_texts* fields) {
    *fields = {};
    return 0;
}

int read_ape_fields(const unsigned char*, size_t, tag_texts* fields) {
    *fields = {};
    return 0;
}
