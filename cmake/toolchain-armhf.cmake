# Cross build for 32-bit ARM Linux (hard-float ABI) with Debian's g++-arm-linux-gnueabihf. It
# has the scalar kernel rows only (32-bit NEON has no double lanes and flushes subnormals), and
# checks that the portable code assumes neither 64 bits nor a vector unit. Compiled, not run:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake -DQUOBEL_TESTS=OFF
#   cmake --build build-armhf --target quobel_core
# SPDX-License-Identifier: MIT
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# No 32-bit ARM libraries are installed here: ALSA's and libsoxr's headers are the host's (they
# do not depend on the machine) and the libraries are named only, since this build links nothing.
set(ALSA_INCLUDE_DIR /usr/include CACHE PATH "ALSA headers")
set(ALSA_LIBRARY asound CACHE FILEPATH "ALSA library (not linked)")
set(SOXR_INCLUDE_DIR /usr/include CACHE PATH "libsoxr headers")
set(SOXR_LIBRARY soxr CACHE FILEPATH "libsoxr (not linked)")
