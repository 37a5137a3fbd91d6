# SPDX-License-Identifier: MIT
"""Runs tests/tools/esd_test_server for the end-to-end tests and reads what it recorded."""

import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from common import tool


class EsdServer:
    """The test server on a loopback TCP port (or on unix_path), recording into its own folder."""

    def __init__(self, options=(), unix_path=None, time_limit=120):
        self.dir = tempfile.mkdtemp(prefix="quobel-esd-")
        where = ["--unix", unix_path] if unix_path else ["--tcp", "0"]
        self.proc = subprocess.Popen([tool("esd_test_server"), "--dir", self.dir, "--time-limit",
                                      str(time_limit)] + where + list(options),
                                     stdout=subprocess.PIPE)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        line = self.proc.stdout.readline().decode() if ready else ""
        if not line.startswith("READY "):
            self.close()
            raise AssertionError("test ESD server did not start: %r" % line)
        self.port = int(line.split()[1])

    @property
    def host(self):
        return "127.0.0.1:%d" % self.port

    def log(self):
        path = os.path.join(self.dir, "server.log")
        return open(path).read() if os.path.exists(path) else ""

    def stream_count(self):
        return len([n for n in os.listdir(self.dir) if n.endswith(".hdr")])

    def finish(self):
        """Stops the server once every connection made so far has been served and has ended."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(30)

    def streams(self, timeout=10):
        """[(header fields, pcm bytes)] of every recorded stream in the order the client opened
        them, once the server has finished (call it after the clients have closed their streams).
        The server numbers the streams as its threads get to their headers, which under load can
        differ from the order of the connections: a client that opens an empty stream and then
        the next one may find the second numbered first."""
        self.finish()
        deadline = time.time() + timeout
        result = []
        for n in range(1, self.stream_count() + 1):
            base = os.path.join(self.dir, "stream-%d" % n)
            while not os.path.exists(base + ".end"):
                if time.time() > deadline:
                    raise AssertionError("stream %d did not end" % n)
                time.sleep(0.01)
            fields = dict(line.split(" ", 1) for line in open(base + ".hdr").read().splitlines())
            with open(base + ".pcm", "rb") as f:
                result.append((fields, f.read()))
        return sorted(result, key=lambda stream: int(stream[0]["connection"]))

    def close(self):
        self.finish()
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


_held_sockets = []


def closed_port():
    """A loopback port nothing listens on: bound but never listened on (a connection to it is
    refused), and held while the test process runs, so that no other process of a parallel test
    run is given the port meanwhile."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    _held_sockets.append(s)
    return s.getsockname()[1]


def isolated_env(home, **extra):
    """Environment with its own HOME, no ESPEAKER, a local socket path nobody serves, and an ALSA
    configuration that does not exist (no local audio device), unless extra says otherwise."""
    env = dict(os.environ)
    env.pop("ESPEAKER", None)
    env["HOME"] = home
    env["QUOBEL_ESD_SOCKET"] = os.path.join(home, "no-server")
    env["ALSA_CONFIG_PATH"] = os.path.join(home, "no-alsa.conf")
    env.update(extra)
    return env
