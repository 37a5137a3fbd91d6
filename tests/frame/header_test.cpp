// Header validity and decoding against the field layout and bit-rate tables of
// ISO/IEC 11172-3 2.4.2.3 and ISO/IEC 13818-3; expected frame lengths worked out by hand.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "support/stream_files.h"

using namespace test_streams;

namespace {

// Each refused word breaks one field of an otherwise plausible header. In 0xFFFBF040 the third
// byte F0 gives bit-rate index 15, in 0xFFFB9C40 the bits 11 of 9C give sampling index 3. Passing
// here does not mean decodable: the free-format word 0xFFFB0040 is valid, yet parse_header refuses
// it.
TEST(FrameHeader, Validity) {
    struct row {
        const char* name;
        uint32_t word;
        int valid;
    } rows[] = {
        {"MPEG-1 Layer III", 0xFFFB9040u, 1},
        {"CRC-protected MPEG-1 Layer I", 0xFFFEE800u, 1},
        {"MPEG-1 Layer I without CRC", 0xFFFFE800u, 1},
        {"reserved version taken as MPEG-2.5", 0xFFEB9040u, 1},
        {"free format passes the test", 0xFFFB0040u, 1},
        {"one sync bit missing", 0xFFDB9040u, 0},
        {"layer bits 00", 0xFFF99040u, 0},
        {"bit-rate index 15", 0xFFFBF040u, 0},
        {"sampling index 3", 0xFFFB9C40u, 0},
        {"emphasis 2", 0xFFFB9042u, 0},
        {"emphasis 3 (CCITT J.17)", 0xFFFB9043u, 1},
        {"zero", 0u, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(header_is_valid(r.word), r.valid);
    }
}

TEST(FrameHeader, DecodesFieldsAndFrameSize) {
    scoped_settings settings;
    struct row {
        const char* name;
        uint32_t word;
        int layer, lsf, mpeg_2_5, rate_hz, channels, error_protection, padding, frame_size;
        int side_info;  // Layer III only
    } rows[] = {
        {"MPEG-1 L3 128k 44.1k joint", 0xFFFB9040u, 3, 0, 0, 44100, 2, 0, 0, 413, 32},
        {"same, padded", 0xFFFB9240u, 3, 0, 0, 44100, 2, 0, 1, 414, 32},
        {"MPEG-1 L3 128k 44.1k mono CRC", 0xFFFA90C0u, 3, 0, 0, 44100, 1, 1, 0, 413, 19},
        {"MPEG-1 L3 320k 32k stereo", 0xFFFBE800u, 3, 0, 0, 32000, 2, 0, 0, 1436, 32},
        {"MPEG-2 L3 64k 24k stereo", 0xFFF38400u, 3, 1, 0, 24000, 2, 0, 0, 188, 17},
        {"MPEG-2 L3 8k 24k dual CRC", 0xFFF21480u, 3, 1, 0, 24000, 2, 1, 0, 20, 19},
        {"MPEG-2.5 L3 8k 8k mono", 0xFFE318C0u, 3, 1, 1, 8000, 1, 0, 0, 68, 9},
        {"reserved version as MPEG-2.5", 0xFFEB9040u, 3, 1, 1, 11025, 2, 0, 0, 518, 17},
        {"MPEG-1 L2 384k 32k", 0xFFFDE800u, 2, 0, 0, 32000, 2, 0, 0, 1724, -1},
        {"MPEG-1 L2 32k 48k mono", 0xFFFD14C0u, 2, 0, 0, 48000, 1, 0, 0, 92, -1},
        {"MPEG-2.5 L2 160k 8k padded (longest)", 0xFFE5EA00u, 2, 1, 1, 8000, 2, 0, 1, 2877, -1},
        {"MPEG-1 L1 448k 32k CRC", 0xFFFEE800u, 1, 0, 0, 32000, 2, 1, 0, 668, -1},
        {"MPEG-1 L1 32k 44.1k padded", 0xFFFF1200u, 1, 0, 0, 44100, 2, 0, 1, 32, -1},
        {"MPEG-2 L1 256k 16k", 0xFFF7E800u, 1, 1, 0, 16000, 2, 0, 0, 764, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        reset_frame_sync(&fr);
        // A zeroed frame for each row keeps a field that parse_header fails to set from passing on
        // the previous row's value.
        frame f{};
        f.sync = &player_sync;
        ASSERT_EQ(parse_header(&f, r.word), 1);
        EXPECT_EQ(f.layer, r.layer);
        EXPECT_EQ(f.lsf, r.lsf);
        EXPECT_EQ(f.mpeg_2_5, r.mpeg_2_5);
        // The field is an index into the rate table, not a rate in Hz.
        EXPECT_EQ(sampling_rate_table[f.sampling_frequency], r.rate_hz);
        EXPECT_EQ(f.channels, r.channels);
        // The header bit is inverted: 0 means a CRC follows, so 0xFFFA gives 1 and 0xFFFB gives 0.
        EXPECT_EQ(f.error_protection, r.error_protection);
        EXPECT_EQ(f.padding, r.padding);
        EXPECT_EQ(f.frame_size, r.frame_size);
        EXPECT_LE(f.frame_size, MAX_FRAME_BODY_BYTES);
        // A CRC adds its 2 bytes to the side information: MPEG-1 mono has 17 + 2 = 19. Rows with
        // -1 skip the check.
        if (r.side_info >= 0) {
            EXPECT_EQ(player_sync.side_info_size, r.side_info);
        }
        EXPECT_EQ(player_sync.previous_header, r.word);
    }
}

TEST(FrameHeader, RemainingFields) {
    scoped_settings settings;
    reset_frame_sync(&fr);
    frame f{};
    f.sync = &player_sync;
    // private bit, mode 1 with extension 2, copyright, original, emphasis 3
    ASSERT_EQ(parse_header(&f, 0xFFFB9167u), 1);
    EXPECT_EQ(f.extension, 1);
    EXPECT_EQ(f.mode, 1);
    EXPECT_EQ(f.mode_ext, 2);
    EXPECT_EQ(f.copyright, 0);
    EXPECT_EQ(f.original, 1);
    EXPECT_EQ(f.emphasis, 3);
    EXPECT_EQ(f.bitrate_index, 9);
    // The same frame is parsed again with both flags swapped, so a bit left over from the first
    // header would show.
    ASSERT_EQ(parse_header(&f, 0xFFFB9008u), 1);
    EXPECT_EQ(f.copyright, 1);
    EXPECT_EQ(f.original, 0);
}

TEST(FrameHeader, RefusesFreeFormatWithMessage) {
    scoped_settings settings;
    reset_frame_sync(&fr);
    frame f{};
    f.sync = &player_sync;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_header(&f, 0xFFFB0040u), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Free format not supported: (head fffb0040)\n");
    // Reading the captured text ends the capture, so the second call needs its own.
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_header(&f, 0xFFFB9C40u), 0);  // invalid: silent
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Every field follows its own header, with and without resynchronisation: the frame layer
// passes a header of another layer or sampling frequency only when the stream changes.
TEST(FrameHeader, FieldsFollowEveryHeader) {
    scoped_settings settings;
    for (int resync : {1, 0}) {
        SCOPED_TRACE(resync);
        player_sync.settings.resync = resync;
        reset_frame_sync(&fr);
        frame f{};
        f.sync = &player_sync;
        ASSERT_EQ(parse_header(&f, 0xFFFB9040u), 1);  // 44.1 kHz, no CRC
        // With a first header recorded, the next two words arrive as changes within a stream,
        // where stale fields could survive.
        player_sync.first_header = 0xFFFB9040u;
        ASSERT_EQ(parse_header(&f, 0xFFFA9440u), 1);  // 48 kHz, CRC
        EXPECT_EQ(f.error_protection, 1);
        // 32 bytes for MPEG-1 with two channels plus 2 for the CRC.
        EXPECT_EQ(player_sync.side_info_size, 34);
        EXPECT_EQ(sampling_rate_table[f.sampling_frequency], 48000);
        ASSERT_EQ(parse_header(&f, 0xFFFD9040u), 1);  // Layer II
        EXPECT_EQ(f.layer, 2);
    }
    // player_sync outlives this test and still holds the Layer II header.
    reset_frame_sync(&fr);
}

}  // namespace
