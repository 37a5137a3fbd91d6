# SPDX-License-Identifier: MIT
"""Damaged streams play on. A header whose sync word is intact but whose field holds a reserved
value (bit-rate index 15, layer 00, sampling index 3, emphasis 2) is damage wherever it is, in
Layers I, II and III: the program resynchronises past it with the usual messages, plays every
other frame and ends with status 0. A VBR stream damaged right behind its Info frame, and a RIFF
header whose "data" chunk is damaged, play too. A small corpus of generated streams with the
thirteen kinds of damage of damage.py is compared with madplay: tools/damage_corpus.py runs the
large one."""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import damage  # noqa: E402
from common import QUOBEL, Results, decode_raw, made_by, madplay_raw, quobel, work_dir  # noqa: E402

W = work_dir()
R = Results()


def streams():
    """(name, path, output bytes per frame) of the generated streams, one per layer and maker."""
    return [
        ("Layer I", made_by("write_l12", W, "l1.mp1", "--layer", "1", "--frames", "40", "--seed", "3"), 384 * 4),
        ("Layer II", made_by("write_l12", W, "l2.mp2", "--layer", "2", "--frames", "40", "--seed", "3"), 1152 * 4),
        ("Layer III", made_by("write_l3", W, "w3.mp3", "--frames", "40", "--profile", "all", "--seed", "2"), 1152 * 4),
        ("Layer III (encoder)", made_by("gen_mp3", W, "l3.mp3", "--seconds", "2"), 1152 * 4),
        ("Layer III mono 22.05 kHz", made_by("gen_mp3", W, "m22.mp3", "--seconds", "2", "--rate", "22050",
                                             "--mode", "mono", "--bitrate", "32"), 576 * 2),
    ]


def write(name, data):
    path = os.path.join(W, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def play(path):
    """(output bytes, stderr) of a decode without -q, which must end with status 0."""
    status, out, err = quobel(["-s", path])
    assert status == 0, (path, status, err[-300:])
    return len(out), err


def damaged_header_table():
    rows = 0
    for name, path, frame_bytes in streams():
        with open(path, "rb") as f:
            data = f.read()
        clean = len(decode_raw(path))
        table = damage.frames(data)
        for field, mask, value in damage.RESERVED_FIELDS:
            for where, index in (("first", 0), ("middle", len(table) // 2), ("last", len(table) - 1)):
                label = "%s, %s in the %s frame" % (name, field, where)
                offset, length = table[index]
                broken = damage.with_header_field(data, offset, mask, value)
                word = int.from_bytes(broken[offset:offset + 4], "big")
                got, err = play(write("damaged.bin", broken))
                if where == "first":
                    want = b"Junk at the beginning %08x\n" % word
                else:
                    want = b"Illegal Audio-MPEG-Header 0x%08x at offset 0x%x.\n" % (word, offset)
                    if where == "middle":
                        want += b"Skipped %d bytes in input.\n" % length
                assert want in err, (label, want, err[-400:])
                # The damaged frame is lost; a Layer III frame whose main data began in it too.
                lost = (clean - got) // frame_bytes
                limit = 2 if "Layer III" in name and where != "last" else 1
                assert 1 <= lost <= limit and (clean - got) % frame_bytes == 0, (
                    label, "%d bytes of %d" % (got, clean))
                rows += 1
    return "%d rows" % rows


def vbr_damaged_behind_its_info_frame():
    path = made_by("gen_mp3", W, "vbr.mp3", "--seconds", "10", "--vbr", "4", "--info-frame", "--signal", "mix")
    with open(path, "rb") as f:
        data = f.read()
    info_bytes = damage.frames(data)[0][1]
    broken = write("vbr-damaged.mp3", data[:info_bytes] + bytes(300) + data[info_bytes + 300:])
    got, err = play(broken)
    assert b"Skipped " in err and b"Illegal Audio-MPEG-Header 0x00000000" in err, err[-400:]
    reference = len(madplay_raw(broken, W))
    clean = len(decode_raw(path))
    # The zeros take the first audio frame or two; madplay loses as many.
    assert got >= min(reference, clean - 2 * 1152 * 4), (got, reference, clean)
    return "%d bytes (madplay %d, undamaged %d)" % (got, reference, clean)


def riff_header_with_a_damaged_data_chunk():
    for name, path, _ in streams():
        with open(path, "rb") as f:
            data = f.read()
        clean = decode_raw(path)
        for is_damaged in (False, True):
            wrapped = write("wrapped.wav", damage.riff_wrapped(data, damaged=is_damaged))
            status, out, err = quobel(["-s", wrapped])
            assert status == 0 and b"Skipped RIFF header!\n" in err, (name, is_damaged, err[-300:])
            assert out == clean, (name, is_damaged, len(out), len(clean))
    return "every stream whole"


def small_corpus():
    """Every kind of damage on every stream: status 0, and never less than the lesser of
    madplay's output and the undamaged output, but for the frames the damage touches."""
    short = []
    cases = 0
    for name, path, frame_bytes in streams():
        with open(path, "rb") as f:
            data = f.read()
        clean = len(decode_raw(path))
        for kind, (label, _) in enumerate(damage.DAMAGE_KINDS):
            broken = write("corpus.bin", damage.damaged(data, kind, seed=7))
            status, out, err = quobel(["-q", "-s", broken])
            assert status == 0, (name, label, status, err[-300:])
            reference = len(madplay_raw(broken, W))
            # madplay plays a frame of emphasis 2 (the standard reserves the value): the
            # program drops it, and is measured against its undamaged output alone.
            bound = clean if label.startswith("emphasis") else min(reference, clean)
            assert len(out) >= bound - 2 * frame_bytes, (name, label, len(out), reference, clean)
            cases += 1
            if damage.short_of_peers(len(out), reference, clean):
                short.append("%s: %s" % (name, label))
    return "%d cases, %d short of the lesser of madplay and the undamaged output (%s)" % (
        cases, len(short), "; ".join(short))


def endless_junk_on_a_pipe_ends_at_an_interrupt():
    """Two frames, then zeros without end: the resynchronisation takes input and gives no audio;
    an interrupt ends it."""
    _, path, _ = streams()[3]
    with open(path, "rb") as f:
        data = f.read()
    two_frames = data[:damage.frames(data)[2][0]]
    head = os.path.join(W, "two-frames.mp3")
    with open(head, "wb") as f:
        f.write(two_frames)
    feeder = subprocess.Popen(["cat", head, "/dev/zero"], stdout=subprocess.PIPE)
    proc = subprocess.Popen([QUOBEL, "-q", "-t", "-"], stdin=feeder.stdout, stderr=subprocess.PIPE)
    feeder.stdout.close()
    try:
        time.sleep(1.5)  # past the first second, where an interrupt would end the program anyway
        assert proc.poll() is None, "ended before the interrupt: %r" % proc.stderr.read()[-300:]
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=60)  # far beyond what it takes; only a hang reaches it
    finally:
        for p in (proc, feeder):
            if p.poll() is None:
                p.kill()
                p.wait()
    assert proc.returncode == 0, (proc.returncode, err[-300:])
    return "ended"


R.check("a reserved header field at the first, middle and last frame", damaged_header_table)
R.check("a VBR stream damaged behind its Info frame", vbr_damaged_behind_its_info_frame)
R.check("a RIFF header with a damaged data chunk", riff_header_with_a_damaged_data_chunk)
R.check("a small corpus with thirteen kinds of damage", small_corpus)
R.check("junk without end on a pipe ends at an interrupt", endless_junk_on_a_pipe_ends_at_an_interrupt)
R.finish()
