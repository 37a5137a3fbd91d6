# SPDX-License-Identifier: MIT
"""Files as encoders write them, end to end: the encoder's tag frame and gapless playback
(lengths against the encoder's input, alignment with it, every rate mode, -k, --no-gapless),
exact totals in the progress and end lines, APE tags, junk in front of the stream, and
free-format streams against their fixed bit-rate twins."""

import os
import random
import re
import subprocess
import wave

from common import (QUOBEL, Results, SkipTest, ape_tag, check_accuracy, decode_raw, madplay_raw, quobel,
                    remote_frame_lines, samples, tool, work_dir)

W = work_dir()
R = Results()


def gen_mp3(name, *args):
    """An encoder-made file with the LAME tag, and the signal it encoded (raw, host order)."""
    path = os.path.join(W, name + ".mp3")
    pcm = os.path.join(W, name + ".pcm")
    if not os.path.exists(path):
        exe = tool("gen_mp3")
        if not os.path.exists(exe):
            raise SkipTest("gen_mp3 not built")
        subprocess.run([exe, "-o", path, "--info-frame", "--pcm-out", pcm] + list(args), check=True,
                       stdout=subprocess.DEVNULL)
    return path, pcm


def writer(name, exe, *args):
    path = os.path.join(W, name)
    subprocess.run([tool(exe), "-o", path] + list(args), check=True, stdout=subprocess.DEVNULL)
    return path


def decode(path, *extra):
    return decode_raw(path, extra)


def correlation(a, b, channels, offset, count=20000, start=2000):
    """Normalised correlation of channel 0 of a and b, b shifted by offset sample frames."""
    s = sa = sb = 0.0
    for i in range(start, start + count):
        x = a[channels * i]
        y = b[channels * (i + offset)]
        s += x * y
        sa += x * x
        sb += y * y
    return s / ((sa * sb) ** 0.5 or 1.0)


# name, gen_mp3 arguments, sampling rate, channels, seconds
FILES = [
    ("cbr128", ["--bitrate", "128"], 44100, 2, 3.3),
    ("vbr44", ["--vbr", "4"], 44100, 2, 3.1),
    ("cbr320_48k", ["--rate", "48000", "--bitrate", "320"], 48000, 2, 2.2),
    ("vbr32k", ["--rate", "32000", "--vbr", "2"], 32000, 2, 2.4),
    ("mono22k", ["--rate", "22050", "--mode", "mono", "--bitrate", "64"], 22050, 1, 2.7),
    ("mono8k", ["--rate", "8000", "--mode", "mono", "--bitrate", "32"], 8000, 1, 2.9),
]


def t_gapless_lengths_and_alignment():
    lines = []
    for name, args, rate, channels, seconds in FILES:
        path, pcm = gen_mp3(name, "--signal", "tone", "--seconds", str(seconds), "--rate", str(rate), *args)
        source = samples(open(pcm, "rb").read())
        out = decode(path)
        got = samples(out)
        assert len(got) == len(source), "%s: %d samples, the encoder took %d" % (name, len(got), len(source))
        # The decoded signal lines up with the encoder's input: correlation peaks at offset 0.
        around = {off: correlation(source, got, channels, off, count=min(20000, len(source) // channels - 4000))
                  for off in (-2, -1, 0, 1, 2)}
        best = max(around, key=around.get)
        assert best == 0 and around[0] > 0.9, "%s: correlation %s" % (name, around)
        # Without gapless playback every decoded sample plays (the tag frame as a frame of
        # silence); the gapless output is a slice of it, offset by the trimmed count.
        full = decode(path, "--no-gapless")
        frame = 1152 if rate >= 32000 else 576
        head = (frame + 576 + 529) * 2 * channels  # the tag frame, encoder delay, decoder delay
        assert full[head:head + len(out)] == out, "%s: not the untrimmed decode offset by %d" % (name, head)
        lines.append("%s %d" % (name, len(got) // channels))
    return ", ".join(lines)


def t_no_gapless_plays_every_frame():
    # The reference decoder passes over the tag frame without trimming anything: --no-gapless is
    # its output behind one frame of silence (the tag frame, decoded as the frame it is).
    path, _ = gen_mp3("cbr128", "--signal", "tone", "--seconds", "3.3", "--rate", "44100", "--bitrate", "128")
    full = decode(path, "--no-gapless")
    reference = madplay_raw(path, W)
    assert full[:1152 * 4] == bytes(1152 * 4)
    return check_accuracy("--no-gapless", full[1152 * 4:], reference)


def t_rate_modes_drop_proportional_counts():
    path, pcm = gen_mp3("cbr128", "--signal", "tone", "--seconds", "3.3", "--rate", "44100", "--bitrate", "128")
    source_frames = len(samples(open(pcm, "rb").read())) // 2
    lines = []
    for flags, ratio, channels in [(["-2"], 0.5, 2), (["-4"], 0.25, 2), (["-m"], 1.0, 1), (["--8bit"], 1.0, 2),
                                   (["-m", "-2", "--8bit"], 0.5, 1)]:
        width = 1 if "--8bit" in flags else 2
        got = len(decode(path, *flags)) // (width * channels)
        want = source_frames * ratio
        assert abs(got - want) <= 1, "%s: %d sample frames, wanted %.1f" % (flags, got, want)
        lines.append("%s %d" % (" ".join(flags), got))
    # N:M: the trimmed counts are proportional, within one output sample at each end; the
    # converter's own step decides how long the rest is.
    untrimmed_in = len(decode(path, "--no-gapless")) // 4
    for rate in (32000, 48000, 8000, 22000):
        got = len(decode(path, "-r", str(rate))) // 4
        full = len(decode(path, "-r", str(rate), "--no-gapless")) // 4
        want_dropped = (untrimmed_in - source_frames) * rate / 44100.0
        assert abs((full - got) - want_dropped) <= 2, "-r %d: dropped %d, wanted %.1f" % (rate, full - got, want_dropped)
        lines.append("-r %d %d" % (rate, got))
    return ", ".join(lines)


def t_skip_leaves_start_trim_behind():
    path, pcm = gen_mp3("cbr128", "--signal", "tone", "--seconds", "3.3", "--rate", "44100", "--bitrate", "128")
    source_frames = len(samples(open(pcm, "rb").read())) // 2
    out = decode(path, "-k", "2")
    full = decode(path, "--no-gapless")
    # Frames 0 and 1 of the audio are skipped: the output starts with frame 2 (the tag frame is
    # frame 0 of the untrimmed decode), and the end trim still applies.
    start = 3 * 1152 * 4
    assert len(out) == (source_frames - (2 * 1152 - 576 - 529)) * 4, len(out)
    assert out[4 * 1152:] == full[start + 4 * 1152:start + len(out)], "not frame 2 onwards"
    # -n counts audio frames: -n 3 plays three of them, less the start trim.
    assert len(decode(path, "-n", "3")) == (3 * 1152 - 576 - 529) * 4


def t_cut_stream_and_file_outputs():
    path, pcm = gen_mp3("cbr128", "--signal", "tone", "--seconds", "3.3", "--rate", "44100", "--bitrate", "128")
    source_bytes = len(open(pcm, "rb").read())
    # A stream cut before its end (read from a pipe, which cannot hold the counts against a
    # length): only the start trim applies, nothing else is lost.
    cut = os.path.join(W, "cut.mp3")
    data = open(path, "rb").read()[:417 * 60]
    open(cut, "wb").write(data)
    full = decode(cut, "--no-gapless")
    # (From a pipe the cut-off last frame is completed with zeros and played as well.)
    status, piped_full, err = quobel(["-q", "-s", "--no-gapless", "-"], input_bytes=data)
    assert status == 0, err
    status, out, err = quobel(["-q", "-s", "-"], input_bytes=data)
    assert status == 0, err
    head = (1152 + 576 + 529) * 4
    assert out == piped_full[head:], "cut stream: %d bytes, untrimmed %d" % (len(out), len(piped_full))
    # The same cut file: its tag frame's byte count lies beyond the file, so its counts and
    # delays are not trusted; only the tag frame itself is not played.
    assert decode(cut) == full[1152 * 4:]
    # WAV output holds exactly the encoder's input.
    wav = os.path.join(W, "out.wav")
    status, _, err = quobel(["-q", "-w", wav, path])
    assert status == 0, err
    with wave.open(wav) as w:
        assert w.getnframes() * 4 == source_bytes, (w.getnframes(), source_bytes)
        assert w.readframes(w.getnframes()) == decode(path)


def t_long_help_lists_no_gapless():
    status, _, err = quobel(["--longhelp"])
    assert status == 0, status
    assert b"\n        --no-gapless       Play encoder delay and padding too\n" in err, err


def progress_lines(path, *extra):
    status, _, err = quobel(["-t", "-v"] + list(extra) + [path])
    assert status == 0, err
    text = err.decode()
    lines = re.findall(r"Frame#\s+(\d+) \[\s*(\d+)\], Time: (\d+):(\d+)\.(\d+) \[(\d+):(\d+)\.(\d+)\]", text)
    end = re.search(r"\[(\d+):(\d+)\] Decoding of", text)
    return [tuple(int(x) for x in line) for line in lines], (int(end.group(1)) * 60 + int(end.group(2)))


def t_exact_totals():
    lines = []
    for name, args, rate, channels, seconds in FILES:
        path, pcm = gen_mp3(name, "--signal", "tone", "--seconds", str(seconds), "--rate", str(rate), *args)
        true_seconds = len(samples(open(pcm, "rb").read())) / channels / rate
        frame_seconds = (1152 if rate >= 32000 else 576) / rate
        progress, end_seconds = progress_lines(path)
        first = progress[0]
        total = first[2] * 60 + first[3] + first[4] / 100 + first[5] * 60 + first[6] + first[7] / 100
        assert abs(total - true_seconds) <= frame_seconds, "%s: total %.2f, true %.2f" % (name, total, true_seconds)
        last = progress[-1]
        assert last[1] == 0 and last[0] == first[0] + first[1], "%s: frames %s .. %s" % (name, first, last)
        assert abs(last[2] * 60 + last[3] + last[4] / 100 - true_seconds) <= 0.011, "%s: end %s" % (name, last)
        assert end_seconds == int(true_seconds), "%s: end line %d" % (name, end_seconds)
        lines.append("%s %.2f s" % (name, total))
    return ", ".join(lines)


def t_positions_count_from_the_first_audio_frame():
    # A file without a tag frame behind a 200 KB ID3v2 tag (a picture): the first progress line
    # stands at the first frame, and the frames left are those of the audio alone.
    path = os.path.join(W, "plain.mp3")
    subprocess.run([tool("gen_mp3"), "-o", path, "--seconds", "3", "--bitrate", "128"], check=True,
                   stdout=subprocess.DEVNULL)
    audio = open(path, "rb").read()
    size = 200000
    tag = b"ID3\x04\x00\x00" + bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    tagged = os.path.join(W, "tagged.mp3")
    open(tagged, "wb").write(tag + bytes(size) + audio)
    plain_lines, _ = progress_lines(path)
    tagged_lines, _ = progress_lines(tagged)
    assert tagged_lines == plain_lines, (tagged_lines[:2], plain_lines[:2])
    assert tagged_lines[0][0] == 0 and tagged_lines[0][2:5] == (0, 0, 0), tagged_lines[0]


def t_end_line_and_frame_report_agree():
    lines = []
    for name, args, rate, channels, seconds in FILES[:2]:
        path, pcm = gen_mp3(name, "--signal", "tone", "--seconds", str(seconds), "--rate", str(rate), *args)
        true_seconds = len(samples(open(pcm, "rb").read())) / channels / rate
        _, end_seconds = progress_lines(path)
        reports = remote_frame_lines(path)
        first, last = reports[0], reports[-1]
        assert first[0] == 1 and first[0] + first[1] == last[0] and last[1] == 0, (first, last)
        assert abs(first[2] + first[3] - true_seconds) <= 0.01, "%s: total %s" % (name, first)
        assert abs(last[2] - true_seconds) <= 0.01 and int(last[2]) == end_seconds, (name, last, end_seconds)
        # JUMP moves within the frames the tag frame counts; beyond them the stream has ended.
        jumped = remote_frame_lines(path, "JUMP 100")
        assert jumped[0][:2] == (101, last[0] - 101) and jumped[-1] == last, (jumped[0], jumped[-1])
        assert remote_frame_lines(path, "JUMP +100000") == []
        # JUMP past the start leaves the start trim behind, as -k does; the end trim stays.
        wav = os.path.join(W, "jump.wav")
        remote_frame_lines(path, "JUMP 2", output=("-w", wav))
        with wave.open(wav) as w:
            assert w.readframes(w.getnframes()) == decode(path, "-k", "2"), name
        lines.append("%s: %d frames, %.2f s" % (name, last[0], last[2]))
    return ", ".join(lines)


ID3V1 = b"TAG" + b"A title".ljust(30, b"\0") + bytes(94) + b"\x0c"


def t_ape_tags_are_passed_over():
    path, _ = gen_mp3("cbr128", "--signal", "tone", "--seconds", "3.3", "--rate", "44100", "--bitrate", "128")
    stream = open(path, "rb").read()
    clean = decode(path)
    tag = ape_tag([(b"Title", b"A song"), (b"Cover Art (Front)", bytes(range(256)) * 40)])
    old = ape_tag([(b"Artist", b"Someone")], header=False, version=1000)
    cases = [
        ("APE tag at the end", stream + tag),
        ("APE tag before an ID3v1 tag", stream + tag + ID3V1),
        ("footer-only APE tag before an ID3v1 tag", stream + old + ID3V1),
        ("leading APE tag", tag + stream),
    ]
    for name, data in cases:
        p = os.path.join(W, "ape.mp3")
        open(p, "wb").write(data)
        for via_pipe in (False, True):
            # A pipe has no end to look at: a footer-only tag's items are junk there, and an
            # ID3v1 tag in a stream is reported as it is met (not the APE tag's business).
            if via_pipe and (name.startswith("footer-only") or data.endswith(ID3V1)):
                continue
            args = [QUOBEL, "-s", "-" if via_pipe else p]
            proc = subprocess.run(args, input=data if via_pipe else None, capture_output=True, timeout=60)
            assert proc.returncode == 0, proc.stderr
            assert proc.stdout == clean, "%s%s: not the clean decode" % (name, " (pipe)" if via_pipe else "")
            bad = [l for l in proc.stderr.decode().splitlines()
                   if "Illegal" in l or "Skipped" in l or "Junk" in l]
            assert not bad, "%s: %s" % (name, bad)
    # A damaged footer (a size beyond the file) is not followed: nothing crashes, all audio plays.
    damaged = bytearray(tag)
    damaged[-20:-16] = (0x7FFFFFF0).to_bytes(4, "little")
    p = os.path.join(W, "ape-damaged.mp3")
    open(p, "wb").write(stream + bytes(damaged))
    status, out, err = quobel(["-q", "-s", p])
    assert status == 0 and out == clean, err


def t_junk_before_stream():
    path, _ = gen_mp3("cbr128", "--signal", "tone", "--seconds", "3.3", "--rate", "44100", "--bitrate", "128")
    stream = open(path, "rb").read()
    clean = decode(path)
    rng = random.Random(15)
    for kib in (4, 16, 60):
        junk = bytes(rng.getrandbits(8) for _ in range(kib * 1024))
        p = os.path.join(W, "junk%d.mp3" % kib)
        open(p, "wb").write(junk + stream)
        for via_pipe in (False, True):
            proc = subprocess.run([QUOBEL, "-q", "-s", "-" if via_pipe else p],
                                  input=junk + stream if via_pipe else None, capture_output=True, timeout=60)
            assert proc.returncode == 0, proc.stderr
            assert proc.stdout == clean, "%d KiB of junk%s: %d bytes, clean %d" % (
                kib, " (pipe)" if via_pipe else "", len(proc.stdout), len(clean))


def t_free_format_equals_fixed_twin():
    lines = []
    cases = [
        ("write_l3", "l3 joint", ["--profile", "all", "--frames", "40", "--bitrate", "256"]),
        ("write_l3", "l3 crc", ["--profile", "all", "--frames", "40", "--bitrate", "320", "--crc"]),
        ("write_l3", "l3 padding switching", ["--profile", "long", "--frames", "30", "--bitrate", "192",
                                              "--padding", "alternate"]),
        ("write_l3", "l3 mpeg-2 mono", ["--rate", "22050", "--channels", "1", "--frames", "30", "--bitrate", "64"]),
        ("write_l12", "l2 stereo", ["--layer", "2", "--frames", "40", "--bitrate", "192"]),
        ("write_l12", "l2 crc", ["--layer", "2", "--frames", "40", "--bitrate", "384", "--crc"]),
        ("write_l12", "l2 padding switching", ["--layer", "2", "--frames", "40", "--bitrate", "224",
                                               "--padding", "alternate"]),
        ("write_l12", "l2 mono 32 kHz", ["--layer", "2", "--frames", "30", "--rate", "32000", "--mode", "mono",
                                         "--bitrate", "48"]),
        ("write_l12", "l1", ["--layer", "1", "--frames", "40", "--bitrate", "384", "--padding", "alternate"]),
    ]
    for exe, name, args in cases:
        if not os.path.exists(tool(exe)):
            raise SkipTest(exe + " not built")
        fixed = writer("fixed.bin", exe, *args)
        free = writer("free.bin", exe, "--free-format", *args)
        a, b = decode(fixed), decode(free)
        assert len(a) > 0 and a == b, "%s: free format %d bytes, fixed %d" % (name, len(b), len(a))
        status, _, err = quobel(["-t", free])
        assert status == 0 and b"Free format" not in err, err
        lines.append(name)
    # Bit rates beyond the table, as encoders write free format: against the reference decoder.
    for kbps in (400, 500):
        free = writer("free.bin", "write_l3", "--free-kbps", str(kbps), "--profile", "all", "--frames", "30")
        lines.append(check_accuracy("l3 %d kbit/s" % kbps, decode(free), madplay_raw(free, W)))
        status, _, err = quobel(["-t", free])
        assert ("MPEG 1.0 layer III, %d kbit/s, 44100 Hz" % kbps).encode() in err, err
    # The bit rate shown is the one the frame length gives.
    free = writer("free.bin", "write_l3", "--free-format", "--profile", "long", "--frames", "20", "--bitrate", "320")
    status, _, err = quobel(["-t", free])
    assert b"MPEG 1.0 layer III, 320 kbit/s, 44100 Hz" in err, err
    return ", ".join(lines)


for name, fn in [
    ("gapless: lengths and alignment with the encoder's input", t_gapless_lengths_and_alignment),
    ("--no-gapless plays every decoded sample", t_no_gapless_plays_every_frame),
    ("gapless in every rate mode", t_rate_modes_drop_proportional_counts),
    ("-k and -n with gapless playback", t_skip_leaves_start_trim_behind),
    ("a cut stream loses only the start trim; WAV output", t_cut_stream_and_file_outputs),
    ("--longhelp lists --no-gapless", t_long_help_lists_no_gapless),
    ("exact totals in the progress and end lines", t_exact_totals),
    ("the end line and the remote control's frame report agree", t_end_line_and_frame_report_agree),
    ("positions count from the first audio frame", t_positions_count_from_the_first_audio_frame),
    ("APE tags are passed over silently", t_ape_tags_are_passed_over),
    ("junk in front of the stream", t_junk_before_stream),
    ("free format equals the fixed bit-rate twin", t_free_format_equals_fixed_twin),
]:
    R.check(name, fn)
R.finish()
