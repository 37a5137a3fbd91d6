// The 16-to-8-bit conversion table for each 8-bit encoding, indexed by sample >> 3.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "output/output.h"
#include "synth/synth.h"

TEST(Pcm8Table, MuLawAnchorValues) {
    const unsigned char* table = pcm8_table(ENC_ULAW_8);
    const struct {
        int index;
        int byte;
    } rows[] = {{0, 255},   {1, 254},    {-1, 126},  {100, 210},   {-100, 82},
                {2048, 144}, {-2048, 16}, {4095, 129}, {-4095, 1}, {-4096, 2}};
    for (const auto& r : rows) EXPECT_EQ(table[r.index], r.byte) << "index " << r.index;
    // Monotonic on each side: falls from 255 towards 128 above zero and from 127 towards 0 below.
    for (int i = 1; i < 4096; ++i) ASSERT_LE(table[i], table[i - 1]) << i;
    for (int i = -4094; i < 0; ++i) ASSERT_LE(table[i - 1], table[i]) << i;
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
        EXPECT_EQ(pcm8_table(r.encoding)[r.sample >> 3], r.byte);
    }
}

// Each encoding has a table of its own, built once: another encoding's request leaves it as it
// is (a mark put in survives), and two synthesis states may write different encodings.
TEST(Pcm8Table, EachEncodingKeepsItsOwnTable) {
    unsigned char* ulaw = const_cast<unsigned char*>(pcm8_table(ENC_ULAW_8));
    const unsigned char saved = ulaw[7];
    EXPECT_EQ(saved, 247);  // 255 - int(127 / ln 256 * ln(1 + 255 * 7 / 4096))
    ulaw[7] = 0x5A;
    const unsigned char* linear = pcm8_table(ENC_SIGNED_8);
    EXPECT_NE(linear, ulaw);
    for (int i = -4096; i < 4096; ++i) ASSERT_EQ(linear[i], static_cast<unsigned char>(i >> 5)) << i;
    EXPECT_EQ(pcm8_table(ENC_ULAW_8), ulaw);
    EXPECT_EQ(ulaw[7], 0x5A);
    ulaw[7] = saved;

    synth_state a, b;
    build_pcm8_table(&a, ENC_ULAW_8);
    build_pcm8_table(&b, ENC_UNSIGNED_8);
    EXPECT_EQ(a.pcm8, ulaw);
    EXPECT_EQ(b.pcm8, pcm8_table(ENC_UNSIGNED_8));
    EXPECT_EQ(b.pcm8[0], 128);
}
