#!/usr/bin/env bash
# Installs the Debian packages quobel's build, tests and benchmarks need (run as root).
set -euo pipefail
packages=(build-essential cmake python3 libgtest-dev libgmock-dev libbenchmark-dev
          libmp3lame-dev madplay libmad0-dev libesd-java default-jre-headless iproute2
          )
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
