# SPDX-License-Identifier: MIT
"""--start and --duration end to end: on Layer I, II and III streams of MPEG-1, MPEG-2 and
MPEG-2.5, with and without gapless trimming, with -2, rate conversion and a buffer process, the
output of --start S --duration D is exactly the samples [S * rate, (S + D) * rate) of the full
decode (rounded to the nearest sample), cut inside frames; starts far into a stream (frames
passed over without decoding) and starts or ends beyond the stream included."""

import math
from fractions import Fraction

from common import Results, generated_stream, made_by, quobel, work_dir

W = work_dir()
R = Results()


def l12(name, layer, rate, channels, frames):
    mode = "mono" if channels == 1 else "stereo"
    kbps = {1: "128", 2: "64"}[layer] if rate < 32000 else {1: "256", 2: "192"}[layer]
    return made_by("write_l12", W, name, "--layer", str(layer), "--rate", str(rate), "--bitrate",
                   kbps, "--mode", mode, "--frames", str(frames), "--seed", str(rate + layer))


def l3(name, rate, channels, seconds, kbps):
    mode = "mono" if channels == 1 else "joint"
    return generated_stream(W, name, "--rate", str(rate), "--bitrate", str(kbps), "--mode", mode,
                            "--signal", "mix", "--seconds", str(seconds), "--seed", str(rate))


# (name, path, output rate, channels): Layer I and II MPEG-1 and MPEG-2, Layer III MPEG-1, 2, 2.5.
STREAMS = [
    ("Layer I, 44.1 kHz", l12("l1_44.mp1", 1, 44100, 2, 300), 44100, 2),
    ("Layer I, 22.05 kHz (MPEG-2)", l12("l1_22.mp1", 1, 22050, 1, 200), 22050, 1),
    ("Layer II, 48 kHz", l12("l2_48.mp2", 2, 48000, 2, 150), 48000, 2),
    ("Layer II, 16 kHz (MPEG-2)", l12("l2_16.mp2", 2, 16000, 2, 60), 16000, 2),
    ("Layer III, 44.1 kHz", l3("l3_44.mp3", 44100, 2, 5, 128), 44100, 2),
    ("Layer III, 22.05 kHz (MPEG-2)", l3("l3_22.mp3", 22050, 1, 5, 48), 22050, 1),
    ("Layer III, 11.025 kHz (MPEG-2.5)", l3("l3_11.mp3", 11025, 2, 5, 32), 11025, 2),
    ("Layer III, 8 kHz (MPEG-2.5)", l3("l3_8.mp3", 8000, 1, 5, 16), 8000, 1),
]

# (start, duration, the same in seconds; None: no duration): inside the first frame, across
# frame edges, far into the stream, in m:ss and h:mm:ss forms, zero length, beyond the end.
WINDOWS = [
    ("0", "0.5", "0", "0.5"),
    ("0.001", "0.0123", "0.001", "0.0123"),
    ("0.3", None, "0.3", None),
    ("1.2345", "0.7", "1.2345", "0.7"),
    ("0:03.25", "1", "3.25", "1"),
    ("0:00:02.999", "0:00.002", "2.999", "0.002"),
    ("1", "0", "1", "0"),
    ("3.9", "5", "3.9", "5"),
    ("100", "1", "100", "1"),
]


def samples_at(seconds, rate):
    """Samples in seconds (a decimal text) at rate, rounded to the nearest (halves up), exactly."""
    return math.floor(Fraction(seconds) * rate + Fraction(1, 2))


def decode(path, extra):
    status, out, err = quobel(["-q", "-s"] + extra + [path])
    assert (status, err) == (0, b""), (extra, status, err)
    return out


def windows_match_the_full_decode(path, rate, channels, extra):
    full = decode(path, extra)
    frame_bytes = 2 * channels
    checked = 0
    for start, duration, start_s, duration_s in WINDOWS:
        args = ["--start", start] + (["--duration", duration] if duration else [])
        first = samples_at(start_s, rate) * frame_bytes
        last = len(full) if duration_s is None else first + samples_at(duration_s, rate) * frame_bytes
        want = full[first:last]
        got = decode(path, extra + args)
        if got != want:
            raise AssertionError("%s %s: %d bytes, want %d (of %d)%s" % (
                " ".join(extra), " ".join(args), len(got), len(want), len(full),
                "" if len(got) != len(want) else ", same length, other samples"))
        checked += len(want) // frame_bytes
    return "%d windows, %d samples" % (len(WINDOWS), checked)


for label, path, rate, channels in STREAMS:
    R.check("%s: windows equal the full decode" % label, windows_match_the_full_decode, path, rate,
            channels, [])
# Gapless trimming off, a buffer process, and 2:1 down-sampling (the output rate counts).
L3 = STREAMS[4][1]
R.check("Layer III, --no-gapless", windows_match_the_full_decode, L3, 44100, 2, ["--no-gapless"])
R.check("Layer III, -b 64", windows_match_the_full_decode, L3, 44100, 2, ["-b", "64"])
R.check("Layer II, -b 64", windows_match_the_full_decode, STREAMS[2][1], 48000, 2, ["-b", "64"])
R.check("Layer III, -2", windows_match_the_full_decode, L3, 22050, 2, ["-2"])
R.check("Layer III, -r 48000 (rate conversion)", windows_match_the_full_decode, L3, 48000, 2,
        ["-r", "48000"])
R.check("Layer II, -r 32000 -b 64 (rate conversion, buffered)", windows_match_the_full_decode,
        STREAMS[2][1], 32000, 2, ["-r", "32000", "-b", "64"])
R.check("Layer III MPEG-2.5, --no-gapless -b 64", windows_match_the_full_decode, STREAMS[6][1],
        11025, 2, ["--no-gapless", "-b", "64"])
R.finish()
