// The encoder's tag frame: the Xing or Info header behind the side information of a stream's
// first Layer III frame (frame and byte counts, with the LAME extension's encoder delay and
// padding behind it) and the VBRI header 32 bytes into that body; and the gapless trimming
// those delays call for.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>

#include "frame/frame.h"
#include "frame/frame_internal.h"
#include "frame/stream_source.h"

namespace {

inline constexpr char XING_WORD[] = "Xing";  // written for variable bit rates
inline constexpr char INFO_WORD[] = "Info";  // the same header in a constant bit-rate stream
inline constexpr char VBRI_WORD[] = "VBRI";
inline constexpr int TAG_WORD_BYTES = 4;
inline constexpr int CRC_WORD_BYTES = 2;
// Xing header: tag word, 32-bit flags, then the fields the flags announce, in this order.
inline constexpr uint32_t XING_HAS_FRAMES = 1;
inline constexpr uint32_t XING_HAS_BYTES = 2;
inline constexpr uint32_t XING_HAS_TOC = 4;
inline constexpr uint32_t XING_HAS_QUALITY = 8;
inline constexpr int XING_TOC_BYTES = ENCODER_TOC_ENTRIES;
// LAME extension behind the Xing fields: 9 bytes of encoder version, then revision, low-pass,
// at offset 11 the peak signal amplitude (32 bits), at 15 and 17 the radio and audiophile
// ReplayGain fields (16 bits each), encoding flags, bit rate, and at offset 21 the 12-bit
// encoder delay and 12-bit padding; 36 bytes in all.
inline constexpr int LAME_PEAK_OFFSET = 11;
inline constexpr int LAME_RADIO_GAIN_OFFSET = 15;
inline constexpr int LAME_AUDIOPHILE_GAIN_OFFSET = 17;
inline constexpr int LAME_DELAYS_OFFSET = 21;
inline constexpr int LAME_EXTENSION_BYTES = 36;
// Version strings of the encoders that write the LAME extension.
constexpr const char* lame_extension_writers[] = {"LAME", "Lavc", "Lavf"};
inline constexpr int WRITER_PREFIX_BYTES = 4;
// VBRI header, 32 bytes into the body: tag word, version, delay, quality (2 bytes each), then
// the 32-bit byte and frame counts.
inline constexpr int VBRI_BODY_OFFSET = 32;
inline constexpr int VBRI_BYTES_OFFSET = 10;
inline constexpr int VBRI_FRAMES_OFFSET = 14;
// Shortest Layer III frame (MPEG-2.5 at 8 kbit/s and 12 kHz: 72000 * 8 / 12000 = 48 bytes,
// halved for margin): a frame count beyond the data's room for such frames is damage.
inline constexpr int64_t SHORTEST_FRAME_BYTES = 24;
// Without a known input length: a count beyond this (more than a week of audio) is damage.
inline constexpr int64_t MOST_FRAMES = 1 << 25;

bool has_word(const unsigned char* body, int body_bytes, int offset, const char* word) {
    return offset >= 0 && offset + TAG_WORD_BYTES <= body_bytes &&
           std::memcmp(body + offset, word, TAG_WORD_BYTES) == 0;
}

bool writes_lame_extension(const unsigned char* version) {
    for (const char* writer : lame_extension_writers)
        if (std::memcmp(version, writer, WRITER_PREFIX_BYTES) == 0) return true;
    return false;
}

// The version string (printable ASCII up to the first other byte), the peak and the two
// ReplayGain fields of the LAME extension at ext.
void read_lame_fields(const unsigned char* ext, encoder_tag* tag) {
    int n = 0;
    while (n < ENCODER_VERSION_BYTES && ext[n] > 0x20 && ext[n] < 0x7F) ++n;
    std::memcpy(tag->encoder_version, ext, size_t(n));
    tag->encoder_version[n] = '\0';
    tag->peak_amplitude = big_endian_32(ext + LAME_PEAK_OFFSET);
    tag->radio_gain = uint16_t(ext[LAME_RADIO_GAIN_OFFSET] << 8 | ext[LAME_RADIO_GAIN_OFFSET + 1]);
    tag->audiophile_gain =
        uint16_t(ext[LAME_AUDIOPHILE_GAIN_OFFSET] << 8 | ext[LAME_AUDIOPHILE_GAIN_OFFSET + 1]);
}

}  // namespace

int read_encoder_tag(const frame* fr, const unsigned char* body, int body_bytes, int64_t data_bytes,
                     encoder_tag* tag) {
    int64_t frames = 0;
    int64_t bytes = 0;
    int32_t delay = -1;
    int32_t padding = -1;
    // The Xing header follows the side information; in a frame with a CRC word encoders put it
    // where it would be without that word, some behind it.
    const int32_t side_info_size = fr->sync->side_info_size;
    int xing = side_info_size - (fr->error_protection ? CRC_WORD_BYTES : 0);
    auto is_xing = [&](int at) {
        return has_word(body, body_bytes, at, XING_WORD) ||
               has_word(body, body_bytes, at, INFO_WORD);
    };
    if (!is_xing(xing) && fr->error_protection) xing = side_info_size;
    if (is_xing(xing)) {
        tag->variable_bitrate = has_word(body, body_bytes, xing, XING_WORD) ? 1 : 0;
        if (xing + 8 > body_bytes) return 1;  // a truncated header: nothing in it is taken
        const uint32_t flags = big_endian_32(body + xing + 4);
        int at = xing + 8;
        const int field_bytes[4] = {4, 4, XING_TOC_BYTES, 4};
        const uint32_t field_flags[4] = {XING_HAS_FRAMES, XING_HAS_BYTES, XING_HAS_TOC,
                                         XING_HAS_QUALITY};
        for (int i = 0; i < 4; ++i) {
            if (!(flags & field_flags[i])) continue;
            if (at + field_bytes[i] > body_bytes) return 1;
            if (field_flags[i] == XING_HAS_FRAMES) frames = big_endian_32(body + at);
            if (field_flags[i] == XING_HAS_BYTES) bytes = big_endian_32(body + at);
            if (field_flags[i] == XING_HAS_TOC) {
                std::memcpy(tag->toc, body + at, XING_TOC_BYTES);
                tag->has_toc = 1;
            }
            at += field_bytes[i];
        }
        if (at + LAME_EXTENSION_BYTES <= body_bytes && writes_lame_extension(body + at)) {
            const unsigned char* d = body + at + LAME_DELAYS_OFFSET;
            delay = int32_t(d[0]) << 4 | int32_t(d[1]) >> 4;
            padding = (int32_t(d[1]) & 0xF) << 8 | int32_t(d[2]);
            read_lame_fields(body + at, tag);
        }
    } else if (has_word(body, body_bytes, VBRI_BODY_OFFSET, VBRI_WORD)) {
        tag->variable_bitrate = 1;
        if (VBRI_BODY_OFFSET + VBRI_FRAMES_OFFSET + 4 > body_bytes) return 1;
        bytes = big_endian_32(body + VBRI_BODY_OFFSET + VBRI_BYTES_OFFSET);
        frames = big_endian_32(body + VBRI_BODY_OFFSET + VBRI_FRAMES_OFFSET);
    } else {
        return 0;
    }

    // Counts are trusted only when plausible. The byte count may take in an ID3v1 tag behind
    // the audio.
    const int64_t room = data_bytes >= 0 ? data_bytes + ID3V1_BYTES : -1;
    if (frames <= 0 || frames > MOST_FRAMES) return 1;
    if (room >= 0 && (bytes > room || frames * SHORTEST_FRAME_BYTES > room)) return 1;
    if (bytes > 0 && frames * SHORTEST_FRAME_BYTES > bytes) return 1;
    tag->total_frames = int32_t(frames);
    tag->total_bytes = bytes;
    // Delays that leave nothing to play are damage as well.
    if (delay >= 0 && int64_t(delay) + padding < frames * samples_per_frame(fr)) {
        tag->encoder_delay = delay;
        tag->encoder_padding = padding;
    }
    return 1;
}

int gapless_frame_trim(const frame* fr, long output_rate_hz, long* drop_samples,
                       long* keep_samples) {
    *drop_samples = 0;
    *keep_samples = -1;
    const sync_state& s = *fr->sync;
    const encoder_tag& stream_tag = s.stream_tag;
    if (!s.gapless_playback || stream_tag.total_frames <= 0 || stream_tag.encoder_delay < 0 ||
        output_rate_hz <= 0 || s.audio_frames_read <= 0)
        return 0;
    const int64_t frame_samples = samples_per_frame(fr);
    const int64_t stream_rate_hz = sampling_rate_table[fr->sampling_frequency];
    // Stream samples [head, end) are the encoder's input; the decoder delay shifts both ends.
    const int64_t head = int64_t(stream_tag.encoder_delay) + DECODER_DELAY_SAMPLES;
    const int64_t end = int64_t(stream_tag.total_frames) * frame_samples -
                        stream_tag.encoder_padding + DECODER_DELAY_SAMPLES;
    // Stream sample n is output sample n * output rate / stream rate, rounded: after 2:1 and
    // 4:1 the counts are proportional, within one output sample. (Rate conversion is trimmed
    // at the stream's rate, before the converter.)
    auto at_output = [&](int64_t n) {
        return (n * output_rate_hz + stream_rate_hz / 2) / stream_rate_hz;
    };
    const int64_t k = s.audio_frames_read - 1;
    const int64_t first = at_output(k * frame_samples);
    const int64_t next = at_output((k + 1) * frame_samples);
    const int64_t head_out = at_output(head);
    const int64_t end_out = at_output(end);
    if (first >= head_out && next <= end_out) return 0;
    const int64_t drop = std::max<int64_t>(head_out - first, 0);
    *drop_samples = long(drop);
    if (next > end_out) *keep_samples = long(std::max<int64_t>(end_out - first - drop, 0));
    return 1;
}
