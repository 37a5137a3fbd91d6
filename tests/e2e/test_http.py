# SPDX-License-Identifier: MIT
"""The HTTP stream client end to end against a small server on 127.0.0.1 that logs every request
it gets: playing a URL gives the same samples as playing the file, the requests are byte for
byte what the client must send (direct and through a proxy chosen by -p or the environment),
credentials go into the Authorization line only, redirections are followed up to five times,
and every failure ends the program with its message and status 1. Over-long URLs, credentials
and redirection targets are refused without printing them."""

import base64
import os
import re
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import threading
import time

from common import FIXTURES_DIR, QUOBEL, Results, SkipTest, quobel, work_dir

SAMPLE = os.path.join(FIXTURES_DIR, "sample.mp3")
with open(SAMPLE, "rb") as f:
    SAMPLE_BYTES = f.read()
R = Results()

SERVER_LIFETIME_S = 300   # the server shuts itself down after this, whatever happens
CONNECTION_TIMEOUT_S = 10
PROXY_VARIABLES = ("MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY")
ACCEPT = b"Accept: audio/mpeg, audio/x-mpegurl, */*\r\nIcy-MetaData: 1\r\n"


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(CONNECTION_TIMEOUT_S)
        data = b""
        try:
            while b"\r\n\r\n" not in data and len(data) < 65536:
                piece = self.request.recv(4096)
                if not piece:
                    break
                data += piece
        except OSError:
            pass
        self.server.log.append(data)
        if not data.endswith(b"\r\n\r\n"):
            return  # an unfinished request gets no answer (the log shows it)
        target = data.split(b" ")[1].decode() if data.count(b" ") else "/"
        # A proxy request names the whole URL: route by its path.
        path = re.sub(r"^http://[^/]*", "", target) or "/"
        if path == "/endless.m3u":
            # A playlist whose first line never ends.
            self.request.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/x-mpegurl\r\n\r\n")
            self.server.endless.set()
            try:
                while True:
                    self.request.sendall(b"x" * 65536)
            except OSError:
                return
        if path == "/stall":
            # The status line, then nothing until the test lets go.
            self.request.sendall(b"HTTP/1.0 200 OK\r\n")
            self.server.stalled.set()
            self.server.release.wait(SERVER_LIFETIME_S)
            return
        if path == "/endless-headers":
            # Header bytes keep arriving, a few at a time, until the client goes away.
            self.server.stalled.set()
            try:
                self.request.sendall(b"HTTP/1.0 200 OK\r\n")
                while not self.server.release.is_set():
                    self.request.sendall(b"X-Pad: 0123456789\r\n")
                    time.sleep(0.005)
            except OSError:
                pass
            return
        # One send for headers and body, so a client that reads ahead would swallow body bytes.
        self.request.sendall(self.server.respond(path))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.port = self.server_address[1]
        self.log = []
        self.stalled = threading.Event()
        self.endless = threading.Event()
        self.release = threading.Event()
        threading.Thread(target=self.serve_forever, daemon=True).start()
        self.stopper = threading.Timer(SERVER_LIFETIME_S, self.shutdown)
        self.stopper.daemon = True
        self.stopper.start()

    def url(self, path, host="127.0.0.1"):
        return "http://%s:%d%s" % (host, self.port, path)

    def respond(self, path):
        def redirect(target):
            return b"HTTP/1.0 302 Found\r\nLocation: " + target.encode() + b"\r\n\r\n"

        ok = b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n"
        hop = re.match(r"^/hop/(\d+)$", path)
        if hop:
            n = int(hop.group(1))
            return redirect(self.url("/hop/%d" % (n - 1))) if n else ok + SAMPLE_BYTES
        routes = {
            "/list.m3u": lambda: ok + ("# list\n%s\n\n%s\n" % (SAMPLE, SAMPLE)).encode(),
            "/nospace": lambda: b"HTTP/1.0\r\n\r\n" + SAMPLE_BYTES,
            "/missing": lambda: b"HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\ngone",
            "/escape": lambda: b"HTTP/1.0 403 \x1b]2;owned\x07\x1b[2JGo away\r\n\r\n",
            "/eof": lambda: b"HTTP/1.0 200 OK\r\nContent-Type: aud",
            "/noloc": lambda: b"HTTP/1.0 301 Moved\r\nContent-Type: text/html\r\n\r\n",
            "/ftp": lambda: redirect("ftp://127.0.0.1/sample.mp3"),
            "/samehost": lambda: redirect(self.url("/sample.mp3")),
            "/otherhost": lambda: redirect(self.url("/sample.mp3", host="localhost")),
            "/credtarget": lambda: redirect(self.url("/sample.mp3", host="eve:pw@127.0.0.1")),
            "/longheader": lambda: (b"HTTP/1.0 200 OK\r\nX-Padding: " + b"p" * 5000 + b"\r\n\r\n"
                                    + SAMPLE_BYTES),
            "/longtarget": lambda: redirect(self.url("/" + "t" * 1100)),
            # Beyond the bounds of the header part: a line of 9000 bytes; 70 KiB of lines.
            "/hugeline": lambda: b"HTTP/1.0 200 OK\r\nX: " + b"p" * 9000 + b"\r\n\r\n" + SAMPLE_BYTES,
            "/hugeheaders": lambda: (b"HTTP/1.0 200 OK\r\n" + b"X-Pad: 0123456789\r\n" * 4000 + b"\r\n"
                                     + SAMPLE_BYTES),
            "/longlocation": lambda: redirect(self.url(longest_target_path())),
            "/lower": lambda: b"HTTP/1.0 302 Found\r\nlocation: /sample.mp3\r\n\r\n",
            "/upper": lambda: b"HTTP/1.0 301 Moved\r\nLOCATION:  /sample.mp3 \r\n\r\n",
            "/rel/dir/page": lambda: redirect("next.mp3"),
            "/rel/dir/up": lambda: redirect("../other/./x.mp3"),
            "/rel/absolute": lambda: redirect("/top/y.mp3"),
            "/rel/network": lambda: redirect("//127.0.0.1:%d/net.mp3" % self.port),
            "/rel/query?a=1": lambda: redirect("?b=2"),
            "/rel/chain": lambda: redirect("/rel/dir/page"),
            "/lists/urls.m3u": lambda: ok + ("%s\nb.mp3\n%s\n" % (self.url("/a.mp3"), longest_entry_url())
                                            ).encode(),
            "/lists/long.m3u": lambda: ok + ("/%s.mp3\nc.mp3\n" % ("x" * 1100)).encode(),
        }
        if path in routes:
            return routes[path]()
        if path == "/" or path.endswith(".mp3") or path.endswith("/") or path.startswith("/rel/query?b"):
            return ok + SAMPLE_BYTES
        return b"HTTP/1.0 404 Not Found\r\n\r\n"

    def requests_since(self, count):
        return self.log[count:]


def environment(**proxies):
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    env.update(proxies)
    return env


def version():
    _, _, err = quobel([], env=environment())
    found = re.search(rb"\nVersion (\S+) \(", err)
    if not found:
        raise AssertionError("no version in the banner: %r" % err[:200])
    return found.group(1)


SERVER = Server()
VERSION = version()
FILE_PCM = quobel(["-q", "-s", SAMPLE])[1]
if len(FILE_PCM) == 0:
    raise SystemExit("the sample did not decode")


def fetch(args, env=None):
    """Runs quobel -q -s with args; returns (status, stdout, stderr, requests it made)."""
    before = len(SERVER.log)
    status, out, err = quobel(["-q", "-s"] + list(args), env=env or environment(), timeout=60)
    return status, out, err, SERVER.requests_since(before)


def direct_request(path, authorization=None):
    lines = b"GET %s HTTP/1.0\r\nUser-Agent: quobel/%s\r\nHost: 127.0.0.1:%d\r\n" % (
        path.encode(), VERSION, SERVER.port) + ACCEPT
    if authorization:
        lines += b"Authorization: Basic " + base64.b64encode(authorization.encode()) + b"\r\n"
    return lines + b"\r\n"


def proxy_request(url, authorization=None):
    lines = b"GET %s HTTP/1.0\r\nUser-Agent: quobel/%s\r\n" % (url.encode(), VERSION) + ACCEPT
    if authorization:
        lines += b"Authorization: Basic " + base64.b64encode(authorization.encode()) + b"\r\n"
    return lines + b"\r\n"


def expect_played(args, requests_wanted, env=None, pcm=FILE_PCM):
    status, out, err, requests = fetch(args, env)
    if status != 0 or err:
        raise AssertionError("status %d, stderr %r" % (status, err[:300]))
    if out != pcm:
        raise AssertionError("samples differ from the file's (%d vs %d bytes)" % (len(out), len(pcm)))
    if requests != requests_wanted:
        raise AssertionError("requests %r, wanted %r" % (requests, requests_wanted))


def expect_failure(args, message, requests_wanted=None, env=None):
    status, out, err, requests = fetch(args, env)
    if status != 1 or err != message:
        raise AssertionError("status %d, stderr %r, wanted %r" % (status, err[:300], message))
    if requests_wanted is not None and len(requests) != requests_wanted:
        raise AssertionError("%d requests, wanted %d" % (len(requests), requests_wanted))


def direct_requests():
    u = SERVER.url
    rows = [
        ("same samples as the file", [u("/dir/sample.mp3")], [direct_request("/dir/sample.mp3")]),
        ("host without a path requests /", [u("")], [direct_request("/")]),
        ("status line without a space", [u("/nospace")], [direct_request("/nospace")]),
        ("long header line passed over", [u("/longheader")], [direct_request("/longheader")]),
        ("credentials from the URL", [u("/a.mp3", host="alice:s3cret@127.0.0.1")],
         [direct_request("/a.mp3", "alice:s3cret")]),
        ("credentials from -u", ["-u", "bob:pw", u("/a.mp3")], [direct_request("/a.mp3", "bob:pw")]),
        ("URL credentials win over -u", ["-u", "bob:pw", u("/a.mp3", host="al:x@127.0.0.1")],
         [direct_request("/a.mp3", "al:x")]),
        ("'@' after '/' is part of the path", [u("/at@sample.mp3")],
         [direct_request("/at@sample.mp3")]),
    ]
    for name, args, wanted in rows:
        R.check("direct: " + name, expect_played, args, wanted)


def proxies():
    u = SERVER.url
    url = "http://stream.example.invalid:8000/dir/a.mp3"
    proxy = "127.0.0.1:%d" % SERVER.port
    via_proxy = [proxy_request(url)]
    direct = [direct_request("/a.mp3")]
    rows = [
        ("-p", ["-p", proxy, url], {}, via_proxy),
        ("-p with http:// and a path", ["-p", "http://%s/ignored" % proxy, url], {}, via_proxy),
        ("-p with a user name", ["-p", "http://who:pw@%s" % proxy, url], {}, via_proxy),
        ("-p before the environment", ["-p", proxy, url], {"MP3_HTTP_PROXY": "bad.invalid:1"},
         via_proxy),
        ("MP3_HTTP_PROXY", [url], {"MP3_HTTP_PROXY": "http://" + proxy,
                                   "http_proxy": "bad.invalid:1"}, via_proxy),
        ("http_proxy", [url], {"http_proxy": proxy, "HTTP_PROXY": "bad.invalid:1"}, via_proxy),
        ("HTTP_PROXY", [url], {"HTTP_PROXY": proxy}, via_proxy),
        ("credentials through the proxy", ["-p", proxy, "http://al:x@stream.example.invalid/a.mp3"],
         {}, [proxy_request("http://stream.example.invalid/a.mp3", "al:x")]),
        ("-p none", ["-p", "none", u("/a.mp3")], {"MP3_HTTP_PROXY": proxy}, direct),
        ("MP3_HTTP_PROXY none stops the search", [u("/a.mp3")],
         {"MP3_HTTP_PROXY": "none", "http_proxy": proxy}, direct),
        ("empty http_proxy stops the search", [u("/a.mp3")],
         {"http_proxy": "", "HTTP_PROXY": proxy}, direct),
    ]
    for name, args, env, wanted in rows:
        R.check("proxy: " + name, expect_played, args, wanted, environment(**env))


def redirections():
    u = SERVER.url

    def chain_of_five():
        wanted = [direct_request("/hop/%d" % n) for n in range(5, -1, -1)]
        expect_played([u("/hop/5")], wanted)

    R.check("redirect: a chain of five is followed", chain_of_five)
    R.check("redirect: the sixth fails", expect_failure, [u("/hop/6")],
            b"Too many HTTP relocations.\n", 6)
    R.check("redirect: without a Location", expect_failure, [u("/noloc")],
            b"Too many HTTP relocations.\n", 1)
    R.check("redirect: to another scheme is not followed", expect_failure, [u("/ftp")],
            b"HTTP relocation to a location that is not an http:// or https:// URL.\n", 1)
    R.check("redirect: a target of 1023 characters is followed", expect_played,
            [u("/longlocation")], [direct_request("/longlocation"),
                                   direct_request(longest_target_path())])
    too_long = b"HTTP response headers too long (at most 65536 bytes, 8192 a line).\n"
    R.check("a header line beyond 8 KiB is refused", expect_failure, [u("/hugeline")], too_long, 1)
    R.check("headers beyond 64 KiB are refused", expect_failure, [u("/hugeheaders")], too_long, 1)
    R.check("redirect: a longer target is refused", expect_failure, [u("/longtarget")],
            b"HTTP relocation target too long (at most 1023 characters).\n", 1)
    # The authorization stays with the server the user named.
    R.check("redirect: credentials kept on the same server", expect_played,
            [u("/samehost", host="al:x@127.0.0.1")],
            [direct_request("/samehost", "al:x"), direct_request("/sample.mp3", "al:x")])
    R.check("redirect: -u kept on the same server", expect_played,
            ["-u", "bob:pw", u("/samehost")],
            [direct_request("/samehost", "bob:pw"), direct_request("/sample.mp3", "bob:pw")])
    R.check("redirect: no credentials to another server", expect_played,
            [u("/otherhost", host="al:x@127.0.0.1")],
            [direct_request("/otherhost", "al:x"),
             direct_request("/sample.mp3").replace(b"Host: 127.0.0.1:", b"Host: localhost:")])
    R.check("redirect: a target's own credentials are dropped", expect_played, [u("/credtarget")],
            [direct_request("/credtarget"), direct_request("/sample.mp3")])


def longest_target_path():
    """The path that makes the redirection target exactly 1023 characters long."""
    return "/" + "t" * (1023 - len(SERVER.url("/")) - len(".mp3")) + ".mp3"


def failures():
    u = SERVER.url
    R.check("404 shows status, reason and line end", expect_failure, [u("/missing")],
            b"HTTP request failed: 404 Not Found\r\n", 1)
    R.check("control characters of a status text are blanks", expect_failure, [u("/escape")],
            b"HTTP request failed: 403  ]2;owned  [2JGo away\r\n", 1)
    R.check("end of data inside the headers", expect_failure, [u("/eof")],
            b"Error reading from socket or unexpected EOF.\n", 1)
    with socket.socket() as s:
        # Bound but not listening while the check runs: refused, and no other process gets it.
        s.bind(("127.0.0.1", 0))
        closed_port = s.getsockname()[1]
        R.check("connection refused", expect_failure, ["http://127.0.0.1:%d/a.mp3" % closed_port],
                b"connect: Connection refused\n", 0)
    R.check("port out of range", expect_failure, ["http://127.0.0.1:70000/a.mp3"],
            b"Invalid port number in the URL.\n", 0)
    R.check("URL of more than 1023 characters", expect_failure, [u("/" + "x" * 1100)],
            b"URL too long (at most 1023 characters).\n", 0)
    secret = "user:" + "s" * 300
    R.check("credentials of more than 255 characters, not shown", expect_failure,
            [u("/a.mp3", host=secret + "@127.0.0.1")],
            b"User name and password in the URL too long (at most 255 characters).\n", 0)
    R.check("-u of more than 765 characters, not shown", expect_failure,
            ["-u", "u:" + "s" * 800, u("/a.mp3")],
            b"HTTP authentication string too long (at most 765 characters).\n", 0)
    R.check("-u of 765 characters is sent", expect_played,
            ["-u", "u:" + "s" * 763, u("/a.mp3")],
            [direct_request("/a.mp3", "u:" + "s" * 763)])


def unknown_hosts():
    if not resolver_is_quick():
        R.check("unknown hosts", raise_skip, "the resolver takes over 3 s for a .invalid name")
        return
    R.check("unknown proxy host", expect_failure, ["-p", "nohost.invalid:3128", SERVER.url("/")],
            b"Unknown proxy host \"nohost.invalid\".\n", 0)
    R.check("unknown host, credentials not shown", expect_failure,
            ["http://al:s3cret@nohost.invalid/a.mp3"], b"Unknown host \"nohost.invalid\".\n", 0)


def raise_skip(reason):
    raise SkipTest(reason)


def resolver_is_quick():
    """Names under .invalid must fail fast; a resolver that waits for a server would hang us."""
    done = threading.Event()

    def look_up():
        try:
            socket.getaddrinfo("nohost.invalid", 80, socket.AF_INET)
        except OSError:
            pass
        done.set()

    threading.Thread(target=look_up, daemon=True).start()
    return done.wait(3.0)


def playlist():
    # A list from a server may not make the player open local files: both entries are refused.
    refused = ('Playlist %s: entry "%s" refused: a list from a server names no local files.\n'
               % (SERVER.url("/list.m3u"), SAMPLE)).encode()
    expect_equal(fetch(["-@", SERVER.url("/list.m3u")]),
                 (1, b"", refused * 2, [direct_request("/list.m3u")]))


def credentials_never_shown():
    url = SERVER.url("/dir/sample.mp3", host="alice:s3cret@127.0.0.1")
    status, _, err = quobel(["-v", "-t", url], env=environment(), timeout=60)
    if status != 0 or b"s3cret" in err or b"alice" in err:
        raise AssertionError("status %d, stderr shows the credentials: %r" % (status, err[:400]))
    if b"Directory: http://127.0.0.1:%d/dir/" % SERVER.port not in err:
        raise AssertionError("the URL without its credentials is not announced: %r" % err[:400])
    status, _, err = quobel(["-v", "-t", "-@", SERVER.url("/list.m3u", host="alice:s3cret@127.0.0.1")],
                            env=environment(), timeout=60)
    if b"s3cret" in err or b"Using playlist from http://127.0.0.1" not in err:
        raise AssertionError("playlist announcement: %r" % err[:400])


def relative_redirections():
    u = SERVER.url
    rows = [
        ("location: in lower case", "/lower", ["/lower", "/sample.mp3"]),
        ("LOCATION: with blanks around the target", "/upper", ["/upper", "/sample.mp3"]),
        ("a target relative to the path", "/rel/dir/page", ["/rel/dir/page", "/rel/dir/next.mp3"]),
        ("dot segments", "/rel/dir/up", ["/rel/dir/up", "/rel/other/x.mp3"]),
        ("a path on the same server", "/rel/absolute", ["/rel/absolute", "/top/y.mp3"]),
        ("a network-path target", "/rel/network", ["/rel/network", "/net.mp3"]),
        ("a query alone", "/rel/query?a=1", ["/rel/query?a=1", "/rel/query?b=2"]),
        ("a chain of relative targets", "/rel/chain", ["/rel/chain", "/rel/dir/page", "/rel/dir/next.mp3"]),
    ]
    for name, path, wanted in rows:
        R.check("redirect: " + name, expect_played, [u(path)], [direct_request(p) for p in wanted])
    R.check("redirect: a relative target keeps the credentials on the same server", expect_played,
            [u("/rel/dir/page", host="al:x@127.0.0.1")],
            [direct_request("/rel/dir/page", "al:x"), direct_request("/rel/dir/next.mp3", "al:x")])


def longest_entry_url():
    """A playlist entry of exactly 1022 characters (the longest taken)."""
    return SERVER.url("/" + "e" * (1022 - len(SERVER.url("/")) - len(".mp3")) + ".mp3")


LONG_LINE = b"Playlist %s, line 1: entry longer than 1022 characters, skipped.\n"


def local_playlists():
    w = work_dir()
    lists = os.path.join(w, "lists")
    os.makedirs(lists)
    local = os.path.join(lists, "urls.lst")
    with open(local, "w") as f:
        f.write("%s\n%s\n" % (SERVER.url("/dir/a.mp3"), os.path.basename(SAMPLE)))
    os.symlink(SAMPLE, os.path.join(lists, os.path.basename(SAMPLE)))
    R.check("playlist: a URL entry of a local list keeps its form", expect_played, ["-@", local],
            [direct_request("/dir/a.mp3")], None, FILE_PCM + FILE_PCM)
    long_list = os.path.join(lists, "long.lst")
    with open(long_list, "w") as f:
        f.write("%s\n%s\n" % ("y" * 1100, os.path.basename(SAMPLE)))
    status, out, err, _ = fetch(["-@", long_list])
    R.check("playlist: a local line too long is refused, the next entry plays", expect_equal,
            (status, out, err), (0, FILE_PCM, LONG_LINE % long_list.encode()))


def remote_playlists():
    u = SERVER.url
    R.check("playlist: a URL entry of a remote list keeps its form; a relative one is on the "
            "list's server; an entry of 1022 characters is taken", expect_played,
            ["-@", u("/lists/urls.m3u")],
            [direct_request("/lists/urls.m3u"), direct_request("/a.mp3"), direct_request("/lists/b.mp3"),
             direct_request(longest_entry_url()[len(u("")):])], None, FILE_PCM * 3)
    status, out, err, requests = fetch(["-@", u("/lists/long.m3u")])
    R.check("playlist: a remote line too long is refused, the next entry plays", expect_equal,
            (status, out, err, requests),
            (0, FILE_PCM, LONG_LINE % u("/lists/long.m3u").encode(),
             [direct_request("/lists/long.m3u"), direct_request("/lists/c.mp3")]))


def expect_equal(got, wanted):
    if got != wanted:
        raise AssertionError("got %r, wanted %r" % (str(got)[:400], str(wanted)[:400]))


def directory_url_announced():
    url = SERVER.url("/live/")
    status, _, err = quobel(["-t", url], env=environment(), timeout=60)
    shown = ("127.0.0.1:%d/live/" % SERVER.port).encode()
    if status != 0 or b"\nPlaying MPEG stream from " + shown + b" ...\n" not in err or \
            b"Decoding of " + shown + b" finished." not in err or b"Directory:" in err:
        raise AssertionError("status %d, stderr %r" % (status, err[-500:]))


# An interrupt while the server keeps the client waiting ends that input; the input played for
# less than a second, so the program ends (the next input is not played) with status 0. The
# server never lets go while quobel runs: an interrupt that is not acted on fails the test.
INTERRUPT_AFTER_S = 0.5
ENDS_WITHIN_S = 30  # far beyond the 0.3 s it takes; only a hang reaches it


def interrupt_when(args, waiting):
    """Runs quobel with args until waiting() says it has got where it waits, interrupts it and
    returns (status, stdout, stderr, seconds from the interrupt to its end)."""
    proc = subprocess.Popen([QUOBEL] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=environment())
    try:
        if not waiting():
            raise AssertionError("quobel never reached the server")
        time.sleep(INTERRUPT_AFTER_S)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=ENDS_WITHIN_S)
        return proc.returncode, out, err, time.monotonic() - sent
    except subprocess.TimeoutExpired:
        raise AssertionError("the interrupt was not acted on within %d s" % ENDS_WITHIN_S)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()


def interrupted_while_waiting(url, waiting):
    status, out, err, took = interrupt_when(["-s", url, SAMPLE], waiting)
    shown = url[len("http://"):].encode()
    if status != 0 or out != b"" or b"Decoding of %s finished." % shown.split(b"/")[-1] not in err \
            or b"Playing MPEG stream from sample.mp3" in err:
        raise AssertionError("status %d, %d bytes out, stderr %r" % (status, len(out), err[-400:]))
    return "ended %.2f s after the interrupt" % took


def interrupted_in_an_endless_playlist_line():
    SERVER.endless.clear()
    status, _, err, took = interrupt_when(["-q", "-t", "-@", SERVER.url("/endless.m3u")],
                                          lambda: SERVER.endless.wait(ENDS_WITHIN_S))
    if status != 0:
        raise AssertionError("status %d, stderr %r" % (status, err[-400:]))
    return "ended %.2f s after the interrupt" % took


def interrupts():
    R.check("interrupt: a playlist line without end", interrupted_in_an_endless_playlist_line)
    SERVER.stalled.clear()
    R.check("interrupt: server stalls after its status line", interrupted_while_waiting,
            SERVER.url("/stall"), lambda: SERVER.stalled.wait(ENDS_WITHIN_S))
    SERVER.stalled.clear()
    R.check("interrupt: header lines that keep arriving", interrupted_while_waiting,
            SERVER.url("/endless-headers"), lambda: SERVER.stalled.wait(ENDS_WITHIN_S))

    # Accepts the connection and never answers.
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(1)
    accepted = []
    ready = threading.Event()

    def accept():
        accepted.append(silent.accept()[0])
        ready.set()

    threading.Thread(target=accept, daemon=True).start()
    R.check("interrupt: server accepts and never answers", interrupted_while_waiting,
            "http://127.0.0.1:%d/silent.mp3" % silent.getsockname()[1], lambda: ready.wait(ENDS_WITHIN_S))

    # A full accept queue: the connection attempt itself waits.
    full = socket.socket()
    full.bind(("127.0.0.1", 0))
    full.listen(0)
    port = full.getsockname()[1]
    filler = socket.create_connection(("127.0.0.1", port))
    R.check("interrupt: connection attempt that gets no answer", interrupted_while_waiting,
            "http://127.0.0.1:%d/unanswered.mp3" % port, lambda: syn_sent_to(port))
    for s in accepted + [silent, filler, full]:
        s.close()
    R.check("interrupt: name lookup waiting for a name server", interrupted_in_name_lookup)


# Run inside a private user, mount and network namespace: a name server on the loopback that
# takes queries and never answers, named by a resolv.conf mounted over the system's.
LOOKUP_STALL = r"""
import os, signal, socket, subprocess, sys, threading, time
quobel, sample, work, after_s, within_s = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5])
subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
conf = os.path.join(work, "resolv.conf")
with open(conf, "w") as f:
    f.write("nameserver 127.0.0.1\noptions timeout:30 attempts:1\n")
subprocess.run(["mount", "--bind", conf, "/etc/resolv.conf"], check=True)
dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
dns.bind(("127.0.0.1", 53))
asked = threading.Event()
threading.Thread(target=lambda: (dns.recvfrom(512), asked.set()), daemon=True).start()
proc = subprocess.Popen([quobel, "-s", "http://stalls.example.invalid/a.mp3", sample],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
if not asked.wait(within_s):
    proc.kill()
    sys.exit("no query reached the name server")
time.sleep(after_s)
proc.send_signal(signal.SIGINT)
try:
    out, err = proc.communicate(timeout=within_s)
except subprocess.TimeoutExpired:
    proc.kill()
    sys.exit("the interrupt was not acted on")
sys.stdout.buffer.write(b"%d %d\n" % (proc.returncode, len(out)) + err)
"""


def interrupted_in_name_lookup():
    if not shutil.which("unshare") or subprocess.run(["unshare", "-rmn", "true"],
                                                     capture_output=True).returncode != 0:
        raise SkipTest("no permission to make user, mount and network namespaces (unshare -rmn)")
    w = work_dir()
    helper = os.path.join(w, "lookup_stall.py")
    with open(helper, "w") as f:
        f.write(LOOKUP_STALL)
    proc = subprocess.run(["unshare", "-rmn", sys.executable, helper, QUOBEL, SAMPLE, w,
                           str(INTERRUPT_AFTER_S), str(ENDS_WITHIN_S)], capture_output=True, timeout=120)
    if proc.returncode != 0:
        raise AssertionError(proc.stderr.decode(errors="replace")[-400:])
    first, _, err = proc.stdout.partition(b"\n")
    if first != b"0 0" or b"Decoding of a.mp3 finished." not in err or b"Playing MPEG stream from sample" in err:
        raise AssertionError("status and bytes %r, stderr %r" % (first, err[-400:]))


def syn_sent_to(port, timeout=ENDS_WITHIN_S):
    """Waits until a connection attempt to the port is in the SYN-SENT state."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "02" and int(fields[2].split(":")[1], 16) == port:
                    return True
        time.sleep(0.02)
    return False


direct_requests()
R.check("credentials are never shown", credentials_never_shown)
proxies()
redirections()
failures()
unknown_hosts()
R.check("playlist from a URL with file entries: refused", playlist)
relative_redirections()
local_playlists()
remote_playlists()
R.check("a URL ending in / is announced by its host and path", directory_url_announced)
interrupts()
SERVER.release.set()
SERVER.shutdown()
R.finish()
