# SPDX-License-Identifier: MIT
"""Layer I and Layer II decoding against the reference decoder: streams from write_l12 covering
every allocation table, quantiser class, scale-factor selection value, joint-stereo bound, mode,
CRC setting, sampling frequency and bit-rate index, plus the channel choices -0, -1 and -m."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

WORK = common.work_dir()

# name, write_l12 arguments, quobel options, madplay options.
ROWS = [
    # Layer II, MPEG-1: tables 0..3 by rate and channels, every bound, CRC on and off.
    ("l2 44.1k stereo 192 (table 1)", "--layer 2 --rate 44100 --bitrate 192 --mode stereo --frames 40", [], []),
    ("l2 44.1k joint 128 (table 0)", "--layer 2 --rate 44100 --bitrate 128 --mode joint --mode-ext cycle --crc --frames 40", [], []),
    ("l2 48k joint 64 (table 2, bounds 12 and 16 clamped)", "--layer 2 --rate 48000 --bitrate 64 --mode joint --mode-ext cycle --frames 40", [], []),
    ("l2 32k joint 64 (table 3, bound 16 clamped)", "--layer 2 --rate 32000 --bitrate 64 --mode joint --mode-ext cycle --crc --frames 40", [], []),
    ("l2 48k mono 48 (table 2)", "--layer 2 --rate 48000 --bitrate 48 --mode mono --crc --frames 40", [], []),
    ("l2 32k mono 32 (table 3)", "--layer 2 --rate 32000 --bitrate 32 --mode mono --frames 40", [], []),
    ("l2 44.1k mono every rate", "--layer 2 --rate 44100 --bitrate cycle --mode mono --crc --frames 40", [], []),
    ("l2 44.1k stereo every rate", "--layer 2 --rate 44100 --bitrate cycle --mode stereo --frames 44", [], []),
    ("l2 32k joint every rate", "--layer 2 --rate 32000 --bitrate cycle --mode joint --crc --frames 44", [], []),
    ("l2 48k dual every rate", "--layer 2 --rate 48000 --bitrate cycle --mode dual --frames 44", [], ["-S"]),
    ("l2 44.1k stereo 384 max classes", "--layer 2 --rate 44100 --bitrate 384 --mode stereo --profile max --frames 30", [], []),
    ("l2 48k joint 256 grouped classes", "--layer 2 --rate 48000 --bitrate 256 --mode joint --profile low --crc --frames 30", [], []),
    ("l2 44.1k stereo silent", "--layer 2 --rate 44100 --bitrate 192 --mode stereo --profile silent --frames 10", [], []),
    ("l2 44.1k stereo loud", "--layer 2 --rate 44100 --bitrate 320 --mode stereo --scf-min 4 --frames 30", [], []),
    # Layer II, MPEG-2 and MPEG-2.5 (table 4).
    ("l2 22.05k joint every rate", "--layer 2 --rate 22050 --bitrate cycle --mode joint --crc --frames 42", [], []),
    ("l2 24k stereo every rate", "--layer 2 --rate 24000 --bitrate cycle --mode stereo --frames 42", [], []),
    ("l2 16k mono every rate", "--layer 2 --rate 16000 --bitrate cycle --mode mono --crc --frames 42", [], []),
    ("l2 11.025k dual 160", "--layer 2 --rate 11025 --bitrate 160 --mode dual --crc --frames 20", [], ["-S"]),
    ("l2 12k mono 8", "--layer 2 --rate 12000 --bitrate 8 --mode mono --frames 20", [], []),
    ("l2 8k joint every rate max", "--layer 2 --rate 8000 --bitrate cycle --mode joint --profile max --frames 28", [], []),
    # Layer I.
    ("l1 44.1k stereo every rate", "--layer 1 --rate 44100 --bitrate cycle --mode stereo --crc --frames 52", [], []),
    ("l1 48k joint every rate", "--layer 1 --rate 48000 --bitrate cycle --mode joint --mode-ext random --frames 52", [], []),
    ("l1 32k mono every rate", "--layer 1 --rate 32000 --bitrate cycle --mode mono --crc --frames 56", [], []),
    ("l1 32k dual 256", "--layer 1 --rate 32000 --bitrate 256 --mode dual --crc --frames 40", [], ["-S"]),
    ("l1 44.1k stereo 448 max", "--layer 1 --rate 44100 --bitrate 448 --mode stereo --profile max --frames 40", [], []),
    ("l1 22.05k stereo every rate", "--layer 1 --rate 22050 --bitrate cycle --mode stereo --frames 56", [], []),
    ("l1 24k joint every rate", "--layer 1 --rate 24000 --bitrate cycle --mode joint --mode-ext cycle --crc --frames 56", [], []),
    ("l1 16k mono every rate", "--layer 1 --rate 16000 --bitrate cycle --mode mono --frames 56", [], []),
    ("l1 11.025k joint 128", "--layer 1 --rate 11025 --bitrate 128 --mode joint --frames 30", [], []),
    ("l1 12k dual 64", "--layer 1 --rate 12000 --bitrate 64 --mode dual --frames 30", [], ["-S"]),
    ("l1 8k mono every rate", "--layer 1 --rate 8000 --bitrate cycle --mode mono --crc --frames 56", [], []),
    # Channel choices.
    ("l2 stereo -0 / --left", "--layer 2 --rate 44100 --bitrate 192 --mode stereo --frames 30", ["-0"], ["--left"]),
    ("l2 joint -1 / --right", "--layer 2 --rate 44100 --bitrate 128 --mode joint --frames 30", ["-1"], ["--right"]),
    ("l2 stereo -m / --mono", "--layer 2 --rate 44100 --bitrate 192 --mode stereo --frames 30", ["-m"], ["--mono"]),
    ("l2 dual -1 / --right", "--layer 2 --rate 48000 --bitrate 192 --mode dual --frames 30", ["-1"], ["--right"]),
    ("l1 joint -0 / --left", "--layer 1 --rate 48000 --bitrate 384 --mode joint --frames 30", ["-0"], ["--left"]),
    ("l1 joint -1 / --right", "--layer 1 --rate 48000 --bitrate 384 --mode joint --frames 30", ["-1"], ["--right"]),
    ("l1 joint -m / --mono", "--layer 1 --rate 48000 --bitrate 384 --mode joint --frames 30", ["-m"], ["--mono"]),
]

coverage = {}  # stats line key -> count, over every row
cycle_indexes = {}  # (layer, lsf, channels) -> bit-rate indexes seen


def write_stream(row_number, name, args):
    path = os.path.join(WORK, "row%02d.mp" % row_number)
    status, _, err = common.run([common.tool("write_l12"), "-o", path, "--seed", str(100 + row_number), "--stats"] + args.split())
    if status != 0:
        raise AssertionError("write_l12 failed: " + err.decode(errors="replace"))
    seen = set()
    for line in err.decode().splitlines():
        key, _, n = line.rpartition(" ")
        coverage[key] = coverage.get(key, 0) + int(n)
        if key.startswith("bitrate_index "):
            seen.add(int(key.split()[1]))
    if "--bitrate cycle" in args:
        layer = int(re.search(r"--layer (\d)", args).group(1))
        rate = int(re.search(r"--rate (\d+)", args).group(1))
        channels = 1 if "--mode mono" in args else 2
        cycle_indexes.setdefault((layer, rate < 32000, channels), set()).update(seen)
    return path


def check_row(row_number, name, args, quobel_opts, madplay_opts):
    path = write_stream(row_number, name, args)
    # The reference decoder verifies the CRC words and the frame syntax.
    status, _, err = common.run(["madplay", "-v", "-o", "null:", path])
    if status != 0 or b"error" in err:
        raise AssertionError("reference decoder rejects the stream: " + err.decode(errors="replace"))
    test = common.decode_raw(path, quobel_opts)
    reference = common.madplay_raw(path, WORK, madplay_opts)
    return common.check_accuracy(name, test, reference)


def check_coverage():
    """What the rows' streams contain, from write_l12 --stats: every item the table promises."""
    missing = []
    classes = [3, 5, 9] + [(1 << b) - 1 for b in range(3, 17)]
    missing += ["levels %d" % l for l in classes if coverage.get("levels %d" % l, 0) == 0]
    missing += ["layer1_bits %d" % b for b in range(2, 16) if coverage.get("layer1_bits %d" % b, 0) == 0]
    missing += ["scfsi %d" % v for v in range(4) if coverage.get("scfsi %d" % v, 0) == 0]
    missing += ["table %d" % t for t in range(5) if coverage.get("table %d" % t, 0) == 0]
    bounds = ["bound %d sblimit %d" % (b, s) for s in (8, 12, 27, 30) for b in (4, 8, 12, 16)]
    missing += [b for b in bounds if coverage.get(b, 0) == 0]
    # Every bit-rate index the standard allows for the layer, version and channel count.
    layer2_mpeg1 = {1: set(range(1, 11)), 2: {4} | set(range(6, 15))}
    for layer in (1, 2):
        for lsf in (False, True):
            for channels in (1, 2):
                want = layer2_mpeg1[channels] if (layer == 2 and not lsf) else set(range(1, 15))
                if layer == 1 and not lsf and channels == 2:
                    want = set(range(2, 15))  # 32 kbit/s cannot hold two channels' allocation
                got = cycle_indexes.get((layer, lsf, channels), set())
                if not want <= got:
                    missing.append("layer %d lsf %d channels %d indexes %s" % (layer, lsf, channels, sorted(want - got)))
    if missing:
        raise AssertionError("not covered: " + ", ".join(missing))
    return "%d classes, 14 Layer I widths, 4 scfsi values, 5 tables, %d bound/limit pairs" % (len(classes), len(bounds))


results = common.Results()
for number, (name, args, quobel_opts, madplay_opts) in enumerate(ROWS):
    results.check(name, check_row, number, name, args, quobel_opts, madplay_opts)
results.check("coverage of the streams", check_coverage)
results.finish()
