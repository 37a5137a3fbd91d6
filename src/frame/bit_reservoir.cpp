// The Layer III bit reservoir: main data may begin up to 511 bytes before
// its frame (main_data_begin, ISO/IEC 11172-3 2.4.1.7 and 2.4.3.4.2); attach_main_data makes
// those bytes contiguous with the frame's own main data.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstring>

#include "frame/frame.h"

// Every frame's reservoir copy lands in the headroom in front of its own body, so the bytes in
// front of the previous body hold the stream's main data before it: a backstep larger than the
// previous body takes the rest from there.
void attach_main_data(frame* fr, int backstep) {
    const sync_state& s = *fr->sync;
    backstep = std::clamp(backstep, 0, FRAME_HEADROOM_BYTES);
    unsigned char* const start = s.frame_data + s.side_info_size - backstep;
    if (backstep > 0)
        std::memmove(start, s.previous_frame_data + s.previous_frame_size - backstep,
                     size_t(backstep));
    fr->bits.start(start);
}

void pass_over_frame(frame* fr) {
    if (fr->layer == 3) attach_main_data(fr, FRAME_HEADROOM_BYTES);
}
