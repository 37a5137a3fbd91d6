// Frame synchronisation on built streams: junk, RIFF and ID3 tags, resynchronisation, free
// format, CRC-protected Layer I, format changes, halfspeed and the reservoir byte count.
#include <gtest/gtest.h>

#include "support/stream_files.h"

using namespace test_streams;

namespace {

// MPEG-1 Layer III, 128 kbit/s, 44100 Hz, joint stereo, no CRC: 417 bytes per frame.
constexpr uint32_t L3_128_44K = 0xFFFB9040u;
constexpr int L3_128_44K_BODY = 413;

TEST(FrameSync, ReadsBundledSample) {
    scoped_settings settings;
    std::vector<int> sizes;
    EXPECT_EQ(count_frames(QUOBEL_FIXTURES_DIR "/sample.mp3", &sizes), 155);
    for (int size : sizes) EXPECT_TRUE(size == 413 || size == 414) << size;
}

TEST(FrameSync, BuiltStreamOnFileAndPipe) {
    scoped_settings settings;
    bytes stream;
    for (int i = 0; i < 5; ++i) append_frame(stream, L3_128_44K, L3_128_44K_BODY);
    temp_file file(stream);
    EXPECT_EQ(count_frames(file.path), 5);
    EXPECT_EQ(count_frames_from_pipe(stream), 5);
}

}  // namespace
