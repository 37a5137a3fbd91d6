# SPDX-License-Identifier: MIT
"""Down-sampling (-2, -4) and N:M rate conversion (-r) end to end on Layer II and Layer III
streams: sample counts, the rate in the WAV header, the closeness of the 2:1 output to the
decimated full-rate output of a band-limited signal, the rate mode the driver picks for a
forced rate (with its -v conversion line), the frame count of the N:M converter (the input's
times the ratio, within one), and its refusals. The converter's quality is
test_rate_conversion.py's."""

import array
import math
import os
import struct

from common import Results, generated_stream, made_by, quobel, work_dir

W = work_dir()
R = Results()


def generated(name, *args):
    return generated_stream(W, name, *args)


def layer2(name, *args):
    return made_by("write_l12", W, name, "--layer", "2", "--seed", "5", *args)


# Rates an output can take without a forced rate (the first nine slots of the rate table).
TABLE_RATES = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}


def streams():
    """(name, path, channels, stream rate) of the streams every count check runs on."""
    return [
        ("Layer II stereo 44.1 kHz",
         layer2("l2.mp2", "--rate", "44100", "--bitrate", "192", "--mode", "stereo", "--frames", "30"), 2, 44100),
        ("Layer II mono 48 kHz",
         layer2("l2m.mp2", "--rate", "48000", "--bitrate", "96", "--mode", "mono", "--frames", "30"), 1, 48000),
        ("Layer III joint stereo 44.1 kHz",
         generated("l3.mp3", "--rate", "44100", "--bitrate", "128", "--mode", "joint", "--signal", "mix",
                   "--seconds", "1"), 2, 44100),
        ("Layer III mono 32 kHz",
         generated("l3m.mp3", "--rate", "32000", "--bitrate", "64", "--mode", "mono", "--signal", "mix",
                   "--seconds", "1"), 1, 32000),
        ("Layer III (MPEG-2) stereo 22.05 kHz",
         generated("l3lsf.mp3", "--rate", "22050", "--bitrate", "64", "--mode", "stereo", "--signal", "mix",
                   "--seconds", "1"), 2, 22050),
    ]


def decode(path, extra=(), want_err=b""):
    status, out, err = quobel(["-q", "-s"] + list(extra) + [path])
    assert status == 0, (extra, status, err)
    assert want_err is None or err == want_err, (extra, err)
    return out


def pcm(data):
    a = array.array("h")
    a.frombytes(data)
    return a


def peak(data):
    return max((abs(x) for x in pcm(data)), default=0)


def counts_are_half_and_quarter():
    lines = []
    for name, path, _, rate in streams():
        full = decode(path)
        assert len(full) > 0 and len(full) % 8 == 0, (name, len(full))
        for option, divisor in (("-2", 2), ("-4", 4)):
            if rate // divisor not in TABLE_RATES:
                status, _, err = quobel(["-q", "-s", option, path])
                assert (status, err) == (1, b"No supported rate found!\n"), (name, option, status, err)
                continue
            out = decode(path, [option])
            assert len(out) == len(full) // divisor, (name, option, len(out), len(full))
            assert peak(out) > 1000, (name, option, "silent")
        # The 8-bit writers of the 2:1 family: one byte per sample.
        out8 = decode(path, ["-2", "--8bit"])
        assert len(out8) == len(full) // 4, (name, "8-bit", len(out8), len(full))
        lines.append("%s %d bytes" % (name, len(full)))
    return "; ".join(lines)


def snr_db(test, reference):
    err = sum((a - b) ** 2 for a, b in zip(test, reference))
    sig = sum(b * b for b in reference)
    return float("inf") if err == 0 else 10 * math.log10(sig / err)


def down_sampled_output_follows_the_decimated_full_rate_output():
    """A tone mix below 5.5 kHz loses (almost) nothing to the band limits, so the 2:1 and 4:1
    outputs must be the 1:1 output at every second or fourth sample, up to truncation and the
    filter's transition band next to the new Nyquist frequency."""
    path = generated("tone.mp3", "--rate", "44100", "--bitrate", "192", "--mode", "stereo", "--signal", "tone",
                     "--seconds", "1")
    full = pcm(decode(path))
    lines = []
    for option, step, min_snr in (("-2", 2, 40.0), ("-4", 4, 35.0)):
        down = pcm(decode(path, [option]))
        frames = len(down) // 2
        for ch in (0, 1):
            decimated = [full[2 * (step * i) + ch] for i in range(frames)]
            got = [down[2 * i + ch] for i in range(frames)]
            snr = snr_db(got, decimated)
            assert snr > min_snr, (option, ch, snr)
            lines.append("%s ch%d %.1f dB" % (option, ch, snr))
    return "SNR " + ", ".join(lines)


def wav_header_carries_the_halved_rate():
    _, path, _, _ = streams()[0]
    out = os.path.join(W, "half.wav")
    status, _, err = quobel(["-q", "-2", "-w", out, path])
    assert status == 0, err
    with open(out, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:16] == b"WAVEfmt ", data[:16]
    channels, rate, byte_rate = struct.unpack("<HII", data[22:32])
    assert (channels, rate, byte_rate) == (2, 22050, 22050 * 4), (channels, rate, byte_rate)
    assert data[36:40] == b"data" and struct.unpack("<I", data[40:44])[0] == len(decode(path, ["-2"]))
    return "22050 Hz, 2 channels"


def forced_half_and_quarter_rates_pick_the_down_sampling_families():
    _, path, _, _ = streams()[2]
    for rate, option in (("22050", "-2"), ("11025", "-4")):
        forced = decode(path, ["-r", rate])  # no warning: an exact 2:1 or 4:1
        assert forced == decode(path, [option]), rate
    return "-r 22050 = -2, -r 11025 = -4"


def converted_frames(full_bytes, channels, stream_rate, rate):
    """The N:M converter's frame count: the input's times the ratio, rounded."""
    positions = full_bytes // (2 * channels)
    return (positions * rate + stream_rate // 2) // stream_rate


def flexible_rates_convert_to_the_exact_frame_count():
    lines = []
    for name, path, channels, stream_rate in streams():
        full = decode(path)
        for rate in (32000, 48000, 7000, 88200):
            if rate * 32768 // stream_rate > 8 * 32768:
                continue
            extra = ["-r", str(rate)]
            out = decode(path, extra)
            frames = converted_frames(len(full), channels, stream_rate, rate)
            assert len(out) % (2 * channels) == 0, (name, rate, len(out))
            assert abs(len(out) // (2 * channels) - frames) <= 1, (name, rate, len(out), frames)
            assert peak(out) > 1000, (name, rate, "silent")
        lines.append(name)
    return "32000, 48000, 7000, 88200 Hz on " + ", ".join(lines)


def eight_bit_output_under_conversion():
    """--8bit with -r 32000: one byte a sample, each the byte the 1:1 --8bit output gives for the
    same 16-bit value (the mapping read off the 1:1 outputs)."""
    _, path, _, _ = streams()[0]
    mapping = {}
    for s16, s8 in zip(pcm(decode(path)), decode(path, ["--8bit"])):
        mapping.setdefault(s16, s8)
    conv16 = pcm(decode(path, ["-r", "32000"]))
    conv8 = decode(path, ["-r", "32000", "--8bit"])
    assert len(conv8) == len(conv16), (len(conv8), len(conv16))
    checked = [(a, b) for a, b in zip(conv16, conv8) if a in mapping]
    assert len(checked) > len(conv8) // 2, len(checked)
    wrong = [(a, b, mapping[a]) for a, b in checked if mapping[a] != b]
    assert not wrong, wrong[:5]
    return "%d of %d samples checked against the 1:1 mapping" % (len(checked), len(conv8))


def verbose_prints_the_conversion_line():
    _, path, _, _ = streams()[0]
    rows = [("32000", b"Audio: 1.3781:1 conversion, rate: 32000, "),
            ("48000", b"Audio: 1:1.0884 conversion, rate: 48000, "),
            ("22050", b"Audio: 2:1 conversion, rate: 22050, ")]
    for rate, line in rows:
        status, _, err = quobel(["-v", "-t", "-r", rate, path])
        assert status == 0, err
        assert b"\n" + line in err, (rate, err[-400:])
        assert b"Warning" not in err, (rate, err[-400:])
    status, _, err = quobel(["-v", "-v", "-t", "-n", "1", "-r", "32000", path])
    assert status == 0 and b"Init rate converter: 44100->32000\n" in err, err[-400:]
    return "1.3781:1, 1:1.0884, 2:1"


def illegal_rates_end_the_program():
    _, path, _, _ = streams()[0]
    l3_8k = generated("l3_8k.mp3", "--rate", "8000", "--bitrate", "16", "--mode", "mono", "--signal", "tone",
                      "--seconds", "1")
    # A negative rate is no number of the option's range (the parser refuses it).
    rows = [(path, "-5", b'quobel: Bad number "-5" for option "r".\n'),
            (path, "96000", b"NtoM converter: illegal rates\n"),
            (l3_8k, "64001", b"max. 1:8 conversion allowed!\n")]
    for stream, rate, message in rows:
        status, out, err = quobel(["-q", "-s", "-r", rate, stream])
        assert (status, err) == (1, message), (rate, status, err)
        assert out == b"", rate
    # At -v -v the converter's set-up line comes first, then the refusal.
    status, _, err = quobel(["-v", "-v", "-s", "-r", "96000", path])
    assert status == 1 and err.endswith(b"Init rate converter: 44100->96000\nNtoM converter: illegal rates\n"), err[-200:]
    out = decode(l3_8k, ["-r", "64000"])  # exactly 1:8
    full = decode(l3_8k)
    assert len(out) == 2 * converted_frames(len(full), 1, 8000, 64000) == 8 * len(full), (len(out), len(full))
    return "-5, 96000, 1:8.0001 refused; 1:8 plays"


def tone_amplitude(samples, rate, hz, channels, channel=0):
    """Amplitude of the sine at hz in one channel (a single-bin DFT over whole periods)."""
    x = samples[channel::channels][1024:]  # past the filterbank's start-up
    periods = int(len(x) * hz / rate)
    n = int(periods * rate / hz)
    re = sum(v * math.cos(2 * math.pi * hz * i / rate) for i, v in enumerate(x[:n]))
    im = sum(v * math.sin(2 * math.pi * hz * i / rate) for i, v in enumerate(x[:n]))
    return 2 * math.hypot(re, im) / max(n, 1)


# Rates of N:M down-conversion from 44.1 kHz.
DOWN_RATES = (8000, 16000, 24000, 32000)


def top_of_pass_band_tone(rate):
    """(subband, frequency) of a tone at 90% of the output's Nyquist frequency, the top of the
    converter's pass band."""
    hz = 0.9 * rate / 2
    return int(hz // (44100 / 64)), hz


def mix_keeps_the_right_channel_at_the_top_of_the_pass_band():
    """A tone at the top of the pass band, in the right channel alone, must reach the mix (-m)
    at half its amplitude in the right channel (-1)."""
    lines = []
    for rate in DOWN_RATES:
        limit, hz = top_of_pass_band_tone(rate)
        path = generated("right_%d.mp3" % rate, "--rate", "44100", "--bitrate", "320", "--mode", "stereo",
                         "--signal", "right-tone", "--tone-hz", "%.1f" % hz, "--seconds", "1")
        right = tone_amplitude(pcm(decode(path, ["-r", str(rate), "-1"], None)), rate, hz, 1)
        mixed = tone_amplitude(pcm(decode(path, ["-r", str(rate), "-m"], None)), rate, hz, 1)
        assert right > 3000, (rate, "the right channel's tone is weak", right)
        assert 0.4 < mixed / right < 0.6, (rate, hz, right, mixed)
        lines.append("%d Hz: subband %d, %.0f Hz mix/right %.2f" % (rate, limit, hz, mixed / right))
    return "; ".join(lines)


def mix_is_the_average_of_both_channels():
    """-m under N:M is (L + R) / 2 of the two-channel output, within the rounding of each."""
    path = generated("mix_stereo.mp3", "--rate", "44100", "--bitrate", "192", "--mode", "stereo",
                     "--signal", "mix", "--seconds", "1")
    lines = []
    for rate in DOWN_RATES:
        both = pcm(decode(path, ["-r", str(rate)], None))
        mixed = pcm(decode(path, ["-r", str(rate), "-m"], None))
        assert len(both) == 2 * len(mixed), (rate, len(both), len(mixed))
        worst = max(abs(2 * m - both[2 * i] - both[2 * i + 1]) for i, m in enumerate(mixed))
        assert worst <= 2, (rate, "2M - (L + R) reaches", worst)
        lines.append("%d Hz: %d" % (rate, worst))
    return "largest |2M - (L + R)| " + ", ".join(lines)


def joint_stereo_covers_the_top_of_the_pass_band():
    """The same tone in both channels of a joint-stereo stream (coded as middle and side) comes
    out at the top of the pass band in both channels alike."""
    lines = []
    for rate in DOWN_RATES:
        _, hz = top_of_pass_band_tone(rate)
        path = generated("centre_%d.mp3" % rate, "--rate", "44100", "--bitrate", "128", "--mode", "joint",
                         "--signal", "centre-tone", "--tone-hz", "%.1f" % hz, "--seconds", "1")
        out = pcm(decode(path, ["-r", str(rate)], None))
        left, right = (tone_amplitude(out, rate, hz, 2, ch) for ch in (0, 1))
        assert left > 3000 and abs(right - left) < 0.05 * left, (rate, hz, left, right)
        lines.append("%d Hz: %.0f/%.0f" % (rate, left, right))
    return "; ".join(lines)


R.check("-2 and -4 give half and a quarter of the samples", counts_are_half_and_quarter)
R.check("2:1 and 4:1 output is the decimated 1:1 output of a band-limited signal",
        down_sampled_output_follows_the_decimated_full_rate_output)
R.check("-w with -2 writes a 22050 Hz WAV header", wav_header_carries_the_halved_rate)
R.check("-r 22050 and -r 11025 choose 2:1 and 4:1 without a warning",
        forced_half_and_quarter_rates_pick_the_down_sampling_families)
R.check("other forced rates convert N:M to the input's frame count times the ratio",
        flexible_rates_convert_to_the_exact_frame_count)
R.check("--8bit under N:M conversion", eight_bit_output_under_conversion)
R.check("-v prints the conversion line", verbose_prints_the_conversion_line)
R.check("illegal rates and more than 1:8 end the program", illegal_rates_end_the_program)
R.check("-m under N:M keeps the right channel at the top of the pass band",
        mix_keeps_the_right_channel_at_the_top_of_the_pass_band)
R.check("-m under N:M is the average of the two channels", mix_is_the_average_of_both_channels)
R.check("joint stereo under N:M reaches the top of the pass band", joint_stereo_covers_the_top_of_the_pass_band)
R.finish()
