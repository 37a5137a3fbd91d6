// TLS client sessions for "https://" streams through OpenSSL: TLS 1.2 or later, server name
// indication, the peer's certificate verified against the default store with its host name (or
// IP address) checked. The session's bytes go through http_io, so an interrupt ends a stalled
// handshake or read as it ends a plain one.
// SPDX-License-Identifier: MIT
#include <arpa/inet.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "input/input.h"

#ifdef QUOBEL_HAVE_TLS
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

struct tls_session {
    SSL* ssl;
};

namespace {

SSL_CTX* client_context = nullptr;
BIO_METHOD* socket_method = nullptr;

int socket_of(BIO* bio) {
    return int(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

// No retry flags are set: an interrupted read or write reaches the caller as SSL_ERROR_SYSCALL
// with errno EINTR, and the stream ends as a plain one does.
int bio_write(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    return int(http_io.send_bytes(socket_of(bio), data, size_t(length)));
}

int bio_read(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    return int(http_io.receive_bytes(socket_of(bio), data, size_t(length)));
}

long bio_control(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

int bio_destroy(BIO*) {
    return 1;
}

// The context of every session: made once; a failure leaves it null and each https URL refused.
bool prepare_context(std::string* reason) {
    if (client_context) return true;
    socket_method = BIO_meth_new(BIO_TYPE_SOURCE_SINK, "quobel socket");
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!socket_method || !context || !BIO_meth_set_write(socket_method, bio_write) ||
        !BIO_meth_set_read(socket_method, bio_read) ||
        !BIO_meth_set_ctrl(socket_method, bio_control) ||
        !BIO_meth_set_create(socket_method, bio_create) ||
        !BIO_meth_set_destroy(socket_method, bio_destroy) ||
        !SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) ||
        !SSL_CTX_set_default_verify_paths(context)) {
        *reason = "cannot set up TLS";
        SSL_CTX_free(context);
        return false;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // Servers that close the connection without a close_notify end the stream normally.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    client_context = context;
    return true;
}

// The reason OpenSSL gives for the last failure, or fallback.
std::string last_error(const char* fallback) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    const char* text = code ? ERR_reason_error_string(code) : nullptr;
    return text ? text : fallback;
}

bool is_ip_address(const char* host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

}  // namespace

int tls_begin(http_stream* s, const char* host, std::string* reason) {
    if (!prepare_context(reason)) return TLS_REFUSED;
    SSL* ssl = SSL_new(client_context);
    BIO* bio = ssl ? BIO_new(socket_method) : nullptr;
    if (!bio) {
        SSL_free(ssl);
        *reason = last_error("out of memory");
        return TLS_REFUSED;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(intptr_t(s->fd)));
    SSL_set_bio(ssl, bio, bio);
    // A name is sent (SNI) and checked against the certificate; an address is only checked.
    bool named = is_ip_address(host) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host)
                                     : SSL_set_tlsext_host_name(ssl, host) && SSL_set1_host(ssl, host);
    if (!named) {
        SSL_free(ssl);
        *reason = last_error("host name not usable");
        return TLS_REFUSED;
    }
    errno = 0;
    int done = SSL_connect(ssl);
    if (done == 1) {
        s->tls = new tls_session{ssl};
        return TLS_STARTED;
    }
    const int saved_errno = errno;
    const int error = SSL_get_error(ssl, done);
    const long verified = SSL_get_verify_result(ssl);
    int result = TLS_REFUSED;
    if (error == SSL_ERROR_SYSCALL && saved_errno == EINTR) {
        result = HTTP_INTERRUPTED;
    } else if (verified != X509_V_OK) {
        *reason = X509_verify_cert_error_string(verified);
    } else if (error == SSL_ERROR_SYSCALL) {
        *reason = saved_errno ? std::strerror(saved_errno) : "connection closed by the server";
    } else {
        *reason = last_error("handshake failed");
    }
    ERR_clear_error();
    SSL_free(ssl);
    return result;
}

long tls_read(tls_session* t, void* data, size_t length) {
    errno = 0;
    int got = SSL_read(t->ssl, data, int(length > INT32_MAX ? INT32_MAX : length));
    if (got > 0) return got;
    const int saved_errno = errno;
    const int error = SSL_get_error(t->ssl, got);
    ERR_clear_error();
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (error == SSL_ERROR_SYSCALL && saved_errno == 0) return 0;
    errno = error == SSL_ERROR_SYSCALL ? saved_errno : EIO;
    return -1;
}

long tls_write(tls_session* t, const void* data, size_t length) {
    errno = 0;
    int sent = SSL_write(t->ssl, data, int(length > INT32_MAX ? INT32_MAX : length));
    if (sent > 0) return sent;
    const int saved_errno = errno;
    const int error = SSL_get_error(t->ssl, sent);
    ERR_clear_error();
    errno = error == SSL_ERROR_SYSCALL && saved_errno ? saved_errno : EIO;
    return -1;
}

void tls_end(tls_session* t) {
    if (!t) return;
    SSL_free(t->ssl);
    delete t;
}

#else  // a build without OpenSSL: "https://" URLs are refused

struct tls_session {};

int tls_begin(http_stream*, const char*, std::string* reason) {
    *reason = "this build has no TLS support";
    return TLS_REFUSED;
}

long tls_read(tls_session*, void*, size_t) {
    errno = EIO;
    return -1;
}

long tls_write(tls_session*, const void*, size_t) {
    errno = EIO;
    return -1;
}

void tls_end(tls_session*) {}

#endif
