// Placeholder of the Layer III decoder until its units exist.
#include "layers/layers.h"

int decode_layer3(frame*, int, audio_info*) { return 0; }
void build_layer3_tables(int) {}
