# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu; the arm64 libraries come
# from Debian multiarch (/usr/lib/aarch64-linux-gnu). Programs built here run under
# qemu-user-static, so ctest runs the unit and decoding tests on an x86-64 machine:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
#         -DQUOBEL_HOST_TOOLS_DIR=$PWD/build/tests/tools
# SPDX-License-Identifier: MIT
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The C and C++ runtimes of the cross compiler live under /usr/aarch64-linux-gnu; its loader
# must find its own C library there before the multiarch one in /lib/aarch64-linux-gnu, whose
# internals may differ (a mismatched pair hangs in the first pthread_create).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu
    -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
