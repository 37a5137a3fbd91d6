// WAV, AU and CDR writers: headers byte by byte, sample byte order, the size patch, targets
// that cannot be rewound or created, and the WAV size limit.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "output/output.h"
#include "support/temp_dir.h"

namespace {

using bytes = std::vector<unsigned char>;

// Names are fixed rather than unique, so a name used twice means the same path: the row loops
// below reopen one file for each row and read it back before the next.
std::string temp_path(const std::string& name) {
    return test_temp::root() + "/fw_" + name;
}

// Reads the whole file in binary. A file that cannot be opened gives an empty result, not an
// error, so callers check the size first. Call it after the writer's finish function, since the
// header sizes are only final then.
bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The defaults go in first, so fields not named here are defined too. A rate of -1 passes through
// as "not set".
audio_info make_info(long rate, int channels, int format) {
    audio_info ai;
    init_audio_info(&ai);
    ai.rate = rate;
    ai.channels = channels;
    ai.format = format;
    return ai;
}

// 16-bit samples in host byte order, as the synthesis writers leave them in the PCM buffer.
bytes host_samples(const std::vector<int16_t>& values) {
    bytes out(values.size() * 2);
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Computed from the values, not from memory, so the result does not depend on the host: 0x1234
// gives 12 34, and -2, which is 0xFFFE, gives FF FE.
bytes big_endian(const std::vector<int16_t>& values) {
    bytes out;
    for (int16_t v : values) {
        out.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v) >> 8));
        out.push_back(static_cast<unsigned char>(v));
    }
    return out;
}

// The mirror of big_endian: 0x1234 gives 34 12 and -2 gives FE FF.
bytes little_endian(const std::vector<int16_t>& values) {
    bytes out;
    for (int16_t v : values) {
        out.push_back(static_cast<unsigned char>(v));
        out.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v) >> 8));
    }
    return out;
}

// Half-open range: from is included, to is not, so 0 to 44 is a whole WAV header. There is no
// bounds check; the tests assert the file size before they slice.
bytes slice(const bytes& b, size_t from, size_t to) {
    return bytes(b.begin() + from, b.begin() + to);
}

// Six samples, 12 bytes. All but the final 0 have two different bytes, so a missing or doubled
// swap shows up, and the negative values catch sign mistakes. Twelve bytes are also whole frames
// in each format tested with them.
const std::vector<int16_t> kSamples = {0x1234, -2, 0x7F01, -32768, 1, 0};

// A named pipe with a reader thread that collects everything written into it.
class fifo_reader {
  public:
    explicit fifo_reader(const std::string& name) : path_(temp_path(name)) {
        // A pipe or file left under this name would make mkfifo fail.
        unlink(path_.c_str());
        // On failure no thread is started, which is what ready() reports.
        if (mkfifo(path_.c_str(), 0600) != 0) return;
        // Opening a named pipe for reading waits until someone opens it for writing, and the other
        // way round. Both ends in one thread would therefore block for ever.
        reader_ = std::thread([this] {
            std::ifstream in(path_, std::ios::binary);
            // Reads until end of file, which comes only when the writing end is closed. Until the
            // thread is joined, received_ belongs to it and must not be read.
            received_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        });
    }
    ~fifo_reader() {
        // Destroying a thread that is still joinable would terminate the program. After received()
        // it is already joined, and after a failed mkfifo it never ran.
        if (reader_.joinable()) reader_.join();
        unlink(path_.c_str());
    }
    bool ready() const { return reader_.joinable(); }
    const char* path() const { return path_.c_str(); }
    // Opens another target, which closes the pipe, and returns what the reader got.
    const bytes& received() {
        // This must come before the join: while the output still holds the pipe open, the reader
        // sees no end of file and the join would never return.
        EXPECT_EQ(open_output_file(temp_path("after_pipe").c_str()), 0);
        // Joining makes received_ complete and readable here. It also limits received() to one
        // call per object, because a second join would throw.
        reader_.join();
        return received_;
    }

  private:
    std::string path_;
    bytes received_;
    std::thread reader_;
};

// One second of 44.1 kHz stereo: data 176400 bytes, RIFF size 176436, bytes per second 176400.
TEST(WavWriter, WorkedExampleHeaderAndLength) {
    const std::string path = temp_path("second.wav");
    audio_info ai = make_info(44100, 2, ENC_SIGNED_16);
    ASSERT_EQ(open_wav_file(&ai, path.c_str()), 0);
    bytes chunk(pcm_size, 0x5A);
    // 44100 frames of 2 channels with 2 bytes each. The loop hands them over in buffer-sized
    // pieces with a shorter last one, so the header has to count across many writes.
    int left = 176400;
    while (left > 0) {
        const int n = left < pcm_size ? left : pcm_size;
        ASSERT_EQ(write_samples_to_file(chunk.data(), n), n);
        left -= n;
    }
    finish_wav_file();
    const bytes file = read_file(path);
    // 44 header bytes plus 176400 data bytes. The RIFF size leaves out the first 8 bytes of the
    // file, hence 176444 - 8 = 176436.
    ASSERT_EQ(file.size(), 176444u);
    // clang-format off
    const bytes expected = {
        'R', 'I', 'F', 'F', 0x34, 0xB1, 0x02, 0x00,  // 176436
        'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
        1, 0, 2, 0,                                  // PCM, two channels
        0x44, 0xAC, 0x00, 0x00,                      // 44100
        0x10, 0xB1, 0x02, 0x00,                      // 176400 bytes per second
        4, 0, 16, 0,                                 // block alignment, bits
        'd', 'a', 't', 'a', 0x10, 0xB1, 0x02, 0x00}; // 176400 data bytes
    // clang-format on
    EXPECT_EQ(slice(file, 0, 44), expected);
    // The first and last data bytes show that the samples start right after the header and run to
    // the end. Both bytes of each sample are equal, so byte order plays no part here.
    EXPECT_EQ(file[44], 0x5A);
    EXPECT_EQ(file.back(), 0x5A);
}

// The fmt fields for 8-bit and mono output, the default rate, and little-endian samples.
TEST(WavWriter, FormatFieldsAndSampleOrder) {
    struct row {
        const char* name;
        long rate;
        int channels;
        int format;
        uint32_t rate_field, bytes_per_second;
        uint16_t block_align, bits;
    };
    // Bytes per second is rate times block alignment, and block alignment is channels times bits /
    // 8: for 16-bit mono, 1 * 16 / 8 = 2 and 22050 * 2 = 44100.
    const row rows[] = {
        {"16-bit stereo", 48000, 2, ENC_SIGNED_16, 48000, 192000, 4, 16},
        {"16-bit mono", 22050, 1, ENC_SIGNED_16, 22050, 44100, 2, 16},
        {"8-bit stereo", 11025, 2, ENC_UNSIGNED_8, 11025, 22050, 2, 8},
        {"8-bit mono", 8000, 1, ENC_UNSIGNED_8, 8000, 8000, 1, 8},
        {"unset rate becomes 44100", -1, 2, ENC_SIGNED_16, 44100, 176400, 4, 16},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = temp_path("fields.wav");
        audio_info ai = make_info(r.rate, r.channels, r.format);
        ASSERT_EQ(open_wav_file(&ai, path.c_str()), 0);
        bytes data = host_samples(kSamples);
        // Taken before the write, so nothing the writer does to data can change the expectation.
        // The 8-bit rows expect the same bytes unswapped.
        const bytes written = r.format == ENC_SIGNED_16 ? little_endian(kSamples) : data;
        ASSERT_EQ(write_samples_to_file(data.data(), static_cast<int>(data.size())), 12);
        finish_wav_file();
        const bytes file = read_file(path);
        ASSERT_EQ(file.size(), 44u + 12u);
        // Reads an n-byte little-endian field, n at most 4, from its highest byte down: 44 AC 00
        // 00 becomes 0xAC44, which is 44100.
        auto le = [&](size_t at, int n) {
            uint32_t v = 0;
            for (int i = n - 1; i >= 0; i--) v = v << 8 | file[at + i];
            return v;
        };
        // RIFF size: 36 header bytes after this field plus 12 data bytes.
        EXPECT_EQ(le(4, 4), 48u);
        EXPECT_EQ(le(22, 2), static_cast<uint32_t>(r.channels));
        EXPECT_EQ(le(24, 4), r.rate_field);
        EXPECT_EQ(le(28, 4), r.bytes_per_second);
        EXPECT_EQ(le(32, 2), r.block_align);
        EXPECT_EQ(le(34, 2), r.bits);
        EXPECT_EQ(le(40, 4), 12u);
        EXPECT_EQ(slice(file, 44, 56), written);
        // The writer stores the rate it settled on in the caller's struct, so -1 has become 44100
        // there as well.
        EXPECT_EQ(ai.rate, static_cast<long>(r.rate_field));
    }
}

TEST(WavWriter, RefusesOtherEncodingsWithoutCreatingAFile) {
    const std::string path = temp_path("refused.wav");
    // Removes any leftover first, so that the access check below can only find a file made by the
    // refused open.
    unlink(path.c_str());
    for (int format : {ENC_SIGNED_8, ENC_ULAW_8, ENC_ALAW_8, ENC_UNSIGNED_16}) {
        audio_info ai = make_info(44100, 2, format);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(open_wav_file(&ai, path.c_str()), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Format not supported.");
        EXPECT_NE(access(path.c_str(), F_OK), 0);
    }
}

// A pipe cannot be rewound: its header says "unknown length" (0xFFFFFFFF), which streaming
// readers take as it is, so the end has nothing to warn about.
TEST(WavWriter, PipeGetsUnknownLengthHeaderWithoutWarning) {
    fifo_reader pipe("pipe.wav");
    // Without the pipe, the open below would create an ordinary file, which can be rewound, and
    // the test would check the wrong case.
    ASSERT_TRUE(pipe.ready());
    audio_info ai = make_info(44100, 2, ENC_SIGNED_16);
    ASSERT_EQ(open_wav_file(&ai, pipe.path()), 0);
    bytes data = host_samples(kSamples);
    write_samples_to_file(data.data(), static_cast<int>(data.size()));
    ::testing::internal::CaptureStderr();
    finish_wav_file();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const bytes& received = pipe.received();
    ASSERT_EQ(received.size(), 44u + 12u);
    EXPECT_EQ(slice(received, 4, 8), (bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(slice(received, 40, 44), (bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(slice(received, 44, 56), little_endian(kSamples));
}

// Data beyond the 32-bit size fields is dropped at a whole sample frame, once warned, and the
// header stays exact. The limit is lowered so that no 4 GiB file is needed.
TEST(WavWriter, StopsAtSizeLimitWithValidHeader) {
    // The RIFF size is data plus 36, so it is this field, not the data size, that reaches the
    // 32-bit maximum first.
    EXPECT_EQ(WAV_MAX_DATA_BYTES + 36, 0xFFFFFFFFLL);
    const std::string path = temp_path("limit.wav");
    wav_data_limit_bytes = 1002;  // rounded down to 1000, a multiple of the 4-byte frame
    audio_info ai = make_info(44100, 2, ENC_SIGNED_16);
    ASSERT_EQ(open_wav_file(&ai, path.c_str()), 0);
    // The limit is taken over when the file is opened. Restoring it now leaves this file at 1000
    // bytes and keeps the low limit from later tests.
    wav_data_limit_bytes = WAV_MAX_DATA_BYTES;
    bytes data(600, 0x11);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(write_samples_to_file(data.data(), 600), 600);
    // 600 of 1000 bytes are used, so 400 of these fit and the next call takes none. The capture
    // spans all three calls, which proves the warning comes only once.
    EXPECT_EQ(write_samples_to_file(data.data(), 600), 400);
    EXPECT_EQ(write_samples_to_file(data.data(), 600), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: WAV file has reached its size limit of 4 GiB; further samples are not "
              "written.\n");
    finish_wav_file();
    const bytes file = read_file(path);
    ASSERT_EQ(file.size(), 1044u);
    EXPECT_EQ(slice(file, 4, 8), (bytes{0x0C, 0x04, 0, 0}));    // 1036
    EXPECT_EQ(slice(file, 40, 44), (bytes{0xE8, 0x03, 0, 0}));  // 1000
}

// -q silences the warning; the limit holds all the same.
TEST(WavWriter, QuietLimitIsSilent) {
    const std::string path = temp_path("limit_quiet.wav");
    wav_data_limit_bytes = 1000;
    audio_info ai = make_info(44100, 2, ENC_SIGNED_16);
    ASSERT_EQ(open_wav_file(&ai, path.c_str()), 0);
    wav_data_limit_bytes = WAV_MAX_DATA_BYTES;
    param.quiet = 1;
    bytes data(1200, 0x11);
    ::testing::internal::CaptureStderr();
    // A single write that crosses the limit is cut in the same way: 1000 of 1200 bytes are taken.
    EXPECT_EQ(write_samples_to_file(data.data(), 1200), 1000);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    param.quiet = 0;
    finish_wav_file();
    EXPECT_EQ(read_file(path).size(), 1044u);
}

TEST(AuWriter, HeadersAndSampleOrder) {
    struct row {
        const char* name;
        int format;
        int format_after;
        bytes encoding_field;
        bytes data_written;  // file bytes for kSamples handed over as host-order bytes
    };
    const bytes host = host_samples(kSamples);
    const row rows[] = {
        {"16-bit linear is big-endian",
         ENC_SIGNED_16,
         ENC_SIGNED_16,
         {0, 0, 0, 3},
         big_endian(kSamples)},
        {"unsigned 8-bit becomes mu-law", ENC_UNSIGNED_8, ENC_ULAW_8, {0, 0, 0, 1}, host},
        {"mu-law", ENC_ULAW_8, ENC_ULAW_8, {0, 0, 0, 1}, host},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = temp_path("out.au");
        audio_info ai = make_info(22050, 2, r.format);
        ASSERT_EQ(open_au_file(&ai, path.c_str()), 0);
        // The open may change the caller's format: unsigned 8-bit is relabelled as mu-law, while
        // the bytes themselves are expected in the file unconverted.
        EXPECT_EQ(ai.format, r.format_after);
        // A fresh copy for each row keeps host, which two rows expect in the file, out of the
        // writer's reach.
        bytes data = host;
        ASSERT_EQ(write_samples_to_file(data.data(), static_cast<int>(data.size())), 12);
        finish_au_file();
        const bytes file = read_file(path);
        ASSERT_EQ(file.size(), 32u + 12u);
        // AU fields are big-endian: the magic, the data offset 32, then the data size 12, which is
        // known only once the file is finished.
        bytes expected = {'.', 's', 'n', 'd', 0, 0, 0, 32, 0, 0, 0, 12};
        expected.insert(expected.end(), r.encoding_field.begin(), r.encoding_field.end());
        const bytes tail = {0, 0, 0x56, 0x22, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};  // 22050, 2
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(slice(file, 0, 32), expected);
        EXPECT_EQ(slice(file, 32, 44), r.data_written);
    }
}

TEST(AuWriter, PipeKeepsUnknownSizeSilently) {
    fifo_reader pipe("pipe.au");
    ASSERT_TRUE(pipe.ready());
    audio_info ai = make_info(8000, 1, ENC_ULAW_8);
    ASSERT_EQ(open_au_file(&ai, pipe.path()), 0);
    bytes data = {1, 2, 3};
    write_samples_to_file(data.data(), 3);
    ::testing::internal::CaptureStderr();
    finish_au_file();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const bytes& received = pipe.received();
    ASSERT_EQ(received.size(), 35u);
    EXPECT_EQ(slice(received, 8, 12), (bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(AuWriterDeathTest, OtherEncodingsEndTheRun) {
    for (int format : {ENC_SIGNED_8, ENC_ALAW_8, ENC_UNSIGNED_16}) {
        audio_info ai = make_info(44100, 2, format);
        // The open runs in a child process, so its exit does not end the test program.
        EXPECT_EXIT(open_au_file(&ai, temp_path("refused.au").c_str()),
                    ::testing::ExitedWithCode(1),
                    "^AU output is only a hack\\. This audio mode isn't supported yet\\.\n$");
    }
}

// CDR: no header, 44.1 kHz two-channel big-endian; a one-channel stream goes to both channels.
TEST(CdrWriter, ForcesCdFormatAndBigEndianSamples) {
    const std::string path = temp_path("out.cdr");
    const int32_t saved_duplicate = param.duplicate_mono;
    // Cleared first, so that a non-zero value after the open can only come from open_cdr_file. The
    // setting is global and is put back before the samples are written.
    param.duplicate_mono = 0;
    audio_info ai = make_info(22050, 1, ENC_UNSIGNED_8);
    ASSERT_EQ(open_cdr_file(&ai, path.c_str()), 0);
    EXPECT_EQ(ai.rate, 44100);
    EXPECT_EQ(ai.channels, 2);
    EXPECT_EQ(ai.format, ENC_SIGNED_16);
    EXPECT_NE(param.duplicate_mono, 0);
    param.duplicate_mono = saved_duplicate;
    bytes data = host_samples(kSamples);
    ASSERT_EQ(write_samples_to_file(data.data(), static_cast<int>(data.size())), 12);
    finish_cdr_file();
    // The 12 bytes come back swapped but not doubled: copying one channel to both is not done by
    // write_samples_to_file, which expects two-channel data.
    EXPECT_EQ(read_file(path), big_endian(kSamples));
}

TEST(FileWriterDeathTest, OddByteCountWhileSwapping) {
    const int32_t saved_duplicate = param.duplicate_mono;
    audio_info ai = make_info(44100, 2, ENC_SIGNED_16);
    ASSERT_EQ(open_cdr_file(&ai, temp_path("odd.cdr").c_str()), 0);
    param.duplicate_mono = saved_duplicate;
    // Three bytes cannot be split into 2-byte samples, so there is no way to swap them.
    unsigned char data[3] = {1, 2, 3};
    EXPECT_EXIT(write_samples_to_file(data, 3), ::testing::ExitedWithCode(1),
                "^Odd number of bytes!\n$");
}

// A full device: the failed write is reported and ends the run instead of passing as success.
TEST(FileWriterDeathTest, WriteErrorEndsTheRun) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // Open, write and finish all run in the child, so the test holds whichever of them meets the
    // error.
    EXPECT_EXIT(
        {
            audio_info ai = make_info(44100, 2, ENC_SIGNED_16);
            open_wav_file(&ai, "/dev/full");
            bytes data(pcm_size, 0);
            write_samples_to_file(data.data(), pcm_size);
            finish_wav_file();
        },
        ::testing::ExitedWithCode(1), "write: No space left on device");
}

// A target that cannot be created: -1 with the reason kept, and later writes go nowhere.
TEST(FileWriter, UncreatableTargetIsReportedToTheCaller) {
    const std::string path = temp_path("no_such_dir") + "/out.wav";
    audio_info ai = make_info(44100, 2, ENC_SIGNED_16);
    EXPECT_EQ(open_wav_file(&ai, path.c_str()), -1);
    EXPECT_EQ(output_file_errno, ENOENT);
    unsigned char data[4] = {};
    // With no target open a write takes nothing and returns 0; it does not end the run as a failed
    // write to an open target does.
    EXPECT_EQ(write_samples_to_file(data, 4), 0);
    EXPECT_EQ(finish_wav_file(), 0);
    // A later successful open must clear the stored reason, or callers would see the old error.
    EXPECT_EQ(open_output_file(temp_path("fine.raw").c_str()), 0);
    EXPECT_EQ(output_file_errno, 0);
}

}  // namespace
