// WAV (RIFF WAVE, integer PCM or IEEE float), Sun AU and CDR file writers: the provisional header
// at start-up, the sample writer with byte swapping, and the size patch at the end of the run.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "output/output.h"

int64_t wav_data_limit_bytes = WAV_MAX_DATA_BYTES;
int output_file_errno = 0;

namespace {

inline constexpr int WAV_HEADER_BYTES = 44;
inline constexpr int AU_HEADER_BYTES = 32;
inline constexpr int64_t NO_DATA_LIMIT = INT64_MAX;
inline constexpr uint32_t AU_UNKNOWN_SIZE = 0xFFFFFFFFu;
inline constexpr uint32_t WAV_UNKNOWN_SIZE = 0xFFFFFFFFu;
inline constexpr uint32_t AU_ENCODING_ULAW_8 = 1;
inline constexpr uint32_t AU_ENCODING_LINEAR_16 = 3;
inline constexpr uint32_t AU_ENCODING_LINEAR_24 = 4;
inline constexpr uint32_t AU_ENCODING_LINEAR_32 = 5;
inline constexpr uint32_t AU_ENCODING_FLOAT = 6;
inline constexpr uint32_t WAV_FORMAT_PCM = 1;
inline constexpr uint32_t WAV_FORMAT_IEEE_FLOAT = 3;
inline constexpr long CDR_RATE_HZ = 44100;

int output_file_fd = -1;    // the open target, -1 when none was opened
int write_refused = 0;      // 1 once the target refused bytes: nothing more goes there
int64_t bytes_written = 0;  // sample bytes the target took since the header
int block_align_bytes = 1;  // bytes of one sample frame
off_t header_offset = -1;   // where the header starts; -1 on a target without one
int swap_width = 0;         // bytes of a sample whose byte order is reversed before writing; 0 none
int64_t data_limit_bytes = NO_DATA_LIMIT;  // sample bytes the header can still describe
int limit_warned = 0;
// Rate, channels and encoding the open WAV, AU or CDR file holds; rate -1 before it is open.
audio_info header_format = {-1, -1, -1, -1, nullptr, -1, -1};

// RIFF WAVE header with one PCM "fmt " chunk; sizes and format fields are filled in place.
// clang-format off
unsigned char wav_header[WAV_HEADER_BYTES] = {
    'R', 'I', 'F', 'F', 0, 0, 0, 0,  // RIFF chunk size
    'W', 'A', 'V', 'E',
    'f', 'm', 't', ' ', 16, 0, 0, 0,  // fmt chunk length
    1, 0,                             // format tag: PCM or IEEE float
    0, 0,                             // channels
    0, 0, 0, 0,                       // sample rate
    0, 0, 0, 0,                       // bytes per second
    0, 0,                             // block alignment
    0, 0,                             // bits per sample
    'd', 'a', 't', 'a', 0, 0, 0, 0};  // data size
// clang-format on

// Sun AU header: magic, header size, data size, encoding, rate, channels, 8 zero bytes.
unsigned char au_header[AU_HEADER_BYTES] = {'.', 's', 'n', 'd', 0, 0, 0, AU_HEADER_BYTES};

void put_le16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put_le32(unsigned char* p, uint32_t v) {
    put_le16(p, v);
    put_le16(p + 2, v >> 16);
}

void put_be32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// 1 on a big-endian host, 0 on a little-endian one; any other layout ends the program.
int host_is_big_endian() {
    const unsigned char bytes[4] = {0, 1, 2, 3};
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    if (word == 0x00010203u) return 1;
    if (word == 0x03020100u) return 0;
    fatal("Strange endianess?? %08lx %08lx %08lx\n", static_cast<unsigned long>(word), 0x00010203ul,
          0x03020100ul);
}

void set_wav_sizes() {
    put_le32(wav_header + 4, static_cast<uint32_t>(bytes_written + 36));
    put_le32(wav_header + 40, static_cast<uint32_t>(bytes_written));
}

// Streaming readers take these RIFF and data sizes as "length unknown, read to the end".
void set_wav_sizes_unknown() {
    put_le32(wav_header + 4, WAV_UNKNOWN_SIZE);
    put_le32(wav_header + 40, WAV_UNKNOWN_SIZE);
}

long write_file_chunk(const unsigned char* buf, int len) {
    return write_descriptor_chunk(output_file_fd, buf, len);
}

// The same for samples: what the target takes is counted at once, so that after a failure the
// count is what the target holds.
long write_counted_chunk(const unsigned char* buf, int len) {
    const long n = write_descriptor_chunk(output_file_fd, buf, len);
    if (n > 0) bytes_written += n;
    return n;
}

// The linear and float encodings of more than one byte a sample, which WAV and AU files take
// in their byte order.
bool is_multibyte_sample(int format) {
    return format == ENC_SIGNED_16 || format == ENC_SIGNED_24 || format == ENC_SIGNED_32 ||
           format == ENC_FLOAT_32;
}

// Where the target can be rewound, the sample bytes it holds behind the header: the file
// position is shared with a buffer process, which may have written them. -1 when unknown.
int64_t bytes_behind_header(int header_bytes) {
    if (header_offset < 0) return -1;
    const off_t end = lseek(output_file_fd, 0, SEEK_CUR);
    if (end < 0 || end < header_offset + header_bytes) return -1;
    return int64_t(end - header_offset - header_bytes);
}

// Before a finisher patches the header: the count of what the target holds.
void count_bytes_held(int header_bytes) {
    const int64_t held = bytes_behind_header(header_bytes);
    if (held >= 0) bytes_written = held;
}

// Writes a whole header; a target that does not take it is a failed run.
void write_header(const unsigned char* header, int len) {
    if (write_all_bytes(output_file_fd, header, len, write_file_chunk) < 0) {
        write_refused = 1;
        fatal_system_error("write");
    }
}

// Where the target can be rewound, writes the header over the provisional one: in place, so
// that it needs no new space on a full disk. Returns 1, 0 when the target cannot be rewound (a
// pipe), -1 with errno set when it refuses the header.
int rewrite_header(const unsigned char* header, int len) {
    if (header_offset < 0) return 0;
    if (pwrite(output_file_fd, header, size_t(len), header_offset) == len) return 1;
    if (errno == ESPIPE) return 0;
    if (errno == 0) errno = EIO;
    return -1;
}

// The result of a finisher: a target that refused samples before has been reported already.
int finish_result(int rewritten) {
    return rewritten < 0 && !write_refused ? -1 : 0;
}

// A short write may have left part of a sample frame: cut the file back to whole frames (which
// needs no space either) so that the header describes exactly what the file holds.
void cut_to_whole_frames(int header_bytes) {
    const int64_t whole = bytes_written - bytes_written % block_align_bytes;
    if (whole != bytes_written && header_offset >= 0 &&
        ftruncate(output_file_fd, header_offset + header_bytes + whole) == 0)
        bytes_written = whole;
}

}  // namespace

int open_output_file(const char* path) {
    output_file_errno = 0;
    // Give up set-user-id privileges for good before creating anything; refuse to go on
    // privileged when that fails.
    if (setuid(getuid()) != 0 && geteuid() != getuid()) fatal_system_error("setuid()");
    if (output_file_fd > STDOUT_FILENO) close(output_file_fd);
    output_file_fd = -1;
    write_refused = 0;
    block_align_bytes = 1;
    if (std::strcmp(path, "-") == 0) {
        output_file_fd = STDOUT_FILENO;
    } else {
        output_file_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (output_file_fd < 0) {
            output_file_errno = errno;
            return -1;
        }
    }
    // Standard output may already hold bytes of others; a pipe has no position (-1).
    header_offset = lseek(output_file_fd, 0, SEEK_CUR);
    return 0;
}

int open_wav_file(audio_info* ai, const char* path) {
    swap_width = 0;
    int bits;
    uint32_t tag = WAV_FORMAT_PCM;
    if (ai->format == ENC_UNSIGNED_8) {
        bits = 8;
    } else if (is_multibyte_sample(ai->format)) {
        bits = 8 * encoding_sample_bytes(ai->format);
        if (ai->format == ENC_FLOAT_32) tag = WAV_FORMAT_IEEE_FLOAT;
        swap_width = host_is_big_endian() ? bits / 8 : 0;
    } else {
        std::fputs("Format not supported.", stderr);
        return -1;
    }
    put_le16(wav_header + 20, tag);
    if (ai->rate < 0) ai->rate = 44100;
    const uint32_t block_align = static_cast<uint32_t>(bits * ai->channels / 8);
    put_le16(wav_header + 22, static_cast<uint32_t>(ai->channels));
    put_le32(wav_header + 24, static_cast<uint32_t>(ai->rate));
    put_le32(wav_header + 28, static_cast<uint32_t>(ai->rate) * block_align);
    put_le16(wav_header + 32, block_align);
    put_le16(wav_header + 34, static_cast<uint32_t>(bits));
    if (open_output_file(path) < 0) return -1;
    block_align_bytes = block_align > 0 ? int(block_align) : 1;
    limit_warned = 0;
    bytes_written = 0;
    if (header_offset >= 0) {
        // Whole sample frames only, so that the file ends on a frame boundary.
        data_limit_bytes =
            wav_data_limit_bytes - wav_data_limit_bytes % (block_align > 0 ? block_align : 1);
        set_wav_sizes();  // the provisional header says 36 and 0 until the end patches it
    } else {
        // A pipe is never rewound: a data size of 0 would tell its reader there is no audio,
        // so the header says "unknown length", and no size field limits the stream.
        data_limit_bytes = NO_DATA_LIMIT;
        set_wav_sizes_unknown();
    }
    write_header(wav_header, WAV_HEADER_BYTES);
    header_format = *ai;
    return 0;
}

int open_au_file(audio_info* ai, const char* path) {
    swap_width = 0;
    uint32_t encoding;
    if (ai->format == ENC_UNSIGNED_8) ai->format = ENC_ULAW_8;
    if (ai->format == ENC_ULAW_8) {
        encoding = AU_ENCODING_ULAW_8;
    } else if (is_multibyte_sample(ai->format)) {
        encoding = ai->format == ENC_SIGNED_16   ? AU_ENCODING_LINEAR_16
                   : ai->format == ENC_SIGNED_24 ? AU_ENCODING_LINEAR_24
                   : ai->format == ENC_SIGNED_32 ? AU_ENCODING_LINEAR_32
                                                 : AU_ENCODING_FLOAT;
        swap_width = host_is_big_endian() ? 0 : encoding_sample_bytes(ai->format);
    } else {
        fatal("AU output is only a hack. This audio mode isn't supported yet.\n");
    }
    put_be32(au_header + 8, AU_UNKNOWN_SIZE);
    put_be32(au_header + 12, encoding);
    put_be32(au_header + 16, static_cast<uint32_t>(ai->rate));
    put_be32(au_header + 20, static_cast<uint32_t>(ai->channels));
    if (open_output_file(path) < 0) return -1;
    block_align_bytes =
        encoding_sample_bytes(ai->format) * int(ai->channels > 0 ? ai->channels : 1);
    data_limit_bytes = NO_DATA_LIMIT;
    write_header(au_header, AU_HEADER_BYTES);
    bytes_written = 0;
    header_format = *ai;
    return 0;
}

int fixed_file_format(audio_info* ai) {
    // The header's format, also after the output mode has become the buffer process's.
    audio_info format = header_format;
    if (format.rate <= 0 && param.output_mode == OUTPUT_CDR) {
        format.rate = CDR_RATE_HZ;
        format.channels = 2;
        format.format = ENC_SIGNED_16;
    }
    if (format.rate <= 0) return 0;
    ai->rate = format.rate;
    ai->channels = format.channels;
    ai->format = format.format;
    return 1;
}

int open_cdr_file(audio_info* ai, const char* path) {
    // A CDR file is always two channels: a one-channel stream is written to both of them, as
    // --stereo does. This also keeps later fits of the run at two channels.
    param.duplicate_mono = 1;
    ai->rate = CDR_RATE_HZ;
    ai->format = ENC_SIGNED_16;
    ai->channels = 2;
    swap_width = host_is_big_endian() ? 0 : 2;
    data_limit_bytes = NO_DATA_LIMIT;
    if (open_output_file(path) < 0) return -1;
    block_align_bytes = 4;
    bytes_written = 0;
    header_format = *ai;
    return 0;
}

int write_samples_to_file(unsigned char* buf, int len) {
    if (output_file_fd < 0 || write_refused) return 0;
    if (swap_width > 1) {
        if (len % swap_width != 0) {
            write_refused = 1;  // the shutdown that follows must not try these bytes again
            fatal("Odd number of bytes!\n");
        }
        for (int i = 0; i + swap_width <= len; i += swap_width)
            for (int lo = i, hi = i + swap_width - 1; lo < hi; ++lo, --hi) {
                const unsigned char first = buf[lo];
                buf[lo] = buf[hi];
                buf[hi] = first;
            }
    }
    int64_t take = len;
    if (take > data_limit_bytes - bytes_written) {
        take = data_limit_bytes - bytes_written;
        if (!limit_warned && !param.quiet)
            std::fputs(
                "Warning: WAV file has reached its size limit of 4 GiB; further samples are "
                "not written.\n",
                stderr);
        limit_warned = 1;
    }
    if (take <= 0) return 0;
    const int64_t before = bytes_written;
    const int result = write_all_bytes(output_file_fd, buf, int(take), write_counted_chunk);
    if (result < 0) {
        write_refused = 1;
        return -1;
    }
    return static_cast<int>(bytes_written - before);
}

void refuse_file_writes() {
    write_refused = 1;
}

int finish_wav_file() {
    if (output_file_fd < 0) return 0;
    count_bytes_held(WAV_HEADER_BYTES);
    cut_to_whole_frames(WAV_HEADER_BYTES);
    set_wav_sizes();
    // A pipe cannot be rewound; its header's "unknown length" sizes are what streaming
    // readers expect, so the stream is complete as it is.
    return finish_result(rewrite_header(wav_header, WAV_HEADER_BYTES));
}

int finish_au_file() {
    if (output_file_fd < 0) return 0;
    count_bytes_held(AU_HEADER_BYTES);
    cut_to_whole_frames(AU_HEADER_BYTES);
    // Sizes beyond the 32-bit field stay "unknown", which AU readers accept.
    put_be32(au_header + 8, bytes_written < AU_UNKNOWN_SIZE ? static_cast<uint32_t>(bytes_written)
                                                            : AU_UNKNOWN_SIZE);
    return finish_result(rewrite_header(au_header, AU_HEADER_BYTES));
}

int finish_cdr_file() {
    if (output_file_fd < 0) return 0;
    count_bytes_held(0);
    cut_to_whole_frames(0);
    return 0;
}
