# SPDX-License-Identifier: MIT
"""Progress of a stream whose bit rate varies: the remote control's F lines count the frames
played and the seconds played from them, so both only grow, and the last line's frame number is
the number of audio frames; with and without an Info frame. The header report names such a
stream's bit rate "VBR", and under -v its average from the tag frame's counts."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import damage  # noqa: E402
from common import Results, made_by, quobel, remote_frame_lines, work_dir  # noqa: E402

W = work_dir()
R = Results()
SECONDS = 8


def vbr(info_frame):
    extra = ["--info-frame"] if info_frame else []
    return made_by("gen_mp3", W, "vbr%s.mp3" % ("-info" if info_frame else ""), "--seconds", str(SECONDS),
                   "--vbr", "2", "--signal", "mix", *extra)


def frame_lines_count_what_is_played():
    out = []
    for info_frame in (False, True):
        path = vbr(info_frame)
        with open(path, "rb") as f:
            audio_frames = len(damage.frames(f.read())) - (1 if info_frame else 0)
        lines = remote_frame_lines(path)
        name = "with Info frame" if info_frame else "without Info frame"
        assert [n for n, _, _, _ in lines] == list(range(1, audio_frames + 1)), (name, lines[:3], lines[-3:])
        played = [s for _, _, s, _ in lines]
        assert played == sorted(played), name
        last = lines[-1]
        # With the tag frame's delays gapless playback plays the encoder's input alone.
        seconds = SECONDS if info_frame else audio_frames * 1152 / 44100
        assert last[1] == 0 and abs(last[2] - seconds) <= 0.011, (name, last)
        # What is left is an estimate, but at the middle it is about half of the stream.
        middle = lines[len(lines) // 2]
        assert abs(middle[0] + middle[1] - audio_frames) <= audio_frames // 10, (name, middle)
        out.append("%s: %d lines" % (name, len(lines)))
    return ", ".join(out)


def header_report_says_vbr():
    path = vbr(True)
    status, _, err = quobel(["-s", path])
    assert status == 0 and b"\nMPEG 1.0 layer III, VBR, 44100 Hz " in err, err[-300:]
    status, _, err = quobel(["-v", "-s", path])
    line = err[err.index(b"Bitrate: "):].split(b"\n")[0]
    average = int(line.split(b"average ")[1].split(b" ")[0])
    audio_bytes = os.path.getsize(path)
    want = audio_bytes * 8 / SECONDS / 1000
    assert status == 0 and abs(average - want) <= want * 0.05, (line, want)
    # Without the tag frame nothing tells the bit rate varies: the first frame's is shown.
    status, _, err = quobel(["-s", vbr(False)])
    assert status == 0 and b" kbit/s, 44100 Hz " in err, err[-300:]
    return line.decode()


R.check("F lines count the frames and seconds played (VBR)", frame_lines_count_what_is_played)
R.check("the header report names a VBR stream's bit rate", header_report_says_vbr)
R.finish()
