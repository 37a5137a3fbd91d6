// Buffer process: the shared-memory transfer FIFO and the child process that plays from it.
#pragma once

// Bytes held in the FIFO (0 while no buffer process runs).
long fifo_used_bytes();
// Tells the buffer process to drop the audio it holds (nothing without one).
void buffer_discard();
