// The local audio device through ALSA: opens a playback device at an exact encoding, channel
// count and rate, writes every byte handed to it (recovering from underruns), drains or drops
// its queue at close, and reports which of the program's encodings it takes.
// SPDX-License-Identifier: MIT
#include "output/audio_alsa.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "output/output.h"

struct local_device {
    snd_pcm_t* pcm;
    std::string name;                                     // as opened
    int rate;                                             // Hz
    int frame_bytes;                                      // 1 to LOCAL_DEVICE_MAX_FRAME_BYTES
    long period_frames;                                   // most frames handed over at once
    unsigned char partial[LOCAL_DEVICE_MAX_FRAME_BYTES];  // bytes of a frame not yet whole
    int partial_bytes;                                    // 0 .. frame_bytes - 1
};

namespace {

struct device_encoding {
    int code;                 // ENC_* code
    snd_pcm_format_t format;  // ALSA's name for the same samples
    int sample_bytes;
};
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr snd_pcm_format_t FORMAT_S24_PACKED = SND_PCM_FORMAT_S24_3BE;
#else
constexpr snd_pcm_format_t FORMAT_S24_PACKED = SND_PCM_FORMAT_S24_3LE;
#endif
// The encodings the writers produce: the ones a device's own choice may take, in the order it
// prefers them, then the deeper ones, which only --bits and --float ask for. Unsigned 16-bit
// and a-law are left out: no writer produces them.
constexpr device_encoding device_encodings[] = {
    {ENC_SIGNED_16, SND_PCM_FORMAT_S16, 2},  // host byte order
    {ENC_UNSIGNED_8, SND_PCM_FORMAT_U8, 1},
    {ENC_SIGNED_8, SND_PCM_FORMAT_S8, 1},
    {ENC_ULAW_8, SND_PCM_FORMAT_MU_LAW, 1},
    {ENC_SIGNED_24, FORMAT_S24_PACKED, 3},   // packed, host byte order
    {ENC_SIGNED_32, SND_PCM_FORMAT_S32, 4},  // host byte order
    {ENC_FLOAT_32, SND_PCM_FORMAT_FLOAT, 4},
};
constexpr int PREFERABLE_ENCODINGS = 4;
static_assert(std::size(device_encodings) == 7);

constexpr int PREFERRED_CHANNELS[] = {2, 1};
constexpr unsigned PREFERRED_RATE = 44100;

const device_encoding* find_encoding(int code) {
    for (const device_encoding& e : device_encodings)
        if (e.code == code) return &e;
    return nullptr;
}

// ALSA reports configuration trouble on standard error by default; the caller reports the one
// line that matters instead.
void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa() {
    static bool silenced = false;
    if (silenced) return;
    snd_lib_error_set_handler(ignore_alsa_message);
    silenced = true;
}

int open_playback(snd_pcm_t** pcm, const char* name) {
    silence_alsa();
    // Non-blocking: a busy device fails at once instead of waiting, and writes wait in slices.
    return snd_pcm_open(pcm, name ? name : LOCAL_DEVICE_DEFAULT_NAME, SND_PCM_STREAM_PLAYBACK,
                        SND_PCM_NONBLOCK);
}

long alsa_write_frames(snd_pcm_t* pcm, const void* buf, unsigned long frames) {
    return snd_pcm_writei(pcm, buf, frames);
}

int alsa_recover(snd_pcm_t* pcm, int error) {
    return snd_pcm_recover(pcm, error, 1);
}

int alsa_wait(snd_pcm_t* pcm, int timeout_ms) {
    return snd_pcm_wait(pcm, timeout_ms);
}

constexpr local_device_calls alsa_calls = {alsa_write_frames, alsa_recover, alsa_wait};

long milliseconds_between(const timespec& a, const timespec& b) {
    return (b.tv_sec - a.tv_sec) * 1000L + (b.tv_nsec - a.tv_nsec) / 1000000L;
}

// Waits until the queued frames have played, LOCAL_DEVICE_WAIT_MS at a time. False when a
// signal ended the wait or the device stopped playing: the caller then drops the rest.
bool wait_for_queue(local_device* d) {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(d->pcm, &delay) < 0 || delay <= 0) return true;
    // Fewer frames than the start threshold were written: the device has not started yet.
    if (snd_pcm_state(d->pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(d->pcm);
    const long budget_ms = delay * 1000L / d->rate + LOCAL_DEVICE_DRAIN_GRACE_MS;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (snd_pcm_state(d->pcm) == SND_PCM_STATE_RUNNING && snd_pcm_delay(d->pcm, &delay) == 0 &&
           delay > 0) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (milliseconds_between(start, now) > budget_ms) return false;
        long ms = delay * 1000L / d->rate;
        if (ms < 1) ms = 1;
        if (ms > LOCAL_DEVICE_WAIT_MS) ms = LOCAL_DEVICE_WAIT_MS;
        if (poll(nullptr, 0, static_cast<int>(ms)) < 0 && errno == EINTR) return false;
    }
    return true;
}

}  // namespace

long write_device_frames(snd_pcm_t* pcm, const local_device_calls& calls, const unsigned char* buf,
                         long frames, int frame_bytes, long chunk_frames) {
    long done = 0;
    while (done < frames) {
        // A plug-in may block inside its own writes (the file plug-in on a pipe) and swallow the
        // signal that ended one: handing over a period at a time, and reporting what was taken
        // once an interrupt is pending, keeps such a write from holding the input.
        if (done > 0 && output_interrupted()) return done;
        long ask = frames - done;
        if (chunk_frames > 0 && ask > chunk_frames) ask = chunk_frames;
        long n = calls.write_frames(pcm, buf + done * frame_bytes, static_cast<unsigned long>(ask));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == 0 || n == -EAGAIN) {
            int ready = calls.wait(pcm, LOCAL_DEVICE_WAIT_MS);
            if (ready > 0) continue;
            if (ready == 0) return done > 0 ? done : -EINTR;  // no room yet: the caller decides
            n = ready;
        }
        if (n == -EINTR) return done > 0 ? done : -EINTR;
        // An underrun (-EPIPE) or a suspend (-ESTRPIPE): the frames not taken are written again
        // after the recovery, none twice, as the failed call took none of them.
        int recovered = calls.recover(pcm, static_cast<int>(n));
        if (recovered < 0) return done > 0 ? done : recovered;
    }
    return done;
}

local_device* local_device_open(const char* name, int encoding, int channels, int rate,
                                int* error) {
    const device_encoding* e = find_encoding(encoding);
    if (!e || channels < 1 || channels > 2 || rate <= 0) {
        *error = -EINVAL;
        return nullptr;
    }
    snd_pcm_t* pcm = nullptr;
    int result = open_playback(&pcm, name);
    if (result < 0) {
        *error = result;
        return nullptr;
    }
    // Resampling by the device's plug-ins is allowed, as the capability query allows it; the
    // rate itself must be met exactly.
    result = snd_pcm_set_params(pcm, e->format, SND_PCM_ACCESS_RW_INTERLEAVED,
                                static_cast<unsigned>(channels), static_cast<unsigned>(rate), 1,
                                LOCAL_DEVICE_LATENCY_US);
    local_device* d = result < 0 ? nullptr : new (std::nothrow) local_device;
    if (!d) {
        snd_pcm_close(pcm);
        *error = result < 0 ? result : -ENOMEM;
        return nullptr;
    }
    d->pcm = pcm;
    d->name = name ? name : LOCAL_DEVICE_DEFAULT_NAME;
    d->rate = rate;
    d->frame_bytes = e->sample_bytes * channels;
    snd_pcm_uframes_t buffer_frames = 0, period_frames = 0;
    d->period_frames = snd_pcm_get_params(pcm, &buffer_frames, &period_frames) == 0
                           ? static_cast<long>(period_frames)
                           : 0;
    d->partial_bytes = 0;
    return d;
}

int local_device_write(local_device* d, const unsigned char* buf, int len) {
    const int fb = d->frame_bytes;
    int taken = 0;
    if (d->partial_bytes > 0 && len > 0) {
        int n = fb - d->partial_bytes < len ? fb - d->partial_bytes : len;
        std::memcpy(d->partial + d->partial_bytes, buf, static_cast<size_t>(n));
        if (d->partial_bytes + n < fb) {
            d->partial_bytes += n;
            return len;
        }
        long w = write_device_frames(d->pcm, alsa_calls, d->partial, 1, fb, d->period_frames);
        if (w <= 0) {
            errno = w < 0 ? static_cast<int>(-w) : EINTR;
            return -1;
        }
        d->partial_bytes = 0;
        taken = n;
        buf += n;
        len -= n;
    }
    long frames = len / fb;
    if (frames > 0) {
        long w = write_device_frames(d->pcm, alsa_calls, buf, frames, fb, d->period_frames);
        if (w < 0) {
            if (taken > 0) return taken;
            errno = static_cast<int>(-w);
            return -1;
        }
        taken += static_cast<int>(w) * fb;
        if (w < frames) return taken;
    }
    int rest = len - static_cast<int>(frames) * fb;
    std::memcpy(d->partial, buf + frames * fb, static_cast<size_t>(rest));
    d->partial_bytes = rest;
    return taken + rest;
}

void local_device_close(local_device* d, bool drain) {
    if (!d) return;
    if (drain && wait_for_queue(d)) {
        // What is left is at most the device's last period.
        snd_pcm_nonblock(d->pcm, 0);
        snd_pcm_drain(d->pcm);
    } else {
        snd_pcm_drop(d->pcm);
    }
    snd_pcm_close(d->pcm);
    delete d;
}

int local_device_formats(local_device* d, int channels, long rate) {
    if (channels <= 0 || rate <= 0 || rate > INT_MAX) return -1;
    snd_pcm_hw_params_t* params;
    snd_pcm_hw_params_alloca(&params);
    if (snd_pcm_hw_params_any(d->pcm, params) < 0 ||
        snd_pcm_hw_params_set_access(d->pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_channels(d->pcm, params, static_cast<unsigned>(channels)) < 0 ||
        snd_pcm_hw_params_set_rate(d->pcm, params, static_cast<unsigned>(rate), 0) < 0)
        return -1;
    int mask = 0;
    for (const device_encoding& e : device_encodings)
        if (snd_pcm_hw_params_test_format(d->pcm, params, e.format) == 0) mask |= e.code;
    return mask;
}

int local_device_preferred(const char* name, int* encoding, int* channels, long* rate) {
    snd_pcm_t* pcm = nullptr;
    int result = open_playback(&pcm, name);
    if (result < 0) return result;
    snd_pcm_hw_params_t* params;
    snd_pcm_hw_params_alloca(&params);
    result = snd_pcm_hw_params_any(pcm, params);
    if (result >= 0)
        result = snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
    const device_encoding* chosen = nullptr;
    for (int k = 0; k < PREFERABLE_ENCODINGS; k++) {
        const device_encoding& e = device_encodings[k];
        if (result < 0 || snd_pcm_hw_params_set_format(pcm, params, e.format) < 0) continue;
        chosen = &e;
        break;
    }
    if (result >= 0 && !chosen) result = -EINVAL;
    int chosen_channels = 0;
    for (int c : PREFERRED_CHANNELS) {
        if (result < 0 || snd_pcm_hw_params_set_channels(pcm, params, static_cast<unsigned>(c)) < 0)
            continue;
        chosen_channels = c;
        break;
    }
    if (result >= 0 && chosen_channels == 0) result = -EINVAL;
    unsigned chosen_rate = PREFERRED_RATE;
    if (result >= 0) result = snd_pcm_hw_params_set_rate_near(pcm, params, &chosen_rate, nullptr);
    snd_pcm_close(pcm);
    if (result < 0) return result;
    *encoding = chosen->code;
    *channels = chosen_channels;
    *rate = static_cast<long>(chosen_rate);
    return 1;
}

const char* local_device_name(const local_device* d) {
    return d->name.c_str();
}
