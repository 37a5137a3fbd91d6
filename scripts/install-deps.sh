#!/usr/bin/env bash
# Installs the Debian packages one job needs (run as root; nothing is done when all are there):
#   install-deps.sh player   building and running the player
#   install-deps.sh test     the player, the tests and the peers they run against
#   install-deps.sh bench    the player and the benchmark programs
# SPDX-License-Identifier: MIT
set -euo pipefail
job=${1:-test}

# Building and running the player (libssl-dev: TLS for https:// streams; libsoxr-dev: the rate
# conversion; alsa-utils: aplay, which the README's pipe examples play through).
player_packages=(build-essential cmake pkg-config libasound2-dev libtag1-dev libssl-dev libsoxr-dev
                 alsa-utils)
# The tests: GoogleTest, Python, the stream generator's encoder library, the reference decoder,
# a Java ESD server, network namespaces, the manual-page renderers, the web server the HTTP
# client is tried against, and openssl to make the certificates of its TLS server.
test_packages=(python3 libgtest-dev libgmock-dev libmp3lame-dev madplay libesd-java
               default-jre-headless iproute2 man-db groff-base nginx openssl)
# The portable builds of the tests: the AArch64 and 32-bit ARM cross compilers, the emulator
# that runs the AArch64 tests, and the arm64 libraries they link (Debian multiarch).
cross_packages=(g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user-static
                libgtest-dev:arm64 libgmock-dev:arm64 libasound2-dev:arm64 libsoxr-dev:arm64)
# The benchmarks: Google Benchmark and the libmad peer.
bench_packages=(libbenchmark-dev libmad0-dev libmp3lame-dev madplay python3)

packages=("${player_packages[@]}")
case "$job" in
    player) ;;
    test) packages+=("${test_packages[@]}" "${cross_packages[@]}") ;;
    bench) packages+=("${bench_packages[@]}") ;;
    *) echo "usage: $0 [player|test|bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

export DEBIAN_FRONTEND=noninteractive
case " ${missing[*]}" in
    *:arm64*) dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64 ;;
esac
apt-get update -qq
# No other MPEG audio decoder may come in with them (libmad is the benchmark's peer): refused by
# name for the multimedia stacks (whole names: libsoxr, the resampler, is not libsox), and by
# description for any package that says it decodes or plays MPEG audio.
plan=$(apt-get install -s --no-install-recommends "${missing[@]}" | awk '/^Inst /{print $2}') || true
for p in $plan; do
    case "$p" in libmad0 | libmad0-dev | madplay) continue ;; esac
    summary=$(apt-cache show --no-all-versions "$p" 2>/dev/null | grep -iE '^Description(-en)?:') || true
    if grep -qE '^(ffmpeg|libavcodec[0-9-]|sox$|libsox[0-9-]|lame$|twolame$|libtwolame[0-9-]|libsndfile1|pulseaudio|gstreamer1.0-plugins-ugly|libfaad)' <<<"$p" ||
            grep -qiE 'MPEG.*(audio|layer)|MP3 (player|decod)' <<<"$summary"; then
        echo "install-deps.sh: refusing $p, which brings another MPEG audio decoder" >&2
        exit 1
    fi
done
# nginx comes as a system service; the tests run servers of their own. Its package is kept from
# starting it (policy-rc.d, unless the machine has its own), and it is left disabled.
policy=/usr/sbin/policy-rc.d
own_policy=false
if [[ " ${missing[*]} " == *" nginx "* ]] && [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
    own_policy=true
    trap 'rm -f "$policy"' EXIT
fi
apt-get install -y -qq --no-install-recommends "${missing[@]}"
if [ "$own_policy" = true ]; then rm -f "$policy"; fi
if [[ " ${missing[*]} " == *" nginx "* ]]; then
    if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
        systemctl disable --now nginx >/dev/null 2>&1 || true
    else
        # A machine's own policy-rc.d may have let the package start it.
        service nginx stop >/dev/null 2>&1 || true
        update-rc.d nginx disable >/dev/null 2>&1 || true
    fi
fi
