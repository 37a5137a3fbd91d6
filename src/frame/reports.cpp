// Header and progress reports on standard error: the short and long header lines, the progress
// line (one write, only when standard error is ready) and the stream-time estimates.
#include <cstdio>
#include <poll.h>
#include <unistd.h>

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
    if (f->layer < 1 || f->layer > 3 || f->bitrate_index < 0 || f->bitrate_index > 15) return 0;
    return bitrate_table[f->lsf ? 1 : 0][f->layer - 1][f->bitrate_index];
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
    if (rate <= 0) return 0.0;
    switch (f->layer) {
        case 1: return 384.0 / rate;
        case 2: return 1152.0 / rate;
        case 3: return double(1152 >> (f->lsf ? 1 : 0)) / rate;
        default: return 0.0;
    }
}

double buffered_seconds(long buffered_bytes, const audio_info* ai) {
    if (buffered_bytes <= 0 || ai->rate <= 0 || ai->channels <= 0) return 0.0;
    double s = double(buffered_bytes) / double(ai->rate) / double(ai->channels);
    if (ai->format & ENC_16BIT) s *= 0.5;
    return s;
}

int stream_seconds(const frame* f, int frame_number) {
    return int(frame_number * seconds_per_frame(f));
}

void print_progress(const frame* f, int frame_number, long buffered_bytes, const audio_info* ai) {
    if (!current_reader || !f) return;
    if (!standard_error_ready()) return;  // playback never waits for a slow terminal

    double bpf = bytes_per_frame(f);
    double spf = seconds_per_frame(f);
    double buffered = buffered_seconds(buffered_bytes, ai);
    int frames_left = 0;
    if (current_reader->file_length >= 0 && bpf > 0) {
        long position = current_reader->ops.tell(current_reader);
        frames_left = int(double(current_reader->file_length - position) / bpf);
        frame_number = int(double(position) / bpf);
    }

    char line[PROGRESS_LINE_BYTES];
    int n = std::snprintf(line, sizeof line, "\rFrame# %5d [%5d], Time: ", frame_number, frames_left);
    double remaining = frames_left * spf + buffered;
    n += format_time(line + n, sizeof line - size_t(n), frame_number * spf - buffered);
    n += std::snprintf(line + n, sizeof line - size_t(n), " [");
    n += format_time(line + n, sizeof line - size_t(n), remaining);
    n += std::snprintf(line + n, sizeof line - size_t(n), "], ");
    if (param.buffer_kbytes) n += std::snprintf(line + n, sizeof line - size_t(n), "[%8ld] ", buffered_bytes);
    if (n > int(sizeof line) - 1) n = int(sizeof line) - 1;
    ssize_t written = write(STDERR_FILENO, line, size_t(n));
    (void)written;  // a lost progress line is of no consequence
}
