// Buffer process. No buffer process is forked by this build yet: playback with -b runs
// unbuffered, so the FIFO is always empty.
#include "buffer/buffer.h"

long fifo_used_bytes() { return 0; }
void buffer_discard() {}
