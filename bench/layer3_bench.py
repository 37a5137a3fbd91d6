# SPDX-License-Identifier: MIT
"""Layer III decoding speed: quobel -t -q against madplay -Q -o null: on long encoder-made files,
timed in pairs in the same run (median of several repetitions). Prints each ratio quobel/madplay.

usage: python3 bench/layer3_bench.py [--quobel PATH] [--tools DIR] [--work DIR] [--repeat N]
                                     [--seconds S]"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

# name, gen_mp3 arguments
FILES = [
    ("44100-joint-128k", ["--rate", "44100", "--bitrate", "128"]),
    ("44100-joint-320k", ["--rate", "44100", "--bitrate", "320"]),
    ("44100-vbr-q2", ["--rate", "44100", "--vbr", "2"]),
    ("22050-joint-64k", ["--rate", "22050", "--bitrate", "64"]),
    ("44100-mono-96k", ["--rate", "44100", "--mode", "mono", "--bitrate", "96"]),
]


def timed(args):
    start = time.perf_counter()
    proc = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("%s failed: %s" % (args[0], proc.stderr.decode(errors="replace")))
    return elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quobel", default=os.path.join(SOURCE, "build", "quobel"))
    ap.add_argument("--tools", default=os.path.join(SOURCE, "build", "tests", "tools"))
    ap.add_argument("--work", default="/tmp/quobel-layer3-bench")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=60.0)
    opts = ap.parse_args()
    os.makedirs(opts.work, exist_ok=True)

    print("%-20s %10s %10s %8s" % ("file", "quobel s", "madplay s", "ratio"))
    for name, args in FILES:
        path = os.path.join(opts.work, "%s-%gs.mp3" % (name, opts.seconds))
        if not os.path.exists(path):
            subprocess.run([os.path.join(opts.tools, "gen_mp3"), "-o", path, "--seconds", str(opts.seconds)] + args,
                           check=True, stdout=subprocess.DEVNULL)
        ours, theirs = [], []
        for _ in range(opts.repeat):  # paired, alternating, so both see the same machine load
            ours.append(timed([opts.quobel, "-t", "-q", path]))
            theirs.append(timed(["madplay", "-Q", "-o", "null:", path]))
        q, m = statistics.median(ours), statistics.median(theirs)
        print("%-20s %10.3f %10.3f %8.2f" % (name, q, m, q / m))


if __name__ == "__main__":
    main()
