// The interrupt rule's one-second decision: at most 999 ms of play ends the program, 1000 ms and
// more play the next input; a clock set back (a negative time) goes on.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "driver/driver_internal.h"

TEST(InterruptRule, AtMost999MillisecondsEndTheProgram) {
    struct row {
        long played_ms;
        int ends;
    };
    const row rows[] = {{0, 1},    {1, 1},    {998, 1},   {999, 1},
                        {1000, 0}, {1001, 0}, {60000, 0}, {-1, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.played_ms);
        EXPECT_EQ(interrupt_ends_program(r.played_ms), r.ends);
    }
}
