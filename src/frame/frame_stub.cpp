// Placeholder of the frame layer until its units exist.
#include "frame/frame.h"

// Gives the frame layer's shared state its starting values, but the functions leave it untouched:
// every header is refused and every read reports the end of the stream.
frame fr;
unsigned char frame_buffers[2][FRAME_BUFFER_BYTES];
unsigned char* frame_data = frame_buffers[0] + FRAME_HEADROOM_BYTES;
unsigned char* previous_frame_data = frame_buffers[1];
int32_t previous_frame_size = 0;
int32_t side_info_size = 0;
unsigned char side_info_copy[SIDE_INFO_COPY_BYTES];
uint32_t first_header = 0;
uint32_t previous_header = 0;
int32_t repeat_count = 0;
int32_t reservoir_bytes = 0;
// Starts on the byte frame_data points to, behind the headroom.
bit_cursor cursor = {frame_buffers[0] + FRAME_HEADROOM_BYTES, 0};

int header_is_valid(uint32_t) { return 0; }
int parse_header(frame*, uint32_t) { return 0; }
int read_next_frame(frame*) { return 0; }
void reset_frame_sync() {}
void attach_main_data(int) {}
