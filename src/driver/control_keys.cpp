// What the control keys do between two frames: pause (the buffer process stopped with it),
// quit, next, back (twice quickly: previous), seek by 10 s on the encoder's table of contents
// or the measured bit rate, and the soft gain in 1 dB steps.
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
constexpr int32_t GAIN_STEP_DB = 1;
constexpr int32_t GAIN_MIN_DB = -60;
constexpr int32_t GAIN_MAX_DB = 24;

// Average bytes of the frames read so far (the bit rate measured), else of the current header.
double average_frame_bytes() {
    if (audio_frames_read > 0 && audio_start_bytes >= 0 && stream_offset_bytes > audio_start_bytes)
        return double(stream_offset_bytes - audio_start_bytes) / audio_frames_read;
    return bytes_per_frame(&fr);
}

int32_t reservoir_frames() {
    if (fr.layer != 3) return 0;
    const double main_bytes = average_frame_bytes() - side_info_size - 4;
    const double reach = fr.lsf ? 255.0 : 511.0;
    if (main_bytes <= 0) return MAX_RESERVOIR_FRAMES;
    const int32_t frames = int32_t(std::ceil(reach / main_bytes)) + 1;
    return frames < MAX_RESERVOIR_FRAMES ? frames : MAX_RESERVOIR_FRAMES;
}

// The stream byte where frame number index begins, about: from the Xing table of contents (the
// stream's position at each percent of its length, in 256ths of its bytes) when there is one,
// else from the average frame length.
int64_t frame_start_bytes(int32_t index) {
    if (index <= 0) return audio_start_bytes;
    if (stream_tag.has_toc && stream_tag.total_frames > 0 && stream_tag.total_bytes > 0) {
        const double percent = 100.0 * index / stream_tag.total_frames;
        int i = int(percent);
        if (i > ENCODER_TOC_ENTRIES - 1) i = ENCODER_TOC_ENTRIES - 1;
        const double a = stream_tag.toc[i];
        const double b = i + 1 < ENCODER_TOC_ENTRIES ? stream_tag.toc[i + 1] : 256.0;
        const double at = a + (b - a) * (percent - i);
        return audio_start_bytes + int64_t(at / 256.0 * double(stream_tag.total_bytes));
    }
    // A little in front, so that the search finds this frame's header, not the next one's.
    constexpr int64_t AHEAD_BYTES = 2;
    return audio_start_bytes + int64_t(index * average_frame_bytes()) - AHEAD_BYTES;
}

bool can_reposition() { return current_reader && current_reader->ops.tell(current_reader) >= 0; }

// Seeks by seconds of stream time from the frame just read. An input that cannot be moved
// (pipe, HTTP) goes forward by reading frames without decoding them and cannot go back.
void seek_by(double seconds) {
    const double frame_seconds = seconds_per_frame(&fr);
    if (frame_seconds <= 0 || audio_start_bytes < 0) return;
    const int32_t now = audio_frames_read;
    int64_t target = now + std::llround(seconds / frame_seconds);
    if (target < 0) target = 0;
    if (stream_tag.total_frames > 0 && target > stream_tag.total_frames)
        target = stream_tag.total_frames;
    if (!can_reposition()) {
        if (target <= now) return;
        const int32_t ahead = int32_t(target - now);
        pending_seek.warm_up_frames = ahead < SEEK_WARM_UP_FRAMES ? ahead : SEEK_WARM_UP_FRAMES;
        pending_seek.step_over_frames = ahead - pending_seek.warm_up_frames;
        buffer_discard();  // what the ring holds lies before the new position
        convert_clear();   // and so does what the rate converter holds
        return;
    }
    int64_t landing = target - SEEK_WARM_UP_FRAMES - reservoir_frames();
    if (landing < 0) landing = 0;
    // Moving the reader drops what the ring of a buffer process holds.
    if (move_to_stream_byte(frame_start_bytes(int32_t(landing)), int32_t(landing)) < 0) return;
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

int serve_control_keys(int) {
    for (;;) {
        int key = next_control_key(0);
        if (key == KEY_PAUSE) key = pause_until_key();
        switch (key) {
            case KEY_NONE: return KEYS_PLAY_ON;
            case KEY_QUIT: buffer_discard(); return KEYS_QUIT;
            case KEY_NEXT: buffer_discard(); return KEYS_END_INPUT;
            case KEY_BACK:
                if (audio_frames_read * seconds_per_frame(&fr) < BACK_AGAIN_SECONDS) {
                    buffer_discard();
                    return KEYS_PREVIOUS_INPUT;
                }
                if (!can_reposition()) break;
                current_reader->ops.rewind(current_reader);  // drops what the ring holds
                reset_frame_sync();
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
