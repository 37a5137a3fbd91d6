// Frame header validity and decoding (ISO/IEC 11172-3 2.4.1.3, 2.4.2.3; ISO/IEC 13818-3
// 2.4.2.3 for the lower sampling frequencies, and the MPEG-2.5 extension of the version field).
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
    if (layer == 1) return (bitrate * 12000 / rate_hz + padding) * 4;
    if (layer == 2) return bitrate * 144000 / rate_hz + padding;
    return bitrate * 144000 / (rate_hz << lsf) + padding;
}

}  // namespace

// CRC-protected MPEG-1 Layer I headers (upper 16 bits 0xFFFE) are ordinary headers: most Layer I
// material carries the CRC word, so they are accepted like every other protected frame.
int header_is_valid(uint32_t word) {
    if ((word & HEADER_SYNC_MASK) != HEADER_SYNC_MASK) return 0;
    if ((word & 0x60000u) == 0) return 0;  // layer bits 00 are reserved
    if (((word >> 12) & 0xF) == BITRATE_INDEX_RESERVED) return 0;
    if (((word >> 10) & 0x3) == SAMPLING_INDEX_RESERVED) return 0;
    if ((word & 0x3) == EMPHASIS_RESERVED) return 0;
    return 1;
}

int parse_header(frame* fr, uint32_t word) {
    if (!header_is_valid(word)) return 0;

    if (word & (1u << 20)) {
        fr->mpeg_2_5 = 0;
        fr->lsf = 1 - int32_t((word >> 19) & 1);
    } else {
        fr->lsf = 1;
        fr->mpeg_2_5 = 1;
    }

    // Every field follows its own header: the frame layer takes a header of another layer or
    // sampling frequency only when the next header confirms it (another stream in the same
    // input), so that a damaged one does not retune the decoder.
    fr->layer = 4 - int32_t((word >> 17) & 3);
    const int32_t index = int32_t((word >> 10) & 3);
    fr->sampling_frequency = fr->mpeg_2_5 ? index + SAMPLING_INDEX_FIRST_MPEG_2_5
                                          : index + SAMPLING_INDEX_FIRST_LSF * fr->lsf;
    fr->error_protection = ((word >> 16) & 1) ? 0 : 1;

    previous_header = word;

    fr->extension = int32_t((word >> 8) & 1);
    fr->mode_ext = int32_t((word >> 4) & 3);
    fr->copyright = int32_t((word >> 3) & 1);
    fr->mode = int32_t((word >> 6) & 3);
    fr->bitrate_index = int32_t((word >> 12) & 0xF);
    fr->original = int32_t((word >> 2) & 1);
    fr->padding = int32_t((word >> 9) & 1);
    fr->emphasis = int32_t(word & 3);
    fr->channels = fr->mode == MODE_SINGLE_CHANNEL ? 1 : 2;

    // A free-format frame has the length found from the stream's first headers; one that the
    // frame buffers cannot take is refused.
    const int32_t slot_bytes = fr->layer == 1 ? 4 : 1;
    if (fr->bitrate_index == 0 &&
        (free_format_bytes <= 0 || free_format_bytes - 4 + slot_bytes > MAX_FRAME_BODY_BYTES)) {
        report_reason(REASON_FREE_FORMAT, word);
        return 0;
    }

    switch (fr->layer) {
        case 1:
        case 2:
            break;
        case 3:
            if (fr->lsf)
                side_info_size = fr->channels == 1 ? 9 : 17;
            else
                side_info_size = fr->channels == 1 ? 17 : 32;
            if (fr->error_protection) side_info_size += 2;
            break;
        default:
            report_reason(REASON_UNKNOWN_LAYER);
            return 0;
    }
    const int32_t bytes = frame_bytes(fr->layer, fr->lsf, fr->sampling_frequency, fr->bitrate_index,
                                      fr->padding, free_format_bytes);
    fr->frame_size = bytes - 4;
    return 1;
}

int32_t header_frame_bytes(uint32_t word, int32_t free_bytes) {
    if (!header_is_valid(word)) return 0;
    const int32_t layer = 4 - int32_t((word >> 17) & 3);
    const int32_t padding = int32_t((word >> 9) & 1);
    const int32_t index = int32_t((word >> 12) & 0xF);
    const int32_t mpeg_2_5 = (word & (1u << 20)) ? 0 : 1;
    const int32_t lsf = mpeg_2_5 ? 1 : 1 - int32_t((word >> 19) & 1);
    const int32_t sampling =
        int32_t((word >> 10) & 3) +
        (mpeg_2_5 ? SAMPLING_INDEX_FIRST_MPEG_2_5 : SAMPLING_INDEX_FIRST_LSF * lsf);
    return frame_bytes(layer, lsf, sampling, index, padding, free_bytes);
}

int32_t samples_per_frame(const frame* fr) {
    if (fr->layer == 1) return 384;
    if (fr->layer == 3 && fr->lsf) return 576;
    return 1152;
}

