# SPDX-License-Identifier: MIT
"""Remote control end to end: a front end that speaks the line protocol to quobel -R over pipes,
with time-outs. Reply lines are checked byte for byte against what the test works out from the
stream files itself (their headers, frame offsets and tags); the audio played through LOAD is
checked against the plain -s decode, and the WAV files written at QUIT and at the end of the
command input are read back with Python's wave module."""

import os
import signal
import re
import select
import struct
import subprocess
import threading
import time
import wave
from fractions import Fraction

from common import FIXTURES_DIR, QUOBEL, Results, decode_raw, run, start_byte_server, swapped16, tool, work_dir
from esd_peer import EsdServer, isolated_env

W = work_dir()
R = Results()
SAMPLE = os.path.join(FIXTURES_DIR, "sample.mp3")  # 155 frames, 128 kbit/s joint stereo, 44.1 kHz
# Every wait for a reply or an exit: generous, the machines that run the tests are loaded.
TIMEOUT = 60
COMMAND_LINE_MAX_BYTES = 1023  # a longer command line is refused


# ---- The front end ----

class Frontend:
    """quobel -R with pipes on its standard input and output: send() writes commands, line()
    reads the next reply line (text without its line end) or fails after a time-out."""

    def __init__(self, args=(), env=None):
        # -R alone prints the usage text: the front end names a dummy input, as front ends do.
        self.proc = subprocess.Popen([QUOBEL, "-R"] + list(args) + ["-"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.pending = b""
        self.replies = []
        self.stdout_bytes = b""

    def send(self, text):
        self.proc.stdin.write(text.encode() if isinstance(text, str) else text)
        self.proc.stdin.flush()

    def line(self, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no reply within %d s; last replies %r" % (timeout, self.replies[-5:]))
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise AssertionError("standard output ended (status %r); last replies %r, stderr %r"
                                         % (self.proc.poll(), self.replies[-5:], self.stderr_now()))
                self.stdout_bytes += chunk
                self.pending += chunk
        raw, self.pending = self.pending.split(b"\n", 1)
        text = raw.decode("latin-1")
        self.replies.append(text)
        return text

    def expect(self, *wanted):
        for want in wanted:
            got = self.line()
            if got != want:
                raise AssertionError("reply %r, wanted %r; replies %r" % (got, want, self.replies[-8:]))

    def until(self, prefix):
        """Reads up to the first line that starts with prefix; returns the lines before it and it."""
        before = []
        while True:
            got = self.line()
            if got.startswith(prefix):
                return before, got
            before.append(got)

    def stderr_now(self):
        if self.proc.poll() is None:
            return b"(running)"
        return self.proc.stderr.read()

    def close_input(self):
        self.proc.stdin.close()

    def finish(self, timeout=TIMEOUT):
        """Waits for the end of the program; returns (status, stdout bytes not read as lines,
        stderr)."""
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("still running %d s after the end of the session" % timeout)
        tail = self.proc.stdout.read()
        self.stdout_bytes += tail
        rest = self.pending + tail
        err = self.proc.stderr.read()
        if not self.proc.stdin.closed:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
        return self.proc.returncode, rest, err

    def quit(self):
        """Sends QUIT; returns the replies not read yet once the program has ended with status 0
        and nothing on standard error."""
        self.send("QUIT\n")
        status, rest, err = self.finish()
        assert (status, err) == (0, b""), (status, err)
        return rest

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                f.close()
            except (BrokenPipeError, OSError):
                pass


class MeteredSink:
    """A named pipe the player writes raw samples to (-O), read only as far as the test allows:
    once the pipe is full the player blocks, so it can never run far ahead of the test, however
    slowly the test runs. Decoding n more frames needs n * 4608 bytes of room (44.1 kHz stereo);
    the pipe itself holds some 64 KiB."""

    def __init__(self, name):
        self.path = os.path.join(W, name)
        if os.path.exists(self.path):
            os.unlink(self.path)
        os.mkfifo(self.path)
        self.fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)  # so that -O can open it
        self.credit = 0
        self.changed = threading.Condition()
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while True:
            with self.changed:
                self.changed.wait_for(lambda: self.credit > 0 or self.stopping, 0.05)
                if self.stopping:
                    return
                if self.credit <= 0:
                    continue
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            # The read (it does not block) and the change of credit are one step for allow():
            # the credit it sees has not been read yet, whatever the timing.
            with self.changed:
                try:
                    chunk = os.read(self.fd, min(self.credit, 65536))
                except BlockingIOError:
                    continue
                self.credit -= len(chunk)
            if not chunk:
                time.sleep(0.01)  # no writer (yet or any more)

    def allow(self, count):
        """Lets at least count more bytes be read. Credit the player has not used (it was paused
        before it wrote that much) is not added to: saved up over several steps, it would let the
        player run ahead of a slow test, to the end of the stream."""
        with self.changed:
            self.credit = max(self.credit, count)
            self.changed.notify()

    def stop(self):
        with self.changed:
            self.stopping = True
            self.changed.notify()
        self.thread.join()
        os.close(self.fd)


# ---- Streams and what the replies must say about them ----

BITRATES = {  # kbit/s by (lsf, layer)[bitrate_index] (ISO/IEC 11172-3 and 13818-3, 2.4.2.3)
    (0, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (0, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (0, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (1, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (1, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    (1, 3): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}
MODES = ["Stereo", "Joint-Stereo", "Dual-Channel", "Single-Channel"]


def header(data, pos=0):
    """The fields of the frame header at pos, and the frame's length in bytes."""
    b1, b2, b3 = data[pos + 1], data[pos + 2], data[pos + 3]
    assert data[pos] == 0xFF and (b1 & 0xE0) == 0xE0, "no header at %d" % pos
    version_bits = (b1 >> 3) & 3
    lsf = 0 if version_bits == 3 else 1
    layer = 4 - ((b1 >> 1) & 3)
    rate = RATES[version_bits][(b2 >> 2) & 3]
    kbps = BITRATES[(lsf, layer)][b2 >> 4]
    pad = (b2 >> 1) & 1
    if layer == 1:
        length = (12000 * kbps // rate + pad) * 4
    elif layer == 2 or not lsf:
        length = 144000 * kbps // rate + pad
    else:
        length = 72000 * kbps // rate + pad
    mode = b3 >> 6
    return {
        "version": {3: "1.0", 2: "2.0", 0: "2.5"}[version_bits], "lsf": lsf, "layer": layer,
        "rate": rate, "kbps": kbps, "mode": mode, "mode_ext": (b3 >> 4) & 3,
        "channels": 1 if mode == 3 else 2, "copyright": (b3 >> 3) & 1,
        "crc": 1 - (b1 & 1), "emphasis": b3 & 3, "private": b2 & 1, "length": length,
    }


def s_line(data):
    h = header(data)
    return "@S %s %d %d %s %d %d %d %d %d %d %d %d" % (
        h["version"], h["layer"], h["rate"], MODES[h["mode"]], h["mode_ext"], h["length"],
        h["channels"], h["copyright"], h["crc"], h["emphasis"], h["kbps"], h["private"])


class StreamModel:
    """What the F lines of a stream without junk or a leading tag must say after n frames have
    been read: frame n, and the frames left from the bytes left in frames of the average length
    so far (the stream length is known) or 0 (a pipe), and the times from the frame duration."""

    def __init__(self, path, known_length=True):
        data = open(path, "rb").read()
        self.length = len(data) - (128 if data[-128:-125] == b"TAG" else 0)
        self.ends = [0]
        pos = 0
        while pos + 4 <= self.length:
            h = header(data, pos)
            pos += h["length"]
            self.ends.append(pos)
        self.frames = len(self.ends) - 1
        h = header(data)
        # bytes_per_frame and seconds_per_frame in double precision, as the player forms them.
        kbps, rate = float(h["kbps"]), float(h["rate"])
        if h["layer"] == 1:
            self.b, samples = kbps * 48000.0 / rate, 384
        elif h["layer"] == 2:
            self.b, samples = kbps * 144000.0 / rate, 1152
        else:
            self.b, samples = kbps * 144000.0 / float(h["rate"] << h["lsf"]), 1152 >> h["lsf"]
        self.t = float(samples) / rate
        self.known_length = known_length

    def check(self, line, n, buffered=False):
        """Asserts that line is the F line after n frames read from the start; the times are
        not checked when a buffer process holds audio (they are corrected by it)."""
        m = re.fullmatch(r"@F (-?\d+) (-?\d+) (-?\d+\.\d\d) (-?\d+\.\d\d)", line)
        assert m, "not an F line: %r" % line
        if self.known_length:
            position = self.ends[n]
            # Exact quotients: the player divides in extended precision, then truncates.
            average = Fraction(position, n) if n > 0 else Fraction(self.b)
            frame, left = n, int(Fraction(self.length - position) / average)
        else:
            frame, left = n, 0
        got = (int(m.group(1)), int(m.group(2)))
        assert got == (frame, left), "%r after %d frames: wanted frame %d, %d left" % (line, n, frame, left)
        if buffered:
            return
        for text, seconds in ((m.group(3), frame * Fraction(self.t)), (m.group(4), left * Fraction(self.t))):
            assert abs(Fraction(text) - seconds) <= Fraction(51, 10000), "%r: %s s, wanted %.4f" % (line, text, float(seconds))


def copy_to(name, source=SAMPLE, extra=b""):
    path = os.path.join(W, name)
    with open(source, "rb") as src, open(path, "wb") as dst:
        dst.write(src.read() + extra)
    return path


def id3v1(title=b"", artist=b"", album=b"", year=b"", comment=b"", genre=0):
    def field(text, size):
        assert len(text) <= size
        return text + b"\0" * (size - len(text))
    return b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + \
        field(comment, 30) + bytes([genre])


def generated(generator, name, *args):
    """A stream written by one of the test tools (gen_mp3, write_l12) into the work folder."""
    path = os.path.join(W, name)
    subprocess.run([tool(generator), "-o", path] + list(args), check=True, stdout=subprocess.DEVNULL)
    return path


def feed_pipe(name, data, rest=b"", release=None):
    """A named pipe that a thread fills with data once a reader opens it, then with rest once
    the release event is set."""
    path = os.path.join(W, name)
    if os.path.exists(path):
        os.unlink(path)
    os.mkfifo(path)

    def writer():
        try:
            with open(path, "wb") as f:
                f.write(data)
                f.flush()
                if release:
                    release.wait(TIMEOUT)
                    f.write(rest)
        except BrokenPipeError:
            pass
    threading.Thread(target=writer, daemon=True).start()
    return path


def read_until_stopped(fe, model, n=0):
    """Reads and checks the F lines up to "@P 0"; returns the frames read."""
    while True:
        got = fe.line()
        if got == "@P 0":
            return n
        n += 1
        model.check(got, n)


_decoded = {}


def decoded(path):
    if path not in _decoded:
        _decoded[path] = decode_raw(path)
    return _decoded[path]


def wav_frames(path):
    """The sample bytes of a WAV file, after checking with the wave module that its header
    describes the whole file."""
    with wave.open(path, "rb") as w:
        params = w.getparams()
        data = w.readframes(params.nframes)
    size = os.path.getsize(path)
    assert len(data) == params.nframes * params.nchannels * params.sampwidth, "short data chunk"
    assert size == 44 + len(data), "header says %d bytes of samples, the file holds %d" % (len(data), size - 44)
    return params, data


# ---- Start-up, LOAD and the I line ----

def greeting_alone():
    # -R makes the player quiet and not verbose: no banner, whatever -v says.
    for args in (["-t"], ["-v", "-v", "-t"]):
        with Frontend(args) as fe:
            fe.expect("@R QUOBEL")
            fe.send("QUIT\n")
            status, rest, err = fe.finish()
            assert (status, fe.stdout_bytes, err) == (0, b"@R QUOBEL\n", b""), (args, status, rest, err)
    # Under a front-end name the program ends after start-up, before the loop.
    link = os.path.join(W, "quobelm")
    if not os.path.exists(link):
        os.symlink(QUOBEL, link)
    p = subprocess.run([link, "-R", "-q", "-t", "-"], input=b"LOAD %s\n" % SAMPLE.encode(),
                       capture_output=True, timeout=TIMEOUT)
    assert (p.returncode, p.stdout, p.stderr) == (0, b"", b""), p


def load_titles():
    rows = [  # (file name, I line)
        ("Some Song.mp3", "@I Some Song"),
        ("two.dots.mp3", "@I two.dots"),
        ("no_extension", "@I no_extension"),
        ("dir.d/plain", "@I plain"),
    ]
    os.makedirs(os.path.join(W, "dir.d"), exist_ok=True)
    with Frontend(["-t"]) as fe:
        fe.expect("@R QUOBEL")
        # Both lines of a write are served before the next frame.
        for name, line in rows:
            fe.send("load %s\nstop\n" % copy_to(name))
            fe.expect(line, "@P 0")
        # A second LOAD while playing replaces the stream: its own I line, no P line.
        fe.send("LOAD %s\nload %s\nSTOP\n" % (SAMPLE, os.path.join(W, "Some Song.mp3")))
        fe.expect("@I sample", "@I Some Song", "@P 0")
        assert fe.quit() == b""
    return "%d names" % len(rows)


def tag_lines():
    rows = [  # (tag, I line text after "@I ID3:")
        (id3v1(b"Short", b"A" * 30, b"An Album", b"2001", b"c", 17), "Rock"),
        (id3v1(genre=0), "Blues"),
        (id3v1(b"T", year=b"99", genre=147), "SynthPop"),
        (id3v1(b"x", comment=b"two\nlines\r", genre=148), "Unknown"),
        (id3v1(b"Y" * 30, genre=255), "Unknown"),
        (id3v1(b"\x1b]2;owned\x07\x1b[2J", b"\x7fa\tb", genre=1), "Classic Rock"),
    ]
    with Frontend(["-t"]) as fe:
        fe.expect("@R QUOBEL")
        for i, (tag, genre) in enumerate(rows):
            path = copy_to("tagged-%d.mp3" % i, extra=tag)
            fe.send("LOAD %s\nSTOP\n" % path)
            got = fe.line()
            # Zero bytes show as blanks; so do line ends, which would split the reply, and the
            # other control characters, which would reach the front end's terminal.
            text = bytes(b if 0x20 <= b != 0x7F else 0x20 for b in tag[3:127])
            want = "@I ID3:" + text.decode("latin-1") + genre
            assert got == want, (got, want)
            assert len(got) == len("@I ID3:") + 124 + len(genre)
            fe.expect("@P 0")
        fe.quit()
    return "%d tags" % len(rows)


def set_header_bits(path, private, copyright_bit, emphasis):
    """Sets the private bit, the copyright bit and the emphasis in every frame header."""
    data = bytearray(open(path, "rb").read())
    pos = 0
    while pos + 4 <= len(data):
        h = header(data, pos)
        data[pos + 2] = (data[pos + 2] & 0xFE) | private
        data[pos + 3] = (data[pos + 3] & 0xF4) | (copyright_bit << 3) | emphasis
        pos += h["length"]
    open(path, "wb").write(data)
    return path


def stream_lines():
    rows = [
        ("MPEG-1 Layer III joint stereo 44.1 kHz", SAMPLE),
        ("MPEG-2 Layer III stereo 22.05 kHz with CRC",
         generated("gen_mp3", "l3-22k.mp3", "--rate", "22050", "--bitrate", "64", "--mode", "stereo", "--crc", "--seconds", "1")),
        ("MPEG-2.5 Layer III mono 8 kHz",
         generated("gen_mp3", "l3-8k.mp3", "--rate", "8000", "--bitrate", "16", "--mode", "mono", "--seconds", "1")),
        ("MPEG-1 Layer II joint stereo 48 kHz, mode extension 2",
         generated("write_l12", "l2-48k.mp2", "--layer", "2", "--rate", "48000", "--bitrate", "192", "--mode", "joint",
                   "--mode-ext", "2", "--frames", "20")),
        ("MPEG-2 Layer II mono 22.05 kHz with CRC",
         generated("write_l12", "l2-22k.mp2", "--layer", "2", "--rate", "22050", "--bitrate", "64", "--mode", "mono",
                   "--crc", "--frames", "20")),
        ("MPEG-1 Layer II dual channel, private, copyright, emphasis 1",
         set_header_bits(generated("write_l12", "l2-bits.mp2", "--layer", "2", "--mode", "dual", "--frames", "20"), 1, 1, 1)),
        ("MPEG-1 Layer I stereo 32 kHz",
         generated("write_l12", "l1.mp1", "--layer", "1", "--rate", "32000", "--bitrate", "128", "--mode", "stereo",
                   "--frames", "20")),
    ]
    with Frontend(["-t", "-v", "-v"]) as fe:  # no header or progress lines on standard error
        fe.expect("@R QUOBEL")
        for name, path in rows:
            fe.send("L %s\n" % path)
            fe.line()
            got = fe.line()
            want = s_line(open(path, "rb").read())
            assert got == want, "%s: %r, wanted %r" % (name, got, want)
            read_until_stopped(fe, StreamModel(path))
        fe.quit()
    return "%d streams" % len(rows)


# ---- Positions: F lines and JUMP ----

def jumps_in_a_file():
    """JUMP +n, -n (back, through a rewind), n forward and back, and 0, each given while paused:
    the F line after resuming must show the new position."""
    sink = MeteredSink("jump.fifo")
    # Room for one flush of the player's PCM buffer (16 KiB and the frame that crossed it): the
    # player can finish the frame it is writing and meet the next command.
    room = 24 * 1024
    path = copy_to("jump.mp3")
    model = StreamModel(path)
    try:
        with Frontend(["-O", sink.path]) as fe:
            fe.expect("@R QUOBEL")
            fe.send("LOAD %s\n" % path)
            fe.expect("@I jump")
            n = 0

            def pause():
                nonlocal n
                fe.send("PAUSE\n")
                sink.allow(room)
                lines, _ = fe.until("@P 1")
                for got in lines:
                    if got.startswith("@S"):
                        continue
                    n += 1
                    model.check(got, n)

            pause()
            rows = [  # (command, frame counter it leads to)
                ("JUMP +10", lambda n: n + 10),
                ("J -5", lambda n: n - 5),
                ("jump -100", lambda n: 0),
                ("J 50", lambda n: 50),
                ("J 30", lambda n: 30),
                ("J +0", lambda n: n),
                ("J 0", lambda n: 0),
                ("j 90", lambda n: 90),
            ]
            for command, target in rows:
                n = target(n)
                fe.send(command + "\n")
                fe.send("PAUSE\n")
                fe.expect("@P 2")
                n += 1
                sink.allow(room)
                got = fe.line()
                if got.startswith("@S"):  # when the first pause came before the first frame
                    got = fe.line()
                model.check(got, n)
                pause()
            # Past the end: the stream ends without another frame.
            fe.send("J +1000\nPAUSE\n")
            fe.expect("@P 2", "@P 0")
            sink.allow(room)  # QUIT writes what the PCM buffer holds
            fe.quit()
    finally:
        sink.stop()
    return "%d jumps" % len(rows)


def jump_beyond_the_tag_count():
    """Two streams joined: the tag frame of the first counts its frames only. Past that count a
    JUMP forward still goes forward (the count is no end there)."""
    first = generated("gen_mp3", "tagged-part.mp3", "--info-frame", "--seconds", "2")
    second = generated("gen_mp3", "plain-part.mp3", "--seconds", "3")
    path = os.path.join(W, "joined.mp3")
    with open(path, "wb") as out:
        for part in (first, second):
            with open(part, "rb") as f:
                out.write(f.read())
    # Every frame plays (no gapless trim): the tag frame counts as the first.
    counted = StreamModel(first).frames
    sink = MeteredSink("joined.fifo")
    try:
        with Frontend(["--no-gapless", "-O", sink.path]) as fe:
            fe.expect("@R QUOBEL")
            fe.send("LOAD %s\n" % path)
            fe.expect("@I joined")
            # Room for one flush of the PCM buffer at a time: the player stays some 20 frames
            # ahead of the lines read.
            n = 0
            while n < counted + 5:
                sink.allow(24 * 1024)
                got = fe.line()
                if got.startswith("@F"):
                    n = int(got.split()[1])
            fe.send("PAUSE\n")
            sink.allow(24 * 1024)
            lines, _ = fe.until("@P 1")
            n = max([n] + [int(got.split()[1]) for got in lines if got.startswith("@F")])
            fe.send("JUMP +10\nPAUSE\n")
            fe.expect("@P 2")
            sink.allow(24 * 1024)
            got = fe.line()
            assert got.startswith("@F %d " % (n + 11)), "%r after JUMP +10 at frame %d" % (got, n)
            fe.quit()
    finally:
        sink.stop()
    return "at frame %d of a stream whose tag frame counts %d: %s" % (n, counted, got)


def frames_from_a_pipe():
    model = StreamModel(SAMPLE, known_length=False)
    with Frontend(["-t"]) as fe:
        fe.expect("@R QUOBEL")
        fe.send("LOAD %s\n" % feed_pipe("in.fifo", open(SAMPLE, "rb").read()))
        fe.expect("@I in", s_line(open(SAMPLE, "rb").read()))
        frames = read_until_stopped(fe, model)
        assert frames == model.frames, frames
        fe.quit()
    return "%d F lines" % frames


def load_of_a_url():
    """A stream over HTTP: the I line names the last part of the path and never the URL's
    credentials; the F lines count frames, as for a pipe."""
    data = open(SAMPLE, "rb").read()

    server = start_byte_server(lambda path: data)
    env = {k: v for k, v in os.environ.items() if k not in ("MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY")}
    base = "http://user:secret@127.0.0.1:%d" % server.server_port
    # Without a path the host is the last part, cut at its last ".".
    rows = [(base + "/dir/song.mp3", "@I song"), (base, "@I 127.0.0"), (base + "/", "@I ")]
    try:
        with Frontend(["-t"], env=env) as fe:
            fe.expect("@R QUOBEL")
            for url, title in rows:
                fe.send("LOAD %s\n" % url)
                fe.expect(title, s_line(data))
                assert read_until_stopped(fe, StreamModel(SAMPLE, known_length=False)) == 155
            fe.quit()
    finally:
        server.shutdown()
        server.server_close()
    return "%d URLs" % len(rows)


def end_of_stream_and_next_load():
    model = StreamModel(SAMPLE)
    with Frontend(["-t"]) as fe:
        fe.expect("@R QUOBEL")
        fe.send("LOAD %s\n" % SAMPLE)
        fe.expect("@I sample", s_line(open(SAMPLE, "rb").read()))
        assert read_until_stopped(fe, model) == model.frames
        # The next stream numbers from 1 again (a pipe: its F lines carry the count).
        fe.send("LOAD %s\n" % feed_pipe("next.fifo", open(SAMPLE, "rb").read()))
        fe.expect("@I next", s_line(open(SAMPLE, "rb").read()), "@F 1 0 0.03 0.00")
        assert read_until_stopped(fe, StreamModel(SAMPLE, known_length=False), 1) == model.frames
        fe.quit()


# ---- STOP, PAUSE, unknown words, the shape of the input ----

def pause_twice_and_two_commands_in_one_write():
    model = StreamModel(SAMPLE)
    with Frontend(["-t"]) as fe:
        fe.expect("@R QUOBEL")
        # Both lines arrive in one write: LOAD is served, then PAUSE before any frame.
        fe.send("LOAD %s\nPAUSE\n" % SAMPLE)
        fe.expect("@I sample", "@P 1")
        fe.send("PAUSE\n")
        fe.expect("@P 2", s_line(open(SAMPLE, "rb").read()))
        assert read_until_stopped(fe, model) == model.frames
        fe.quit()


def ignored_when_stopped_and_unknown_words():
    rows = [  # (line sent, E line or None)
        ("STOP", None), ("PAUSE", None), ("s", None), ("p", None), ("JUMP 5", None), ("J +3", None),
        ("J", None), ("LOAD", None), ("load ", None), ("", None), ("  \t", None),
        ("FOO", "@E Unknown command 'FOO'"),
        ("foo bar baz", "@E Unknown command 'foo'"),
        ("\tQUITX", "@E Unknown command 'QUITX'"),
        ("LOADED x", "@E Unknown command 'LOADED'"),
        ("ST", "@E Unknown command 'ST'"),
    ]
    with Frontend(["-t"]) as fe:
        fe.expect("@R QUOBEL")
        # Replies come in order: an ignored command shows as nothing before the marker line.
        for text, reply in rows:
            fe.send(text + "\nMARK\n")
            if reply:
                fe.expect(reply)
            fe.expect("@E Unknown command 'MARK'")
        fe.quit()
    return "%d lines" % len(rows)


def line_shapes():
    """A line in pieces, CR LF line ends, and lines at and beyond the length limit."""
    padded = "/" * (COMMAND_LINE_MAX_BYTES - len("L ") - len(SAMPLE)) + SAMPLE
    with Frontend(["-t"]) as fe:
        fe.expect("@R QUOBEL")
        fe.send("FO")
        time.sleep(0.3)  # usually a read of its own; the replies are the same either way
        fe.send("O\n")
        fe.expect("@E Unknown command 'FOO'")
        fe.send("BAR\r\nBAZ\r")
        fe.expect("@E Unknown command 'BAR'", "@E Unknown command 'BAZ'")
        # The longest line that fits is a command; one more byte and the line is refused whole.
        fe.send("L /%s\n" % padded)
        fe.expect("@E Unknown command 'L'")
        fe.send("L %s\nSTOP\n" % padded)
        fe.expect("@I sample", "@P 0")
        fe.send("LOAD %s\nMARK\n" % ("x" * 5000))
        fe.expect("@E Unknown command 'LOAD'", "@E Unknown command 'MARK'")
        long_word = "W" * 3000
        fe.send(long_word[:1500])
        time.sleep(0.3)
        fe.send(long_word[1500:] + "\nMARK\n")
        fe.expect("@E Unknown command '%s'" % long_word[:COMMAND_LINE_MAX_BYTES],
                  "@E Unknown command 'MARK'")
        fe.quit()


# ---- Output: the audio that LOAD played, QUIT and the end of the command input ----

def play_to_end(args, paths=(SAMPLE,), env=None, close_input=False):
    """Runs quobel -R with args, plays each of paths through LOAD to its end, then ends the
    session with QUIT, or by closing the command input; status 0, nothing on standard error."""
    with Frontend(args, env=env) as fe:
        fe.expect("@R QUOBEL")
        for path in paths:
            fe.send("LOAD %s\n" % path)
            fe.until("@P 0")
        if close_input:
            fe.close_input()
            assert fe.finish() == (0, b"", b"")
        else:
            fe.quit()


def wav_through_load_equals_plain_decode():
    out = os.path.join(W, "load.wav")
    play_to_end(["-w", out])
    params, data = wav_frames(out)
    assert (params.nchannels, params.sampwidth, params.framerate) == (2, 2, 44100), params
    assert data == decoded(SAMPLE), "WAV holds %d bytes, -s gives %d" % (len(data), len(decoded(SAMPLE)))
    return "%d sample bytes" % len(data)


def jump_under_rate_conversion():
    """LOAD with a JUMP to frame 40 in the same read, played to the end with -r 48000 and with
    -r 32000 --bits 24: the WAV file holds exactly what -k 40 gives (the converter starts a new
    signal at the target frame, as at the start of a stream)."""
    lines = []
    for options in (["-r", "48000"], ["-r", "32000", "--bits", "24"]):
        out = os.path.join(W, "jump-converted.wav")
        with Frontend(options + ["-w", out]) as fe:
            fe.expect("@R QUOBEL")
            fe.send("LOAD %s\nJUMP 40\n" % SAMPLE)
            fe.until("@P 0")
            fe.quit()
        _, data = wav_frames(out)
        status, want, err = run([QUOBEL, "-q", "-s", "-k", "40"] + options + [SAMPLE])
        assert status == 0, err
        assert data == want, (options, len(data), len(want))
        lines.append("%s: %d bytes" % (" ".join(options), len(data)))
    return ", ".join(lines)


def two_streams_into_one_wav():
    other = generated("write_l12", "second.mp2", "--layer", "2", "--rate", "44100", "--mode", "stereo", "--frames", "30")
    out = os.path.join(W, "two.wav")
    play_to_end(["-w", out], (SAMPLE, other))
    _, data = wav_frames(out)
    assert data == decoded(SAMPLE) + decoded(other), "%d bytes" % len(data)


PCM_BYTES_PER_FRAME = 1152 * 2 * 2  # 16-bit stereo samples of one MPEG-1 Layer III frame
HELD_FRAMES = 60  # frames the test pipe gives before it holds the rest back


def held_session(out, name, command_after):
    """Plays SAMPLE into the WAV file out from a pipe that holds back all but HELD_FRAMES
    frames. Once they are played, command_after(fe) runs and the rest of the stream is released:
    the player meets what command_after did before the next frame, or (when it was already
    waiting for more of the stream) right after it. Returns the number of frames played and the
    replies after their F lines, once the program has ended."""
    data = open(SAMPLE, "rb").read()
    model = StreamModel(SAMPLE, known_length=False)
    release = threading.Event()
    path = feed_pipe(name + ".fifo", data[:model.ends[HELD_FRAMES]], data[model.ends[HELD_FRAMES]:], release)
    with Frontend(["-w", out]) as fe:
        fe.expect("@R QUOBEL")
        fe.send("LOAD %s\n" % path)
        fe.expect("@I " + name, s_line(data))
        for n in range(1, HELD_FRAMES + 1):
            model.check(fe.line(), n)
        command_after(fe)
        release.set()
        status, rest, err = fe.finish()
        assert (status, err) == (0, b""), (status, err)
    lines = rest.decode().splitlines()
    played = HELD_FRAMES
    if lines and lines[0].startswith("@F"):
        played += 1
        model.check(lines.pop(0), played)
    return played, lines


def end_of_command_input():
    """The front end goes away: with nothing loaded, after a stream ended, and in the middle
    of one. The program ends with status 0 and the WAV file is complete."""
    full = decoded(SAMPLE)
    out = os.path.join(W, "eof-stopped.wav")
    with Frontend(["-w", out]) as fe:
        fe.expect("@R QUOBEL")
        fe.close_input()
        assert fe.finish() == (0, b"", b"")
    assert not os.path.exists(out), "nothing was played: no file"

    out = os.path.join(W, "eof-ended.wav")
    play_to_end(["-w", out], close_input=True)
    assert wav_frames(out)[1] == full

    out = os.path.join(W, "eof-playing.wav")
    played, lines = held_session(out, "eof-playing", lambda fe: fe.close_input())
    assert lines == [], lines
    assert wav_frames(out)[1] == full[:played * PCM_BYTES_PER_FRAME]


def replies_nobody_reads():
    """The front end closes its end of the reply pipe while a stream plays: the player ends
    with status 0, as at QUIT, and the WAV file is complete (no death by SIGPIPE)."""
    out = os.path.join(W, "gone.wav")
    # The pipe holds the stream back until the reply pipe is closed, so that the stream still
    # plays then however slowly the front end gets there.
    stream = open(long_stream(), "rb").read()
    release = threading.Event()
    path = feed_pipe("gone.fifo", stream[:len(stream) // 4], stream[len(stream) // 4:], release)
    with Frontend(["-w", out]) as fe:
        fe.expect("@R QUOBEL")
        fe.send("LOAD %s\n" % path)
        fe.until("@F")
        fe.proc.stdout.close()
        release.set()
        fe.proc.wait(TIMEOUT)
        assert (fe.proc.returncode, fe.proc.stderr.read()) == (0, b""), fe.proc.returncode
    _, data = wav_frames(out)
    assert data and decoded(long_stream()).startswith(data), "%d bytes" % len(data)


def quit_while_playing_and_paused():
    """QUIT in the middle of a stream, playing or paused: a complete WAV file that holds the
    decode of the frames played, and status 0."""
    full = decoded(SAMPLE)
    rows = [("playing", "QUIT\n", []), ("paused", "PAUSE\n", ["@P 1"])]
    for name, command, reply in rows:
        out = os.path.join(W, "quit-%s.wav" % name)

        def after(fe):
            fe.send(command)
            if command != "QUIT\n":
                fe.send("QUIT\n")
        played, lines = held_session(out, "quit-" + name, after)
        assert lines == reply, (name, lines)
        assert wav_frames(out)[1] == full[:played * PCM_BYTES_PER_FRAME], name
    return "%d cases" % len(rows)


def every_output_mode():
    """One stream through LOAD in each output mode; what reached the output against -s."""
    pcm = decoded(SAMPLE)
    home = os.path.join(W, "home")
    os.makedirs(home, exist_ok=True)

    def raw_file():
        out = os.path.join(W, "mode.raw")
        open(out, "wb").close()
        return ["-O", out], lambda: open(out, "rb").read() == pcm

    def au_file():
        out = os.path.join(W, "mode.au")
        # At QUIT an AU file keeps the size "unknown".
        head = b".snd" + struct.pack(">IIIII", 32, 0xFFFFFFFF, 3, 44100, 2) + b"\0" * 8
        return ["--au", out], lambda: open(out, "rb").read() == head + swapped16(pcm, "big")

    def cdr_file():
        out = os.path.join(W, "mode.cdr")
        return ["--cdr", out], lambda: open(out, "rb").read() == swapped16(pcm, "big")

    def test_mode():
        return ["-t"], lambda: True

    rows = [("raw to a file", raw_file), ("AU", au_file), ("CDR", cdr_file), ("test", test_mode)]
    for name, make in rows:
        args, check = make()
        play_to_end(args)
        assert check(), name

    # The ESD server gets the whole stream, and the stream is closed at QUIT.
    with EsdServer(["--rate", "44100", "--format", "0x0021"]) as server:
        play_to_end(["--esd", server.host], env=isolated_env(home))
        got = b"".join(p for _, p in server.streams())
        assert got == pcm, "ESD server got %d bytes, -s gives %d" % (len(got), len(pcm))

    # Without a server, the local device: ALSA's file plug-in in front of a null device, in a
    # private configuration; each opening writes a WAV file (the probe's holds no samples).
    alsa = os.path.join(W, "alsa")
    os.makedirs(alsa, exist_ok=True)
    for name in os.listdir(alsa):
        os.unlink(os.path.join(alsa, name))
    config = os.path.join(alsa, "alsa.conf")
    with open(config, "w") as f:
        f.write('pcm.default { type file slave.pcm { type null } file "%s" format "wav" truncate false }\n'
                % os.path.join(alsa, "device.wav"))
    play_to_end([], env=isolated_env(home, ALSA_CONFIG_PATH=config))
    names = sorted((n for n in os.listdir(alsa) if n.startswith("device.wav")),
                   key=lambda n: 0 if n.endswith(".wav") else int(n.split(".")[-1]))
    got = b"".join(open(os.path.join(alsa, n), "rb").read()[44:] for n in names)
    if not got and server_listens_on_default_port():
        return "%d modes and ESD; the device not checked: a server on the default port took the stream" % len(rows)
    assert got == pcm, "the device got %d bytes, -s gives %d" % (len(got), len(pcm))
    return "%d modes, ESD and the local device" % len(rows)


def interrupt_does_not_silence_the_session():
    """SIGINT has no command meaning in remote control: it gives way to a blocked write, and
    afterwards the stream plays on. Played to an ESD server, with and without a buffer process,
    everything decoded after the interrupt still reaches it."""
    pcm = decoded(SAMPLE)
    home = os.path.join(W, "home-interrupt")
    os.makedirs(home, exist_ok=True)
    for args in ([], ["-b", "64"]):
        with EsdServer(["--rate", "44100", "--format", "0x0021"]) as server:
            with Frontend(args + ["--esd", server.host], env=isolated_env(home)) as fe:
                fe.expect("@R QUOBEL")
                fe.send("LOAD %s\n" % SAMPLE)
                fe.until("@F 20 ")
                fe.proc.send_signal(signal.SIGINT)
                fe.until("@P 0")
                # The second stream is played whole too: the interrupt is not left pending.
                fe.send("LOAD %s\n" % SAMPLE)
                fe.until("@P 0")
                fe.close_input()
                assert fe.finish() == (0, b"", b""), args
            got = b"".join(p for _, p in server.streams())
            if args:
                # The end of the command input drops what the ring still holds, as QUIT does.
                ok = (pcm + pcm).startswith(got) and len(got) > len(pcm) + len(pcm) // 2
            else:
                ok = got == pcm + pcm
            assert ok, "%s: the server got %d bytes, two decodes give %d" % (args, len(got), 2 * len(pcm))


def server_listens_on_default_port():
    """True when an ESD server (another test's) answers on 127.0.0.1:16001, the address the
    player tries before the local device."""
    import socket
    try:
        socket.create_connection(("127.0.0.1", 16001), timeout=5).close()
        return True
    except OSError:
        return False


# ---- With a buffer process (-b) ----

def children_of(pid):
    """Process ids whose parent is pid."""
    kids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = open("/proc/%s/stat" % entry).read()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            kids.append(int(entry))
    return kids


def process_state(pid):
    """The state letter of a process (T while stopped), or None once it is gone."""
    try:
        stat = open("/proc/%d/stat" % pid).read()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2]


def segments_made_by(pids):
    """The System V shared-memory segments that one of pids created."""
    rows = open("/proc/sysvipc/shm").read().splitlines()[1:]
    return [r for r in rows if int(r.split()[4]) in pids]


def still(count, quiet_s=0.5):
    """True when count() stays the same for quiet_s seconds."""
    before = count()
    time.sleep(quiet_s)
    return count() == before


def wait_until(condition, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("%s: not within %d s" % (what, timeout))
        time.sleep(0.05)


def buffer_process_of(fe):
    """The buffer process of the running player, once it has been forked."""
    found = []
    wait_until(lambda: found.extend(children_of(fe.proc.pid)) or found, "no buffer process")
    assert len(found) == 1, found
    return found[0]


def long_stream():
    """Ten seconds of 44.1 kHz stereo Layer III: time enough for a session at the real pace."""
    path = os.path.join(W, "long.mp3")
    if not os.path.exists(path):
        generated("gen_mp3", "long.mp3", "--seconds", "10")
    return path


def paced_stream():
    """A minute of 44.1 kHz stereo Layer III, for a session at the real pace that waits for
    the sockets to go quiet several times: the player, which decodes ahead by the ring and the
    sockets, does not meet the stream's end during it however loaded the machine is."""
    path = os.path.join(W, "paced.mp3")
    if not os.path.exists(path):
        generated("gen_mp3", "paced.mp3", "--seconds", "60")
    return path


def realtime_session(args, home_name):
    """A test ESD server taking the audio at its real pace, and a front end playing to it."""
    home = os.path.join(W, home_name)
    os.makedirs(home, exist_ok=True)
    server = EsdServer(["--rate", "44100", "--format", "0x0021", "--realtime"])
    return server, Frontend(list(args) + ["--esd", server.host], env=isolated_env(home))


def load_with_buffer_process(fe, path):
    """Greeted, loads path and returns the buffer process forked for its first frame."""
    fe.expect("@R QUOBEL")
    fe.send("LOAD %s\n" % path)
    fe.until("@F")
    return buffer_process_of(fe)


def pause_stops_the_buffer_process():
    """PAUSE has the buffer process play nothing more and PAUSE, LOAD and STOP have it play on.
    It is not stopped by a signal (a stopped process could not notice that its player has
    gone): it stays alive and idle. Nothing much reaches the server while paused (at most what
    the ring and the sockets held), and what reaches it is the decode of the frames played, in
    order."""
    ring_bytes = 256 * 1024
    path = paced_stream()
    pcm = decoded(path)
    server, fe = realtime_session(["-b", "256"], "home-pause")
    with server, fe:
        child = load_with_buffer_process(fe, path)

        def recorded():
            return sum(os.path.getsize(os.path.join(server.dir, n))
                       for n in os.listdir(server.dir) if n.endswith(".pcm"))

        # The buffer process may wait for its ring to fill before it plays: it is paused only
        # once audio flows, or a pause before its first write would leave the server nothing.
        wait_until(lambda: recorded() > 0, "nothing reached the server")
        fe.send("PAUSE\n")
        fe.until("@P 1")
        wait_until(lambda: still(recorded), "the server still gets audio")
        assert process_state(child) not in ("T", None), process_state(child)
        before = recorded()
        time.sleep(4)  # 700 KB at the stream's pace: far more than the ring holds
        grown = recorded() - before
        assert grown <= ring_bytes, "%d bytes arrived while paused" % grown
        fe.send("PAUSE\n")
        fe.expect("@P 2")
        wait_until(lambda: recorded() > before + grown, "no audio after resuming")
        # LOAD and STOP from the paused state continue the buffer process too.
        for command in ("LOAD %s" % path, "STOP"):
            fe.send("PAUSE\n")
            fe.until("@P 1")
            wait_until(lambda: still(recorded), "the server still gets audio")
            paused_at = recorded()
            fe.send(command + "\n")
            wait_until(lambda: recorded() > paused_at, "no audio after " + command)
        fe.until("@P 0")
        fe.quit()
        got = b"".join(p for _, p in server.streams())
    # The frames of the first load, then the second load's; QUIT cuts that short, dropping
    # what the ring still held. The second load's first frame is left out: through the
    # decoder's overlap and synthesis history it still carries the end of the first load, as
    # the second of two inputs in one run does.
    second = fe.replies.index("@I paced", fe.replies.index("@I paced") + 1)
    first_bytes = sum(1 for r in fe.replies[:second] if r.startswith("@F")) * PCM_BYTES_PER_FRAME
    assert pcm[:first_bytes].startswith(got[:first_bytes]), \
        "%d bytes recorded, not the decode of the first load's %d" % (len(got), first_bytes)
    rest = got[first_bytes + PCM_BYTES_PER_FRAME:]
    assert pcm[PCM_BYTES_PER_FRAME:].startswith(rest), "the second load's audio is not its decode"
    return "%d bytes arrived while paused" % grown


def jump_while_paused_with_a_buffer_process():
    """JUMP while paused has the buffer process drop what it holds (the F line after resuming
    counts no buffered audio): it serves the discard while paused and stays paused, and the
    player goes on serving commands."""
    path = long_stream()
    model = StreamModel(path)
    server, fe = realtime_session(["-b", "256"], "home-jump")
    with server, fe:
        child = load_with_buffer_process(fe, path)
        fe.send("PAUSE\n")
        lines, _ = fe.until("@P 1")
        n = 1 + sum(1 for r in lines if r.startswith("@F"))
        for command, target in (("JUMP +50", lambda n: n + 50), ("J 0", lambda n: 0), ("J 20", lambda n: 20)):
            assert process_state(child) is not None, "buffer process gone"
            n = target(n)
            fe.send(command + "\nMARK\n")
            fe.expect("@E Unknown command 'MARK'")
            assert process_state(child) is not None, command + ": buffer process gone"
            fe.send("PAUSE\n")
            fe.expect("@P 2")
            n += 1
            got = fe.line()
            model.check(got, n, buffered=True)
            # The ring was emptied: the played time lags the position by about one frame, not
            # by the second and a half of audio the ring held before.
            frame, played = int(got.split()[1]), float(got.split()[3])
            assert frame * model.t - played < 0.2, "%r: the ring still holds audio" % got
            fe.send("PAUSE\n")
            lines, _ = fe.until("@P 1")
            n += sum(1 for r in lines if r.startswith("@F"))
        fe.quit()


def buffered_wav_files_are_complete():
    """With -b the buffer process writes the WAV file; QUIT and the end of the command input
    still leave it complete, holding the decode (or, cut short by QUIT, a beginning of it)."""
    full = decoded(SAMPLE)
    for close_input in (False, True):
        out = os.path.join(W, "buffered-%d.wav" % close_input)
        play_to_end(["-b", "64", "-w", out], close_input=close_input)
        _, data = wav_frames(out)
        assert data and full.startswith(data), "%d of %d bytes" % (len(data), len(full))


def quit_ends_the_buffer_process():
    """QUIT while playing or paused, and the end of the command input while paused: the
    player and its buffer process are gone and their shared-memory segment with them."""
    rows = [("QUIT while playing", "", "QUIT\n"), ("QUIT while paused", "PAUSE\n", "QUIT\n"),
            ("end of input while paused", "PAUSE\n", None)]
    for name, first, last in rows:
        server, fe = realtime_session(["-b", "64"], "home-quit")
        with server, fe:
            child = load_with_buffer_process(fe, long_stream())
            assert segments_made_by([fe.proc.pid, child]), "%s: no shared-memory segment" % name
            if first:
                fe.send(first)
                fe.until("@P 1")
            if last:
                fe.send(last)
            else:
                fe.close_input()
            status, _, err = fe.finish()
            assert (status, err) == (0, b""), (name, status, err)
            wait_until(lambda: process_state(child) is None, name + ": buffer process left behind")
            assert not segments_made_by([fe.proc.pid, child]), name + ": segment left behind"
    return "%d cases" % len(rows)


for name, fn in [
    ("greeting alone on start-up", greeting_alone),
    ("load in lower case, names with blanks and dots: I lines", load_titles),
    ("I line of a tagged file", tag_lines),
    ("S line of Layer I, II and III streams", stream_lines),
    ("F lines after JUMP +n, -n, n and 0", jumps_in_a_file),
    ("JUMP forward beyond the tag frame's count", jump_beyond_the_tag_count),
    ("F lines of a pipe", frames_from_a_pipe),
    ("LOAD of a URL", load_of_a_url),
    ("end of stream, then a second LOAD numbers from 1", end_of_stream_and_next_load),
    ("PAUSE twice; two commands in one write", pause_twice_and_two_commands_in_one_write),
    ("ignored commands when stopped, unknown words", ignored_when_stopped_and_unknown_words),
    ("lines in pieces, CR LF, over-long lines", line_shapes),
    ("WAV through LOAD equals the -s decode", wav_through_load_equals_plain_decode),
    ("two streams into one WAV", two_streams_into_one_wav),
    ("JUMP under rate conversion: the output is that of -k", jump_under_rate_conversion),
    ("end of the command input: exit 0, WAV complete", end_of_command_input),
    ("QUIT while playing and while paused", quit_while_playing_and_paused),
    ("replies nobody reads: exit 0, WAV complete", replies_nobody_reads),
    ("every output mode", every_output_mode),
    ("an interrupt does not silence the session", interrupt_does_not_silence_the_session),
    ("-b: PAUSE stops the buffer process, PAUSE, LOAD and STOP continue it", pause_stops_the_buffer_process),
    ("-b: JUMP while paused", jump_while_paused_with_a_buffer_process),
    ("-b: QUIT and the end of input leave no process and no segment", quit_ends_the_buffer_process),
    ("-b: WAV files complete at QUIT and at the end of input", buffered_wav_files_are_complete),
]:
    R.check(name, fn)
R.finish()
