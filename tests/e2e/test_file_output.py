# SPDX-License-Identifier: MIT
"""WAV, AU and CDR output end to end: the files are read back by independent readers (the
standard library's wave and sunau modules, byte-level header checks, a G.711 mu-law decoder)
and their samples must equal the -s output of the same input in the byte order the format
fixes. Also -w to a pipe and to a redirected file, targets that cannot be written, a closed pipe
on standard output, -t and -O."""

import array
import math
import os
import signal
import struct
import subprocess
import sys
import warnings
import wave

from common import QUOBEL, FIXTURES_DIR, Results, SkipTest, decode_raw, quobel, run, swapped16, tool, work_dir

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import sunau

WORK = work_dir()
SAMPLE = os.path.join(FIXTURES_DIR, "sample.mp3")
results = Results()


def make_stream(name, *args):
    path = os.path.join(WORK, name)
    if not os.path.exists(tool("write_l12")):
        raise SkipTest("write_l12 is not built")
    status, _, err = run([tool("write_l12"), "-o", path, "--layer", "2", "--seed", "7"] + list(args))
    if status != 0:
        raise AssertionError("write_l12 failed: " + err.decode(errors="replace"))
    return path


def stereo_stream():
    return make_stream("l2_stereo_44100.mp2", "--rate", "44100", "--bitrate", "192", "--mode", "stereo",
                       "--frames", "40")


def mono_stream():
    return make_stream("l2_mono_22050.mp2", "--rate", "22050", "--bitrate", "64", "--mode", "mono",
                       "--frames", "40")


def long_stream():
    return make_stream("l2_long.mp2", "--rate", "44100", "--bitrate", "192", "--mode", "stereo",
                       "--frames", "400")


def raw_output(path, extra=()):
    data = decode_raw(path, extra)
    if not data:
        raise AssertionError("-s wrote no samples")
    return data


def quobel_raw(paths):
    status, out, err = quobel(["-q", "-s"] + paths)
    if status != 0:
        raise AssertionError("quobel -s failed: %r" % err)
    return out


def expect_status(args, status=0, **kw):
    got, out, err = quobel(args, **kw)
    if got != status:
        raise AssertionError("status %d, want %d: %s" % (got, status, err.decode(errors="replace")))
    return out, err


def check_wav_file(path, raw, channels, width, rate):
    with wave.open(path, "rb") as w:
        got = (w.getnchannels(), w.getsampwidth(), w.getframerate())
        if got != (channels, width, rate):
            raise AssertionError("wave reads %r, want %r" % (got, (channels, width, rate)))
        frames = w.readframes(w.getnframes())
    want = swapped16(raw, "little") if width == 2 else raw
    if frames != want:
        raise AssertionError("WAV samples differ from -s (%d vs %d bytes)" % (len(frames), len(want)))
    with open(path, "rb") as f:
        head = f.read(44)
    size = os.path.getsize(path)
    riff, data = struct.unpack("<I", head[4:8])[0], struct.unpack("<I", head[40:44])[0]
    if (riff, data, size) != (len(raw) + 36, len(raw), len(raw) + 44):
        raise AssertionError("sizes riff %d data %d file %d for %d sample bytes" % (riff, data, size, len(raw)))
    return "%d bytes" % len(raw)


def wav_case(stream, extra, channels, width, rate):
    def body():
        path = stream()
        out = os.path.join(WORK, "out.wav")
        raw = raw_output(path, extra)
        expect_status(["-q"] + list(extra) + ["-w", out, path])
        return check_wav_file(out, raw, channels, width, rate)
    return body


def read_au(path):
    """(header fields, sample bytes) of an AU file, checked against sunau's reading."""
    with open(path, "rb") as f:
        content = f.read()
    magic, offset, size, encoding, rate, channels = struct.unpack(">4sIIIII", content[:24])
    if magic != b".snd" or offset != 32 or content[24:32] != bytes(8):
        raise AssertionError("bad AU header %r" % content[:32])
    data = content[32:]
    if size != len(data):
        raise AssertionError("AU data size field %d for %d bytes" % (size, len(data)))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        with sunau.open(path, "rb") as au:
            if (au.getnchannels(), au.getframerate(), au.getcomptype()) != (
                    channels, rate, "ULAW" if encoding == 1 else "NONE"):
                raise AssertionError("sunau disagrees with the header")
    return encoding, rate, channels, data


MU_STEPS = 127 / math.log(256)  # mu = 255 companding over 127 steps per sign


def mu_law_byte(sample):
    """The mu-law byte of a 16-bit sample by the mu = 255 companding law, F = 127 ln(1 + 255|x|)
    / ln(256) on the 13-bit magnitude (one code per 8 sample values), positive codes from 255
    down and negative ones from 127 down."""
    index = sample >> 3
    code = int(MU_STEPS * math.log(1 + 255 * abs(index) / 4096))
    return 255 - code if index >= 0 else 127 - code


def au_linear_case(stream, extra, channels, rate):
    def body():
        path = stream()
        out = os.path.join(WORK, "out.au")
        raw = raw_output(path, extra)
        expect_status(["-q"] + list(extra) + ["--au", out, path])
        got = read_au(out)
        if got[:3] != (3, rate, channels):
            raise AssertionError("header %r" % (got[:3],))
        if got[3] != swapped16(raw, "big"):
            raise AssertionError("AU samples are not the big-endian -s samples")
        return "%d bytes" % len(raw)
    return body


# --8bit --au: the samples are mu-law. Each byte must be the companding law's code for the
# 16-bit -s sample at its place, allowing one code where rounding at a code boundary may differ
# and the full-scale negative code 0, which is written as 2.
# With two inputs the second one's fit must not fall back to unsigned 8-bit: the whole file
# follows the mu-law header.
def au_ulaw_case(inputs=1):
    path = stereo_stream()
    out = os.path.join(WORK, "out_ulaw.au")
    raw16 = array.array("h")
    raw16.frombytes(raw_output(path) if inputs == 1 else quobel_raw([path] * inputs))
    expect_status(["-q", "--8bit", "--au", out] + [path] * inputs)
    encoding, rate, channels, data = read_au(out)
    if (encoding, rate, channels) != (1, 44100, 2):
        raise AssertionError("header %r" % ((encoding, rate, channels),))
    if len(data) != len(raw16):
        raise AssertionError("%d mu-law samples for %d linear ones" % (len(data), len(raw16)))
    if len(set(raw16)) < 100:
        raise AssertionError("the input decodes to too few distinct values to compare")
    exact = 0
    for at, (byte, sample) in enumerate(zip(data, raw16)):
        want = mu_law_byte(sample)
        if want == 0:
            want = 2
        if abs(byte - want) > 1 or (byte >= 128) != (want >= 128):
            raise AssertionError("byte %d is %d, the law gives %d for sample %d" % (at, byte, want, sample))
        exact += byte == want
    return "%d samples, %d exact" % (len(data), exact)


def cdr_case(stream, duplicate):
    def body():
        path = stream()
        out = os.path.join(WORK, "out.cdr")
        # A CDR file is 44.1 kHz: a stream of another rate is converted to it.
        raw = raw_output(path, ("-r", "44100"))
        expect_status(["-q", "--cdr", out, path])
        want = swapped16(raw, "big")
        if duplicate:  # one-channel stream: every sample in both channels
            want = b"".join(want[i:i + 2] * 2 for i in range(0, len(want), 2))
        with open(out, "rb") as f:
            got = f.read()
        if got != want:
            raise AssertionError("CDR bytes differ (%d vs %d)" % (len(got), len(want)))
        return "%d bytes" % len(got)
    return body


def wav_to_pipe():
    path = stereo_stream()
    raw = raw_output(path)
    out, err = expect_status(["-q", "-w", "-", path])
    # A pipe is never rewound: the sizes say "unknown length" for streaming readers.
    if struct.unpack("<II", out[4:8] + out[40:44]) != (0xFFFFFFFF, 0xFFFFFFFF):
        raise AssertionError("unknown-length header expected, got %r" % out[:44])
    if out[44:] != swapped16(raw, "little"):
        raise AssertionError("samples after the header differ from -s")
    # The stream is valid as it is: no warning about the header that was not rewritten.
    if err != b"":
        raise AssertionError("stderr %r" % err)
    # A streaming reader on the pipe itself gets every frame.
    proc = subprocess.Popen([QUOBEL, "-q", "-w", "-", path], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    with wave.open(proc.stdout, "rb") as w:
        params = (w.getnchannels(), w.getsampwidth(), w.getframerate())
        frames = b"".join(iter(lambda: w.readframes(4096), b""))
    proc.wait(timeout=300)
    if params != (2, 2, 44100) or frames != swapped16(raw, "little"):
        raise AssertionError("streaming read: %r, %d of %d bytes" % (params, len(frames), len(raw)))


def wav_to_redirected_file():
    path = stereo_stream()
    raw = raw_output(path)
    out = os.path.join(WORK, "redirected.wav")
    with open(out, "wb") as f:
        proc = subprocess.run([QUOBEL, "-q", "-w", "-", path], stdout=f, stderr=subprocess.PIPE, timeout=300)
    if proc.returncode != 0 or proc.stderr:
        raise AssertionError("status %d, stderr %r" % (proc.returncode, proc.stderr))
    return check_wav_file(out, raw, 2, 2, 44100)


def unwritable_targets():
    path = stereo_stream()
    missing = os.path.join(WORK, "no-such-dir", "out")
    rows = [("-w", missing, "No such file or directory"), ("--au", missing, "No such file or directory"),
            ("--cdr", missing, "No such file or directory"), ("-w", WORK, "Is a directory")]
    for option, target, reason in rows:
        out, err = expect_status(["-q", option, target, path], status=1)
        if err != ("%s: %s\n" % (target, reason)).encode():
            raise AssertionError("%s %s: stderr %r" % (option, target, err))
        if out:
            raise AssertionError("%s wrote to stdout" % option)
    if os.path.exists("/dev/full"):
        _, err = expect_status(["-q", "-w", "/dev/full", path], status=1)
        if not err.endswith(b"write: No space left on device\n"):
            raise AssertionError("/dev/full: stderr %r" % err)


def closed_pipe_ends_program():
    path = long_stream()
    for args in (["-q", "-s", path], ["-q", "-w", "-", path]):
        proc = subprocess.Popen([QUOBEL] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        proc.stdout.read(100)
        proc.stdout.close()
        proc.wait(timeout=60)
        err = proc.stderr.read()
        proc.stderr.close()
        # A reader that has gone away is a write error: one message, status 1.
        if proc.returncode != 1 or err != b"write: Broken pipe\n":
            raise AssertionError("%s: status %d, %r" % (" ".join(args), proc.returncode, err))


def test_mode_writes_nothing():
    path = stereo_stream()
    cwd = os.path.join(WORK, "test-mode")
    os.makedirs(cwd, exist_ok=True)
    proc = subprocess.run([QUOBEL, "-q", "-t", path], cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=300)
    if proc.returncode != 0 or proc.stdout or proc.stderr or os.listdir(cwd):
        raise AssertionError("status %d, stdout %d bytes, stderr %r, files %r"
                             % (proc.returncode, len(proc.stdout), proc.stderr, os.listdir(cwd)))


def outfile_is_not_truncated():
    path = stereo_stream()
    raw = raw_output(path)
    out = os.path.join(WORK, "existing.raw")
    tail = b"\xAA" * 1000
    with open(out, "wb") as f:
        f.write(b"\x55" * len(raw) + tail)
    expect_status(["-q", "-O", out, path])
    with open(out, "rb") as f:
        got = f.read()
    if got != raw + tail:
        raise AssertionError("-O file holds %d bytes, want the samples then the old tail" % len(got))


results.check("WAV 16-bit stereo (Layer II)", wav_case(stereo_stream, (), 2, 2, 44100))
results.check("WAV 16-bit stereo (sample.mp3)", wav_case(lambda: SAMPLE, (), 2, 2, 44100))
results.check("WAV 16-bit mono stream", wav_case(mono_stream, (), 1, 2, 22050))
results.check("WAV 16-bit mono by -m", wav_case(stereo_stream, ("-m",), 1, 2, 44100))
results.check("WAV 8-bit unsigned", wav_case(stereo_stream, ("--8bit",), 2, 1, 44100))
results.check("AU 16-bit big-endian", au_linear_case(stereo_stream, (), 2, 44100))
results.check("AU 16-bit mono", au_linear_case(mono_stream, (), 1, 22050))
results.check("AU mu-law (--8bit)", au_ulaw_case)
results.check("AU mu-law over two inputs", lambda: au_ulaw_case(2))
results.check("CDR stereo big-endian", cdr_case(stereo_stream, False))
results.check("CDR from a one-channel stream", cdr_case(mono_stream, True))
results.check("-w - into a pipe", wav_to_pipe)
results.check("-w - into a regular file", wav_to_redirected_file)
results.check("unwritable targets", unwritable_targets)
results.check("closed pipe on stdout", closed_pipe_ends_program)
results.check("-t writes nothing", test_mode_writes_nothing)
results.check("-O keeps the existing file", outfile_is_not_truncated)
results.finish()
