# SPDX-License-Identifier: MIT
"""N:M rate conversion (-r) measured as a listener would: the SINAD of a 1 kHz tone at -6 dBFS
and of an exponential sweep, 44.1 -> 48, 48 -> 44.1, 32 -> 44.1, 22.05 -> 48 and 44.1 -> 8 kHz,
against the same stream decoded 1:1 (at least 90 dB, or within 3 dB of the 1:1 decode where the
encoding itself limits it), the pass band up to 90% of the lower Nyquist frequency, images and
aliases, the alignment with the 1:1 decode (no delay), and the output length: the input's times
the ratio, within one sample, with gapless trimming, -k/-n and several inputs. The figures come
from a least-squares sine fit and a windowed single-frequency DFT, written out here."""

import array
import math
import os
import struct
import wave

from common import Results, made_by, quobel, work_dir

W = work_dir()
R = Results()

PAIRS = [(44100, 48000), (48000, 44100), (32000, 44100), (22050, 48000), (44100, 8000)]
MIN_SINAD_DB = 90.0
MARGIN_DB = 3.0          # below the 1:1 decode, where the encoding limits both
PASS_BAND_DB = 0.1
MIN_REJECTION_DB = 90.0


def stream(rate, signal, hz=1000, seconds="1"):
    bitrate = "160" if rate < 32000 else "320"
    return made_by("gen_mp3", W, "%s_%d_%d_%s.mp3" % (signal, rate, hz, seconds), "--rate", str(rate),
                   "--bitrate", bitrate, "--mode", "stereo", "--signal", signal, "--tone-hz", str(hz),
                   "--seconds", seconds, "--info-frame")


def decode(path, extra=(), float_output=False):
    """Channel 0 of the decode, in 16-bit units."""
    args = ["-q", "-s"] + (["--float"] if float_output else []) + list(extra) + [path]
    status, out, err = quobel(args)
    assert status == 0 and err == b"", (args, status, err)
    if float_output:
        a = array.array("f")
        a.frombytes(out)
        return [v * 32768.0 for v in a[0::2]]
    a = array.array("h")
    a.frombytes(out)
    return list(a[0::2])


def sine_fit(x, rate, hz, start):
    """Least-squares fit of a*cos + b*sin + c at hz to x (sample n at time (start + n) / rate):
    (SINAD in dB, amplitude, phase at time 0)."""
    w = 2 * math.pi * hz / rate
    scc = sss = scs = sc = ss = sx = sxc = sxs = 0.0
    n = len(x)
    for i, v in enumerate(x):
        c, s = math.cos(w * (start + i)), math.sin(w * (start + i))
        scc += c * c
        sss += s * s
        scs += c * s
        sc += c
        ss += s
        sxc += v * c
        sxs += v * s
        sx += v
    m = [[scc, scs, sc, sxc], [scs, sss, ss, sxs], [sc, ss, n, sx]]
    for i in range(3):  # Gauss-Jordan on the normal equations
        p = max(range(i, 3), key=lambda r: abs(m[r][i]))
        m[i], m[p] = m[p], m[i]
        for r in range(3):
            if r != i:
                f = m[r][i] / m[i][i]
                m[r] = [a - f * b for a, b in zip(m[r], m[i])]
    a, b, dc = (m[i][3] / m[i][i] for i in range(3))
    sig = err = 0.0
    for i, v in enumerate(x):
        model = a * math.cos(w * (start + i)) + b * math.sin(w * (start + i)) + dc
        sig += model * model
        err += (v - model) ** 2
    return 10 * math.log10(sig / err), math.hypot(a, b), math.atan2(-b, a)


def level_at(x, rate, hz):
    """Amplitude of the component at hz (Hann-windowed DFT at exactly hz)."""
    w = 2 * math.pi * hz / rate
    n = len(x)
    re = im = wsum = 0.0
    for i, v in enumerate(x):
        h = 0.5 - 0.5 * math.cos(2 * math.pi * i / (n - 1))
        re += h * v * math.cos(w * i)
        im += h * v * math.sin(w * i)
        wsum += h
    return 2 * math.hypot(re, im) / wsum


def middle(x, rate):
    """Half a second from the middle of the output, clear of start-up and end."""
    start = max(len(x) // 2 - rate // 4, 0)
    return start, x[start:start + rate // 2]


def tone_figures(path, stream_rate, rate, hz, float_output):
    """(SINAD, amplitude, phase) of the tone at rate, decoded 1:1 (rate == stream_rate) or
    converted."""
    extra = [] if rate == stream_rate else ["-r", str(rate)]
    x = decode(path, extra, float_output)
    start, seg = middle(x, rate)
    return sine_fit(seg, rate, hz, start)


def tone_sinad():
    lines = []
    for stream_rate, rate in PAIRS:
        path = stream(stream_rate, "centre-tone")
        for float_output in (False, True):
            ref_sinad, ref_amp, ref_phase = tone_figures(path, stream_rate, stream_rate, 1000, float_output)
            sinad, amp, phase = tone_figures(path, stream_rate, rate, 1000, float_output)
            name = "%d->%d%s" % (stream_rate, rate, " float" if float_output else "")
            assert sinad >= min(MIN_SINAD_DB, ref_sinad - MARGIN_DB), (name, sinad, ref_sinad)
            assert abs(20 * math.log10(amp / ref_amp)) < PASS_BAND_DB, (name, amp, ref_amp)
            # Aligned with the 1:1 decode: the same phase at the same time, within a hundredth
            # of an input sample.
            offset = (phase - ref_phase + math.pi) % (2 * math.pi) - math.pi
            assert abs(offset / (2 * math.pi * 1000) * stream_rate) < 0.01, (name, offset)
            lines.append("%s %.1f dB (1:1 %.1f)" % (name, sinad, ref_sinad))
    return ", ".join(lines)


def sweep_sinad():
    """The sweep of the stream tool (40 Hz to 0.45 x the stream's rate, over the stream's two
    seconds), against its formula at the output's sample times, while it is below 0.8 x the
    lower Nyquist frequency (the gapless trim puts output time 0 at the encoder's first sample)."""
    lines = []
    for stream_rate, rate in PAIRS:
        path = stream(stream_rate, "sweep", seconds="2")
        f0, f1 = 40.0, 0.45 * stream_rate
        k = math.log(f1 / f0) / 2.0
        f_max = 0.8 * min(stream_rate, rate) / 2
        t_end = math.log(f_max / f0) / k if f_max < f1 else 2.0

        def sinad_at(out_rate, extra):
            x = decode(path, extra, float_output=True)
            sig = err = 0.0
            for n in range(int(0.05 * out_rate), min(len(x), int(t_end * out_rate))):
                ref = 16000.0 * math.sin(2 * math.pi * f0 * (math.exp(k * n / out_rate) - 1) / k)
                sig += ref * ref
                err += (x[n] - ref) ** 2
            return 10 * math.log10(sig / err)

        ref_sinad = sinad_at(stream_rate, [])
        sinad = sinad_at(rate, ["-r", str(rate)])
        name = "%d->%d" % (stream_rate, rate)
        assert sinad >= min(MIN_SINAD_DB, ref_sinad - MARGIN_DB), (name, sinad, ref_sinad)
        lines.append("%s %.1f dB (1:1 %.1f)" % (name, sinad, ref_sinad))
    return ", ".join(lines)


def pass_band_is_flat():
    """A tone at 90% of the lower Nyquist frequency keeps its 1:1 level within 0.1 dB."""
    lines = []
    for stream_rate, rate in PAIRS:
        hz = int(0.9 * min(stream_rate, rate) / 2)
        path = stream(stream_rate, "centre-tone", hz)
        _, ref_amp, _ = tone_figures(path, stream_rate, stream_rate, hz, True)
        _, amp, _ = tone_figures(path, stream_rate, rate, hz, True)
        assert ref_amp > 1000, (stream_rate, hz, "the encoder kept too little of the tone", ref_amp)
        db = 20 * math.log10(amp / ref_amp)
        assert abs(db) < PASS_BAND_DB, (stream_rate, rate, hz, db)
        lines.append("%d->%d %d Hz %+.3f dB" % (stream_rate, rate, hz, db))
    return ", ".join(lines)


# (stream rate, output rate, tone, where its image or alias lands in the output): images of
# up-conversion, and aliases of tones above the new Nyquist frequency in down-conversion.
SPURIOUS = [
    (22050, 48000, 9000, 22050 - 9000),
    (32000, 44100, 13000, 32000 - 13000),
    (44100, 8000, 6000, 8000 - 6000),
    (44100, 8000, 5000, 8000 - 5000),
    (48000, 32000, 19000, 32000 - 19000),
]


def images_and_aliases_are_rejected():
    lines = []
    for stream_rate, rate, hz, spurious_hz in SPURIOUS:
        path = stream(stream_rate, "centre-tone", hz)
        tone = level_at(middle(decode(path, [], True), stream_rate)[1], stream_rate, hz)
        assert tone > 1000, (stream_rate, hz, tone)
        out = middle(decode(path, ["-r", str(rate)], True), rate)[1]
        db = 20 * math.log10(max(level_at(out, rate, spurious_hz), 1e-9) / tone)
        assert db <= -MIN_REJECTION_DB, (stream_rate, rate, hz, spurious_hz, db)
        lines.append("%d->%d %d Hz at %d Hz: %.0f dB" % (stream_rate, rate, hz, spurious_hz, db))
    return ", ".join(lines)


def frames_of(data, channels=2, width=2):
    return len(data) // (channels * width)


def raw(path, extra):
    status, out, err = quobel(["-q", "-s"] + list(extra) + [path])
    assert status == 0, (extra, err)
    return out


def lengths_follow_the_ratio():
    """Output frames = input frames x ratio within one, for gapless trimmed streams, with -k and
    -n, and for several inputs (each its own signal) into one WAV file."""
    lines = []
    a44 = stream(44100, "centre-tone")
    b48 = stream(48000, "centre-tone")
    for path, stream_rate in ((a44, 44100), (b48, 48000)):
        for extra in ([], ["-k", "5", "-n", "20"], ["--no-gapless"], ["-k", "3"]):
            n = frames_of(raw(path, extra))
            for rate in (48000, 44100, 8000, 32000, 96000 - 1):
                if rate == stream_rate or rate > 8 * stream_rate:
                    continue
                got = frames_of(raw(path, extra + ["-r", str(rate)]))
                want = n * rate / stream_rate
                assert abs(got - want) <= 1, (stream_rate, rate, extra, got, want)
        lines.append("%d Hz" % stream_rate)
    out = os.path.join(W, "two.wav")
    status, _, err = quobel(["-q", "-r", "32000", "-w", out, a44, b48])
    assert status == 0, err
    with wave.open(out, "rb") as w:
        got = w.getnframes()
        assert w.getframerate() == 32000
    want = frames_of(raw(a44, [])) * 32000 / 44100 + frames_of(raw(b48, [])) * 32000 / 48000
    assert abs(got - want) <= 2, (got, want)
    lines.append("two inputs into one WAV: %d frames (%.1f)" % (got, want))
    return ", ".join(lines)


def clipping_is_counted_and_float_clips_nothing():
    """-c counts the samples that saturate at the output's width: with -f 98304 (three times the
    scale) the 16-bit count is the number of float samples beyond the 16-bit range; the 24-bit
    count is the same; float output reports nothing. (Without gapless trimming: the 16-bit
    writers count what the trim drops after them.)"""
    path = stream(44100, "centre-tone")

    def beyond_16_bits(extra):
        status, out, _ = quobel(["-q", "-s", "--no-gapless", "--float", "-f", "98304"] + extra + [path])
        assert status == 0
        a = array.array("f")
        a.frombytes(out)
        assert max(abs(v) for v in a) > 1.1
        return sum(1 for v in a if round(v * 32768.0) > 32767 or round(v * 32768.0) < -32768)

    def reported(extra):
        status, _, err = quobel(["-q", "-c", "-s", "--no-gapless", "-f", "98304"] + extra + [path])
        assert status == 0, err
        lines = err.decode().splitlines()
        assert all(line.endswith(" samples clipped") for line in lines), lines[:3]
        return sum(int(line.split()[0]) for line in lines)

    beyond = beyond_16_bits([])
    assert beyond > 1000, beyond
    assert reported([]) == beyond, (reported([]), beyond)
    assert reported(["--bits", "24"]) == beyond
    assert reported(["--float"]) == 0
    # After conversion the count is that of the converted signal.
    converted = reported(["-r", "48000"])
    assert converted == beyond_16_bits(["-r", "48000"]), converted
    assert reported(["-r", "48000", "--float"]) == 0
    return "%d clipped at 16 and 24 bits, %d after -r 48000, none in float" % (beyond, converted)


R.check("tone SINAD, level and alignment against the 1:1 decode", tone_sinad)
R.check("sweep SINAD against the 1:1 decode", sweep_sinad)
R.check("pass band flat to 90% of the lower Nyquist frequency", pass_band_is_flat)
R.check("images and aliases at least 90 dB down", images_and_aliases_are_rejected)
R.check("output length is the input's times the ratio", lengths_follow_the_ratio)
R.check("-c counts clipped samples; float clips nothing", clipping_is_counted_and_float_clips_nothing)
R.finish()
