// Placeholder of the ID3v1 display and the play order until their units exist.
#include "input/input.h"

void prepare_play_order(int, char**) {}
const char* next_input_name(int, char**) { return nullptr; }
void show_id3_tag(const unsigned char*) {}
