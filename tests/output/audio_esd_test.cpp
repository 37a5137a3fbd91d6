// ESD audio driver against the test server: the server cache, the stream flags, the checks with
// their messages and errno, the three play-stream attempts, and the format query.
// SPDX-License-Identifier: MIT
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "driver/driver.h"
#include "gtest/gtest.h"
#include "output/esd_client.h"
#include "output/esd_peer.h"
#include "output/output.h"

namespace {

using esd_peer::alsa_devices;
using esd_peer::isolated_env;
using esd_peer::scoped_env;
using esd_peer::server;

// Each test starts with an empty server cache and play streams to the default server.
class AudioEsd : public ::testing::Test {
  protected:
    // The cache fields are process-wide globals, so a test would otherwise see the server of the
    // test before it. A server_rate of 0 makes the next audio_open ask the server again.
    void SetUp() override {
        server_rate = 0;
        server_formats = 0;
        server_channel_bits = 0;
        esd_host = nullptr;
        init_audio_info(&ai);
    }
    // A test may point esd_host at the characters of a local string, so the pointer must not
    // outlive that test.
    void TearDown() override { esd_host = nullptr; }
    isolated_env env;
    audio_info ai;
};

// Follows one stream from end to end: the open asks the server, fills the unset fields and the
// cache, then connects again to play. The server's own recording is the evidence.
TEST_F(AudioEsd, FirstOpenWithUnsetFieldsTakesServerFormatAndRecordsEveryByte) {
    server s({"--rate", "44100", "--format", "0x0021"});
    ASSERT_TRUE(s.ready());
    scoped_env speaker("ESPEAKER", s.host().c_str());
    int fd = audio_open(&ai);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ai.fd, fd);
    // The record takes the server's whole format mask, not one encoding. 0x111 contains 0x110, the
    // 272 that the refusal message below prints for ENC_SIGNED_16.
    EXPECT_EQ(ai.format, 0x111);
    EXPECT_EQ(ai.channels, 2);
    EXPECT_EQ(ai.rate, 44100);
    std::string pcm;
    // i * 7 alone repeats every 256 bytes; adding i / 256 shifts each block by one, so a lost or
    // doubled block shows. Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 modulo 256.
    for (int i = 0; i < 20000; i++) pcm += static_cast<char>(i * 7 + i / 256);
    ASSERT_EQ(audio_write_samples(&ai, reinterpret_cast<const unsigned char*>(pcm.data()),
                                  static_cast<int>(pcm.size())),
              static_cast<int>(pcm.size()));
    EXPECT_EQ(audio_close(&ai), 0);
    // The stream has to be closed first, as that is what ends it for the server. Header and
    // samples are compared only after this wait, when the recording is complete.
    ASSERT_TRUE(s.wait_stream_end(1));

    auto header = s.header(1);
    // The ESD play flag 0x1000 combined with 0x0001 for 16 bits and 0x0020 for stereo.
    EXPECT_EQ(header["format"], "0x1021");
    EXPECT_EQ(header["rate"], "44100");
    EXPECT_EQ(header["name"], "quobel");
    EXPECT_EQ(header["order"], "same");
    // The server must have been sent the bytes of the key file in this test's own environment,
    // compared as hex text.
    EXPECT_EQ(header["key"], esd_peer::hex(esd_peer::read_file(env.key_path())));
    EXPECT_EQ(s.pcm(1), pcm);
    // The format query and the stream are separate connections.
    std::string log = s.log();
    // Code 16 is the server-info request and code 3 the play request of the ESD protocol. The
    // newline ends the number, so a longer code beginning with the same digits cannot match.
    EXPECT_NE(log.find("connection 1 code 16\n"), std::string::npos);
    EXPECT_NE(log.find("connection 2 code 3\n"), std::string::npos);
    EXPECT_EQ(server_rate, 44100);
    EXPECT_EQ(server_formats, 0x111);
    EXPECT_EQ(server_channel_bits, 0x20);
}

// Each row starts a server of its own and either gets a stream with the expected flags or is
// refused before any stream exists.
TEST_F(AudioEsd, ChecksEncodingChannelsAndRateAgainstTheServer) {
    struct row {
        const char* name;
        const char* server_format;
        int format, channels;
        // Signed, so that a row can pass -5. Taken as unsigned that is a huge number, far above
        // 44100, and it is refused just like 48000.
        long rate;
        // An empty string is a refusal that prints nothing, as in the two rate rows. That is why
        // the null pointer, not emptiness, marks success.
        const char* message;  // nullptr: a stream opens
        const char* flags;    // stream format when it opens
        int error;            // errno after a refusal (0: not set by the check)
    } rows[] = {
        {"signed 8 bit on a 16-bit server", "0x0021", ENC_SIGNED_8, 2, 44100,
         "audio: Unsupported audio format: 2\n", nullptr, EINVAL},
        {"signed 16 bit on an 8-bit server", "0x0020", ENC_SIGNED_16, 2, 44100,
         "audio: Unsupported audio format: 272\n", nullptr, EINVAL},
        {"unsigned 8 bit on an 8-bit server", "0x0020", ENC_UNSIGNED_8, 2, 22050, nullptr, "0x1020",
         0},
        {"no channels", "0x0021", ENC_SIGNED_16, 0, 44100, "audio: Unsupported no of channels: 0\n",
         nullptr, EINVAL},
        {"17 channels on a mono server", "0x0011", ENC_SIGNED_16, 17, 44100,
         "audio: Unsupported no of channels: 17\n", nullptr, EINVAL},
        {"two channels pass on a mono server", "0x0011", ENC_SIGNED_16, 2, 44100, nullptr, "0x1021",
         0},
        {"mono 16 bit at a lower rate", "0x0021", ENC_SIGNED_16, 1, 22050, nullptr, "0x1011", 0},
        {"rate above the server's", "0x0021", ENC_SIGNED_16, 2, 48000, "", nullptr, 0},
        {"negative rate compares as unsigned", "0x0021", ENC_SIGNED_16, 2, -5, "", nullptr, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        server s({"--rate", "44100", "--format", r.server_format});
        ASSERT_TRUE(s.ready());
        scoped_env speaker("ESPEAKER", s.host().c_str());
        // Without this the second row would be checked against the cached answer of the first
        // row's server.
        server_rate = 0;
        init_audio_info(&ai);
        ai.format = r.format;
        ai.channels = r.channels;
        ai.rate = r.rate;
        // Cleared so that a value left by an earlier call or row is not taken for the result of
        // this open.
        errno = 0;
        testing::internal::CaptureStderr();
        int fd = audio_open(&ai);
        // Saved before the captured text is fetched, because that does file work of its own and
        // may change errno.
        int error = errno;
        std::string err = testing::internal::GetCapturedStderr();
        if (r.message) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(err, r.message);
            if (r.error) {
                EXPECT_EQ(error, r.error);
            } else {
                // The rate check refuses without setting EINVAL, which tells it apart from the
                // encoding and channel checks.
                EXPECT_NE(error, EINVAL);
            }
            // A refusal comes before the play connection, so the server has no first stream to
            // record.
            EXPECT_FALSE(s.has("stream-1.hdr"));
            continue;
        }
        ASSERT_GE(fd, 0);
        EXPECT_EQ(err, "");
        audio_close(&ai);
        ASSERT_TRUE(s.wait_stream_end(1));
        EXPECT_EQ(s.header(1)["format"], r.flags);
        EXPECT_EQ(s.header(1)["rate"], std::to_string(r.rate));
    }
}

// A refused play connection is retried with other parameters, and the audio_info record ends up
// describing the stream that was really opened. With connections 2 and 3 refused, connection 4
// carries 22050 Hz mono unsigned 8-bit.
TEST_F(AudioEsd, RefusedStreamsFallBackTo44100ThenTo22050MonoUnsigned8) {
    struct row {
        const char* name;
        const char* refused;  // connection numbers; 1 is the format query
        long rate;
        int format, channels;
        const char* flags;
    } rows[] = {
        {"first stream refused", "2", 44100, ENC_SIGNED_16, 2, "0x1021"},
        {"first two streams refused", "2,3", 22050, ENC_UNSIGNED_8, 1, "0x1010"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The server runs at 48000 so that the requested rate passes the rate check. At 44100 the
        // open would end there, before any stream could be refused.
        server s({"--rate", "48000", "--refuse-connections", r.refused});
        ASSERT_TRUE(s.ready());
        scoped_env speaker("ESPEAKER", s.host().c_str());
        server_rate = 0;
        init_audio_info(&ai);
        ai.format = ENC_SIGNED_16;
        ai.channels = 2;
        ai.rate = 48000;
        testing::internal::CaptureStderr();
        ASSERT_GE(audio_open(&ai), 0);
        // The failed attempts stay silent as long as a later one succeeds.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(ai.rate, r.rate);
        EXPECT_EQ(ai.format, r.format);
        EXPECT_EQ(ai.channels, r.channels);
        audio_close(&ai);
        ASSERT_TRUE(s.wait_stream_end(1));
        EXPECT_EQ(s.header(1)["format"], r.flags);
        EXPECT_EQ(s.header(1)["rate"], std::to_string(r.rate));
        // Stream numbers count accepted streams, not connections: stream 1 is connection 3 in the
        // first row and connection 4 in the second. No further stream may follow it.
        EXPECT_FALSE(s.has("stream-2.hdr"));
    }
}

// The failed query still fills the cache with 44100, 0x111 and 0x20, so the checks pass and all
// play attempts are made. The record keeps the values of the last attempt although the open fails.
TEST_F(AudioEsd, AbsentServerUsesLibraryDefaultsAndEndsInTheLastFallback) {
    // A loopback port on which nothing listens, so that connecting fails at once with ECONNREFUSED
    // instead of running into a timeout.
    std::string closed = "127.0.0.1:" + std::to_string(esd_peer::closed_port());
    scoped_env speaker("ESPEAKER", closed.c_str());
    EXPECT_LT(audio_open(&ai), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(server_rate, 44100);
    EXPECT_EQ(server_formats, 0x111);
    EXPECT_EQ(server_channel_bits, 0x20);
    EXPECT_EQ(ai.rate, 22050);
    EXPECT_EQ(ai.format, ENC_UNSIGNED_8);
    EXPECT_EQ(ai.channels, 1);
}

TEST_F(AudioEsd, AbsentServerEndsTheProbeWithTheAudioReport) {
    std::string closed = "127.0.0.1:" + std::to_string(esd_peer::closed_port());
    scoped_env speaker("ESPEAKER", closed.c_str());
    param.output_mode = OUTPUT_AUDIO;
    // The probe ends the process, so it runs in a child. The anchors span the whole stderr text:
    // exactly one line, with no device name in it as no device was tried.
    EXPECT_EXIT(probe_audio_capabilities(&ai), testing::ExitedWithCode(EXIT_FATAL),
                "^audio: Connection refused\n$");
}

// Query and stream go to different servers. The two report different rates and formats, so the
// stream's parameters show whose answer was used.
TEST_F(AudioEsd, EsdHostGetsTheStreamWhileTheDefaultServerAnswersTheQuery) {
    server default_server({"--rate", "22050", "--format", "0x0011"});
    server named({"--rate", "8000", "--format", "0x0020"});
    ASSERT_TRUE(default_server.ready() && named.ready());
    scoped_env speaker("ESPEAKER", default_server.host().c_str());
    // esd_host only borrows the characters, so this string has to live until the stream is closed.
    std::string host = named.host();
    esd_host = host.c_str();
    ASSERT_GE(audio_open(&ai), 0);
    audio_close(&ai);
    ASSERT_TRUE(named.wait_stream_end(1));
    EXPECT_EQ(named.header(1)["format"], "0x1021");
    // The unset rate came from the default server's 22050. Had the named server been asked, it
    // would be 8000.
    EXPECT_EQ(named.header(1)["rate"], "22050");
    EXPECT_EQ(named.log().find("code 16"), std::string::npos);
    EXPECT_FALSE(default_server.has("stream-1.hdr"));
}

// The query needs no open stream: q is never opened, and the answers come from what the last open
// cached. The server's rate is an inclusive limit, so 44100 passes and 48000 does not, while zero
// or negative channels and a zero rate give -1.
TEST_F(AudioEsd, QueryFormatsAnswersFromTheCache) {
    audio_info q;
    init_audio_info(&q);
    q.channels = 2;
    q.rate = 8000;
    EXPECT_EQ(audio_query_formats(&q), -1) << "no rate passes before the first open";

    server s({"--rate", "44100", "--format", "0x0021"});
    ASSERT_TRUE(s.ready());
    scoped_env speaker("ESPEAKER", s.host().c_str());
    ASSERT_GE(audio_open(&ai), 0);
    // Closing ends the stream but leaves the cache filled, which the rows below depend on.
    audio_close(&ai);
    struct row {
        int channels;
        long rate;
        int formats;
    } rows[] = {{2, 32000, 0x111}, {1, 44100, 0x111}, {2, 48000, -1},
                {0, 32000, -1},    {2, 0, -1},        {-1, 8000, -1}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.channels) + " channels at " + std::to_string(r.rate));
        q.channels = r.channels;
        q.rate = r.rate;
        EXPECT_EQ(audio_query_formats(&q), r.formats);
    }
}

// ---- Without a server: the local device ----

std::string pattern(int bytes) {
    std::string p;
    // i * 5 alone repeats every 256 bytes; i / 253 breaks that up. Byte 0 is 0 and byte 256 is
    // 1280 + 1, which is 1 modulo 256, so misplaced data does not compare equal.
    for (int i = 0; i < bytes; i++) p += static_cast<char>(i * 5 + i / 253);
    return p;
}

// Naming a server, through ESPEAKER or esd_host, rules out the device even if that server is dead.
// The device is used only when nothing was named and the local socket does not answer either.
TEST_F(AudioEsd, DeviceOnlyWhenNoServerAnswersAndNoHostIsNamed) {
    enum where { NOWHERE, LOCAL_SOCKET, ESPEAKER_DEAD, ESD_HOST_DEAD };
    struct row {
        const char* name;
        where server_at;
        const char* stream_to;  // "device", "server" or nullptr (no stream)
    } rows[] = {
        {"no server, none named", NOWHERE, "device"},
        {"a server on the local socket", LOCAL_SOCKET, "server"},
        {"ESPEAKER names a server that is not there", ESPEAKER_DEAD, nullptr},
        {"--esd names a server that is not there", ESD_HOST_DEAD, nullptr},
    };
    const std::string sent = pattern(30000);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Made anew for each row: the first row records default.raw, and the later rows check that
        // no such file exists.
        alsa_devices devices;
        std::string socket_path = env.home() + "/esd.sock";
        // This server runs in every row, also where it must not be used. Only the socket path set
        // below decides whether the driver can find it.
        server s({"--rate", "44100", "--format", "0x0021"}, socket_path);
        ASSERT_TRUE(s.ready());
        scoped_env local("QUOBEL_ESD_SOCKET",
                         r.server_at == LOCAL_SOCKET ? socket_path.c_str() : "/nonexistent");
        std::string dead = "127.0.0.1:" + std::to_string(esd_peer::closed_port());
        scoped_env speaker("ESPEAKER", r.server_at == ESPEAKER_DEAD ? dead.c_str() : nullptr);
        // Points into dead, which lives for one row only; each row sets the pointer again before
        // opening, and it is cleared after the loop.
        esd_host = r.server_at == ESD_HOST_DEAD ? dead.c_str() : nullptr;
        server_rate = 0;
        init_audio_info(&ai);
        int fd = audio_open(&ai);
        if (!r.stream_to) {
            EXPECT_LT(fd, 0);
            EXPECT_EQ(errno, ECONNREFUSED);
            // No device error is on record, so the failure reported is the connection's.
            EXPECT_EQ(esd_device_error(), 0);
            EXPECT_FALSE(devices.has("default.raw"));
            continue;
        }
        ASSERT_GE(fd, 0);
        EXPECT_EQ(esd_is_local_device(fd), std::string(r.stream_to) == "device");
        ASSERT_EQ(audio_write_samples(&ai, reinterpret_cast<const unsigned char*>(sent.data()),
                                      int(sent.size())),
                  int(sent.size()));
        // Closing comes before reading the recording, since the device may still hold samples that
        // the close drains.
        EXPECT_EQ(audio_close(&ai), 0);
        if (std::string(r.stream_to) == "device") {
            // Unset fields take the device's own choice.
            EXPECT_EQ(ai.format, ENC_SIGNED_16);
            EXPECT_EQ(ai.channels, 2);
            EXPECT_EQ(ai.rate, 44100);
            EXPECT_EQ(devices.recorded("default.raw"), sent);
            EXPECT_FALSE(s.has("stream-1.hdr"));
        } else {
            EXPECT_FALSE(devices.has("default.raw"));
            ASSERT_TRUE(s.wait_stream_end(1));
            EXPECT_EQ(s.pcm(1), sent);
        }
    }
    esd_host = nullptr;
}

// No server runs here, so the open ends at the device with exactly the format asked. The query is
// then answered by the device itself, not by the server cache, which is why it can offer more than
// 0x111.
TEST_F(AudioEsd, DeviceTakesTheFittedFormatAndAnswersTheQuery) {
    alsa_devices devices;
    struct row {
        const char* device;
        int format, channels;
        long rate;
        int query_channels;
        long query_rate;
        int formats;
    } rows[] = {
        {"default", ENC_SIGNED_16, 2, 48000, 1, 7000,
         ENC_SIGNED_16 | ENC_UNSIGNED_8 | ENC_SIGNED_8 | ENC_ULAW_8 | ENC_DEEP},
        {"default", ENC_SIGNED_24, 2, 48000, 2, 48000,
         ENC_SIGNED_16 | ENC_UNSIGNED_8 | ENC_SIGNED_8 | ENC_ULAW_8 | ENC_DEEP},
        {"mono_ulaw", ENC_ULAW_8, 1, 32000, 1, 8000, ENC_ULAW_8},
        {"mono_ulaw", ENC_ULAW_8, 1, 32000, 2, 8000, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.device) + " " + encoding_name(r.format));
        server_rate = 0;
        init_audio_info(&ai);
        ai.device = const_cast<char*>(r.device);
        ai.format = r.format;
        ai.channels = r.channels;
        ai.rate = r.rate;  // above the library's default 44100: only a server's rate limits it
        ASSERT_GE(audio_open(&ai), 0);
        EXPECT_EQ(ai.rate, r.rate);
        // A copy keeps the open handle while channels and rate are changed, so ai still describes
        // the running stream. The first row opens stereo at 48000 and asks about mono at 7000: the
        // current setting does not limit the answer.
        audio_info query = ai;
        query.channels = r.query_channels;
        query.rate = r.query_rate;
        EXPECT_EQ(audio_query_formats(&query), r.formats);
        audio_close(&ai);
    }
}

// The fallback's format word as the device gets it: ALSA's own converters (linear16, ulaw16)
// show the sample kind, the WAV header of the file plug-in the channels and the rate.
TEST_F(AudioEsd, FallbackOpensTheDeviceAtTheStreamsFormat) {
    alsa_devices devices;
    struct row {
        const char* name;
        esd_format_t format;
        int rate;
        const char* device;
        // The 8-bit rows send the same bytes, 80 00, and tell the kinds apart by the result.
        // Unsigned, 0x80 is the midpoint and gives 0, and 0x00 gives -32768; signed, it is the
        // other way round. In mu-law 0xff is 0 and 0x00 is -32124, stored as 84 82.
        std::string sent, recorded;  // recorded: the converted samples, or empty for "wav"
        int wav_channels, wav_bits;
    } rows[] = {
        {"16-bit stereo", ESD_PLAY | ESD_BITS16 | ESD_STEREO, 44100, "wav", "", "", 2, 16},
        {"8-bit mono", ESD_PLAY | ESD_BITS8 | ESD_MONO, 22050, "wav", "", "", 1, 8},
        {"16-bit samples", ESD_PLAY | ESD_BITS16 | ESD_MONO, 8000, "linear16",
         std::string("\x34\x12", 2), std::string("\x34\x12", 2), 0, 0},
        {"unsigned 8-bit samples", ESD_PLAY | ESD_BITS8 | ESD_MONO, 8000, "linear16",
         std::string("\x80\x00", 2), std::string("\x00\x00\x00\x80", 4), 0, 0},
        {"signed 8-bit samples", ESD_PLAY | ESD_BITS8_SIGNED | ESD_MONO, 8000, "linear16",
         std::string("\x80\x00", 2), std::string("\x00\x80\x00\x00", 4), 0, 0},
        {"mu-law samples", ESD_PLAY | ESD_BITS8_ULAW | ESD_MONO, 8000, "ulaw16",
         std::string("\xff\x00", 2), std::string("\x00\x00\x84\x82", 4), 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The fallback is called directly, without an audio_info record, so the device is chosen
        // through this global.
        esd_audio_device = r.device;
        int fd = esd_play_stream_fallback(r.format, r.rate, nullptr, "quobel");
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(esd_is_local_device(fd));
        EXPECT_STREQ(esd_device_name(), r.device);
        // The WAV rows send nothing: a write of zero bytes must return 0, and the file's header
        // alone is examined.
        ASSERT_EQ(esd_write_stream(fd, reinterpret_cast<const unsigned char*>(r.sent.data()),
                                   int(r.sent.size())),
                  int(r.sent.size()));
        EXPECT_EQ(esd_close(fd), 0);
        if (r.wav_channels == 0) {
            EXPECT_EQ(devices.recorded(std::string(r.device) + ".raw"), r.recorded);
            continue;
        }
        std::string wav = devices.recorded("wav.wav");  // each opening writes it anew
        // The last field read, bits per sample, lies at offset 34 and is two bytes long, so 36
        // bytes are enough.
        ASSERT_GE(wav.size(), 36u);
        uint16_t channels, bits;
        uint32_t rate;
        std::memcpy(&channels, wav.data() + 22, 2);
        std::memcpy(&rate, wav.data() + 24, 4);
        std::memcpy(&bits, wav.data() + 34, 2);
        EXPECT_EQ(channels, r.wav_channels);
        EXPECT_EQ(rate, uint32_t(r.rate));
        EXPECT_EQ(bits, r.wav_bits);
    }
    // Cleared so that the next test does not inherit the last row's device.
    esd_audio_device = nullptr;
}

// A server that is ready on the local socket is passed over for mu-law, and the samples go to the
// device. If a host is named, the device is no substitute, so signed 8-bit fails with EINVAL
// instead.
TEST_F(AudioEsd, DeviceOnlySampleKindsNeverGoToAServer) {
    alsa_devices devices;
    std::string socket_path = env.home() + "/esd.sock";
    server s({"--rate", "44100", "--format", "0x0021"}, socket_path);
    ASSERT_TRUE(s.ready());
    scoped_env local("QUOBEL_ESD_SOCKET", socket_path.c_str());
    int fd = esd_play_stream_fallback(ESD_PLAY | ESD_MONO | ESD_BITS8_ULAW, 8000, nullptr, "x");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(esd_is_local_device(fd));
    esd_close(fd);
    EXPECT_EQ(s.log().find("code 3"), std::string::npos);
    EXPECT_EQ(esd_play_stream_fallback(ESD_PLAY | ESD_MONO | ESD_BITS8_SIGNED, 8000,
                                       s.host().c_str(), "x"),
              -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(AudioEsd, CloseIsSafeInAnyState) {
    alsa_devices devices;
    EXPECT_EQ(audio_close(&ai), 0);  // never opened
    // Both passes use the same record, so the second also shows that it can be opened again after
    // a close.
    for (int interrupted : {0, 1}) {
        SCOPED_TRACE(interrupted ? "interrupted: dropped" : "drained");
        ASSERT_GE(audio_open(&ai), 0);
        volatile sig_atomic_t interrupt = interrupted;
        // The flag is a local variable, so the global pointer to it has to be cleared before the
        // pass ends.
        output_interrupt_flag = &interrupt;
        EXPECT_EQ(audio_close(&ai), 0);
        output_interrupt_flag = nullptr;
        // The close resets the handle to -1, which is how the second close finds nothing left to
        // do and still returns 0.
        EXPECT_EQ(ai.fd, -1);
        EXPECT_EQ(audio_close(&ai), 0);  // twice
    }
    // A handle once the device's, closed, is no device any more.
    EXPECT_FALSE(esd_is_local_device(ai.fd));
}

TEST_F(AudioEsd, DeviceThatCannotBeOpenedGivesOneAudioLine) {
    // In this style GoogleTest starts the test program again for each death test instead of
    // carrying on in a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct row {
        const char* name;
        const char* device;
        bool configured;
        const char* message;
    } rows[] = {
        {"unknown name, probe", "nosuch", true, "^audio: nosuch: No such file or directory\n$"},
        {"no configuration, probe", nullptr, false,
         "^audio: default: No such file or directory\n$"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Optional because one row needs ALSA without any test configuration; there even the name
        // default cannot be found.
        std::optional<alsa_devices> devices;
        if (r.configured) devices.emplace();
        init_audio_info(&ai);
        ai.device = const_cast<char*>(r.device);
        param.output_mode = OUTPUT_AUDIO;
        // The line names the device that failed, and a null device is reported as default.
        EXPECT_EXIT(probe_audio_capabilities(&ai), testing::ExitedWithCode(EXIT_FATAL), r.message);
        // A fitted record fails the same way at start-up or reset.
        ai.format = ENC_SIGNED_16;
        ai.channels = 2;
        ai.rate = 44100;
        // If the open succeeded by mistake, the child would exit with 0 and the expected
        // EXIT_FATAL would not match.
        EXPECT_EXIT(
            {
                if (audio_open(&ai) < 0) fatal_audio_error();
                std::exit(0);
            },
            testing::ExitedWithCode(EXIT_FATAL), r.message);
        // The report alone, for a caller that ends in its own way (the buffer process).
        ASSERT_LT(audio_open(&ai), 0);
        // The failed open just above runs in this process, not in a child, so that the report has
        // an error to describe.
        testing::internal::CaptureStderr();
        report_audio_error();
        // The expected text is a pattern with anchors, so the captured text is given the same
        // anchors and both are compared as plain strings.
        EXPECT_EQ("^" + testing::internal::GetCapturedStderr() + "$", r.message);
    }
}

// mono_ulaw takes only mono mu-law, so the probe must mark that encoding at channel index 0 for
// each rate in the table and leave all other entries false.
TEST_F(AudioEsd, ProbeAsksTheDevice) {
    alsa_devices devices;
    ai.device = const_cast<char*>("mono_ulaw");
    // param is shared by the whole process, so the fields are set here and not taken as an earlier
    // test left them.
    param.output_mode = OUTPUT_AUDIO;
    param.verbose = 0;
    param.forced_rate = 0;
    probe_audio_capabilities(&ai);
    for (int c = 0; c < CHANNEL_COUNT; c++)
        for (int k = 0; k < ENCODING_COUNT; k++)
            for (int j = 0; j < RATE_COUNT; j++) {
                SCOPED_TRACE(std::to_string(c) + " " + std::to_string(k) + " " + std::to_string(j));
                // The right side is the expected flag itself: true for one channel with mu-law,
                // whatever the rate index, and false otherwise.
                EXPECT_EQ(capability_matrix[c][k][j],
                          c == 0 && encoding_table[k].code == ENC_ULAW_8);
            }
}

}  // namespace
