// Stream readers: open_input, the memory-mapped reader for regular files, the plain descriptor
// reader for pipes and sockets, and the file-end probe that finds a trailing ID3v1 tag.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "driver/driver.h"
#include "frame/frame.h"
#include "input/input.h"

namespace {

// The piece of the file the mapped_reader holds; only one input is open at a time.
inline constexpr size_t FILE_PIECE_BYTES = 65536;
unsigned char file_piece_bytes[FILE_PIECE_BYTES];
struct file_piece_info {
    off_t start;      // file offset of file_piece_bytes[0]
    size_t bytes;     // bytes held from there
    off_t position;   // the reader's position in the file
    off_t audio_end;  // end of the audio bytes: the file's end, a trailing tag left out
    off_t file_size;  // the file's size when last looked at
};
file_piece_info file_piece = {};

void discard_buffered_audio() {
    if (param.buffer_kbytes != 0) buffer_discard();
}

bool begins_with_tag(const unsigned char* buf) {
    return std::memcmp(buf, "TAG", 3) == 0;
}

// The open input as messages show it (credentials of a URL left out); set when it is opened.
std::string input_shown_name;

// Whether the failure of the open input's reads was reported (once per input).
bool read_failure_reported = false;

// Calls read (or the stream's read) until count bytes have arrived, read returns 0, or it
// fails. Returns the bytes read, or the failure value (an interrupted read is a failure: it
// ends the stream). Any other failure (an I/O error, a directory on standard input, a broken
// connection) is reported with the input's name once and ends the input, which counts as
// failed; the run goes on with the next input.
ssize_t full_read(reader* rd, unsigned char* buf, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = rd->stream ? ssize_t(http_stream_read(rd->stream, buf + done, count - done))
                                       : read(rd->fd, buf + done, count - done);
        if (got < 0 && errno != EINTR) {
            if (!read_failure_reported) {
                report_system_error(input_shown_name.c_str());
                ++failed_inputs;
            }
            read_failure_reported = true;
            return got;
        }
        if (got < 0) return got;
        if (got == 0) break;
        done += size_t(got);
    }
    return ssize_t(done);
}

// Reads count bytes at offset (pread, the descriptor's position stays). Returns the bytes read.
size_t read_at(int fd, unsigned char* buf, size_t count, off_t offset) {
    size_t done = 0;
    while (done < count) {
        const ssize_t got = pread(fd, buf + done, count - done, offset + off_t(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += size_t(got);
    }
    return done;
}

// An ID3v2 header ("ID3") or footer ("3DI", ID3v2.4.0 structure 3.1 and 3.4): version, flags
// and the synchsafe size of the frames. Returns the bytes of the whole tag (header, frames,
// footer), or -1 when block is no such header.
constexpr int ID3V2_BLOCK_BYTES = 10;
constexpr int ID3V2_FLAG_FOOTER = 0x10;
int64_t id3v2_tag_bytes(const unsigned char* block, const char* word) {
    if (std::memcmp(block, word, 3) != 0 || block[3] == 0xFF || block[4] == 0xFF) return -1;
    int64_t size = 0;
    for (int i = 6; i < ID3V2_BLOCK_BYTES; ++i) {
        if (block[i] & 0x80) return -1;
        size = size << 7 | block[i];
    }
    return ID3V2_BLOCK_BYTES + size + ((block[5] & ID3V2_FLAG_FOOTER) ? ID3V2_BLOCK_BYTES : 0);
}

// Hands the tag of count bytes at offset to input_tags, at most its first TAG_MAX_BYTES.
void take_tag_at(int fd, int kind, off_t offset, int64_t count) {
    std::vector<unsigned char> bytes(size_t(std::min<int64_t>(count, int64_t(TAG_MAX_BYTES))));
    bytes.resize(read_at(fd, bytes.data(), bytes.size(), offset));
    take_tag(kind, bytes.data(), bytes.size());
}

// The ID3v2 tag at the start of a file of length bytes, read into input_tags.
void take_leading_tag(int fd, off_t length) {
    unsigned char block[ID3V2_BLOCK_BYTES];
    if (read_at(fd, block, ID3V2_BLOCK_BYTES, 0) != ID3V2_BLOCK_BYTES) return;
    const int64_t bytes = id3v2_tag_bytes(block, "ID3");
    if (bytes > 0) take_tag_at(fd, TAG_KIND_ID3V2, 0, std::min<int64_t>(bytes, length));
}

// Reads the APE tag and the ID3v2 tag with a footer that end at offset end of the file (in
// front of an ID3v1 tag, or at the end), in either order, into input_tags. Returns the offset
// where the audio ends. A damaged size (beyond the data in front) is not followed; an APE tag
// above TAG_MAX_BYTES is passed over unread.
off_t take_trailing_tags(int fd, off_t end) {
    for (int kinds = 0; kinds < 2; ++kinds) {
        unsigned char block[APE_TAG_HEADER_BYTES];
        int is_header = 0;
        if (end >= APE_TAG_HEADER_BYTES &&
            read_at(fd, block, APE_TAG_HEADER_BYTES, end - APE_TAG_HEADER_BYTES) ==
                APE_TAG_HEADER_BYTES) {
            const int64_t bytes = ape_tag_bytes(block, &is_header);
            if (bytes > 0 && !is_header && bytes <= int64_t(end)) {
                if (bytes <= int64_t(TAG_MAX_BYTES)) take_tag_at(fd, TAG_KIND_APE, end - bytes, bytes);
                end -= off_t(bytes);
                continue;
            }
        }
        if (end >= ID3V2_BLOCK_BYTES &&
            read_at(fd, block, ID3V2_BLOCK_BYTES, end - ID3V2_BLOCK_BYTES) == ID3V2_BLOCK_BYTES) {
            const int64_t bytes = id3v2_tag_bytes(block, "3DI");
            unsigned char header[ID3V2_BLOCK_BYTES];
            if (bytes > 0 && bytes <= int64_t(end) &&
                read_at(fd, header, ID3V2_BLOCK_BYTES, end - off_t(bytes)) == ID3V2_BLOCK_BYTES &&
                id3v2_tag_bytes(header, "ID3") == bytes) {
                take_tag_at(fd, TAG_KIND_ID3V2, end - off_t(bytes), bytes);
                end -= off_t(bytes);
                continue;
            }
        }
        break;
    }
    return end;
}

// Length of the audio data of a seekable input (trailing ID3v1, APE and ID3v2 tags not counted),
// with the last 128 bytes in tag and the input's tags read into input_tags; the descriptor is
// left at offset 0. -1 for an input that cannot seek, is shorter than 128 bytes, or holds no
// audio bytes (input_tags then stays empty).
off_t probe_file_end(reader* rd, unsigned char* tag) {
    off_t length = lseek(rd->fd, 0, SEEK_END);
    if (length < 0) return -1;
    if (lseek(rd->fd, -ID3V1_BYTES, SEEK_END) < 0 ||
        full_read(rd, tag, ID3V1_BYTES) != ID3V1_BYTES) {
        lseek(rd->fd, 0, SEEK_SET);
        return -1;
    }
    take_leading_tag(rd->fd, length);
    if (begins_with_tag(tag)) {
        take_tag(TAG_KIND_ID3V1, tag, ID3V1_BYTES);
        length -= ID3V1_BYTES;
    }
    length = take_trailing_tags(rd->fd, length);
    if (lseek(rd->fd, 0, SEEK_SET) < 0 || length <= 0) {
        reset_stream_tags();
        return -1;
    }
    return length;
}

int32_t clamp_length(off_t length) {
    return length > INT32_MAX ? INT32_MAX : int32_t(length);
}

int close_descriptor(reader* rd) {
    if (rd->stream) {
        http_stream_close(rd->stream);
        rd->stream = nullptr;
        return 0;
    }
    return (rd->flags & READER_CLOSE_FD) ? close(rd->fd) : 0;
}

// ---- mapped_reader: a regular file, read in large pieces at its offsets ----
// The file is not mapped into memory: a mapping read after the file has shrunk under the player
// ends the program with SIGBUS. Reading with pread sees the file's current end instead: a file
// that shrinks ends where it now ends, and one that grows is read on to its new end (a trailing
// tag met there is passed over as any tag in the stream is).

int mapped_init(reader* rd) {
    if (rd->stream) return -1;
    unsigned char tag[ID3V1_BYTES];
    const off_t length = probe_file_end(rd, tag);
    if (length < 0) return -1;
    struct stat status;
    if (fstat(rd->fd, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    if (begins_with_tag(tag)) {
        rd->flags |= READER_HAS_ID3;
        std::memcpy(rd->id3_tag, tag, ID3V1_BYTES);
    }
    // Only the audio bytes are read: a trailing tag is never taken as data.
    file_piece.start = 0;
    file_piece.bytes = 0;
    file_piece.position = 0;
    file_piece.audio_end = length;
    file_piece.file_size = status.st_size;
    if (param.verbose > 1) std::fprintf(stderr, "Using memory mapped IO for this stream.\n");
    rd->file_length = clamp_length(length);
    return 0;
}

int mapped_close(reader* rd) {
    file_piece.bytes = 0;
    return close_descriptor(rd);
}

// Bytes between the position and the end of the audio, after a look whether the file has grown.
off_t mapped_remaining(reader* rd, size_t wanted) {
    file_piece_info& f = file_piece;
    if (f.position + off_t(wanted) > f.audio_end) {
        struct stat status;
        if (fstat(rd->fd, &status) == 0 && status.st_size > f.file_size) {
            f.file_size = status.st_size;
            f.audio_end = status.st_size;
        }
    }
    return f.audio_end - f.position;
}

// The count bytes at the position (count <= FILE_PIECE_BYTES), or null when the file ends
// before them; the position does not move.
const unsigned char* mapped_bytes(reader* rd, size_t count) {
    file_piece_info& f = file_piece;
    if (f.position >= f.start && f.position + off_t(count) <= f.start + off_t(f.bytes))
        return file_piece_bytes + (f.position - f.start);
    if (mapped_remaining(rd, count) < off_t(count)) return nullptr;
    const size_t want = size_t(std::min<off_t>(FILE_PIECE_BYTES, f.audio_end - f.position));
    f.start = f.position;
    f.bytes = 0;
    while (f.bytes < want) {
        const ssize_t got = pread(rd->fd, file_piece_bytes + f.bytes, want - f.bytes,
                                  f.start + off_t(f.bytes));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && !read_failure_reported) {
            report_system_error(input_shown_name.c_str());
            ++failed_inputs;
            read_failure_reported = true;
        }
        if (got <= 0) break;  // the file has shrunk: it ends here
        f.bytes += size_t(got);
    }
    return f.bytes >= count ? file_piece_bytes : nullptr;
}

int mapped_read_header(reader* rd, uint32_t* word) {
    const unsigned char* p = mapped_bytes(rd, 4);
    if (!p) return 0;
    *word = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    file_piece.position += 4;
    return 1;
}

int mapped_shift_header_byte(reader* rd, uint32_t* word) {
    const unsigned char* p = mapped_bytes(rd, 1);
    if (!p) return 0;
    *word = (*word << 8) | *p;
    ++file_piece.position;
    return 1;
}

long mapped_skip_bytes(reader* rd, long count) {
    if (count < 0 || count > mapped_remaining(rd, size_t(count))) return 0;
    file_piece.position += count;
    discard_buffered_audio();
    return 1;
}

int mapped_read_body(reader* rd, unsigned char* buf, int size) {
    if (size <= 0) {
        std::fprintf(stderr, "Ouch. Read_frame called with size <= 0\n");
        return 0;
    }
    const off_t start = file_piece.position;
    for (size_t done = 0; done < size_t(size);) {
        const size_t count = std::min(size_t(size) - done, FILE_PIECE_BYTES);
        const unsigned char* p = mapped_bytes(rd, count);
        if (!p) {
            file_piece.position = start;
            return 0;  // a cut-off last frame ends the stream
        }
        std::memcpy(buf + done, p, count);
        file_piece.position += off_t(count);
        done += count;
    }
    return 1;
}

int mapped_step_back_bytes(reader* rd, long count) {
    const off_t target = file_piece.position - count;
    if (target < 0 || mapped_remaining(rd, 0) + count < 4) return -1;
    file_piece.position = target;
    discard_buffered_audio();
    return 0;
}

long mapped_tell(reader*) {
    return long(file_piece.position);
}

void mapped_rewind(reader*) {
    file_piece.position = 0;
    discard_buffered_audio();
}

// ---- file_reader ----

int file_init(reader* rd) {
    unsigned char tag[ID3V1_BYTES];
    // A stream cannot seek: no trailing tag is looked for (lseek on its socket fails anyway).
    if (rd->stream) return 0;
    const off_t length = probe_file_end(rd, tag);
    rd->file_length = length < 0 ? -1 : clamp_length(length);
    if (length > 0 && begins_with_tag(tag)) {
        rd->flags |= READER_HAS_ID3;
        std::memcpy(rd->id3_tag, tag, ID3V1_BYTES);
    }
    return 0;
}

int file_close(reader* rd) {
    return close_descriptor(rd);
}

int file_read_header(reader* rd, uint32_t* word) {
    unsigned char p[4];
    if (full_read(rd, p, 4) != 4) return 0;
    *word = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    return 1;
}

int file_shift_header_byte(reader* rd, uint32_t* word) {
    unsigned char byte;
    if (full_read(rd, &byte, 1) != 1) return 0;
    *word = (*word << 8) | byte;
    return 1;
}

long file_skip_bytes(reader* rd, long count) {
    const off_t position = lseek(rd->fd, count, SEEK_CUR);
    if (position < 0) return -1;
    discard_buffered_audio();
    return long(position);
}

// A frame cut off by the end of the input is completed with zero bytes.
int file_read_body(reader* rd, unsigned char* buf, int size) {
    if (size <= 0) return 0;
    const ssize_t got = full_read(rd, buf, size_t(size));
    if (got <= 0) return 0;
    if (got < size) std::memset(buf + got, 0, size_t(size - got));
    return 1;
}

int file_step_back_bytes(reader* rd, long count) {
    if (lseek(rd->fd, -count, SEEK_CUR) < 0) return -1;
    discard_buffered_audio();
    return 0;
}

long file_tell(reader* rd) {
    return long(lseek(rd->fd, 0, SEEK_CUR));
}

void file_rewind(reader* rd) {
    lseek(rd->fd, 0, SEEK_SET);
    discard_buffered_audio();
}

reader end_marker = {};

// The readers in the order they are offered a descriptor, closed by the end marker.
reader* const reader_table[] = {&mapped_reader, &file_reader, &end_marker};

// A stream that ends at once (the read end of a pipe without a writer): what an input whose
// connection an interrupt broke off gives, so that it ends as an interrupted read ends it.
int empty_stream() {
    int ends[2];
    if (pipe(ends) < 0) fatal_system_error("pipe");
    close(ends[1]);
    return ends[0];
}

}  // namespace

reader mapped_reader = {
    {mapped_init, mapped_close, mapped_read_header, mapped_shift_header_byte, mapped_skip_bytes,
     mapped_read_body, mapped_step_back_bytes, mapped_tell, mapped_rewind},
    -1,
    -1,
    nullptr,
    0,
    {}};
reader file_reader = {
    {file_init, file_close, file_read_header, file_shift_header_byte, file_skip_bytes,
     file_read_body, file_step_back_bytes, file_tell, file_rewind},
    -1,
    -1,
    nullptr,
    0,
    {}};

int32_t failed_inputs = 0;
int input_failure_errno = 0;

int open_input(const char* path, int fd) {
    int close_at_end = 1;
    http_stream* stream = nullptr;
    player_sync.current_reader = nullptr;
    reset_stream_tags();
    read_failure_reported = false;
    input_shown_name = path ? displayed_name(path) : "standard input";
    if (path) {
        if (is_http_url(path)) {
            errno = 0;
            int opened = open_http_stream(path, &stream);
            if (opened == HTTP_FAILED) {
                input_failure_errno = errno != 0 ? errno : EIO;
                ++failed_inputs;
                return INPUT_FAILED;
            }
            if (opened == HTTP_INTERRUPTED) {
                fd = empty_stream();
            } else if (!param.remote &&
                       (is_playlist_url(path) || is_playlist_type(stream->content_type))) {
                // Remote control plays what LOAD names; elsewhere a list's entries come next.
                begin_remote_playlist(stream, path);
                return INPUT_PLAYLIST;
            } else {
                fd = stream->fd;
                show_icy_name(stream->icy_name);
            }
        } else {
            fd = open(path, O_RDONLY);
            // A directory opens for reading but holds no stream: it is an input that cannot be
            // played, reported as the system reports reading it.
            struct stat st;
            if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
                close(fd);
                fd = -1;
                errno = EISDIR;
            }
            if (fd < 0) {
                input_failure_errno = errno;
                report_system_error(input_shown_name.c_str());
                ++failed_inputs;
                return INPUT_FAILED;
            }
        }
    } else if (fd < 0) {
        fd = 0;
        close_at_end = 0;
    }

    for (reader* rd : reader_table) {
        if (!rd->ops.init) break;
        rd->file_length = -1;
        rd->fd = fd;
        rd->stream = stream;
        rd->flags = close_at_end ? READER_CLOSE_FD : 0;
        if (rd->ops.init(rd) >= 0) {
            player_sync.current_reader = rd;
            // A file's tags are all read now; those at the start of a pipe or an HTTP stream
            // are read when the frame layer passes over them.
            input_tags.complete = rd->file_length >= 0;
            player_sync.leading_tag_sink = input_tags.complete ? nullptr : take_leading_tag_bytes;
            show_stream_tags();
            return INPUT_OPENED;
        }
    }
    fatal("Fatal error!\n");
}
