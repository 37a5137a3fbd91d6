// Header and progress reports on standard error: the short and long header lines, the progress
// line (one write, only when standard error is ready) and the stream-time estimates.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "driver/driver.h"
#include "frame/frame.h"
#include "input/input.h"
#include "output/output.h"

namespace {

// Layer names by frame.layer 0..3.
constexpr const char* layer_names[4] = {"Unknown", "I", "II", "III"};
// Mode names by frame.mode (ISO/IEC 11172-3 2.4.2.3), long and short report forms.
constexpr const char* mode_names_long[4] = {"Stereo", "Joint-Stereo", "Dual-Channel", "Single-Channel"};
constexpr const char* mode_names_short[4] = {"stereo", "joint-stereo", "dual-channel", "mono"};

constexpr int PROGRESS_LINE_BYTES = 160;

const char* layer_name(const frame* f) { return layer_names[(f->layer >= 1 && f->layer <= 3) ? f->layer : 0]; }
const char* yes_no(int32_t flag) { return flag ? "Yes" : "No"; }

// True when a write to standard error would not block.
bool standard_error_ready() {
    pollfd p = {STDERR_FILENO, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

// Appends "mm:ss.hh" of t seconds (t >= 0).
int format_time(char* out, size_t size, double t) {
    if (t < 0) t = 0;  // an estimate of buffered audio above the decoded time shows as 00:00.00
    unsigned whole = unsigned(t);
    return std::snprintf(out, size, "%02u:%02u.%02u", whole / 60, whole % 60, unsigned(t * 100) % 100);
}

}  // namespace

const char* version_text(const frame* f) {
    return f->mpeg_2_5 ? "2.5" : f->lsf ? "2.0" : "1.0";
}

const char* mode_name(const frame* f) {
    return mode_names_long[f->mode & 3];
}

int bitrate_kbps(const frame* f) {
    if (f->layer < 1 || f->layer > 3 || f->bitrate_index < 0 || f->bitrate_index > 15 ||
        f->sampling_frequency < 0 || f->sampling_frequency >= SAMPLING_INDEX_COUNT)
        return 0;
    if (f->bitrate_index != 0 || free_format_bytes <= 0)
        return bitrate_table[f->lsf ? 1 : 0][f->layer - 1][f->bitrate_index];
    // Bits per frame times frames per second, rounded to whole kbit/s.
    const int64_t bits_times_rate =
        int64_t(free_format_bytes) * 8 * sampling_rate_table[f->sampling_frequency];
    const int64_t per_kbit = int64_t(samples_per_frame(f)) * 1000;
    return int32_t((bits_times_rate + per_kbit / 2) / per_kbit);
}

long sampling_rate_hz(const frame* f) {
    if (f->sampling_frequency < 0 || f->sampling_frequency >= SAMPLING_INDEX_COUNT) return 0;
    return sampling_rate_table[f->sampling_frequency];
}

void print_header_short(const frame* f) {
    std::fprintf(stderr, "MPEG %s layer %s, %d kbit/s, %ld Hz %s\n", version_text(f), layer_name(f),
                 bitrate_kbps(f), sampling_rate_hz(f), mode_names_short[f->mode & 3]);
}

void print_header_long(const frame* f) {
    std::fprintf(stderr, "MPEG %s, Layer: %s, Freq: %ld, mode: %s, modext: %d, BPF : %d\n",
                 version_text(f), layer_name(f), sampling_rate_hz(f), mode_name(f), f->mode_ext,
                 f->frame_size + 4);
    std::fprintf(stderr, "Channels: %d, copyright: %s, original: %s, CRC: %s, emphasis: %d.\n",
                 f->channels, yes_no(f->copyright), yes_no(f->original), yes_no(f->error_protection),
                 f->emphasis);
    std::fprintf(stderr, "Bitrate: %d Kbits/s, Extension value: %d\n", bitrate_kbps(f), f->extension);
}

double bytes_per_frame(const frame* f) {
    if (f->bitrate_index == 0 && free_format_bytes > 0) return double(free_format_bytes);
    double b = bitrate_kbps(f);
    double rate = double(sampling_rate_hz(f));
    if (rate <= 0) return 1.0;
    switch (f->layer) {
        case 1: return b * 48000.0 / rate;
        case 2: return b * 144000.0 / rate;
        case 3: return b * 144000.0 / double(sampling_rate_hz(f) << (f->lsf ? 1 : 0));
        default: return 1.0;
    }
}

double seconds_per_frame(const frame* f) {
    double rate = double(sampling_rate_hz(f));
    if (rate <= 0 || f->layer < 1 || f->layer > 3) return 0.0;
    return samples_per_frame(f) / rate;
}

double buffered_seconds(long buffered_bytes, const audio_info* ai) {
    if (buffered_bytes <= 0 || ai->rate <= 0 || ai->channels <= 0) return 0.0;
    double s = double(buffered_bytes) / double(ai->rate) / double(ai->channels);
    if (ai->format & ENC_16BIT) s *= 0.5;
    return s;
}

stream_timing current_stream_timing(const frame* f, int frame_number, long buffered_bytes,
                                    const audio_info* ai) {
    stream_timing t = {frame_number, 0, 0, 0.0, 0.0};
    const double spf = seconds_per_frame(f);
    const double buffered = ai ? buffered_seconds(buffered_bytes, ai) : 0.0;
    const double rate_hz = double(sampling_rate_hz(f));
    if (stream_tag.total_frames > 0 && rate_hz > 0) {
        // Exact: the frames read of the frames the tag frame counts, in stream samples, of
        // which gapless playback plays [head, end).
        t.exact = 1;
        t.frame_number = audio_frames_read;
        t.frames_left = std::max(stream_tag.total_frames - audio_frames_read, 0);
        const int64_t frame_samples = samples_per_frame(f);
        const int64_t total = int64_t(stream_tag.total_frames) * frame_samples;
        int64_t head = 0;
        int64_t end = total;
        if (gapless_playback && stream_tag.encoder_delay >= 0) {
            head = int64_t(stream_tag.encoder_delay) + DECODER_DELAY_SAMPLES;
            end = std::min(total, total - stream_tag.encoder_padding + DECODER_DELAY_SAMPLES);
        }
        const int64_t read = std::min<int64_t>(int64_t(audio_frames_read) * frame_samples, end);
        const int64_t played = std::max<int64_t>(read - head, 0);
        t.elapsed_seconds = double(played) / rate_hz - buffered;
        t.remaining_seconds = double(end - head - played) / rate_hz + buffered;
    } else {
        const double bpf = bytes_per_frame(f);
        if (current_reader && current_reader->file_length >= 0 && bpf > 0) {
            // Counted from the first audio frame: leading tags and junk are no playing time.
            const int64_t start = std::max<int64_t>(audio_start_bytes, 0);
            const int64_t position = std::max<int64_t>(stream_offset_bytes - start, 0);
            const int64_t audio_bytes =
                std::max<int64_t>(current_reader->file_length - start, position);
            t.frames_left = int32_t(double(audio_bytes - position) / bpf);
            t.frame_number = int32_t(double(position) / bpf);
        }
        t.elapsed_seconds = t.frame_number * spf - buffered;
        t.remaining_seconds = t.frames_left * spf + buffered;
    }
    if (t.remaining_seconds < 0) t.remaining_seconds = 0;
    return t;
}

int stream_seconds(const frame* f, int frame_number) {
    // With the tag frame's counts the end line says how much of the stream was played, as the
    // progress line and the remote control's frame report do.
    if (stream_tag.total_frames > 0)
        return int(current_stream_timing(f, frame_number, 0, nullptr).elapsed_seconds);
    return int(frame_number * seconds_per_frame(f));
}

void print_progress(const frame* f, int frame_number, long buffered_bytes, const audio_info* ai) {
    if (!current_reader || !f) return;
    if (!standard_error_ready()) return;  // playback never waits for a slow terminal

    const stream_timing t = current_stream_timing(f, frame_number, buffered_bytes, ai);
    char line[PROGRESS_LINE_BYTES];
    int n = std::snprintf(line, sizeof line, "\rFrame# %5d [%5d], Time: ", t.frame_number,
                          t.frames_left);
    n += format_time(line + n, sizeof line - size_t(n), t.elapsed_seconds);
    n += std::snprintf(line + n, sizeof line - size_t(n), " [");
    n += format_time(line + n, sizeof line - size_t(n), t.remaining_seconds);
    n += std::snprintf(line + n, sizeof line - size_t(n), "], ");
    if (param.buffer_kbytes) n += std::snprintf(line + n, sizeof line - size_t(n), "[%8ld] ", buffered_bytes);
    if (n > int(sizeof line) - 1) n = int(sizeof line) - 1;
    ssize_t written = write(STDERR_FILENO, line, size_t(n));
    (void)written;  // a lost progress line is of no consequence
}
