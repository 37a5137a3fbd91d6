// The HTTP client's text handling: splitting a URL into host, address, port and path, taking the
// credentials out of a URL, the Base64 of the Authorization line (RFC 4648 test vectors), the
// response reader on bytes in memory, redirection targets resolved as RFC 3986 does, and the
// hosts that cannot be resolved (through a lookup put in http_io) ending the program.
// The requests themselves are tested end to end against a local server (tests/e2e/test_http.py).
// SPDX-License-Identifier: MIT
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/input.h"

namespace {

TEST(HttpBase64, Rfc4648Vectors) {
    struct row {
        std::string data;
        const char* text;
    } rows[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        // The last two letters of the alphabet, a NUL and bytes with the high bit set.
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
        {std::string("\0\xff", 2), "AP8="},
        {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        char out[64];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(encode_base64(r.data.data(), r.data.size(), out, sizeof out),
                  int(std::strlen(r.text)));
        EXPECT_STREQ(out, r.text);
    }
}

TEST(HttpBase64, RefusesWhatDoesNotFitAndWritesNothing) {
    char out[9];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(encode_base64("foobar", 6, out, 8), -1);  // eight characters leave no room for NUL
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(encode_base64("foobar", 6, out, 9), 8);
    EXPECT_STREQ(out, "Zm9vYmFy");
    EXPECT_EQ(encode_base64("", 0, out, 0), -1);
}

TEST(HttpCredentials, TakenOnlyFromTheHostPart) {
    struct row {
        const char* url;
        int result;
        const char* work_copy;
        const char* credentials;
    } rows[] = {
        {"http://user:pw@host:8000/a.mp3", 1, "http://host:8000/a.mp3", "user:pw"},
        {"http://user@host", 1, "http://host", "user"},
        {"user:pw@host/a", 1, "host/a", "user:pw"},                     // the prefix is optional
        {"http://@host/", 1, "http://host/", ""},                       // empty credentials
        {"http://u:p@host/x@y", 1, "http://host/x@y", "u:p"},           // the first '@' only
        {"http://host/dir/a@b.mp3", 0, "http://host/dir/a@b.mp3", ""},  // '@' in the path
        {"http://host", 0, "http://host", ""},
        {"HTTP://u:p@host/", 1, "HTTP://host/", "u:p"},  // the prefix in any case
        {"hTTpS://u:p@host/", 1, "hTTpS://host/", "u:p"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.url);
        char work[URL_WORK_BYTES];
        std::strcpy(work, r.url);
        char credentials[URL_CREDENTIALS_BYTES] = "left over";
        EXPECT_EQ(take_url_credentials(work, credentials), r.result);
        EXPECT_STREQ(work, r.work_copy);
        EXPECT_STREQ(credentials, r.credentials);
    }
}

TEST(HttpCredentials, LongestThatFitsAndOneMore) {
    for (int chars : {URL_CREDENTIALS_BYTES - 1, URL_CREDENTIALS_BYTES}) {
        SCOPED_TRACE(chars);
        std::string secret(size_t(chars), 's');
        std::string url = "http://" + secret + "@host/";
        char work[URL_WORK_BYTES];
        std::strcpy(work, url.c_str());
        char credentials[URL_CREDENTIALS_BYTES + 16];
        std::memset(credentials, 'x', sizeof credentials);
        bool fits = chars < URL_CREDENTIALS_BYTES;
        EXPECT_EQ(take_url_credentials(work, credentials), fits ? 1 : -1);
        EXPECT_STREQ(work, fits ? "http://host/" : url.c_str());
        EXPECT_STREQ(credentials, fits ? secret.c_str() : "");
        EXPECT_EQ(credentials[URL_CREDENTIALS_BYTES], 'x');  // nothing written past the buffer
    }
}

TEST(HttpSplitHostPort, NumericHosts) {
    struct row {
        const char* text;
        const char* host;
        const char* address;
        unsigned port;
        size_t path_offset;  // where the path starts inside text
    } rows[] = {
        {"http://127.0.0.1:8000/dir/a.mp3", "127.0.0.1", "127.0.0.1", 8000, 21},
        {"http://10.1.2.3", "10.1.2.3", "10.1.2.3", 80, 15},  // no path: empty at the end
        {"http://10.1.2.3/", "10.1.2.3", "10.1.2.3", 80, 15},
        {"10.1.2.3/x:9", "10.1.2.3", "10.1.2.3", 80, 8},             // a ':' in the path
        {"http://10.1.2.3:8080", "10.1.2.3", "10.1.2.3", 8080, 20},  // port, no path
        {"http://10.1.2.3:/x", "10.1.2.3", "10.1.2.3", 0, 16},       // no digits: port 0
        {"http://10.1.2.3:65535/", "10.1.2.3", "10.1.2.3", 65535, 21},
        {"http://10.1.2.3:65536/", "10.1.2.3", "10.1.2.3", HTTP_INVALID_PORT, 21},
        {"http://10.1.2.3:-1/", "10.1.2.3", "10.1.2.3", HTTP_INVALID_PORT, 18},
        {"http://10.1.2.3:4294967376/", "10.1.2.3", "10.1.2.3", HTTP_INVALID_PORT, 26},
        {"http://localhost:81/a", "localhost", "127.0.0.1", 81, 19},  // from the hosts file
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        char* host = nullptr;
        uint32_t address = 0;
        unsigned port = 1;
        const char* path = nullptr;
        EXPECT_EQ(split_host_port(r.text, &host, &address, &port, &path), 1);
        ASSERT_NE(host, nullptr);
        EXPECT_STREQ(host, r.host);
        std::free(host);
        EXPECT_EQ(path, r.text + r.path_offset);
        EXPECT_EQ(address, inet_addr(r.address));
        EXPECT_EQ(port, r.port);
    }
}

TEST(HttpSplitHostPort, FailuresKeepTheHostForTheMessage) {
    struct row {
        const char* text;
        const char* host;
    } rows[] = {
        {"http://255.255.255.255/", "255.255.255.255"},  // the conversion's error value
        {"http://1.2.3.4.5:80/", "1.2.3.4.5"},
        {"http://", ""},
        {"http:///a.mp3", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        char* host = nullptr;
        uint32_t address = 0;
        unsigned port = 0;
        const char* path = nullptr;
        EXPECT_EQ(split_host_port(r.text, &host, &address, &port, &path), 0);
        EXPECT_EQ(path, nullptr);
        ASSERT_NE(host, nullptr);
        EXPECT_STREQ(host, r.host);
        std::free(host);
    }
}

// A lookup that knows no name, in place of the child process that asks the name servers.
int look_up_nothing(const char*, uint32_t*) {
    return 0;
}

// An interrupt earlier in the run leaves EINTR in errno; a host that cannot be resolved is
// still the failed input "Unknown host" (the run goes on; status 1 shows HTTP_FAILED here), not
// an interrupted lookup (which would give an empty input); an unknown proxy ends the program.
TEST(HttpDeathTest, UnknownHostAfterAnEarlierInterrupt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct row {
        const char* proxy;  // -p, or null for a direct connection
        const char* url;
        const char* message;
    } rows[] = {
        {nullptr, "http://unknown.example/a.mp3", "^Unknown host \"unknown.example\".\n$"},
        {nullptr, "http://999.1.1.1:8000/a.mp3", "^Unknown host \"999.1.1.1\".\n$"},
        {"http://unknown-proxy.example:3128", "http://h/a.mp3",
         "^Unknown proxy host \"unknown-proxy.example\".\n$"},
        {"999.1.1.1:3128", "http://h/a.mp3", "^Unknown proxy host \"999.1.1.1\".\n$"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.proxy ? r.proxy : "direct") + ", " + r.url);
        EXPECT_EXIT(
            {
                for (const char* name : {"MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY"})
                    unsetenv(name);
                proxy_setting = r.proxy;
                http_io.look_up_host = look_up_nothing;
                errno = EINTR;
                http_stream* s = nullptr;
                std::exit(open_http_stream(r.url, &s) == HTTP_FAILED ? 1 : 3);
            },
            testing::ExitedWithCode(1), r.message);
    }
}

// Bytes in memory as the response's source; an interrupt can be put in at one position.
struct memory_source {
    std::string data;
    size_t at = 0;
    size_t interrupt_at = std::string::npos;
};

int next_memory_byte(void* source, char* byte) {
    auto* m = static_cast<memory_source*>(source);
    if (m->at == m->interrupt_at) return HTTP_BYTE_INTERRUPTED;
    if (m->at >= m->data.size()) return HTTP_BYTE_END;
    *byte = m->data[m->at++];
    return HTTP_BYTE_READ;
}

TEST(HttpResponse, StatusHeadersAndTarget) {
    const std::string body = "BODY";
    struct row {
        const char* name;
        std::string response;
        int result;
        const char* location;
        const char* status_text;
    } rows[] = {
        {"success", "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n", HTTP_SUCCESS, "",
         nullptr},
        {"no space is success", "HTTP/1.0\r\n\r\n", HTTP_SUCCESS, "", nullptr},
        {"bare line feeds", "HTTP/1.0 200 OK\nX: y\n\n", HTTP_SUCCESS, "", nullptr},
        {"redirection", "HTTP/1.0 302 Found\r\nLocation: http://h/a\r\n\r\n", HTTP_REDIRECTION,
         "http://h/a", nullptr},
        {"name in lower case", "HTTP/1.1 301 Moved\r\nlocation: /a\r\n\r\n", HTTP_REDIRECTION, "/a",
         nullptr},
        {"mixed case, no blank, trailing blanks", "HTTP/1.0 303 See\r\nLoCaTiOn:b.mp3 \t\r\n\r\n",
         HTTP_REDIRECTION, "b.mp3", nullptr},
        {"the last Location wins", "HTTP/1.0 302 F\r\nLocation: /1\r\nLocation: /2\r\n\r\n",
         HTTP_REDIRECTION, "/2", nullptr},
        {"other header that starts alike", "HTTP/1.0 302 F\r\nLocations: /x\r\n\r\n",
         HTTP_REDIRECTION, "", nullptr},
        {"redirection without a target", "HTTP/1.0 302 F\r\n\r\n", HTTP_REDIRECTION, "", nullptr},
        {"404", "HTTP/1.0 404 Not Found\r\n\r\n", HTTP_REQUEST_FAILED, "", "404 Not Found\r\n"},
        {"end inside the headers", "HTTP/1.0 200 OK\r\nContent-Ty", HTTP_READ_FAILED, "", nullptr},
        {"nothing at all", "", HTTP_READ_FAILED, "", nullptr},
        {"target too long", "HTTP/1.0 302 F\r\nLocation: /" + std::string(1100, 't') + "\r\n\r\n",
         HTTP_TARGET_TOO_LONG, "", nullptr},
        {"long other header is passed over",
         "HTTP/1.0 200 OK\r\nX: " + std::string(5000, 'p') + "\r\n\r\n", HTTP_SUCCESS, "", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        memory_source m;
        m.data = r.response + body;
        http_response response;
        EXPECT_EQ(read_http_response(next_memory_byte, &m, &response), r.result);
        if (r.result == HTTP_SUCCESS || r.result == HTTP_REDIRECTION) {
            EXPECT_STREQ(response.location, r.location);
            EXPECT_EQ(m.data.substr(m.at), body);  // nothing of the body is taken
        }
        if (r.status_text) {
            EXPECT_STREQ(response.status_text, r.status_text);
        }
    }
}

// The headers a stream takes: the media type (parameters left out, lower case), the station
// name, the metadata interval (refused when it is no whole positive number within the bound);
// and the bounds of the header part: 8 KiB a line, 64 KiB in all.
TEST(HttpResponse, StreamHeadersAndBounds) {
    const std::string ok = "HTTP/1.0 200 OK\r\n";
    const std::string line_of_8k = "X: " + std::string(HTTP_HEADER_LINE_MAX_BYTES - 5, 'p') + "\r\n";
    std::string many_lines;
    while (many_lines.size() + line_of_8k.size() < size_t(HTTP_HEADERS_MAX_BYTES) - ok.size() - 2)
        many_lines += line_of_8k;
    many_lines.append(size_t(HTTP_HEADERS_MAX_BYTES) - ok.size() - 2 - many_lines.size() - 2, 'q');
    many_lines += "\r\n";
    struct row {
        const char* name;
        std::string headers;
        int result;
        const char* content_type;
        const char* icy_name;
        long icy_metaint;
    } rows[] = {
        {"media type", "Content-Type: Audio/X-SCPLS; charset=utf-8\r\n", HTTP_SUCCESS,
         "audio/x-scpls", "", 0},
        {"ICY headers", "icy-name: Radio One \r\nICY-METAINT: 16000\r\n", HTTP_SUCCESS, "",
         "Radio One", 16000},
        {"interval zero", "icy-metaint: 0\r\n", HTTP_SUCCESS, "", "", 0},
        {"negative interval", "icy-metaint: -5\r\n", HTTP_SUCCESS, "", "", 0},
        {"interval with junk", "icy-metaint: 8192x\r\n", HTTP_SUCCESS, "", "", 0},
        {"interval beyond the bound", "icy-metaint: 99999999999\r\n", HTTP_SUCCESS, "", "", 0},
        {"the longest line", line_of_8k, HTTP_SUCCESS, "", "", 0},
        {"one byte more", "X" + line_of_8k, HTTP_HEADERS_TOO_LONG, "", "", 0},
        {"64 KiB in all", many_lines, HTTP_SUCCESS, "", "", 0},
        {"one byte more in all", "Y" + many_lines, HTTP_HEADERS_TOO_LONG, "", "", 0},
        {"endless header lines", std::string(200000, 'h'), HTTP_HEADERS_TOO_LONG, "", "", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        memory_source m;
        m.data = ok + r.headers + "\r\nBODY";
        http_response response;
        EXPECT_EQ(read_http_response(next_memory_byte, &m, &response), r.result);
        if (r.result != HTTP_SUCCESS) continue;
        EXPECT_STREQ(response.content_type, r.content_type);
        EXPECT_STREQ(response.icy_name, r.icy_name);
        EXPECT_EQ(response.icy_metaint, r.icy_metaint);
        EXPECT_EQ(m.data.substr(m.at), "BODY");
    }
}

TEST(IcyMetadata, StreamTitles) {
    struct row {
        const char* name;
        std::string block;
        int found;
        const char* title;
    } rows[] = {
        {"quoted", "StreamTitle='A - B';StreamUrl='x';", 1, "A - B"},
        {"quotes inside", "StreamTitle='Rock 'n' Roll';", 1, "Rock 'n' Roll"},
        {"NUL padding", std::string("StreamTitle='T';\0\0\0\0", 20), 1, "T"},
        {"bare", "StreamTitle=Bare title;StreamUrl='';", 1, "Bare title"},
        {"bare to the end", "StreamTitle=Bare", 1, "Bare"},
        {"never closed", "StreamTitle='Open", 1, "Open"},
        {"closing quote without ;", "StreamTitle='Quoted'", 1, "Quoted"},
        {"empty", "StreamTitle='';", 1, ""},
        {"only the quote", "StreamTitle='", 1, ""},
        {"after another key", "StreamUrl='u';StreamTitle='Late';", 1, "Late"},
        {"no title", "StreamUrl='u';", 0, ""},
        {"nothing", "", 0, ""},
        {"text after the padding is not read", std::string("\0StreamTitle='x';", 17), 0, ""},
        {"a whole block of text", "StreamTitle='" + std::string(ICY_BLOCK_MAX_BYTES, 'z'), 1,
         nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        char title[ICY_TITLE_BYTES];
        title[0] = '\0';
        EXPECT_EQ(icy_stream_title(r.block.data(), r.block.size(), title), r.found);
        if (r.found && r.title) {
            EXPECT_STREQ(title, r.title);
        }
        if (!r.title) {
            EXPECT_EQ(std::strlen(title), r.block.size() - 13);
        }
    }
}

TEST(IcyMetadata, ShownTextsHaveNoControlCharacters) {
    // The test runs in the C locale's character set unless a UTF-8 one is set: compare in UTF-8.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    EXPECT_EQ(displayable_text("a\x1b[2Jb\r\nc\x7f", 10), "a [2Jb  c ");
    EXPECT_EQ(displayable_text("Caf\xe9", 4), "Caf\xc3\xa9");          // Latin-1
    EXPECT_EQ(displayable_text("Caf\xc3\xa9", 5), "Caf\xc3\xa9");      // UTF-8 as it is
    EXPECT_EQ(displayable_text("x\xc2\x9b" "1m", 5), "x 1m");           // C1 control, UTF-8
    EXPECT_EQ(displayable_text("x\x9b" "1m", 4), "x 1m");               // C1 control, Latin-1
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(displayable_text("Caf\xc3\xa9!", 6), "Caf?!");
}

TEST(HttpResponse, InterruptAnywhereInTheHeadersEndsTheRead) {
    const std::string response = "HTTP/1.0 302 Found\r\nLocation: /a\r\n\r\n";
    for (size_t at = 0; at < response.size(); ++at) {
        SCOPED_TRACE(at);
        memory_source m;
        m.data = response;
        m.interrupt_at = at;
        http_response r;
        EXPECT_EQ(read_http_response(next_memory_byte, &m, &r), HTTP_INTERRUPTED);
    }
}

TEST(HttpRedirection, TargetsResolvedAgainstTheRequestedUrl) {
    struct row {
        const char* base;
        const char* target;
        int result;
        const char* url;
    } rows[] = {
        {"http://h:8000/d/a.mp3", "http://o/b.mp3", 1, "http://o/b.mp3"},
        {"http://h:8000/d/a.mp3", "HTTP://o/b.mp3", 1, "http://o/b.mp3"},
        {"http://h:8000/d/a.mp3", "/b.mp3", 1, "http://h:8000/b.mp3"},
        {"http://h:8000/d/a.mp3", "b.mp3", 1, "http://h:8000/d/b.mp3"},
        {"http://h:8000/d/a.mp3", "./b.mp3", 1, "http://h:8000/d/b.mp3"},
        {"http://h:8000/d/e/a.mp3", "../b.mp3", 1, "http://h:8000/d/b.mp3"},
        {"http://h/d/a.mp3", "../../../b.mp3", 1, "http://h/b.mp3"},
        {"http://h/d/a.mp3", "x/./y/../z.mp3", 1, "http://h/d/x/z.mp3"},
        {"http://h/d/", "..", 1, "http://h/"},
        {"http://h", "b.mp3", 1, "http://h/b.mp3"},
        {"http://h?x", "b.mp3", 1, "http://h/b.mp3"},
        {"http://h/d/a?x=/y", "b", 1, "http://h/d/b"},
        {"http://h/d/a?x=1", "?y=2", 1, "http://h/d/a?y=2"},
        {"http://h/d/a", "//o:81/c", 1, "http://o:81/c"},
        {"http://h/d/a", "/c#part", 1, "http://h/c"},
        {"http://h/d/a", "b?q=../x", 1, "http://h/d/b?q=../x"},
        {"http://h/d/a", "ftp://h/b", 0, ""},
        {"http://h/d/a", "https://h/b", 1, "https://h/b"},
        {"http://h/d/a", "HTTPS://o:8443/b", 1, "https://o:8443/b"},
        {"https://h:8443/d/a", "//o/b", 1, "https://o/b"},
        {"https://h:8443/d/a", "../b?q", 1, "https://h:8443/b?q"},
        {"HTTPS://h/d/a", "/b", 1, "HTTPS://h/b"},
        {"https://h/d/a", "file:///etc/passwd", 0, ""},
        {"http://h/d/a", "mailto:x@h", 0, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.base) + " + " + r.target);
        char url[URL_WORK_BYTES] = "unchanged";
        EXPECT_EQ(resolve_location(r.base, r.target, url), r.result);
        if (r.result == 1) {
            EXPECT_STREQ(url, r.url);
        }
    }
}

TEST(HttpRedirection, ResultLongerThanTheWorkCopyIsRefused) {
    // The directory of the base is 1010 characters: a 13-character name gives 1023.
    const std::string base = "http://h/" + std::string(1000, 'd') + "/a";
    char url[URL_WORK_BYTES];
    EXPECT_EQ(resolve_location(base.c_str(), std::string(13, 'b').c_str(), url), 1);
    EXPECT_EQ(std::strlen(url), size_t(URL_WORK_BYTES - 1));
    EXPECT_EQ(resolve_location(base.c_str(), std::string(14, 'b').c_str(), url), -1);
    // The base itself may receive the result.
    char work[URL_WORK_BYTES] = "http://h/d/a.mp3";
    EXPECT_EQ(resolve_location(work, "b.mp3", work), 1);
    EXPECT_STREQ(work, "http://h/d/b.mp3");
}

}  // namespace
