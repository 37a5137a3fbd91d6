// Buffer process. This build forks no buffer process yet: with -b playback runs unbuffered, the
// ring stays null and every signalling call does nothing.
// TODO(#11): the ring, the fork and the buffer process's loop.
#include "buffer/buffer.h"

transfer_fifo* buffer_fifo = nullptr;
pid_t buffer_pid = 0;
int in_buffer_process = 0;

void fifo_create(transfer_fifo**, int, int, int) {}
void fifo_destroy(transfer_fifo*) {}
void fifo_close_player_end(transfer_fifo*) {}
void fifo_close_buffer_end(transfer_fifo*) {}
int fifo_used_bytes(const transfer_fifo*) {
    return 0;
}
int fifo_free_bytes(const transfer_fifo*) {
    return 0;
}
int fifo_send_command(int, unsigned char) {
    return -1;
}
int fifo_wait_command(int, int) {
    return -2;
}
int fifo_block(int, transfer_fifo*) {
    return -2;
}
int run_buffer_process(audio_info*, const sigset_t*) {
    return 0;
}
void start_buffer_process() {}
int end_buffer_process(int) {
    return 1;
}
void buffer_signal(int, int) {}
void buffer_discard() {}
void buffer_reformat() {}
void buffer_pause() {}
void buffer_resume() {}
void buffer_wake() {}
void buffer_finish() {}
void buffer_commit_samples(int) {}
int buffer_take_end_request() {
    return 0;
}
void buffer_plan_frames(long, long) {}
void buffer_reset_output(const audio_info*) {}
void check_buffer_process() {}
