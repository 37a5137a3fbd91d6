// Every unit test program sees the frame layer's reasons printed as the player prints them, so
// that the tests of the frame and layer units read the texts the player shows.
// SPDX-License-Identifier: MIT
#include "driver/driver.h"
#include "frame/frame.h"

namespace {

[[maybe_unused]] const bool installed = (player_sync.reason_report = print_frame_reason, true);

}  // namespace
