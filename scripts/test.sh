#!/usr/bin/env bash
# Installs what the tests need, builds quobel and its tests warning-free and runs every test
# with CTest. Set QUOBEL_SANITIZE=ON to build and test with AddressSanitizer and UBSan, or
# QUOBEL_SIMD=OFF to build and test the scalar kernel rows alone. The default run then also
# tests the portable builds (see the end).
# SPDX-License-Identifier: MIT
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
sanitize=${QUOBEL_SANITIZE:-OFF}
simd=${QUOBEL_SIMD:-ON}
build=build
[ "$sanitize" = ON ] && build=build-sanitize
[ "$simd" = OFF ] && build=$build-scalar
werror=ON
# GCC reports false stringop warnings in sanitizer builds; those build without -Werror.
[ "$sanitize" = ON ] && werror=OFF
cmake -S . -B "$build" -DQUOBEL_WERROR="$werror" -DQUOBEL_SANITIZE="$sanitize" -DQUOBEL_SIMD="$simd" \
    -DQUOBEL_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && ctest --output-on-failure -j"$(nproc)")
[ "$sanitize" = ON ] || [ "$simd" = OFF ] && exit 0

# Portable builds. The scalar rows alone on x86-64 (the whole suite); AArch64, cross-compiled,
# its unit and decoding tests run under qemu-user-static with the stream tools of the native
# build; 32-bit ARM, scalar rows only, compiled. The program's output must be the same bytes
# on all of them.
# The scalar run leaves out the end-to-end tests that run network servers or the Java peer
# (their decoding is that of the other tests); QUOBEL_SIMD=OFF bash scripts/test.sh runs them.
servers="e2e_test_(alsa|buffer|esd|http|jesd|remote|stalled_output)"
cmake -S . -B build-scalar -DQUOBEL_WERROR=ON -DQUOBEL_SIMD=OFF -DQUOBEL_TESTS=ON >/dev/null
cmake --build build-scalar -j"$(nproc)"
(cd build-scalar && ctest --output-on-failure -j"$(nproc)" -E "$servers")
cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
    -DQUOBEL_HOST_TOOLS_DIR="$PWD/build/tests/tools" -DQUOBEL_WERROR=ON -DQUOBEL_TESTS=ON >/dev/null
cmake --build build-aarch64 -j"$(nproc)"
start=$(date +%s)
(cd build-aarch64 && ctest --output-on-failure -j"$(nproc)")
echo "aarch64 tests under emulation: $(($(date +%s) - start)) s"
cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake -DQUOBEL_WERROR=ON \
    -DQUOBEL_TESTS=OFF >/dev/null
# No 32-bit ARM libraries are installed: the units are compiled, nothing is linked.
cmake --build build-armhf -j"$(nproc)" --target quobel_core
make -C build-armhf --no-print-directory src/driver/main.cpp.o >/dev/null
for options in "" "-2" "-4" "-m" "--8bit" "-0 --stereo" "--bits 24" "--float -2"; do
    # shellcheck disable=SC2086
    native=$(build/quobel -q -s $options tests/fixtures/sample.mp3 | md5sum)
    # shellcheck disable=SC2086
    scalar=$(build-scalar/quobel -q -s $options tests/fixtures/sample.mp3 | md5sum)
    # shellcheck disable=SC2086
    arm=$(build-aarch64/tests/emulated/quobel -q -s $options tests/fixtures/sample.mp3 | md5sum)
    if [ "$native" != "$scalar" ] || [ "$native" != "$arm" ]; then
        echo "quobel -s $options: x86-64 $native, x86-64 scalar $scalar, aarch64 $arm" >&2
        exit 1
    fi
done
echo "quobel -s output of tests/fixtures/sample.mp3: the same bytes on x86-64, its scalar rows and aarch64"
# The N:M rate converter (libsoxr) computes with each machine's own vector code: the same
# length everywhere, samples within one 16-bit step.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for rate in 48000 8000; do
    build/quobel -q -s -r $rate tests/fixtures/sample.mp3 >"$work/native.raw"
    build-scalar/quobel -q -s -r $rate tests/fixtures/sample.mp3 >"$work/scalar.raw"
    build-aarch64/tests/emulated/quobel -q -s -r $rate tests/fixtures/sample.mp3 >"$work/arm.raw"
    python3 - "$work" "$rate" <<'CHECK'
import array, sys
def samples(name):
    a = array.array("h")
    with open(sys.argv[1] + "/" + name, "rb") as f:
        a.frombytes(f.read())
    return a
native = samples("native.raw")
for other in ("scalar.raw", "arm.raw"):
    b = samples(other)
    worst = max((abs(x - y) for x, y in zip(native, b)), default=0)
    if len(b) != len(native) or worst > 1:
        sys.exit("quobel -s -r %s: %s has %d samples, x86-64 %d, largest difference %d"
                 % (sys.argv[2], other, len(b), len(native), worst))
CHECK
done
echo "quobel -s -r 48000 and -r 8000: the same length on x86-64, its scalar rows and aarch64, samples within 1"
