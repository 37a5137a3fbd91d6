# SPDX-License-Identifier: MIT
"""https:// streams against nginx with TLS, on the loopback as this user. A CA and the server's
certificate (for the name localhost) are made here by openssl; the player trusts that CA through
SSL_CERT_FILE. A stream decodes to the same samples as the local file, also from a port whose
named server only a client sending the name (SNI) reaches; a server whose certificate
another CA signed, and a URL naming the server by a name its certificate does not carry, are
refused with their messages (the next input still plays, status 1); redirections from http to
https and back; credentials never follow a redirection to another host; a CONNECT proxy of the
test's own carries the TLS session; playlists name https entries; an interrupt during a stalled
handshake or a stalled read ends that input."""

import os
import shutil
import signal
import socket
import subprocess
import threading
import time

import nginx_peer
from common import FIXTURES_DIR, QUOBEL, Results, quobel, work_dir

W = work_dir()
R = Results()
SAMPLE = os.path.join(FIXTURES_DIR, "sample.mp3")
PROXY_VARIABLES = ("MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY")
ENDS_WITHIN_S = 30  # far beyond what it takes; only a hang reaches it
USER, PASSWORD = "alice", "s3cret"

CONFIG = nginx_peer.CONFIG_HEAD + """    ssl_protocols TLSv1.2 TLSv1.3;
    server {{
        listen 127.0.0.1:{tls_port} ssl;
        ssl_certificate {prefix}/server.pem;
        ssl_certificate_key {prefix}/server.key;
        root {prefix}/root;
        absolute_redirect off;
        location = /to-http {{ return 302 http://localhost:{port}/music/sample.mp3; }}
        location = /elsewhere {{ return 302 http://127.0.0.1:{port}/private/sample.mp3; }}
        location /private/ {{
            auth_basic "quobel";
            auth_basic_user_file {prefix}/htpasswd;
            alias {prefix}/root/music/;
        }}
    }}
    # The same files, under a certificate another CA signed: alone on one port, and as the
    # default of another port whose server named localhost has the trusted certificate (that
    # one is reached only by a client that names the server in its hello: SNI).
    server {{
        listen 127.0.0.1:{untrusted_port} ssl;
        ssl_certificate {prefix}/other.pem;
        ssl_certificate_key {prefix}/other.key;
        root {prefix}/root;
    }}
    server {{
        listen 127.0.0.1:{sni_port} ssl default_server;
        ssl_certificate {prefix}/other.pem;
        ssl_certificate_key {prefix}/other.key;
        root {prefix}/root;
    }}
    server {{
        listen 127.0.0.1:{sni_port} ssl;
        server_name localhost;
        ssl_certificate {prefix}/server.pem;
        ssl_certificate_key {prefix}/server.key;
        root {prefix}/root;
    }}
    server {{
        listen 127.0.0.1:{port};
        root {prefix}/root;
        location = /to-https {{ return 301 HTTPS://localhost:{tls_port}/music/sample.mp3; }}
        location /private/ {{
            auth_basic "quobel";
            auth_basic_user_file {prefix}/htpasswd;
            alias {prefix}/root/music/;
        }}
    }}
}}
"""


def openssl(*args):
    p = subprocess.run(["openssl"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       cwd=W, timeout=120)
    if p.returncode != 0:
        raise SystemExit("openssl %s: %s" % (args[0], p.stderr.decode(errors="replace")))


def make_certificates(prefix):
    """ca.pem (trusted by the player) signs server.pem for localhost; other-ca.pem signs
    other.pem for the same name."""
    with open(os.path.join(W, "san.cnf"), "w") as f:
        f.write("subjectAltName=DNS:localhost\n")
    for ca, leaf in (("ca", "server"), ("other-ca", "other")):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                "/CN=quobel test %s" % ca, "-keyout", ca + ".key", "-out", ca + ".pem")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                "-keyout", os.path.join(prefix, leaf + ".key"), "-out", leaf + ".csr")
        openssl("x509", "-req", "-in", leaf + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                "-CAcreateserial", "-days", "2", "-extfile", "san.cnf",
                "-out", os.path.join(prefix, leaf + ".pem"))


class Nginx(nginx_peer.Nginx):
    PORTS = ("port", "tls_port", "untrusted_port", "sni_port")
    MISSING = "nginx or openssl is not installed (scripts/install-deps.sh test)"

    def __init__(self):
        super().__init__(W, CONFIG, SAMPLE, USER, PASSWORD)

    def tools_present(self):
        return shutil.which("openssl") is not None

    def prepare(self):
        make_certificates(self.prefix)


class ConnectProxy:
    """A forward proxy that knows only CONNECT: it logs the request line, answers 200 and then
    copies bytes both ways."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.requests = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.tunnel, args=(client,), daemon=True).start()

    def tunnel(self, client):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = client.recv(4096)
            if not chunk:
                client.close()
                return
            head += chunk
        line = head.split(b"\r\n")[0]
        self.requests.append(line)
        host, port = line.split(b" ")[1].rsplit(b":", 1)
        upstream = socket.create_connection(("127.0.0.1", int(port)))
        client.sendall(b"HTTP/1.0 200 Connection established\r\n\r\n")

        def pump(a, b):
            try:
                while True:
                    data = a.recv(65536)
                    if not data:
                        break
                    b.sendall(data)
            except OSError:
                pass
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
        pump(client, upstream)


def environment(**extra):
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    # Only the test's CA is trusted: an empty folder stands for the system's store.
    os.makedirs(os.path.join(W, "no-certificates"), exist_ok=True)
    env.update(SSL_CERT_FILE=os.path.join(W, "ca.pem"), SSL_CERT_DIR=os.path.join(W, "no-certificates"))
    env.update(extra)
    return env


NGINX = Nginx()
PROXY = ConnectProxy()
LOCAL_PCM = quobel(["-q", "-s", SAMPLE])[1]


def https(path, host="localhost", port=None):
    return "https://%s:%d%s" % (host, port or NGINX.tls_port, path)


def http(path, host="localhost"):
    return "http://%s:%d%s" % (host, NGINX.port, path)


def played(args, env=None):
    status, out, err = quobel(["-q", "-s"] + list(args), env=env or environment(), timeout=120)
    if (status, err) != (0, b""):
        raise AssertionError("status %d, stderr %r" % (status, err[:300]))
    if out != LOCAL_PCM:
        raise AssertionError("%d bytes of samples, the local file gives %d" % (len(out), len(LOCAL_PCM)))
    return "%d bytes equal to the local decode" % len(out)


def refused_then_next(url, message):
    """The refused URL gives its message; the local file after it plays; status 1."""
    status, out, err = quobel(["-q", "-s", url, SAMPLE], env=environment(), timeout=120)
    if (status, err) != (1, message) or out != LOCAL_PCM:
        raise AssertionError("status %d, %d bytes, stderr %r" % (status, len(out), err[:300]))
    return message.decode().strip()


def logged(fragment):
    return [line for line in NGINX.access_log() if fragment in line]


def redirected(url, first, then):
    result = played([url])
    for fragment in (first, then):
        if not logged(fragment):
            raise AssertionError("no %r in the access log" % fragment)
    return result


def lists_with_https_entries():
    """A list over http naming an https URL (in capitals) and a relative entry, and the same list
    over https: every entry plays, the relative one from the list's own server and scheme."""
    with open(os.path.join(NGINX.prefix, "root", "music", "list.m3u"), "w") as f:
        f.write("HTTPS://localhost:%d/music/sample.mp3\nsample.mp3\n" % NGINX.tls_port)
    for list_url in (http("/music/list.m3u"), https("/music/list.m3u")):
        status, out, err = quobel(["-q", "-s", "-@", list_url], env=environment(), timeout=120)
        if (status, err) != (0, b"") or out != LOCAL_PCM * 2:
            raise AssertionError("%s: status %d, %d bytes, stderr %r" % (list_url, status, len(out), err[:300]))
    if len(logged('"GET /music/sample.mp3 HTTP/1.0" 200')) < 4:
        raise AssertionError("the entries were not fetched from the servers")
    return "both lists: 2 entries each"


def no_credentials_to_another_host():
    # localhost:tls redirects to 127.0.0.1:plain: the credentials stay behind, so the protected
    # folder answers 401.
    url = https("/elsewhere", host="%s:%s@localhost" % (USER, PASSWORD))
    status, out, err = quobel(["-q", "-s", url], env=environment(), timeout=120)
    if (status, out, err) != (1, b"", b"HTTP request failed: 401 Unauthorized\r\n"):
        raise AssertionError("status %d, %d bytes, stderr %r" % (status, len(out), err[:300]))
    # The same credentials open the folder on the host they were given for.
    return played([https("/private/sample.mp3", host="%s:%s@localhost" % (USER, PASSWORD))])


def through_connect_proxy():
    before = len(PROXY.requests)
    result = played(["-p", "127.0.0.1:%d" % PROXY.port, https("/music/sample.mp3")])
    want = [b"CONNECT localhost:%d HTTP/1.0" % NGINX.tls_port]
    if PROXY.requests[before:] != want:
        raise AssertionError("proxy saw %r, wanted %r" % (PROXY.requests[before:], want))
    return result


def interrupted_by_server(serve):
    """Runs quobel on an https URL of a server of the test's own, serve(connection, ready) on
    its connection; once ready is set, an interrupt: the input ends and, less than a second
    into it, the run (status 0, the local file after it not played)."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    ready = threading.Event()
    held = []

    def accept():
        conn, _ = listener.accept()
        held.append(conn)
        serve(conn, ready, held)

    threading.Thread(target=accept, daemon=True).start()
    url = https("/x.mp3", port=listener.getsockname()[1])
    proc = subprocess.Popen([QUOBEL, "-q", "-s", url, SAMPLE], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=environment())
    try:
        if not ready.wait(ENDS_WITHIN_S):
            raise AssertionError("quobel never reached the server's stall")
        time.sleep(0.2)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=ENDS_WITHIN_S)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        for conn in held:
            conn.close()
        listener.close()
    if (proc.returncode, out, err) != (0, b"", b""):
        raise AssertionError("status %d, %d bytes, stderr %r" % (proc.returncode, len(out), err[:300]))


def stall_in_handshake(conn, ready, held):
    """Takes the client's hello and never answers."""
    if conn.recv(1):
        ready.set()


def stall_after_headers(conn, ready, held):
    """Completes the handshake (Python's ssl, the test's certificate), answers the request with
    the headers, then sends nothing."""
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(NGINX.prefix, "server.pem"), os.path.join(NGINX.prefix, "server.key"))
    tls = context.wrap_socket(conn, server_side=True)
    held.append(tls)
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = tls.recv(4096)
        if not chunk:
            return
        request += chunk
    tls.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n")
    ready.set()


try:
    R.check("https decodes like the local file", played, [https("/music/sample.mp3")])
    R.check("the server name is sent (SNI): the named server's certificate", played,
            [https("/music/sample.mp3", port=NGINX.sni_port)])
    R.check("HTTPS:// in capitals", played, ["HTTPS://localhost:%d/music/sample.mp3" % NGINX.tls_port])
    R.check("a certificate of an untrusted CA is refused", refused_then_next,
            https("/music/sample.mp3", port=NGINX.untrusted_port),
            b"TLS connection to localhost failed: unable to get local issuer certificate.\n")
    R.check("a name the certificate does not carry is refused", refused_then_next,
            https("/music/sample.mp3", host="127.0.0.1"),
            b"TLS connection to 127.0.0.1 failed: IP address mismatch.\n")
    R.check("http -> https redirection", redirected, http("/to-https"), '"GET /to-https HTTP/1.0" 301',
            '"GET /music/sample.mp3 HTTP/1.0" 200')
    R.check("https -> http redirection", redirected, https("/to-http"), '"GET /to-http HTTP/1.0" 302',
            '"GET /music/sample.mp3 HTTP/1.0" 200')
    R.check("credentials never follow a redirection to another host", no_credentials_to_another_host)
    R.check("playlists with https entries, over http and https", lists_with_https_entries)
    R.check("https through a CONNECT proxy", through_connect_proxy)
    R.check("an interrupt ends a stalled handshake", interrupted_by_server, stall_in_handshake)
    R.check("an interrupt ends a stalled read", interrupted_by_server, stall_after_headers)
finally:
    NGINX.stop()
R.finish()
