// The local ALSA device: the complete-write and recovery loop against a scripted write call, and
// the device itself against ALSA's own file plug-in and converters (no sound card needed): the
// bytes recorded, the encodings as ALSA converts them, what a restricted device reports.
// SPDX-License-Identifier: MIT
#include "output/audio_alsa.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "output/esd_peer.h"
#include "output/output.h"

namespace {

using esd_peer::alsa_devices;
using esd_peer::isolated_env;

// ---- The write loop, against a fake of the write call ----

// One answer of the fake device: frames taken (> 0), or a negative ALSA error code.
std::vector<long> write_answers;
std::vector<int> wait_answers;  // what each wait returns: 1 room, 0 nothing yet, < 0 an error
size_t write_at, wait_at;
std::vector<int> recovered;  // the codes handed to recover
std::string device_bytes;    // what the fake device took, in order
unsigned long most_asked;    // the largest number of frames handed over at once

long fake_write(snd_pcm_t*, const void* buf, unsigned long frames) {
    if (frames > most_asked) most_asked = frames;
    long answer = write_at < write_answers.size() ? write_answers[write_at++] : long(frames);
    if (answer <= 0) return answer;
    if (answer > long(frames)) answer = long(frames);
    device_bytes.append(static_cast<const char*>(buf), size_t(answer) * 4);
    return answer;
}

int fake_recover(snd_pcm_t*, int error) {
    recovered.push_back(error);
    return error == -EPIPE || error == -ESTRPIPE ? 0 : error;
}

int fake_wait(snd_pcm_t*, int) {
    return wait_at < wait_answers.size() ? wait_answers[wait_at++] : 1;
}

TEST(WriteDeviceFrames, TakesEveryFrameOnceThroughShortWritesUnderrunsAndWaits) {
    struct row {
        const char* name;
        std::vector<long> writes;
        std::vector<int> waits;
        long result;  // frames reported taken, or the error
        long frames_taken;
        std::vector<int> recovered;
        long chunk = 0;  // most frames per call, 0: no limit
    };
    const row rows[] = {
        {"one call", {}, {}, 100, 100, {}},
        {"short writes", {1, 30, 2}, {}, 100, 100, {}},
        {"full device, then room", {7, -EAGAIN, -EAGAIN, 5}, {1, 1}, 100, 100, {}},
        {"underrun, recovered, continued", {40, -EPIPE, 10}, {}, 100, 100, {-EPIPE}},
        {"suspended, recovered", {-ESTRPIPE}, {}, 100, 100, {-ESTRPIPE}},
        {"underrun reported by the wait", {20, -EAGAIN}, {-EPIPE}, 100, 100, {-EPIPE}},
        {"no room within the wait: what was taken", {30, -EAGAIN}, {0}, 30, 30, {}},
        {"no room and nothing taken", {-EAGAIN}, {0}, -EINTR, 0, {}},
        {"a signal ends the wait", {25, -EAGAIN}, {-EINTR}, 25, 25, {}},
        {"a signal ends the write", {-EINTR}, {}, -EINTR, 0, {}},
        {"device gone", {50, -ENODEV}, {}, 50, 50, {-ENODEV}},
        {"device gone at once", {-ENODEV}, {}, -ENODEV, 0, {-ENODEV}},
        {"a period at a time", {}, {}, 100, 100, {}, 16},
        {"a period at a time, short writes", {3, 16, -EAGAIN, 9}, {1}, 100, 100, {}, 16},
    };
    std::string frames;
    for (int i = 0; i < 400; i++) frames += static_cast<char>(i * 13 + i / 7);
    const local_device_calls calls = {fake_write, fake_recover, fake_wait};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_answers = r.writes;
        wait_answers = r.waits;
        write_at = wait_at = 0;
        recovered.clear();
        device_bytes.clear();
        most_asked = 0;
        long result = write_device_frames(
            nullptr, calls, reinterpret_cast<const unsigned char*>(frames.data()), 100, 4, r.chunk);
        EXPECT_EQ(result, r.result);
        if (r.chunk > 0) {
            EXPECT_LE(most_asked, static_cast<unsigned long>(r.chunk));
        }
        EXPECT_EQ(device_bytes, frames.substr(0, size_t(r.frames_taken) * 4));
        EXPECT_EQ(recovered, r.recovered);
    }
}

// ---- The device, through ALSA's file plug-in ----

class LocalDevice : public ::testing::Test {
  protected:
    isolated_env env;
    alsa_devices devices;
};

std::string pattern(int bytes) {
    std::string p;
    for (int i = 0; i < bytes; i++) p += static_cast<char>(i * 7 + i / 251);
    return p;
}

TEST_F(LocalDevice, RecordsEveryByteWrittenInPiecesOfAnySize) {
    int error = 0;
    local_device* d = local_device_open(nullptr, ENC_SIGNED_16, 2, 44100, &error);
    ASSERT_NE(d, nullptr) << error;
    EXPECT_STREQ(local_device_name(d), "default");
    const std::string sent = pattern(40000);
    // Pieces that split frames: the bytes short of a whole frame wait for the next piece.
    size_t at = 0;
    for (size_t piece : {1, 2, 5, 4096, 3, 7, 10001}) {
        ASSERT_EQ(local_device_write(d, reinterpret_cast<const unsigned char*>(sent.data() + at),
                                     int(piece)),
                  int(piece));
        at += piece;
    }
    ASSERT_EQ(local_device_write(d, reinterpret_cast<const unsigned char*>(sent.data() + at),
                                 int(sent.size() - at)),
              int(sent.size() - at));
    local_device_close(d, true);
    EXPECT_EQ(devices.recorded("default.raw"), sent);
}

TEST_F(LocalDevice, OpensAtTheEncodingChannelsAndRateAsked) {
    // linear16 and ulaw16 turn what they get into signed 16-bit little-endian with ALSA's own
    // converters, which tells the encoding the device was opened with.
    struct row {
        const char* name;
        const char* device;
        int encoding, channels;
        std::string sent;
        std::string recorded;
    } rows[] = {
        {"signed 16 bit", "linear16", ENC_SIGNED_16, 2, std::string("\x34\x12\x00\x80", 4),
         std::string("\x34\x12\x00\x80", 4)},
        {"unsigned 8 bit", "linear16", ENC_UNSIGNED_8, 1, std::string("\x80\x00", 2),
         std::string("\x00\x00\x00\x80", 4)},
        {"signed 8 bit", "linear16", ENC_SIGNED_8, 2, std::string("\x80\x00", 2),
         std::string("\x00\x80\x00\x00", 4)},
        {"mu-law", "ulaw16", ENC_ULAW_8, 1, std::string("\xff\x00", 2),
         std::string("\x00\x00\x84\x82", 4)},
        // The deeper encodings: their top 16 bits arrive (host order is little-endian here).
        {"signed 24 bit", "linear16", ENC_SIGNED_24, 2, std::string("\x99\x34\x12\x7f\x00\x80", 6),
         std::string("\x34\x12\x00\x80", 4)},
        {"signed 32 bit", "linear16", ENC_SIGNED_32, 2,
         std::string("\x11\x99\x34\x12\x22\x7f\x00\x80", 8), std::string("\x34\x12\x00\x80", 4)},
        // 0.5 and -1.0.
        {"float 32 bit", "float16", ENC_FLOAT_32, 2,
         std::string("\x00\x00\x00\x3f\x00\x00\x80\xbf", 8), std::string("\x00\x40\x00\x80", 4)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        int error = 0;
        local_device* d = local_device_open(r.device, r.encoding, r.channels, 8000, &error);
        ASSERT_NE(d, nullptr) << error;
        ASSERT_EQ(local_device_write(d, reinterpret_cast<const unsigned char*>(r.sent.data()),
                                     int(r.sent.size())),
                  int(r.sent.size()));
        local_device_close(d, true);
        EXPECT_EQ(devices.recorded(std::string(r.device) + ".raw"), r.recorded);
    }
    // The WAV header the plug-in writes shows the channel count and rate.
    int error = 0;
    local_device* d = local_device_open("wav", ENC_SIGNED_16, 1, 22050, &error);
    ASSERT_NE(d, nullptr) << error;
    local_device_close(d, true);
    std::string wav = devices.recorded("wav.wav");
    ASSERT_GE(wav.size(), 36u);
    uint16_t channels;
    uint32_t rate;
    std::memcpy(&channels, wav.data() + 22, 2);
    std::memcpy(&rate, wav.data() + 24, 4);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 22050u);
}

TEST_F(LocalDevice, ReportsWhatTheDeviceTakes) {
    const int every = ENC_SIGNED_16 | ENC_UNSIGNED_8 | ENC_SIGNED_8 | ENC_ULAW_8 | ENC_DEEP;
    // ALSA's linear converter takes integer samples of every width, but no float.
    struct row {
        const char* device;
        int channels;
        long rate;
        int formats;
    } rows[] = {
        {"default", 2, 44100, every},
        {"default", 1, 7000, every},
        {"default", 0, 44100, -1},
        {"default", 2, 0, -1},
        {"linear16", 2, 8000, every & ~(ENC_ULAW_8 | ENC_FLOAT_32)},
        {"mono_ulaw", 1, 48000, ENC_ULAW_8},
        {"mono_ulaw", 2, 48000, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.device) + " " + std::to_string(r.channels) + " at " +
                     std::to_string(r.rate));
        int error = 0;
        local_device* d = local_device_open(
            r.device, r.device == std::string("mono_ulaw") ? ENC_ULAW_8 : ENC_SIGNED_16, 1, 8000,
            &error);
        ASSERT_NE(d, nullptr) << error;
        EXPECT_EQ(local_device_formats(d, r.channels, r.rate), r.formats);
        local_device_close(d, false);
    }
}

TEST_F(LocalDevice, OwnChoiceAndFailures) {
    struct row {
        const char* device;
        int result, encoding, channels;
    } rows[] = {
        {"default", 1, ENC_SIGNED_16, 2},
        {"mono_ulaw", 1, ENC_ULAW_8, 1},
        {"nosuch", -ENOENT, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.device);
        int encoding = 0, channels = 0;
        long rate = 0;
        EXPECT_EQ(local_device_preferred(r.device, &encoding, &channels, &rate), r.result);
        if (r.result < 0) continue;
        EXPECT_EQ(encoding, r.encoding);
        EXPECT_EQ(channels, r.channels);
        EXPECT_EQ(rate, 44100);
    }
    int error = 0;
    EXPECT_EQ(local_device_open("nosuch", ENC_SIGNED_16, 2, 44100, &error), nullptr);
    EXPECT_EQ(error, -ENOENT);
    EXPECT_EQ(local_device_open("mono_ulaw", ENC_SIGNED_16, 1, 44100, &error), nullptr);
    EXPECT_EQ(error, -EINVAL);
    EXPECT_EQ(local_device_open("default", ENC_UNSIGNED_16, 2, 44100, &error), nullptr);
    EXPECT_EQ(error, -EINVAL);
}

}  // namespace
