// Frame synchronisation: finds the next frame header in the current reader's byte stream,
// passes over ID3v2 tags, junk and RIFF headers at the start and ID3v1 tags in the stream,
// resynchronises after damage, and reads each frame body into the alternating frame buffers
// (ISO/IEC 11172-3 2.4.1.3, 2.4.2.3).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "frame/frame.h"
#include "input/input.h"
#include "output/output.h"

frame fr;
unsigned char frame_buffers[2][FRAME_BUFFER_BYTES];
unsigned char* frame_data = frame_buffers[0] + FRAME_HEADROOM_BYTES;
// Before the first frame the previous body is the empty one at the start of buffer 1's body
// area, so that a reservoir copy reaching back 512 bytes stays inside buffer 1.
unsigned char* previous_frame_data = frame_buffers[1] + FRAME_HEADROOM_BYTES;
int32_t previous_frame_size = 0;
int32_t side_info_size = 0;
unsigned char side_info_copy[SIDE_INFO_COPY_BYTES];
uint32_t first_header = 0;
uint32_t previous_header = 0;
int32_t repeat_count = 0;
int32_t reservoir_bytes = 0;

static_assert(SIDE_INFO_COPY_BYTES >= 34, "side information of two MPEG-1 channels plus CRC");
static_assert(FRAME_HEADROOM_BYTES >= 512, "Layer III main_data_begin reaches back 511 bytes");

namespace {

inline constexpr uint32_t WORD_RIFF = 0x52494646u;  // "RIFF"
inline constexpr uint32_t WORD_DATA = 0x64617461u;  // "data"
inline constexpr uint32_t ID3V1_MASK = 0xFFFFFF00u;
inline constexpr uint32_t WORD_ID3V1 = 0x54414700u;  // "TAG" and one more byte
inline constexpr uint32_t WORD_ID3V2 = 0x49443300u;  // "ID3" and the major version
inline constexpr int JUNK_SEARCH_LIMIT = 65536;
inline constexpr int ID3V2_HEADER_REST_BYTES = 6;  // version minor, flags, 4 size bytes
inline constexpr int ID3V2_FOOTER_BYTES = 10;
inline constexpr int ID3V2_FLAG_FOOTER = 0x10;
inline constexpr int SKIP_CHUNK_BYTES = 4096;

int frame_buffer_index = 0;
// Layer III main-data bytes of the current frame, added to reservoir_bytes when the next
// frame is read.
int32_t current_main_data_bytes = 0;

// 2 when the header change from previous to word may need another output format, else 1:
// the first header, a different sampling rate, stereo against the other two-channel modes, and
// a different channel count.
int32_t format_change_between(uint32_t previous, uint32_t word) {
    if (previous == 0) return 2;
    if (((previous ^ word) & 0x180C00u) != 0) return 2;  // version bits or sampling index
    const uint32_t old_mode = (previous >> 6) & 3;
    const uint32_t new_mode = (word >> 6) & 3;
    if ((old_mode == MODE_STEREO) != (new_mode == MODE_STEREO)) return 2;
    if ((old_mode == MODE_SINGLE_CHANNEL) != (new_mode == MODE_SINGLE_CHANNEL)) return 2;
    return 1;
}

// Reads and drops count bytes. Reading rather than seeking works on pipes as well and leaves a
// running buffer process alone.
int discard_bytes(reader* rd, long count) {
    static unsigned char scratch[SKIP_CHUNK_BYTES];
    while (count > 0) {
        const int piece = int(std::min<long>(count, SKIP_CHUNK_BYTES));
        if (!rd->ops.read_body(rd, scratch, piece)) return 0;
        count -= piece;
    }
    return 1;
}

// Called with word holding "ID3" and the major version: reads the rest of the ID3v2 header
// (ID3v2.4.0 structure, section 3.1) and passes over the whole tag, footer included. Returns 1
// when the stream goes on behind the tag, 0 at its end, and -1 when the bytes do not form an
// ID3v2 header; they are then shifted into word, and the junk search goes on from there.
int skip_id3v2_tag(reader* rd, uint32_t* word) {
    const unsigned major = *word & 0xFF;
    unsigned char rest[ID3V2_HEADER_REST_BYTES];
    for (unsigned char& byte : rest) {
        if (!rd->ops.shift_header_byte(rd, word)) return 0;
        byte = (unsigned char)(*word & 0xFF);
    }
    if (major == 0xFF || rest[0] == 0xFF) return -1;
    long size = 0;
    for (int i = 2; i < ID3V2_HEADER_REST_BYTES; ++i) {
        if (rest[i] & 0x80) return -1;  // the size is synchsafe: 7 bits per byte
        size = (size << 7) | rest[i];
    }
    if (rest[1] & ID3V2_FLAG_FOOTER) size += ID3V2_FOOTER_BYTES;
    return discard_bytes(rd, size);
}

// Step over the leading junk: shifts in up to JUNK_SEARCH_LIMIT bytes until word is a valid
// header. 1 found, 0 end of data or given up.
int search_first_header(reader* rd, uint32_t* word) {
    for (int shifts = 0; shifts < JUNK_SEARCH_LIMIT; ++shifts) {
        if (!rd->ops.shift_header_byte(rd, word)) return 0;
        if (header_is_valid(*word)) return 1;
    }
    std::fprintf(stderr, "Giving up searching valid MPEG header\n");
    return 0;
}

// Passes over a RIFF (WAV) header up to the length of its "data" chunk. 1, or 0 at the end.
int skip_riff_header(reader* rd, uint32_t* word) {
    if (!rd->ops.read_header(rd, word)) return 0;  // RIFF chunk length
    while (*word != WORD_DATA)
        if (!rd->ops.shift_header_byte(rd, word)) return 0;
    if (!rd->ops.read_header(rd, word)) return 0;  // data chunk length
    std::fprintf(stderr, "Skipped RIFF header!\n");
    return 1;
}

}  // namespace

void reset_frame_sync() {
    first_header = 0;
    previous_header = 0;
    repeat_count = 0;
    reservoir_bytes = 0;
    current_main_data_bytes = 0;
}

int read_next_frame(frame* fr) {
    reader* rd = current_reader;

    if (param.halfspeed > 0) {
        if (repeat_count > 0) {
            // The same frame again: previous_frame_size keeps describing the frame before it,
            // so that the reservoir copy of the repetition takes the same bytes.
            --repeat_count;
            set_bit_cursor(frame_data);
            if (fr->layer == 3) std::memcpy(frame_data, side_info_copy, size_t(side_info_size));
            return 1;
        }
        repeat_count = param.halfspeed - 1;
    }
    previous_frame_size = fr->frame_size;

    uint32_t word = 0;
    for (;;) {
        if (!rd->ops.read_header(rd, &word)) return 0;
        fr->format_change = format_change_between(previous_header, word);

        if (first_header == 0 && !header_is_valid(word)) {
            // An ID3v2 tag in front of the first frame is passed over whole and silently: it is
            // often far longer than the junk search reaches, and embedded pictures hold bytes
            // that look like frame headers.
            if ((word & ID3V1_MASK) == WORD_ID3V2) {
                const int skipped = skip_id3v2_tag(rd, &word);
                if (skipped == 0) return 0;
                if (skipped == 1) continue;
            }
            if (!header_is_valid(word)) {
                std::fprintf(stderr, "Junk at the beginning %08lx\n", (unsigned long)word);
                if (word == WORD_RIFF) {
                    if (!skip_riff_header(rd, &word)) return 0;
                    continue;
                }
                if (!search_first_header(rd, &word)) return 0;
            }
        }
        if ((word & HEADER_SYNC_MASK) != HEADER_SYNC_MASK) {
            if (!param.quiet)
                std::fprintf(stderr, "Illegal Audio-MPEG-Header 0x%08lx at offset 0x%lx.\n",
                             (unsigned long)word, (unsigned long)(rd->ops.tell(rd) - 4));
            if ((word & ID3V1_MASK) == WORD_ID3V1) {
                // Where the reader cannot seek (a pipe), the tag is read and dropped instead.
                if (rd->ops.skip_bytes(rd, ID3V1_BYTES - 4) <= 0 &&
                    !discard_bytes(rd, ID3V1_BYTES - 4))
                    return 0;
                std::fprintf(stderr, "Skipped ID3 Tag!\n");
                continue;
            }
            if (!param.resync) return 0;
            int shifts = 0;
            for (;;) {
                if (!rd->ops.shift_header_byte(rd, &word)) return 0;
                ++shifts;
                const uint32_t key = word & HEADER_RESYNC_MASK;
                if (key == (previous_header & HEADER_RESYNC_MASK) ||
                    key == (first_header & HEADER_RESYNC_MASK))
                    break;
            }
            if (!param.quiet) std::fprintf(stderr, "Skipped %d bytes in input.\n", shifts);
        }

        if (first_header == 0) {
            if (!parse_header(fr, word)) continue;
            first_header = word;
        } else if (!parse_header(fr, word)) {
            return 0;
        }
        break;
    }

    // Accepted headers describe at most MAX_FRAME_BODY_BYTES; the test keeps a table slip from
    // ever reading past a buffer.
    if (fr->frame_size > MAX_FRAME_BODY_BYTES) return 0;

    previous_frame_data = frame_data;
    frame_data = frame_buffers[frame_buffer_index] + FRAME_HEADROOM_BYTES;
    frame_buffer_index ^= 1;
    if (!rd->ops.read_body(rd, frame_data, fr->frame_size)) return 0;
    // The bit reader reads ahead without bounds tests, and a damaged Layer III granule may read
    // far past its frame: what lies behind the body is always zeros.
    std::memset(frame_data + std::max(fr->frame_size, 0), 0, FRAME_GUARD_BYTES);

    reservoir_bytes = std::min(reservoir_bytes + current_main_data_bytes, MAX_RESERVOIR_COUNT);
    current_main_data_bytes = fr->layer == 3 ? std::max(fr->frame_size - side_info_size, 0) : 0;

    set_bit_cursor(frame_data);
    if (param.halfspeed > 0 && fr->layer == 3)
        std::memcpy(side_info_copy, frame_data, size_t(side_info_size));
    return 1;
}

int step_back_frames(frame* fr, int count, long buffered_bytes, const audio_info* ai) {
    if (first_header == 0) return 0;
    reader* rd = current_reader;
    long back = long(fr->frame_size + 8) * (count + 2);
    if (buffered_bytes > 0) {
        const double bits_per_second =
            double(ai->rate) * ai->channels * ((ai->format & ENC_16BIT) ? 16 : 8);
        const int32_t kbps = bitrate_table[fr->lsf][fr->layer - 1][fr->bitrate_index];
        if (bits_per_second > 0)
            back += long(double(buffered_bytes) * (kbps * 1024.0) / bits_per_second);
    }
    // The reader's step back also drops the audio a buffer process holds.
    if (rd->ops.step_back_bytes(rd, back) < 0) return -1;
    uint32_t word;
    if (!rd->ops.read_header(rd, &word)) return -1;
    const uint32_t wanted = first_header & HEADER_RESYNC_MASK;
    while ((word & HEADER_RESYNC_MASK) != wanted)
        if (!rd->ops.shift_header_byte(rd, &word)) return -1;
    if (rd->ops.step_back_bytes(rd, 4) < 0) return -1;
    read_next_frame(fr);
    read_next_frame(fr);
    if (fr->layer == 3) attach_main_data(FRAME_HEADROOM_BYTES);
    return 0;
}
