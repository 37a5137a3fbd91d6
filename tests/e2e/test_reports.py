# SPDX-License-Identifier: MIT
"""Header and progress reports end to end: the header report forms, the progress cadence of
-v and -vv, and playback that goes on while standard error is a full pipe nobody reads."""

import fcntl
import os
import subprocess

from common import QUOBEL, Results, SkipTest, tool, work_dir

W = work_dir()
R = Results()


def write_l12(name, *args):
    path = os.path.join(W, name)
    if not os.path.exists(path):
        exe = tool("write_l12")
        if not os.path.exists(exe):
            raise SkipTest("write_l12 not built")
        subprocess.run([exe, "-o", path] + list(args), check=True, stdout=subprocess.DEVNULL)
    return path


def t_header_reports():
    x = write_l12("x.mp2", "--layer", "2", "--frames", "20", "--mode", "joint", "--bitrate", "192")
    p = subprocess.run([QUOBEL, "-t", x], capture_output=True, timeout=60)
    assert p.returncode == 0, p.stderr
    assert b"\nMPEG 1.0 layer II, 192 kbit/s, 44100 Hz joint-stereo\n" in p.stderr, p.stderr
    p = subprocess.run([QUOBEL, "-v", "-t", x], capture_output=True, timeout=60)
    assert p.returncode == 0, p.stderr
    assert b"\nMPEG 1.0, Layer: II, Freq: 44100, mode: Joint-Stereo, modext: " in p.stderr
    assert b"\nBitrate: 192 Kbits/s, Extension value: 0\n" in p.stderr
    assert b"Audio: 1:1 conversion, rate: 44100, encoding: signed 16 bit, channels: 2\n" in p.stderr
    p = subprocess.run([QUOBEL, "-q", "-t", x], capture_output=True, timeout=60)
    assert p.stderr == b"", p.stderr


def t_progress_cadence():
    x = write_l12("x.mp2", "--layer", "2", "--frames", "20", "--mode", "joint", "--bitrate", "192")
    # Every 8th played frame at -v (frames 0, 8, 16), every frame at -vv, and once at the end.
    for flags, lines in [(["-v"], 4), (["-vv"], 21), (["-v", "-k", "5"], 3)]:
        p = subprocess.run([QUOBEL, "-q", "-t"] + flags + [x], capture_output=True, timeout=60)
        assert p.returncode == 0, p.stderr
        n = p.stderr.count(b"\rFrame# ")
        assert n == lines, "%s: %d progress lines, wanted %d" % (flags, n, lines)


def t_full_stderr_pipe_does_not_stall():
    # 3000 frames at -vv give ~150 KB of progress lines; the pipe holds 4 KB and is never read.
    x = write_l12("long.mp2", "--layer", "2", "--frames", "3000", "--bitrate", "32", "--mode", "mono",
                  "--profile", "silent")
    r, w = os.pipe()
    try:
        fcntl.fcntl(w, fcntl.F_SETPIPE_SZ, 4096)
    except (AttributeError, OSError):
        pass  # the default 64 KB pipe fills as well
    p = subprocess.Popen([QUOBEL, "-q", "-vv", "-t", x], stdout=subprocess.DEVNULL, stderr=w)
    os.close(w)
    try:
        status = p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        raise AssertionError("playback stalled on a full standard error")
    finally:
        kept = os.read(r, 1 << 20)
        os.close(r)
    assert status == 0, status
    assert kept.count(b"\rFrame# ") < 3000, "every progress line was written"


for name, fn in [
    ("header reports", t_header_reports),
    ("progress cadence", t_progress_cadence),
    ("a full standard-error pipe does not stall playback", t_full_stderr_pipe_does_not_stall),
]:
    R.check(name, fn)
R.finish()
