// Program entry point: hands over to the playback driver.
// SPDX-License-Identifier: MIT
#include "driver/driver_internal.h"

int main(int argc, char** argv) { return quobel_main(argc, argv); }
