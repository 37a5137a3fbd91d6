// Shared by the fuzz targets: a fatal condition of the program (end_program) jumps back to the
// target's entry instead of ending the process, so that an input the program refuses by design
// is not counted as a crash.
#pragma once

#include <csetjmp>

#include "driver/driver.h"

namespace fuzz_support {

inline std::jmp_buf program_end_jump;

[[noreturn]] inline void jump_to_target_entry(int) {
    std::longjmp(program_end_jump, 1);
}

// Runs body; returns true when it ran to its end, false when the program would have ended there.
template <class function>
bool run_until_program_end(function&& body) {
    program_end_trap = jump_to_target_entry;
    if (setjmp(program_end_jump) != 0) return false;
    body();
    return true;
}

}  // namespace fuzz_support
