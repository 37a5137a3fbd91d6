// ESD audio driver: asks the sound server once for its rate and format, checks each request
// against that answer and opens play streams, falling back to 44100 Hz and then to 22050 Hz mono
// unsigned 8-bit when the server will not take a stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

// Fills the cache from the default server (never the --esd host), or from the library's
// default format when no server answers.
void ask_server() {
    long rate = esd_audio_rate;
    esd_format_t format = esd_audio_format;
    int esd = esd_open_sound(nullptr);
    if (esd >= 0) {
        // A server that connects but does not answer is treated like an absent one.
        if (esd_server_info* info = esd_get_server_info(esd)) {
            rate = info->rate;
            format = info->format;
            esd_free_server_info(info);
        }
        esd_close(esd);
    }
    server_rate = rate;
    server_formats = (format & ESD_MASK_BITS) == ESD_BITS16 ? SERVER_16BIT_FORMATS : ENC_UNSIGNED_8;
    server_channel_bits = format & ESD_MASK_CHAN;
}

}  // namespace

int audio_open(audio_info* ai) {
    if (server_rate == 0) ask_server();

    if (ai->format == -1) {
        ai->format = server_formats;
    } else if ((ai->format & server_formats) == 0) {
        std::fprintf(stderr, "audio: Unsupported audio format: %d\n", ai->format);
        errno = EINVAL;
        return -1;
    }
    esd_format_t flags = ESD_PLAY | ESD_STREAM;
    if (ai->format & FORMATS_WITH_16BIT_FLAG) flags |= ESD_BITS16;

    if (ai->channels == -1) {
        ai->channels = 2;
    } else if (ai->channels <= 0 || ai->channels > server_channel_bits) {
        std::fprintf(stderr, "audio: Unsupported no of channels: %d\n", ai->channels);
        errno = EINVAL;
        return -1;
    }
    if (ai->channels == 1) flags |= ESD_MONO;
    if (ai->channels == 2) flags |= ESD_STEREO;

    if (ai->rate == -1)
        ai->rate = server_rate;
    else if (static_cast<unsigned long>(ai->rate) > static_cast<unsigned long>(server_rate))
        return -1;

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
    return ai->fd;
}

// A server that goes away makes the write fail with EPIPE instead of raising SIGPIPE, so the
// flush reports "audio" and the run ends with status 1 rather than dying silently.
int audio_write_samples(audio_info* ai, const unsigned char* buf, int len) {
    ssize_t n = send(ai->fd, buf, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(ai->fd, buf, static_cast<size_t>(len));
    return static_cast<int>(n);
}

int audio_close(audio_info* ai) {
    close(ai->fd);
    return 0;
}

int audio_query_formats(const audio_info* ai) {
    if (ai->channels <= 0 ||
        static_cast<unsigned>(ai->channels) > static_cast<unsigned>(server_channel_bits))
        return -1;
    if (ai->rate <= 0 ||
        static_cast<unsigned long>(ai->rate) > static_cast<unsigned long>(server_rate))
        return -1;
    return server_formats;
}
