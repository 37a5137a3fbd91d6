// Input streams: the reader interface with the memory-mapped and the plain descriptor readers,
// the HTTP stream client and the ID3v1 tag display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

struct reader;

// The nine reader operations; every one takes the reader first.
struct reader_ops {
    int (*init)(reader* rd);                                  // 0 accepted, -1 refused
    int (*close)(reader* rd);
    int (*read_header)(reader* rd, uint32_t* word);           // 1 read, 0 end of data
    int (*shift_header_byte)(reader* rd, uint32_t* word);     // 1, or 0 at end of data
    long (*skip_bytes)(reader* rd, long count);
    int (*read_body)(reader* rd, unsigned char* buf, int size);  // 1 read, 0 end of data
    int (*step_back_bytes)(reader* rd, long count);              // 0, or -1 on failure
    long (*tell)(reader* rd);
    void (*rewind)(reader* rd);
};

inline constexpr int READER_CLOSE_FD = 1;   // close fd when the reader is closed
inline constexpr int READER_HAS_ID3 = 2;    // an ID3v1 tag was copied into id3_tag
inline constexpr int ID3V1_BYTES = 128;

struct reader {
    reader_ops ops;
    int32_t file_length;               // audio bytes (without a trailing tag), -1 unknown
    int fd;                            // the input's descriptor
    int32_t flags;                     // READER_CLOSE_FD | READER_HAS_ID3
    unsigned char id3_tag[ID3V1_BYTES];
};

extern reader mapped_reader;
extern reader file_reader;
extern reader* current_reader;   // null while no input is open

// Opens path (null: the descriptor fd, or standard input when fd < 0), offers it to the readers
// in order and prints a trailing ID3v1 tag. A path that cannot be opened is fatal; a URL whose
// connection an interrupt broke off gives an input that ends at once.
void open_input(const char* path, int fd);

// ---- HTTP stream client ----
// The scheme the client opens, as written: "HTTP://x" is a file name.
inline constexpr char HTTP_URL_PREFIX[] = "http://";
inline constexpr size_t HTTP_URL_PREFIX_CHARS = sizeof HTTP_URL_PREFIX - 1;
inline bool is_http_url(const char* name) {
    return std::strncmp(name, HTTP_URL_PREFIX, HTTP_URL_PREFIX_CHARS) == 0;
}
extern const char* proxy_setting;   // -p, or null
extern const char* auth_setting;    // -u, or null
// Returns a socket positioned at the response body, or HTTP_INTERRUPTED when a signal broke off
// the name lookup, the connection or the wait for the response headers (the input then ends
// as an interrupted read ends it). Every other failure ends the program.
int open_http_stream(const char* url);
inline constexpr int HTTP_INTERRUPTED = -1;

// The network calls of the client; tests and the fuzz target put in their own.
struct http_transport {
    // A connected socket, or HTTP_INTERRUPTED when a signal broke off the wait for the server;
    // other failures end the program.
    int (*connect_to)(uint32_t address, unsigned port);
    long (*send_bytes)(int fd, const char* data, size_t length);  // send()'s result and errno
    long (*receive_bytes)(int fd, char* data, size_t length);     // read()'s result and errno
    // 1 found (*address in network order), 0 unknown, HTTP_INTERRUPTED when a signal broke off
    // the lookup.
    int (*look_up_host)(const char* host, uint32_t* address);
};
extern http_transport http_io;

inline constexpr int URL_CREDENTIALS_BYTES = 256;  // user:password from a URL, with its NUL
inline constexpr int URL_WORK_BYTES = 1024;        // a URL or redirection target, with its NUL
inline constexpr int BASE64_TEXT_BYTES = 1024;     // the encoded authorization, with its NUL
inline constexpr unsigned HTTP_INVALID_PORT = 65536;  // a URL's port outside 0 .. 65535

// Splits "[http://]host[:port][/path]": *host gets a new copy of the host (the caller frees it;
// null when the copy fails), *address the IPv4 address in network byte order, *port the port
// (80 without one, HTTP_INVALID_PORT for a number outside 0 .. 65535), *path the path inside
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
inline constexpr int HTTP_LINE_BYTES = 1040;    // a Location line with the longest target

struct http_response {
    char line[HTTP_LINE_BYTES];     // the last line read, cut to fit, NUL-terminated
    int32_t line_cut;               // 1 when that line was longer than the buffer
    const char* status_text;        // inside line: the status after the first space
    char location[URL_WORK_BYTES];  // the last Location header's target, or empty
};
// Reads the status line and the header lines up to the empty line, one byte at a time so that
// nothing of the body is taken. Header names are compared without regard to case. Returns
// HTTP_SUCCESS, HTTP_REDIRECTION, HTTP_REQUEST_FAILED, HTTP_READ_FAILED, HTTP_TARGET_TOO_LONG
// or HTTP_INTERRUPTED; prints nothing.
int read_http_response(http_byte_function next_byte, void* source, http_response* response);
// The URL a redirection target names, resolved against the URL requested (RFC 3986, 5.2: an
// "http://" URL as it is, "//host/p", "/p", "p", "../p", "?q"; fragments dropped) into url
// (URL_WORK_BYTES; may be base itself). Returns 1, 0 for another scheme, -1 when it would not fit.
int resolve_location(const char* base, const char* target, char* url);

// Moves the "user:password" in front of an '@' before the first '/' of the host part out of
// work_copy into credentials (URL_CREDENTIALS_BYTES; emptied first). Returns 1 when taken, 0
// when there are none, -1 when they would not fit (work_copy is then left as it was).
int take_url_credentials(char* work_copy, char* credentials);
// The name as it may be shown: an "http://" URL loses the user name and password in front of
// its host ("http://user:pw@host/a" is shown as "http://host/a"); other names are unchanged.
std::string displayed_name(const char* name);
// Writes the Base64 text (RFC 4648 alphabet, '=' padding) of length bytes into out (capacity
// bytes, NUL included). Returns the text length, or -1 when it would not fit.
int encode_base64(const char* data, size_t length, char* out, size_t capacity);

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
// Fills shuffle_order with a permutation of 0 .. count - 1 (seeded by the time of day).
void build_shuffle_order(int count);

// ---- APE tag ----
// An APE tag ends with a 32-byte footer and may begin with a header of the same form: "APETAGEX",
// version, tag size (items and footer, header not counted), item count, flags, 8 reserved
// bytes; the numbers are little-endian 32-bit.
inline constexpr int APE_TAG_HEADER_BYTES = 32;
// The size of a whole APE tag, header included, when block (APE_TAG_HEADER_BYTES) holds a
// well-formed APE header or footer, else -1; *is_header tells which of the two it is. Damaged
// sizes (below one footer, beyond any real tag) give -1.
int64_t ape_tag_bytes(const unsigned char* block, int* is_header);

// ---- ID3v1 tag ----
inline constexpr int ID3V1_GENRE_OFFSET = 127;  // the genre number, the tag's last byte
// Prints title, artist, album, year, comment and genre unless quiet.
void show_id3_tag(const unsigned char* tag);
// The name of an ID3v1 genre number; "Unknown" above the last known genre (147).
const char* id3_genre_name(unsigned number);
