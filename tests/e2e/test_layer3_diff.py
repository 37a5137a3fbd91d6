# SPDX-License-Identifier: MIT
"""Layer III decoded against madplay: encoder-made streams (gen_mp3) at every sampling rate and
mode, writer-made streams (write_l3) with the coding tools an encoder seldom uses, and the channel
choices. The two compliance streams, where madplay is known to be wrong, are compared with their
references in test_conformance.py."""

import array
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import (FIXTURES_DIR, REFERENCE_DIR, Results, check_accuracy, compare,  # noqa: E402
                    decode_raw, madplay_raw, quobel, run, samples, tool, work_dir)

WORK = work_dir()
TABLES = REFERENCE_DIR

# Encoder-made streams: name, gen_mp3 arguments, extra madplay arguments.
ENCODED = [
    ("8000-joint", ["--rate", "8000", "--bitrate", "32"], []),
    ("11025-joint", ["--rate", "11025", "--bitrate", "32"], []),
    ("12000-joint", ["--rate", "12000", "--bitrate", "48"], []),
    ("16000-joint", ["--rate", "16000", "--bitrate", "64"], []),
    ("22050-joint", ["--rate", "22050", "--bitrate", "64"], []),
    ("24000-stereo", ["--rate", "24000", "--bitrate", "96", "--mode", "stereo"], []),
    ("32000-joint", ["--rate", "32000", "--bitrate", "96"], []),
    ("44100-joint", [], []),
    ("48000-stereo", ["--rate", "48000", "--bitrate", "192", "--mode", "stereo"], []),
    ("mono-44100", ["--mode", "mono", "--bitrate", "64"], []),
    ("mono-16000", ["--rate", "16000", "--mode", "mono", "--bitrate", "32"], []),
    ("dual-44100", ["--mode", "dual", "--bitrate", "192"], ["-S"]),
    ("crc-44100", ["--crc"], []),
    ("crc-22050-mono", ["--crc", "--rate", "22050", "--mode", "mono", "--bitrate", "40"], []),
    ("cbr-32k", ["--bitrate", "32"], []),
    ("cbr-320k", ["--bitrate", "320", "--signal", "noise"], []),
    ("vbr-q0", ["--vbr", "0"], []),
    ("vbr-q7-24000", ["--vbr", "7", "--rate", "24000"], []),
    ("transient-44100", ["--signal", "transient"], []),
    ("transient-22050", ["--signal", "transient", "--rate", "22050", "--bitrate", "64"], []),
    ("transient-8000-mono", ["--signal", "transient", "--rate", "8000", "--mode", "mono", "--bitrate", "24"], []),
    ("sweep-48000", ["--signal", "sweep", "--rate", "48000", "--bitrate", "256"], []),
    ("tone-32000-stereo", ["--signal", "tone", "--rate", "32000", "--mode", "stereo", "--bitrate", "128"], []),
]

# Writer-made streams: name, write_l3 arguments, whether madplay is a valid reference.
# Where madplay is no reference (the rows with False): mixed blocks at 8 kHz, where madplay
# switches from long to short bands at another line than the 6 long bands (72 lines) used here.
# MPEG-2 intensity stereo with positions of any width ("intensity-wide") agrees with madplay on
# these streams; the compliance stream l3-test45 below checks it against the standard as well.
WRITTEN = [
    ("long-44100", ["--profile", "long"], True),
    ("blocks-48000", ["--profile", "blocks", "--rate", "48000"], True),
    ("blocks-24000-mono", ["--profile", "blocks", "--rate", "24000", "--channels", "1"], True),
    ("mixed-44100", ["--profile", "mixed"], True),
    ("mixed-32000-mono", ["--profile", "mixed", "--rate", "32000", "--channels", "1"], True),
    ("mixed-22050", ["--profile", "mixed", "--rate", "22050"], True),
    ("mixed-11025", ["--profile", "mixed", "--rate", "11025"], True),
    ("mixed-8000", ["--profile", "mixed", "--rate", "8000"], False),
    ("ms-48000", ["--profile", "ms,blocks", "--rate", "48000"], True),
    ("intensity-44100", ["--profile", "intensity,mixed"], True),
    ("intensity-32000", ["--profile", "intensity", "--rate", "32000"], True),
    ("intensity-22050", ["--profile", "intensity,mixed", "--rate", "22050"], True),
    ("intensity-16000", ["--profile", "intensity", "--rate", "16000"], True),
    ("intensity-8000", ["--profile", "intensity,blocks", "--rate", "8000"], True),
    ("intensity-wide-24000", ["--profile", "intensity-wide,mixed", "--rate", "24000"], True),
    ("intensity-wide-12000", ["--profile", "intensity-wide", "--rate", "12000"], True),
    ("ms-intensity-44100", ["--profile", "ms-intensity,mixed"], True),
    ("ms-intensity-48000", ["--profile", "ms-intensity", "--rate", "48000"], True),
    ("ms-intensity-24000", ["--profile", "ms-intensity,blocks", "--rate", "24000"], True),
    ("scfsi-44100", ["--profile", "scfsi"], True),
    ("scfsi-32000-mono", ["--profile", "scfsi,blocks", "--rate", "32000", "--channels", "1"], True),
    ("tables-44100", ["--profile", "tables"], True),
    ("tables-48000-mono", ["--profile", "tables", "--rate", "48000", "--channels", "1"], True),
    ("tables-16000", ["--profile", "tables", "--rate", "16000"], True),
    ("preflag-44100", ["--profile", "preflag,blocks"], True),
    ("preflag-12000", ["--profile", "preflag", "--rate", "12000"], True),
    ("subblock-32000", ["--profile", "subblock", "--rate", "32000"], True),
    ("subblock-16000-mono", ["--profile", "subblock,mixed", "--rate", "16000", "--channels", "1"], True),
    ("regions-44100", ["--profile", "regions"], True),
    ("regions-8000", ["--profile", "regions", "--rate", "8000"], True),
    ("reservoir-44100", ["--profile", "reservoir"], True),
    ("reservoir-22050-mono", ["--profile", "reservoir", "--rate", "22050", "--channels", "1"], True),
    ("reservoir-8000", ["--profile", "reservoir,blocks", "--rate", "8000"], True),
    ("crc-48000", ["--profile", "all", "--rate", "48000", "--crc"], True),
    ("crc-11025-mono", ["--profile", "mixed", "--rate", "11025", "--channels", "1", "--crc"], True),
] + [("all-%d" % rate, ["--profile", "all", "--rate", str(rate), "--seed", str(rate)], rate != 8000)
     for rate in (8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000)] + [
    ("all-44100-mono", ["--profile", "all", "--channels", "1", "--seed", "5"], True),
]


def generate(name, program, args):
    path = os.path.join(WORK, name + ".mp3")
    status, out, err = run([tool(program), "-o", path] + args)
    if status != 0:
        raise AssertionError("%s failed: %s" % (program, err.decode(errors="replace")))
    return path


def differential(path, quobel_extra=(), madplay_extra=()):
    test = decode_raw(path, quobel_extra)
    reference = madplay_raw(path, WORK, madplay_extra)
    return check_accuracy(os.path.basename(path), test, reference)


def decodes_only(path):
    """Where madplay is known to be wrong: the stream decodes, and the sample counts match."""
    test = decode_raw(path)
    reference = madplay_raw(path, WORK)
    psnr, peak, na, nb = compare(test, reference)
    if na != nb:
        raise AssertionError("sample counts differ: %d/%d" % (na, nb))
    return "reference disagrees (madplay): decoded, samples %d/%d; PSNR %.1f dB, max diff %d (not asserted)" % (
        na, nb, psnr, peak)


def encoded_row(name, args, madplay_extra):
    return differential(generate("enc-" + name, "gen_mp3", args), (), madplay_extra)


def written_row(name, args, trusted):
    path = generate("wl3-" + name, "write_l3", ["--tables", TABLES, "--frames", "40"] + args)
    return differential(path) if trusted else decodes_only(path)


def mono_of(stereo):
    a = samples(stereo)
    mixed = array.array("h", ((a[i] + a[i + 1]) // 2 for i in range(0, len(a) - 1, 2)))
    return mixed.tobytes()


def channel_row(path, quobel_option, madplay_option):
    line = differential(path, [quobel_option], [madplay_option])
    if quobel_option == "-m":
        # How madplay mixes: compare its mono output with (L + R) / 2 of its stereo output.
        stereo = madplay_raw(path, WORK)
        mono = madplay_raw(path, WORK, ["--mono"])
        psnr, peak, _, _ = compare(mono, mono_of(stereo))
        line += "; madplay --mono vs (L+R)/2 of its stereo output: PSNR %.1f dB, max diff %d" % (psnr, peak)
    return line


def main():
    results = Results()
    for name, args, madplay_extra in ENCODED:
        results.check("encoded " + name, encoded_row, name, args, madplay_extra)
    for name, args, trusted in WRITTEN:
        results.check("written " + name, written_row, name, args, trusted)

    sample = os.path.join(FIXTURES_DIR, "sample.mp3")
    plain_stereo = generate("chan-stereo", "gen_mp3", ["--mode", "stereo", "--signal", "tone"])
    written = generate("chan-written", "write_l3", ["--tables", TABLES, "--profile", "all", "--frames", "40"])
    written_lsf = generate("chan-written-lsf", "write_l3",
                           ["--tables", TABLES, "--profile", "all", "--rate", "22050", "--frames", "40"])
    for path in (sample, plain_stereo, written, written_lsf):
        for quobel_option, madplay_option in (("-0", "--left"), ("-1", "--right"), ("-m", "--mono")):
            results.check("channel %s %s" % (quobel_option, os.path.basename(path)), channel_row, path,
                          quobel_option, madplay_option)

    results.finish()


if __name__ == "__main__":
    main()
