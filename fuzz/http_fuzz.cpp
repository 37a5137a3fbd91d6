// Fuzz target: the HTTP client's response reading (status line, header lines, redirection
// targets) over a memory stream. Input: one flag byte (bit 0: send -u credentials), the URL up
// to the first line feed, then what the servers answer, one connection after another.
// SPDX-License-Identifier: MIT
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "fuzz_support.h"
#include "input/input.h"

namespace {

constexpr int FAKE_SOCKET = 0x7ffffff0;  // no descriptor of this number is ever open

const uint8_t* answer = nullptr;
size_t answer_size = 0;
size_t answer_pos = 0;

int fake_connect(uint32_t, unsigned) {
    return FAKE_SOCKET;
}
long fake_send(int, const char*, size_t length) {
    return long(length);
}
long fake_receive(int, char* data, size_t length) {
    size_t n = answer_size - answer_pos < length ? answer_size - answer_pos : length;
    std::memcpy(data, answer + answer_pos, n);
    answer_pos += n;
    return long(n);
}
// Every name resolves, except the empty one, so that no lookup leaves the process.
int fake_look_up(const char* host, uint32_t* address) {
    if (host[0] == '\0') return 0;
    *address = 0x0100007f;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool prepared = false;
    if (!prepared) {
        prepared = true;
        // Direct connections only: the proxy is decided once per run.
        for (const char* name : {"MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY"}) unsetenv(name);
        proxy_setting = nullptr;
        http_io = {fake_connect, fake_send, fake_receive, fake_look_up};
    }
    if (size < 1) return 0;
    auth_setting = (data[0] & 1) ? "user:secret" : nullptr;
    const uint8_t* url_start = data + 1;
    const uint8_t* line_end = static_cast<const uint8_t*>(std::memchr(url_start, '\n', size - 1));
    const size_t url_bytes = line_end ? size_t(line_end - url_start) : size - 1;
    const std::string url(reinterpret_cast<const char*>(url_start), url_bytes);
    answer = line_end ? line_end + 1 : data + size;
    answer_size = size_t(data + size - answer);
    answer_pos = 0;
    fuzz_support::run_until_program_end([&] {
        http_stream* s = nullptr;
        if (open_http_stream(url.c_str(), &s) != HTTP_OPENED) return;
        // The body as the readers take it: ICY blocks out, titles shown.
        unsigned char body[4096];
        while (http_stream_read(s, body, sizeof body) > 0) {
        }
        http_stream_close(s);
    });
    auth_setting = nullptr;
    return 0;
}
