// Placeholder of the output switchboard and the file writers until their units exist.
#include "output/output.h"

// Holds the output state and does no I/O: the openers fail with -1, while writing and finishing
// return 0.
int output_fd = 1;
char output_path[OUTPUT_PATH_BYTES];
int output_started = 0;
unsigned char* pcm_buffer = nullptr;
int pcm_fill = 0;

void start_output() {}
// Leaves pcm_fill as it is, so a flush makes no room in the buffer.
void flush_output(int, audio_info*) {}
void reset_output() {}
void close_output() {}
int open_output_file(const char*) { return -1; }
int open_wav_file(audio_info*, const char*) { return -1; }
int open_au_file(audio_info*, const char*) { return -1; }
int open_cdr_file(audio_info*, const char*) { return -1; }
// Drops the samples, yet a caller testing for < 0 sees no failure.
int write_samples_to_file(unsigned char*, int) { return 0; }
int finish_wav_file() { return 0; }
int finish_au_file() { return 0; }
int finish_cdr_file() { return 0; }
