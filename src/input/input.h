// Input streams: the reader interface with the memory-mapped and the plain descriptor readers,
// the HTTP stream client and the ID3v1 tag display.
// SPDX-License-Identifier: MIT
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tags/tags.h"

#include "frame/stream_source.h"

extern reader mapped_reader;
extern reader file_reader;

// Opens path (null: the descriptor fd, or standard input when fd < 0), offers it to the readers
// in order and prints a trailing ID3v1 tag. Returns INPUT_OPENED; INPUT_FAILED when the input
// cannot be opened (its message printed, failed_inputs counted); INPUT_PLAYLIST when a URL
// turned out to be a playlist outside remote control (its entries are played next, see
// begin_remote_playlist). A URL whose connection an interrupt broke off gives an input that
// ends at once.
int open_input(const char* path, int fd);
inline constexpr int INPUT_FAILED = 0;
inline constexpr int INPUT_OPENED = 1;
inline constexpr int INPUT_PLAYLIST = 2;
// Inputs of the run that could not be opened or read; the exit status is 1 when there were any.
extern int32_t failed_inputs;
// The errno of the last open_input that gave INPUT_FAILED (EIO when the reason was not a
// system error, such as an HTTP status), for the remote control's "@E" reply.
extern int input_failure_errno;

// ---- HTTP stream client ----
// The schemes the client opens; the prefix is recognised in any case ("HTTPS://x" is a URL).
inline constexpr char HTTP_URL_PREFIX[] = "http://";
inline constexpr char HTTPS_URL_PREFIX[] = "https://";
// Characters of the "http://" or "https://" prefix of name (any case), 0 for other names.
size_t url_prefix_chars(const char* name);
inline bool is_http_url(const char* name) {
    return url_prefix_chars(name) != 0;
}
inline bool is_https_url(const char* name) {
    return url_prefix_chars(name) == sizeof HTTPS_URL_PREFIX - 1;
}
extern const char* proxy_setting;   // -p, or null
extern const char* auth_setting;    // -u, or null
// Set by the driver: while it points at a non-zero flag, header reading and the TLS handshake
// end as interrupted even when bytes keep arriving.
extern const volatile sig_atomic_t* input_interrupt_flag;
// True once that flag is set: the loops of the inputs that take bytes without giving audio (a
// playlist line) ask, so that an interrupt ends them even while bytes keep arriving.
inline bool input_interrupted() {
    return input_interrupt_flag != nullptr && *input_interrupt_flag != 0;
}

struct http_stream;
// Results of open_http_stream.
inline constexpr int HTTP_OPENED = 1;
inline constexpr int HTTP_FAILED = 0;        // the message is printed; the input is not played
inline constexpr int HTTP_INTERRUPTED = -1;  // a signal broke off the lookup, the connection,
                                             // the handshake or the wait for the headers
// Opens an "http://" or "https://" URL: *opened gets a stream positioned at the response body
// (close it with http_stream_close). Failures of this one input print their message and give
// HTTP_FAILED; conditions that are not about the input (memory, the proxy setting) end the
// program.
int open_http_stream(const char* url, http_stream** opened);
// The network calls of the client; tests and the fuzz target put in their own.
struct http_transport {
    // A connected socket, HTTP_INTERRUPTED when a signal broke off the wait for the server, or
    // HTTP_CONNECT_FAILED with the system error report printed.
    int (*connect_to)(uint32_t address, unsigned port);
    long (*send_bytes)(int fd, const char* data, size_t length);  // send()'s result and errno
    long (*receive_bytes)(int fd, char* data, size_t length);     // read()'s result and errno
    // 1 found (*address in network order), 0 unknown, HTTP_INTERRUPTED when a signal broke off
    // the lookup.
    int (*look_up_host)(const char* host, uint32_t* address);
};
extern http_transport http_io;
inline constexpr int HTTP_CONNECT_FAILED = -2;

inline constexpr int URL_CREDENTIALS_BYTES = 256;  // user:password from a URL, with its NUL
inline constexpr int URL_WORK_BYTES = 1024;        // a URL or redirection target, with its NUL
inline constexpr int BASE64_TEXT_BYTES = 1024;     // the encoded authorization, with its NUL
inline constexpr unsigned HTTP_INVALID_PORT = 65536;  // a URL's port outside 0 .. 65535

// Splits "[http[s]://]host[:port][/path]": *host gets a new copy of the host (the caller frees
// it; null when the copy fails), *address the IPv4 address in network byte order, *port the port
// (80 without one, 443 for an "https://" URL, HTTP_INVALID_PORT for a number outside 0 .. 65535), *path the path inside
// text (empty at its end). Returns 1, 0 when the host cannot be resolved, or HTTP_INTERRUPTED
// when a signal broke off its lookup (the result tells an interrupt, not errno).
int split_host_port(const char* text, char** host, uint32_t* address, unsigned* port,
                    const char** path);
// ---- HTTP response reading, on any byte source (a socket, or memory in tests and fuzzing) ----
inline constexpr int HTTP_BYTE_READ = 1;         // results of an http_byte_function
inline constexpr int HTTP_BYTE_END = 0;          // end of data or a read error
inline constexpr int HTTP_BYTE_INTERRUPTED = 2;  // a signal broke off the wait
// Puts the next byte of the response into *byte.
using http_byte_function = int (*)(void* source, char* byte);

// Results of read_http_response besides HTTP_INTERRUPTED.
inline constexpr int HTTP_SUCCESS = 1;          // status 2xx, or a status line without a space
inline constexpr int HTTP_REDIRECTION = 2;      // status 3xx; location holds the target, if any
inline constexpr int HTTP_REQUEST_FAILED = 3;   // another status; status_text points at it
inline constexpr int HTTP_READ_FAILED = 4;      // the data ended inside the headers
inline constexpr int HTTP_TARGET_TOO_LONG = 5;  // a Location target of URL_WORK_BYTES or more
inline constexpr int HTTP_HEADERS_TOO_LONG = 6;  // a line or all the lines beyond their bound
inline constexpr int HTTP_LINE_BYTES = 1040;    // a Location line with the longest target
// Bounds of a response's header part: a server cannot keep the client reading headers forever.
inline constexpr long HTTP_HEADER_LINE_MAX_BYTES = 8192;    // one line, its line end included
inline constexpr long HTTP_HEADERS_MAX_BYTES = 64 * 1024;  // status line and all header lines
inline constexpr int HTTP_CONTENT_TYPE_BYTES = 128;  // the media type, cut to fit, with its NUL
inline constexpr int ICY_NAME_BYTES = 256;           // the station name, cut to fit, with its NUL
inline constexpr long ICY_METAINT_MAX = 1L << 24;    // larger intervals are not taken

struct http_response {
    char line[HTTP_LINE_BYTES];     // the last line read, cut to fit, NUL-terminated
    int32_t line_cut;               // 1 when that line was longer than the buffer
    const char* status_text;        // inside line: the status after the first space
    char location[URL_WORK_BYTES];  // the last Location header's target, or empty
    char content_type[HTTP_CONTENT_TYPE_BYTES];  // Content-Type without parameters, lower case
    char icy_name[ICY_NAME_BYTES];               // icy-name, or empty
    long icy_metaint;  // icy-metaint: audio bytes between metadata blocks, 0 none or invalid
};
// Reads the status line and the header lines up to the empty line. Header names are compared
// without regard to case. Returns HTTP_SUCCESS, HTTP_REDIRECTION, HTTP_REQUEST_FAILED,
// HTTP_READ_FAILED, HTTP_TARGET_TOO_LONG, HTTP_HEADERS_TOO_LONG or HTTP_INTERRUPTED; prints
// nothing.
int read_http_response(http_byte_function next_byte, void* source, http_response* response);
// The URL a redirection target names, resolved against the URL requested (RFC 3986, 5.2: an
// "http://" URL as it is, "//host/p", "/p", "p", "../p", "?q"; fragments dropped) into url
// (URL_WORK_BYTES; may be base itself); "https://" targets as "http://" ones, "//host/p" keeps
// the scheme of base. Returns 1, 0 for another scheme, -1 when it would not fit.
int resolve_location(const char* base, const char* target, char* url);

// Moves the "user:password" in front of an '@' before the first '/' of the host part out of
// work_copy into credentials (URL_CREDENTIALS_BYTES; emptied first). Returns 1 when taken, 0
// when there are none, -1 when they would not fit (work_copy is then left as it was).
int take_url_credentials(char* work_copy, char* credentials);
// The name as it may be shown: a URL loses the user name and password in front of its host
// ("http://user:pw@host/a" is shown as "http://host/a"), and control characters are blanked as
// by printable_text.
std::string displayed_name(const char* name);
// Writes the Base64 text (RFC 4648 alphabet, '=' padding) of length bytes into out (capacity
// bytes, NUL included). Returns the text length, or -1 when it would not fit.
int encode_base64(const char* data, size_t length, char* out, size_t capacity);

// ---- HTTP streams: a socket or a TLS session on it, read ahead, ICY blocks taken out ----
// Bytes of an ICY metadata block: a length byte n, then 16 * n bytes (NUL padding).
inline constexpr int ICY_BLOCK_MAX_BYTES = 255 * 16;
inline constexpr int ICY_TITLE_BYTES = ICY_BLOCK_MAX_BYTES + 1;
inline constexpr int HTTP_STREAM_BUFFER_BYTES = 16384;

struct tls_session;

struct http_stream {
    int fd;                    // the connected socket
    tls_session* tls;          // the TLS session on it, or null for "http://"
    unsigned char buffer[HTTP_STREAM_BUFFER_BYTES];  // read ahead of the consumer
    size_t start;              // next unread byte of buffer
    size_t end;                // end of the bytes in buffer
    long icy_interval;         // audio bytes between metadata blocks, 0 without blocks
    long icy_audio_left;       // audio bytes before the next block's length byte
    int icy_block_bytes;       // bytes of the block being read, -1 before its length byte
    int icy_block_have;        // bytes of it read so far
    char icy_block[ICY_BLOCK_MAX_BYTES];
    char shown_title[ICY_TITLE_BYTES];  // the last StreamTitle shown, empty before the first
    char content_type[HTTP_CONTENT_TYPE_BYTES];  // of the response, lower case, or empty
    char icy_name[ICY_NAME_BYTES];               // of the response, or empty
};
// A stream on a connected socket (plain); null when memory runs out.
http_stream* http_stream_open(int fd);
// Up to length raw bytes (the read-ahead first): > 0 bytes, 0 end of data, -1 with errno set
// (EINTR: interrupted).
long http_stream_read_raw(http_stream* s, void* data, size_t length);
// The http_byte_function of a stream: one byte of the response's header part.
int http_stream_byte(void* stream, char* byte);
// Writes all of data: 1, or -1 with errno set (no SIGPIPE).
int http_stream_write(http_stream* s, const char* data, size_t length);
// Up to length body bytes with ICY metadata blocks taken out (each new StreamTitle shown):
// > 0, 0 at the end of the stream (also when it ends inside a block), -1 with errno set.
long http_stream_read(http_stream* s, unsigned char* data, size_t length);
// A buffered text stream on the body; closing it closes the stream. Null on failure.
FILE* http_stream_file(http_stream* s);
void http_stream_close(http_stream* s);

// The StreamTitle of an ICY metadata block (bytes long, NUL padding): the text after
// "StreamTitle=", quoted ('...' up to "';", or to the block's end when the quote is not closed)
// or bare (up to ';'). Returns 1 with title (ICY_TITLE_BYTES) filled, 0 when there is none.
int icy_stream_title(const char* block, size_t bytes, char* title);
// Where the ICY lines go: the remote control sets its sender ("@I " in front); null: standard
// error unless quiet.
using stream_info_function = void (*)(const char* line);
extern stream_info_function stream_info_sink;
// Shows "ICY-NAME: name" (standard error, unless quiet).
void show_icy_name(const char* name);
// Shows "ICY-META: StreamTitle='title';" through stream_info_sink or on standard error.
void show_icy_title(const char* title);
// Text from a server or a list as it may be shown: UTF-8 or (when not valid UTF-8) Latin-1, as
// terminal_text shows it.
std::string displayable_text(const char* text, size_t bytes);

// ---- TLS (OpenSSL): TLS 1.2 and later, server name indication, the certificate checked
// against the default store (SSL_CERT_FILE / SSL_CERT_DIR select another) and the host name ----
// Results of tls_begin besides HTTP_INTERRUPTED.
inline constexpr int TLS_STARTED = 1;
inline constexpr int TLS_REFUSED = 0;  // *reason says why (the certificate, the handshake)
int tls_begin(http_stream* s, const char* host, std::string* reason);
// The operations of the session of a stream; results as read and write give them (EINTR for an
// interrupt, EIO for a TLS failure; 0 at the end of data).
long tls_read(tls_session* t, void* data, size_t length);
long tls_write(tls_session* t, const void* data, size_t length);
void tls_end(tls_session* t);

// ---- Untrusted text ----
// Text from outside (tag fields, a server's status text and headers, playlist entries and the
// names in them) as it may be shown on a terminal or in a remote-control reply: every control
// character (the C0 range, line ends and escape included, and DEL) becomes a blank, so that no
// escape sequence reaches the terminal and no reply line is cut in two. Other bytes (UTF-8,
// Latin-1) stay as they are. In place over length bytes, or as a copy.
void blank_control_characters(char* text, size_t length);
std::string printable_text(std::string_view text);

// ---- Play order ----
inline constexpr int PLAYLIST_ENTRY_CHARS = 1022;  // longest playlist entry
inline constexpr int PLAYLIST_ENTRY_BYTES = PLAYLIST_ENTRY_CHARS + 2;
// Reads one line of a playlist (any stdio stream: a file, a socket, memory) and puts its entry,
// the text before the first tab, carriage return or line feed with every backslash turned into
// '/', into entry (PLAYLIST_ENTRY_BYTES). Returns 1 for a line, 0 at the end of the stream, -1
// for a line whose entry is longer than PLAYLIST_ENTRY_CHARS (read to its end; entry empty).
int read_playlist_line(FILE* list, char* entry);
// Called once at start-up with the index of the first input name in argv (the first argument
// after the options): collects all names in shuffle and random modes.
void prepare_play_order(int argc, char** argv, int first_name);
// The next input name from the playlist, then the remaining arguments; null when exhausted.
const char* next_input_name(int argc, char** argv);
// The driver's next input: next_input_name in order, else from the collected list (shuffled
// once, or drawn at random without end); null when there is none.
const char* choose_next_input(int argc, char** argv);
// The entries a playlist may give before the rest is left out: an endless list from a server
// is never collected without bound.
inline constexpr int PLAYLIST_MAX_ENTRIES = 100000;
// Whether a URL names a playlist by its path (.pls, .m3u, .m3u8, any case) or its reply's media
// type (audio/x-scpls, audio/x-mpegurl, audio/mpegurl).
bool is_playlist_url(const char* url);
bool is_playlist_type(const char* content_type);
// Makes the opened stream of url the playlist whose entries come next (before the rest of the
// list that named it and the arguments). Takes the stream.
void begin_remote_playlist(http_stream* s, const char* url);
// The title the playlist gave the name last returned (#EXTINF, TitleN=), or empty.
const char* playlist_entry_title();
// One PLS line: "FileN=" or "TitleN=" (key in any case) with N >= 1. Returns 1 with *number and
// *is_file set and *value pointing at the value (line ends and trailing blanks left out,
// *value_chars long); 0 for another line.
int parse_pls_line(const char* line, long* number, int* is_file, const char** value,
                   size_t* value_chars);
// The title of an "#EXTINF:seconds,title" line, or null for another line.
const char* extinf_title(const char* line);
// Fills shuffle_order with a permutation of 0 .. count - 1, seeded from the system's random
// source.
void build_shuffle_order(int count);

// ---- ID3v1 tag ----
inline constexpr int ID3V1_GENRE_OFFSET = 127;  // the genre number, the tag's last byte
// Prints title, artist, album, year, comment and genre unless quiet (show_stream_tags for a
// stream with this tag alone).
void show_id3_tag(const unsigned char* tag);
// The name of an ID3v1 genre number; "Unknown" above the last known genre (147).
const char* id3_genre_name(unsigned number);
// The texts of a 128-byte ID3v1 tag (ID3v1.1 track number included), Latin-1 made UTF-8; each
// field ends at its first NUL byte; the genre is the number's name.
void read_id3v1_fields(const unsigned char* tag, tag_texts* fields);

// ---- Text from streams, fit to be shown ----
// The text as UTF-8 that is safe to show: ill-formed bytes become U+FFFD, control characters
// (C0 and DEL as blank_control_characters has them, and the C1 controls U+0080..U+009F) blanks.
std::string printable_utf8(std::string_view text);
std::string latin1_to_utf8(std::string_view text);
// Text that is UTF-8 or (when not well-formed UTF-8) Latin-1, as UTF-8.
std::string utf8_or_latin1(std::string_view text);
bool is_utf8(std::string_view text);            // well-formed UTF-8 (ASCII included)
size_t utf8_characters(std::string_view text);  // characters of well-formed UTF-8
// The longest start of text (well-formed UTF-8) of at most max_bytes that ends between characters.
std::string utf8_prefix(std::string_view text, size_t max_bytes);
// printable_utf8(text) cut between characters to at most width_bytes, padded with blanks to
// exactly width_bytes: a fixed column of the remote-control lines.
std::string utf8_column(std::string_view text, size_t width_bytes);
// printable_utf8(text) in the character set of the program's locale (LC_CTYPE), characters it
// cannot hold shown as "?", padded with blanks to width_characters characters.
std::string terminal_text(std::string_view text, size_t width_characters = 0);

// ---- The tags of the open input ----
// One tag of each kind per stream: an ID3v2 tag at the start (or, in a seekable file, one with
// a footer at the end), an APE tag at the end and an ID3v1 tag in the last 128 bytes.
inline constexpr int TAG_KIND_ID3V2 = 0;
inline constexpr int TAG_KIND_APE = 1;
inline constexpr int TAG_KIND_ID3V1 = 2;
inline constexpr int TAG_KINDS = 3;  // in the order fields are preferred
struct stream_tags {
    tag_texts kinds[TAG_KINDS];  // the texts of each kind read
    int32_t found;               // bit 1 << kind for each kind read
    int32_t complete;            // 1 when no tag can come any more (read from a file's ends, or the
                                 // start of a pipe has been read)
};
extern stream_tags input_tags;
// Clears input_tags for a new input.
void reset_stream_tags();
// Reads one tag's bytes into input_tags (the first tag of a kind counts); ID3v1 is its 128 bytes.
void take_tag(int kind, const unsigned char* bytes, size_t size);
// The frame layer's sink for the ID3v2 tag at the start of a stream that cannot seek: collects
// at most TAG_MAX_BYTES of it, then reads it, marks input_tags complete and shows the tags.
void take_leading_tag_bytes(const unsigned char* bytes, int count, int is_last);

// The fields shown: for each, the first non-empty one of ID3v2, APE, ID3v1 (UTF-8, as recorded).
struct shown_tag {
    std::string title, artist, album, year, comment, genre, track;
};
shown_tag merged_tag(const stream_tags& tags);
// The name of a genre as tags write it: a name, an ID3v1 number ("17", "(17)", through the
// table of id3_genre_name), "(17)Refinement" (the refinement), "RX" / "CR" (Remix, Cover).
std::string genre_text(const std::vector<std::string>& genres);
// The ReplayGain a tag of input_tags records (ID3v2 TXXX frames before APE items): the track
// gain ("REPLAYGAIN_TRACK_GAIN", "-6.02 dB") and its peak, or with album the album's. Returns 1
// with *gain_db and *peak (0 when none is recorded), 0 when no tag records that gain.
int recorded_replay_gain(const stream_tags& tags, int album, double* gain_db, double* peak);
// Prints the three tag lines of input_tags on standard error unless quiet or no tag was found.
void show_stream_tags();
// The text of the remote-control line "I ID3:" for input_tags in fixed columns (title, artist,
// album 30 bytes, year 4, comment 30, then the genre), or empty when no tag with a text to show
// was found.
std::string remote_tag_text();
