// What the control keys do between two frames: pause (the buffer process stopped with it),
// quit, next, back (twice quickly: previous), seek by 10 s on the encoder's table of contents
// or the measured bit rate, and the soft gain in 1 dB steps.
// SPDX-License-Identifier: MIT
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "buffer/buffer.h"
#include "convert/convert.h"
#include "driver/driver_internal.h"
#include "frame/frame.h"
#include "input/input.h"
#include "output/output.h"
#include "synth/synth.h"

seek_plan pending_seek = {0, 0};
int32_t key_gain_db = 0;

namespace {

constexpr double SEEK_STEP_SECONDS = 10.0;
// b within this much of the input's start goes to the input before it.
constexpr double BACK_AGAIN_SECONDS = 1.0;
// Frames decoded without output in front of the new position: the Layer III overlap needs one,
// the synthesis history (512 samples) a second one for Layer I (384 samples a frame).
constexpr int32_t SEEK_WARM_UP_FRAMES = 2;
// Frames read in front of those, so that the Layer III reservoir holds main_data_begin's
// furthest reach (511 bytes, 255 at the lower sampling frequencies; ISO/IEC 11172-3 2.4.1.7).
constexpr int32_t MAX_RESERVOIR_FRAMES = 16;
// Byte offsets of the frames read lately, by frame number: a seek back among them lands on the
// very frame asked for (the table of contents and the bit rate only come close in a stream
// whose bit rate varies). A seek forward within as many frames reads up to its frame.
constexpr int32_t POSITION_HISTORY_FRAMES = 1024;
struct frame_position {
    int32_t index;   // frame number in the stream; -1: no entry
    int64_t offset;  // stream byte at or before its header
};
frame_position position_history[POSITION_HISTORY_FRAMES];
constexpr int32_t GAIN_STEP_DB = 1;
constexpr int32_t GAIN_MIN_DB = -60;
constexpr int32_t GAIN_MAX_DB = 24;

// Average bytes of the frames read so far (the bit rate measured), else of the current header.
double average_frame_bytes() {
    const sync_state& s = player_sync;
    const int64_t position =
        s.audio_start_bytes >= 0 ? s.stream_offset_bytes - s.audio_start_bytes : 0;
    return average_frame_bytes(&fr, position, s.audio_frames_read);
}

int32_t reservoir_frames() {
    if (fr.layer != 3) return 0;
    const double main_bytes = average_frame_bytes() - player_sync.side_info_size - 4;
    const double reach = fr.lsf ? 255.0 : 511.0;
    if (main_bytes <= 0) return MAX_RESERVOIR_FRAMES;
    const int32_t frames = int32_t(std::ceil(reach / main_bytes)) + 1;
    return frames < MAX_RESERVOIR_FRAMES ? frames : MAX_RESERVOIR_FRAMES;
}

bool has_toc() {
    return player_sync.stream_tag.has_toc && player_sync.stream_tag.total_frames > 0 &&
           player_sync.stream_tag.total_bytes > 0;
}

// Entry i of the table of contents (256ths of the stream); past the last one, the stream's end.
double toc_point(int i) {
    return i < ENCODER_TOC_ENTRIES ? player_sync.stream_tag.toc[i] : 256.0;
}

// The stream byte where frame number index begins, about: from the Xing table of contents (the
// stream's position at each percent of its length, in 256ths of its bytes) when there is one,
// else from the average frame length.
int64_t frame_start_bytes(int32_t index) {
    if (index <= 0) return player_sync.audio_start_bytes;
    if (has_toc()) {
        const double percent = 100.0 * index / player_sync.stream_tag.total_frames;
        int i = int(percent);
        if (i > ENCODER_TOC_ENTRIES - 1) i = ENCODER_TOC_ENTRIES - 1;
        const double a = toc_point(i);
        const double b = toc_point(i + 1);
        const double at = a + (b - a) * (percent - i);
        return player_sync.stream_tag.start_bytes +
               int64_t(at / 256.0 * double(player_sync.stream_tag.total_bytes));
    }
    // A little in front, so that the search finds this frame's header, not the next one's.
    constexpr int64_t AHEAD_BYTES = 2;
    return player_sync.audio_start_bytes + int64_t(index * average_frame_bytes()) - AHEAD_BYTES;
}

// The recorded offset of frame index, or -1.
int64_t recorded_offset(int32_t index) {
    const frame_position& p = position_history[index % POSITION_HISTORY_FRAMES];
    return p.index == index ? p.offset : -1;
}

// Frames the output still holds in the ring of a buffer process: the position heard lies that
// far behind the frames read.
int32_t buffered_frames() {
    const double frame_seconds = seconds_per_frame(&fr);
    if (frame_seconds <= 0) return 0;
    const double seconds = buffered_seconds(fifo_used_bytes(buffer_fifo), &audio_out);
    return int32_t(std::lround(seconds / frame_seconds));
}

// The frame number the table of contents gives for stream byte offset (its inverse, between the
// same entries).
int32_t toc_frame_at(int64_t offset) {
    const double at = double(offset - player_sync.stream_tag.start_bytes) * 256.0 /
                      double(player_sync.stream_tag.total_bytes);
    int i = 0;
    while (i + 1 < ENCODER_TOC_ENTRIES && player_sync.stream_tag.toc[i + 1] <= at) ++i;
    const double a = toc_point(i);
    const double b = toc_point(i + 1);
    const double percent = b > a ? i + (at - a) / (b - a) : i;
    return int32_t(std::lround(percent / 100.0 * player_sync.stream_tag.total_frames));
}

bool can_reposition() {
    reader* rd = player_sync.current_reader;
    return rd && rd->ops.tell(rd) >= 0;
}

// Seeks by seconds of stream time from the frame just read. An input that cannot be moved
// (pipe, HTTP) goes forward by reading frames without decoding them and cannot go back.
void seek_by(double seconds) {
    const double frame_seconds = seconds_per_frame(&fr);
    if (frame_seconds <= 0 || player_sync.audio_start_bytes < 0) return;
    const int32_t now = player_sync.audio_frames_read;
    // A seek not carried out yet counts: pressed twice, the key moves twice as far.
    const int32_t heard = pending_seek.step_over_frames + pending_seek.warm_up_frames > 0
                              ? now + pending_seek.step_over_frames + pending_seek.warm_up_frames
                              : now - buffered_frames();
    int64_t target = heard + std::llround(seconds / frame_seconds);
    if (target < 0) target = 0;
    if (player_sync.stream_tag.total_frames > 0 && target > player_sync.stream_tag.total_frames)
        target = player_sync.stream_tag.total_frames;
    const bool movable = can_reposition();
    if (target >= now && (target - now <= POSITION_HISTORY_FRAMES || !movable)) {
        const int32_t ahead = int32_t(target - now);
        pending_seek.warm_up_frames = ahead < SEEK_WARM_UP_FRAMES ? ahead : SEEK_WARM_UP_FRAMES;
        pending_seek.step_over_frames = ahead - pending_seek.warm_up_frames;
        buffer_discard();  // what the ring holds lies before the new position
        convert_clear();   // and so does what the rate converter holds
        return;
    }
    if (!movable) return;
    int64_t landing = target - SEEK_WARM_UP_FRAMES - reservoir_frames();
    if (landing < 0) landing = 0;
    int64_t offset = recorded_offset(int32_t(landing));
    if (offset < 0) offset = frame_start_bytes(int32_t(landing));
    // Moving the reader drops what the ring of a buffer process holds.
    if (move_to_stream_byte(&fr, offset, int32_t(landing)) < 0) return;
    // Where the table of contents was taken, the frame found is numbered by it too. Its entries
    // are 256ths of the stream, so the number may be off by as many frames as one of them
    // spans: the count the gapless trim at the stream's end goes by is taken that much low, so
    // that the trim comes late (some of the encoder's padding played) rather than early (signal
    // cut).
    if (recorded_offset(int32_t(landing)) < 0 && landing > 0 && has_toc()) {
        landing = toc_frame_at(player_sync.stream_offset_bytes);
        if (landing > target) landing = target;
        const int32_t toc_step_frames = player_sync.stream_tag.total_frames / 256 + 1;
        player_sync.audio_frames_read =
            int32_t(landing > toc_step_frames ? landing - toc_step_frames : 0);
    }
    const int32_t ahead = int32_t(target - landing);
    pending_seek.warm_up_frames = ahead < SEEK_WARM_UP_FRAMES ? ahead : SEEK_WARM_UP_FRAMES;
    pending_seek.step_over_frames = ahead - pending_seek.warm_up_frames;
    convert_clear();
}

// The soft gain: the -f scale times 10^(dB / 20) (and the stream's ReplayGain), folded into the
// synthesis window.
void change_gain(int32_t step_db) {
    int32_t db = key_gain_db + step_db;
    if (db < GAIN_MIN_DB || db > GAIN_MAX_DB) return;
    key_gain_db = db;
    build_scaled_synthesis();
    // With -v the progress line shows it; otherwise a line of its own.
    if (!param.quiet && !param.verbose) std::fprintf(stderr, "\rSoft gain: %+d dB\n", int(db));
}

// Pause: nothing more reaches the output (a buffer process is stopped) until a key resumes
// play or one that ends it comes; an interrupt ends the pause too.
int pause_until_key() {
    buffer_pause();
    int key;
    do {
        key = next_control_key(1);
        check_buffer_process();
    } while (key != KEY_PAUSE && key != KEY_QUIT && key != KEY_NEXT && key != KEY_BACK &&
             !interrupt_pending && control_keys_active());
    buffer_resume();
    return key;
}

}  // namespace

void forget_frame_positions() {
    for (frame_position& p : position_history) p.index = -1;
}

void note_frame_read(int64_t offset_before) {
    const int32_t index = player_sync.audio_frames_read - 1;
    if (index < 0) return;
    // The first frame may follow the encoder's tag frame, which the offset before it points at.
    position_history[index % POSITION_HISTORY_FRAMES] = {
        index, index == 0 ? player_sync.audio_start_bytes : offset_before};
}

int serve_control_keys(int) {
    for (;;) {
        int key = next_control_key(0);
        if (key == KEY_PAUSE) key = pause_until_key();
        switch (key) {
            case KEY_NONE: return KEYS_PLAY_ON;
            case KEY_QUIT: buffer_discard(); return KEYS_QUIT;
            case KEY_NEXT: buffer_discard(); return KEYS_END_INPUT;
            case KEY_BACK:
                if (player_sync.audio_frames_read * seconds_per_frame(&fr) < BACK_AGAIN_SECONDS) {
                    buffer_discard();
                    return KEYS_PREVIOUS_INPUT;
                }
                if (!can_reposition()) break;
                // Dropping what the ring holds.
                player_sync.current_reader->ops.rewind(player_sync.current_reader);
                reset_frame_sync(&fr);
                pending_seek = {0, 0};
                return KEYS_RESTART;
            case KEY_SEEK_BACK: seek_by(-SEEK_STEP_SECONDS); break;
            case KEY_SEEK_FORWARD: seek_by(SEEK_STEP_SECONDS); break;
            case KEY_GAIN_UP: change_gain(GAIN_STEP_DB); break;
            case KEY_GAIN_DOWN: change_gain(-GAIN_STEP_DB); break;
            default: break;  // KEY_PAUSE: resumed
        }
        if (interrupt_pending) return KEYS_PLAY_ON;
    }
}
