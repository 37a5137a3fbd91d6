// The 16-to-8-bit conversion table for each 8-bit encoding, indexed by sample >> 3.
#include <gtest/gtest.h>

#include "output/output.h"
#include "synth/synth.h"

TEST(Pcm8Table, MuLawAnchorValues) {
    build_pcm8_table(ENC_ULAW_8);
    const struct {
        int index;
        int byte;
    } rows[] = {{0, 255},   {1, 254},    {-1, 126},  {100, 210},   {-100, 82},
                {2048, 144}, {-2048, 16}, {4095, 129}, {-4095, 1}, {-4096, 2}};
    for (const auto& r : rows) EXPECT_EQ(pcm8_table[r.index], r.byte) << "index " << r.index;
    // Monotonic on each side: falls from 255 towards 128 above zero and from 127 towards 0 below.
    for (int i = 1; i < 4096; ++i) ASSERT_LE(pcm8_table[i], pcm8_table[i - 1]) << i;
    for (int i = -4094; i < 0; ++i) ASSERT_LE(pcm8_table[i - 1], pcm8_table[i]) << i;
}

TEST(Pcm8Table, LinearEncodingsAndALawSilence) {
    const struct {
        const char* name;
        int encoding;
        int16_t sample;
        int byte;
    } rows[] = {
        {"signed min", ENC_SIGNED_8, -32768, 0x80}, {"signed max", ENC_SIGNED_8, 32767, 127},
        {"signed -1", ENC_SIGNED_8, -1, 0xFF},      {"signed 0", ENC_SIGNED_8, 0, 0},
        {"unsigned 0", ENC_UNSIGNED_8, 0, 128},     {"unsigned min", ENC_UNSIGNED_8, -32768, 0},
        {"unsigned max", ENC_UNSIGNED_8, 32767, 255}, {"unsigned 255", ENC_UNSIGNED_8, 255, 128},
        {"unsigned 256", ENC_UNSIGNED_8, 256, 129}, {"a-law", ENC_ALAW_8, 12345, 0},
        {"a-law min", ENC_ALAW_8, -32768, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        build_pcm8_table(r.encoding);
        EXPECT_EQ(pcm8_table[r.sample >> 3], r.byte);
    }
}

TEST(Pcm8Table, RebuildReusesTheStorageAndReplacesTheContents) {
    build_pcm8_table(ENC_ULAW_8);
    const unsigned char* first = pcm8_table;
    build_pcm8_table(ENC_SIGNED_8);
    EXPECT_EQ(pcm8_table, first);
    for (int i = -4096; i < 4096; ++i) ASSERT_EQ(pcm8_table[i], static_cast<unsigned char>(i >> 5)) << i;
}

// Built once per encoding: a call for the encoding the table holds leaves it as it is (a mark
// put in survives), a call for another one builds it anew.
TEST(Pcm8Table, BuiltOncePerEncoding) {
    build_pcm8_table(ENC_ULAW_8);
    pcm8_table[7] = 0x5A;
    build_pcm8_table(ENC_ULAW_8);
    EXPECT_EQ(pcm8_table[7], 0x5A);
    build_pcm8_table(ENC_SIGNED_8);
    build_pcm8_table(ENC_ULAW_8);
    EXPECT_EQ(pcm8_table[7], 247);  // 255 - int(127 / ln 256 * ln(1 + 255 * 7 / 4096))
}
