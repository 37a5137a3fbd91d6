# SPDX-License-Identifier: MIT
"""Untrusted bytes never reach the terminal raw: the names a playlist holds and the fields of an
ID3v1 tag are shown with every control character (escape sequences, line ends, DEL) as a blank,
on standard error as in the messages about an input that cannot be opened."""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import FIXTURES_DIR, Results, quobel, work_dir  # noqa: E402

W = work_dir()
R = Results()
SAMPLE = os.path.join(FIXTURES_DIR, "sample.mp3")
ESCAPES = "\x1b]2;owned\x07\x1b[2J"
SHOWN = " ]2;owned  [2J"


def no_control_characters(err):
    bad = [c for c in err.replace(b"\n", b"").replace(b"\r", b"") if c < 0x20 or c == 0x7F]
    assert not bad, err[-400:]


def playlist_names():
    name = os.path.join(W, ESCAPES + "song.mp3")
    shutil.copy(SAMPLE, name)
    listed = os.path.join(W, "list.m3u")
    with open(listed, "w") as f:
        f.write("%s\n%s\n" % (name, os.path.join(W, ESCAPES + "missing.mp3")))
    status, _, err = quobel(["-t", "-v", "-@", listed])
    no_control_characters(err)
    assert ("Playing MPEG stream from %ssong.mp3 ..." % SHOWN).encode() in err, err[-400:]
    assert ("%smissing.mp3: No such file or directory" % SHOWN).encode() in err, (status, err[-400:])
    return "names shown with blanks"


def id3v1_fields():
    tagged = os.path.join(W, "tagged.mp3")
    with open(SAMPLE, "rb") as f:
        audio = f.read()
    tag = b"TAG" + (ESCAPES.encode() + b"\x7f").ljust(30, b"\0") + b"\x1b[5mA".ljust(30, b"\0") + \
        bytes(30) + b"1999" + bytes(30) + bytes([1])
    with open(tagged, "wb") as f:
        f.write(audio + tag)
    status, _, err = quobel(["-t", tagged])
    no_control_characters(err)
    assert status == 0 and ("Title  : %s " % SHOWN).encode() in err and b"Artist:  [5mA\n" in err, err[-400:]
    return "fields shown with blanks"


R.check("control characters of playlist names are blanks", playlist_names)
R.check("control characters of ID3v1 fields are blanks", id3v1_fields)
R.finish()
