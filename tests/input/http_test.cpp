// The HTTP client's text handling: splitting a URL into host, address, port and path, taking the
// credentials out of a URL, and the Base64 of the Authorization line (RFC 4648 test vectors).
// The requests themselves are tested end to end against a local server (tests/e2e/test_http.py).
#include <arpa/inet.h>
#include <gtest/gtest.h>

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
        {"HTTP://u:p@host/", 0, "HTTP://u:p@host/", ""},  // upper case: "/" before the "@"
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
        const char* path = split_host_port(r.text, &host, &address, &port);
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
        EXPECT_EQ(split_host_port(r.text, &host, &address, &port), nullptr);
        ASSERT_NE(host, nullptr);
        EXPECT_STREQ(host, r.host);
        std::free(host);
    }
}

}  // namespace
