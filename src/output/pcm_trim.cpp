// Gapless trimming of the PCM written for the frame being decoded: the samples the encoder put
// in front of the signal and behind it never reach the output; behind it, the window of
// --start and --duration over the input's samples. The trim runs on the bytes the
// writers added since it last looked, before each flush and after each frame, so a flush in
// the middle of a frame loses nothing; it moves bytes within the PCM buffer and allocates
// nothing.
// SPDX-License-Identifier: MIT
#include <cstring>

#include "output/output.h"

namespace {

long drop_left = 0;     // output samples still to drop of the current frame
long keep_left = -1;    // output samples still to keep after them; -1 all
int checked_bytes = 0;  // pcm_buffer bytes in front of this offset have been trimmed
int64_t window_skip_left = 0;   // window: samples still to drop before any passes
int64_t window_keep_left = -1;  // window: samples still to pass after them; -1 all

}  // namespace

void set_pcm_trim(long drop_samples, long keep_samples) {
    drop_left = drop_samples > 0 ? drop_samples : 0;
    keep_left = keep_samples;
    checked_bytes = pcm_fill;
}

void trim_pcm() {
    if (checked_bytes > pcm_fill) checked_bytes = pcm_fill;
    if (drop_left == 0 && keep_left < 0 && window_skip_left == 0 && window_keep_left < 0) {
        checked_bytes = pcm_fill;
        return;
    }
    const int sample_bytes = audio_out.channels * encoding_sample_bytes(audio_out.format);
    if (sample_bytes <= 0 || pcm_buffer == nullptr) return;
    const long samples = (pcm_fill - checked_bytes) / sample_bytes;
    const long dropped = samples < drop_left ? samples : drop_left;
    drop_left -= dropped;
    long kept = samples - dropped;
    if (keep_left >= 0) {
        if (kept > keep_left) kept = keep_left;
        keep_left -= kept;
    }
    // The window counts only what the gapless trimming keeps.
    const long skipped = long(kept < window_skip_left ? kept : window_skip_left);
    window_skip_left -= skipped;
    kept -= skipped;
    if (window_keep_left >= 0) {
        if (kept > window_keep_left) kept = long(window_keep_left);
        window_keep_left -= kept;
    }
    const long removed = dropped + skipped;
    unsigned char* at = pcm_buffer + checked_bytes;
    if (removed > 0 && kept > 0)
        std::memmove(at, at + removed * sample_bytes, size_t(kept * sample_bytes));
    pcm_fill = checked_bytes + int(kept * sample_bytes);
    checked_bytes = pcm_fill;
}

void pcm_trim_flushed() {
    checked_bytes = 0;
}

void set_pcm_window(int64_t skip_samples, int64_t keep_samples) {
    window_skip_left = skip_samples > 0 ? skip_samples : 0;
    window_keep_left = keep_samples;
}

int pcm_window_done() {
    return window_keep_left == 0 ? 1 : 0;
}

int64_t pcm_window_skip_left() {
    return window_skip_left;
}

void pcm_window_drop(int64_t samples) {
    if (samples > 0) window_skip_left += samples;
}
