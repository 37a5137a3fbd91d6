# SPDX-License-Identifier: MIT
"""A fatal condition after the output has started keeps what was decoded: the PCM buffer is
written and the file header patched before the program ends with the fatal message and status 1:
a full disk (a file size limit, and a small
tmpfs where one can be mounted). A missing file or an HTTP input that cannot be reached is not
fatal: the run goes on and ends with status 1. The files are read back by the standard library's wave and
sunau modules and compared with the -s output of the inputs that played."""

import os
import resource
import signal
import subprocess
import sys
import warnings
import wave

from common import QUOBEL, Results, SkipTest, made_by, quobel, run, swapped16, work_dir
from esd_peer import closed_port

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import sunau

WORK = work_dir()
results = Results()


def make_stream(name, frames, seed):
    return made_by("write_l12", WORK, name, "--layer", "2", "--seed", str(seed), "--rate", "44100",
                   "--bitrate", "192", "--mode", "stereo", "--frames", str(frames))


def raw(paths):
    status, out, err = quobel(["-q", "-s"] + paths)
    if status != 0 or not out:
        raise AssertionError("quobel -s failed: %r" % err)
    return out


def wav_frames(path):
    with wave.open(path, "rb") as w:
        if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != (2, 2, 44100):
            raise AssertionError("wave reads %r" % (w.getparams(),))
        return w.readframes(w.getnframes())


def au_frames(path):
    with sunau.open(path, "rb") as a:
        if (a.getnchannels(), a.getsampwidth(), a.getframerate()) != (2, 2, 44100):
            raise AssertionError("sunau reads %r" % (a.getparams(),))
        return a.readframes(a.getnframes())


def expect_fatal(args, message, **kw):
    status, out, err = quobel(["-q"] + args, **kw)
    if status != 1:
        raise AssertionError("status %d, want 1: %r" % (status, err))
    if err != message:
        raise AssertionError("stderr %r, want %r" % (err, message))
    return out


def second_input_fails():
    """A missing or unreachable input in the middle: its message, the rest plays, status 1 at
    the end; the output holds exactly the good inputs' samples."""
    first = make_stream("first.mp2", 30, 3)
    last = make_stream("last.mp2", 30, 4)
    played = raw([first, last])
    missing = os.path.join(WORK, "missing.mp2")
    not_found = ("%s: No such file or directory\n" % missing).encode()
    url = "http://127.0.0.1:%d/x.mp2" % closed_port()
    playlist = os.path.join(WORK, "three.lst")
    with open(playlist, "w") as f:
        f.write("%s\n%s\n%s\n" % (first, missing, last))
    out = os.path.join(WORK, "out")
    rows = [
        ("WAV, playlist", ["-w", out, "-@", playlist], not_found, wav_frames, "little"),
        ("WAV, arguments", ["-w", out, first, missing, last], not_found, wav_frames, "little"),
        ("WAV, HTTP input", ["-w", out, first, url, last], b"connect: Connection refused\n", wav_frames,
         "little"),
        ("AU, playlist", ["--au", out, "-@", playlist], not_found, au_frames, "big"),
        ("raw, playlist", ["-s", "-@", playlist], not_found, None, sys.byteorder),
    ]
    for name, args, message, reader, order in rows:
        if os.path.exists(out):
            os.remove(out)
        stdout = expect_fatal(args, message)
        got = reader(out) if reader else stdout
        if got != swapped16(played, order):
            raise AssertionError("%s: %d sample bytes, want the good inputs' %d" % (name, len(got), len(played)))
    return "%d sample bytes kept in each of %d outputs" % (len(played), len(rows))


def check_cut_wav(path, full):
    """The WAV of a run cut short: a header that describes exactly the whole frames the file
    holds, and those frames are the start of the complete decode."""
    frames = wav_frames(path)
    size = os.path.getsize(path)
    if size != 44 + len(frames) or len(frames) % 4 != 0:
        raise AssertionError("file of %d bytes, header says %d sample bytes" % (size, len(frames)))
    if len(frames) < 16384 or frames != swapped16(full, "little")[: len(frames)]:
        raise AssertionError("%d sample bytes, not the start of the decode" % len(frames))
    return len(frames)


def file_size_limit():
    stream = make_stream("long.mp2", 200, 5)
    full = raw([stream])
    out = os.path.join(WORK, "limited.wav")
    limit = 100001  # not a whole number of frames after the header

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    proc = subprocess.run([QUOBEL, "-q", "-w", out, stream], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          preexec_fn=limited, timeout=300)
    if proc.returncode != 1 or proc.stderr != b"write: File too large\n":
        raise AssertionError("status %d, stderr %r" % (proc.returncode, proc.stderr))
    kept = check_cut_wav(out, full)
    if kept != (limit - 44) // 4 * 4:
        raise AssertionError("%d sample bytes kept, want every whole frame below the limit" % kept)
    return "%d of %d sample bytes kept" % (kept, len(full))


def full_tmpfs():
    if os.geteuid() != 0 or not os.path.exists("/bin/mount"):
        raise SkipTest("mounting a tmpfs needs root")
    stream = make_stream("long.mp2", 200, 5)
    full = raw([stream])
    mount_point = os.path.join(WORK, "small")
    os.makedirs(mount_point, exist_ok=True)
    if run(["mount", "-t", "tmpfs", "-o", "size=96k", "tmpfs", mount_point])[0] != 0:
        raise SkipTest("no tmpfs could be mounted")
    try:
        out = os.path.join(mount_point, "full.wav")
        expect_fatal(["-w", out, stream], b"write: No space left on device\n")
        kept = check_cut_wav(out, full)
    finally:
        run(["umount", mount_point])
    return "%d of %d sample bytes kept" % (kept, len(full))


results.check("a failed input in the middle: the rest plays, status 1", second_input_fails)
results.check("file size limit", file_size_limit)
results.check("full tmpfs", full_tmpfs)
results.finish()
