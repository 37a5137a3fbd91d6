# SPDX-License-Identifier: MIT
"""Another stream inside one input: a change of version, layer, sampling frequency or channel
count between two frames is set up as the next input would be, with and without -y. The output
of the joined streams is as long as the outputs of the streams decoded alone, and each part
equals its stream decoded alone (after the first frames of a later part, where the synthesis
history and the Layer III overlap of the stream before still sound)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import MIN_PSNR_DB, Results, compare, made_by, quobel, work_dir  # noqa: E402

W = work_dir()
R = Results()
SETTLING_SAMPLES = 2304


def layer3(rate, mode="stereo", bitrate="128"):
    return made_by("gen_mp3", W, "l3_%d_%s.mp3" % (rate, mode), "--rate", str(rate), "--bitrate", bitrate,
                   "--mode", mode, "--signal", "tone", "--seconds", "1")


def layer12(layer, rate=44100, bitrate="192"):
    return made_by("write_l12", W, "l%d_%d.mp%d" % (layer, rate, layer), "--layer", str(layer), "--seed", "7",
                   "--rate", str(rate), "--bitrate", bitrate, "--frames", "30")


def decode(args):
    status, out, err = quobel(["-q", "-s"] + list(args))
    assert status == 0, (args, status, err[-300:])
    return out


def check_parts(name, got, parts, channels):
    assert len(got) == sum(len(p) for p in parts), (
        "%s: %d bytes, the streams alone give %s" % (name, len(got), " + ".join(str(len(p)) for p in parts)))
    at = 0
    for i, part in enumerate(parts):
        skip = 0 if i == 0 else SETTLING_SAMPLES * 2 * channels[i]
        psnr, peak, _, _ = compare(got[at + skip:at + len(part)], part[skip:])
        assert psnr >= MIN_PSNR_DB, "%s: part %d PSNR %.1f dB, max diff %d" % (name, i + 1, psnr, peak)
        at += len(part)


def changes_inside_one_input():
    rows = [
        # (what changes, streams, channels of each part)
        ("version (MPEG-1 to MPEG-2, same sampling index)", [layer3(44100), layer3(22050, bitrate="64")], [2, 2]),
        ("version (MPEG-2 to MPEG-2.5, same sampling index)", [layer3(22050, bitrate="64"),
                                                              layer3(11025, bitrate="32")], [2, 2]),
        ("sampling frequency", [layer3(44100), layer3(48000)], [2, 2]),
        ("channel count", [layer3(44100), layer3(44100, "mono", "64")], [2, 1]),
        ("channel count, mono first", [layer3(44100, "mono", "64"), layer3(44100)], [1, 2]),
        ("layer (II to III)", [layer12(2), layer3(44100)], [2, 2]),
        ("layer (I to II)", [layer12(1), layer12(2)], [2, 2]),
        ("layer and sampling frequency, back and forth", [layer3(44100), layer12(2, 22050, "96"), layer3(44100)],
         [2, 2, 2]),
    ]
    for what, inputs, channels in rows:
        joined = os.path.join(W, "joined.bin")
        with open(joined, "wb") as out:
            for p in inputs:
                with open(p, "rb") as f:
                    out.write(f.read())
        for options in ([], ["-y"]):
            name = "%s %s" % (" ".join(options), what)
            parts = [decode(options + [p]) for p in inputs]
            check_parts(name, decode(options + [joined]), parts, channels)
            # Verbose output names each new output set-up, as between inputs.
            status, _, err = quobel(["-v", "-s"] + options + [joined])
            between_inputs = quobel(["-v", "-s"] + options + inputs)[2].count(b"Audio: ")
            assert status == 0 and err.count(b"Audio: ") == between_inputs, (name, err[-600:])
    return "%d rows, with and without -y" % len(rows)


R.check("a change of version, layer, rate or channels inside one input", changes_inside_one_input)
R.finish()
