# SPDX-License-Identifier: MIT
"""Conventional command-line extras end to end: --version, long options with an attached
argument ("--frames=5"), and inputs that are no streams (a directory as a file name or on
standard input) reported as failures."""

import os
import subprocess

from common import QUOBEL, FIXTURES_DIR, Results, quobel, work_dir

W = work_dir()
R = Results()
SAMPLE = os.path.join(FIXTURES_DIR, "sample.mp3")


def version():
    status, out, err = quobel(["--version"])
    if (status, err) != (0, b"") or not out.startswith(b"quobel ") or not out.endswith(b"\n"):
        raise AssertionError("status %d, stdout %r, stderr %r" % (status, out, err))
    words = out.split()
    if len(words) != 2 or not words[1][:1].isdigit():
        raise AssertionError("want \"quobel VERSION\", got %r" % out)
    # Options before it still apply, and it ends the program before any input is opened.
    status, out2, _ = quobel(["-q", "--version", "/no/such/file.mp3"])
    if status != 0 or out2 != out:
        raise AssertionError("--version after -q: status %d, %r" % (status, out2))
    return out.decode().strip()


def attached_arguments():
    """Each row runs the same job with a separate and an attached argument."""
    wav_a, wav_b = os.path.join(W, "a.wav"), os.path.join(W, "b.wav")
    rows = [
        (["--frames", "7", "-s"], ["--frames=7", "-s"], None),
        (["--skip", "3", "--frames", "4", "-s"], ["--skip=3", "--frames=4", "-s"], None),
        (["--scale", "9000", "-s"], ["--scale=9000", "-s"], None),
        (["--rate", "22050", "-s", "--frames", "9"], ["--rate=22050", "-s", "--frames=9"], None),
        (["--wav", wav_a, "--frames", "5"], ["--wav=" + wav_b, "--frames=5"], (wav_a, wav_b)),
    ]
    for separate, attached, files in rows:
        s1, out1, err1 = quobel(["-q"] + separate + [SAMPLE])
        s2, out2, err2 = quobel(["-q"] + attached + [SAMPLE])
        if (s1, s2) != (0, 0) or out1 != out2 or err1 != err2:
            raise AssertionError("%s vs %s: status %d/%d, %d/%d bytes, %r/%r"
                                 % (separate, attached, s1, s2, len(out1), len(out2), err1, err2))
        if files:
            with open(files[0], "rb") as a, open(files[1], "rb") as b:
                if a.read() != b.read():
                    raise AssertionError("%s: the two WAV files differ" % attached)
        elif not out1:
            raise AssertionError("%s wrote nothing" % separate)
    # An argument attached to an option that takes none stays an unknown option.
    status, _, err = quobel(["--quiet=1", SAMPLE])
    if status != 1 or err != (b'quobel: Unknown option "quiet=1".\n'
                              b"Try 'quobel --help' for more information.\n"):
        raise AssertionError("--quiet=1: status %d, %r" % (status, err))


def directory_inputs():
    adir = os.path.join(W, "adir")
    os.makedirs(adir, exist_ok=True)
    # The directory is reported and the next input plays; the status tells the failure.
    status, out, err = quobel(["-q", "-s", adir, SAMPLE])
    if status != 1 or out != quobel(["-q", "-s", SAMPLE])[1] or err != (adir + ": Is a directory\n").encode():
        raise AssertionError("directory name: status %d, %d bytes, %r" % (status, len(out), err))
    # A directory on standard input fails on its first read: reported, not taken for the end.
    fd = os.open(adir, os.O_RDONLY)
    try:
        p = subprocess.run([QUOBEL, "-q", "-s", "-"], stdin=fd, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
    finally:
        os.close(fd)
    if p.returncode != 1 or p.stderr != b"standard input: Is a directory\n":
        raise AssertionError("directory on standard input: status %d, %r" % (p.returncode, p.stderr))


R.check("--version", version)
R.check("--name=value for long options with an argument", attached_arguments)
R.check("a directory is an input that cannot be played", directory_inputs)
R.finish()
