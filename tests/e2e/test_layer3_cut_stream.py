# SPDX-License-Identifier: MIT
"""A Layer III stream cut out of a longer one: its first frame's main data begins in a frame that
is not there. That frame gives no samples (the stale reservoir is not decoded into noise), the
next frames decode normally, and the result equals madplay's, sample count included."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import Results, check_accuracy, decode_raw, madplay_raw, run, tool, work_dir  # noqa: E402

WORK = work_dir()

# MPEG-1 Layer III bit rates in kbit/s by bitrate_index.
BITRATES = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
RATES = [44100, 48000, 32000]


def frames(data):
    """(offset, length, main_data_begin) of each frame of an MPEG-1 Layer III stream without CRC."""
    out = []
    pos = 0
    while pos + 6 <= len(data):
        header = int.from_bytes(data[pos:pos + 4], "big")
        if header >> 21 != 0x7FF:
            raise AssertionError("no frame header at byte %d" % pos)
        length = 144000 * BITRATES[(header >> 12) & 15] // RATES[(header >> 10) & 3] + ((header >> 9) & 1)
        out.append((pos, length, (data[pos + 4] << 1) | (data[pos + 5] >> 7)))
        pos += length
    return out


def check_cut_stream():
    full = os.path.join(WORK, "full.mp3")
    status, _, err = run([tool("gen_mp3"), "-o", full, "--seconds", "2", "--bitrate", "128"])
    if status != 0:
        raise AssertionError("gen_mp3 failed: %s" % err.decode(errors="replace"))
    with open(full, "rb") as f:
        data = f.read()
    table = frames(data)
    first = next(i for i in range(4, len(table)) if table[i][2] > 0)
    cut = os.path.join(WORK, "cut.mp3")
    with open(cut, "wb") as f:
        f.write(data[table[first][0]:])
    decoded = decode_raw(cut)
    expected_samples = (len(table) - first - 1) * 1152 * 2
    if len(decoded) // 2 != expected_samples:
        raise AssertionError("decoded %d samples, expected %d (all frames but the first)"
                             % (len(decoded) // 2, expected_samples))
    return check_accuracy("cut at frame %d (main_data_begin %d)" % (first, table[first][2]),
                          decoded, madplay_raw(cut, WORK))


results = Results()
results.check("first frame's main data before the stream start", check_cut_stream)
results.finish()
