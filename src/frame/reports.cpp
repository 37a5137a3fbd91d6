// What the header and progress reports say: the names and figures of a header and the
// stream-time estimates. The driver prints them.
// SPDX-License-Identifier: MIT
#include <algorithm>

#include "frame/frame.h"
#include "frame/frame_internal.h"

namespace {

// Layer names by frame.layer 0..3.
constexpr const char* layer_names[4] = {"Unknown", "I", "II", "III"};
// Mode names by frame.mode (ISO/IEC 11172-3 2.4.2.3), long and short report forms.
constexpr const char* mode_names_long[4] = {"Stereo", "Joint-Stereo", "Dual-Channel", "Single-Channel"};
constexpr const char* mode_names_short[4] = {"stereo", "joint-stereo", "dual-channel", "mono"};

}  // namespace

const char* layer_name(const frame* f) {
    return layer_names[(f->layer >= 1 && f->layer <= 3) ? f->layer : 0];
}

const char* mode_name_short(const frame* f) {
    return mode_names_short[f->mode & 3];
}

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
    const int32_t free_format_bytes = f->sync->free_format_bytes;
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

double bytes_per_frame(const frame* f) {
    const int32_t free_format_bytes = f->sync->free_format_bytes;
    if (f->bitrate_index == 0 && free_format_bytes > 0) return double(free_format_bytes);
    const double rate = double(sampling_rate_hz(f));
    if (rate <= 0 || f->layer < 1 || f->layer > 3) return 1.0;
    // Without the padding byte: the average length of a constant bit-rate stream's frames.
    return double(frame_bytes_times_rate(bitrate_kbps(f), f->layer, f->lsf ? 1 : 0)) / rate;
}

double average_frame_bytes(const frame* f, int64_t position_bytes, int32_t frames) {
    if (frames > 0 && position_bytes > 0) return double(position_bytes) / frames;
    return bytes_per_frame(f);
}

int average_bitrate_kbps(const frame* f) {
    const encoder_tag& stream_tag = f->sync->stream_tag;
    const double seconds = stream_tag.total_frames * seconds_per_frame(f);
    if (stream_tag.total_bytes <= 0 || seconds <= 0) return 0;
    return int(double(stream_tag.total_bytes) * 8 / seconds / 1000 + 0.5);
}

double seconds_per_frame(const frame* f) {
    double rate = double(sampling_rate_hz(f));
    if (rate <= 0 || f->layer < 1 || f->layer > 3) return 0.0;
    return samples_per_frame(f) / rate;
}

stream_timing stream_timing_at(const frame* f, int frame_number, int64_t input_bytes,
                               double buffered) {
    const sync_state& s = *f->sync;
    const encoder_tag& stream_tag = s.stream_tag;
    stream_timing t = {frame_number, 0, 0, 0.0, 0.0};
    const double spf = seconds_per_frame(f);
    const double rate_hz = double(sampling_rate_hz(f));
    if (stream_tag.total_frames > 0 && rate_hz > 0) {
        // Exact: the frames read of the frames the tag frame counts, in stream samples, of
        // which gapless playback plays [head, end).
        t.exact = 1;
        t.frame_number = s.audio_frames_read;
        t.frames_left = std::max(stream_tag.total_frames - s.audio_frames_read, 0);
        const int64_t frame_samples = samples_per_frame(f);
        const int64_t total = int64_t(stream_tag.total_frames) * frame_samples;
        int64_t head = 0;
        int64_t end = total;
        if (s.gapless_playback && stream_tag.encoder_delay >= 0) {
            head = int64_t(stream_tag.encoder_delay) + DECODER_DELAY_SAMPLES;
            end = std::min(total, total - stream_tag.encoder_padding + DECODER_DELAY_SAMPLES);
        }
        const int64_t read = std::min<int64_t>(int64_t(s.audio_frames_read) * frame_samples, end);
        const int64_t played = std::max<int64_t>(read - head, 0);
        t.elapsed_seconds = double(played) / rate_hz - buffered;
        t.remaining_seconds = double(end - head - played) / rate_hz + buffered;
    } else if (input_bytes >= 0) {
        // The frame number is the caller's count; only what is left is estimated, from the
        // bytes left in frames of the average length so far. Counted from the first audio
        // frame: leading tags and junk are no playing time.
        const int64_t start = std::max<int64_t>(s.audio_start_bytes, 0);
        const int64_t position = std::max<int64_t>(s.stream_offset_bytes - start, 0);
        const int64_t left_bytes = std::max<int64_t>(input_bytes - start, position) - position;
        const int64_t frames = s.audio_frames_read;
        double left = 0;
        if (frames > 0 && position > 0 && left_bytes <= INT64_MAX / frames) {
            // In whole numbers: the bytes left over the average frame length so far is exact,
            // also where it is a whole number of frames.
            left = double(left_bytes * frames / position);
        } else {
            const double average = average_frame_bytes(f, position, int32_t(frames));
            if (average > 0) left = double(left_bytes) / average;
        }
        t.frames_left = int32_t(std::min(left, double(INT32_MAX)));
    }
    if (!t.exact) {
        // In extended precision (the remote control's frame report has always printed these).
        const long double frame_seconds = spf;
        t.elapsed_seconds = double(t.frame_number * frame_seconds - buffered);
        t.remaining_seconds = double(t.frames_left * frame_seconds + buffered);
    }
    if (t.remaining_seconds < 0) t.remaining_seconds = 0;
    return t;
}

int stream_seconds(const frame* f, int frame_number) {
    // What the progress line and the remote control's frame report say was played: with the
    // tag frame's counts, exact; else the frames played times their duration.
    return int(stream_timing_at(f, frame_number, -1, 0.0).elapsed_seconds);
}
