# SPDX-License-Identifier: MIT
"""The HTTP stream client against a real web server: Debian's nginx, started here on the loopback
with a private configuration and prefix (no root needed). A streamed file decodes to the same
samples as the local file; a chain of five redirections (absolute and relative targets) is
followed; Basic authorization from the URL or from -u opens a protected folder and wrong
credentials are refused with the server's status; a missing file gives the 404 message; nginx
as the forward proxy (-p or http_proxy) passes the request on to the URL's host."""

import os

import nginx_peer
from common import FIXTURES_DIR, Results, quobel, work_dir

W = work_dir()
R = Results()
SAMPLE = os.path.join(FIXTURES_DIR, "sample.mp3")
PROXY_VARIABLES = ("MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY")
USER, PASSWORD = "alice", "s3cret"

CONFIG = nginx_peer.CONFIG_HEAD + """    # The origin: files, a redirection chain, a protected folder.
    server {{
        listen 127.0.0.1:{port};
        root {prefix}/root;
        absolute_redirect off;
        location = /hop/5 {{ return 302 http://127.0.0.1:{port}/hop/4; }}
        location = /hop/4 {{ return 301 /hop/3; }}
        location = /hop/3 {{ return 302 2; }}
        location = /hop/2 {{ return 307 ../hop/1; }}
        location = /hop/1 {{ return 302 http://127.0.0.1:{port}/music/sample.mp3; }}
        location = /hop/6 {{ return 302 /hop/5; }}
        location /private/ {{
            auth_basic "quobel";
            auth_basic_user_file {prefix}/htpasswd;
            alias {prefix}/root/music/;
        }}
    }}
    # A forward proxy: the request names the whole URL; it goes on to the URL's host.
    server {{
        listen 127.0.0.1:{proxy_port};
        location / {{ proxy_pass http://$host:{port}; }}
    }}
}}
"""


class Nginx(nginx_peer.Nginx):
    """nginx in the foreground as this user, in its own prefix, on two free loopback ports."""

    PORTS = ("port", "proxy_port")

    def __init__(self):
        super().__init__(W, CONFIG, SAMPLE, USER, PASSWORD)

    def url(self, path, credentials=None):
        return "http://%s127.0.0.1:%d%s" % (credentials + "@" if credentials else "", self.port, path)



def environment(**proxies):
    env = {k: v for k, v in os.environ.items() if k not in PROXY_VARIABLES}
    env.update(proxies)
    return env


NGINX = Nginx()
LOCAL_PCM = quobel(["-q", "-s", SAMPLE])[1]


def played(args, env=None):
    status, out, err = quobel(["-q", "-s"] + list(args), env=env or environment(), timeout=120)
    if (status, err) != (0, b""):
        raise AssertionError("status %d, stderr %r" % (status, err[:300]))
    if out != LOCAL_PCM:
        raise AssertionError("%d bytes of samples, the local file gives %d" % (len(out), len(LOCAL_PCM)))
    return "%d bytes equal to the local decode" % len(out)


def refused(args, message):
    status, out, err = quobel(["-q", "-s"] + list(args), env=environment(), timeout=120)
    if (status, out, err) != (1, b"", message):
        raise AssertionError("status %d, %d bytes, stderr %r" % (status, len(out), err[:300]))


def requested(fragment):
    """Access-log lines whose request contains fragment."""
    return [line for line in NGINX.access_log() if fragment in line]


def chain_of_five():
    result = played([NGINX.url("/hop/5")])
    for hop in range(5, 0, -1):
        if not requested('"GET /hop/%d HTTP/1.0"' % hop):
            raise AssertionError("no request for /hop/%d in the access log" % hop)
    return result


def through_the_proxy(args, env):
    before = len(requested('"GET http://127.0.0.1:%d/music/sample.mp3 HTTP/1.0"' % NGINX.port))
    result = played(args, env)
    if len(requested('"GET http://127.0.0.1:%d/music/sample.mp3 HTTP/1.0"' % NGINX.port)) != before + 1:
        raise AssertionError("the proxy did not log the whole URL")
    return result


try:
    R.check("a streamed file decodes like the local file", played, [NGINX.url("/music/sample.mp3")])
    R.check("a chain of five redirections, absolute and relative", chain_of_five)
    R.check("the sixth redirection fails", refused, [NGINX.url("/hop/6")], b"Too many HTTP relocations.\n")
    R.check("Basic authorization from the URL", played,
            [NGINX.url("/private/sample.mp3", "%s:%s" % (USER, PASSWORD))])
    R.check("Basic authorization from -u", played, ["-u", "%s:%s" % (USER, PASSWORD),
                                                    NGINX.url("/private/sample.mp3")])
    R.check("wrong credentials", refused, [NGINX.url("/private/sample.mp3", USER + ":wrong")],
            b"HTTP request failed: 401 Unauthorized\r\n")
    R.check("no credentials", refused, [NGINX.url("/private/sample.mp3")],
            b"HTTP request failed: 401 Unauthorized\r\n")
    R.check("a missing file", refused, [NGINX.url("/music/missing.mp3")],
            b"HTTP request failed: 404 Not Found\r\n")
    proxy = "127.0.0.1:%d" % NGINX.proxy_port
    R.check("nginx as the forward proxy (-p)", through_the_proxy,
            ["-p", proxy, NGINX.url("/music/sample.mp3")], environment())
    R.check("nginx as the forward proxy (http_proxy)", through_the_proxy,
            [NGINX.url("/music/sample.mp3")], environment(http_proxy="http://" + proxy))
finally:
    NGINX.stop()
R.finish()
