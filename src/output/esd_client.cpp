// ESD client layer: finds the sound server (local Unix socket, then TCP), runs the key handshake
// and sends the SERVER_INFO and STREAM_PLAY requests of the EsounD 0.2 protocol; when no server
// takes a stream and none was named, plays to the local audio device instead.
// SPDX-License-Identifier: MIT
#include "output/esd_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output/audio_alsa.h"
#include "output/output.h"

int esd_audio_rate = ESD_DEFAULT_RATE;
esd_format_t esd_audio_format = ESD_BITS16 | ESD_STEREO;
const char* esd_audio_device = nullptr;

namespace {

constexpr char KEY_FILE_NAME[] = "/.esd_auth";
constexpr char RANDOM_DEVICE[] = "/dev/urandom";
constexpr char LEGACY_SOCKET_PATH[] = "/tmp/.esd/socket";
constexpr int HOST_NAME_BYTES = 256;

char last_server[ESD_SERVER_TEXT_BYTES] = "";

// The local device of the fallback, one at a time. Its handle is a descriptor of its own (an
// eventfd nothing reads), so that it never equals a server's socket and a write() that
// bypassed this layer would fail instead of vanishing.
struct device_stream {
    int handle;  // -1 while no device is open
    local_device* device;
};
device_stream open_device = {-1, nullptr};
int device_error = 0;                                  // of the last fallback's attempt
const char* tried_device = LOCAL_DEVICE_DEFAULT_NAME;  // name of that attempt

// Keeps errno of the failure that matters across the clean-up calls after it.
void close_keeping_errno(int fd) {
    int saved = errno;
    close(fd);
    errno = saved;
}

// Waits until fd is ready for events; false with errno ETIMEDOUT when ms pass first. A signal
// (the player's SIGINT handler does not restart calls) only repeats the wait.
bool wait_ready(int fd, short events, int ms) {
    pollfd p = {fd, events, 0};
    for (;;) {
        int n = poll(&p, 1, ms);
        if (n > 0) return true;
        if (n == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) return false;
    }
}

// Moves exactly bytes through fd, waiting at most ESD_PROTOCOL_IO_MS for each step. Protocol
// writes never raise SIGPIPE (MSG_NOSIGNAL), nor does the PCM that esd_write_stream sends later.
bool transfer_all(int fd, char* p, size_t bytes, bool sending) {
    while (bytes > 0) {
        if (!wait_ready(fd, sending ? POLLOUT : POLLIN, ESD_PROTOCOL_IO_MS)) return false;
        ssize_t n = sending ? send(fd, p, bytes, MSG_NOSIGNAL) : recv(fd, p, bytes, 0);
        if (n == 0 && !sending) {
            errno = ECONNRESET;
            return false;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

bool send_all(int fd, const void* data, size_t bytes) {
    return transfer_all(fd, static_cast<char*>(const_cast<void*>(data)), bytes, true);
}

bool receive_all(int fd, void* data, size_t bytes) {
    return transfer_all(fd, static_cast<char*>(data), bytes, false);
}

// Connects a close-on-exec socket within ms and hands it back in blocking mode; -1 on failure.
int connect_within(int family, const sockaddr* address, socklen_t length, int ms) {
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (connect(fd, address, length) < 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            close_keeping_errno(fd);
            return -1;
        }
        int error = 0;
        socklen_t error_length = sizeof error;
        if (!wait_ready(fd, POLLOUT, ms)) {
            close_keeping_errno(fd);
            return -1;
        }
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) < 0 || error != 0) {
            close(fd);
            errno = error ? error : ECONNREFUSED;
            return -1;
        }
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        close_keeping_errno(fd);
        return -1;
    }
    return fd;
}

int connect_unix(const char* path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(address.sun_path, path);
    return connect_within(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), sizeof address,
                          ESD_UNIX_CONNECT_MS);
}

bool is_trusted_owner(uid_t uid) {
    return uid == getuid() || uid == 0;
}

// A local server gets the user's key only when it runs as the user or as root: the socket file
// must belong to one of them (a socket in the shared /tmp/.esd may be anyone's), and so must the
// process that answers on it (SO_PEERCRED), for which no look at the file can stand. EACCES
// when either belongs to another user.
int connect_trusted_unix(const char* path) {
    struct stat status;
    if (lstat(path, &status) != 0) return -1;
    if (!S_ISSOCK(status.st_mode) || !is_trusted_owner(status.st_uid)) {
        errno = EACCES;
        return -1;
    }
    const int fd = connect_unix(path);
    if (fd < 0) return -1;
    ucred peer = {};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || !is_trusted_owner(peer.uid)) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// "host", "host:port", ":port" or "[v6-address]:port"; empty host 127.0.0.1, port 0 or none 16001.
int connect_tcp(const char* host, std::string* where) {
    std::string host_text = host ? host : "";
    std::string name;
    std::string port_text;
    if (!host_text.empty() && host_text[0] == '[' && host_text.find(']') != std::string::npos) {
        size_t close_bracket = host_text.find(']');
        name = host_text.substr(1, close_bracket - 1);
        if (close_bracket + 1 < host_text.size() && host_text[close_bracket + 1] == ':')
            port_text = host_text.substr(close_bracket + 2);
    } else {
        size_t colon = host_text.find(':');
        name = host_text.substr(0, colon);
        if (colon != std::string::npos) port_text = host_text.substr(colon + 1);
    }
    if (name.empty()) name = "127.0.0.1";
    int port = std::atoi(port_text.c_str());
    if (port <= 0 || port > 65535) port = ESD_DEFAULT_PORT;
    *where = name + ":" + std::to_string(port);

    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        errno = EHOSTUNREACH;
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next)
        fd = connect_within(a->ai_family, a->ai_addr, a->ai_addrlen, ESD_TCP_CONNECT_MS);
    int saved = errno;
    freeaddrinfo(found);
    errno = saved;
    return fd;
}

bool is_local_host(const char* host) {
    if (!host || !*host) return true;
    if (strcasecmp(host, "localhost") == 0) return true;
    char own[HOST_NAME_BYTES] = {};
    return gethostname(own, sizeof own - 1) == 0 && strcasecmp(host, own) == 0;
}

// Unix socket of a local server: the per-user path, then the older shared one; a socket of
// another user is passed over.
int connect_local(std::string* where) {
    if (const char* path = std::getenv(ESD_SOCKET_OVERRIDE_ENV)) {
        *where = path;
        return access(path, R_OK | W_OK) == 0 ? connect_trusted_unix(path) : -1;
    }
    std::string user_path = "/tmp/.esd-" + std::to_string(getuid()) + "/socket";
    for (const char* path : {user_path.c_str(), LEGACY_SOCKET_PATH}) {
        if (access(path, R_OK | W_OK) != 0) continue;
        int fd = connect_trusted_unix(path);
        *where = path;
        if (fd >= 0) return fd;
    }
    return -1;
}

bool read_key(const std::string& path, unsigned char key[ESD_KEY_BYTES]) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, key, ESD_KEY_BYTES);
    close_keeping_errno(fd);
    if (n == ESD_KEY_BYTES) return true;
    if (n >= 0) errno = EINVAL;  // a short key abandons the handshake, as the library does
    return false;
}

// A new key file: 16 random bytes, created exclusively with mode 0600.
bool create_key(const std::string& path) {
    unsigned char key[ESD_KEY_BYTES];
    int random_fd = open(RANDOM_DEVICE, O_RDONLY | O_CLOEXEC);
    if (random_fd < 0) return false;
    ssize_t got = read(random_fd, key, sizeof key);
    close_keeping_errno(random_fd);
    if (got != ESD_KEY_BYTES) return false;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST;  // another client made it meanwhile: read that one
    bool written = write(fd, key, sizeof key) == ESD_KEY_BYTES;
    close_keeping_errno(fd);
    std::memset(key, 0, sizeof key);
    if (!written) unlink(path.c_str());
    return written;
}

bool load_key(unsigned char key[ESD_KEY_BYTES]) {
    const char* home = std::getenv("HOME");
    if (!home) {
        errno = ENOENT;
        return false;
    }
    std::string path = std::string(home) + KEY_FILE_NAME;
    if (read_key(path, key)) return true;
    if (errno != ENOENT) return false;
    return create_key(path) && read_key(path, key);
}

// Key, byte-order marker, then the server's verdict (compared with zero only: the C daemon
// answers in its own byte order).
bool handshake(int fd) {
    unsigned char message[ESD_KEY_BYTES + sizeof(int)];
    if (!load_key(message)) return false;
    unsigned endian = ESD_ENDIAN_KEY;
    std::memcpy(message + ESD_KEY_BYTES, &endian, sizeof endian);
    bool sent = send_all(fd, message, sizeof message);
    std::memset(message, 0, sizeof message);
    int verdict = 0;
    if (!sent || !receive_all(fd, &verdict, sizeof verdict)) return false;
    if (verdict == 0) {
        errno = ECONNREFUSED;
        return false;
    }
    return true;
}

// Socket buffers of the library: 4096 x 44100 / rate bytes, doubled for 16-bit and for stereo.
void size_socket_buffers(int fd, esd_format_t format, int rate) {
    if (rate <= 0) return;
    long bytes = static_cast<long>(ESD_BUF_SIZE) * ESD_DEFAULT_RATE / rate;
    if ((format & ESD_MASK_BITS) == ESD_BITS16) bytes *= 2;
    if ((format & ESD_MASK_CHAN) == ESD_STEREO) bytes *= 2;
    int size = static_cast<int>(bytes);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

int device_encoding_of(esd_format_t format) {
    switch (format & ESD_MASK_BITS) {
        case ESD_BITS16:
            return ENC_SIGNED_16;  // EsounD's 16-bit samples are signed, in host order
        case ESD_BITS8:
            return ENC_UNSIGNED_8;
        case ESD_BITS8_SIGNED:
            return ENC_SIGNED_8;
        case ESD_BITS8_ULAW:
            return ENC_ULAW_8;
        case ESD_BITS24:
            return ENC_SIGNED_24;
        case ESD_BITS32:
            return ENC_SIGNED_32;
        case ESD_BITS_FLOAT:
            return ENC_FLOAT_32;
        default:
            return -1;
    }
}

int open_local_device(esd_format_t format, int rate) {
    tried_device = esd_audio_device ? esd_audio_device : LOCAL_DEVICE_DEFAULT_NAME;
    int channels = (format & ESD_MASK_CHAN) == ESD_MONO ? 1 : 2;
    if (open_device.device) {
        device_error = -EBUSY;  // the caller closes the old stream before it opens a new one
        errno = EBUSY;
        return -1;
    }
    int handle = eventfd(0, EFD_CLOEXEC);
    if (handle < 0) return -1;
    int error = 0;
    local_device* device =
        local_device_open(esd_audio_device, device_encoding_of(format), channels, rate, &error);
    if (!device) {
        close(handle);
        device_error = error;
        errno = -error;
        return -1;
    }
    open_device = {handle, device};
    return handle;
}

int close_local_device(bool drain) {
    local_device_close(open_device.device, drain);
    int result = close(open_device.handle);
    open_device = {-1, nullptr};
    return result;
}

}  // namespace

int esd_open_sound(const char* host) {
    if (!host) host = std::getenv("ESPEAKER");
    int fd = -1;
    std::string where;
    if (is_local_host(host)) fd = connect_local(&where);
    if (fd < 0) fd = connect_tcp(host, &where);
    if (fd < 0) return -1;
    if (!handshake(fd)) {
        close_keeping_errno(fd);
        return -1;
    }
    std::snprintf(last_server, sizeof last_server, "%s", where.c_str());
    return fd;
}

esd_server_info* esd_get_server_info(int esd) {
    int request[2] = {ESD_PROTO_SERVER_INFO, 0};
    int reply[3];  // version, rate, format
    if (!send_all(esd, request, sizeof request) || !receive_all(esd, reply, sizeof reply))
        return nullptr;
    auto* info = static_cast<esd_server_info*>(std::malloc(sizeof(esd_server_info)));
    if (!info) return nullptr;
    info->version = reply[0];
    info->rate = reply[1];
    info->format = reply[2];
    return info;
}

void esd_free_server_info(esd_server_info* info) {
    std::free(info);
}

int esd_close(int esd) {
    if (esd_is_local_device(esd)) return close_local_device(true);
    return close(esd);
}

int esd_close_discarding(int esd) {
    if (esd_is_local_device(esd)) return close_local_device(false);
    return close(esd);
}

int esd_play_stream(esd_format_t format, int rate, const char* host, const char* name) {
    int fd = esd_open_sound(host);
    if (fd < 0) return -1;
    size_socket_buffers(fd, format, rate);
    // Code, format, rate and the name, zero-padded (cut to 128 bytes, as strncpy does).
    unsigned char request[3 * sizeof(int) + ESD_NAME_BYTES] = {};
    int fields[3] = {ESD_PROTO_STREAM_PLAY, format, rate};
    std::memcpy(request, fields, sizeof fields);
    if (name) std::memcpy(request + sizeof fields, name, strnlen(name, ESD_NAME_BYTES));
    if (!send_all(fd, request, sizeof request)) {
        close_keeping_errno(fd);
        return -1;
    }
    return fd;
}

int esd_play_stream_fallback(esd_format_t format, int rate, const char* host, const char* name) {
    if (!host) host = std::getenv("ESPEAKER");
    device_error = 0;
    int bits = format & ESD_MASK_BITS;
    if (bits == ESD_BITS8 || bits == ESD_BITS16) {
        int fd = esd_play_stream(format, rate, host, name);
        if (fd >= 0) return fd;
    } else {
        errno = EINVAL;  // a kind of samples no server takes
    }
    // A named server is what the user wants; only the default one gives way to the device.
    if (host) return -1;
    return open_local_device(format, rate);
}

int esd_device_error() {
    return device_error;
}

const char* esd_device_name() {
    return tried_device;
}

const char* esd_last_server() {
    return last_server;
}

bool esd_is_local_device(int esd) {
    return esd >= 0 && esd == open_device.handle && open_device.device != nullptr;
}

int esd_write_stream(int esd, const unsigned char* buf, int len) {
    if (esd_is_local_device(esd)) return local_device_write(open_device.device, buf, len);
    int taken = 0;
    while (taken < len) {
        // Never blocks in send: the wait below is what a signal or a stalled server ends.
        ssize_t n =
            send(esd, buf + taken, static_cast<size_t>(len - taken), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == ENOTSOCK)
            n = write(esd, buf + taken, static_cast<size_t>(len - taken));
        if (n > 0) {
            taken += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return taken > 0 ? taken : -1;
        if (n < 0 && errno == EINTR) break;
        pollfd room = {esd, POLLOUT, 0};
        if (poll(&room, 1, ESD_STREAM_WAIT_MS) <= 0) break;
    }
    if (taken > 0 || len <= 0) return taken;
    errno = EINTR;
    return -1;
}

int esd_device_formats(int esd, int channels, long rate) {
    if (!esd_is_local_device(esd)) return -1;
    return local_device_formats(open_device.device, channels, rate);
}
