#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the large damage corpus: generated streams (every layer, version, mode and bit-rate
kind the test tools make) times the thirteen kinds of damage of tests/e2e/damage.py, each decoded
by the program and by madplay. Prints how often the program gives less than the lesser of
madplay's output of the damaged stream and its own output of the undamaged one, and which.

    tools/damage_corpus.py --quobel build/quobel --tools build/tests/tools [--seeds 10]

Files are made under a temporary folder (TMPDIR) and removed at the end."""

import argparse
import collections
import itertools
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import damage  # noqa: E402


def stream_recipes(seeds):
    """(name, tool, arguments) of the generated streams."""
    recipes = []
    for seed in range(seeds):
        for rate, bitrate, mode in itertools.product((44100, 48000, 32000, 22050, 16000, 11025),
                                                     ("32", "64", "128"), ("stereo", "mono", "joint")):
            if rate < 32000 and bitrate == "128":
                continue
            recipes.append(("gen_mp3 %d %s %s seed %d" % (rate, bitrate, mode, seed), "gen_mp3",
                            ["--rate", str(rate), "--bitrate", bitrate, "--mode", mode, "--seconds", "1",
                             "--signal", "mix", "--seed", str(seed)]))
        for quality in (0, 4, 9):
            recipes.append(("gen_mp3 VBR %d seed %d" % (quality, seed), "gen_mp3",
                            ["--vbr", str(quality), "--info-frame", "--seconds", "2", "--signal", "mix",
                             "--seed", str(seed)]))
        for layer, rate, mode in itertools.product((1, 2), (44100, 48000, 32000, 22050), ("stereo", "mono")):
            bitrate = {1: "192", 2: "128"}[layer] if rate >= 32000 else {1: "128", 2: "64"}[layer]
            recipes.append(("write_l12 layer %d %d %s seed %d" % (layer, rate, mode, seed), "write_l12",
                            ["--layer", str(layer), "--rate", str(rate), "--bitrate", bitrate, "--mode", mode,
                             "--frames", "40", "--seed", str(seed)]))
        for profile in ("long", "blocks", "mixed", "ms", "intensity", "reservoir", "all"):
            recipes.append(("write_l3 %s seed %d" % (profile, seed), "write_l3",
                            ["--profile", profile, "--frames", "40", "--seed", str(seed)]))
    return recipes


def output_bytes(args):
    proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return proc.returncode, len(proc.stdout)


def madplay_bytes(path, work):
    out = os.path.join(work, "madplay.raw")
    if os.path.exists(out):
        os.unlink(out)
    subprocess.run(["madplay", "-Q", "-d", "-b", "16", "-o", "raw:" + out, path], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)
    return os.path.getsize(out) if os.path.exists(out) else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quobel", required=True)
    parser.add_argument("--tools", required=True, help="folder of gen_mp3, write_l12 and write_l3")
    parser.add_argument("--seeds", type=int, default=10)
    options = parser.parse_args()
    work = tempfile.mkdtemp(prefix="quobel-damage-")
    short = collections.Counter()
    failures = []
    cases = 0
    streams = 0
    try:
        for name, maker, args in stream_recipes(options.seeds):
            path = os.path.join(work, "clean.bin")
            made = subprocess.run([os.path.join(options.tools, maker), "-o", path] + args,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if made.returncode != 0:
                continue  # a combination the tool refuses
            streams += 1
            with open(path, "rb") as f:
                data = f.read()
            _, clean = output_bytes([options.quobel, "-q", "-s", path])
            for kind, (label, _) in enumerate(damage.DAMAGE_KINDS):
                broken = os.path.join(work, "damaged.bin")
                with open(broken, "wb") as f:
                    f.write(damage.damaged(data, kind, seed=cases))
                status, got = output_bytes([options.quobel, "-q", "-s", broken])
                cases += 1
                if status != 0:
                    failures.append("%s, %s: status %d" % (name, label, status))
                if damage.short_of_peers(got, madplay_bytes(broken, work), clean):
                    short[label] += 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d streams x %d kinds of damage = %d cases" % (streams, len(damage.DAMAGE_KINDS), cases))
    print("less than the lesser of madplay and the undamaged output: %d (%.2f %%)"
          % (sum(short.values()), 100.0 * sum(short.values()) / max(cases, 1)))
    for label, count in short.most_common():
        print("  %5d  %s" % (count, label))
    for line in failures:
        print("FAILED " + line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
