# SPDX-License-Identifier: MIT
"""Audio output without an ESD server, end to end: the local ALSA device, configured by this test
in a private ALSA_CONFIG_PATH as ALSA's own "file" plug-in in front of a "null" device, so no
sound card is needed. The WAV files the plug-in writes must hold exactly the -s output of the
same input, at the stream's rate and channel count; -a picks another device; a device that
cannot be opened ends the run with one "audio: " line; a listening server, or a named one,
takes precedence over the device."""

import os
import select
import struct
import subprocess
import time

from common import FIXTURES_DIR, QUOBEL, Results, generated_stream, quobel, work_dir
from esd_peer import EsdServer, closed_port, isolated_env

W = work_dir()
R = Results()
SAMPLE = os.path.join(FIXTURES_DIR, "sample.mp3")  # 44.1 kHz joint stereo Layer III
HOME = os.path.join(W, "home")
os.makedirs(HOME)
case_number = [0]


def generated(name, *args):
    return generated_stream(W, name, *args)


def mono_22050():
    return generated("mono22050.mp3", "--rate", "22050", "--bitrate", "32", "--mode", "mono",
                     "--signal", "mix", "--seconds", "1.5")


def file_device(path):
    return ('{ type file slave.pcm { type null } file "%s" format "wav" truncate false }' % path)


class Devices:
    """A fresh folder and ALSA configuration: "default" and "second" record into WAV files there
    (a new file per opening: out.wav, out.wav.0001, ...); "mono_ulaw" takes only one channel of
    mu-law samples and records nothing."""

    def __init__(self, with_default=True):
        case_number[0] += 1
        self.dir = os.path.join(W, "case-%d" % case_number[0])
        os.makedirs(self.dir)
        lines = ["pcm.second " + file_device(os.path.join(self.dir, "second.wav")),
                 "pcm.mono_ulaw { type mulaw slave { format S16_LE pcm { type multi "
                 "slaves.a { pcm { type null } channels 1 } bindings.0 { slave a channel 0 } } } }"]
        if with_default:
            lines.append("pcm.default " + file_device(os.path.join(self.dir, "default.wav")))
        self.config = os.path.join(self.dir, "alsa.conf")
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")

    def env(self, **extra):
        return isolated_env(HOME, ALSA_CONFIG_PATH=self.config, **extra)

    def play(self, args, **extra):
        return quobel(list(args), env=self.env(**extra), timeout=120)

    def recordings(self, device="default"):
        """[(rate, channels, bits, data)] of every WAV file the device wrote, in the order it made
        them (openings that wrote no samples, such as the capability probe's, included)."""
        base = os.path.join(self.dir, device + ".wav")
        names = sorted(n for n in os.listdir(self.dir) if n.startswith(device + ".wav"))
        if not names:
            return []
        assert names[0] == os.path.basename(base), names
        result = []
        for name in sorted(names, key=lambda n: 0 if n.endswith(".wav") else int(n.split(".")[-1])):
            with open(os.path.join(self.dir, name), "rb") as f:
                wav = f.read()
            assert wav[:4] == b"RIFF" and wav[8:16] == b"WAVEfmt " and wav[36:40] == b"data", wav[:44]
            _, channels, rate, _, _, bits = struct.unpack("<HHIIHH", wav[20:36])
            result.append((rate, channels, bits, wav[44:]))
        return result

    def streams(self, device="default"):
        return [r for r in self.recordings(device) if r[3]]


def stdout_samples(*args):
    status, out, err = quobel(["-q", "-s"] + list(args), env=isolated_env(HOME))
    assert status == 0, err
    return out


def device_gets_what_stdout_gets(path, rate, channels):
    d = Devices()
    status, out, err = d.play(["-q", path])
    assert (status, out, err) == (0, b"", b""), (status, err)
    (got_rate, got_channels, bits, data), = d.streams()
    assert (got_rate, got_channels, bits) == (rate, channels, 16), (got_rate, got_channels, bits)
    expected = stdout_samples(path)
    assert data == expected, "device got %d bytes, -s gives %d" % (len(data), len(expected))
    return "%d bytes at %d Hz, %d channel(s)" % (len(data), rate, channels)


def failed_inputs_in_the_middle():
    """A missing file and a directory between two inputs: both reported, the device gets
    exactly the good inputs' samples, status 1."""
    d = Devices()
    missing = os.path.join(W, "missing.mp3")
    status, out, err = d.play(["-q", SAMPLE, missing, W, SAMPLE])
    want = ("%s: No such file or directory\n%s: Is a directory\n" % (missing, W)).encode()
    assert (status, out, err) == (1, b"", want), (status, err)
    data = b"".join(r[3] for r in d.streams())
    expected = stdout_samples(SAMPLE) * 2
    assert data == expected, "device got %d bytes, -s gives %d" % (len(data), len(expected))
    return "%d bytes" % len(data)


def audiodevice_option_picks_the_device():
    d = Devices()
    for option in (["-a", "second"], ["--audiodevice", "second"]):
        status, _, err = d.play(["-q"] + option + [SAMPLE])
        assert (status, err) == (0, b""), (status, err)
    assert d.streams() == [], "the default device was used"
    streams = d.streams("second")
    assert [s[:3] for s in streams] == [(44100, 2, 16)] * 2, [s[:3] for s in streams]
    assert streams[0][3] == streams[1][3] == stdout_samples(SAMPLE)


def unopenable_device_ends_the_run():
    rows = [("named device unknown", Devices(), ["-a", "nosuch"],
             b"audio: nosuch: No such file or directory\n"),
            ("no default device configured", Devices(with_default=False), [],
             b"audio: default: No such file or directory\n")]
    for name, d, option, message in rows:
        for extra in ([], ["-v"]):
            status, out, err = d.play(["-q"] + extra + option + [SAMPLE])
            assert (status, out, err) == (1, b"", message), (name, extra, status, err)


def listening_server_takes_the_stream():
    d = Devices()
    socket_path = os.path.join(d.dir, "esd.sock")
    with EsdServer(["--rate", "44100", "--format", "0x0021"], unix_path=socket_path) as server:
        status, _, err = d.play(["-q", SAMPLE], QUOBEL_ESD_SOCKET=socket_path)
        assert (status, err) == (0, b""), (status, err)
        # The capability probe's stream and the one of the start-up carry no samples; the
        # stream reopened at the first frame gets them all.
        streams = server.streams()
        heads = [(f["format"], f["rate"], len(p)) for f, p in streams[:-1]]
        assert heads == [("0x1021", "44100", 0)] * (len(streams) - 1), heads
        assert streams[-1][1] == stdout_samples(SAMPLE), len(streams[-1][1])
    assert not any(n.startswith("default.wav") for n in os.listdir(d.dir)), os.listdir(d.dir)


def named_dead_server_still_fails():
    d = Devices()
    dead = "127.0.0.1:%d" % closed_port()
    rows = [("--esd", ["--esd", dead], {}), ("ESPEAKER", [], {"ESPEAKER": dead})]
    for name, option, env in rows:
        status, out, err = d.play(["-q"] + option + [SAMPLE], **env)
        assert (status, out, err) == (1, b"", b"audio: Connection refused\n"), (name, status, err)
    assert not any(n.startswith("default.wav") for n in os.listdir(d.dir)), os.listdir(d.dir)


def verbose_start_up_names_the_output():
    d = Devices()
    socket_path = os.path.join(d.dir, "esd.sock")
    status, _, err = d.play(["-v", "-n", "2", "-a", "second", SAMPLE])
    assert status == 0, err
    assert b"\nAudio output: ALSA device second\nAudio: 1:1 conversion," in err, err
    with EsdServer([], unix_path=socket_path):
        status, _, err = d.play(["-v", "-n", "2", SAMPLE], QUOBEL_ESD_SOCKET=socket_path)
    assert status == 0, err
    line = b"\nAudio output: ESD server at " + socket_path.encode() + b"\n"
    assert line in err, err
    with EsdServer([]) as server:
        status, _, err = d.play(["-v", "-n", "2", "--esd", server.host, SAMPLE])
    assert status == 0, err
    assert b"\nAudio output: ESD server at " + server.host.encode() + b"\n" in err, err


def deeper_samples_reach_the_device():
    """--bits 24, --bits 32 and --float reach the device as the -s output of the same option
    (S24_3LE, S32_LE, FLOAT_LE); an ESD server, which takes 16 bits only, gets the 16-bit
    output, with one -v line that says so."""
    lines = []
    for option, bits in ((["--bits", "24"], 24), (["--bits", "32"], 32), (["--float"], 32)):
        d = Devices()
        status, _, err = d.play(["-q"] + option + [SAMPLE])
        assert (status, err) == (0, b""), (option, status, err)
        (rate, channels, got_bits, data), = d.streams()
        assert (rate, channels, got_bits) == (44100, 2, bits), (option, rate, channels, got_bits)
        expected = stdout_samples(*option, SAMPLE)
        assert data == expected, (option, len(data), len(expected))
        lines.append("%s %d bytes" % (" ".join(option), len(data)))
    d = Devices()
    socket_path = os.path.join(d.dir, "esd.sock")
    with EsdServer([], unix_path=socket_path) as server:
        status, _, err = d.play(["-v", "--bits", "24", SAMPLE], QUOBEL_ESD_SOCKET=socket_path)
        assert status == 0, err
        server.finish()
        streams = server.streams()
    note = b"Audio: signed 24 bit not offered by the output, using signed 16 bit\n"
    assert err.count(note) == 1, err[-600:]
    assert b"".join(pcm for _, pcm in streams) == stdout_samples(SAMPLE)
    return ", ".join(lines) + "; ESD server: 16 bits"


TABLE_HEAD = (b"\nAudio capabilities:\n"
              b"        |  s16  |  u16  |  u8   |  s8   | ulaw  | alaw  |\n"
              b" --------------------------------------------------------\n")


def capability_table_is_the_devices():
    """The default device takes every encoding the writers make; the mono mu-law device only
    mu-law in one channel, so a stereo stream is played as mono mu-law on it."""
    d = Devices()
    every = b"  M/S  |       |  M/S  |  M/S  |  M/S  |       |"
    ulaw_mono = b"       |       |       |       |   M   |       |"
    for option, cells, conversion in (
            ([], every, b"encoding: signed 16 bit, channels: 2"),
            (["-a", "mono_ulaw"], ulaw_mono, b"encoding: mu-law (8 bit), channels: 1")):
        status, _, err = d.play(["-v", "-v", "-n", "4"] + option + [SAMPLE])
        assert status == 0, (option, err)
        start = err.find(TABLE_HEAD)
        assert start >= 0, err
        rows = err[start + len(TABLE_HEAD):].split(b"\n\n", 1)[0].split(b"\n")
        assert len(rows) == 9 and all(r.endswith(cells) for r in rows), (option, rows)
        assert conversion in err, (option, err)


def two_rates_reopen_the_device_in_order():
    d = Devices()
    mono = mono_22050()
    status, _, err = d.play(["-q", SAMPLE, mono, SAMPLE])
    assert (status, err) == (0, b""), (status, err)
    streams = d.streams()
    assert [s[:3] for s in streams] == [(44100, 2, 16), (22050, 1, 16), (44100, 2, 16)], \
        [s[:3] for s in streams]
    # Each input's samples reach the stream opened for it; together they are the -s output.
    whole = stdout_samples(SAMPLE, mono, SAMPLE)
    lengths = [len(stdout_samples(p)) for p in (SAMPLE, mono, SAMPLE)]
    assert [len(s[3]) for s in streams] == lengths, ([len(s[3]) for s in streams], lengths)
    assert b"".join(s[3] for s in streams) == whole
    return "%d + %d + %d bytes" % tuple(lengths)


def remote_control_plays_to_the_device():
    """-R: LOAD opens the device like any start-up; the stream played to its end, QUIT closes
    it with every byte recorded."""
    d = Devices()
    proc = subprocess.Popen([QUOBEL, "-R", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=d.env())
    try:
        proc.stdin.write(b"LOAD " + SAMPLE.encode() + b"\n")
        proc.stdin.flush()
        replies = b""
        deadline = time.monotonic() + 60
        while b"\n@P 0\n" not in replies:
            assert time.monotonic() < deadline, replies[-300:]
            ready, _, _ = select.select([proc.stdout], [], [], 1)
            if ready:
                chunk = os.read(proc.stdout.fileno(), 65536)
                assert chunk, (proc.wait(), proc.stderr.read())
                replies += chunk
        proc.stdin.write(b"QUIT\n")
        proc.stdin.close()
        assert proc.wait(60) == 0, proc.stderr.read()
        assert proc.stderr.read() == b""
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    streams = d.streams()
    assert [s[:3] for s in streams] == [(44100, 2, 16)], [s[:3] for s in streams]
    assert streams[0][3] == stdout_samples(SAMPLE), len(streams[0][3])


R.check("44.1 kHz stereo: the device gets the -s output", device_gets_what_stdout_gets, SAMPLE,
        44100, 2)
R.check("22.05 kHz mono: the device gets the -s output",
        lambda: device_gets_what_stdout_gets(mono_22050(), 22050, 1))
R.check("-a / --audiodevice picks the second device", audiodevice_option_picks_the_device)
R.check("failed inputs in the middle: the device gets the good inputs' samples, status 1",
        failed_inputs_in_the_middle)
R.check("a device that cannot be opened: audio report, status 1", unopenable_device_ends_the_run)
R.check("a listening ESD server gets the stream, not the device",
        listening_server_takes_the_stream)
R.check("a named server that is not there still fails", named_dead_server_still_fails)
R.check("-v names the output taken", verbose_start_up_names_the_output)
R.check("-v -v shows what the device takes", capability_table_is_the_devices)
R.check("24-bit, 32-bit and float samples reach the device; an ESD server gets 16 bits",
        deeper_samples_reach_the_device)
R.check("inputs at two rates reopen the device, every byte in order",
        two_rates_reopen_the_device_in_order)
R.check("remote control: LOAD plays to the device, QUIT closes it",
        remote_control_plays_to_the_device)
R.finish()
