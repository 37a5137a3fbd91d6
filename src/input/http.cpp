// HTTP/1.0 stream client: turns an "http://" or "https://" URL into a stream positioned at the
// first byte of the response body, directly or through a proxy (CONNECT for https), with Basic
// authorization (Base64 of RFC 4648) and up to five redirections, relative targets resolved as
// RFC 3986 does. An interrupt while it waits for the server ends the input; a failure of the
// input prints its message and the input is not played.
// SPDX-License-Identifier: MIT
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "input/input.h"

const char* proxy_setting = nullptr;
const char* auth_setting = nullptr;
const volatile sig_atomic_t* input_interrupt_flag = nullptr;

namespace {

constexpr unsigned DEFAULT_PORT = 80;
constexpr unsigned DEFAULT_TLS_PORT = 443;
constexpr unsigned MAX_PORT = 65535;
constexpr int MAX_REDIRECTIONS = 5;
// The request buffer starts at 1024 bytes, or at the URL's length plus 200 for URLs of more
// than 824 characters, and grows when a request needs more (a long redirection target, a long
// invocation name).
constexpr size_t REQUEST_START_BYTES = 1024;
constexpr size_t REQUEST_LONG_URL_CHARS = 824;
constexpr size_t REQUEST_HEADROOM_BYTES = 200;
constexpr char LOCATION_NAME[] = "location:";  // compared without regard to case
constexpr size_t LOCATION_NAME_CHARS = sizeof LOCATION_NAME - 1;
static_assert(sizeof(http_response::line) >= LOCATION_NAME_CHARS + 1 + URL_WORK_BYTES + 2,
              "a Location line with the longest target fits the line buffer");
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
    return text + url_prefix_chars(text);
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
    unsigned port;      // DEFAULT_PORT (DEFAULT_TLS_PORT) without one, HTTP_INVALID_PORT outside
                        // 0 .. 65535
    const char* path;   // the first '/' of the path, or the end of the text
};

host_part parse_host_part(const char* text) {
    host_part part;
    part.host = after_url_prefix(text);
    part.host_chars = std::strcspn(part.host, ":/");
    const char* end = part.host + part.host_chars;
    part.port = is_https_url(text) ? DEFAULT_TLS_PORT : DEFAULT_PORT;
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

// Returns false when an interrupt broke off the proxy's name lookup; the next request decides
// again.
bool decide_proxy() {
    const char* text = proxy_setting;
    if (!text) {
        for (const char* name : PROXY_VARIABLES)
            if ((text = std::getenv(name))) break;
    }
    if (!text || text[0] == '\0' || std::strcmp(text, "none") == 0) {
        proxy_direct = true;
        proxy_decided = true;
        return true;
    }
    // A user name in front of the proxy host is passed over, so that it is neither taken for
    // the host nor shown in a message.
    const char* rest = after_url_prefix(text);
    if (const char* at = credentials_at(rest)) rest = at + 1;
    char* host = nullptr;
    const char* path = nullptr;
    int split = split_host_port(rest, &host, &proxy_address, &proxy_port, &path);
    if (split == HTTP_INTERRUPTED) {
        std::free(host);
        return false;
    }
    if (split != 1) fatal("Unknown proxy host \"%s\".\n", host ? host : "");
    std::free(host);
    if (proxy_port == HTTP_INVALID_PORT) fatal("Invalid port number of the HTTP proxy.\n");
    proxy_direct = false;
    proxy_decided = true;
    return true;
}

// A connected socket, HTTP_INTERRUPTED when a signal broke off the wait for the server, or
// HTTP_CONNECT_FAILED (reported).
int connect_socket(uint32_t address, unsigned port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        report_system_error("socket");
        return HTTP_CONNECT_FAILED;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr.s_addr = address;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) < 0) {
        // An interrupt ends the input, as it ends a blocked read: the player goes on with the
        // interrupt rule instead of waiting for a server that does not answer.
        if (errno == EINTR) {
            close(fd);
            return HTTP_INTERRUPTED;
        }
        report_system_error("connect");
        close(fd);
        return HTTP_CONNECT_FAILED;
    }
    return fd;
}

// Reads one response line up to and including its line feed into response->line, keeping what
// fits (the rest is read and dropped, and line_cut set). Returns HTTP_BYTE_READ, or the byte
// source's end or interrupt.
// *budget counts down the bytes the header part may still take; a line beyond
// HTTP_HEADER_LINE_MAX_BYTES or beyond the budget gives HTTP_BYTE_TOO_LONG.
constexpr int HTTP_BYTE_TOO_LONG = 3;
int read_response_line(http_byte_function next_byte, void* source, http_response* response,
                       long* budget) {
    size_t kept = 0;
    long line_bytes = 0;
    response->line_cut = 0;
    for (;;) {
        char byte;
        int got = next_byte(source, &byte);
        if (got != HTTP_BYTE_READ) {
            response->line[kept] = '\0';
            return got;
        }
        if (++line_bytes > HTTP_HEADER_LINE_MAX_BYTES || --*budget < 0) {
            response->line[kept] = '\0';
            return HTTP_BYTE_TOO_LONG;
        }
        if (kept + 1 < sizeof response->line)
            response->line[kept++] = byte;
        else
            response->line_cut = 1;
        if (byte == '\n') break;
    }
    response->line[kept] = '\0';
    return HTTP_BYTE_READ;
}

// Sends without SIGPIPE: a peer that has gone away gives an error report instead.
long send_to_socket(int fd, const char* data, size_t length) {
    return send(fd, data, length, MSG_NOSIGNAL);
}

long read_from_socket(int fd, char* data, size_t length) {
    return read(fd, data, length);
}

// The value of a header line whose name (with its colon, in lower case) is name, compared
// without regard to case, blanks around it dropped; null for another header.
const char* header_value(const char* line, const char* name, size_t* chars) {
    const size_t name_chars = std::strlen(name);
    if (strncasecmp(line, name, name_chars) != 0) return nullptr;
    const char* value = line + name_chars;
    value += std::strspn(value, " \t");
    size_t n = std::strcspn(value, "\r\n");
    while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\t')) --n;
    *chars = n;
    return value;
}

// Copies value (chars long) into a field of capacity bytes, cut to fit.
void copy_cut(char* field, size_t capacity, const char* value, size_t chars) {
    const size_t n = std::min(chars, capacity - 1);
    std::memcpy(field, value, n);
    field[n] = '\0';
}

// Takes the Content-Type, icy-name and icy-metaint of a header line.
void take_stream_headers(const char* line, http_response* response) {
    size_t chars;
    if (const char* value = header_value(line, "content-type:", &chars)) {
        // The media type alone: parameters (";charset=...") and blanks left out.
        size_t type_chars = std::strcspn(value, "; \t");
        copy_cut(response->content_type, sizeof response->content_type, value,
                 std::min(chars, type_chars));
        for (char* c = response->content_type; *c; ++c)
            if (*c >= 'A' && *c <= 'Z') *c = char(*c - 'A' + 'a');
    } else if (const char* name = header_value(line, "icy-name:", &chars)) {
        copy_cut(response->icy_name, sizeof response->icy_name, name, chars);
    } else if (const char* interval = header_value(line, "icy-metaint:", &chars)) {
        // A number that is not one, zero or too large: the stream is taken without blocks.
        char* end = nullptr;
        long value = std::strtol(interval, &end, 10);
        const bool whole = end == interval + chars && chars > 0;
        response->icy_metaint = whole && value > 0 && value <= ICY_METAINT_MAX ? value : 0;
    }
}

// The authority "host[:port]" of an "http://" URL ends at its first '/', '?' or '#'.
size_t authority_end(const char* url) {
    const char* rest = after_url_prefix(url);
    return size_t(rest - url) + std::strcspn(rest, "/?#");
}

// Removes the "." and ".." segments of an absolute path (RFC 3986, 5.2.4).
std::string remove_dot_segments(std::string in) {
    std::string out;
    while (!in.empty()) {
        if (in.compare(0, 3, "../") == 0) {
            in.erase(0, 3);
        } else if (in.compare(0, 2, "./") == 0) {
            in.erase(0, 2);
        } else if (in.compare(0, 3, "/./") == 0) {
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.compare(0, 4, "/../") == 0 || in == "/..") {
            in = in.size() == 3 ? std::string("/") : in.substr(3);
            size_t last = out.rfind('/');
            out.erase(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            size_t next = in.find('/', 1);
            out.append(in, 0, next);
            in.erase(0, next);
        }
    }
    return out;
}

}  // namespace

namespace {

int line_failure(int got) {
    if (got == HTTP_BYTE_INTERRUPTED) return HTTP_INTERRUPTED;
    return got == HTTP_BYTE_TOO_LONG ? HTTP_HEADERS_TOO_LONG : HTTP_READ_FAILED;
}

}  // namespace

int read_http_response(http_byte_function next_byte, void* source, http_response* response) {
    response->location[0] = '\0';
    response->content_type[0] = '\0';
    response->icy_name[0] = '\0';
    response->icy_metaint = 0;
    response->status_text = nullptr;
    long budget = HTTP_HEADERS_MAX_BYTES;
    int got = read_response_line(next_byte, source, response, &budget);
    if (got != HTTP_BYTE_READ) return line_failure(got);
    int kind = HTTP_SUCCESS;
    if (const char* space = std::strchr(response->line, ' ')) {
        if (space[1] == '3') {
            kind = HTTP_REDIRECTION;
        } else if (space[1] != '2') {
            // The caller shows the status; nothing more is read.
            response->status_text = space + 1;
            return HTTP_REQUEST_FAILED;
        }
    }
    for (;;) {
        got = read_response_line(next_byte, source, response, &budget);
        if (got != HTTP_BYTE_READ) return line_failure(got);
        if (response->line[0] == '\r' || response->line[0] == '\n') return kind;
        size_t chars;
        const char* value = header_value(response->line, LOCATION_NAME, &chars);
        if (!value) {
            take_stream_headers(response->line, response);
            continue;
        }
        if (response->line_cut || chars >= sizeof response->location) return HTTP_TARGET_TOO_LONG;
        std::memcpy(response->location, value, chars);
        response->location[chars] = '\0';
    }
}

int resolve_location(const char* base, const char* target, char* url) {
    std::string resolved;
    const size_t target_chars = std::strcspn(target, "#");  // a fragment is never requested
    const std::string reference(target, target_chars);
    const size_t scheme_chars =
        std::strspn(target, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
    if (const size_t prefix = url_prefix_chars(target)) {
        resolved = (prefix == sizeof HTTPS_URL_PREFIX - 1 ? HTTPS_URL_PREFIX : HTTP_URL_PREFIX) +
                   reference.substr(prefix);
    } else if (scheme_chars > 0 && target[scheme_chars] == ':' &&
               std::strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", target[0])) {
        return 0;  // another scheme
    } else if (reference.compare(0, 2, "//") == 0) {
        resolved = (is_https_url(base) ? "https:" : "http:") + reference;
    } else {
        const size_t authority = authority_end(base);
        std::string base_path(base + authority);
        base_path.erase(std::min(base_path.find('#'), base_path.size()));
        if (base_path.empty() || base_path[0] != '/') base_path.insert(0, "/");
        const size_t query = std::min(base_path.find('?'), base_path.size());
        std::string path;
        if (reference.empty())
            path = base_path;
        else if (reference[0] == '/')
            path = reference;
        else if (reference[0] == '?')
            path = base_path.substr(0, query) + reference;
        else
            path = base_path.substr(0, base_path.rfind('/', query) + 1) + reference;
        const size_t path_end = std::min(path.find('?'), path.size());
        resolved.assign(base, authority);
        resolved += remove_dot_segments(path.substr(0, path_end)) + path.substr(path_end);
    }
    if (resolved.size() >= size_t(URL_WORK_BYTES)) return -1;
    std::memcpy(url, resolved.c_str(), resolved.size() + 1);
    return 1;
}

namespace {

// Looks the host up in a child process, so that an interrupt can break off a lookup that waits
// for a name server: the player waits in a read of the child's answer, which a signal ends.
// Returns 1 with *address set, 0 when the name is unknown, HTTP_INTERRUPTED.
int look_up_host(const char* host, uint32_t* address) {
    int answer_pipe[2];
    if (pipe(answer_pipe) < 0) fatal_system_error("pipe");
    pid_t child = fork();
    if (child < 0) fatal_system_error("fork()");
    if (child == 0) {
        close(answer_pipe[0]);
        signal(SIGINT, SIG_DFL);
        unsigned char answer[1 + sizeof(uint32_t)] = {0};
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
            answer[0] = 1;
            std::memcpy(answer + 1,
                        &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr,
                        sizeof(uint32_t));
        }
        ssize_t ignored = write(answer_pipe[1], answer, sizeof answer);
        (void)ignored;
        _exit(0);
    }
    close(answer_pipe[1]);
    unsigned char answer[1 + sizeof(uint32_t)] = {0};
    size_t got = 0;
    bool interrupted = false;
    while (got < sizeof answer) {
        ssize_t n = read(answer_pipe[0], answer + got, sizeof answer - got);
        if (n < 0 && errno == EINTR) {
            interrupted = true;
            break;
        }
        if (n <= 0) break;
        got += size_t(n);
    }
    close(answer_pipe[0]);
    if (interrupted) kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (interrupted) return HTTP_INTERRUPTED;
    if (got != sizeof answer || answer[0] != 1) return 0;
    std::memcpy(address, answer + 1, sizeof(uint32_t));
    return 1;
}
}  // namespace

http_transport http_io = {connect_socket, send_to_socket, read_from_socket, look_up_host};

int split_host_port(const char* text, char** host, uint32_t* address, unsigned* port,
                    const char** path) {
    host_part part = parse_host_part(text);
    *host = strndup(part.host, part.host_chars);
    if (!*host) return 0;
    if (std::strspn(*host, "0123456789.") == part.host_chars) {
        *address = inet_addr(*host);
        if (*address == INADDR_NONE) return 0;
    } else {
        int found = http_io.look_up_host(*host, address);
        if (found == HTTP_INTERRUPTED) return HTTP_INTERRUPTED;
        if (found != 1) return 0;
    }
    *port = part.port;
    *path = part.path;
    return 1;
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

namespace {

// Prints the failure of this input (printf format) and gives HTTP_FAILED.
__attribute__((format(printf, 1, 2))) int input_failure(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    return HTTP_FAILED;
}

// The response could not be taken: its message for kind (what read_http_response gave).
int response_failure(int kind, const http_response& response) {
    if (kind == HTTP_INTERRUPTED) return HTTP_INTERRUPTED;
    if (kind == HTTP_READ_FAILED) return input_failure("Error reading from socket or unexpected EOF.\n");
    if (kind == HTTP_HEADERS_TOO_LONG)
        return input_failure("HTTP response headers too long (at most %ld bytes, %ld a line).\n",
                             HTTP_HEADERS_MAX_BYTES, HTTP_HEADER_LINE_MAX_BYTES);
    if (kind == HTTP_REQUEST_FAILED) {
        // The server's text is shown without its control characters; its line end stays.
        const std::string_view status = response.status_text;
        const size_t text_end = status.find_last_not_of("\r\n") + 1;
        const std::string line_end(response.line_cut ? "\n" : status.substr(text_end));
        return input_failure("HTTP request failed: %s%s",
                             printable_text(status.substr(0, text_end)).c_str(), line_end.c_str());
    }
    return input_failure("HTTP relocation target too long (at most %d characters).\n",
                         URL_WORK_BYTES - 1);
}

int send_request(http_stream* s, const request_text& request) {
    if (http_stream_write(s, request.text, request.length) > 0) return HTTP_OPENED;
    if (errno == EINTR) return HTTP_INTERRUPTED;
    report_system_error("write");
    return HTTP_FAILED;
}

// Asks the proxy on s for a tunnel to authority ("host:port", RFC 7231, 4.3.6), through which
// the TLS session then runs. HTTP_OPENED, HTTP_FAILED (reported) or HTTP_INTERRUPTED.
int open_tunnel(http_stream* s, const std::string& authority, request_text& request) {
    request.length = 0;
    append(request, "CONNECT ");
    append(request, authority.c_str());
    append(request, " HTTP/1.0\r\nHost: ");
    append(request, authority.c_str());
    append(request, "\r\nUser-Agent: ");
    append(request, program_name);
    append(request, "/" QUOBEL_VERSION "\r\n\r\n");
    int sent = send_request(s, request);
    if (sent != HTTP_OPENED) return sent;
    http_response response;
    int kind = read_http_response(http_stream_byte, s, &response);
    if (kind == HTTP_REQUEST_FAILED)
        return input_failure("HTTP proxy refused the tunnel to %s: %s%s", authority.c_str(),
                             response.status_text, response.line_cut ? "\n" : "");
    if (kind == HTTP_REDIRECTION)
        return input_failure("HTTP proxy refused the tunnel to %s.\n", authority.c_str());
    if (kind != HTTP_SUCCESS) return response_failure(kind, response);
    // The server speaks first only after the client's hello: nothing may follow the reply.
    if (s->start != s->end)
        return input_failure("HTTP proxy refused the tunnel to %s.\n", authority.c_str());
    return HTTP_OPENED;
}

// Connects to the server of work_copy (or the proxy), makes the tunnel and the TLS session when
// it is an "https://" URL, and writes the start of the request ("GET ... HTTP/1.0", the Host
// line). *opened gets the stream. HTTP_OPENED, HTTP_FAILED (reported) or HTTP_INTERRUPTED.
int connect_for(const char* work_copy, request_text& request, http_stream** opened) {
    const bool tls = is_https_url(work_copy);
    const host_part target = parse_host_part(work_copy);
    const std::string host(target.host, target.host_chars);
    uint32_t address = proxy_address;
    unsigned port = proxy_port;
    if (proxy_direct) {
        char* found = nullptr;
        const char* path = nullptr;
        int split = split_host_port(work_copy, &found, &address, &port, &path);
        std::free(found);
        if (split == HTTP_INTERRUPTED) return HTTP_INTERRUPTED;
        if (split != 1) return input_failure("Unknown host \"%s\".\n", host.c_str());
    }
    if (port == HTTP_INVALID_PORT || target.port == HTTP_INVALID_PORT)
        return input_failure("Invalid port number in the URL.\n");
    int fd = http_io.connect_to(address, port);
    if (fd == HTTP_INTERRUPTED) return HTTP_INTERRUPTED;
    if (fd < 0) return HTTP_FAILED;
    http_stream* s = http_stream_open(fd);
    if (!s) fatal(OUT_OF_MEMORY);
    char port_text[16];
    std::snprintf(port_text, sizeof port_text, ":%u", target.port);
    const std::string authority = host + port_text;
    int result = HTTP_OPENED;
    if (tls && !proxy_direct) result = open_tunnel(s, authority, request);
    if (tls && result == HTTP_OPENED) {
        std::string reason;
        result = tls_begin(s, host.c_str(), &reason);
        if (result == TLS_REFUSED)
            result = input_failure("TLS connection to %s failed: %s.\n", host.c_str(), reason.c_str());
    }
    if (result != HTTP_OPENED) {
        http_stream_close(s);
        return result;
    }
    request.length = 0;
    append(request, "GET ");
    // A plain request through a proxy names the whole URL; a tunnel reaches the server itself.
    if (proxy_direct || tls) {
        append(request, target.path[0] ? target.path : "/");
    } else {
        if (!is_http_url(work_copy)) append(request, HTTP_URL_PREFIX);
        append(request, work_copy);
    }
    append(request, " HTTP/1.0\r\nUser-Agent: ");
    append(request, program_name);
    append(request, "/" QUOBEL_VERSION "\r\n");
    if (proxy_direct || tls) {
        append(request, "Host: ");
        append(request, authority.c_str());
        append(request, "\r\n");
    }
    *opened = s;
    return HTTP_OPENED;
}

}  // namespace

int open_http_stream(const char* url, http_stream** opened) {
    *opened = nullptr;
    if (!proxy_decided && !decide_proxy()) return HTTP_INTERRUPTED;

    size_t url_chars = std::strlen(url);
    // One request buffer serves the whole run; it only grows.
    static request_text request{};
    reserve(request, url_chars > REQUEST_LONG_URL_CHARS ? url_chars + REQUEST_HEADROOM_BYTES
                                                        : REQUEST_START_BYTES);

    char work_copy[URL_WORK_BYTES];
    if (url_chars >= size_t(URL_WORK_BYTES))
        return input_failure("URL too long (at most %d characters).\n", URL_WORK_BYTES - 1);
    std::memcpy(work_copy, url, url_chars + 1);
    if (take_url_credentials(work_copy, url_credentials) < 0)
        return input_failure("User name and password in the URL too long (at most %d characters).\n",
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

    http_response response;
    for (int redirections = 0;; ++redirections) {
        http_stream* s = nullptr;
        int connected = connect_for(work_copy, request, &s);
        if (connected != HTTP_OPENED) return connected;
        append(request, "Accept: audio/mpeg, audio/x-mpegurl, */*\r\n");
        // Radio servers put the titles into the stream only when asked to.
        append(request, "Icy-MetaData: 1\r\n");
        if (secret && same_server(parse_host_part(work_copy), first)) {
            append(request, "Authorization: Basic ");
            append(request, authorization);
            append(request, "\r\n");
        }
        append(request, "\r\n");
        int sent = send_request(s, request);
        if (sent != HTTP_OPENED) {
            http_stream_close(s);
            return sent;
        }

        int kind = read_http_response(http_stream_byte, s, &response);
        if (kind == HTTP_SUCCESS) {
            std::memcpy(s->content_type, response.content_type, sizeof s->content_type);
            std::memcpy(s->icy_name, response.icy_name, sizeof s->icy_name);
            s->icy_interval = response.icy_metaint;
            s->icy_audio_left = response.icy_metaint;
            *opened = s;
            return HTTP_OPENED;
        }
        http_stream_close(s);
        if (kind != HTTP_REDIRECTION) return response_failure(kind, response);
        if (response.location[0] == '\0' || redirections >= MAX_REDIRECTIONS)
            return input_failure("Too many HTTP relocations.\n");
        // A relative target names a place on the server of the URL just requested.
        int resolved = resolve_location(work_copy, response.location, work_copy);
        if (resolved == 0)
            return input_failure(
                "HTTP relocation to a location that is not an http:// or https:// URL.\n");
        if (resolved < 0)
            return input_failure("HTTP relocation target too long (at most %d characters).\n",
                                 URL_WORK_BYTES - 1);
        drop_credentials(work_copy);
    }
}

size_t url_prefix_chars(const char* name) {
    if (strncasecmp(name, HTTP_URL_PREFIX, sizeof HTTP_URL_PREFIX - 1) == 0)
        return sizeof HTTP_URL_PREFIX - 1;
    if (strncasecmp(name, HTTPS_URL_PREFIX, sizeof HTTPS_URL_PREFIX - 1) == 0)
        return sizeof HTTPS_URL_PREFIX - 1;
    return 0;
}

std::string displayed_name(const char* name) {
    const size_t prefix = url_prefix_chars(name);
    if (prefix == 0) return printable_text(name);
    const char* rest = name + prefix;
    const char* at = std::strchr(rest, '@');
    const char* slash = std::strchr(rest, '/');
    if (!at || (slash && slash < at)) return printable_text(name);
    return printable_text(std::string(name, prefix) + (at + 1));
}
