// ESD audio driver: asks the sound server once for its rate and format, checks each request
// against that answer and opens play streams, falling back to 44100 Hz and then to 22050 Hz mono
// unsigned 8-bit when the server will not take a stream. Without a server, and with none named,
// the same requests go to the local audio device (-a) and are checked against what it takes.
// SPDX-License-Identifier: MIT
#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "output/audio_alsa.h"
#include "output/esd_client.h"
#include "output/output.h"

const char* esd_host = nullptr;
long server_rate = 0;
int server_formats = 0;
int server_channel_bits = 0;

namespace {

constexpr char STREAM_NAME[] = "quobel";
constexpr long FALLBACK_RATE = 44100;
constexpr long LAST_RESORT_RATE = 22050;
constexpr int SERVER_16BIT_FORMATS = ENC_SIGNED_16 | ENC_UNSIGNED_8;
// An encoding (or mask) sharing a bit with 0x110 is sent as 16-bit samples.
constexpr int FORMATS_WITH_16BIT_FLAG = ENC_16BIT | (ENC_SIGNED_16 & ~ENC_16BIT);

bool server_answered = false;    // the cache holds a server's answer, not the library defaults
int last_open_device_error = 0;  // ALSA's code when the last audio_open failed on the device
const char* failed_device = LOCAL_DEVICE_DEFAULT_NAME;  // and the name of that device

// Fills the cache from the default server (never the --esd host), or from the library's
// default format when no server answers.
void ask_server() {
    long rate = esd_audio_rate;
    esd_format_t format = esd_audio_format;
    server_answered = false;
    int esd = esd_open_sound(nullptr);
    if (esd >= 0) {
        // A server that connects but does not answer is treated like an absent one.
        if (esd_server_info* info = esd_get_server_info(esd)) {
            rate = info->rate;
            format = info->format;
            server_answered = true;
            esd_free_server_info(info);
        }
        esd_close(esd);
    }
    server_rate = rate;
    server_formats = (format & ESD_MASK_BITS) == ESD_BITS16 ? SERVER_16BIT_FORMATS : ENC_UNSIGNED_8;
    server_channel_bits = format & ESD_MASK_CHAN;
}

int refuse_format(int format) {
    std::fprintf(stderr, "audio: Unsupported audio format: %d\n", format);
    errno = EINVAL;
    return -1;
}

int refuse_channels(int channels) {
    std::fprintf(stderr, "audio: Unsupported no of channels: %d\n", channels);
    errno = EINVAL;
    return -1;
}

bool host_named() {
    return esd_host != nullptr || std::getenv("ESPEAKER") != nullptr;
}

// The three attempts: the stream as asked, then at 44100 Hz, then 22050 Hz mono unsigned 8-bit
// (the record keeps those values even when the last attempt fails).
int open_with_fallbacks(audio_info* ai, esd_format_t flags) {
    ai->fd = esd_play_stream_fallback(flags, static_cast<int>(ai->rate), esd_host, STREAM_NAME);
    if (ai->fd >= 0) return ai->fd;

    ai->rate = FALLBACK_RATE;
    ai->fd = esd_play_stream_fallback(flags, static_cast<int>(ai->rate), esd_host, STREAM_NAME);
    if (ai->fd >= 0) return ai->fd;

    ai->rate = LAST_RESORT_RATE;
    ai->format = ENC_UNSIGNED_8;
    ai->channels = 1;
    ai->fd = esd_play_stream_fallback(ESD_PLAY | ESD_STREAM | ESD_MONO | ESD_BITS8,
                                      static_cast<int>(ai->rate), esd_host, STREAM_NAME);
    if (ai->fd < 0) {
        last_open_device_error = esd_device_error();
        failed_device = esd_device_name();
    }
    return ai->fd;
}

int channel_flags(int channels) {
    return channels == 1 ? ESD_MONO : ESD_STEREO;
}

// No server and none named: the fallback will reach the local device, so the request is
// checked against what the device can be asked for, and unset fields take the device's own
// choice instead of the library's defaults.
int open_for_device(audio_info* ai) {
    if (ai->format == -1 || ai->channels == -1 || ai->rate == -1) {
        int encoding = 0, channels = 0;
        long rate = 0;
        int result = local_device_preferred(ai->device, &encoding, &channels, &rate);
        if (result < 0) {
            // The attempt that failed is the device's: its name and reason make the report.
            last_open_device_error = result;
            failed_device = ai->device ? ai->device : LOCAL_DEVICE_DEFAULT_NAME;
            errno = -result;
            return -1;
        }
        if (ai->format == -1) ai->format = encoding;
        if (ai->channels == -1) ai->channels = channels;
        if (ai->rate == -1) ai->rate = rate;
    }
    esd_format_t flags = ESD_PLAY | ESD_STREAM;
    if ((ai->format & ENC_SIGNED_16) == ENC_SIGNED_16)
        flags |= ESD_BITS16;  // also the server-style mask 0x111
    else if (ai->format == ENC_UNSIGNED_8)
        flags |= ESD_BITS8;
    else if (ai->format == ENC_SIGNED_8)
        flags |= ESD_BITS8_SIGNED;
    else if (ai->format == ENC_ULAW_8)
        flags |= ESD_BITS8_ULAW;
    else if (ai->format == ENC_SIGNED_24)
        flags |= ESD_BITS24;
    else if (ai->format == ENC_SIGNED_32)
        flags |= ESD_BITS32;
    else if (ai->format == ENC_FLOAT_32)
        flags |= ESD_BITS_FLOAT;
    else
        return refuse_format(ai->format);
    if (ai->channels != 1 && ai->channels != 2) return refuse_channels(ai->channels);
    if (ai->rate <= 0 || ai->rate > INT32_MAX) {
        errno = EINVAL;
        return -1;
    }
    return open_with_fallbacks(ai, flags | channel_flags(ai->channels));
}

}  // namespace

int audio_open(audio_info* ai) {
    if (server_rate == 0) ask_server();
    last_open_device_error = 0;
    esd_audio_device = ai->device;
    if (!server_answered && !host_named()) return open_for_device(ai);

    if (ai->format == -1) {
        ai->format = server_formats;
    } else if ((ai->format & server_formats) == 0) {
        return refuse_format(ai->format);
    }
    esd_format_t flags = ESD_PLAY | ESD_STREAM;
    if (ai->format & FORMATS_WITH_16BIT_FLAG) flags |= ESD_BITS16;

    if (ai->channels == -1) {
        ai->channels = 2;
    } else if (ai->channels <= 0 || ai->channels > server_channel_bits) {
        return refuse_channels(ai->channels);
    }
    if (ai->channels == 1) flags |= ESD_MONO;
    if (ai->channels == 2) flags |= ESD_STEREO;

    if (ai->rate == -1)
        ai->rate = server_rate;
    else if (static_cast<unsigned long>(ai->rate) > static_cast<unsigned long>(server_rate))
        return -1;

    return open_with_fallbacks(ai, flags);
}

// Every byte unless a signal or a stalled sink intervenes (see esd_write_stream); a server that
// goes away gives EPIPE instead of SIGPIPE, so the flush reports "audio" and the run ends with
// status 1 rather than dying silently.
int audio_write_samples(audio_info* ai, const unsigned char* buf, int len) {
    return esd_write_stream(ai->fd, buf, len);
}

// Safe in any state: a record without a stream, or one closed before, closes nothing, as its
// descriptor number may belong to another file by now.
int audio_close(audio_info* ai) {
    if (ai->fd < 0) return 0;
    // An interrupt ends the input at once: the device's queue is dropped, not played out.
    if (output_interrupted())
        esd_close_discarding(ai->fd);
    else
        esd_close(ai->fd);
    ai->fd = -1;
    return 0;
}

int audio_query_formats(const audio_info* ai) {
    if (esd_is_local_device(ai->fd)) return esd_device_formats(ai->fd, ai->channels, ai->rate);
    if (ai->channels <= 0 ||
        static_cast<unsigned>(ai->channels) > static_cast<unsigned>(server_channel_bits))
        return -1;
    if (ai->rate <= 0 ||
        static_cast<unsigned long>(ai->rate) > static_cast<unsigned long>(server_rate))
        return -1;
    return server_formats;
}

void report_audio_output(const audio_info* ai) {
    if (esd_is_local_device(ai->fd))
        std::fprintf(stderr, "Audio output: ALSA device %s\n", esd_device_name());
    else
        std::fprintf(stderr, "Audio output: ESD server at %s\n", esd_last_server());
}

void report_audio_error() {
    if (last_open_device_error < 0)
        std::fprintf(stderr, "audio: %s: %s\n", failed_device, snd_strerror(last_open_device_error));
    else
        report_system_error("audio");
}

void fatal_audio_error() {
    report_audio_error();
    end_program(EXIT_FATAL);
}
