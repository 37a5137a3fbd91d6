// Frame header validity and decoding (ISO/IEC 11172-3 2.4.1.3, 2.4.2.3; ISO/IEC 13818-3
// 2.4.2.3 for the lower sampling frequencies, and the MPEG-2.5 extension of the version field).
// SPDX-License-Identifier: MIT
#include "frame/frame.h"
#include "frame/frame_internal.h"

namespace {

inline constexpr int BITRATE_INDEX_RESERVED = 15;
inline constexpr int SAMPLING_INDEX_RESERVED = 3;
inline constexpr uint32_t EMPHASIS_RESERVED = 2;

// Length in bytes, header included, of a frame (ISO/IEC 11172-3 2.4.3.1, and 13818-3: half as
// many Layer III granules per frame at the lower sampling frequencies); a free-format frame
// (bit-rate index 0) takes free_bytes, its unpadded length, and is 0 while that is unknown.
int32_t frame_bytes(int32_t layer, int32_t lsf, int32_t sampling_frequency, int32_t bitrate_index,
                    int32_t padding, int32_t free_bytes) {
    const int32_t slot_bytes = layer == 1 ? 4 : 1;
    if (bitrate_index == 0) return free_bytes > 0 ? free_bytes + padding * slot_bytes : 0;
    const int32_t bitrate = bitrate_table[lsf][layer - 1][bitrate_index];
    const int32_t rate_hz = sampling_rate_table[sampling_frequency];
    return (frame_bytes_times_rate(bitrate, layer, lsf) / slot_bytes / rate_hz + padding) *
           slot_bytes;
}

}  // namespace

// CRC-protected MPEG-1 Layer I headers (upper 16 bits 0xFFFE) are ordinary headers: most Layer I
// material carries the CRC word, so they are accepted like every other protected frame.
int header_is_valid(uint32_t word) {
    if ((word & HEADER_SYNC_MASK) != HEADER_SYNC_MASK) return 0;
    if (header_layer(word) == 4) return 0;  // layer bits 00 are reserved
    if (header_bitrate_index(word) == BITRATE_INDEX_RESERVED) return 0;
    if (header_sampling_code(word) == SAMPLING_INDEX_RESERVED) return 0;
    if (header_emphasis(word) == EMPHASIS_RESERVED) return 0;
    return 1;
}

int parse_header(frame* fr, uint32_t word) {
    if (!header_is_valid(word)) return 0;

    fr->mpeg_2_5 = header_is_mpeg_2_5(word);
    fr->lsf = header_lsf(word);

    // Every field follows its own header: the frame layer takes a header of another layer or
    // sampling frequency only when the next header confirms it (another stream in the same
    // input), so that a damaged one does not retune the decoder.
    fr->layer = header_layer(word);
    fr->sampling_frequency = header_sampling_index(word);
    fr->error_protection = header_crc(word);

    fr->sync->previous_header = word;

    fr->extension = header_private_bit(word);
    fr->mode_ext = header_mode_extension(word);
    fr->copyright = header_copyright(word);
    fr->mode = header_mode(word);
    fr->bitrate_index = header_bitrate_index(word);
    fr->original = header_original(word);
    fr->padding = header_padding(word);
    fr->emphasis = header_emphasis(word);
    fr->channels = fr->mode == MODE_SINGLE_CHANNEL ? 1 : 2;

    // A free-format frame has the length found from the stream's first headers; one that the
    // frame buffers cannot take is refused.
    const int32_t slot_bytes = fr->layer == 1 ? 4 : 1;
    const int32_t free_format_bytes = fr->sync->free_format_bytes;
    if (fr->bitrate_index == 0 &&
        (free_format_bytes <= 0 || free_format_bytes - 4 + slot_bytes > MAX_FRAME_BODY_BYTES)) {
        report_reason(fr, REASON_FREE_FORMAT, word);
        return 0;
    }

    switch (fr->layer) {
        case 1:
        case 2:
            break;
        case 3:
            if (fr->lsf)
                fr->sync->side_info_size = fr->channels == 1 ? 9 : 17;
            else
                fr->sync->side_info_size = fr->channels == 1 ? 17 : 32;
            if (fr->error_protection) fr->sync->side_info_size += 2;
            break;
        default:
            report_reason(fr, REASON_UNKNOWN_LAYER);
            return 0;
    }
    const int32_t bytes = frame_bytes(fr->layer, fr->lsf, fr->sampling_frequency, fr->bitrate_index,
                                      fr->padding, free_format_bytes);
    fr->frame_size = bytes - 4;
    return 1;
}

int32_t header_frame_bytes(uint32_t word, int32_t free_bytes) {
    if (!header_is_valid(word)) return 0;
    return frame_bytes(header_layer(word), header_lsf(word), header_sampling_index(word),
                       header_bitrate_index(word), header_padding(word), free_bytes);
}

int32_t samples_per_frame(const frame* fr) {
    return layer_frame_samples(fr->layer, fr->lsf);
}

