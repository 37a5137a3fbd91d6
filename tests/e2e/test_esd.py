# SPDX-License-Identifier: MIT
"""Audio output through ESD end to end, against the project's test ESD server: where the format
query and the play streams go (--esd, ESPEAKER, the local socket), the recorded stream headers
and key, the PCM the server received against the -s output of the same input, the format fit on
servers that need a lower rate or 8-bit samples, the capability table of -v -v, and the report
when no server is there."""

import os
import signal
import socket
import stat
import struct
import sys

from common import FIXTURES_DIR, Results, generated_stream, quobel, work_dir
from esd_peer import EsdServer, closed_port, isolated_env

W = work_dir()
R = Results()
SAMPLE = os.path.join(FIXTURES_DIR, "sample.mp3")  # 44.1 kHz joint stereo Layer III
HOME = os.path.join(W, "home")
os.makedirs(HOME)


def stdout_samples(path, extra=()):
    status, out, err = quobel(["-q", "-s"] + list(extra) + [path], env=isolated_env(HOME))
    assert status == 0, err
    return out


def play(args, **env_extra):
    return quobel(list(args), env=isolated_env(HOME, **env_extra), timeout=120)


def check_streams(server, fmt, rate, same_as, probe_rate=None):
    """Every recorded stream carries fmt, rate and the name; their PCM together equals same_as
    (which is never empty). With probe_rate, the first
    stream is the capability probe, opened at the server's own rate before the output is
    fitted: it must have that rate and no PCM, and the rest are checked."""
    streams = server.streams()
    assert streams, "no play stream reached the server"
    if probe_rate is not None:
        fields, probe_pcm = streams[0]
        assert (fields["rate"], probe_pcm) == (str(probe_rate), b""), (fields["rate"], len(probe_pcm))
        streams = streams[1:]
    for fields, _ in streams:
        got = (fields["format"], fields["rate"], fields["name"], fields["order"])
        assert got == (fmt, str(rate), "quobel", "same"), got
    pcm = b"".join(p for _, p in streams)
    assert same_as, "-s gives no samples for this input"
    assert pcm == same_as, "server got %d bytes, -s gives %d" % (len(pcm), len(same_as))
    return "%d streams, %d PCM bytes equal to -s" % (len(streams), len(pcm))


def esd_option_sends_stream_there_and_asks_the_default_server():
    socket_path = os.path.join(W, "default.sock")
    with EsdServer(["--rate", "44100", "--format", "0x0021"], unix_path=socket_path) as default, \
            EsdServer(["--rate", "8000", "--format", "0x0010"]) as named:
        status, _, err = play(["-q", "--esd", named.host, SAMPLE], QUOBEL_ESD_SOCKET=socket_path)
        assert (status, err) == (0, b""), (status, err)
        default.finish()
        named.finish()
        assert "code 16" in default.log() and default.stream_count() == 0, default.log()
        assert "code 16" not in named.log(), named.log()
        return check_streams(named, "0x1021", 44100, stdout_samples(SAMPLE))


def failed_inputs_in_the_middle():
    """A missing file and an unreachable URL between two inputs: both reported, the server gets
    exactly the good inputs' samples, status 1."""
    missing = os.path.join(W, "missing.mp3")
    url = "http://127.0.0.1:%d/x.mp3" % closed_port()
    with EsdServer(["--rate", "44100", "--format", "0x0021"]) as server:
        status, _, err = play(["-q", "--esd", server.host, SAMPLE, missing, url, SAMPLE])
        server.finish()
        want = (missing + ": No such file or directory\nconnect: Connection refused\n").encode()
        assert (status, err) == (1, want), (status, err)
        return check_streams(server, "0x1021", 44100, stdout_samples(SAMPLE) * 2)


def espeaker_names_the_server_and_key_file_is_made():
    key_path = os.path.join(HOME, ".esd_auth")
    if os.path.exists(key_path):
        os.remove(key_path)
    with EsdServer(["--rate", "44100", "--format", "0x0021"]) as server:
        status, _, err = play(["-q", SAMPLE], ESPEAKER=server.host)
        assert (status, err) == (0, b""), (status, err)
        mode = stat.S_IMODE(os.stat(key_path).st_mode)
        key = open(key_path, "rb").read()
        assert (len(key), mode) == (16, 0o600), (len(key), oct(mode))
        for fields, _ in server.streams():
            assert fields["key"] == key.hex(), fields
        return check_streams(server, "0x1021", 44100, stdout_samples(SAMPLE))


def generated(name, *args):
    return generated_stream(W, name, *args)


def rate_above_server_is_halved():
    stream = generated("48k.mp3", "--rate", "48000", "--bitrate", "128", "--mode", "joint",
                       "--signal", "mix", "--seconds", "1")
    with EsdServer(["--rate", "44100", "--format", "0x0021"]) as server:
        status, _, err = play(["-q", stream], ESPEAKER=server.host)
        assert (status, err) == (0, b""), (status, err)
        return check_streams(server, "0x1021", 24000, stdout_samples(stream, ["-2"]), probe_rate=44100)


def eight_bit_server_gets_unsigned_8bit():
    with EsdServer(["--rate", "44100", "--format", "0x0010"]) as server:
        status, _, err = play(["-q", SAMPLE], ESPEAKER=server.host)
        assert (status, err) == (0, b""), (status, err)
        return check_streams(server, "0x1020", 44100, stdout_samples(SAMPLE, ["--8bit"]))


TABLE_HEAD = (b"\nAudio capabilities:\n"
              b"        |  s16  |  u16  |  u8   |  s8   | ulaw  | alaw  |\n"
              b" --------------------------------------------------------\n")


def capability_table(extra, rows, last_row):
    with EsdServer(["--rate", "44100", "--format", "0x0021"]) as server:
        status, _, err = play(["-v", "-v", "-n", "1"] + extra + [SAMPLE], ESPEAKER=server.host)
        assert status == 0, err
        start = err.find(TABLE_HEAD)
        assert start >= 0, err
        body = err[start + len(TABLE_HEAD):].split(b"\n\n", 1)[0].split(b"\n")
        assert len(body) == rows, body
        assert body[-1] == last_row, body[-1]
        return "%d rows" % rows


def absent_server_reports_audio_error():
    status, out, err = play(["-q", SAMPLE], ESPEAKER="127.0.0.1:%d" % closed_port())
    assert (status, out, err) == (1, b"", b"audio: Connection refused\n"), (status, err)


def peer_serves_swapped_byte_order():
    """The peer itself: a client of the other byte order gets its ints swapped both ways."""
    other = ">" if sys.byteorder == "little" else "<"

    def receive(sock, size):
        data = b""
        while len(data) < size:
            part = sock.recv(size - len(data))
            assert part, "server closed early"
            data += part
        return data

    with EsdServer(["--rate", "32000", "--format", "0x0011", "--latency", "1234"]) as server:
        with socket.create_connection(("127.0.0.1", server.port), timeout=5) as sock:
            sock.sendall(b"k" * 16 + struct.pack(other + "I", 0x454E444E))
            assert struct.unpack(other + "i", receive(sock, 4)) == (1,)
            # request (code and body) -> answer: SERVER_INFO, LATENCY, STANDBY_MODE, STANDBY
            for request, answer in ((struct.pack(other + "ii", 16, 0), (0, 32000, 0x11)),
                                    (struct.pack(other + "i", 23), (1234,)),
                                    (struct.pack(other + "ii", 22, 0), (3,)),
                                    (struct.pack(other + "i", 12) + b"k" * 20, (1, 1))):
                sock.sendall(request)
                got = struct.unpack(other + "i" * len(answer), receive(sock, 4 * len(answer)))
                assert got == answer, (request, got)
            sock.sendall(struct.pack(other + "iii", 3, 0x1011, 8000) + b"x".ljust(128, b"\0"))
            sock.sendall(b"\x01\x02\x03")
        (fields, pcm), = server.streams()
        got = (fields["format"], fields["rate"], fields["name"], fields["order"], fields["key"])
        assert got == ("0x1011", "8000", "x", "swapped", "6b" * 16), got
        assert pcm == b"\x01\x02\x03", pcm


def dropped_stream_ends_player_by_sigpipe(options, kept):
    """A server that drops the stream ends the run, never hangs it: PCM writes keep SIGPIPE's
    default, so a write after the server's close ends the player as a command-line filter ends
    when its reader goes away; a write the server answered with a reset gives the audio report
    and status 1 instead. Which one depends on the timing of the server's close."""
    with EsdServer(options) as server:
        status, _, err = play(["-q", SAMPLE], ESPEAKER=server.host)
        assert status == -signal.SIGPIPE or (status, err) in (
            (1, b"audio: Broken pipe\n"), (1, b"audio: Connection reset by peer\n")), (status, err)
        pcm = b"".join(p for _, p in server.streams())
        assert pcm == stdout_samples(SAMPLE)[:kept], len(pcm)


R.check("server drops every 16-bit stereo stream after its header",
        dropped_stream_ends_player_by_sigpipe, ["--refuse-format", "0x1021"], 0)
R.check("server dies after 50000 bytes of the stream",
        dropped_stream_ends_player_by_sigpipe, ["--close-after", "50000"], 50000)
R.check("test server answers the requests of a client of the other byte order",
        peer_serves_swapped_byte_order)
R.check("--esd host gets the stream, the default server the format query",
        esd_option_sends_stream_there_and_asks_the_default_server)
R.check("ESPEAKER names the server; key file made with mode 0600",
        espeaker_names_the_server_and_key_file_is_made)
R.check("48 kHz stream on a 44.1 kHz server plays at 24000 Hz", rate_above_server_is_halved)
R.check("8-bit mono server gets unsigned 8-bit stereo",
        eight_bit_server_gets_unsigned_8bit)
R.check("-v -v prints the capability table (9 rows)", capability_table, [], 9,
        b" 48000  |       |       |       |       |       |       |")
R.check("-v -v -r 44100 adds the forced rate as a tenth row", capability_table, ["-r", "44100"],
        10, b" 44100  |  M/S  |       |  M/S  |       |       |       |")
R.check("no server: audio report and exit status 1", absent_server_reports_audio_error)
R.check("failed inputs in the middle: the server gets the good inputs' samples, status 1",
        failed_inputs_in_the_middle)
R.finish()
