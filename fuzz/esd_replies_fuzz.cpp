// Fuzz target: the ESD client against the replies of a server the input plays. A local server
// (a Unix socket in the target's folder, named by QUOBEL_ESD_SOCKET; HOME there too, for the key
// file) answers each connection with the next piece of the input and then ends its side; the
// client opens a connection and asks SERVER_INFO, and opens a play stream and writes to it.
// Byte 0: bit 0 SERVER_INFO, bit 1 a play stream, bits 2-3 its format; then the pieces, each a
// length byte and that many reply bytes.
// SPDX-License-Identifier: MIT
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "output/esd_client.h"

namespace {

constexpr int ASK_SERVER_INFO = 0x01;
constexpr int PLAY_STREAM = 0x02;
constexpr esd_format_t formats[4] = {ESD_BITS16 | ESD_STEREO, ESD_BITS16 | ESD_MONO,
                                     ESD_BITS8 | ESD_STEREO, ESD_BITS8 | ESD_MONO};
constexpr int WAIT_MS = 5000;  // a client that does not come back in this time is not awaited

std::string socket_path;

bool set_up_once() {
    static bool done = false;
    static bool ok = false;
    if (done) return ok;
    done = true;
    const std::string folder = fuzz_support::make_target_folder("quobel-esd-fuzz-");
    if (folder.empty()) return false;
    socket_path = folder + "/socket";
    setenv("HOME", folder.c_str(), 1);
    setenv(ESD_SOCKET_OVERRIDE_ENV, socket_path.c_str(), 1);
    unsetenv("ESPEAKER");
    std::signal(SIGPIPE, SIG_IGN);
    ok = true;
    return ok;
}

// Serves connections on listener until stop is readable: each gets the next piece (none left:
// nothing), then the end of the server's side; what the client sends is read and dropped.
void serve(int listener, int stop, const uint8_t* pieces, size_t size) {
    size_t at = 0;
    for (;;) {
        pollfd wait[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(wait, 2, WAIT_MS) <= 0 || (wait[1].revents & POLLIN)) return;
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) return;
        size_t length = 0;
        if (at < size) {
            length = std::min<size_t>(pieces[at], size - at - 1);
            ++at;
        }
        if (length > 0) (void)!send(client, pieces + at, length, MSG_NOSIGNAL);
        at += length;
        shutdown(client, SHUT_WR);
        char drop[4096];
        pollfd readable = {client, POLLIN, 0};
        while (poll(&readable, 1, WAIT_MS) > 0 && read(client, drop, sizeof drop) > 0) {
        }
        close(client);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || !set_up_once()) return 0;
    unlink(socket_path.c_str());
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0) return 0;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    int stop[2];
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 || pipe(stop) != 0) {
        close(listener);
        return 0;
    }
    std::thread server(serve, listener, stop[0], data + 1, size - 1);
    fuzz_support::run_until_program_end([&] {
        if (data[0] & ASK_SERVER_INFO) {
            const int esd = esd_open_sound(nullptr);
            if (esd >= 0) {
                esd_free_server_info(esd_get_server_info(esd));
                esd_close(esd);
            }
        }
        if (data[0] & PLAY_STREAM) {
            const int esd = esd_play_stream(formats[(data[0] >> 2) & 3], 44100, nullptr, "fuzz");
            if (esd >= 0) {
                const unsigned char pcm[256] = {};
                esd_write_stream(esd, pcm, sizeof pcm);
                esd_close(esd);
            }
        }
    });
    (void)!write(stop[1], "x", 1);
    server.join();
    close(stop[0]);
    close(stop[1]);
    close(listener);
    return 0;
}
