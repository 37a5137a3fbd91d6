// Placeholder of the Layer I and II decoders until their units exist.
#include "layers/layers.h"

float dequant_multipliers[27][64];
int decode_layer1(frame*, int, audio_info*) { return 0; }
int decode_layer2(frame*, int, audio_info*) { return 0; }
void init_layer2_tables() {}
