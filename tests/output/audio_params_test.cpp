// Output parameters: encoding names, the capability probe with its printed table (against the
// test ESD server) and the format fit over a table of device capabilities.
// SPDX-License-Identifier: MIT
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>

#include "driver/driver.h"
#include "gtest/gtest.h"
#include "output/esd_peer.h"
#include "output/output.h"

namespace {

using esd_peer::isolated_env;
using esd_peer::scoped_env;
using esd_peer::server;

// The tenth slot repeats 8000 as a filler: the first nine are the regular rates, and a forced rate
// outside them, such as 7000, takes the last one. SetUp and TearDown both copy this table back,
// because a probe with a forced rate overwrites that slot.
constexpr long DEFAULT_RATES[RATE_COUNT] = {8000,  11025, 12000, 16000, 22050,
                                            24000, 32000, 44100, 48000, 8000};

// Saves and restores the settings and tables these tests change.
class AudioParams : public ::testing::Test {
  protected:
    // The settings, the tables and server_rate are globals that outlive a test, so each test
    // starts from the standard rates, an empty matrix and no known server.
    void SetUp() override {
        saved = param;
        // The byte count comes from the destination, so DEFAULT_RATES must keep the element type
        // and length of rate_table.
        std::memcpy(rate_table, DEFAULT_RATES, sizeof rate_table);
        std::memset(capability_matrix, 0, sizeof capability_matrix);
        server_rate = 0;
        esd_host = nullptr;
        init_audio_info(&ai);
    }
    // Puts back only the settings and the rates; the matrix, server_rate and esd_host keep what
    // the test left until the next SetUp clears them.
    void TearDown() override {
        param = saved;
        std::memcpy(rate_table, DEFAULT_RATES, sizeof rate_table);
    }
    settings saved;
    audio_info ai;
};

TEST_F(AudioParams, InitAndEncodingNames) {
    audio_info fresh;
    // Filling with a pattern that is neither -1 nor null makes a field that init_audio_info skips
    // show up below.
    std::memset(&fresh, 0x5a, sizeof fresh);
    init_audio_info(&fresh);
    EXPECT_EQ(fresh.fd, -1);
    EXPECT_EQ(fresh.rate, -1);
    EXPECT_EQ(fresh.gain, -1);
    EXPECT_EQ(fresh.output, -1);
    EXPECT_EQ(fresh.device, nullptr);
    EXPECT_EQ(fresh.channels, -1);
    EXPECT_EQ(fresh.format, -1);

    struct row {
        int code;
        const char* name;
    } rows[] = {{0x110, "signed 16 bit"}, {0x120, "unsigned 16 bit"}, {0x01, "unsigned 8 bit"},
                {0x02, "signed 8 bit"},   {0x04, "mu-law (8 bit)"},   {0x08, "a-law (8 bit)"},
                {3, "Unknown"},           {0x111, "Unknown"},         {-1, "Unknown"}};
    // The codes must match as a whole, not bit by bit: 3 combines 0x01 and 0x02, and 0x111
    // combines 0x110 and 0x01, yet both are "Unknown".
    for (const row& r : rows) EXPECT_STREQ(encoding_name(r.code), r.name) << r.code;
}

// The whole printed table for a 16-bit stereo server at 44100 Hz: signed 16 bit and unsigned
// 8 bit, both channel counts, every rate up to the server's.
constexpr char TABLE_16BIT_44100[] =
    "\nAudio capabilities:\n"
    "        |  s16  |  u16  |  u8   |  s8   | ulaw  | alaw  |\n"
    " --------------------------------------------------------\n"
    "  8000  |  M/S  |       |  M/S  |       |       |       |\n"
    " 11025  |  M/S  |       |  M/S  |       |       |       |\n"
    " 12000  |  M/S  |       |  M/S  |       |       |       |\n"
    " 16000  |  M/S  |       |  M/S  |       |       |       |\n"
    " 22050  |  M/S  |       |  M/S  |       |       |       |\n"
    " 24000  |  M/S  |       |  M/S  |       |       |       |\n"
    " 32000  |  M/S  |       |  M/S  |       |       |       |\n"
    " 44100  |  M/S  |       |  M/S  |       |       |       |\n"
    " 48000  |       |       |       |       |       |       |\n"
    "\n";

// Lines of the table that start with a rate: " %5d  |".
int rate_rows(const std::string& text) {
    int rows = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then moves past the
        // size and the loop ends.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t digits = line.find_first_not_of(' ');
        // The npos test comes first because a blank line has no character to index. In "  8000  |"
        // the digits start at 2, and both the first non-digit and the first "  |" are at 6, so the
        // line counts. The heading and the ruler fail at isdigit, whose argument must not be a
        // negative char.
        if (digits != std::string::npos && std::isdigit(static_cast<unsigned char>(line[digits])) &&
            line.find("  |") == line.find_first_not_of("0123456789", digits))
            rows++;
        start = end + 1;
    }
    return rows;
}

TEST_F(AudioParams, ProbePrintsTheServersCapabilities) {
    // Declared before the servers and the ESPEAKER override, so it is destroyed after them and
    // restores the outer environment last.
    isolated_env env;
    struct row {
        const char* name;
        const char* server_rate;
        const char* server_format;
        int forced_rate;
        const char* expected;  // the whole text, or one line of it
        bool whole;
    } rows[] = {
        {"16-bit stereo server", "44100", "0x0021", 0, TABLE_16BIT_44100, true},
        {"8-bit server at 22050 Hz", "22050", "0x0020", 0,
         "\n 22050  |       |       |  M/S  |       |       |       |\n"
         " 24000  |       |       |       |       |       |       |\n",
         false},
        {"forced rate adds a tenth row", "44100", "0x0021", 7000,
         " 48000  |       |       |       |       |       |       |\n"
         "  7000  |  M/S  |       |  M/S  |       |       |       |\n\n",
         false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        server s({"--rate", r.server_rate, "--format", r.server_format});
        ASSERT_TRUE(s.ready());
        scoped_env speaker("ESPEAKER", s.host().c_str());
        // Each row starts a different server, so the rate learned from the previous one must not
        // carry over.
        server_rate = 0;
        param.output_mode = OUTPUT_AUDIO;
        param.verbose = 2;
        param.forced_rate = r.forced_rate;
        // Only the probe runs between the start and the collection of the capture, so the text
        // compared is the probe's own output.
        testing::internal::CaptureStderr();
        probe_audio_capabilities(&ai);
        std::string err = testing::internal::GetCapturedStderr();
        if (r.whole) {
            EXPECT_EQ(err, r.expected);
        } else {
            // The 22050 piece spans two neighbouring lines to pin the cut-off: the server's own
            // rate is accepted and the next one, 24000, is not.
            EXPECT_NE(err.find(r.expected), std::string::npos) << err;
        }
        // The filler in the tenth slot is not printed; a tenth row appears only with a forced
        // rate.
        EXPECT_EQ(rate_rows(err), r.forced_rate ? 10 : 9);
        EXPECT_EQ(ai.fd, -1) << "the probe works on a copy";
        // The probe's own stream is opened and closed again.
        EXPECT_TRUE(s.wait_stream_end(1));
    }
}

TEST_F(AudioParams, ProbeOutsideAudioModeAcceptsEverythingSilently) {
    param.output_mode = OUTPUT_RAW;
    // This is the level at which the audio mode test gets its table, so the silence here comes
    // from the output mode.
    param.verbose = 2;
    param.forced_rate = 7000;
    testing::internal::CaptureStderr();
    probe_audio_capabilities(&ai);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rate_table[9], 7000);
    // The loops need references: a plain auto would turn each inner array into a pointer, which a
    // range loop can't walk.
    for (auto& by_encoding : capability_matrix)
        for (auto& by_rate : by_encoding)
            for (unsigned char flag : by_rate) EXPECT_EQ(flag, 1);
}

// Marks the combinations a device accepts.
void accept(std::initializer_list<int> channel_indexes, std::initializer_list<int> encodings,
            std::initializer_list<long> rates) {
    // Index 0 is mono and 1 is stereo. Rates are looked up by value, so rate_table must be filled
    // in first; a rate it lacks marks nothing, and 8000 marks both slot 0 and the filler slot.
    for (int c : channel_indexes)
        for (int k : encodings)
            for (long rate : rates)
                for (int j = 0; j < RATE_COUNT; j++)
                    if (rate_table[j] == rate) capability_matrix[c][k][j] = 1;
}

// At namespace scope the array behind the list lasts as long as the program, so the device lambdas
// can use it without a capture.
constexpr std::initializer_list<long> UP_TO_44100 = {8000,  11025, 12000, 16000,
                                                     22050, 24000, 32000, 44100};
// The order is that of the matrix's second index and of the columns in the printed table.
enum { S16, U16, U8, S8, ULAW, ALAW };

TEST_F(AudioParams, FitPicksTheFirstAcceptedCombination) {
    struct row {
        const char* name;
        // A lambda without captures converts to this pointer; it is called only once the row's
        // tenth slot is in place.
        void (*device)();
        int stream_channels;
        long rate;
        // A channel_choice of -1 means no choice, while 0 and 1 stand for the options -0 and -1; a
        // forced_rate of 0 means none.
        int want_8bit, duplicate_mono, channel_choice, forced_rate;
        // The fit runs here without a probe, so the row itself supplies the slot a forced rate
        // would fill.
        long tenth_slot;
        long rate_out;  // 0: "No supported rate found!" ends the program
        int format_out, channels_out;
    };
    // clang-format off
    const row rows[] = {
        {"44.1 kHz stereo on a 16-bit 44.1 kHz server",
         [] { accept({0, 1}, {S16, U8}, UP_TO_44100); }, 2, 44100, 0, 0, -1, 0, 8000, 44100,
         ENC_SIGNED_16, 2},
        {"48 kHz on a 44.1 kHz server halves the rate",
         [] { accept({0, 1}, {S16, U8}, UP_TO_44100); }, 2, 48000, 0, 0, -1, 0, 8000, 24000,
         ENC_SIGNED_16, 2},
        {"--8bit at 32 kHz takes unsigned 8 bit", [] { accept({0, 1}, {S16, U8}, UP_TO_44100); },
         2, 32000, 1, 0, -1, 0, 8000, 32000, ENC_UNSIGNED_8, 2},
        {"16 bit at a quarter rate beats 8 bit at the full rate",
         [] {
             // The 16-bit encodings are tried at 44100, 22050 and 11025 before any 8-bit one, so
             // this entry wins although the next offers the full rate.
             accept({1}, {S16}, {11025});
             accept({1}, {U8}, {44100});
         },
         2, 44100, 0, 0, -1, 0, 8000, 11025, ENC_SIGNED_16, 2},
        {"unsigned 16 bit before any 8-bit encoding",
         [] { accept({1}, {U16, U8}, {22050}); }, 2, 22050, 0, 0, -1, 0, 8000, 22050,
         ENC_UNSIGNED_16, 2},
        {"8-bit group in table order", [] { accept({1}, {ULAW, S8, ALAW}, {22050}); }, 2, 22050,
         0, 0, -1, 0, 8000, 22050, ENC_SIGNED_8, 2},
        {"-r 22050 on standard output", [] { accept({0, 1}, {0, 1, 2, 3, 4, 5}, UP_TO_44100); },
         2, 44100, 0, 0, -1, 22050, 8000, 22050, ENC_SIGNED_16, 2},
        {"-r 7000 uses the tenth slot",
         [] { accept({0, 1}, {0, 1, 2, 3, 4, 5}, {8000, 7000}); }, 2, 44100, 0, 0, -1, 7000,
         7000, 7000, ENC_SIGNED_16, 2},
        {"a forced rate is never halved", [] { accept({0, 1}, {S16, U8}, UP_TO_44100); }, 2,
         44100, 0, 0, -1, 48000, 48000, 0, 0, 0},
        {"mono stream on a stereo-only device", [] { accept({1}, {S16, U8}, UP_TO_44100); }, 1,
         44100, 0, 0, -1, 0, 8000, 0, 0, 0},
        {"-0 on a stereo-only device switches to stereo",
         [] { accept({1}, {S16, U8}, UP_TO_44100); }, 2, 44100, 0, 0, 0, 0, 8000, 44100,
         ENC_SIGNED_16, 2},
        {"-1 on a stereo-only device does not switch", [] { accept({1}, {S16}, UP_TO_44100); },
         2, 44100, 0, 0, 1, 0, 8000, 0, 0, 0},
        {"stereo stream on a mono-only device", [] { accept({0}, {S16, U8}, UP_TO_44100); }, 2,
         44100, 0, 0, -1, 0, 8000, 44100, ENC_SIGNED_16, 1},
        {"--stereo doubles a mono stream", [] { accept({0, 1}, {S16}, UP_TO_44100); }, 1, 22050,
         0, 1, -1, 0, 8000, 22050, ENC_SIGNED_16, 2},
        {"--8bit on a 16-bit-only device", [] { accept({0, 1}, {S16}, UP_TO_44100); }, 2, 44100,
         1, 0, -1, 0, 8000, 0, 0, 0},
        {"a rate outside the table", [] { accept({0, 1}, {S16, U8}, UP_TO_44100); }, 2, 7350, 0,
         0, -1, 0, 8000, 0, 0, 0},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::memset(capability_matrix, 0, sizeof capability_matrix);
        // Must come before the device call: accept would not find 7000 in the table otherwise, and
        // would mark nothing for it.
        rate_table[9] = r.tenth_slot;
        r.device();
        param.want_8bit = r.want_8bit;
        param.duplicate_mono = r.duplicate_mono;
        param.channel_choice = r.channel_choice;
        param.forced_rate = r.forced_rate;
        // The fit writes its result into ai, so the previous row's rate, format and channels are
        // wiped first.
        init_audio_info(&ai);
        if (r.rate_out == 0) {
            // The death test runs the call in a child process, so the exit doesn't end the loop.
            // The anchored pattern demands that the message is all that is printed.
            EXPECT_EXIT(fit_audio_format(&ai, r.stream_channels, r.rate),
                        testing::ExitedWithCode(EXIT_FATAL), "^No supported rate found!\n$");
            continue;
        }
        fit_audio_format(&ai, r.stream_channels, r.rate);
        EXPECT_EQ(ai.rate, r.rate_out);
        EXPECT_EQ(ai.format, r.format_out);
        // The result can differ from the stream's own count: a stereo stream on a mono-only device
        // gives 1, and a mono stream with duplicate_mono gives 2.
        EXPECT_EQ(ai.channels, r.channels_out);
    }
}

}  // namespace
