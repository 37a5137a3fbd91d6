# SPDX-License-Identifier: MIT
"""The output reconfiguration between inputs and in the middle of a stream. When a later input
needs another rate mode while the output rate, channels and encoding stay the same, the program
must still switch writers: the output of several inputs is as long as the outputs of the inputs
decoded alone (with -r, against an ESD server at 22050 Hz, and mid-stream with -y), and the
later part equals the input decoded alone. Several inputs into one WAV, AU or CDR file keep the
file's format: each later input is converted to it, so each part of the file equals that input
decoded alone at the file's rate and channel count."""

import os
import struct
import sys
import wave

from common import MIN_PSNR_DB, Results, compare, quobel, run, tool, work_dir
from esd_peer import EsdServer, isolated_env

W = work_dir()
R = Results()
HOME = os.path.join(W, "home")
os.makedirs(HOME)
# Frames of the second part left out of the sample comparison: synthesis histories and Layer III
# overlap halves carry over from the first input, so its first slots differ from a lone decode.
SETTLING_FRAMES = 2304


def made(name, maker, *args):
    path = os.path.join(W, name)
    if not os.path.exists(path):
        status, _, err = run([tool(maker), "-o", path] + list(args))
        assert status == 0, err
    return path


def layer3(rate, mode="stereo", bitrate="128"):
    return made("l3_%d_%s.mp3" % (rate, mode), "gen_mp3", "--rate", str(rate), "--bitrate", bitrate,
                "--mode", mode, "--signal", "tone", "--seconds", "1")


def layer2(rate, mode="stereo"):
    bitrate = "192" if mode == "stereo" else "64"
    return made("l2_%d_%s.mp2" % (rate, mode), "write_l12", "--layer", "2", "--seed", "7", "--rate",
                str(rate), "--bitrate", bitrate, "--mode", mode, "--frames", "30")


def decode(args, env=None):
    status, out, err = quobel(["-q", "-s"] + list(args), env=env)
    assert status == 0, (args, status, err[-300:])
    return out


def check_parts(name, got, parts, channels):
    """got is the parts one after another: equal lengths, and each part after its first
    SETTLING_FRAMES frames at the accuracy bar."""
    assert len(got) == sum(len(p) for p in parts), (
        "%s: %d bytes, the inputs alone give %s" % (name, len(got), " + ".join(str(len(p)) for p in parts)))
    at = 0
    for i, part in enumerate(parts):
        skip = 0 if i == 0 else SETTLING_FRAMES * 2 * channels
        psnr, peak, _, _ = compare(got[at + skip:at + len(part)], part[skip:])
        assert psnr >= MIN_PSNR_DB, "%s: part %d PSNR %.1f dB, max diff %d" % (name, i + 1, psnr, peak)
        at += len(part)
    return "%d bytes" % len(got)


def rate_mode_changes_between_inputs():
    a44, b48 = layer3(44100), layer3(48000)
    d22 = layer3(22050, bitrate="64")
    rows = [
        # (options, inputs): the output rate stays, the rate mode changes
        (["-r", "48000"], [a44, b48]),   # N:M, then 1:1
        (["-r", "48000"], [b48, a44]),   # 1:1, then N:M
        (["-r", "22050"], [a44, d22]),   # 2:1, then 1:1
        (["-r", "22050"], [d22, a44]),   # 1:1, then 2:1
        (["-r", "11025"], [a44, d22]),   # 4:1, then 2:1
        (["-r", "8000"], [a44, b48]),    # N:M with two steps and two band limits
        (["-r", "8000"], [b48, a44]),
    ]
    lines = []
    for options, inputs in rows:
        name = " ".join(options + [os.path.basename(p) for p in inputs])
        parts = [decode(options + [p]) for p in inputs]
        lines.append(check_parts(name, decode(options + inputs), parts, 2))
    return "%d rows; %s" % (len(rows), lines[0])


def rate_mode_changes_mid_stream():
    """-y lets the header's rate take effect in the middle of one stream."""
    a44, b48 = layer3(44100), layer3(48000)
    joined = os.path.join(W, "a44_b48.mp3")
    with open(joined, "wb") as out:
        for p in (a44, b48):
            with open(p, "rb") as f:
                out.write(f.read())
    lines = []
    for options in (["-r", "48000"], ["-r", "8000"]):
        parts = [decode(["-y"] + options + [p]) for p in (a44, b48)]
        lines.append(check_parts(" ".join(options), decode(["-y"] + options + [joined]), parts, 2))
    return ", ".join(lines)


def rate_mode_changes_on_a_server_at_22050():
    """Without -r: a 22050 Hz server takes the 44.1 kHz input at half its rate (2:1) and the
    22.05 kHz input as it is (1:1), at the same output rate."""
    a44, d22 = layer3(44100), layer3(22050, bitrate="64")
    parts = [decode(["-2", a44]), decode([d22])]
    with EsdServer(["--rate", "22050", "--format", "0x0021"]) as server:
        status, _, err = quobel(["-q", a44, d22], env=isolated_env(HOME, ESPEAKER=server.host),
                                timeout=120)
        assert (status, err) == (0, b""), (status, err)
        server.finish()
        streams = server.streams()
    got = b"".join(pcm for _, pcm in streams)
    return check_parts("ESD at 22050", got, parts, 2)


def little_endian(data):
    return data if sys.byteorder == "little" else swapped(data)


def swapped(data):
    out = bytearray(data)
    out[0::2], out[1::2] = data[1::2], data[0::2]
    return bytes(out)


def read_wav(path):
    with wave.open(path, "rb") as w:
        return w.getframerate(), w.getnchannels(), w.readframes(w.getnframes())


def read_au(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, offset, _, encoding, rate, channels = struct.unpack(">4sIIIII", data[:24])
    assert (magic, encoding) == (b".snd", 3), (magic, encoding)
    return rate, channels, swapped(data[offset:]) if sys.byteorder == "little" else data[offset:]


def read_cdr(path):
    with open(path, "rb") as f:
        data = f.read()
    return 44100, 2, swapped(data) if sys.byteorder == "little" else data


# How each part must come out at the file's format: the input decoded alone and converted.
def as_format(rate, channels):
    return ["-r", str(rate)] + (["--stereo"] if channels == 2 else ["-m"])


def several_inputs_keep_the_file_format():
    s44, m22 = layer2(44100, "stereo"), layer2(22050, "mono")
    rows = [
        # (output option, reader, inputs, the file's rate and channels)
        ("-w", read_wav, [s44, m22], 44100, 2),
        ("-w", read_wav, [m22, s44], 22050, 1),
        ("--au", read_au, [s44, m22], 44100, 2),
        ("--au", read_au, [m22, s44], 22050, 1),
        ("--cdr", read_cdr, [s44, m22], 44100, 2),
        ("--cdr", read_cdr, [m22, s44], 44100, 2),
    ]
    # Also through the buffer process, which writes the file the player opened.
    rows += [(option, reader, inputs, rate, channels, ["-b", "64"])
             for option, reader, inputs, rate, channels in rows]
    for option, reader, inputs, rate, channels, *buffered in rows:
        extra = buffered[0] if buffered else []
        name = "%s %s %s" % (" ".join(extra), option, " ".join(os.path.basename(p) for p in inputs))
        out = os.path.join(W, "joined" + {"-w": ".wav", "--au": ".au", "--cdr": ".cdr"}[option])
        status, _, err = quobel(["-q"] + extra + [option, out] + inputs)
        assert status == 0, (name, err)
        got_rate, got_channels, data = reader(out)
        assert (got_rate, got_channels) == (rate, channels), (name, got_rate, got_channels)
        # A Layer II input decoded alone starts from the same zero history, so every part is
        # equal to the lone decode byte for byte.
        parts = [decode(as_format(rate, channels) + [p]) for p in inputs]
        want = b"".join(parts)
        assert data == want, "%s: %d bytes, the inputs alone converted give %s" % (
            name, len(data), " + ".join(str(len(p)) for p in parts))
    return "%d rows" % len(rows)


def verbose_line_says_the_input_is_fitted():
    s44, m22 = layer2(44100, "stereo"), layer2(22050, "mono")
    out = os.path.join(W, "verbose.wav")
    status, _, err = quobel(["-v", "-w", out, s44, m22])
    assert status == 0, err
    note = b"Audio: fitted to the file's format (rate 44100, channels 2)\n"
    assert err.count(note) == 1, err[-600:]
    line = err[err.index(note) + len(note):].split(b"\n")[0]
    assert line == b"Audio: 1:2.0000 conversion, rate: 44100, encoding: signed 16 bit, channels: 2", line
    return line.decode()


R.check("a rate-mode change between inputs switches the writers", rate_mode_changes_between_inputs)
R.check("a rate-mode change in the middle of a stream (-y)", rate_mode_changes_mid_stream)
R.check("a rate-mode change on an ESD server at 22050 Hz", rate_mode_changes_on_a_server_at_22050)
R.check("several inputs into one WAV, AU or CDR file keep its format", several_inputs_keep_the_file_format)
R.check("-v says a later input is fitted to the file", verbose_line_says_the_input_is_fitted)
R.finish()
