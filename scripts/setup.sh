#!/usr/bin/env bash
# Installs what quobel needs, builds it, and runs the main job on the bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)"
./build/quobel -v -t tests/fixtures/sample.mp3
