#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Cost of N:M rate conversion: quobel decoding a 44.1 kHz stereo 128 kbit/s Layer III stream to
raw output 1:1 and with -r 48000 (and -r 32000, -r 8000), run in turns in the same session.
Prints the medians of CPU time, the ratio converted / 1:1, and with --instructions the
instruction counts of one run of each under callgrind.

usage: python3 bench/rate_bench.py [--quobel PATH] [--tools DIR] [--seconds S] [--repeat N]
                                   [--instructions]
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile

from decode_bench import instructions  # callgrind count of one run

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATES = [48000, 32000, 8000]


def cpu_of(args):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    proc = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        sys.exit("%s failed: %s" % (args, proc.stderr.decode(errors="replace")))
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quobel", default=os.path.join(SOURCE, "build", "quobel"))
    ap.add_argument("--tools", default=os.path.join(SOURCE, "build", "tests", "tools"))
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--instructions", action="store_true")
    opts = ap.parse_args()
    folder = tempfile.mkdtemp(prefix="quobel-rate-bench-")
    stream = os.path.join(folder, "l3_44100_128k.mp3")
    subprocess.run([os.path.join(opts.tools, "gen_mp3"), "-o", stream, "--rate", "44100", "--bitrate",
                    "128", "--seconds", str(opts.seconds)], check=True, stdout=subprocess.DEVNULL)
    commands = {"1:1": [opts.quobel, "-q", "-s", stream]}
    for rate in RATES:
        commands["-r %d" % rate] = [opts.quobel, "-q", "-s", "-r", str(rate), stream]
    cpu_of(commands["1:1"])  # page cache
    runs = {name: [] for name in commands}
    for _ in range(opts.repeat):
        for name, args in commands.items():  # in turns, so that each sees the same load
            runs[name].append(cpu_of(args))
    base = statistics.median(runs["1:1"])
    print("44.1 kHz stereo 128 kbit/s, %.0f s, %d runs each, median CPU time (quobel -q -s > /dev/null)"
          % (opts.seconds, opts.repeat))
    for name in commands:
        t = statistics.median(runs[name])
        print("  %-9s %.3f s  ratio %.2f" % (name, t, t / base))
    if opts.instructions:
        counts = {name: instructions(args, folder) for name, args in commands.items()}
        for name, n in counts.items():
            print("  %-9s %d instructions  ratio %.2f" % (name, n, n / counts["1:1"]))
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    os.rmdir(folder)


if __name__ == "__main__":
    main()
