// The kernel rows the bit-identity tests of every kernel family compare: each row this
// processor runs, checked against the scalar row.
// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include "synth/instruction_sets.h"

// The rows this processor runs, the scalar row first.
inline std::vector<kernel_arch> supported_kernel_arches() {
    std::vector<kernel_arch> arches;
    for (int a = 0; a < KERNEL_ARCHES; ++a)
        if (kernel_arch_is_supported(kernel_arch(a))) arches.push_back(kernel_arch(a));
    return arches;
}
