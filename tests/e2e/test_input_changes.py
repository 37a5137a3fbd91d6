# SPDX-License-Identifier: MIT
"""A file that shrinks or grows while it plays: it is read to its current end, and the input
ends cleanly (status 0; a WAV file's header is patched to the data written). The player holds
still where the test wants it: in remote control, paused right after LOAD and JUMP arrive in
one write; when writing to a pipe, blocked until the test reads."""

import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import damage  # noqa: E402
from common import QUOBEL, Results, made_by, work_dir  # noqa: E402

W = work_dir()
R = Results()
FRAME_OUT_BYTES = 1152 * 4  # 16-bit stereo samples of one MPEG-1 Layer III frame
TIMEOUT_S = 120


def stream():
    path = made_by("gen_mp3", W, "source.mp3", "--seconds", "20", "--signal", "mix")
    with open(path, "rb") as f:
        data = f.read()
    return data, damage.frames(data)


def wav_data(path):
    """(data bytes the header declares, data bytes in the file) of a WAV file quobel wrote."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.index(b"data")
    return struct.unpack("<I", data[at + 4:at + 8])[0], len(data) - at - 8


def remote_play(path, change, wav):
    """Loads path, jumps to frame 100 and pauses (one write), calls change(), plays to the end."""
    proc = subprocess.Popen([QUOBEL, "-R", "-w", wav, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    proc.stdin.write(("LOAD %s\nJUMP 100\nPAUSE\n" % path).encode())
    proc.stdin.flush()
    lines = []
    for raw in proc.stdout:
        lines.append(raw.decode("latin-1").rstrip("\n"))
        if lines[-1] == "@P 1":
            break
    change()
    proc.stdin.write(b"PAUSE\n")
    proc.stdin.flush()
    for raw in proc.stdout:
        lines.append(raw.decode("latin-1").rstrip("\n"))
        if lines[-1] == "@P 0":
            break
    proc.stdin.write(b"QUIT\n")
    proc.stdin.close()
    proc.wait(timeout=TIMEOUT_S)
    err = proc.stderr.read()
    assert proc.returncode == 0 and lines[-1] == "@P 0", (proc.returncode, lines[-3:], err[-300:])
    frames = [l for l in lines if l.startswith("@F ")]
    return int(frames[-1].split()[1]) if frames else 0


def shrinks_or_grows_in_remote_control():
    data, table = stream()
    path = os.path.join(W, "changing.mp3")
    wav = os.path.join(W, "changing.wav")
    cut_frames = len(table) // 2
    # Bytes read ahead before the cut (at most one 64 KiB piece of the file) may still play.
    read_ahead_frames = 65536 // table[0][1] + 1
    rows = [  # (name, change, fewest and most frames in the end)
        ("cut to half", lambda: os.truncate(path, table[cut_frames][0]), cut_frames, cut_frames),
        ("cut behind the position", lambda: os.truncate(path, 1000), 100, 100 + read_ahead_frames),
        ("grown by the stream again", lambda: open(path, "ab").write(data), 2 * len(table), 2 * len(table)),
    ]
    for name, change, fewest, most in rows:
        with open(path, "wb") as f:
            f.write(data)
        got = remote_play(path, change, wav)
        declared, present = wav_data(wav)
        assert declared == present, (name, declared, present)
        # The frames before the jump are not played.
        played = (got - 100) * FRAME_OUT_BYTES
        assert fewest <= got <= most and abs(present - played) <= 2 * FRAME_OUT_BYTES, (name, got, present, played)
    return "%d rows" % len(rows)


def shrinks_while_blocked_on_a_pipe():
    data, table = stream()
    path = os.path.join(W, "shrinking.mp3")
    with open(path, "wb") as f:
        f.write(data)
    proc = subprocess.Popen([QUOBEL, "-q", "-s", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # The first bytes show the player is under way; the pipe then fills and it waits.
    first = proc.stdout.read(FRAME_OUT_BYTES)
    os.truncate(path, table[len(table) // 4][0])
    rest, err = proc.communicate(timeout=TIMEOUT_S)
    got = len(first) + len(rest)
    assert proc.returncode == 0 and err == b"", (proc.returncode, err[-300:])
    assert got <= (len(table) // 4 + 1) * FRAME_OUT_BYTES and got > 0, got
    return "%d bytes" % got


R.check("a file cut or grown while it plays in remote control (WAV)", shrinks_or_grows_in_remote_control)
R.check("a file cut while the player waits on a pipe", shrinks_while_blocked_on_a_pipe)
R.finish()
