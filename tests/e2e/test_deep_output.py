# SPDX-License-Identifier: MIT
"""Output deeper than 16 bits (--bits 24, --bits 32, --float) on raw output and in WAV and AU
files: the files as Python's wave and sunau modules read them (integers) and as the float
reader below reads them (WAV format tag 3, AU encoding 6); the samples of every standard
compliance stream, whose top 16 bits agree with the 16-bit output within one step and which are
no further from the reference decoder's output than the 16-bit samples (rounded to 16 bits; see
TIE_ROUNDING_DB for 24 bits); the 16-bit output left
as it was; and the outputs that stay at 16 bits (CDR files)."""

import array
import math
import os
import struct
import sunau
import sys
import wave

from common import Results, compare, compliance_stream, made_by, quobel, work_dir

W = work_dir()
R = Results()

TIE_ROUNDING_DB = 1.0
NEAR_TIE_DB = 0.05

# (option, bytes a sample, WAV format tag, AU encoding)
DEPTHS = [
    (["--bits", "24"], 3, 1, 4),
    (["--bits", "32"], 4, 1, 5),
    (["--float"], 4, 3, 6),
]


def run_ok(args):
    status, out, err = quobel(args)
    assert status == 0, (args, status, err[-300:])
    return out, err


def sixteen_bit_units(data, width, is_float, order=sys.byteorder):
    """The samples of data (width bytes each, byte order order) in 16-bit units."""
    if is_float:
        a = array.array("f")
        a.frombytes(data)
        if order != sys.byteorder:
            a.byteswap()
        return [v * 32768.0 for v in a]
    scale = float(1 << (8 * width - 16))
    return [int.from_bytes(data[i:i + width], order, signed=True) / scale
            for i in range(0, len(data) - width + 1, width)]


def read_float_wav(path):
    """(format tag, channels, rate, bits, data) of a WAV file, chunk by chunk (RIFF)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", data[:12]
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt ":
            tag, channels, rate, byte_rate, align, bits = struct.unpack("<HHIIHH", body[:16])
            assert byte_rate == rate * align and align == channels * bits // 8, (byte_rate, align)
            fmt = (tag, channels, rate, bits)
        elif kind == b"data":
            samples = body
        at += 8 + size + (size & 1)
    return fmt + (samples,)


def read_au(path):
    """(encoding, rate, channels, data) of an AU file (big-endian header and samples)."""
    with open(path, "rb") as f:
        data = f.read()
    magic, offset, size, encoding, rate, channels = struct.unpack(">4sIIIII", data[:24])
    assert magic == b".snd", magic
    body = data[offset:]
    assert size == len(body), (size, len(body))
    return encoding, rate, channels, body


def stream():
    return made_by("gen_mp3", W, "mix.mp3", "--rate", "44100", "--bitrate", "192", "--mode", "joint",
                   "--signal", "mix", "--seconds", "1")


def raw_and_files_agree():
    """Raw, WAV and AU output of each depth hold the same samples; the readers of Python (wave
    and sunau for the integers) and the float reader here take the files."""
    path = stream()
    sixteen, _ = run_ok(["-q", "-s", path])
    lines = []
    for option, width, tag, encoding in DEPTHS:
        is_float = option == ["--float"]
        name = " ".join(option)
        raw, _ = run_ok(["-q", "-s"] + option + [path])
        assert len(raw) == len(sixteen) // 2 * width, (name, len(raw), len(sixteen))
        samples = sixteen_bit_units(raw, width, is_float)
        wav_path = os.path.join(W, "out.wav")
        run_ok(["-q"] + option + ["-w", wav_path, path])
        got_tag, channels, rate, bits, data = read_float_wav(wav_path)
        assert (got_tag, channels, rate, bits) == (tag, 2, 44100, 8 * width), (name, got_tag, bits)
        assert sixteen_bit_units(data, width, is_float, "little") == samples, name
        au_path = os.path.join(W, "out.au")
        run_ok(["-q"] + option + ["--au", au_path, path])
        got_encoding, rate, channels, data = read_au(au_path)
        assert (got_encoding, rate, channels) == (encoding, 44100, 2), (name, got_encoding)
        assert sixteen_bit_units(data, width, is_float, "big") == samples, name
        if not is_float:
            with wave.open(wav_path, "rb") as w:
                assert (w.getsampwidth(), w.getnchannels(), w.getframerate()) == (width, 2, 44100)
                assert sixteen_bit_units(w.readframes(w.getnframes()), width, False, "little") == samples
            with sunau.open(au_path, "rb") as a:
                assert (a.getsampwidth(), a.getnchannels(), a.getframerate()) == (width, 2, 44100)
                assert sixteen_bit_units(a.readframes(a.getnframes()), width, False, "big") == samples
        # The same signal: within one step of the 16-bit samples, and more than 16 bits of it.
        reference = array.array("h")
        reference.frombytes(sixteen)
        worst = max(abs(s - r) for s, r in zip(samples, reference))
        assert worst <= 1.0, (name, worst)
        assert any(s != int(s) for s in samples), (name, "no bits below the 16th")
        lines.append("%s: %d bytes, largest difference to 16 bits %.3f" % (name, len(raw), worst))
    return "; ".join(lines)


def sixteen_bits_unchanged_and_cdr_stays_16_bit():
    """The default and --bits 16 give the same bytes; a CDR file ignores the deeper request."""
    path = stream()
    sixteen, _ = run_ok(["-q", "-s", path])
    assert run_ok(["-q", "-s", "--bits", "16", path])[0] == sixteen
    plain = os.path.join(W, "plain.cdr")
    deep = os.path.join(W, "deep.cdr")
    run_ok(["-q", "--cdr", plain, path])
    run_ok(["-q", "--bits", "24", "--cdr", deep, path])
    with open(plain, "rb") as a, open(deep, "rb") as b:
        assert a.read() == b.read()
    return "%d bytes" % len(sixteen)


def compliance_streams():
    """Every compliance stream: each deeper sample rounded to 16 bits is within one step of the
    16-bit output, and no further from the reference output than it (PSNR at 32767 full scale)."""
    lines = []
    for name, allowed_missing in (("l3-si_huff", 1152), ("l3-test45", 0)):
        bitstream, reference = compliance_stream(name)
        if sys.byteorder != "little":
            a = array.array("h")
            a.frombytes(reference)
            a.byteswap()
            reference = a.tobytes()
        sixteen, _ = run_ok(["-q", "-s", bitstream])
        assert 0 <= (len(sixteen) - len(reference)) // 2 <= allowed_missing, name
        sixteen = sixteen[:len(reference)]
        psnr16 = compare(sixteen, reference)[0]
        base = array.array("h")
        base.frombytes(sixteen)
        for option, width, _, _ in DEPTHS:
            raw, _ = run_ok(["-q", "-s"] + option + [bitstream])
            samples = sixteen_bit_units(raw, width, option == ["--float"])[:len(base)]
            rounded = array.array("h", (max(-32768, min(32767, round(v))) for v in samples))
            worst = max(abs(a - b) for a, b in zip(rounded, base))
            assert worst <= 1, (name, option, worst)
            psnr = compare(rounded.tobytes(), reference)[0]
            # The 16-bit output rounds sums of the single-precision 1:1 windowing, the deeper
            # ones are the double-precision sums: the two round apart next to a half step, as
            # often to the reference's side as away from it (NEAR_TIE_DB). A 24-bit sample that
            # lies exactly half a 16-bit step from two neighbours (one in 256) does not say
            # which one the exact sum rounds to: those ties cost up to TIE_ROUNDING_DB.
            allowance = TIE_ROUNDING_DB if width == 3 else NEAR_TIE_DB
            assert psnr >= psnr16 - allowance, (name, option, psnr, psnr16)
            # For the report: the deeper samples themselves against the 16-bit reference.
            err = sum((v - r) ** 2 for v, r in zip(samples, array.array("h", reference)))
            exact = 10 * math.log10(32767.0 ** 2 / (err / len(samples)))
            lines.append("%s %s: PSNR %.1f dB (16-bit %.1f, unrounded %.1f)" % (
                name, " ".join(option), psnr, psnr16, exact))
    return "; ".join(lines)


R.check("raw, WAV and AU output at 24 and 32 bits and in float", raw_and_files_agree)
R.check("16-bit output unchanged; CDR stays 16-bit", sixteen_bits_unchanged_and_cdr_stays_16_bit)
R.check("compliance streams at 24 and 32 bits and in float", compliance_streams)
R.finish()
