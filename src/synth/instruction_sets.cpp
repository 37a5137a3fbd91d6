// The one probe of the processor's instruction sets for the kernel tables.
// SPDX-License-Identifier: MIT
#include "synth/instruction_sets.h"

#include <iterator>

namespace {

// Finds the last kernel row the processor can run by stepping down from the build's highest one,
// and keeps that answer for later calls.
constexpr const char* arch_names[KERNEL_ARCHES] = {
    "scalar",
#if QUOBEL_HAS_SSE2
    "sse2",
    "avx2",
#elif QUOBEL_HAS_NEON
    "neon",
#endif
};
static_assert(std::size(arch_names) == KERNEL_ARCHES);

kernel_arch probe_machine() {
    // With SSE2 rows the walk starts at 2 (AVX2) and falls to 1 without it; row 0 needs no test.
    int arch = KERNEL_ARCHES - 1;
    while (arch > KERNEL_ARCH_SCALAR && !kernel_arch_is_supported(kernel_arch(arch))) --arch;
    return kernel_arch(arch);
}

}  // namespace

const char* kernel_arch_name(kernel_arch arch) {
    return arch_names[arch];
}

bool kernel_arch_is_supported(kernel_arch arch) {
#if QUOBEL_HAS_SSE2
    if (arch == KERNEL_ARCH_AVX2) {
        // Must precede __builtin_cpu_supports when this runs from a static initialiser, before the
        // runtime's own constructor.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }
#endif
    return arch >= KERNEL_ARCH_SCALAR && arch < KERNEL_ARCHES;
}

kernel_arch machine_kernel_arch() {
    static const kernel_arch machine = probe_machine();
    return machine;
}
