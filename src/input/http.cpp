// HTTP/1.0 stream client: turns an "http://" URL into a TCP/IPv4 socket positioned at the first
// byte of the response body, directly or through a proxy, with Basic authorization (Base64 of
// RFC 4648) and up to five redirections. Every failure ends the program.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "input/input.h"

const char* proxy_setting = nullptr;
const char* auth_setting = nullptr;

namespace {

constexpr unsigned DEFAULT_PORT = 80;
constexpr unsigned MAX_PORT = 65535;
constexpr int MAX_REDIRECTIONS = 5;
// The request buffer starts at 1024 bytes, or at the URL's length plus 200 for URLs of more
// than 824 characters, and grows when a request needs more (a long redirection target, a long
// invocation name).
constexpr size_t REQUEST_START_BYTES = 1024;
constexpr size_t REQUEST_LONG_URL_CHARS = 824;
constexpr size_t REQUEST_HEADROOM_BYTES = 200;
// "Location:" and the one character after the colon come before the target.
constexpr size_t LOCATION_OFFSET = 10;
// A response line holds a Location line with the longest target the work copy takes, its CR LF
// and the NUL; longer lines keep their beginning, the rest is read and dropped.
constexpr size_t RESPONSE_LINE_BYTES = LOCATION_OFFSET + URL_WORK_BYTES + 2;
// The longest text whose Base64 form fits BASE64_TEXT_BYTES with its NUL.
constexpr int MAX_AUTH_CHARS = (BASE64_TEXT_BYTES - 1) / 4 * 3;
static_assert(4 * ((URL_CREDENTIALS_BYTES - 1 + 2) / 3) < BASE64_TEXT_BYTES,
              "URL credentials always fit the Base64 area");

// The environment variables naming a proxy, in the order they are looked up.
constexpr const char* PROXY_VARIABLES[] = {"MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY"};

constexpr char OUT_OF_MEMORY[] = "malloc() failed, out of memory.\n";

// Decided by the first request of the run and kept.
bool proxy_decided = false;
bool proxy_direct = true;    // no proxy: connect to the URL's host
uint32_t proxy_address = 0;  // network byte order
unsigned proxy_port = 0;

char url_credentials[URL_CREDENTIALS_BYTES];

const char* after_url_prefix(const char* text) {
    return is_http_url(text) ? text + HTTP_URL_PREFIX_CHARS : text;
}
char* after_url_prefix(char* text) {
    return const_cast<char*>(after_url_prefix(static_cast<const char*>(text)));
}

// Where the credentials of text (after its optional prefix) end: the "@" that follows them, or
// null when there are none (no "@", or a "/" before it: then the "@" belongs to the path).
const char* credentials_at(const char* rest) {
    const char* at = std::strchr(rest, '@');
    if (!at || rest + std::strcspn(rest, "/") < at) return nullptr;
    return at;
}

// Drops the credentials of a URL without keeping them (a redirection target's, a proxy text's).
void drop_credentials(char* url) {
    char* rest = after_url_prefix(url);
    if (const char* at = credentials_at(rest)) std::memmove(rest, at + 1, std::strlen(at + 1) + 1);
}

// The host part of "[http://]host[:port][/path]" without resolving it.
struct host_part {
    const char* host;   // first character of the host
    size_t host_chars;  // up to the first NUL, ':' or '/'
    unsigned port;      // DEFAULT_PORT without one, HTTP_INVALID_PORT outside 0 .. 65535
    const char* path;   // the first '/' of the path, or the end of the text
};

host_part parse_host_part(const char* text) {
    host_part part;
    part.host = after_url_prefix(text);
    part.host_chars = std::strcspn(part.host, ":/");
    const char* end = part.host + part.host_chars;
    part.port = DEFAULT_PORT;
    part.path = end;
    if (*end == ':') {
        long value = std::strtol(end + 1, nullptr, 10);
        part.port = value >= 0 && value <= long(MAX_PORT) ? unsigned(value) : HTTP_INVALID_PORT;
        const char* slash = std::strchr(end + 1, '/');
        part.path = slash ? slash : end + std::strlen(end);
    }
    return part;
}

bool same_server(const host_part& a, const host_part& b) {
    return a.port == b.port && a.host_chars == b.host_chars &&
           strncasecmp(a.host, b.host, a.host_chars) == 0;
}

// The request being built; grows as needed so that no request is written past its buffer.
struct request_text {
    char* text;
    size_t length;    // without the NUL
    size_t capacity;  // bytes allocated
};

// Makes room for at least bytes in all (at least doubling what is there).
void reserve(request_text& request, size_t bytes) {
    if (bytes <= request.capacity) return;
    size_t capacity = request.capacity * 2;
    if (capacity < bytes) capacity = bytes;
    char* grown = static_cast<char*>(std::realloc(request.text, capacity));
    if (!grown) fatal(OUT_OF_MEMORY);
    request.text = grown;
    request.capacity = capacity;
}

void append(request_text& request, const char* piece) {
    size_t bytes = std::strlen(piece);
    reserve(request, request.length + bytes + 1);
    std::memcpy(request.text + request.length, piece, bytes + 1);
    request.length += bytes;
}

void decide_proxy() {
    proxy_decided = true;
    const char* text = proxy_setting;
    if (!text) {
        for (const char* name : PROXY_VARIABLES)
            if ((text = std::getenv(name))) break;
    }
    if (!text || text[0] == '\0' || std::strcmp(text, "none") == 0) {
        proxy_direct = true;
        return;
    }
    // A user name in front of the proxy host is passed over, so that it is neither taken for
    // the host nor shown in a message.
    const char* rest = after_url_prefix(text);
    if (const char* at = credentials_at(rest)) rest = at + 1;
    char* host = nullptr;
    if (!split_host_port(rest, &host, &proxy_address, &proxy_port))
        fatal("Unknown proxy host \"%s\".\n", host ? host : "");
    std::free(host);
    if (proxy_port == HTTP_INVALID_PORT) fatal("Invalid port number of the HTTP proxy.\n");
    proxy_direct = false;
}

int connect_socket(uint32_t address, unsigned port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) fatal_system_error("socket");
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr.s_addr = address;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) < 0)
        fatal_system_error("connect");
    return fd;
}

// Writes all of data; a peer that has gone away gives an error report, not SIGPIPE.
void write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t written = http_io.send_bytes(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            fatal_system_error("write");
        }
        if (written == 0) fatal("write: %s\n", "socket closed unexpectedly");
        data += written;
        length -= size_t(written);
    }
}

// Reads one response line up to and including its line feed, one byte per read so that nothing
// of the body is consumed. Keeps at most RESPONSE_LINE_BYTES - 1 bytes in line (NUL-terminated);
// returns the count kept and sets *cut when more arrived.
size_t read_response_line(int fd, char* line, bool* cut) {
    size_t kept = 0;
    *cut = false;
    for (;;) {
        char byte;
        ssize_t got = http_io.receive_bytes(fd, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1) fatal("Error reading from socket or unexpected EOF.\n");
        if (kept + 1 < RESPONSE_LINE_BYTES)
            line[kept++] = byte;
        else
            *cut = true;
        if (byte == '\n') break;
    }
    line[kept] = '\0';
    return kept;
}

// Sends without SIGPIPE: a peer that has gone away gives an error report instead.
long send_to_socket(int fd, const char* data, size_t length) {
    return send(fd, data, length, MSG_NOSIGNAL);
}

long read_from_socket(int fd, char* data, size_t length) {
    return read(fd, data, length);
}

int look_up_address(const char* host, uint32_t* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return 0;
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return 1;
}

enum response_kind { RESPONSE_SUCCESS, RESPONSE_REDIRECTION };

// Reads the status line and the header lines; a Location target goes into work_copy.
response_kind read_response(int fd, char* work_copy) {
    char line[RESPONSE_LINE_BYTES];
    bool cut;
    read_response_line(fd, line, &cut);
    response_kind kind = RESPONSE_SUCCESS;
    if (const char* space = std::strchr(line, ' ')) {
        if (space[1] == '3')
            kind = RESPONSE_REDIRECTION;
        else if (space[1] != '2')
            fatal("HTTP request failed: %s%s", space + 1, cut ? "\n" : "");
    }
    for (;;) {
        size_t length = read_response_line(fd, line, &cut);
        if (line[0] == '\r' || line[0] == '\n') return kind;
        if (std::strncmp(line, "Location:", 9) != 0) continue;
        size_t start = length < LOCATION_OFFSET ? length : LOCATION_OFFSET;
        size_t chars = std::strcspn(line + start, "\r\n");
        if (cut || chars >= size_t(URL_WORK_BYTES))
            fatal("HTTP relocation target too long (at most %d characters).\n", URL_WORK_BYTES - 1);
        std::memcpy(work_copy, line + start, chars);
        work_copy[chars] = '\0';
    }
}

}  // namespace

http_transport http_io = {connect_socket, send_to_socket, read_from_socket, look_up_address};

const char* split_host_port(const char* text, char** host, uint32_t* address, unsigned* port) {
    host_part part = parse_host_part(text);
    *host = strndup(part.host, part.host_chars);
    if (!*host) return nullptr;
    if (std::strspn(*host, "0123456789.") == part.host_chars) {
        *address = inet_addr(*host);
        if (*address == INADDR_NONE) return nullptr;
    } else {
        if (http_io.look_up_host(*host, address) != 1) return nullptr;
    }
    *port = part.port;
    return part.path;
}

int take_url_credentials(char* work_copy, char* credentials) {
    credentials[0] = '\0';
    char* rest = after_url_prefix(work_copy);
    const char* at = credentials_at(rest);
    if (!at) return 0;
    size_t chars = size_t(at - rest);
    if (chars >= size_t(URL_CREDENTIALS_BYTES)) return -1;
    std::memcpy(credentials, rest, chars);
    credentials[chars] = '\0';
    std::memmove(rest, at + 1, std::strlen(at + 1) + 1);
    return 1;
}

int encode_base64(const char* data, size_t length, char* out, size_t capacity) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t needed = 4 * ((length + 2) / 3);
    if (needed + 1 > capacity) return -1;
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    char* o = out;
    for (size_t i = 0; i < length; i += 3) {
        size_t left = length - i;
        uint32_t group = uint32_t(in[i]) << 16;
        if (left > 1) group |= uint32_t(in[i + 1]) << 8;
        if (left > 2) group |= in[i + 2];
        *o++ = alphabet[(group >> 18) & 63];
        *o++ = alphabet[(group >> 12) & 63];
        *o++ = left > 1 ? alphabet[(group >> 6) & 63] : '=';
        *o++ = left > 2 ? alphabet[group & 63] : '=';
    }
    *o = '\0';
    return int(needed);
}

int open_http_stream(const char* url) {
    if (!proxy_decided) decide_proxy();

    size_t url_chars = std::strlen(url);
    // One request buffer serves the whole run; it only grows.
    static request_text request{};
    reserve(request, url_chars > REQUEST_LONG_URL_CHARS ? url_chars + REQUEST_HEADROOM_BYTES
                                                        : REQUEST_START_BYTES);

    char work_copy[URL_WORK_BYTES];
    if (url_chars >= size_t(URL_WORK_BYTES))
        fatal("URL too long (at most %d characters).\n", URL_WORK_BYTES - 1);
    std::memcpy(work_copy, url, url_chars + 1);
    if (take_url_credentials(work_copy, url_credentials) < 0)
        fatal("User name and password in the URL too long (at most %d characters).\n",
              URL_CREDENTIALS_BYTES - 1);

    // The authorization goes to the server of this first URL only, never to another one a
    // redirection names.
    const char* secret = url_credentials[0] ? url_credentials : auth_setting;
    char authorization[BASE64_TEXT_BYTES];
    if (secret &&
        encode_base64(secret, std::strlen(secret), authorization, sizeof authorization) < 0)
        fatal("HTTP authentication string too long (at most %d characters).\n", MAX_AUTH_CHARS);
    char first_host[URL_WORK_BYTES];
    host_part first = parse_host_part(work_copy);
    std::memcpy(first_host, first.host, first.host_chars);
    first.host = first_host;

    for (int redirections = 0;; ++redirections) {
        request.length = 0;
        uint32_t address = proxy_address;
        unsigned port = proxy_port;
        append(request, "GET ");
        char* host = nullptr;
        if (proxy_direct) {
            const char* path = split_host_port(work_copy, &host, &address, &port);
            if (!path) {
                char shown[URL_WORK_BYTES];
                std::snprintf(shown, sizeof shown, "%s", host ? host : "");
                std::free(host);
                fatal("Unknown host \"%s\".\n", shown);
            }
            append(request, path[0] ? path : "/");
        } else {
            if (!is_http_url(work_copy)) append(request, HTTP_URL_PREFIX);
            append(request, work_copy);
        }
        append(request, " HTTP/1.0\r\nUser-Agent: ");
        append(request, program_name);
        append(request, "/" QUOBEL_VERSION "\r\n");
        if (proxy_direct) {
            char port_text[16];
            std::snprintf(port_text, sizeof port_text, ":%u\r\n", port);
            append(request, "Host: ");
            append(request, host);
            append(request, port_text);
            std::free(host);
        }
        append(request, "Accept: audio/mpeg, audio/x-mpegurl, */*\r\n");
        if (port == HTTP_INVALID_PORT) fatal("Invalid port number in the URL.\n");

        int fd = http_io.connect_to(address, port);
        if (secret && same_server(parse_host_part(work_copy), first)) {
            append(request, "Authorization: Basic ");
            append(request, authorization);
            append(request, "\r\n");
        }
        append(request, "\r\n");
        write_all(fd, request.text, request.length);

        work_copy[0] = '\0';
        if (read_response(fd, work_copy) == RESPONSE_SUCCESS) return fd;
        close(fd);
        if (work_copy[0] == '\0' || redirections >= MAX_REDIRECTIONS)
            fatal("Too many HTTP relocations.\n");
        if (!is_http_url(work_copy))
            fatal("HTTP relocation to a location that is not an http:// URL.\n");
        drop_credentials(work_copy);
    }
}

std::string displayed_name(const char* name) {
    if (!is_http_url(name)) return name;
    const char* rest = name + HTTP_URL_PREFIX_CHARS;
    const char* at = std::strchr(rest, '@');
    const char* slash = std::strchr(rest, '/');
    if (!at || (slash && slash < at)) return name;
    return std::string(HTTP_URL_PREFIX) + (at + 1);
}
