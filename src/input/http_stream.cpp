// HTTP streams under the readers: the socket (or the TLS session on it) read ahead in blocks,
// so that the headers are not read one system call per byte and no body byte is lost, and the
// ICY metadata blocks taken out of the body (every icy-metaint audio bytes a length byte n and
// 16 * n bytes of "StreamTitle='...';" text), so that the frame layer sees the audio alone.
// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>


#include "driver/driver.h"
#include "input/input.h"

stream_info_function stream_info_sink = nullptr;

namespace {

constexpr char STREAM_TITLE_KEY[] = "StreamTitle=";
constexpr size_t STREAM_TITLE_KEY_CHARS = sizeof STREAM_TITLE_KEY - 1;

long read_transport(http_stream* s, void* data, size_t length) {
    if (s->tls) return tls_read(s->tls, data, length);
    return http_io.receive_bytes(s->fd, static_cast<char*>(data), length);
}

// Refills the empty read-ahead buffer: > 0 bytes, 0 end, -1 with errno.
long refill(http_stream* s) {
    long got = read_transport(s, s->buffer, sizeof s->buffer);
    s->start = 0;
    s->end = got > 0 ? size_t(got) : 0;
    return got;
}

// The metadata block just completed: its title shown when it is a new one.
void finish_block(http_stream* s) {
    char title[ICY_TITLE_BYTES];
    if (!icy_stream_title(s->icy_block, size_t(s->icy_block_bytes), title)) return;
    if (std::strcmp(title, s->shown_title) == 0) return;
    std::memcpy(s->shown_title, title, std::strlen(title) + 1);
    show_icy_title(title);
}

// Reads the pending metadata block (its length byte, then its bytes): 1 when it is complete,
// else the raw read's 0 or -1 (what was read is kept for the next call).
long read_block(http_stream* s) {
    while (s->icy_block_bytes < 0) {
        unsigned char length;
        long got = http_stream_read_raw(s, &length, 1);
        if (got <= 0) return got;
        s->icy_block_bytes = 16 * int(length);
        s->icy_block_have = 0;
    }
    while (s->icy_block_have < s->icy_block_bytes) {
        long got = http_stream_read_raw(s, s->icy_block + s->icy_block_have,
                                        size_t(s->icy_block_bytes - s->icy_block_have));
        if (got <= 0) return got;
        s->icy_block_have += int(got);
    }
    finish_block(s);
    s->icy_block_bytes = -1;
    s->icy_audio_left = s->icy_interval;
    return 1;
}

}  // namespace

http_stream* http_stream_open(int fd) {
    auto* s = new (std::nothrow) http_stream;
    if (!s) return nullptr;
    s->fd = fd;
    s->tls = nullptr;
    s->start = s->end = 0;
    s->icy_interval = 0;
    s->icy_audio_left = 0;
    s->icy_block_bytes = -1;
    s->icy_block_have = 0;
    s->shown_title[0] = '\0';
    s->content_type[0] = '\0';
    s->icy_name[0] = '\0';
    return s;
}

long http_stream_read_raw(http_stream* s, void* data, size_t length) {
    if (s->start == s->end) {
        // A large read goes straight into the caller's memory.
        if (length >= sizeof s->buffer) return read_transport(s, data, length);
        long got = refill(s);
        if (got <= 0) return got;
    }
    size_t n = std::min(length, s->end - s->start);
    std::memcpy(data, s->buffer + s->start, n);
    s->start += n;
    return long(n);
}

int http_stream_byte(void* stream, char* byte) {
    auto* s = static_cast<http_stream*>(stream);
    if (input_interrupt_flag && *input_interrupt_flag) return HTTP_BYTE_INTERRUPTED;
    if (s->start == s->end) {
        long got = refill(s);
        if (got < 0 && errno == EINTR) return HTTP_BYTE_INTERRUPTED;
        if (got <= 0) return HTTP_BYTE_END;
    }
    *byte = char(s->buffer[s->start++]);
    return HTTP_BYTE_READ;
}

int http_stream_write(http_stream* s, const char* data, size_t length) {
    while (length > 0) {
        long written = s->tls ? tls_write(s->tls, data, length) : http_io.send_bytes(s->fd, data, length);
        if (written < 0 && errno == EINTR && !(input_interrupt_flag && *input_interrupt_flag))
            continue;
        if (written <= 0) {
            if (written == 0) errno = EPIPE;
            return -1;
        }
        data += written;
        length -= size_t(written);
    }
    return 1;
}

long http_stream_read(http_stream* s, unsigned char* data, size_t length) {
    if (s->icy_interval <= 0) return http_stream_read_raw(s, data, length);
    if (s->icy_audio_left == 0) {
        long got = read_block(s);
        if (got <= 0) return got;
    }
    size_t n = std::min(length, size_t(s->icy_audio_left));
    long got = http_stream_read_raw(s, data, n);
    if (got > 0) s->icy_audio_left -= got;
    return got;
}

namespace {

ssize_t cookie_read(void* cookie, char* data, size_t length) {
    long got = http_stream_read(static_cast<http_stream*>(cookie),
                                reinterpret_cast<unsigned char*>(data), length);
    return got < 0 ? -1 : ssize_t(got);
}

int cookie_close(void* cookie) {
    http_stream_close(static_cast<http_stream*>(cookie));
    return 0;
}

}  // namespace

FILE* http_stream_file(http_stream* s) {
    cookie_io_functions_t functions = {cookie_read, nullptr, nullptr, cookie_close};
    return fopencookie(s, "r", functions);
}

void http_stream_close(http_stream* s) {
    if (!s) return;
    tls_end(s->tls);
    close(s->fd);
    delete s;
}

int icy_stream_title(const char* block, size_t bytes, char* title) {
    // The text ends at the first NUL (the padding) or at the block's end.
    const char* nul = static_cast<const char*>(std::memchr(block, '\0', bytes));
    const size_t chars = nul ? size_t(nul - block) : bytes;
    const std::string text(block, chars);
    const size_t key = text.find(STREAM_TITLE_KEY);
    if (key == std::string::npos) return 0;
    size_t start = key + STREAM_TITLE_KEY_CHARS;
    size_t end;
    if (start < text.size() && text[start] == '\'') {
        ++start;
        // A quote inside the title is no end: the value ends at "';" (or at the last quote
        // before the end of the text, or at the end when the quote is never closed).
        end = text.find("';", start);
        if (end == std::string::npos) {
            end = text.size();
            if (end > start && text[end - 1] == '\'') --end;
        }
    } else {
        end = std::min(text.find(';', start), text.size());
    }
    const size_t n = std::min(end - start, size_t(ICY_TITLE_BYTES - 1));
    std::memcpy(title, text.data() + start, n);
    title[n] = '\0';
    return 1;
}

void show_icy_name(const char* name) {
    if (param.quiet || name[0] == '\0') return;
    std::fprintf(stderr, "ICY-NAME: %s\n", displayable_text(name, std::strlen(name)).c_str());
}

void show_icy_title(const char* title) {
    const std::string_view raw(title);
    if (stream_info_sink) {
        // The front end reads UTF-8, as in the remote ID3 line.
        stream_info_sink(
            ("ICY-META: StreamTitle='" + printable_utf8(utf8_or_latin1(raw)) + "';").c_str());
        return;
    }
    if (!param.quiet)
        std::fprintf(stderr, "ICY-META: StreamTitle='%s';\n",
                     displayable_text(title, raw.size()).c_str());
}

std::string displayable_text(const char* text, size_t bytes) {
    return terminal_text(utf8_or_latin1(std::string_view(text, bytes)));
}
