// Layer decoders: Layer I and Layer II (ISO/IEC 11172-3 2.4.3.2, 2.4.3.3; ISO/IEC 13818-3), and
// Layer III (ISO/IEC 11172-3 2.4.3.4; ISO/IEC 13818-3) with its tables.
#pragma once

#include <cstdint>

struct frame;
struct audio_info;

// Each decoder reads the frame's bits from the bit cursor (positioned after the CRC word),
// hands every time slot to the synthesis writers of fr, flushes the PCM buffer when it fills,
// and returns the number of clipped samples.
int decode_layer1(frame* fr, int output_mode, audio_info* ai);
int decode_layer2(frame* fr, int output_mode, audio_info* ai);
int decode_layer3(frame* fr, int output_mode, audio_info* ai);

// ---- Layer I and II tables ----
// dequant_multipliers[r][i] = f_r * 2^((3 - i) / 3); column 63 is 0.
extern float dequant_multipliers[27][64];
// Builds the ungrouping tables and dequant_multipliers; once at start-up.
void init_layer2_tables();

// ---- Layer III tables ----
// Builds every derived Layer III table; subband_limit clamps the two subband-limit tables.
void build_layer3_tables(int subband_limit);
