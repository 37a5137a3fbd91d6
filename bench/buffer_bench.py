# SPDX-License-Identifier: MIT
"""Cost of the buffer process: CPU time (user + system, of the player and of the buffer process it
forks, through getrusage of the children) of `quobel -q -s -b N file > /dev/null` against
`quobel -q -s file > /dev/null`, timed in alternating pairs, medians of several repetitions.
Prints both medians and the ratio buffered/unbuffered for each file.

usage: python3 bench/buffer_bench.py [--quobel PATH] [--tools DIR] [--work DIR] [--repeat N]
                                     [--seconds S] [--kbytes N] [--cpu C]"""

import argparse
import os
import resource
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

# name, gen_mp3 arguments
FILES = [
    ("44100-joint-128k", ["--rate", "44100", "--bitrate", "128"]),
    ("22050-joint-64k", ["--rate", "22050", "--bitrate", "64"]),
]


def cpu_seconds(args, cpu):
    """CPU seconds of args and every process it forked (they are all waited for here)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    if cpu is not None:
        args = ["taskset", "-c", cpu] + args
    with open(os.devnull, "wb") as null:
        proc = subprocess.run(args, stdout=null, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(args), proc.stderr.decode(errors="replace")))
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quobel", default=os.path.join(SOURCE, "build", "quobel"))
    ap.add_argument("--tools", default=os.path.join(SOURCE, "build", "tests", "tools"))
    ap.add_argument("--work", default="/tmp/quobel-buffer-bench")
    ap.add_argument("--repeat", type=int, default=9)
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--kbytes", type=int, default=1024)
    ap.add_argument("--cpu", default=None, help="taskset CPU list for both runs, e.g. 3 or 3,4")
    opts = ap.parse_args()
    os.makedirs(opts.work, exist_ok=True)

    print("%-20s %12s %12s %8s" % ("file", "-s CPU s", "-s -b CPU s", "ratio"))
    for name, args in FILES:
        path = os.path.join(opts.work, "%s-%gs.mp3" % (name, opts.seconds))
        if not os.path.exists(path):
            subprocess.run([os.path.join(opts.tools, "gen_mp3"), "-o", path, "--seconds",
                            str(opts.seconds)] + args, check=True, stdout=subprocess.DEVNULL)
        plain, buffered = [], []
        for _ in range(opts.repeat):  # paired, alternating, so both see the same machine load
            plain.append(cpu_seconds([opts.quobel, "-q", "-s", path], opts.cpu))
            buffered.append(cpu_seconds([opts.quobel, "-q", "-s", "-b", str(opts.kbytes), path],
                                        opts.cpu))
        p, b = statistics.median(plain), statistics.median(buffered)
        print("%-20s %12.3f %12.3f %8.3f" % (name, p, b, b / p))


if __name__ == "__main__":
    main()
