#!/usr/bin/env bash
# Installs what building and running quobel needs, builds the player alone, and decodes the
# bundled sample into a WAV file.
# SPDX-License-Identifier: MIT
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh player
# The same compiler flags as the test build, so that the test command reuses these objects.
cmake -S . -B build -DQUOBEL_WERROR=ON -DQUOBEL_SANITIZE=OFF -DQUOBEL_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target quobel
./build/quobel -v -w build/sample.wav tests/fixtures/sample.mp3
echo "Decoded tests/fixtures/sample.mp3 into $(pwd)/build/sample.wav"
