// Placeholder of the synthesis until its units exist.
#include "synth/synth.h"

// Gives the synthesis interface zeroed tables and functions that do nothing; both writer pointers
// of each table entry are null, so calling through one is invalid.
const synth_entry synth_table[3][2][SYNTH_RATE_MODES] = {};
const int32_t prototype_window[257] = {};
float dct_twiddle[31];
float synth_window[544];
// Null means no equalizer: resample_core tests this before calling apply_equalizer.
const char* equalizer_file = nullptr;
float equalizer_gain[2][32];
unsigned char* pcm8_table = nullptr;

void build_synthesis_tables(int32_t) {}
void dct_matrixing(float*, float*, const float*) {}
// The writers report zero clips and leave the fill offset unmoved, so no output accumulates.
int synth_full_stereo16(float*, int, unsigned char*, int*) { return 0; }
int synth_full_stereo8(float*, int, unsigned char*, int*) { return 0; }
int synth_full_mono16(float*, unsigned char*, int*) { return 0; }
int synth_full_mono8(float*, unsigned char*, int*) { return 0; }
int synth_full_dup16(float*, unsigned char*, int*) { return 0; }
int synth_full_dup8(float*, unsigned char*, int*) { return 0; }
void load_equalizer() {}
void apply_equalizer(float*, int) {}
void build_pcm8_table(int) {}
