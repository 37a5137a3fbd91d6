#!/usr/bin/env bash
# Installs what quobel needs, builds it, and decodes the bundled sample into a WAV file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)"
./build/quobel -v -w build/sample.wav tests/fixtures/sample.mp3
echo "Decoded tests/fixtures/sample.mp3 into $(pwd)/build/sample.wav"
