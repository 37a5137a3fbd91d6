// Frame synchronisation on built streams: junk, RIFF and ID3 tags, resynchronisation, free
// format, CRC-protected Layer I, format changes, halfspeed, the guard zeros, the reservoir
// byte count and stepping back by frames.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "frame/frame_internal.h"
#include "output/output.h"
#include "support/stream_files.h"

using namespace test_streams;

namespace {

bytes concat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct counted {
    int frames;
    std::string messages;
    bool from_pipe;
};

// The lost-sync message of a word at offset: the same from a file and from a pipe, which
// cannot tell its position (the frame layer counts the bytes it has taken).
std::string illegal_header(const char* word, long offset) {
    char text[120];
    std::snprintf(text, sizeof text, "Illegal Audio-MPEG-Header %s at offset 0x%lx.\n", word,
                  (unsigned long)offset);
    return text;
}

counted count_file(const bytes& stream) {
    temp_file file(stream);
    testing::internal::CaptureStderr();
    const int n = count_frames(file.path);
    return {n, testing::internal::GetCapturedStderr(), false};
}

counted count_file_at(const std::string& path) {
    testing::internal::CaptureStderr();
    const int n = count_frames(path);
    return {n, testing::internal::GetCapturedStderr(), false};
}

counted count_pipe(const bytes& stream) {
    testing::internal::CaptureStderr();
    const int n = count_frames_from_pipe(stream);
    return {n, testing::internal::GetCapturedStderr(), true};
}

// Runs the check on the stream through the mapped reader (file) and the plain reader (pipe).
template <typename check_function>
void on_file_and_pipe(const bytes& stream, check_function check) {
    {
        SCOPED_TRACE("file");
        check(count_file(stream));
    }
    {
        SCOPED_TRACE("pipe");
        check(count_pipe(stream));
    }
}

TEST(FrameSync, ReadsBundledSample) {
    scoped_settings settings;
    std::vector<int> sizes;
    EXPECT_EQ(count_frames(QUOBEL_FIXTURES_DIR "/sample.mp3", &sizes), 155);
    for (int size : sizes) EXPECT_TRUE(size == 413 || size == 414) << size;
}

TEST(FrameSync, JunkSearchReachesExactly65536Bytes) {
    scoped_settings settings;
    struct row {
        size_t junk_bytes;
        int frames;
        const char* messages;
    } rows[] = {
        {0, 3, ""},
        {4, 3, "Junk at the beginning 00000000\n"},
        {65536, 3, "Junk at the beginning 00000000\n"},
        {65537, 0, "Junk at the beginning 00000000\nGiving up searching valid MPEG header\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.junk_bytes);
        bytes stream(r.junk_bytes, 0);
        stream = concat(stream, l3_frames(3));
        on_file_and_pipe(stream, [&](const counted& c) {
            EXPECT_EQ(c.frames, r.frames);
            EXPECT_EQ(c.messages, r.messages);
        });
    }
    param.quiet = 1;  // these messages are printed also when quiet
    EXPECT_EQ(count_file(concat(bytes(10, 0), l3_frames(1))).messages,
              "Junk at the beginning 00000000\n");
}

TEST(FrameSync, SkipsRiffHeader) {
    scoped_settings settings;
    bytes stream;
    for (char c : std::string("RIFF\x24\x10\0\0WAVEfmt \x10\0\0\0", 20)) stream.push_back(c);
    append_fill(stream, 16, 0x55);  // format chunk
    for (char c : std::string("data\x00\x10\0\0", 8)) stream.push_back(c);
    stream = concat(stream, l3_frames(4));
    on_file_and_pipe(stream, [](const counted& c) {
        EXPECT_EQ(c.frames, 4);
        EXPECT_EQ(c.messages, "Junk at the beginning 52494646\nSkipped RIFF header!\n");
    });
}

TEST(FrameSync, PassesOverId3v1TagBetweenStreams) {
    scoped_settings settings;
    bytes tag = {'T', 'A', 'G'};
    append_fill(tag, 125, 0);
    const bytes stream = concat(concat(l3_frames(2), tag), l3_frames(3));
    // The tag starts right after two frames: offset 2 * 417 = 0x342.
    EXPECT_EQ(count_file(stream).frames, 5);
    EXPECT_EQ(count_file(stream).messages, illegal_header("0x54414700", 0x342) + "Skipped ID3 Tag!\n");
    // A pipe has no file end to find an ID3v1 tag at: met in the stream, it is the stream's
    // trailing tag and is passed over silently.
    EXPECT_EQ(count_pipe(stream).frames, 5);
    EXPECT_EQ(count_pipe(stream).messages, "");
    param.quiet = 1;
    EXPECT_EQ(count_file(stream).messages, "Skipped ID3 Tag!\n");
}

// ID3v2 header: "ID3", version 4.0, flags, synchsafe size.
bytes id3v2_tag(long size, unsigned char flags) {
    bytes tag = {'I',
                 'D',
                 '3',
                 4,
                 0,
                 flags,
                 (unsigned char)((size >> 21) & 0x7F),
                 (unsigned char)((size >> 14) & 0x7F),
                 (unsigned char)((size >> 7) & 0x7F),
                 (unsigned char)(size & 0x7F)};
    // A picture whose bytes look like frame headers of the stream.
    for (long i = 0; i < size; i += 4) append_word(tag, L3_128_44K);
    tag.resize(size_t(10 + size));
    if (flags & 0x10) {
        const bytes footer = {'3', 'D', 'I', 4, 0, flags, tag[6], tag[7], tag[8], tag[9]};
        tag.insert(tag.end(), footer.begin(), footer.end());
    }
    return tag;
}

TEST(FrameSync, PassesOverLeadingId3v2TagSilently) {
    scoped_settings settings;
    struct row {
        const char* name;
        long size;
        unsigned char flags;
    } rows[] = {
        {"small", 100, 0},
        {"larger than 64 KiB", 200003, 0},
        {"with footer", 70001, 0x10},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        on_file_and_pipe(concat(id3v2_tag(r.size, r.flags), l3_frames(3)), [](const counted& c) {
            EXPECT_EQ(c.frames, 3);
            EXPECT_EQ(c.messages, "");
        });
    }
    // Something that only begins like a tag falls to the junk search.
    bytes fake = {'I', 'D', '3', 4, 0, 0, 0x80, 0, 0, 0};
    EXPECT_EQ(count_file(concat(fake, l3_frames(2))).frames, 2);
}

TEST(FrameSync, ResynchronisesAfterDamage) {
    scoped_settings settings;
    bytes stream = l3_frames(2);
    append_fill(stream, 10, 0x12);
    stream = concat(stream, l3_frames(3));
    on_file_and_pipe(stream, [](const counted& c) {
        EXPECT_EQ(c.frames, 5);
        EXPECT_EQ(c.messages, illegal_header("0x12121212", 0x342) + "Skipped 10 bytes in input.\n");
    });
    param.quiet = 1;
    EXPECT_EQ(count_file(stream).messages, "");
    param.quiet = 0;
    player_sync.settings.resync = 0;
    const counted c = count_file(stream);
    EXPECT_EQ(c.frames, 2);
    EXPECT_EQ(c.messages, "Illegal Audio-MPEG-Header 0x12121212 at offset 0x342.\n");
}

// A candidate header found after junk or damage counts only when the next header (of the same
// version, layer and sampling frequency), a tag or the end of the data follows at its frame
// length; else the search goes on from its next byte. The stream's first bytes are trusted.
TEST(FrameSync, CandidatesAreConfirmedByTheNextHeader) {
    scoped_settings settings;
    // A valid MPEG-2.5 Layer III header (8 kbit/s, 8 kHz: 72 bytes) that nothing follows.
    constexpr uint32_t FALSE_HEADER = 0xFFE318C0u;
    bytes false_lead = {0x01, 0x02};
    append_word(false_lead, FALSE_HEADER);
    append_fill(false_lead, 100, 0x11);
    {
        SCOPED_TRACE("junk with a false header in front");
        on_file_and_pipe(concat(false_lead, l3_frames(3)), [](const counted& c) {
            EXPECT_EQ(c.frames, 3);
            EXPECT_EQ(c.messages, "Junk at the beginning 0102ffe3\n");
        });
    }
    {
        SCOPED_TRACE("a false header where the damage is");
        // Damage holding a word that matches the stream's header but is not followed by one.
        bytes damage(6, 0x12);
        append_word(damage, L3_128_44K);
        append_fill(damage, 20, 0x12);
        on_file_and_pipe(concat(concat(l3_frames(2), damage), l3_frames(2)), [](const counted& c) {
            EXPECT_EQ(c.frames, 4);
            EXPECT_EQ(c.messages,
                      illegal_header("0x12121212", 0x342) + "Skipped 30 bytes in input.\n");
        });
    }
    {
        SCOPED_TRACE("a candidate whose frame ends the data");
        on_file_and_pipe(concat(bytes(5, 0), l3_frames(1)),
                         [](const counted& c) { EXPECT_EQ(c.frames, 1); });
    }
    {
        SCOPED_TRACE("first bytes are a header: taken as they are");
        bytes lone;
        append_frame(lone, FALSE_HEADER, 68);
        append_fill(lone, 10, 0x33);
        EXPECT_EQ(count_file(lone).frames, 1);
    }
}

// More than 2 GiB of damage (a hole in a sparse file): the count of skipped bytes is 64-bit.
TEST(FrameSync, SkippedByteCountPasses2GiB) {
    scoped_settings settings;
    const bytes head = l3_frames(2);
    const bytes tail = l3_frames(3);
    const int64_t hole = (int64_t(1) << 31) + 1000;
    const std::string name = test_temp::make_file("sparse-");
    const int fd = open(name.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    write_all(fd, head);
    ASSERT_EQ(lseek(fd, off_t(head.size() + hole), SEEK_SET), off_t(head.size() + hole));
    write_all(fd, tail);
    close(fd);
    const counted c = count_file_at(name);
    unlink(name.c_str());
    EXPECT_EQ(c.frames, 5);
    EXPECT_EQ(c.messages,
              illegal_header("0x00000000", 0x342) + "Skipped 2147484648 bytes in input.\n");
}

// APE tags met in the stream (a tag with a header between two streams, or at the end of one
// that has no file end to look at) and in front of it are passed over silently.
TEST(FrameSync, PassesOverApeTagsInTheStream) {
    scoped_settings settings;
    auto ape_block = [](uint32_t size, uint32_t flags) {
        bytes b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07, 0, 0};
        for (uint32_t v : {size, 1u, flags})
            for (int i = 0; i < 4; ++i) b.push_back((unsigned char)(v >> (8 * i)));
        append_fill(b, 8, 0);
        return b;
    };
    bytes tag = ape_block(32 + 40, 0xA0000000u);  // header: has a header, is the header
    append_fill(tag, 40, 0xFF);                   // items that look like frame headers
    tag = concat(tag, ape_block(32 + 40, 0x80000000u));
    on_file_and_pipe(concat(concat(l3_frames(2), tag), l3_frames(2)), [](const counted& c) {
        EXPECT_EQ(c.frames, 4);
        EXPECT_EQ(c.messages, "");
    });
    on_file_and_pipe(concat(tag, l3_frames(2)), [](const counted& c) {
        EXPECT_EQ(c.frames, 2);
        EXPECT_EQ(c.messages, "");
    });
    // A header with a size beyond any tag is no tag: the lost-sync rule takes the bytes.
    bytes damaged = ape_block(0x7FFFFFF0u, 0xA0000000u);
    const counted c = count_file(concat(concat(l3_frames(1), damaged), l3_frames(1)));
    EXPECT_EQ(c.frames, 2);
    EXPECT_NE(c.messages.find("Illegal Audio-MPEG-Header 0x41504554"), std::string::npos);
}

// Resynchronisation looks for a header of the stream's version, layer, sampling frequency and
// channel count; bit rate, padding, protection, private bit and the other low bits may differ.
TEST(FrameSync, ResyncMatchesTheStreamsKind) {
    scoped_settings settings;
    bytes stream = l3_frames(1);
    append_fill(stream, 7, 0);
    append_frame(stream, 0xFFFB90C0u, L3_128_44K_BODY);  // one channel: not a match
    append_frame(stream, 0xFFFAA304u, 519);  // 160 kbit/s, CRC, padded, private, stereo
    append_frame(stream, L3_128_44K, L3_128_44K_BODY);
    const counted c = count_file(stream);
    EXPECT_EQ(c.frames, 3);
    EXPECT_EQ(c.messages,
              "Illegal Audio-MPEG-Header 0x00000000 at offset 0x1a1.\n"
              "Skipped 424 bytes in input.\n");
}

// Free format: the frame length is the distance of the first two headers of the stream's
// kind, padding taken into account, and is kept for the stream.
TEST(FrameSync, FreeFormatFrameLengthFromFirstHeaders) {
    scoped_settings settings;
    struct row {
        const char* name;
        uint32_t word;     // unpadded header; bit value 0x200 is the padding bit
        int body;          // unpadded body bytes
        int slot;          // padding bytes
        const char* pads;  // padding of each frame, '1' padded
    } rows[] = {
        {"Layer III, unpadded", 0xFFFB0040u, 400, 1, "0000"},
        {"Layer III, padding on and off", 0xFFFB0040u, 1253, 1, "01101"},
        {"Layer III starting padded", 0xFFFB0040u, 1253, 1, "1001"},
        {"Layer II at 48 kHz", 0xFFFD0440u, 1660, 1, "000"},
        {"Layer I slots of four bytes", 0xFFFF0040u, 508, 4, "0110"},
        {"MPEG-2 Layer III", 0xFFF30040u, 700, 1, "0101"},
        {"longest body the buffers take", 0xFFFD0040u, MAX_FRAME_BODY_BYTES - 1, 1, "010"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes stream;
        std::vector<int> wanted;
        for (const char* p = r.pads; *p; ++p) {
            const bool padded = *p == '1';
            append_frame(stream, r.word | (padded ? 0x200u : 0), r.body + (padded ? r.slot : 0));
            wanted.push_back(r.body + (padded ? r.slot : 0));
        }
        on_file_and_pipe(stream, [&](const counted& c) {
            EXPECT_EQ(c.frames, int(wanted.size()));
            EXPECT_EQ(c.messages, "");
        });
        std::vector<int> sizes;
        temp_file file(stream);
        EXPECT_EQ(count_frames(file.path, &sizes), int(wanted.size()));
        EXPECT_EQ(sizes, wanted);
    }
}

TEST(FrameSync, FreeFormatBeyondTheBuffersIsRefused) {
    scoped_settings settings;
    bytes free_format;
    for (int i = 0; i < 3; ++i) append_frame(free_format, 0xFFFB0040u, MAX_FRAME_BODY_BYTES + 1);
    on_file_and_pipe(free_format, [](const counted& c) {
        EXPECT_EQ(c.frames, 0);
        EXPECT_NE(c.messages.find("Free format not supported: (head fffb0040)\n"),
                  std::string::npos);
    });

    // A lone free-format frame in front of a Layer II stream (after a Layer III stream has set
    // the frame record): no second header gives its length, so the Layer II header is the
    // stream's first and sets the layer.
    EXPECT_EQ(count_file(l3_frames(1)).frames, 1);
    bytes mixed;
    append_frame(mixed, 0xFFFB0040u, 400);
    for (int i = 0; i < 3; ++i) append_frame(mixed, 0xFFFD9040u, 518);  // L2 160k 44.1k
    std::vector<int> sizes;
    temp_file file(mixed);
    testing::internal::CaptureStderr();
    EXPECT_EQ(count_frames(file.path, &sizes), 3);
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("Free format not supported: (head fffb0040)\n"),
        std::string::npos);
    EXPECT_EQ(fr.layer, 2);
    EXPECT_EQ(sizes, (std::vector<int>{518, 518, 518}));
}

TEST(FrameSync, ReadsCrcProtectedLayerOne) {
    scoped_settings settings;
    bytes stream;
    for (int i = 0; i < 4; ++i) append_frame(stream, 0xFFFEE800u, 668);  // 448k 32k CRC
    temp_file file(stream);
    open_input(file.path.c_str(), -1);
    reset_frame_sync(&fr);
    int n = 0;
    while (read_next_frame(&fr)) {
        ++n;
        EXPECT_EQ(fr.layer, 1);
        EXPECT_EQ(fr.error_protection, 1);
    }
    player_sync.current_reader->ops.close(player_sync.current_reader);
    EXPECT_EQ(n, 4);
}

// The CRC word follows each frame's own header, also while resynchronisation is on.
TEST(FrameSync, ProtectionFollowsEveryHeader) {
    scoped_settings settings;
    bytes stream;
    const uint32_t words[] = {0xFFFB9040u, 0xFFFA9040u, 0xFFFB9040u, 0xFFFA90C0u};
    for (uint32_t word : words) append_frame(stream, word, L3_128_44K_BODY);
    temp_file file(stream);
    open_input(file.path.c_str(), -1);
    reset_frame_sync(&fr);
    const int expected_protection[] = {0, 1, 0, 1};
    const int expected_side_info[] = {32, 34, 32, 19};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(read_next_frame(&fr), 1);
        EXPECT_EQ(fr.error_protection, expected_protection[i]);
        EXPECT_EQ(player_sync.side_info_size, expected_side_info[i]);
    }
    player_sync.current_reader->ops.close(player_sync.current_reader);
}

TEST(FrameSync, FormatChange) {
    scoped_settings settings;
    struct row {
        const char* name;
        uint32_t second;
        int format_change;
    } rows[] = {
        {"same header", 0xFFFB9040u, 1},
        {"joint to dual", 0xFFFB9080u, 1},
        {"joint to stereo", 0xFFFB9000u, 2},
        {"stereo to joint", 0xFFFB9040u, 2},
        {"joint to mono", 0xFFFB90C0u, 2},
        {"stereo to mono", 0xFFFB90C0u, 2},
        {"other sampling index", 0xFFFB9440u, 2},
        {"MPEG-2 at the same sampling index", 0xFFF39040u, 2},
        {"padding and emphasis only", 0xFFFB9243u, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string name = r.name;
        const uint32_t first = name.rfind("stereo to", 0) == 0 ? 0xFFFB9000u : L3_128_44K;
        bytes stream;
        append_frame(stream, first, L3_128_44K_BODY);
        // A header of another kind counts when the next one confirms it: here the end of the
        // data behind its frame.
        append_frame(stream, r.second, header_frame_bytes(r.second, 0) - 4);
        temp_file file(stream);
        open_input(file.path.c_str(), -1);
        reset_frame_sync(&fr);
        ASSERT_EQ(read_next_frame(&fr), 1);
        EXPECT_EQ(fr.format_change, 2);  // first header of the stream
        ASSERT_EQ(read_next_frame(&fr), 1);
        EXPECT_EQ(fr.format_change, r.format_change);
        player_sync.current_reader->ops.close(player_sync.current_reader);
    }
    {
        SCOPED_TRACE("mono to dual");
        bytes stream;
        append_frame(stream, 0xFFFB90C0u, L3_128_44K_BODY);
        append_frame(stream, 0xFFFB9080u, L3_128_44K_BODY);
        temp_file file(stream);
        open_input(file.path.c_str(), -1);
        reset_frame_sync(&fr);
        ASSERT_EQ(read_next_frame(&fr), 1);
        ASSERT_EQ(read_next_frame(&fr), 1);
        EXPECT_EQ(fr.format_change, 2);
        player_sync.current_reader->ops.close(player_sync.current_reader);
    }
}

// Frames with bodies filled with their index; padded and unpadded alternate.
bytes numbered_l3_frames(int count) {
    bytes out;
    for (int i = 0; i < count; ++i) {
        const bool padded = i % 2 == 1;
        append_frame(out, padded ? 0xFFFB9240u : L3_128_44K, L3_128_44K_BODY + padded,
                     (unsigned char)(i + 1));
    }
    return out;
}

TEST(FrameSync, HalfspeedHandsOutEveryFrameAgain) {
    scoped_settings settings;
    player_sync.settings.halfspeed = 3;
    temp_file file(numbered_l3_frames(3));
    open_input(file.path.c_str(), -1);
    reset_frame_sync(&fr);
    int n = 0;
    int previous_size = 0;
    while (read_next_frame(&fr)) {
        SCOPED_TRACE(n);
        const int index = n / 3;
        EXPECT_EQ(player_sync.frame_data[0], index + 1);
        EXPECT_EQ(player_sync.frame_data[L3_STEREO_SIDE_INFO - 1], index + 1);
        EXPECT_EQ(fr.bits.byte_ptr(), player_sync.frame_data);
        EXPECT_EQ(fr.bits.bit_offset(), 0);
        // The window holds the restored side information, not what the decoder left there.
        EXPECT_EQ(fr.bits.peek_bits(8), unsigned(index + 1));
        // Repetitions keep the size of the frame before, which the reservoir copy needs.
        if (n % 3 == 0) previous_size = player_sync.previous_frame_size;
        EXPECT_EQ(player_sync.previous_frame_size, previous_size);
        EXPECT_EQ(player_sync.reservoir_bytes,
                  index * (L3_128_44K_BODY - L3_STEREO_SIDE_INFO) + (index == 2 ? 1 : 0));
        // The decoder overwrites the side information; the repetition restores it.
        std::memset(player_sync.frame_data, 0xEE, L3_STEREO_SIDE_INFO);
        fr.bits.skip_bits(5);
        ++n;
    }
    player_sync.current_reader->ops.close(player_sync.current_reader);
    EXPECT_EQ(n, 9);
}

TEST(FrameSync, ReservoirBytesCountsMainDataOfEarlierFrames) {
    scoped_settings settings;
    bytes stream;
    append_frame(stream, L3_128_44K, L3_128_44K_BODY);
    append_frame(stream, 0xFFFA9040u, L3_128_44K_BODY);  // with CRC: 34 bytes side info
    append_frame(stream, L3_128_44K, L3_128_44K_BODY);
    temp_file file(stream);
    for (int pass = 0; pass < 2; ++pass) {  // a new stream starts again from 0
        open_input(file.path.c_str(), -1);
        reset_frame_sync(&fr);
        const int expected[] = {0, 381, 381 + 379};
        for (int expected_bytes : expected) {
            ASSERT_EQ(read_next_frame(&fr), 1);
            EXPECT_EQ(player_sync.reservoir_bytes, expected_bytes);
        }
        player_sync.current_reader->ops.close(player_sync.current_reader);
    }
}

// The bit reader may run far past a damaged frame: behind every body lie zeros, also where a
// longer frame was before, and the longest accepted frame fits.
TEST(FrameSync, BodiesAreFollowedByZeros) {
    scoped_settings settings;
    bytes stream;
    append_frame(stream, 0xFFE5EA00u, 2877, 0xAA);  // MPEG-2.5 L2 160k 8k padded: longest
    append_frame(stream, 0xFFE5EA00u, 2877, 0xAA);
    append_frame(stream, 0xFFE51800u, 140, 0xBB);  // 8k 8 kHz
    append_frame(stream, 0xFFE51800u, 140, 0xBB);
    temp_file file(stream);
    open_input(file.path.c_str(), -1);
    reset_frame_sync(&fr);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(read_next_frame(&fr), 1);
        EXPECT_EQ(player_sync.frame_data[fr.frame_size - 1], i < 2 ? 0xAA : 0xBB);
        int nonzero = 0;
        for (int k = 0; k < FRAME_GUARD_BYTES; ++k)
            nonzero += player_sync.frame_data[fr.frame_size + k] != 0;
        EXPECT_EQ(nonzero, 0);
    }
    EXPECT_EQ(read_next_frame(&fr), 0);
    player_sync.current_reader->ops.close(player_sync.current_reader);
}

// Stepping back by frames re-reads earlier frames; a pipe cannot step back.
TEST(FrameSync, StepBackFrames) {
    scoped_settings settings;
    temp_file file(numbered_frames(8));
    for (reader* rd : {&mapped_reader, &file_reader}) {
        SCOPED_TRACE(rd == &mapped_reader ? "mapped" : "plain");
        open_with(rd, file.path);
        reset_frame_sync(&fr);
        EXPECT_EQ(step_back_frames(&fr, 2, 0, 0.0), 0);  // no header seen: no move
        EXPECT_EQ(rd->ops.tell(rd), 0);
        for (int i = 0; i < 6; ++i) ASSERT_EQ(read_next_frame(&fr), 1);
        ASSERT_EQ(step_back_frames(&fr, 2, 0, 0.0), 0);
        EXPECT_EQ(player_sync.frame_data[0], 4);  // frames 3 and 4 were read again
        ASSERT_EQ(read_next_frame(&fr), 1);
        EXPECT_EQ(player_sync.frame_data[0], 5);
        close_current();
    }
    feeding_pipe source(numbered_frames(3));
    open_input(nullptr, source.read_fd());
    reset_frame_sync(&fr);
    ASSERT_EQ(read_next_frame(&fr), 1);
    EXPECT_EQ(step_back_frames(&fr, 1, 0, 0.0), -1);
    close_current();
}

}  // namespace
