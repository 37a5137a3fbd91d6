// The instruction sets this build has vector kernel rows for, decided here once for every
// kernel table of the decoder (synthesis, hybrid filterbank, stereo and alias reduction,
// Huffman store): SSE2 on x86 with an AVX2 row probed at start-up, Advanced SIMD on AArch64
// (32-bit ARM NEON flushes subnormals to zero and has no double lanes, so it has none). A build
// with QUOBEL_SIMD=0 (CMake option QUOBEL_SIMD=OFF) and every other target have the scalar rows
// alone; every build has the scalar rows. kernel_arch numbers the rows of every kernel table.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#if QUOBEL_SIMD && defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define QUOBEL_HAS_SSE2 1
#else
#define QUOBEL_HAS_SSE2 0
#endif
#if QUOBEL_SIMD && defined(__aarch64__) && defined(__ARM_NEON)
#define QUOBEL_HAS_NEON 1
#else
#define QUOBEL_HAS_NEON 0
#endif

// The row of every kernel table (synth_kernel_table, hybrid_kernel_table, stereo_kernel_table,
// spectrum_kernel_table): the scalar row first, then the instruction sets of this build in order
// of preference. Every row gives the same results bit for bit as the scalar row.
enum kernel_arch : int32_t {
    KERNEL_ARCH_SCALAR = 0,
#if QUOBEL_HAS_SSE2
    KERNEL_ARCH_SSE2,  // part of every x86-64 processor
    KERNEL_ARCH_AVX2,  // AVX2 with FMA (the synthesis rows use both)
#elif QUOBEL_HAS_NEON
    KERNEL_ARCH_NEON,  // part of every AArch64 processor
#endif
    KERNEL_ARCHES  // rows of each kernel table
};

// The instruction set's name: "scalar", "sse2", "avx2" or "neon".
const char* kernel_arch_name(kernel_arch arch);
// True when this processor runs the rows of arch.
bool kernel_arch_is_supported(kernel_arch arch);
// The last row this processor runs: probed on the first call, from whichever thread, and the
// same on every later call. New decoder states take it; tests choose other rows per state.
kernel_arch machine_kernel_arch();
