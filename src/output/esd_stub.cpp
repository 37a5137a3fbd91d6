// Placeholder of the output parameters and the ESD driver until their units exist.
#include "output/output.h"

// Defines the output globals and answers driver calls with constants: opening, writing and format
// queries fail, closing succeeds, and probing or fitting changes nothing.
audio_info audio_out;
const encoding_entry encoding_table[ENCODING_COUNT] = {};
long rate_table[RATE_COUNT] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 8000};
const int channel_table[2] = {1, 2};
unsigned char capability_matrix[2][ENCODING_COUNT][RATE_COUNT];
const char* esd_host = nullptr;

// Values follow audio_info's field order, with nullptr for device. Static initialisation leaves
// audio_out zeroed, so its fd reads 0, not -1, until this runs.
void init_audio_info(audio_info* ai) { *ai = {-1, -1, -1, -1, nullptr, -1, -1}; }
const char* encoding_name(int) { return "Unknown"; }
void probe_audio_capabilities(const audio_info*) {}
void fit_audio_format(audio_info*, int, long) {}
// Leaves errno and ai->fd as they were.
int audio_open(audio_info*) { return -1; }
int audio_write_samples(audio_info*, const unsigned char*, int) { return -1; }
int audio_close(audio_info*) { return 0; }
int audio_query_formats(const audio_info*) { return -1; }
