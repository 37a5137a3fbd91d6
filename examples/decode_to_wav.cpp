// Decodes an MPEG audio file into a 16-bit WAV file through the public decoder interface alone.
// usage: decode_to_wav IN.mp3 OUT.wav
// SPDX-License-Identifier: MIT
#include <quobel/decoder.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Pulls frames from the decoder one at a time and appends their samples as little-endian bytes
// behind a WAV header. That header is written twice: first with zeros to hold its place, then over
// itself once the loop has counted the data bytes and the format is known.
void put(std::FILE* f, uint32_t value, int bytes) {  // little-endian
    for (int i = 0; i < bytes; ++i) std::fputc(int(value >> (8 * i)) & 0xFF, f);
}

void write_header(std::FILE* f, long rate, int channels, uint32_t data_bytes) {
    // The RIFF size leaves out the 8 bytes in front of "WAVE", hence 36 plus the data: 1000 data
    // bytes give 1036. The whole header is 44 bytes for any arguments, so the second write covers
    // the first exactly.
    std::fputs("RIFF", f), put(f, 36 + data_bytes, 4), std::fputs("WAVEfmt ", f), put(f, 16, 4);
    put(f, 1, 2), put(f, uint32_t(channels), 2), put(f, uint32_t(rate), 4);
    put(f, uint32_t(rate * channels * 2), 4), put(f, uint32_t(channels * 2), 2), put(f, 16, 2);
    std::fputs("data", f), put(f, data_bytes, 4);
}

long read_file(void* file, unsigned char* buffer, long bytes) {
    return long(std::fread(buffer, 1, size_t(bytes), static_cast<std::FILE*>(file)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return std::fprintf(stderr, "usage: %s IN.mp3 OUT.wav\n", argv[0]), 2;
    std::FILE* in = std::fopen(argv[1], "rb");
    std::FILE* out = std::fopen(argv[2], "wb");
    quobel_decoder* decoder = quobel_create();
    if (!in || !out || !decoder) return std::perror("decode_to_wav"), 1;
    // Seeking to the end makes ftell return the file size.
    std::fseek(in, 0, SEEK_END);
    quobel_set_reader(decoder, read_file, in, std::ftell(in));
    std::rewind(in);
    unsigned char pcm[QUOBEL_MAX_FRAME_BYTES];
    quobel_frame_info first = {};
    uint32_t data_bytes = 0;
    long bytes = 0;
    int result, reason;
    write_header(out, 0, 0, 0);  // rewritten at the end
    while ((result = quobel_decode_frame(decoder, pcm, sizeof pcm, &bytes, &reason)) != QUOBEL_END) {
        if (result == QUOBEL_DAMAGED) std::fprintf(stderr, "frame skipped (reason %d)\n", reason);
        if (result == QUOBEL_BAD_CALL) return 1;
        if (result != QUOBEL_FRAME) continue;
        // Layer 0, from the zeroed struct, means no format has been taken yet, so the first
        // decoded frame alone sets the header's rate and channels.
        if (first.layer == 0) quobel_get_frame_info(decoder, &first);
        for (long i = 0; i + 1 < bytes; i += 2) {  // native-order samples, written little-endian
            uint16_t sample;
            std::memcpy(&sample, pcm + i, 2);
            put(out, sample, 2);
        }
        data_bytes += uint32_t(bytes);
    }
    std::fseek(out, 0, SEEK_SET);
    write_header(out, first.output_rate, first.output_channels, data_bytes);
    quobel_destroy(decoder);
    std::fclose(in);
    // Closing flushes buffered output, so a write failure can still surface here.
    return std::fclose(out) == 0 ? 0 : 1;
}
