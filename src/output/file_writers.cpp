// WAV (RIFF WAVE, PCM), Sun AU and CDR file writers: the provisional header at start-up, the
// sample writer with byte swapping, and the size patch at the end of the run.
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
inline constexpr long CDR_RATE_HZ = 44100;

FILE* output_file = nullptr;               // the open target, null when none was opened
int64_t bytes_written = 0;                 // sample bytes since the header
int swap_bytes = 0;                        // 1: exchange the bytes of every pair before writing
int64_t data_limit_bytes = NO_DATA_LIMIT;  // sample bytes the header can still describe
int limit_warned = 0;
// Rate, channels and encoding the WAV or AU header was written for; rate -1 before that.
audio_info header_format = {-1, -1, -1, -1, nullptr, -1, -1};

// RIFF WAVE header with one PCM "fmt " chunk; sizes and format fields are filled in place.
// clang-format off
unsigned char wav_header[WAV_HEADER_BYTES] = {
    'R', 'I', 'F', 'F', 0, 0, 0, 0,  // RIFF chunk size
    'W', 'A', 'V', 'E',
    'f', 'm', 't', ' ', 16, 0, 0, 0,  // fmt chunk length
    1, 0,                             // format tag: PCM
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

// 1 when the open target can be rewound to patch its header (a file), 0 for a pipe or socket.
int output_file_can_seek() {
    return lseek(fileno(output_file), 0, SEEK_CUR) >= 0;
}

// Writes a whole header; a target that does not take it is a failed run.
void write_header(const unsigned char* header, int len) {
    if (std::fwrite(header, 1, len, output_file) != static_cast<size_t>(len))
        fatal_system_error("write");
}

// Where the target can be rewound, writes the header over the provisional one. Returns 0, or -1
// when the target cannot be rewound.
int rewrite_header(const unsigned char* header, int len) {
    if (std::fseek(output_file, 0, SEEK_SET) != 0) return -1;
    write_header(header, len);
    return 0;
}

// Pushes buffered bytes to the target; a failure is reported like any write error.
void flush_output_file() {
    if (std::fflush(output_file) != 0) fatal_system_error("write");
}

}  // namespace

int open_output_file(const char* path) {
    output_file_errno = 0;
    // Give up set-user-id privileges for good before creating anything; refuse to go on
    // privileged when that fails.
    if (setuid(getuid()) != 0 && geteuid() != getuid()) fatal_system_error("setuid()");
    if (output_file != nullptr && output_file != stdout) std::fclose(output_file);
    output_file = nullptr;
    if (std::strcmp(path, "-") == 0) {
        output_file = stdout;
        return 0;
    }
    output_file = std::fopen(path, "w");
    if (output_file == nullptr) {
        output_file_errno = errno;
        return -1;
    }
    return 0;
}

int open_wav_file(audio_info* ai, const char* path) {
    swap_bytes = 0;
    int bits;
    if (ai->format == ENC_SIGNED_16) {
        bits = 16;
        swap_bytes = host_is_big_endian();
    } else if (ai->format == ENC_UNSIGNED_8) {
        bits = 8;
    } else {
        std::fputs("Format not supported.", stderr);
        return -1;
    }
    if (ai->rate < 0) ai->rate = 44100;
    const uint32_t block_align = static_cast<uint32_t>(bits * ai->channels / 8);
    put_le16(wav_header + 22, static_cast<uint32_t>(ai->channels));
    put_le32(wav_header + 24, static_cast<uint32_t>(ai->rate));
    put_le32(wav_header + 28, static_cast<uint32_t>(ai->rate) * block_align);
    put_le16(wav_header + 32, block_align);
    put_le16(wav_header + 34, static_cast<uint32_t>(bits));
    if (open_output_file(path) < 0) return -1;
    limit_warned = 0;
    bytes_written = 0;
    if (output_file_can_seek()) {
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
    swap_bytes = 0;
    uint32_t encoding;
    if (ai->format == ENC_UNSIGNED_8) ai->format = ENC_ULAW_8;
    if (ai->format == ENC_ULAW_8) {
        encoding = AU_ENCODING_ULAW_8;
    } else if (ai->format == ENC_SIGNED_16) {
        encoding = AU_ENCODING_LINEAR_16;
        swap_bytes = !host_is_big_endian();
    } else {
        fatal("AU output is only a hack. This audio mode isn't supported yet.\n");
    }
    put_be32(au_header + 8, AU_UNKNOWN_SIZE);
    put_be32(au_header + 12, encoding);
    put_be32(au_header + 16, static_cast<uint32_t>(ai->rate));
    put_be32(au_header + 20, static_cast<uint32_t>(ai->channels));
    if (open_output_file(path) < 0) return -1;
    data_limit_bytes = NO_DATA_LIMIT;
    write_header(au_header, AU_HEADER_BYTES);
    bytes_written = 0;
    header_format = *ai;
    return 0;
}

int fixed_file_format(audio_info* ai) {
    if (param.output_mode == OUTPUT_CDR) {
        ai->rate = CDR_RATE_HZ;
        ai->channels = 2;
        ai->format = ENC_SIGNED_16;
        return 1;
    }
    if (param.output_mode != OUTPUT_WAV && param.output_mode != OUTPUT_AU) return 0;
    if (header_format.rate <= 0) return 0;
    ai->rate = header_format.rate;
    ai->channels = header_format.channels;
    ai->format = header_format.format;
    return 1;
}

int open_cdr_file(audio_info* ai, const char* path) {
    // A CDR file is always two channels: a one-channel stream is written to both of them, as
    // --stereo does. This also keeps later fits of the run at two channels.
    param.duplicate_mono = 1;
    ai->rate = CDR_RATE_HZ;
    ai->format = ENC_SIGNED_16;
    ai->channels = 2;
    swap_bytes = !host_is_big_endian();
    data_limit_bytes = NO_DATA_LIMIT;
    if (open_output_file(path) < 0) return -1;
    bytes_written = 0;
    return 0;
}

int write_samples_to_file(unsigned char* buf, int len) {
    if (output_file == nullptr) return 0;
    if (swap_bytes) {
        if (len % 2 != 0) fatal("Odd number of bytes!\n");
        for (int i = 0; i + 1 < len; i += 2) {
            const unsigned char first = buf[i];
            buf[i] = buf[i + 1];
            buf[i + 1] = first;
        }
    }
    int64_t take = len;
    if (take > data_limit_bytes - bytes_written) {
        take = data_limit_bytes - bytes_written;
        if (!limit_warned) {
            std::fputs(
                "Warning: WAV file has reached its size limit of 4 GiB; further samples are "
                "not written.\n",
                stderr);
            limit_warned = 1;
        }
    }
    if (take <= 0) return 0;
    const size_t n = std::fwrite(buf, 1, static_cast<size_t>(take), output_file);
    if (n != static_cast<size_t>(take)) fatal_system_error("write");
    bytes_written += static_cast<int64_t>(n);
    return static_cast<int>(n);
}

int finish_wav_file() {
    if (output_file == nullptr) return 0;
    flush_output_file();
    set_wav_sizes();
    if (rewrite_header(wav_header, WAV_HEADER_BYTES) < 0)
        std::fputs("Warning can't rewind WAV file. File-format isn't fully conform now.\n", stderr);
    flush_output_file();
    return 0;
}

int finish_au_file() {
    if (output_file == nullptr) return 0;
    flush_output_file();
    // Sizes beyond the 32-bit field stay "unknown", which AU readers accept.
    put_be32(au_header + 8, bytes_written < AU_UNKNOWN_SIZE ? static_cast<uint32_t>(bytes_written)
                                                            : AU_UNKNOWN_SIZE);
    rewrite_header(au_header, AU_HEADER_BYTES);
    flush_output_file();
    return 0;
}

int finish_cdr_file() {
    if (output_file != nullptr) flush_output_file();
    return 0;
}
