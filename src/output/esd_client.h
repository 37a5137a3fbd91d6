// The ESD sound-server client calls the ESD driver (audio_esd) makes, speaking the EsounD 0.2
// wire protocol: Unix-domain socket or TCP, key handshake, SERVER_INFO and STREAM_PLAY.
// Used only inside src/output.
#pragma once

using esd_format_t = int;

// Format word fields and values (EsounD's esd.h numbering).
inline constexpr esd_format_t ESD_MASK_BITS = 0x000F;
inline constexpr esd_format_t ESD_MASK_CHAN = 0x00F0;
inline constexpr esd_format_t ESD_MASK_MODE = 0x0F00;
inline constexpr esd_format_t ESD_MASK_FUNC = 0xF000;
inline constexpr esd_format_t ESD_BITS8 = 0x0000;
inline constexpr esd_format_t ESD_BITS16 = 0x0001;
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

// Connects to the server named by host (null: $ESPEAKER; null or empty, "localhost" or this
// machine's name: the local Unix socket first), then TCP "host[:port]" (empty host 127.0.0.1,
// port 16001). Sends the key and the byte-order marker. Returns the socket, or -1 with errno set
// when no server was reached or the server refused.
int esd_open_sound(const char* host);
// SERVER_INFO on an open connection. Returns a record to release with esd_free_server_info, or
// null when the server did not answer.
esd_server_info* esd_get_server_info(int esd);
void esd_free_server_info(esd_server_info* info);
// Closes a connection or play stream; nothing is sent.
int esd_close(int esd);
// Opens a connection and sends STREAM_PLAY (format, rate, name zero-padded to 128 bytes). Every
// byte written to the returned socket afterwards is PCM. Returns -1 on failure.
int esd_play_stream(esd_format_t format, int rate, const char* host, const char* name);
// esd_play_stream with host defaulting to $ESPEAKER. There is no local-device fallback: -1 when
// the stream cannot be opened.
int esd_play_stream_fallback(esd_format_t format, int rate, const char* host, const char* name);
