// ESD client layer against the test server: finding the server from the host string and the
// environment, the key file, the handshake verdicts and the STREAM_PLAY request layout.
// SPDX-License-Identifier: MIT
#include "output/esd_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "output/esd_peer.h"

namespace {

using esd_peer::isolated_env;
using esd_peer::scoped_env;
using esd_peer::server;

// Rate the server answers to SERVER_INFO on this connection, or -1.
int answered_rate(int esd) {
    // Passing a failed open straight through lets callers nest the open call and compare one
    // number. The helper closes the descriptor, so the caller must not use it afterwards.
    if (esd < 0) return -1;
    esd_server_info* info = esd_get_server_info(esd);
    int rate = info ? info->rate : -1;
    esd_free_server_info(info);
    esd_close(esd);
    return rate;
}

// The two servers report different rates, so the answer tells which one was reached: 11025 for
// TCP, 22050 for the local socket.
TEST(EsdOpenSound, FindsServerFromHostStringEnvironmentAndLocalSocket) {
    isolated_env env;
    std::string socket_path = env.home() + "/esd-socket";
    server tcp({"--rate", "11025"});
    server local({"--rate", "22050"}, socket_path);
    ASSERT_TRUE(tcp.ready() && local.ready());
    std::string port = std::to_string(tcp.port());
    std::string closed = std::to_string(esd_peer::closed_port());

    struct row {
        const char* name;
        // A marker is needed because null and "" are separate cases: null consults ESPEAKER, and
        // both end at the local socket when nothing else is named.
        std::string host;      // "<null>" for a null argument
        std::string espeaker;  // "" leaves it unset
        // True even in the TCP rows, so a client that wrongly preferred the local socket would
        // answer 22050 and fail. The failure rows turn it off so that no fallback can succeed.
        bool local_socket;     // the test-only socket path points at the local server
        int rate;              // rate answered, -1 when no connection
    } rows[] = {
        {"address and port", "127.0.0.1:" + port, "", true, 11025},
        {"empty host part means 127.0.0.1", ":" + port, "", true, 11025},
        {"localhost with a port is not local", "localhost:" + port, "", true, 11025},
        {"null host takes ESPEAKER", "<null>", "127.0.0.1:" + port, true, 11025},
        {"null host without ESPEAKER is local", "<null>", "", true, 22050},
        {"empty host is local", "", "", true, 22050},
        {"localhost is local", "localhost", "", true, 22050},
        {"argument wins over ESPEAKER", "127.0.0.1:" + port, "127.0.0.1:" + closed, true, 11025},
        {"nothing listens on the port", "127.0.0.1:" + closed, "", false, -1},
        {"local socket absent, TCP port closed", "<null>", ":" + closed, false, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scoped_env speaker("ESPEAKER", r.espeaker.empty() ? nullptr : r.espeaker.c_str());
        std::string absent = env.home() + "/absent";
        scoped_env path("QUOBEL_ESD_SOCKET", r.local_socket ? socket_path.c_str() : absent.c_str());
        EXPECT_EQ(answered_rate(esd_open_sound(r.host == "<null>" ? nullptr : r.host.c_str())),
                  r.rate);
    }
}

// The key goes only to a local server of the user or of root: a socket file of another user, or
// a server of another user behind a socket file of root's, is passed over. The servers' logs
// show whether a key reached them.
TEST(EsdOpenSound, LocalSocketOfAnotherUserGetsNoKey) {
    constexpr uid_t OTHER_USER = 65534;
    constexpr char SETPRIV[] = "/usr/bin/setpriv";
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a socket to another user";
    if (access(SETPRIV, X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is not installed";
    isolated_env env;
    // A folder every user may make a socket in, as /tmp/.esd is; the other user's server
    // passes through the test's folder to it.
    ASSERT_EQ(chmod(test_temp::root().c_str(), 0711), 0);
    const std::string shared = esd_peer::make_temp_dir();
    struct removed_at_end {
        std::string path;
        ~removed_at_end() { std::filesystem::remove_all(path); }
    } shared_folder{shared};
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string socket_path = shared + "/socket";
    scoped_env path("QUOBEL_ESD_SOCKET", socket_path.c_str());
    {
        server own({"--rate", "22050"}, socket_path);
        ASSERT_TRUE(own.ready());
        EXPECT_EQ(answered_rate(esd_open_sound(nullptr)), 22050);
        EXPECT_NE(own.log().find(" key "), std::string::npos);
        // The first connection's last line comes after the client has closed it.
        ASSERT_TRUE(own.wait_log("connection 1 closed\n")) << own.log();
        ASSERT_EQ(chown(socket_path.c_str(), OTHER_USER, OTHER_USER), 0);
        const size_t keys_before = own.log().size();
        const int esd = esd_open_sound("");
        if (esd >= 0) esd_close(esd);  // a server on the default TCP port may answer instead
        EXPECT_EQ(own.log().size(), keys_before) << own.log();
        // Connections are numbered as accepted: had the attempt connected, the one made once the
        // socket is root's again would be the third.
        ASSERT_EQ(chown(socket_path.c_str(), 0, 0), 0);
        EXPECT_EQ(answered_rate(esd_open_sound("")), 22050);
        EXPECT_NE(own.log().find("connection 2 key "), std::string::npos) << own.log();
        EXPECT_EQ(own.log().find("connection 3 "), std::string::npos) << own.log();
    }
    {
        const std::string uid = "--reuid=" + std::to_string(OTHER_USER);
        const std::string gid = "--regid=" + std::to_string(OTHER_USER);
        server other({"--rate", "22050"}, socket_path, {SETPRIV, uid, gid, "--clear-groups"});
        ASSERT_TRUE(other.ready());
        ASSERT_EQ(chown(socket_path.c_str(), 0, 0), 0);
        const int esd = esd_open_sound("");
        if (esd >= 0) esd_close(esd);
        // The client connects to learn who answers; what it sent is all in once that ends.
        ASSERT_TRUE(other.wait_log("connection 1 closed\n")) << other.log();
        EXPECT_EQ(other.log().find(" key "), std::string::npos) << other.log();
    }
}

// Close-on-exec keeps the connection out of programs started later. Blocking mode matters to
// writers such as the loop in PlaysPatternToExternalServer, which takes a result of -1 as failure
// and does not retry on EAGAIN.
TEST(EsdOpenSound, SocketIsCloseOnExecAndBlocking) {
    isolated_env env;
    server s({});
    ASSERT_TRUE(s.ready());
    int esd = esd_open_sound(s.host().c_str());
    ASSERT_GE(esd, 0);
    EXPECT_TRUE(fcntl(esd, F_GETFD) & FD_CLOEXEC);
    EXPECT_FALSE(fcntl(esd, F_GETFL) & O_NONBLOCK);
    esd_close(esd);
}

TEST(EsdOpenSound, FailsWhenServerRefusesOrStallsHandshake) {
    isolated_env env;
    server refusing({"--refuse-connections", "all"});
    // The reply comes after the client's protocol wait, so only a timeout can fail the call.
    server stalling({"--delay-handshake", "2500"});
    ASSERT_TRUE(refusing.ready() && stalling.ready());
    EXPECT_EQ(esd_open_sound(refusing.host().c_str()), -1);
    // Checked before the next open, which could overwrite errno.
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(esd_open_sound(stalling.host().c_str()), -1);
    EXPECT_NE(refusing.log().find("connection 1 refused"), std::string::npos);
}

// isolated_env supplies an empty HOME, so the first connection has to create the key and the
// second has to find it.
TEST(EsdAuth, CreatesKeyFileOnceAndSendsItsBytes) {
    isolated_env env;
    server s({});
    ASSERT_TRUE(s.ready());
    ASSERT_EQ(answered_rate(esd_open_sound(s.host().c_str())), 44100);
    struct stat st;
    ASSERT_EQ(stat(env.key_path().c_str(), &st), 0);
    // Only the owner may read or write the key file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string key = esd_peer::read_file(env.key_path());
    ASSERT_EQ(key.size(), 16u);
    ASSERT_EQ(answered_rate(esd_open_sound(s.host().c_str())), 44100);
    EXPECT_EQ(esd_peer::read_file(env.key_path()), key);  // kept, not remade
    std::string log = s.log();
    // Each answered_rate call makes one connection, so the log numbers them 1 and 2. Both must
    // show the same 16 bytes as 32 hex digits.
    EXPECT_NE(log.find("connection 1 key " + esd_peer::hex(key) + " order same"),
              std::string::npos);
    EXPECT_NE(log.find("connection 2 key " + esd_peer::hex(key) + " order same"),
              std::string::npos);
}

// Connection 1 uses a valid key, connection 2 finds a short file and connection 3 has no HOME. The
// failed attempts still count as connections, which is why the log is searched for those numbers.
TEST(EsdAuth, ExistingKeyIsUsedAndBadKeyFilesAbandonTheHandshake) {
    isolated_env env;
    server s({});
    ASSERT_TRUE(s.ready());
    std::string key = "0123456789abcdef";
    // The temporary stream is destroyed at the end of the statement, so the 16 bytes are in the
    // file before the client reads it.
    std::ofstream(env.key_path(), std::ios::binary) << key;
    ASSERT_EQ(answered_rate(esd_open_sound(s.host().c_str())), 44100);
    EXPECT_NE(s.log().find("key " + esd_peer::hex(key)), std::string::npos);

    // Five bytes instead of 16: a short key must fail the open rather than be padded or replaced.
    std::ofstream(env.key_path(), std::ios::binary | std::ios::trunc) << "short";
    EXPECT_EQ(esd_open_sound(s.host().c_str()), -1);
    {
        // Hides the temporary HOME for this block only; the destructor puts it back.
        scoped_env no_home("HOME", nullptr);
        EXPECT_EQ(esd_open_sound(s.host().c_str()), -1);
    }
    // Neither failed attempt sent a key.
    EXPECT_EQ(s.log().find("connection 2 key"), std::string::npos);
    EXPECT_EQ(s.log().find("connection 3 key"), std::string::npos);
}

TEST(EsdPlayStream, SendsFormatRateAndZeroPaddedName) {
    isolated_env env;
    server s({});
    ASSERT_TRUE(s.ready());
    struct row {
        const char* label;
        std::string name;
        bool null_name;
        // What the server should report as the name. For the long name it is 127 bytes, not the
        // 200 passed in.
        std::string recorded;
    } rows[] = {
        {"short name", "quobel", false, "quobel"},
        {"name of 200 bytes is cut; the server ends it at byte 127", std::string(200, 'n'), false,
         std::string(127, 'n')},
        {"null name", "", true, ""},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        // Counts from 1 to match the server's stream numbers, and also varies the rate: 8000,
        // 16000, 24000.
        n++;
        int format = n == 1 ? 0x1021 : 0x1010;
        int rate = 8000 * n;
        int esd =
            esd_play_stream(format, rate, s.host().c_str(), r.null_name ? nullptr : r.name.c_str());
        ASSERT_GE(esd, 0);
        // sizeof includes the closing zero byte, so 15 bytes are sent: 4 escapes, 10 characters
        // and the zero. The comparison below uses the same length, so a zero inside the data must
        // survive too.
        const char pcm[] = "\x01\x02\x03\x04 any bytes";
        ASSERT_EQ(write(esd, pcm, sizeof pcm), static_cast<ssize_t>(sizeof pcm));
        esd_close(esd);
        // Closing the descriptor does not mean the server has finished recording, so the header
        // and samples are read only after the end marker appears.
        ASSERT_TRUE(s.wait_stream_end(n));
        auto header = s.header(n);
        char expected_format[16];
        std::snprintf(expected_format, sizeof expected_format, "0x%04x", format);
        EXPECT_EQ(header["format"], expected_format);
        EXPECT_EQ(header["rate"], std::to_string(rate));
        EXPECT_EQ(header["name"], r.recorded);
        EXPECT_EQ(header["order"], "same");
        EXPECT_EQ(s.pcm(n), std::string(pcm, sizeof pcm));
    }
}

TEST(EsdPlayStream, StreamsOpenAtTheSameTimeStayApart) {
    isolated_env env;
    server s({});
    ASSERT_TRUE(s.ready());
    int first = esd_play_stream(0x1021, 44100, s.host().c_str(), "first");
    int second = esd_play_stream(0x1011, 22050, s.host().c_str(), "second");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    std::string a(10000, 'a'), b(7000, 'b');
    // Alternates blocks of 1000 bytes while both streams are open: ten for the first and seven for
    // the second. Different letters and lengths reveal any mixing or loss.
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(write(first, a.data() + i * 1000, 1000), 1000);
        if (i < 7) {
            ASSERT_EQ(write(second, b.data() + i * 1000, 1000), 1000);
        }
    }
    // Closed in the opposite order to opening, so the first stream must outlive the end of the
    // second.
    esd_close(second);
    esd_close(first);
    ASSERT_TRUE(s.wait_stream_end(1) && s.wait_stream_end(2));
    for (int n : {1, 2}) {
        // The name decides which data to expect, so the test does not depend on which stream the
        // server numbered 1.
        bool is_first = s.header(n)["name"] == "first";
        EXPECT_EQ(s.header(n)["rate"], is_first ? "44100" : "22050");
        EXPECT_EQ(s.pcm(n), is_first ? a : b);
    }
}

// Interoperability: plays a known pattern to the server named by QUOBEL_ESD_PEER (set by
// tests/e2e/test_jesd.py inside its own network namespace) and saves what it sent.
TEST(EsdPeer, PlaysPatternToExternalServer) {
    const char* peer = std::getenv("QUOBEL_ESD_PEER");
    const char* sent_path = std::getenv("QUOBEL_ESD_PEER_SENT");
    if (!peer || !sent_path) GTEST_SKIP() << "QUOBEL_ESD_PEER and QUOBEL_ESD_PEER_SENT not set";
    std::string pcm;
    for (int i = 0; i < 44100; i++) {  // a second of 16-bit stereo at 44.1 kHz
        // The casts wrap the products into 16 bits: at i = 1000, 37000 becomes -28536 and -91000
        // becomes -25464. The different steps make swapped channels visible in the comparison.
        int16_t left = static_cast<int16_t>(i * 37), right = static_cast<int16_t>(-i * 91);
        pcm.append(reinterpret_cast<const char*>(&left), 2);
        pcm.append(reinterpret_cast<const char*>(&right), 2);
    }
    // This connection only asks for the server's details and is closed again; the samples travel
    // on a new one opened below.
    int esd = esd_open_sound(peer);
    ASSERT_GE(esd, 0) << "no connection to " << peer;
    esd_server_info* info = esd_get_server_info(esd);
    ASSERT_NE(info, nullptr);
    std::printf("server info: version %d, rate %d, format 0x%04x\n", info->version, info->rate,
                info->format);
    esd_free_server_info(info);
    esd_close(esd);
    // Written first: a run the peer leaves blocked is ended from outside and compared with it.
    std::ofstream(sent_path, std::ios::binary) << pcm;
    esd = esd_play_stream_fallback(0x1021, 44100, peer, "quobel");
    ASSERT_GE(esd, 0);
    // write may take only part of the 176400 bytes (44100 frames of 4 bytes), so the loop goes on
    // from the first unsent byte. A result of zero or less fails the test instead of looping
    // forever.
    size_t done = 0;
    while (done < pcm.size()) {
        ssize_t n = write(esd, pcm.data() + done, pcm.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
    esd_close(esd);
}

}  // namespace
