#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Two builds of quobel and madplay on the same long streams, in turns in one run: the wall-time
medians, each build's ratio to madplay and the second build's ratio over the first's (below 1:
faster). With --instructions, the instruction counts of one run of each under callgrind, per
second of audio.

usage: compare_bench.py BEFORE AFTER [--tools DIR] [--work DIR] [--seconds S] [--repeat N]
                        [--instructions]

The streams: gen_mp3 at 44.1 kHz joint stereo 128 and 320 kbit/s, VBR quality 2, 22.05 kHz
64 kbit/s and 44.1 kHz mono 96 kbit/s; write_l12 Layer II 44.1 kHz stereo 192 kbit/s and
Layer I 44.1 kHz stereo 384 kbit/s (seed 1). They are written once into --work and reused."""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# name, tool, arguments, samples per frame (write_l12 only: the frame count follows the length)
STREAMS = [
    ("44.1 kHz stereo 128 kbit/s", "gen_mp3", ["--rate", "44100", "--bitrate", "128"], 0),
    ("44.1 kHz stereo 320 kbit/s", "gen_mp3", ["--rate", "44100", "--bitrate", "320"], 0),
    ("VBR quality 2", "gen_mp3", ["--rate", "44100", "--vbr", "2"], 0),
    ("22.05 kHz 64 kbit/s", "gen_mp3", ["--rate", "22050", "--bitrate", "64"], 0),
    ("mono 96 kbit/s", "gen_mp3", ["--rate", "44100", "--mode", "mono", "--bitrate", "96"], 0),
    ("Layer II 192 kbit/s", "write_l12",
     ["--layer", "2", "--rate", "44100", "--bitrate", "192", "--mode", "stereo", "--seed", "1"], 1152),
    ("Layer I 384 kbit/s", "write_l12",
     ["--layer", "1", "--rate", "44100", "--bitrate", "384", "--mode", "stereo", "--seed", "1"], 384),
]


def wall(args):
    start = time.perf_counter()
    proc = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        sys.exit("%s failed: %s" % (args[0], proc.stderr.decode(errors="replace")))
    return time.perf_counter() - start


def instructions(args):
    proc = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + args,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    m = re.search(rb"Collected : (\d+)", proc.stderr)
    if proc.returncode != 0 or not m:
        sys.exit("callgrind failed: " + proc.stderr.decode(errors="replace"))
    return int(m.group(1))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("--tools", default=os.path.join(HERE, "..", "build", "tests", "tools"))
    ap.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "quobel-compare-bench"))
    ap.add_argument("--seconds", type=float, default=300.0)
    ap.add_argument("--repeat", type=int, default=9)
    ap.add_argument("--instructions", action="store_true")
    opts = ap.parse_args()
    os.makedirs(opts.work, exist_ok=True)

    print("%-28s %8s %8s %8s %8s %8s %7s" % ("stream", "before", "after", "madplay", "b/m", "a/m", "a/b"))
    for name, tool, args, frame in STREAMS:
        path = os.path.join(opts.work, "%s-%gs.%s" % (re.sub(r"[^a-z0-9]+", "-", name.lower()), opts.seconds,
                                                        "mp3" if tool == "gen_mp3" else "mp"))
        if not os.path.exists(path):
            length = (["--frames", str(int(opts.seconds * 44100 / frame))] if frame
                      else ["--seconds", str(opts.seconds)])
            subprocess.run([os.path.join(opts.tools, tool), "-o", path] + length + args, check=True,
                           stdout=subprocess.DEVNULL)
        commands = {"b": [opts.before, "-q", "-t", path], "a": [opts.after, "-q", "-t", path],
                    "m": ["madplay", "-Q", "-o", "null:", path]}
        wall(commands["a"])  # warm the page cache
        runs = {k: [] for k in commands}
        for _ in range(opts.repeat):  # paired: one run of each in turn
            for k in ("b", "a", "m"):
                runs[k].append(wall(commands[k]))
        b, a, m = (statistics.median(runs[k]) for k in ("b", "a", "m"))
        print("%-28s %8.4f %8.4f %8.4f %8.3f %8.3f %7.3f" % (name, b, a, m, b / m, a / m, a / b))
        if opts.instructions:
            counts = {k: instructions(commands[k]) / opts.seconds / 1e6 for k in commands}
            print("%-28s M instructions per audio second: before %.3f, after %.3f, madplay %.3f"
                  % ("", counts["b"], counts["a"], counts["m"]))


if __name__ == "__main__":
    main()
