// Header and progress reports on standard error: the short and long header lines, the progress
// line (one write, only when standard error is ready) and the stream time of the current input
// and output.
// SPDX-License-Identifier: MIT
#include <poll.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "driver/driver.h"
#include "frame/frame.h"
#include "input/input.h"
#include "output/output.h"

namespace {

// Turns the state of the current stream into text on standard error. The header and reason
// printers go through stdio, while print_progress composes its line in a local buffer and hands it
// to write only after a poll shows there is room. The times in that line come from
// current_stream_timing, which first converts the bytes still waiting in the output into seconds.
// Stream facts are read from the shared player_sync and settings from param, so the reader and the
// tag must be in place before these reports mean anything.
constexpr int PROGRESS_LINE_BYTES = 160;

const char* yes_no(int32_t flag) { return flag ? "Yes" : "No"; }

// True when a write to standard error would not block.
bool standard_error_ready() {
    pollfd p = {STDERR_FILENO, POLLOUT, 0};
    // The zero timeout makes poll return at once. An error or hang-up also counts as a ready
    // descriptor, so POLLOUT is tested separately.
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

// Appends "mm:ss.hh" of t seconds (t >= 0).
int format_time(char* out, size_t size, double t) {
    if (t < 0) t = 0;  // an estimate of buffered audio above the decoded time shows as 00:00.00
    unsigned whole = unsigned(t);
    // Minutes are not wrapped into hours: 3661 s gives 61:01.00. For 125.25 s, whole is 125,
    // giving 02:05, and 12525 % 100 gives the hundredths, 25.
    return std::snprintf(out, size, "%02u:%02u.%02u", whole / 60, whole % 60, unsigned(t * 100) % 100);
}

}  // namespace

void print_header_short(const frame* f) {
    // The first frame's bit rate says nothing about a stream whose bit rate varies.
    if (player_sync.stream_tag.variable_bitrate) {
        std::fprintf(stderr, "MPEG %s layer %s, VBR, %ld Hz %s\n", version_text(f), layer_name(f),
                     sampling_rate_hz(f), mode_name_short(f));
        return;
    }
    std::fprintf(stderr, "MPEG %s layer %s, %d kbit/s, %ld Hz %s\n", version_text(f), layer_name(f),
                 bitrate_kbps(f), sampling_rate_hz(f), mode_name_short(f));
}

void print_header_long(const frame* f) {
    // The 4 added to frame_size are the bytes of the MPEG frame header, so BPF covers the whole
    // frame.
    std::fprintf(stderr, "MPEG %s, Layer: %s, Freq: %ld, mode: %s, modext: %d, BPF : %d\n",
                 version_text(f), layer_name(f), sampling_rate_hz(f), mode_name(f), f->mode_ext,
                 f->frame_size + 4);
    std::fprintf(stderr, "Channels: %d, copyright: %s, original: %s, CRC: %s, emphasis: %d.\n",
                 f->channels, yes_no(f->copyright), yes_no(f->original), yes_no(f->error_protection),
                 f->emphasis);
    if (!player_sync.stream_tag.variable_bitrate) {
        std::fprintf(stderr, "Bitrate: %d Kbits/s, Extension value: %d\n", bitrate_kbps(f),
                     f->extension);
    } else if (average_bitrate_kbps(f) > 0) {
        std::fprintf(stderr, "Bitrate: VBR (average %d Kbits/s), Extension value: %d\n",
                     average_bitrate_kbps(f), f->extension);
    } else {
        std::fprintf(stderr, "Bitrate: VBR, Extension value: %d\n", f->extension);
    }
}

double buffered_seconds(long buffered_bytes, const audio_info* ai) {
    // Besides covering an empty buffer, this keeps a rate or channel count that is not yet set out
    // of the divisions below.
    if (buffered_bytes <= 0 || ai->rate <= 0 || ai->channels <= 0) return 0.0;
    // For example, 176400 bytes at 44100 Hz are 4, over two channels 2, and with 2-byte samples 1
    // second.
    double s = double(buffered_bytes) / double(ai->rate) / double(ai->channels);
    s /= double(encoding_sample_bytes(ai->format));
    return s;
}

stream_timing current_stream_timing(const frame* f, int frame_number, long buffered_bytes,
                                    const audio_info* ai) {
    const reader* rd = player_sync.current_reader;
    // Without a reader the length is passed on as -1, not 0, which would read as an empty file.
    const int64_t input_bytes = rd ? rd->file_length : -1;
    return stream_timing_at(f, frame_number, input_bytes,
                            ai ? buffered_seconds(buffered_bytes, ai) : 0.0);
}

void print_progress(const frame* f, int frame_number, long buffered_bytes, const audio_info* ai) {
    if (!player_sync.current_reader || !f) return;
    if (!standard_error_ready()) return;  // playback never waits for a slow terminal

    const stream_timing t = current_stream_timing(f, frame_number, buffered_bytes, ai);
    char line[PROGRESS_LINE_BYTES];
    // The carriage return, with no newline at the end, makes each report overwrite the previous
    // one on a terminal.
    int n = std::snprintf(line, sizeof line, "\rFrame# %5d [%5d], Time: ", t.frame_number,
                          t.frames_left);
    n += format_time(line + n, sizeof line - size_t(n), t.elapsed_seconds);
    n += std::snprintf(line + n, sizeof line - size_t(n), " [");
    n += format_time(line + n, sizeof line - size_t(n), t.remaining_seconds);
    n += std::snprintf(line + n, sizeof line - size_t(n), "], ");
    if (param.buffer_kbytes) n += std::snprintf(line + n, sizeof line - size_t(n), "[%8ld] ", buffered_bytes);
    // snprintf returns the length the full text would have had, so n may exceed what was stored;
    // the limit of 159 keeps write within the text.
    if (n > int(sizeof line) - 1) n = int(sizeof line) - 1;
    ssize_t written = write(STDERR_FILENO, line, size_t(n));
    (void)written;  // a lost progress line is of no consequence
}

// The first parameter is ignored, and word and number matter only to the reasons that print them;
// play_one_frame passes 0 and -1 for a bad block type.
void print_frame_reason(void*, int reason, uint32_t word, int64_t number) {
    // Widened so that the argument matches the %08lx conversions.
    const unsigned long w = word;
    switch (reason) {
        case REASON_BAD_BLOCK_TYPE:
            std::fputs("Blocktype == 0 and window-switching == 1 not allowed.\n", stderr);
            break;
        case REASON_BIG_VALUES:
            std::fputs("big_values too large!\n", stderr);
            break;
        case REASON_JUNK:
            std::fprintf(stderr, "Junk at the beginning %08lx\n", w);
            break;
        case REASON_NO_HEADER:
            std::fprintf(stderr, "Giving up searching valid MPEG header\n");
            break;
        case REASON_RIFF_HEADER:
            std::fprintf(stderr, "Skipped RIFF header!\n");
            break;
        case REASON_ILLEGAL_HEADER:
            // Quiet mode silences this reason and the resynchronisation one; the others are
            // printed regardless.
            if (!param.quiet)
                std::fprintf(stderr, "Illegal Audio-MPEG-Header 0x%08lx at offset 0x%" PRIx64 ".\n",
                             w, uint64_t(number));
            break;
        case REASON_ID3V1_TAG:
            std::fprintf(stderr, "Skipped ID3 Tag!\n");
            break;
        case REASON_RESYNCHRONISED:
            if (!param.quiet) std::fprintf(stderr, "Skipped %" PRId64 " bytes in input.\n", number);
            break;
        case REASON_FREE_FORMAT:
            std::fprintf(stderr, "Free format not supported: (head %08lx)\n", w);
            break;
        case REASON_UNKNOWN_LAYER:
            std::fprintf(stderr, "Sorry, unknown layer type.\n");
            break;
        default:
            break;
    }
}
