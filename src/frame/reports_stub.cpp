// Placeholder of the header and progress reports until their unit exists.
#include "frame/frame.h"

void print_header_short(const frame*) {}
void print_header_long(const frame*) {}
void print_progress(const frame*, int, long, const audio_info*) {}
int stream_seconds(const frame*, int) { return 0; }
double bytes_per_frame(const frame*) { return 1.0; }
double seconds_per_frame(const frame*) { return 0.0; }
double buffered_seconds(long, const audio_info*) { return 0.0; }
