// A small ESD sound server for the tests: answers the EsounD 0.2 handshake and requests on a Unix
// socket or a loopback TCP port, and records every accepted play stream (header and PCM bytes)
// into a folder, with options that refuse connections or streams to exercise client fallbacks.
//
// esd_test_server (--unix PATH | --tcp PORT) --dir DIR [options]; see usage() below.
// Prints "READY <port>" (0 for a Unix socket) on standard output once it listens. On SIGTERM or
// at the time limit it serves the connections already made, lets them end and exits.
// SPDX-License-Identifier: MIT
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

// The client sends this constant in its own byte order. Bytes 45 4E 44 4E from a big-endian client
// read as 0x4E444E45 on a little-endian server, which is the swapped form, so every later int has
// to be byte-swapped.
constexpr uint32_t ENDIAN_KEY = 0x454E444E;  // 'E','N','D','N' in the client's order
constexpr uint32_t ENDIAN_KEY_SWAPPED = 0x4E444E45;
constexpr int KEY_BYTES = 16;
constexpr int NAME_BYTES = 128;
constexpr int PROTO_STREAM_PLAY = 3;
constexpr int PROTO_LOCK = 1;
constexpr int PROTO_UNLOCK = 2;
constexpr int PROTO_STANDBY = 12;
constexpr int PROTO_RESUME = 13;
constexpr int PROTO_SERVER_INFO = 16;
constexpr int PROTO_STANDBY_MODE = 22;
constexpr int PROTO_LATENCY = 23;
constexpr int STANDBY_MODE_RUNNING = 3;
constexpr int COPY_BLOCK_BYTES = 4096;
constexpr int DRAIN_GRACE_S = 5;  // how long connections may take to end after SIGTERM

// Limits and refusals that default to -1 are off. The code tests them with >= 0, so 0 is a real
// limit: a close limit of 0 ends each stream before any PCM is read.
struct options {
    std::string unix_path;
    int tcp_port = -1;
    std::string dir;
    std::string ready_file;
    int rate = 44100;
    int format = 0x0021;
    int version = 0;
    int latency = 0;
    std::set<long> refused_connections;
    bool refuse_all = false;
    long refuse_rate_above = -1;
    long refuse_format = -1;
    long close_after_bytes = -1;
    long stall_after_bytes = -1;
    bool realtime = false;
    int handshake_delay_ms = 0;
    int time_limit_s = 30;
};

// Filled by parse_options() before the first connection thread starts and only read afterwards, so
// the threads use it without a lock.
options opt;
std::mutex log_lock;
// Atomic because play_stream() takes numbers on several connection threads at once.
std::atomic<long> next_stream{1};
std::atomic<int> active_connections{0};
// The signal handler does nothing but set this flag. The accept loop and stall() look at it at
// least about every 50 ms, between their polls.
volatile sig_atomic_t stop_requested = 0;

void on_sigterm(int) {
    stop_requested = 1;
}

void usage() {
    std::fprintf(
        stderr,
        "usage: esd_test_server (--unix PATH | --tcp PORT) --dir DIR [options]\n"
        "  --rate N, --format HEX, --version N   SERVER_INFO answer (44100, 0x0021, 0)\n"
        "  --latency N                           LATENCY answer (0)\n"
        "  --refuse-connections N,M,...|all      answer 0 to these handshakes (1 = first)\n"
        "  --refuse-rate-above N                 drop play streams above N Hz\n"
        "  --refuse-format HEX                   drop play streams of this format\n"
        "  --close-after N                       close each play stream after N bytes\n"
        "  --stall-after N                       stop reading each play stream after N bytes\n"
        "                                        (until the client closes it or SIGTERM)\n"
        "  --realtime                            consume PCM at the stream's rate\n"
        "  --delay-handshake MS                  wait before the handshake answer\n"
        "  --time-limit S                        exit after S seconds (30)\n"
        "  --ready-file PATH                     create PATH once listening\n");
    std::exit(2);
}

// The file is opened, appended to and closed for each line, so a line is on record as soon as the
// call returns. The lock keeps lines from different connection threads whole. If the file can't be
// opened the line is dropped silently.
void log_line(const std::string& line) {
    std::lock_guard<std::mutex> guard(log_lock);
    std::string path = opt.dir + "/server.log";
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return;
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
}

bool write_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fputs(text.c_str(), f);
    // Buffered text may reach the file only at the close, so a write error can first show up here.
    return std::fclose(f) == 0;
}

// A stream socket may deliver fewer bytes than asked for, so this loops until the count is
// reached. End of file or an error gives false, even when part of the data has already been
// stored.
bool read_exact(int fd, void* data, size_t bytes) {
    char* p = static_cast<char*>(data);
    while (bytes > 0) {
        ssize_t n = read(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// Counterpart of read_exact() for short writes. It serves both the client socket and the PCM
// output file.
bool write_exact(int fd, const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        ssize_t n = write(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

std::string hex(const unsigned char* bytes, int count) {
    std::string out;
    char two[3];
    for (int i = 0; i < count; i++) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// One client connection, ints in the client's byte order.
struct connection {
    // Closed by serve_connection() after serve() returns; the struct itself never closes it.
    int fd;
    long number;
    // Set by handshake(), which must therefore run before any read_int() or write_ints().
    bool swapped = false;
    std::string key_hex;

    std::string tag() const { return "connection " + std::to_string(number); }

    bool read_int(int* value) {
        uint32_t v;
        if (!read_exact(fd, &v, sizeof v)) return false;
        *value = static_cast<int>(swapped ? __builtin_bswap32(v) : v);
        return true;
    }
    bool write_ints(std::initializer_list<int> values) {
        for (int value : values) {
            uint32_t v = static_cast<uint32_t>(value);
            if (swapped) v = __builtin_bswap32(v);
            if (!write_exact(fd, &v, sizeof v)) return false;
        }
        return true;
    }

    // Reads the 16 key bytes and the 4-byte order mark, then answers with one int, 1 for accepted
    // or 0 for refused. The key is only recorded, not checked. An unknown order mark ends the
    // connection with no answer, as there would be no byte order to write it in.
    bool handshake() {
        unsigned char message[KEY_BYTES + 4];
        if (!read_exact(fd, message, sizeof message)) return false;
        key_hex = hex(message, KEY_BYTES);
        uint32_t endian;
        std::memcpy(&endian, message + KEY_BYTES, sizeof endian);
        const char* order = endian == ENDIAN_KEY           ? "same"
                            : endian == ENDIAN_KEY_SWAPPED ? "swapped"
                                                           : "invalid";
        swapped = endian == ENDIAN_KEY_SWAPPED;
        log_line(tag() + " key " + key_hex + " order " + order);
        if (endian != ENDIAN_KEY && endian != ENDIAN_KEY_SWAPPED) return false;
        // The wait happens on this connection's own thread, so other clients are still accepted
        // and served meanwhile.
        if (opt.handshake_delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(opt.handshake_delay_ms));
        bool refuse = opt.refuse_all || opt.refused_connections.count(number) > 0;
        if (refuse) log_line(tag() + " refused");  // logged first: the client may look at once
        write_ints({refuse ? 0 : 1});
        return !refuse;
    }

    // Reads nothing more: the client's writes back up until it closes the stream (seen as a
    // hang-up, unread bytes notwithstanding) or the server is told to stop.
    void stall() {
        log_line(tag() + " stalled");
        while (!stop_requested) {
            // POLLIN is left out on purpose: unread PCM would otherwise wake the poll at once,
            // again and again. POLLRDHUP has to be asked for, while POLLHUP and POLLERR are
            // reported regardless. The 50 ms timeout lets the loop see a stop request.
            pollfd p = {fd, POLLRDHUP, 0};
            if (poll(&p, 1, 50) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
        }
    }

    // Copies the PCM that follows a play request into stream-<n>.pcm until EOF.
    void play_stream() {
        int format, rate;
        char name[NAME_BYTES + 1] = {};
        if (!read_int(&format) || !read_int(&rate) || !read_exact(fd, name, NAME_BYTES)) return;
        name[NAME_BYTES - 1] = '\0';  // as the C daemon does
        // The low digit selects the sample width (0 for 8 bits, 1 for 16) and the next digit the
        // channels (0x10 mono, 0x20 stereo). 0x0021 is thus 16-bit stereo. Higher bits are ignored
        // here, but --refuse-format compares the whole value.
        int bits = format & 0x000F, channels = format & 0x00F0;
        char head[96];
        std::snprintf(head, sizeof head, " play format 0x%04x rate %d", format, rate);
        bool bad = (bits != 0 && bits != 1) || (channels != 0x10 && channels != 0x20);
        bool refused = (opt.refuse_rate_above >= 0 && rate > opt.refuse_rate_above) ||
                       (opt.refuse_format >= 0 && format == opt.refuse_format);
        if (bad || refused) {
            log_line(tag() + head + (bad ? " bad format" : " refused"));
            return;
        }
        // Taken only after the format and refusal checks, so dropped requests use up no number and
        // the accepted streams count 1, 2, 3 without gaps.
        long n = next_stream++;
        std::string base = opt.dir + "/stream-" + std::to_string(n);
        // The stream numbers follow the order in which the threads read the headers, which under
        // load need not be the order the client opened the connections in; the connection number
        // (the order of acceptance) is recorded too, for readers that need the client's order.
        char text[512];
        std::snprintf(text, sizeof text,
                      "format 0x%04x\nrate %d\nname %s\norder %s\nkey %s\nconnection %ld\n", format,
                      rate, name, swapped ? "swapped" : "same", key_hex.c_str(), number);
        write_file(base + ".hdr", text);
        log_line(tag() + head + " stream " + std::to_string(n));
        int out = open((base + ".pcm").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        long total = 0;
        // For 44100 Hz and format 0x0021 this is 44100 * 2 * 2 = 176400. A rate of zero or less
        // counts as 1, which keeps the division in the pacing below from dividing by zero.
        double bytes_per_second =
            double(rate > 0 ? rate : 1) * (bits ? 2 : 1) * (channels == 0x20 ? 2 : 1);
        auto start = std::chrono::steady_clock::now();
        unsigned char block[COPY_BLOCK_BYTES];
        for (;;) {
            size_t want = sizeof block;
            // The read size is cut to what is left, so the total never passes the limit. With a
            // limit of 5000 and full reads, the first takes 4096 bytes, the second 904, and the
            // third pass leaves the loop. This test comes before the stall test, so closing wins
            // when both limits are equal.
            if (opt.close_after_bytes >= 0) {
                if (total >= opt.close_after_bytes) break;
                want = std::min<size_t>(want, size_t(opt.close_after_bytes - total));
            }
            if (opt.stall_after_bytes >= 0) {
                if (total >= opt.stall_after_bytes) {
                    stall();
                    break;
                }
                want = std::min<size_t>(want, size_t(opt.stall_after_bytes - total));
            }
            ssize_t got = read(fd, block, want);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            // If the output file could not be opened, the PCM is still read and counted, so the
            // client sees no difference.
            if (out >= 0) write_exact(out, block, size_t(got));
            total += got;
            // The wake-up time is computed from the start of the stream and the total so far, so
            // small delays don't add up. At 176400 bytes per second, the block that brings the
            // total to 88200 is held until 0.5 s after the start.
            if (opt.realtime)
                std::this_thread::sleep_until(
                    start + std::chrono::duration<double>(double(total) / bytes_per_second));
        }
        if (out >= 0) close(out);
        // Written after the PCM file is closed, so a reader that waits for the count finds the
        // samples complete. The count is of bytes read from the client.
        write_file(base + ".end", std::to_string(total) + "\n");
        log_line(tag() + " stream " + std::to_string(n) + " end " + std::to_string(total));
    }

    // Handles requests one after another until the client leaves or a request ends the connection.
    // Each case must read exactly its request's arguments, even unused ones, or the leftover bytes
    // would be taken for the next code.
    void serve() {
        if (!handshake()) return;
        for (;;) {
            int code;
            if (!read_int(&code)) return;
            log_line(tag() + " code " + std::to_string(code));
            int ignored;
            unsigned char auth[KEY_BYTES + 4];
            switch (code) {
                case PROTO_STREAM_PLAY:
                    // PCM has no length field and runs to the end of the connection, so no further
                    // request can follow a play request.
                    play_stream();
                    return;
                case PROTO_SERVER_INFO:
                    if (!read_int(&ignored) || !write_ints({opt.version, opt.rate, opt.format}))
                        return;
                    break;
                case PROTO_LATENCY:
                    if (!write_ints({opt.latency})) return;
                    break;
                case PROTO_STANDBY_MODE:
                    if (!read_int(&ignored) || !write_ints({STANDBY_MODE_RUNNING})) return;
                    break;
                case PROTO_LOCK:
                case PROTO_UNLOCK:
                case PROTO_STANDBY:
                case PROTO_RESUME:
                    // These requests carry a key and an order mark like the handshake, 20 bytes in
                    // all. They are read and discarded, and the answer is always two ints of 1.
                    if (!read_exact(fd, auth, sizeof auth) || !write_ints({1, 1})) return;
                    break;
                default:
                    return;  // code 0, unknown or not served here: drop, as the C daemon does
            }
        }
    }
};

void serve_connection(int fd, long number) {
    connection c{fd, number, false, {}};
    c.serve();
    close(fd);
    log_line(c.tag() + " closed");
    // Comes last, after the closing log line, because main() may exit as soon as the count reaches
    // zero.
    active_connections--;
}

void start_connection(int fd, long number) {
    // Counted before the thread exists. If the thread did this itself, the drain in main() could
    // see zero and exit before a just accepted connection had begun.
    active_connections++;
    std::thread(serve_connection, fd, number).detach();
}

long parse_number(const char* text) {
    char* end = nullptr;
    // Base 0 accepts a prefix: 0x0021 gives 33, while 44100 is read as decimal. Any trailing
    // characters end the program through usage().
    long v = std::strtol(text, &end, 0);
    if (!end || *end) usage();
    return v;
}

void parse_options(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and advances i past it, so the loop does
        // not read it as an option. usage() does not return.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--unix")
            opt.unix_path = value();
        else if (a == "--tcp")
            opt.tcp_port = int(parse_number(value()));
        else if (a == "--dir")
            opt.dir = value();
        else if (a == "--ready-file")
            opt.ready_file = value();
        else if (a == "--rate")
            opt.rate = int(parse_number(value()));
        else if (a == "--format")
            opt.format = int(parse_number(value()));
        else if (a == "--version")
            opt.version = int(parse_number(value()));
        else if (a == "--latency")
            opt.latency = int(parse_number(value()));
        else if (a == "--refuse-rate-above")
            opt.refuse_rate_above = parse_number(value());
        else if (a == "--refuse-format")
            opt.refuse_format = parse_number(value());
        else if (a == "--close-after")
            opt.close_after_bytes = parse_number(value());
        else if (a == "--stall-after")
            opt.stall_after_bytes = parse_number(value());
        else if (a == "--realtime")
            opt.realtime = true;
        else if (a == "--delay-handshake")
            opt.handshake_delay_ms = int(parse_number(value()));
        else if (a == "--time-limit")
            opt.time_limit_s = int(parse_number(value()));
        else if (a == "--refuse-connections") {
            std::string list = value();
            if (list == "all") {
                opt.refuse_all = true;
                continue;
            }
            size_t start = 0;
            // For "1,3" the first pass inserts 1 and moves start to 2; the second finds no comma,
            // takes the rest, inserts 3 and stops.
            while (start <= list.size()) {
                size_t comma = list.find(',', start);
                std::string item = list.substr(start, comma - start);
                opt.refused_connections.insert(parse_number(item.c_str()));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else {
            usage();
        }
    }
    // Exactly one of --unix and --tcp must be given: the two tests are equal both when neither is
    // present and when both are. Port 0 passes.
    if (opt.dir.empty() || (opt.unix_path.empty() == (opt.tcp_port < 0))) usage();
}

// Listening socket on the Unix path or on 127.0.0.1 only; stores the TCP port chosen.
int listen_socket(int* port) {
    int fd;
    if (!opt.unix_path.empty()) {
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        // The path must leave room for its terminating zero, which the strcpy below relies on.
        if (opt.unix_path.size() >= sizeof a.sun_path) return -1;
        std::strcpy(a.sun_path, opt.unix_path.c_str());
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A socket file left by an earlier run would make bind() fail with the address in use.
        unlink(opt.unix_path.c_str());
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) return -1;
        *port = 0;
    } else {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(opt.tcp_port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        if (fd < 0) return -1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) return -1;
        socklen_t length = sizeof a;
        // With --tcp 0 the system picks a free port, and this call is how the server learns which
        // one to report.
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        *port = ntohs(a.sin_port);
    }
    if (listen(fd, 16) < 0) return -1;
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    parse_options(argc, argv);
    // Writing to a client that has gone then fails with an error, which write_exact() turns into
    // false, instead of killing the whole server.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_handler = on_sigterm;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    mkdir(opt.dir.c_str(), 0755);

    int port = 0;
    int listener = listen_socket(&port);
    if (listener < 0) {
        std::perror("esd_test_server: listen");
        return 1;
    }
    // Reported only once the socket listens, so a client that waits for this file or the READY
    // line can connect straight away.
    if (!opt.ready_file.empty()) write_file(opt.ready_file, std::to_string(port) + "\n");
    std::printf("READY %d\n", port);
    // Standard output is block-buffered when it is a pipe, so without the flush a waiting parent
    // process would not see the line.
    std::fflush(stdout);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.time_limit_s);
    long connections = 0;
    while (!stop_requested && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {listener, POLLIN, 0};
        // The short timeout makes the loop recheck the stop flag and the deadline even when no
        // client comes. An interrupted poll takes the same path.
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        // Numbers start at 1 and advance only on a successful accept, matching the numbering of
        // --refuse-connections.
        if (fd >= 0) start_connection(fd, ++connections);
    }
    // Drain: serve the connections still waiting to be accepted and let every connection end
    // (clients that already closed end at once), so that the records are complete on exit.
    fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
    // The listener is non-blocking by now, so accept4() fails once the queue is empty and the loop
    // ends instead of waiting for new clients.
    for (int fd; (fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        start_connection(fd, ++connections);
    close(listener);
    auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(DRAIN_GRACE_S);
    while (active_connections > 0 && std::chrono::steady_clock::now() < grace)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!opt.unix_path.empty()) unlink(opt.unix_path.c_str());
    log_line(stop_requested ? "stopped" : "time limit");
    std::fflush(nullptr);
    // Connection threads are detached and may outlast the grace period. Leaving this way skips the
    // destructors of globals such as opt that they may still be using. It also skips the flushing
    // of stdio buffers, hence the explicit flush before it.
    _exit(0);
}
