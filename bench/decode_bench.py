#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Decoding time of long Layer II and Layer I streams: quobel in test mode (-t) against madplay
writing to its null output, run in turns in the same session so both see the same machine load.
Prints the medians, the ratio quobel / madplay (CPU time and wall time) and the machine.

usage: decode_bench.py [--build DIR] [--seconds S] [--repeat N] [--keep DIR] [--instructions] [--cpu N]

On a loaded machine wall and CPU times scatter; --instructions adds the instruction counts of
one run of each decoder under callgrind (deterministic, but blind to memory and IPC effects).
"""

import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# name, write_l12 arguments (the frame count follows from the length and the frame duration).
STREAMS = [
    ("Layer II 44.1 kHz stereo 192 kbit/s", "--layer 2 --rate 44100 --bitrate 192 --mode stereo", 1152),
    ("Layer II 48 kHz joint 384 kbit/s", "--layer 2 --rate 48000 --bitrate 384 --mode joint --profile max", 1152),
    ("Layer I 44.1 kHz stereo 384 kbit/s", "--layer 1 --rate 44100 --bitrate 384 --mode stereo", 384),
]


def machine():
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return "%d CPUs (nproc), %s" % (os.cpu_count() or 0, model)


def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def measure(args):
    """(CPU seconds, wall seconds) of one run of args; output discarded."""
    before = child_cpu()
    start = time.perf_counter()
    proc = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("%s failed (%d): %s" % (args[0], proc.returncode, proc.stderr.decode(errors="replace")))
    return child_cpu() - before, wall


def instructions(args, folder):
    """Instructions executed by one run of args under callgrind."""
    out = os.path.join(folder, "callgrind.out")
    proc = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + args,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    m = re.search(rb"refs:\s+([\d,]+)", proc.stderr)
    if proc.returncode != 0 or not m:
        sys.exit("callgrind failed: " + proc.stderr.decode(errors="replace"))
    return int(m.group(1).replace(b",", b""))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build"), help="build folder with quobel and tests/tools")
    ap.add_argument("--seconds", type=float, default=60.0, help="length of each stream")
    ap.add_argument("--repeat", type=int, default=7, help="runs of each decoder per stream")
    ap.add_argument("--keep", help="write the streams here instead of a temporary folder")
    ap.add_argument("--instructions", action="store_true", help="also count instructions with callgrind")
    ap.add_argument("--cpu", type=int, help="run both decoders on this CPU only (less scatter)")
    opts = ap.parse_args()

    quobel = os.path.join(opts.build, "quobel")
    writer = os.path.join(opts.build, "tests", "tools", "write_l12")
    for path in (quobel, writer):
        if not os.access(path, os.X_OK):
            sys.exit("not built: " + path)
    if not shutil.which("madplay"):
        sys.exit("madplay is not installed")

    if opts.cpu is not None:
        os.sched_setaffinity(0, {opts.cpu})  # inherited by every run
    folder = opts.keep or tempfile.mkdtemp(prefix="quobel-bench-")
    os.makedirs(folder, exist_ok=True)
    print("machine: " + machine())
    print("%d runs each, medians; quobel -t -q FILE vs madplay -Q -o null: FILE" % opts.repeat)
    worst = 0.0
    for number, (name, args, samples_per_frame) in enumerate(STREAMS):
        rate = int(args.split("--rate ")[1].split()[0])
        frames = int(opts.seconds * rate / samples_per_frame)
        path = os.path.join(folder, "bench%d.mp" % number)
        subprocess.run([writer, "-o", path, "--frames", str(frames), "--seed", "1"] + args.split(),
                       check=True, stdout=subprocess.DEVNULL)
        runs = {"quobel": [], "madplay": []}
        commands = {"quobel": [quobel, "-t", "-q", path], "madplay": ["madplay", "-Q", "-o", "null:", path]}
        measure(commands["quobel"])  # warm the page cache
        for _ in range(opts.repeat):
            for who in ("quobel", "madplay"):  # paired: one run of each in turn
                runs[who].append(measure(commands[who]))
        fastest = {who: min(r[0] for r in runs[who]) for who in runs}
        cpu = {who: statistics.median(r[0] for r in runs[who]) for who in runs}
        wall = {who: statistics.median(r[1] for r in runs[who]) for who in runs}
        ratio_cpu = cpu["quobel"] / cpu["madplay"]
        ratio_wall = wall["quobel"] / wall["madplay"]
        worst = max(worst, ratio_cpu)
        print("%s, %.0f s (%d frames): quobel %.3f s cpu / %.3f s wall, madplay %.3f s cpu / %.3f s wall,"
              " ratio %.3f (cpu) %.3f (wall)"
              % (name, opts.seconds, frames, cpu["quobel"], wall["quobel"], cpu["madplay"],
                 wall["madplay"], ratio_cpu, ratio_wall))
        print("    fastest runs: ratio %.3f (cpu)" % (fastest["quobel"] / fastest["madplay"]))
        if opts.instructions:
            counts = {who: instructions(commands[who], folder) for who in commands}
            print("    instructions: quobel %d, madplay %d, ratio %.3f"
                  % (counts["quobel"], counts["madplay"], counts["quobel"] / counts["madplay"]))
    print("largest ratio (cpu): %.3f" % worst)
    if not opts.keep:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
