// Frame synchronisation: finds the next frame header in the byte stream of a decoder's reader,
// passes over ID3v2 and APE tags, junk and RIFF headers at the start and ID3v1 and APE tags in
// the stream, resynchronises after damage (confirming each candidate by the header that follows
// it), finds the frame length of free-format streams, consumes the encoder's tag frame, and
// reads each frame body into the alternating frame buffers (ISO/IEC 11172-3 2.4.1.3, 2.4.2.3).
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>

#include "frame/frame.h"
#include "frame/frame_internal.h"
#include "frame/stream_source.h"

static_assert(SIDE_INFO_COPY_BYTES >= 34, "side information of two MPEG-1 channels plus CRC");
static_assert(FRAME_HEADROOM_BYTES >= 512, "Layer III main_data_begin reaches back 511 bytes");

namespace {

inline constexpr uint32_t WORD_RIFF = 0x52494646u;  // "RIFF"
inline constexpr uint32_t WORD_DATA = 0x64617461u;  // "data"
inline constexpr uint32_t ID3V1_MASK = 0xFFFFFF00u;
inline constexpr uint32_t WORD_ID3V1 = 0x54414700u;  // "TAG" and one more byte
inline constexpr uint32_t WORD_ID3V2 = 0x49443300u;  // "ID3" and the major version
inline constexpr uint32_t WORD_APE = 0x41504554u;    // "APET", the start of "APETAGEX"
inline constexpr int JUNK_SEARCH_LIMIT = 65536;
inline constexpr int ID3V2_HEADER_REST_BYTES = 6;  // version minor, flags, 4 size bytes
inline constexpr int ID3V2_FOOTER_BYTES = 10;
inline constexpr int ID3V2_FLAG_FOOTER = 0x10;
inline constexpr int SKIP_CHUNK_BYTES = 4096;
// The farthest look: two free-format frames of the longest length (body, header and a Layer I
// padding slot each) and the header behind them.
static_assert(LOOKAHEAD_BYTES >= 2 * (MAX_FRAME_BODY_BYTES + 4 + 4) + 4);

bool sync_interrupted(const sync_state& s) {
    return s.interrupt_flag != nullptr && *s.interrupt_flag != 0;
}

// ---- The byte source: bytes looked at ahead (sync_state.lookahead), then the reader ----
// Every byte taken counts in stream_offset_bytes.

int lookahead_held(const sync_state& s) {
    return s.lookahead_end - s.lookahead_begin;
}

// Reads until count (at most LOOKAHEAD_BYTES) bytes are held; returns the bytes held, fewer
// at the end of the data.
int look_ahead(sync_state& s, int count) {
    reader* rd = s.current_reader;
    count = std::min(count, LOOKAHEAD_BYTES);
    if (s.lookahead_begin + count > LOOKAHEAD_BYTES) {
        std::memmove(s.lookahead, s.lookahead + s.lookahead_begin, size_t(lookahead_held(s)));
        s.lookahead_end -= s.lookahead_begin;
        s.lookahead_begin = 0;
    }
    while (lookahead_held(s) < count) {
        uint32_t word = 0;
        if (!rd->ops.shift_header_byte(rd, &word)) break;
        s.lookahead[s.lookahead_end++] = (unsigned char)(word & 0xFF);
    }
    return lookahead_held(s);
}

// The big-endian word at held byte i (the caller has looked at least i + 4 bytes ahead).
uint32_t word_ahead(const sync_state& s, int i) {
    return big_endian_32(s.lookahead + s.lookahead_begin + i);
}

void drop_held(sync_state& s, int count) {
    s.lookahead_begin += count;
    if (s.lookahead_begin == s.lookahead_end) s.lookahead_begin = s.lookahead_end = 0;
    s.stream_offset_bytes += count;
}

// shift_header_byte through the byte source.
int take_byte(sync_state& s, uint32_t* word) {
    reader* rd = s.current_reader;
    if (lookahead_held(s) > 0) {
        *word = (*word << 8) | s.lookahead[s.lookahead_begin];
        drop_held(s, 1);
        return 1;
    }
    if (!rd->ops.shift_header_byte(rd, word)) return 0;
    ++s.stream_offset_bytes;
    return 1;
}

// read_header through the byte source.
int take_word(sync_state& s, uint32_t* word) {
    reader* rd = s.current_reader;
    if (lookahead_held(s) == 0) {
        if (!rd->ops.read_header(rd, word)) return 0;
        s.stream_offset_bytes += 4;
        return 1;
    }
    for (int i = 0; i < 4; ++i)
        if (!take_byte(s, word)) return 0;
    return 1;
}

// read_body through the byte source: 1 when size bytes are in buf, 0 at the end of the data.
int take_body(sync_state& s, unsigned char* buf, int size) {
    reader* rd = s.current_reader;
    const int held = std::min(lookahead_held(s), size);
    std::memcpy(buf, s.lookahead + s.lookahead_begin, size_t(held));
    drop_held(s, held);
    if (held < size) {
        if (!rd->ops.read_body(rd, buf + held, size - held)) return 0;
        s.stream_offset_bytes += size - held;
    }
    return 1;
}

// Reads and drops count bytes, handing each piece to sink when there is one. Reading rather
// than seeking works on pipes as well and leaves a running buffer process alone.
int discard_bytes(sync_state& s, int64_t count, tag_bytes_function sink = nullptr) {
    unsigned char scratch[SKIP_CHUNK_BYTES];
    while (count > 0) {
        if (sync_interrupted(s)) return 0;
        const int piece = int(std::min<int64_t>(count, SKIP_CHUNK_BYTES));
        if (!take_body(s, scratch, piece)) return 0;
        if (sink) sink(scratch, piece, 0);
        count -= piece;
    }
    return 1;
}

// ---- Candidate headers ----

bool is_free_format(uint32_t word) {
    return header_bitrate_index(word) == 0;
}

bool is_tag_start(uint32_t word) {
    return (word & ID3V1_MASK) == WORD_ID3V1 || (word & ID3V1_MASK) == WORD_ID3V2 ||
           word == WORD_APE;
}

// What a stream keeps from frame to frame: version, layer, sampling frequency, and one channel
// or two. Bit rate, padding, protection, the private bit and the kind of two-channel coding
// (stereo and joint stereo alternate in many streams) change between frames.
uint32_t stream_kind(uint32_t word) {
    const uint32_t single_channel = header_mode(word) == MODE_SINGLE_CHANNEL ? 1u : 0u;
    return (word & STREAM_KIND_MASK) | single_channel;
}

bool same_stream_kind(uint32_t word, uint32_t next) {
    return header_is_valid(next) && stream_kind(word) == stream_kind(next);
}

// Finds the unpadded frame length of the free-format frame whose header word has just been
// taken: the nearest following header of the same version, layer and sampling frequency, also
// free format, whose own frame of that length ends at a third one (or at the end of the data).
// 0 when there is none within the frame buffers' reach.
int32_t find_free_format_bytes(sync_state& s, uint32_t word) {
    const int slot_bytes = header_layer(word) == 1 ? 4 : 1;  // Layer I counts in 4-byte slots
    const int first_padding = header_padding(word) * slot_bytes;
    auto is_next = [word](uint32_t next) {
        return same_stream_kind(word, next) && is_free_format(next);
    };
    // d: distance from this header to the next; the bytes held start behind this header.
    const int longest = MAX_FRAME_BODY_BYTES + 4 + first_padding;
    for (int d = 8; d <= longest; ++d) {
        if (look_ahead(s, d) < d) return 0;
        const uint32_t next = word_ahead(s, d - 4);
        if (!is_next(next)) continue;
        const int32_t length = d - first_padding;
        if (length % slot_bytes != 0) continue;
        const int third = d + length + header_padding(next) * slot_bytes;
        const int held = look_ahead(s, third);
        if (held >= third ? is_next(word_ahead(s, third - 4)) : held >= third - 4) return length;
    }
    return 0;
}

// With word just taken as a candidate header (found after junk or damage): 1 when the bytes at
// its frame length confirm it, holding a header of the same version, layer and sampling
// frequency, or a tag, or the end of the data.
int candidate_confirmed(sync_state& s, uint32_t word) {
    if (is_free_format(word) && s.free_format_bytes == 0) {
        s.free_format_bytes = find_free_format_bytes(s, word);
        return s.free_format_bytes > 0;
    }
    const int32_t length = header_frame_bytes(word, s.free_format_bytes);
    const int body = length - 4;
    if (body <= 0 || body > MAX_FRAME_BODY_BYTES) return 0;
    const int held = look_ahead(s, body + 4);
    if (held < body) return 0;  // the data ends inside the frame
    if (held < body + 4) return 1;
    const uint32_t next = word_ahead(s, body);
    return same_stream_kind(word, next) || is_tag_start(next);
}

// ---- Tags and headers in front of the stream ----

// Called with word holding "ID3" and the major version: reads the rest of the ID3v2 header
// (ID3v2.4.0 structure, section 3.1) and passes over the whole tag, footer included. Returns 1
// when the stream goes on behind the tag, 0 at its end, and -1 when the bytes do not form an
// ID3v2 header; they are then shifted into word, and the junk search goes on from there.
int skip_id3v2_tag(sync_state& s, uint32_t* word) {
    const unsigned major = *word & 0xFF;
    unsigned char rest[ID3V2_HEADER_REST_BYTES];
    for (unsigned char& byte : rest) {
        if (!take_byte(s, word)) return 0;
        byte = (unsigned char)(*word & 0xFF);
    }
    if (major == 0xFF || rest[0] == 0xFF) return -1;
    long size = 0;
    for (int i = 2; i < ID3V2_HEADER_REST_BYTES; ++i) {
        if (rest[i] & 0x80) return -1;  // the size is synchsafe: 7 bits per byte
        size = (size << 7) | rest[i];
    }
    if (rest[1] & ID3V2_FLAG_FOOTER) size += ID3V2_FOOTER_BYTES;
    // The player may read the tag: it gets the bytes passed over.
    tag_bytes_function sink = s.leading_tag_sink;
    if (sink) {
        const unsigned char header[ID3V2_HEADER_REST_BYTES + 4] = {
            'I', 'D', '3', (unsigned char)major, rest[0], rest[1], rest[2], rest[3], rest[4], rest[5]};
        sink(header, int(sizeof header), 0);
    }
    const int taken = discard_bytes(s, size, sink);
    if (sink) sink(nullptr, 0, 1);
    return taken;
}

// Called with word holding "APET": when an APE tag header (or the footer of a tag whose items
// lie behind) begins here, passes over the tag and returns 1, or 0 at the end of the data;
// -1 (nothing taken) when these bytes are no APE tag.
int skip_ape_tag(sync_state& s, uint32_t word) {
    unsigned char block[APE_TAG_HEADER_BYTES];
    if (look_ahead(s, APE_TAG_HEADER_BYTES - 4) < APE_TAG_HEADER_BYTES - 4) return -1;
    for (int i = 0; i < 4; ++i) block[i] = (unsigned char)(word >> (24 - 8 * i));
    std::memcpy(block + 4, s.lookahead + s.lookahead_begin, APE_TAG_HEADER_BYTES - 4);
    int is_header = 0;
    const int64_t bytes = ape_tag_bytes(block, &is_header);
    if (bytes < 0) return -1;
    // Met at its header the whole tag follows; met at a footer, only the footer is left.
    return discard_bytes(s, (is_header ? bytes : APE_TAG_HEADER_BYTES) - 4);
}

// Step over the leading junk: shifts in up to JUNK_SEARCH_LIMIT bytes until word is a valid
// header that the next one confirms. 1 found, 0 end of data or given up.
int search_first_header(sync_state& s, uint32_t* word) {
    for (int shifts = 0; shifts < JUNK_SEARCH_LIMIT; ++shifts) {
        if (sync_interrupted(s) || !take_byte(s, word)) return 0;
        if (header_is_valid(*word) && candidate_confirmed(s, *word)) return 1;
    }
    report_reason(&s, REASON_NO_HEADER);
    return 0;
}

// Passes over a RIFF (WAV) header up to the length of its "data" chunk: 1, and the next word
// is the stream's. A header whose "data" chunk is damaged or missing must not take the audio
// with it: a frame header confirmed by the next one ends the search as well (2, the header is
// in word), and so does the junk search's limit. 0 at the end of the data.
int skip_riff_header(sync_state& s, uint32_t* word) {
    if (!take_word(s, word)) return 0;  // RIFF chunk length
    for (int shifts = 0; *word != WORD_DATA; ++shifts) {
        if (shifts == JUNK_SEARCH_LIMIT) {
            report_reason(&s, REASON_NO_HEADER);
            return 0;
        }
        if (!take_byte(s, word)) return 0;
        if (header_is_valid(*word) && candidate_confirmed(s, *word)) {
            report_reason(&s, REASON_RIFF_HEADER);
            return 2;
        }
    }
    if (!take_word(s, word)) return 0;  // data chunk length
    report_reason(&s, REASON_RIFF_HEADER);
    return 1;
}

// A valid header of the stream's kind (stream_kind) as the last audio frame's; before the
// first audio frame (damage right behind the encoder's tag frame, whose bit rate no audio frame
// of a VBR stream shares) any valid header. Bit rates change from frame to frame.
bool is_resync_candidate(const sync_state& s, uint32_t word) {
    if (!header_is_valid(word)) return false;
    return s.audio_header == 0 || stream_kind(word) == stream_kind(s.audio_header);
}

// After a damaged word: shifts in byte after byte until a candidate header (is_resync_candidate)
// is confirmed by the one behind it. 1 found, 0 at the end of the data; *shifts counts the
// bytes passed over.
int resynchronise(sync_state& s, uint32_t* word, int64_t* shifts) {
    reader* rd = s.current_reader;
    for (;;) {
        // Junk without end (from a pipe or a server) ends the stream at an interrupt.
        if (sync_interrupted(s)) return 0;
        // Damage can be long (a hole in a file): with nothing held, four bytes are read at a
        // time, and those behind a candidate go back in front of the bytes held.
        uint32_t four = 0;
        if (lookahead_held(s) == 0 && rd->ops.read_header(rd, &four)) {
            for (int i = 0; i < 4; ++i) {
                *word = (*word << 8) | ((four >> (24 - 8 * i)) & 0xFF);
                ++s.stream_offset_bytes;
                ++*shifts;
                if (!is_resync_candidate(s, *word)) continue;
                for (int k = i + 1; k < 4; ++k)
                    s.lookahead[s.lookahead_end++] = (unsigned char)(four >> (24 - 8 * k));
                if (candidate_confirmed(s, *word)) return 1;
                break;  // the bytes put back are examined one at a time
            }
            continue;
        }
        if (!take_byte(s, word)) return 0;
        ++*shifts;
        if (is_resync_candidate(s, *word) && candidate_confirmed(s, *word)) return 1;
    }
}

// 2 when the header change from previous to word may need another output format, else 1:
// the first header, a different sampling rate, stereo against the other two-channel modes, and
// a different channel count.
int32_t format_change_between(uint32_t previous, uint32_t word) {
    if (previous == 0) return 2;
    if (((previous ^ word) & STREAM_KIND_MASK) != 0) return 2;  // version, layer, sampling index
    const int32_t old_mode = header_mode(previous);
    const int32_t new_mode = header_mode(word);
    if ((old_mode == MODE_STEREO) != (new_mode == MODE_STEREO)) return 2;
    if ((old_mode == MODE_SINGLE_CHANNEL) != (new_mode == MODE_SINGLE_CHANNEL)) return 2;
    return 1;
}

// 1 when word, met where the next frame header belongs, is one to decode: a valid header of the
// stream's kind, or one of another kind (another stream follows in the same input) that the
// header at its frame length confirms. Anything else is damage, a reserved field behind an
// intact sync word as well as a lost sync word. A free-format header of a stream whose frame
// length is not found is damage too.
bool is_next_header(sync_state& s, uint32_t word) {
    if (!header_is_valid(word)) return false;
    if (stream_kind(word) != stream_kind(s.previous_header)) {
        const int32_t kept_free_format_bytes = s.free_format_bytes;
        s.free_format_bytes = 0;  // the other stream's length is its own
        if (candidate_confirmed(s, word)) return true;
        s.free_format_bytes = kept_free_format_bytes;
        return false;
    }
    if (is_free_format(word) && s.free_format_bytes == 0)
        s.free_format_bytes = find_free_format_bytes(s, word);
    return !is_free_format(word) || s.free_format_bytes > 0;
}

// Finds the next usable header and decodes it into fr: steps 3 to 7 of the frame loop. 1, or
// 0 at the end of the stream.
int read_frame_header(sync_state& s, frame* fr) {
    const reader* rd = s.current_reader;
    uint32_t word = 0;
    for (;;) {
        if (!take_word(s, &word)) return 0;
        fr->format_change = format_change_between(s.previous_header, word);

        if (s.first_header == 0 && !header_is_valid(word)) {
            // ID3v2 and APE tags in front of the first frame are passed over whole and
            // silently: they are often far longer than the junk search reaches, and embedded
            // pictures hold bytes that look like frame headers.
            if ((word & ID3V1_MASK) == WORD_ID3V2) {
                const int skipped = skip_id3v2_tag(s, &word);
                if (skipped == 0) return 0;
                if (skipped == 1) continue;
            }
            if (word == WORD_APE) {
                const int skipped = skip_ape_tag(s, word);
                if (skipped == 0) return 0;
                if (skipped == 1) continue;
            }
            if (!header_is_valid(word)) {
                report_reason(&s, REASON_JUNK, word);
                if (word == WORD_RIFF) {
                    const int skipped = skip_riff_header(s, &word);
                    if (skipped == 0) return 0;
                    if (skipped == 1) continue;
                } else if (!search_first_header(s, &word)) {
                    return 0;
                }
            }
        }
        if (s.first_header != 0 && !is_next_header(s, word)) {
            // An APE tag in the stream (a tag between concatenated streams, or one at the end of
            // a stream that has no file end to look at) is passed over silently.
            if (word == WORD_APE) {
                const int skipped = skip_ape_tag(s, word);
                if (skipped == 0) return 0;
                if (skipped == 1) continue;
            }
            // On a pipe or an HTTP stream, which have no file end to find it at, the ID3v1 tag
            // at the end is met here: it is a tag like the APE tag, passed over silently.
            if ((word & ID3V1_MASK) == WORD_ID3V1 && rd->file_length < 0) {
                if (!discard_bytes(s, ID3V1_BYTES - 4)) return 0;
                continue;
            }
            // The offset counts the bytes taken, so that it is right on inputs without a
            // position (pipes, HTTP) as well.
            report_reason(&s, REASON_ILLEGAL_HEADER, word, s.stream_offset_bytes - 4);
            if ((word & ID3V1_MASK) == WORD_ID3V1) {
                if (!discard_bytes(s, ID3V1_BYTES - 4)) return 0;
                report_reason(&s, REASON_ID3V1_TAG);
                continue;
            }
            if (!s.settings.resync) return 0;
            int64_t shifts = 0;
            if (!resynchronise(s, &word, &shifts)) return 0;
            report_reason(&s, REASON_RESYNCHRONISED, 0, shifts);
            fr->format_change = format_change_between(s.previous_header, word);
        }

        // A free-format stream's frame length is found once, at its first free-format header.
        if (is_free_format(word) && s.free_format_bytes == 0 && header_is_valid(word))
            s.free_format_bytes = find_free_format_bytes(s, word);

        if (s.first_header == 0) {
            if (!parse_header(fr, word)) continue;
            s.first_header = word;
            return 1;
        }
        const bool other_stream = stream_kind(word) != stream_kind(s.previous_header);
        if (!parse_header(fr, word)) return 0;
        if (other_stream) {
            // Another stream in the same input starts as the next input would: the output is
            // set up for it, and no reservoir reaches back into the stream before.
            s.first_header = word;
            fr->format_change = 2;
            s.reservoir_bytes = 0;
            s.current_main_data_bytes = 0;
        }
        return 1;
    }
}

}  // namespace

void reset_frame_sync(frame* fr) {
    sync_state& s = *fr->sync;
    s.first_header = 0;
    s.previous_header = 0;
    s.audio_header = 0;
    s.repeat_count = 0;
    s.reservoir_bytes = 0;
    s.current_main_data_bytes = 0;
    s.lookahead_begin = s.lookahead_end = 0;
    s.stream_offset_bytes = 0;
    s.audio_start_bytes = -1;
    s.audio_frames_read = 0;
    s.free_format_bytes = 0;
    s.stream_tag = NO_ENCODER_TAG;
}

int read_next_frame(frame* fr) {
    sync_state& s = *fr->sync;
    const reader* rd = s.current_reader;

    if (s.settings.halfspeed > 0) {
        if (s.repeat_count > 0) {
            // The same frame again: previous_frame_size keeps describing the frame before it,
            // so that the reservoir copy of the repetition takes the same bytes.
            --s.repeat_count;
            if (fr->layer == 3)
                std::memcpy(s.frame_data, s.side_info_copy, size_t(s.side_info_size));
            fr->bits.start(s.frame_data);
            return 1;
        }
        s.repeat_count = s.settings.halfspeed - 1;
    }
    s.previous_frame_size = fr->frame_size;

    for (;;) {
        if (!read_frame_header(s, fr)) return 0;

        // Accepted headers describe at most MAX_FRAME_BODY_BYTES; the test keeps a table slip
        // from ever reading past a buffer.
        if (fr->frame_size > MAX_FRAME_BODY_BYTES) return 0;

        s.previous_frame_data = s.frame_data;
        s.frame_data = s.frame_buffers[s.frame_buffer_index] + FRAME_HEADROOM_BYTES;
        s.frame_buffer_index ^= 1;
        if (!take_body(s, s.frame_data, fr->frame_size)) return 0;
        // The bit reader reads ahead without bounds tests, and a damaged Layer III granule may
        // read far past its frame: what lies behind the body is always zeros.
        std::memset(s.frame_data + std::max(fr->frame_size, 0), 0, FRAME_GUARD_BYTES);

        if (s.audio_start_bytes < 0) {
            // The stream's first frame may be the encoder's tag frame: taken like a tag, never
            // decoded, played or counted.
            const int64_t frame_start = s.stream_offset_bytes - 4 - fr->frame_size;
            const int64_t data_bytes =
                rd->file_length >= 0 ? int64_t(rd->file_length) - frame_start : -1;
            if (fr->layer == 3 &&
                read_encoder_tag(fr, s.frame_data, fr->frame_size, data_bytes, &s.stream_tag)) {
                s.stream_tag.start_bytes = frame_start;
                if (s.gapless_playback) {
                    s.previous_frame_size = fr->frame_size;
                    continue;
                }
                // --no-gapless plays every frame, this one too (its main data is empty: it
                // decodes to silence); the counts then take it in.
                if (s.stream_tag.total_frames > 0) ++s.stream_tag.total_frames;
            }
            s.audio_start_bytes = frame_start;
        }
        break;
    }
    ++s.audio_frames_read;
    s.audio_header = s.previous_header;

    s.reservoir_bytes =
        std::min(s.reservoir_bytes + s.current_main_data_bytes, MAX_RESERVOIR_COUNT);
    s.current_main_data_bytes = fr->layer == 3 ? std::max(fr->frame_size - s.side_info_size, 0) : 0;

    fr->bits.start(s.frame_data);
    if (s.settings.halfspeed > 0 && fr->layer == 3)
        std::memcpy(s.side_info_copy, s.frame_data, size_t(s.side_info_size));
    return 1;
}

namespace {

// After the reader was moved: puts it at the first header like the stream's from there on and
// takes that position as the stream's. 0, or -1 when the stream ends first or the reader fails.
// Only inputs that can move get here, and they can tell their position.
int resync_at_reader(sync_state& s) {
    reader* rd = s.current_reader;
    uint32_t word;
    if (!rd->ops.read_header(rd, &word)) return -1;
    while (!is_resync_candidate(s, word))
        if (!rd->ops.shift_header_byte(rd, &word)) return -1;
    if (rd->ops.step_back_bytes(rd, 4) < 0) return -1;
    s.stream_offset_bytes = rd->ops.tell(rd);
    return 0;
}

}  // namespace

int move_to_stream_byte(frame* fr, int64_t offset, int32_t frame_index) {
    sync_state& s = *fr->sync;
    if (s.first_header == 0) return -1;
    reader* rd = s.current_reader;
    const long at = rd->ops.tell(rd);
    if (at < 0) return -1;
    // What was looked at ahead lies behind the reader's position and is of the old one.
    s.lookahead_begin = s.lookahead_end = 0;
    const long move = long(offset) - at;
    if (move < 0 && rd->ops.step_back_bytes(rd, -move) < 0) return -1;
    if (move > 0 && rd->ops.skip_bytes(rd, move) <= 0) return -1;
    if (resync_at_reader(s) < 0) return -1;
    s.audio_frames_read = frame_index;
    s.reservoir_bytes = 0;
    return 0;
}

int step_back_frames(frame* fr, int count, long buffered_bytes, double bits_per_second) {
    sync_state& s = *fr->sync;
    if (s.first_header == 0) return 0;
    reader* rd = s.current_reader;
    long back = long(fr->frame_size + 8) * (count + 2);
    if (buffered_bytes > 0) {
        const int32_t kbps = bitrate_kbps(fr);
        if (bits_per_second > 0)
            back += long(double(buffered_bytes) * (kbps * 1024.0) / bits_per_second);
    }
    // The bytes looked at ahead lie behind the stream position: the reader steps back over
    // them too. The reader's step back also drops the audio a buffer process holds.
    back += lookahead_held(s);
    s.lookahead_begin = s.lookahead_end = 0;
    if (rd->ops.step_back_bytes(rd, back) < 0) return -1;
    if (resync_at_reader(s) < 0) return -1;
    read_next_frame(fr);
    read_next_frame(fr);
    pass_over_frame(fr);
    return 0;
}
