// The instruction sets this build has vector kernel rows for, decided here once for every
// kernel table of the decoder (synthesis, hybrid filterbank, stereo and alias reduction,
// Huffman store): SSE2 on x86 (the synthesis adds AVX2, probed at start-up), Advanced SIMD on
// AArch64 (32-bit ARM NEON flushes subnormals to zero and has no double lanes, so it has none).
// A build with QUOBEL_SIMD=0 (CMake option QUOBEL_SIMD=OFF) and every other target have the
// scalar rows alone; every build has the scalar rows.
// SPDX-License-Identifier: MIT
#pragma once

#if QUOBEL_SIMD && defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define QUOBEL_HAS_SSE2 1
#include <emmintrin.h>
#else
#define QUOBEL_HAS_SSE2 0
#endif
#if QUOBEL_SIMD && defined(__aarch64__) && defined(__ARM_NEON)
#define QUOBEL_HAS_NEON 1
#include <arm_neon.h>
#else
#define QUOBEL_HAS_NEON 0
#endif
