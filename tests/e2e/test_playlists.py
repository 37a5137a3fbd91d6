# SPDX-License-Identifier: MIT
"""PLS and extended M3U lists, from files and from a web server of the test's own: PLS entries
(lines in any order, CRLF, NumberOfEntries) play in the order of their numbers with their
TitleN titles; #EXTINF titles are shown when their entry starts; a URL argument is read as a
list when its reply names a list type (audio/x-scpls, audio/x-mpegurl, audio/mpegurl) or its path
ends in .pls/.m3u/.m3u8; relative entries resolve against the list's folder or URL; a list from
a server naming local files has them refused; missing entries in the middle of arguments and
lists are reported, the rest plays and the status is 1; an endless list from a server is
collected for shuffle play only up to 100000 names."""

import http.server
import os
import shutil
import subprocess
import threading
import time

from common import FIXTURES_DIR, QUOBEL, Results, quobel, work_dir

W = work_dir()
R = Results()
SAMPLE = os.path.join(FIXTURES_DIR, "sample.mp3")
LOCAL_PCM = quobel(["-q", "-s", SAMPLE])[1]
PROXY_VARIABLES = ("MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY")
ENDS_WITHIN_S = 120

os.makedirs(os.path.join(W, "lists", "sub"))
for name in ("lists/a.mp3", "lists/sub/b.mp3", "c.mp3"):
    shutil.copy(SAMPLE, os.path.join(W, name))

PLS = ("[playlist]\r\nNumberOfEntries=3\r\nTitle2=Second one\r\nFile3=%s\r\nFile2=sub\\b.mp3\r\n"
       "Length1=-1\r\nFile1=a.mp3\r\nTitle1=First one\r\nVersion=2\r\n" % os.path.join(W, "c.mp3"))
EXTM3U = "#EXTM3U\n#EXTINF:123,Artist - Song\na.mp3\n#EXTINF:-1,Untitled stream\nsub/b.mp3\nmissing.mp3\n"


def environment():
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES and not k.startswith("LC_")}
    env.update(LANG="C.UTF-8")
    return env


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    # path -> (Content-Type, body); "/endless.m3u" never ends.
    pages = {}

    def do_GET(self):
        if self.path == "/endless.m3u":
            self.send_response(200)
            self.send_header("Content-Type", "audio/x-mpegurl")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"x.mp3\n" * 4096)
            except OSError:
                return
        page = self.pages.get(self.path)
        if page is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", page[0])
        self.end_headers()
        self.wfile.write(page[1])

    def log_message(self, *args):
        pass


with open(SAMPLE, "rb") as f:
    AUDIO = f.read()
Handler.pages.update({
    "/music/a.mp3": ("audio/mpeg", AUDIO),
    "/music/sub/b.mp3": ("audio/mpeg", AUDIO),
    "/music/station": ("audio/x-scpls", b"[playlist]\nFile2=sub/b.mp3\nFile1=a.mp3\nNumberOfEntries=2\n"),
    "/music/list-a": ("audio/x-mpegurl", b"#EXTINF:5,Remote A\na.mp3\nsub/b.mp3\n"),
    "/music/list-b": ("audio/mpegurl; charset=utf-8", b"sub/b.mp3\n"),
    "/music/by-name.pls": ("text/plain", b"[playlist]\nFile1=a.mp3\n"),
    "/music/by-name.m3u8": ("text/plain", b"a.mp3\n"),
    "/music/hostile.m3u": ("audio/x-mpegurl",
                           ("/etc/passwd\nfile:///etc/passwd\n%s\na.mp3\n" % SAMPLE).encode()),
})
SERVER = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
SERVER.daemon_threads = True
threading.Thread(target=SERVER.serve_forever, daemon=True).start()


def url(path):
    return "http://127.0.0.1:%d%s" % (SERVER.server_address[1], path)


def save(name, text):
    path = os.path.join(W, name)
    with open(path, "w", newline="") as f:
        f.write(text)
    return path


def run(args):
    status, out, err = quobel(["-s"] + list(args), env=environment(), timeout=ENDS_WITHIN_S)
    lines = [l for l in err.decode("utf-8", "replace").splitlines()
             if l.startswith(("Playing MPEG stream from", "Title: ", "Playlist ")) or ": No such" in l
             or l.startswith("HTTP request failed")]
    return status, out, lines


def expect(args, status, count, lines):
    got = run(args)
    if got[0] != status or got[1] != LOCAL_PCM * count or got[2] != lines:
        raise AssertionError("status %d, %d bytes (want %d), lines %r, want %r"
                             % (got[0], len(got[1]), len(LOCAL_PCM) * count, got[2], lines))
    return "%d inputs played" % count


def playing(name):
    return "Playing MPEG stream from %s ..." % name


W_LISTS = os.path.join(W, "lists")
R.check("PLS file: entries by number, titles, CRLF, relative names", expect,
        ["-@", save("lists/station.pls", PLS)], 0, 3,
        [playing("a.mp3"), "Title: First one", playing("b.mp3"), "Title: Second one", playing("c.mp3")])
R.check("extended M3U file: #EXTINF titles; a missing entry reported, status 1", expect,
        ["-@", save("lists/ext.m3u", EXTM3U), SAMPLE], 1, 3,
        [playing("a.mp3"), "Title: Artist - Song", playing("b.mp3"), "Title: Untitled stream",
         os.path.join(W_LISTS, "missing.mp3") + ": No such file or directory", playing("sample.mp3")])
R.check("missing arguments in the middle: the rest plays, status 1", expect,
        [SAMPLE, os.path.join(W, "nothing.mp3"), url("/music/none.mp3"), SAMPLE], 1, 2,
        [playing("sample.mp3"), os.path.join(W, "nothing.mp3") + ": No such file or directory",
         "HTTP request failed: 404 Not Found", playing("sample.mp3")])
R.check("a missing -@ list: reported, the arguments play, status 1", expect,
        ["-@", os.path.join(W, "nolist.pls"), SAMPLE], 1, 1,
        [os.path.join(W, "nolist.pls") + ": No such file or directory", playing("sample.mp3")])
R.check("URL with Content-Type audio/x-scpls", expect, [url("/music/station"), SAMPLE], 0, 3,
        [playing("a.mp3"), playing("b.mp3"), playing("sample.mp3")])
R.check("URL with Content-Type audio/x-mpegurl, #EXTINF title", expect, [url("/music/list-a")], 0, 2,
        [playing("a.mp3"), "Title: Remote A", playing("b.mp3")])
R.check("URL with Content-Type audio/mpegurl and parameters", expect, [url("/music/list-b")], 0, 1,
        [playing("b.mp3")])
R.check("URL whose path ends in .pls", expect, [url("/music/by-name.pls")], 0, 1, [playing("a.mp3")])
R.check("URL whose path ends in .m3u8", expect, [url("/music/by-name.m3u8")], 0, 1, [playing("a.mp3")])
REFUSED = 'Playlist %s: entry "%%s" refused: a list from a server names no local files.' % url("/music/hostile.m3u")
R.check("a list from a server naming local files: refused, status 1", expect,
        ["-@", url("/music/hostile.m3u")], 1, 1,
        [REFUSED % "/etc/passwd", REFUSED % "file:///etc/passwd", REFUSED % SAMPLE, playing("a.mp3")])


def endless_list_shuffled():
    proc = subprocess.Popen([QUOBEL, "-q", "-t", "-z", "-@", url("/endless.m3u")], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=environment())
    try:
        line = proc.stderr.readline()
    finally:
        proc.kill()
        proc.wait()
    want = b"Shuffle and random play take the first 100000 names; the rest is left out.\n"
    if line != want:
        raise AssertionError("stderr %r, want %r" % (line, want))


R.check("an endless list from a server, shuffled: at most 100000 names", endless_list_shuffled)
SERVER.shutdown()
R.finish()
