// The ESD sound-server client calls the ESD driver (audio_esd) makes, speaking the EsounD 0.2
// wire protocol: Unix-domain socket or TCP, key handshake, SERVER_INFO and STREAM_PLAY; and the
// library's fallback to the local audio device when no server takes a stream.
// Used only inside src/output.
// SPDX-License-Identifier: MIT
#pragma once

using esd_format_t = int;

// Format word fields and values (EsounD's esd.h numbering).
inline constexpr esd_format_t ESD_MASK_BITS = 0x000F;
inline constexpr esd_format_t ESD_MASK_CHAN = 0x00F0;
inline constexpr esd_format_t ESD_MASK_MODE = 0x0F00;
inline constexpr esd_format_t ESD_MASK_FUNC = 0xF000;
inline constexpr esd_format_t ESD_BITS8 = 0x0000;
inline constexpr esd_format_t ESD_BITS16 = 0x0001;
// Not EsounD's: 8-bit sample kinds only the local device takes. They never go to a server.
inline constexpr esd_format_t ESD_BITS8_SIGNED = 0x0002;
inline constexpr esd_format_t ESD_BITS8_ULAW = 0x0003;
// Not EsounD's either: the deeper sample kinds of the local device (24 bits packed, 32 bits,
// 32-bit float, host order).
inline constexpr esd_format_t ESD_BITS24 = 0x0004;
inline constexpr esd_format_t ESD_BITS32 = 0x0005;
inline constexpr esd_format_t ESD_BITS_FLOAT = 0x0006;
inline constexpr esd_format_t ESD_MONO = 0x0010;
inline constexpr esd_format_t ESD_STEREO = 0x0020;
inline constexpr esd_format_t ESD_STREAM = 0x0000;
inline constexpr esd_format_t ESD_PLAY = 0x1000;

// Request codes used here.
inline constexpr int ESD_PROTO_STREAM_PLAY = 3;
inline constexpr int ESD_PROTO_SERVER_INFO = 16;

inline constexpr int ESD_DEFAULT_PORT = 16001;
inline constexpr int ESD_DEFAULT_RATE = 44100;
inline constexpr int ESD_KEY_BYTES = 16;                // contents of $HOME/.esd_auth
inline constexpr int ESD_NAME_BYTES = 128;              // stream name field of STREAM_PLAY
inline constexpr int ESD_BUF_SIZE = 4096;               // base of the socket buffer sizes
inline constexpr unsigned ESD_ENDIAN_KEY = 0x454E444E;  // 'E','N','D','N'

// Connect waits (EsounD 0.2.39 and later) and the wait for each protocol read or write.
inline constexpr int ESD_UNIX_CONNECT_MS = 100;
inline constexpr int ESD_TCP_CONNECT_MS = 1000;
inline constexpr int ESD_PROTOCOL_IO_MS = 1000;
// Longest single wait for room in a play stream: esd_write_stream returns at least this often
// while a server does not read, so that the caller can look at its flags.
inline constexpr int ESD_STREAM_WAIT_MS = 50;
inline constexpr int ESD_SERVER_TEXT_BYTES = 128;  // esd_last_server, cut to fit

// Test-only: when set, this Unix socket path replaces the standard ones.
inline constexpr const char ESD_SOCKET_OVERRIDE_ENV[] = "QUOBEL_ESD_SOCKET";

// What SERVER_INFO tells (field order as the client library keeps it, not the wire order).
struct esd_server_info {
    int version;          // 0 from the C daemon
    esd_format_t format;  // the daemon's format word; mask the fields before comparing
    int rate;             // the daemon's sample rate in Hz
};

// Default format the library assumes when no server answers: 44100 Hz, 16-bit stereo.
extern int esd_audio_rate;
extern esd_format_t esd_audio_format;
// The local playback device of the fallback (ALSA name); null means "default".
extern const char* esd_audio_device;

// Connects to the server named by host (null: $ESPEAKER; null or empty, "localhost" or this
// machine's name: the local Unix socket first), then TCP "host[:port]" (empty host 127.0.0.1,
// port 16001). Sends the key and the byte-order marker. Returns the socket, or -1 with errno set
// when no server was reached or the server refused.
int esd_open_sound(const char* host);
// SERVER_INFO on an open connection. Returns a record to release with esd_free_server_info, or
// null when the server did not answer.
esd_server_info* esd_get_server_info(int esd);
void esd_free_server_info(esd_server_info* info);
// Closes a connection or play stream; nothing is sent. The local device plays what it holds first
// (a signal ends that wait and drops the rest).
int esd_close(int esd);
// Opens a connection and sends STREAM_PLAY (format, rate, name zero-padded to 128 bytes). Every
// byte written to the returned socket afterwards is PCM. Returns -1 on failure.
int esd_play_stream(esd_format_t format, int rate, const char* host, const char* name);
// esd_play_stream with host defaulting to $ESPEAKER. When no server takes the stream and no host
// was named, opens esd_audio_device at format (with the device-only 8-bit kinds) and rate
// instead and returns its handle: a descriptor of its own that only the calls below use. -1 when
// neither opens; esd_device_error then tells whether the device was tried.
int esd_play_stream_fallback(esd_format_t format, int rate, const char* host, const char* name);
// ALSA's negative error code from the last fallback's device attempt; 0 when the last
// esd_play_stream_fallback did not try the device (or it opened).
int esd_device_error();
// Name of the device the last fallback tried or opened ("default" for a null esd_audio_device).
const char* esd_device_name();
// Where the last connection that esd_open_sound made went: the Unix socket path or "host:port".
const char* esd_last_server();

// True when esd is the handle of the local device rather than a server's socket.
bool esd_is_local_device(int esd);
// Writes len PCM bytes to a play stream or the local device, all of them unless a signal or a
// wait of ESD_STREAM_WAIT_MS without progress intervenes: then the bytes taken so far, or -1 with
// errno EINTR when there were none. Other failures -1 with errno (EPIPE for a server that went
// away; SIGPIPE is never raised).
int esd_write_stream(int esd, const unsigned char* buf, int len);
// Closes at once without waiting: the local device drops what it has not played yet.
int esd_close_discarding(int esd);
// ENC_* mask the local device takes at channels and rate, or -1 (also for a server's socket).
int esd_device_formats(int esd, int channels, long rate);
