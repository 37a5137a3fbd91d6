#!/usr/bin/env bash
# Installs what the tests need, builds quobel and its tests warning-free and runs every test
# with CTest. Set QUOBEL_SANITIZE=ON to build and test with AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
sanitize=${QUOBEL_SANITIZE:-OFF}
build=build
[ "$sanitize" = ON ] && build=build-sanitize
werror=ON
# GCC reports false stringop warnings in sanitizer builds; those build without -Werror.
[ "$sanitize" = ON ] && werror=OFF
cmake -S . -B "$build" -DQUOBEL_WERROR="$werror" -DQUOBEL_SANITIZE="$sanitize" -DQUOBEL_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
cd "$build" && ctest --output-on-failure -j"$(nproc)"
