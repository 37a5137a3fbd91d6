// Placeholder of the ID3v1 display and the play order until their units exist.
#include "input/input.h"

void show_id3_tag(const unsigned char*) {}
