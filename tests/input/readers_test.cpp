// The stream readers on regular files, pipes and standard input: reader choice, the file-end
// probe with its ID3v1 tag, every operation, cut-off last frames, and the fatal opening paths.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/stream_files.h"

using namespace test_streams;

namespace {

// The letters depend on the position (index 3 gives 'd', index 26 gives 'a'), so a tag copied from
// a shifted offset would not compare equal.
bytes tag_bytes() {
    bytes tag = {'T', 'A', 'G'};
    for (int i = 3; i < ID3V1_BYTES; ++i) tag.push_back((unsigned char)('a' + i % 26));
    return tag;
}

// Each byte holds its own offset modulo 256, so a value read back tells where the reader stood:
// offset 15 gives 15 and offset 1023 gives 0xFF.
bytes counting_bytes(size_t count) {
    bytes out;
    for (size_t i = 0; i < count; ++i) out.push_back((unsigned char)(i & 0xFF));
    return out;
}

TEST(Readers, ChoiceAndTrailingTag) {
    scoped_settings settings;
    param.quiet = 1;  // the tag display is tested with the ID3v1 unit
    struct row {
        const char* name;
        size_t audio_bytes;
        bool tag;
        reader* chosen;
        int32_t file_length;
    } rows[] = {
        {"plain file", 1000, false, &mapped_reader, 1000},
        {"file with tag", 1000, true, &mapped_reader, 1000},
        {"only a tag", 0, true, &file_reader, -1},
        {"shorter than 128 bytes", 50, false, &file_reader, -1},
        {"exactly 128 bytes, no tag", 128, false, &mapped_reader, 128},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes content = counting_bytes(r.audio_bytes);
        const bytes tag = tag_bytes();
        if (r.tag) content.insert(content.end(), tag.begin(), tag.end());
        temp_file file(content);
        open_input(file.path.c_str(), -1);
        ASSERT_EQ(player_sync.current_reader, r.chosen);
        EXPECT_EQ(player_sync.current_reader->file_length, r.file_length);
        const bool has_tag = r.tag && r.audio_bytes > 0;
        EXPECT_EQ((player_sync.current_reader->flags & READER_HAS_ID3) != 0, has_tag);
        EXPECT_EQ(player_sync.current_reader->flags & READER_CLOSE_FD, READER_CLOSE_FD);
        if (has_tag) {
            EXPECT_EQ(std::memcmp(player_sync.current_reader->id3_tag, tag.data(), ID3V1_BYTES), 0);
        }
        // Reading starts at offset 0, and a tag lies outside the mapped audio.
        uint32_t word = 0;
        bytes read_back;
        while (player_sync.current_reader->ops.shift_header_byte(player_sync.current_reader, &word))
            read_back.push_back((unsigned char)(word & 0xFF));
        if (r.chosen == &mapped_reader)
            EXPECT_EQ(read_back, counting_bytes(r.audio_bytes));
        else
            EXPECT_EQ(read_back, content);
        close_current();
    }
    {
        SCOPED_TRACE("plain reader on a file with tag");
        bytes content = counting_bytes(300);
        const bytes t = tag_bytes();
        content.insert(content.end(), t.begin(), t.end());
        temp_file file(content);
        open_with(&file_reader, file.path);
        EXPECT_EQ(file_reader.file_length, 300);
        EXPECT_NE(file_reader.flags & READER_HAS_ID3, 0);
        close_current();
    }
}

TEST(Readers, PipeAndStandardInput) {
    scoped_settings settings;
    const bytes content = counting_bytes(600);
    {
        feeding_pipe source(content);
        open_input(nullptr, source.read_fd());
        ASSERT_EQ(player_sync.current_reader, &file_reader);
        EXPECT_EQ(file_reader.file_length, -1);
        EXPECT_EQ(file_reader.flags, READER_CLOSE_FD);
        EXPECT_EQ(file_reader.ops.tell(&file_reader), -1);
        uint32_t word;
        ASSERT_EQ(file_reader.ops.read_header(&file_reader, &word), 1);
        EXPECT_EQ(word, 0x00010203u);  // the probe consumed nothing
        // Skipping cannot seek on a pipe: nothing moves.
        EXPECT_EQ(file_reader.ops.skip_bytes(&file_reader, 10), -1);
        ASSERT_EQ(file_reader.ops.read_header(&file_reader, &word), 1);
        EXPECT_EQ(word, 0x04050607u);
        unsigned char rest[600];
        EXPECT_EQ(file_reader.ops.read_body(&file_reader, rest, 600), 1);  // padded
        close_current();
    }
    {
        feeding_pipe source(content);
        const int saved_stdin = dup(0);
        dup2(source.read_fd(), 0);
        close(source.read_fd());
        open_input(nullptr, -1);
        EXPECT_EQ(player_sync.current_reader, &file_reader);
        EXPECT_EQ(file_reader.fd, 0);
        EXPECT_EQ(file_reader.flags, 0);
        uint32_t word;
        EXPECT_EQ(file_reader.ops.read_header(&file_reader, &word), 1);
        close_current();
        EXPECT_NE(fcntl(0, F_GETFD), -1);  // standard input stays open
        bytes drain(600);
        while (read(0, drain.data(), drain.size()) > 0) {
        }
        dup2(saved_stdin, 0);
        close(saved_stdin);
    }
}

TEST(Readers, MemoryMappingNotice) {
    scoped_settings settings;
    temp_file file(counting_bytes(400));
    // The notice belongs to levels above 1, so level 1 must print nothing at all, neither on
    // opening nor on closing.
    for (int verbose : {1, 2}) {
        param.verbose = verbose;
        testing::internal::CaptureStderr();
        open_input(file.path.c_str(), -1);
        close_current();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  verbose > 1 ? "Using memory mapped IO for this stream.\n" : "");
    }
}

// Both readers go through the same steps on 1024 bytes, and the position is followed throughout: 4
// after the header, 5 after the shift, 15 after the skip, 20 after the body and 12 after stepping
// back 8. The two then differ at the end of the data, so each has its own branch.
TEST(Readers, Operations) {
    scoped_settings settings;
    temp_file file(counting_bytes(1024));
    for (reader* rd : {&mapped_reader, &file_reader}) {
        SCOPED_TRACE(rd == &mapped_reader ? "mapped" : "plain");
        open_with(rd, file.path);
        uint32_t word = 0;
        ASSERT_EQ(rd->ops.read_header(rd, &word), 1);
        EXPECT_EQ(word, 0x00010203u);
        ASSERT_EQ(rd->ops.shift_header_byte(rd, &word), 1);
        EXPECT_EQ(word, 0x01020304u);
        EXPECT_EQ(rd->ops.tell(rd), 5);
        EXPECT_GT(rd->ops.skip_bytes(rd, 10), 0);
        EXPECT_EQ(rd->ops.tell(rd), 15);
        unsigned char body[8] = {};
        ASSERT_EQ(rd->ops.read_body(rd, body, 5), 1);
        EXPECT_EQ(body[0], 15);
        EXPECT_EQ(body[4], 19);
        EXPECT_EQ(rd->ops.step_back_bytes(rd, 8), 0);
        EXPECT_EQ(rd->ops.tell(rd), 12);
        // From 12, a step of 13 would land at -1; it is refused and the position stays.
        EXPECT_EQ(rd->ops.step_back_bytes(rd, 13), -1);  // before the start
        EXPECT_EQ(rd->ops.tell(rd), 12);
        rd->ops.rewind(rd);
        EXPECT_EQ(rd->ops.tell(rd), 0);
        if (rd == &mapped_reader) {
            EXPECT_EQ(rd->ops.skip_bytes(rd, 1025), 0);  // past the end: no move
            EXPECT_EQ(rd->ops.tell(rd), 0);
            // A negative step back moves forward. From 0, -1021 would leave 3 bytes, less than a
            // header, while -1020 leaves exactly 4 and is accepted.
            EXPECT_EQ(rd->ops.step_back_bytes(rd, -1021), -1);  // fewer than 4 bytes left
            EXPECT_EQ(rd->ops.step_back_bytes(rd, -1020), 0);
            EXPECT_EQ(rd->ops.read_body(rd, body, 5), 0);  // only 4 remain
            // The refused body of 5 bytes must not have moved the position, because this header
            // needs all 4 remaining bytes. After it the stream is at its end, and both header
            // operations return 0.
            ASSERT_EQ(rd->ops.read_header(rd, &word), 1);
            EXPECT_EQ(rd->ops.read_header(rd, &word), 0);
            EXPECT_EQ(rd->ops.shift_header_byte(rd, &word), 0);
            testing::internal::CaptureStderr();
            EXPECT_EQ(rd->ops.read_body(rd, body, 0), 0);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "Ouch. Read_frame called with size <= 0\n");
        } else {
            EXPECT_GT(rd->ops.skip_bytes(rd, 1020), 0);
            // The filler differs from zero, so the zeros expected in body[4] to body[7] can only
            // come from read_body itself.
            std::memset(body, 0xEE, sizeof body);
            ASSERT_EQ(rd->ops.read_body(rd, body, 8), 1);  // 4 bytes and 4 zeros
            EXPECT_EQ(body[3], 0xFF);
            EXPECT_EQ(body[4], 0);
            EXPECT_EQ(body[7], 0);
            // Padding needs at least one real byte: with nothing left, the same request returns 0
            // instead of a body of zeros.
            EXPECT_EQ(rd->ops.read_body(rd, body, 8), 0);
            EXPECT_EQ(rd->ops.read_header(rd, &word), 0);
        }
        close_current();
    }
}

TEST(Readers, CutOffLastFrame) {
    scoped_settings settings;
    const bytes whole = numbered_frames(3);
    const bytes stream(whole.begin(), whole.end() - 100);
    temp_file file(stream);
    EXPECT_EQ(count_frames(file.path), 2);  // mapped: the stream ends before it
    for (bool pipe_input : {false, true}) {
        SCOPED_TRACE(pipe_input ? "pipe" : "plain reader on the file");
        std::unique_ptr<feeding_pipe> source;
        if (pipe_input) {
            source = std::make_unique<feeding_pipe>(stream);
            open_input(nullptr, source->read_fd());
        } else {
            open_with(&file_reader, file.path);
        }
        reset_frame_sync(&fr);
        int n = 0;
        while (read_next_frame(&fr)) ++n;
        EXPECT_EQ(n, 3);
        EXPECT_EQ(player_sync.frame_data[L2_160_44K_BODY - 101], 3);
        EXPECT_EQ(player_sync.frame_data[L2_160_44K_BODY - 100], 0);
        EXPECT_EQ(player_sync.frame_data[L2_160_44K_BODY - 1], 0);
        close_current();
    }
}

// An input that cannot be opened is reported and counted; the run goes on with the next one.
TEST(Readers, OpeningFailuresAreReportedAndCounted) {
    for (const char* name : {"MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY"}) unsetenv(name);
    struct row {
        const char* name;
        const char* message;
    } rows[] = {
        {"/nonexistent/quobel-input.mp3", "/nonexistent/quobel-input.mp3: No such file or directory\n"},
        {"/", "/: Is a directory\n"},
        {"HTTP://example.invalid/x.mp3", "Unknown host \"example.invalid\".\n"},
        {"https://example.invalid/x.mp3", "Unknown host \"example.invalid\".\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const int32_t failed_before = failed_inputs;
        testing::internal::CaptureStderr();
        EXPECT_EQ(open_input(r.name, -1), INPUT_FAILED);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
        EXPECT_EQ(failed_inputs, failed_before + 1);
        EXPECT_EQ(player_sync.current_reader, nullptr);
    }
}

TEST(ReadersDeathTest, NoReaderAccepts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            file_reader.ops.init = [](reader*) { return -1; };
            feeding_pipe source(bytes(10, 0));
            open_input(nullptr, source.read_fd());
        },
        testing::ExitedWithCode(1), "^Fatal error!\n$");
}

}  // namespace
