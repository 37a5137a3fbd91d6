# SPDX-License-Identifier: MIT
"""ICY metadata against a scripted radio server on the loopback: the player asks for it
("Icy-MetaData: 1"); with icy-metaint 8192 or 16000 the blocks are taken out and the samples are
byte for byte those of the stream without them; the station name is shown once and each new
StreamTitle once, on standard error (converted to the terminal's character set, control
characters blanked) and as "@I ICY-META" lines in remote control. Blocks with a hostile length
(255, filled with binary bytes), a title whose quote is never closed, a bare title, a stream that
ends inside a block, an interval of zero: the audio stays in step, nothing crashes."""

import os
import socket
import subprocess
import threading

from common import FIXTURES_DIR, QUOBEL, Results, quobel, work_dir

W = work_dir()
R = Results()
SAMPLE = os.path.join(FIXTURES_DIR, "sample.mp3")
# Three copies of the sample, long enough for every block of the table at either interval.
with open(SAMPLE, "rb") as f:
    AUDIO = f.read() * 3
PLAIN = os.path.join(W, "plain.mp3")
with open(PLAIN, "wb") as f:
    f.write(AUDIO)
LOCAL_PCM = quobel(["-q", "-s", PLAIN])[1]
PROXY_VARIABLES = ("MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY")


def block(text):
    """A metadata block: the length byte (16-byte units) and the text padded with NULs."""
    units = (len(text) + 15) // 16
    return bytes([units]) + text + b"\0" * (16 * units - len(text))


# The blocks the server sends, in turn (the last one repeats until the audio ends).
TITLES = [
    block(b"StreamTitle='First';StreamUrl='';"),
    block(b""),                                   # nothing new
    block(b"StreamTitle='First';"),               # the same title again: not shown again
    block(b"StreamTitle='Rock 'n' Roll';"),       # quotes inside the title
    bytes([255]) + bytes(range(256)) * 15 + bytes(range(240)),  # hostile: 4080 binary bytes
    block(b"StreamTitle='Caf\xe9 \x1b[31mred\x07';"),  # Latin-1, an escape sequence, a bell
    block(b"StreamTitle=Bare title;"),            # no quotes
    block(b"StreamTitle='Never closed"),          # the quote is never closed
    block(b""),
]
SHOWN = ["StreamTitle='First';", "StreamTitle='Rock 'n' Roll';", "StreamTitle='Caf\u00e9  [31mred ';",
         "StreamTitle='Bare title';", "StreamTitle='Never closed';"]


def with_blocks(audio, interval, cut_inside_block=False):
    out = bytearray()
    n = 0
    for start in range(0, len(audio), interval):
        out += audio[start:start + interval]
        if start + interval <= len(audio):
            out += TITLES[min(n, len(TITLES) - 1)]
            n += 1
    if cut_inside_block:
        out += bytes([10]) + b"StreamTitle='Cut"  # the stream ends inside this block
    return bytes(out)


class RadioServer:
    """Answers every request with the ICY reply its path names and logs the requests."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.requests = []
        threading.Thread(target=self.serve, daemon=True).start()

    def reply(self, path):
        if path.startswith("/metaint/"):
            interval = int(path.split("/")[2])
            head = b"ICY 200 OK\r\nicy-name: Test \x01Radio\r\nContent-Type: audio/mpeg\r\n"
            if interval == 0:
                return head + b"icy-metaint: 0\r\n\r\n" + AUDIO
            return head + b"icy-metaint: %d\r\n\r\n" % interval + with_blocks(AUDIO, interval, "cut" in path)
        return b"HTTP/1.0 404 Not Found\r\n\r\n"

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                request = b""
                while b"\r\n\r\n" not in request:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    request += chunk
                self.requests.append(request)
                try:
                    conn.sendall(self.reply(request.split(b" ")[1].decode()))
                except (OSError, IndexError):
                    pass

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)


SERVER = RadioServer()


def environment(**extra):
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES and not k.startswith("LC_")}
    env.update(LANG="C.UTF-8")
    env.update(extra)
    return env


def icy_lines(err):
    return [line for line in err.decode("utf-8", "replace").splitlines() if line.startswith("ICY-")]


def stripped(interval, cut=False):
    before = len(SERVER.requests)
    path = "/metaint/%d%s" % (interval, "/cut" if cut else "")
    status, out, err = quobel(["-s", SERVER.url(path)], env=environment(), timeout=120)
    if status != 0:
        raise AssertionError("status %d, stderr %r" % (status, err[-300:]))
    if out != LOCAL_PCM:
        raise AssertionError("%d bytes of samples, the stream without blocks gives %d" % (len(out), len(LOCAL_PCM)))
    if b"Icy-MetaData: 1\r\n" not in SERVER.requests[before]:
        raise AssertionError("no Icy-MetaData line in %r" % SERVER.requests[before])
    want = ["ICY-NAME: Test  Radio"] + ["ICY-META: " + t for t in SHOWN] if interval else ["ICY-NAME: Test  Radio"]
    blocks = (len(AUDIO) // interval) if interval else 0
    # The titles the stream reaches before its end, each once.
    if interval and blocks < len(TITLES):
        raise AssertionError("the stream is too short for the table")
    if icy_lines(err) != want:
        raise AssertionError("ICY lines %r, wanted %r" % (icy_lines(err), want))
    return "%d blocks taken out, %d titles shown" % (blocks, len(want) - 1)


def in_the_terminal_character_set():
    """Without a UTF-8 terminal the accented letter has no form: it becomes '?'."""
    status, _, err = quobel(["-s", SERVER.url("/metaint/8192")], env=environment(LANG="C"), timeout=120)
    lines = icy_lines(err)
    if status != 0 or "ICY-META: StreamTitle='Caf?  [31mred ';" not in lines:
        raise AssertionError("status %d, ICY lines %r" % (status, lines))


def remote_lines_to_the_end():
    proc = subprocess.Popen([QUOBEL, "-R", "-t", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=environment())
    proc.stdin.write(("LOAD %s\n" % SERVER.url("/metaint/16000")).encode())
    proc.stdin.flush()
    lines = []
    for raw in proc.stdout:
        if raw.startswith(b"@I ICY-META: "):
            lines.append(raw[3:].decode().rstrip("\n"))
        if raw == b"@P 0\n":
            break
    proc.stdin.write(b"QUIT\n")
    proc.stdin.close()
    proc.wait(timeout=60)
    want = ["ICY-META: " + t for t in SHOWN]
    if lines != want:
        raise AssertionError("remote lines %r, wanted %r" % (lines, want))
    return "%d @I ICY-META lines" % len(lines)


R.check("metaint 8192: audio identical, each title once", stripped, 8192)
R.check("metaint 16000: audio identical, each title once", stripped, 16000)
R.check("a stream that ends inside a block", stripped, 16000, True)
R.check("metaint 0: the stream as it is", stripped, 0)
R.check("titles in the terminal's character set", in_the_terminal_character_set)
R.check("remote control: @I ICY-META lines", remote_lines_to_the_end)
R.finish()
