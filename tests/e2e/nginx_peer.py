# SPDX-License-Identifier: MIT
"""nginx started by a test: in the foreground as this user, with a private prefix and
configuration, on free loopback ports."""

import os
import shutil
import socket
import subprocess
import time

START_TIMEOUT_S = 20

# The start of every test configuration; the test's servers follow it, then "}}" closes http.
CONFIG_HEAD = """
daemon off;
master_process off;
worker_processes 1;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log info;
events {{ worker_connections 64; }}
http {{
    access_log {prefix}/access.log;
    client_body_temp_path {prefix}/tmp/body;
    proxy_temp_path {prefix}/tmp/proxy;
    fastcgi_temp_path {prefix}/tmp/fastcgi;
    uwsgi_temp_path {prefix}/tmp/uwsgi;
    scgi_temp_path {prefix}/tmp/scgi;
    types {{ audio/mpeg mp3; }}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class Nginx:
    """Serves sample as root/music/sample.mp3 and user:password in prefix/htpasswd; config is
    formatted with prefix and one free port per name of PORTS (kept as attributes)."""

    PORTS = ("port",)
    MISSING = "nginx is not installed (scripts/install-deps.sh test installs it)"

    def __init__(self, work, config, sample, user, password):
        binary = shutil.which("nginx") or "/usr/sbin/nginx"
        if not os.path.exists(binary) or not self.tools_present():
            raise SystemExit(self.MISSING)
        self.prefix = os.path.join(work, "nginx")
        os.makedirs(os.path.join(self.prefix, "tmp"))
        os.makedirs(os.path.join(self.prefix, "root", "music"))
        shutil.copy(sample, os.path.join(self.prefix, "root", "music", "sample.mp3"))
        with open(os.path.join(self.prefix, "htpasswd"), "w") as f:
            f.write("%s:{PLAIN}%s\n" % (user, password))
        self.prepare()
        # A port taken between the look-up and nginx's bind: try again with others.
        for _ in range(5):
            ports = {name: free_port() for name in self.PORTS}
            self.__dict__.update(ports)
            path = os.path.join(self.prefix, "nginx.conf")
            with open(path, "w") as f:
                f.write(config.format(prefix=self.prefix, **ports))
            self.proc = subprocess.Popen([binary, "-p", self.prefix, "-c", path,
                                          "-e", os.path.join(self.prefix, "error.log")],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            end = time.monotonic() + START_TIMEOUT_S
            while time.monotonic() < end and self.proc.poll() is None:
                if all(accepts(p) for p in ports.values()):
                    return
                time.sleep(0.05)
            self.stop()
        raise SystemExit("nginx did not start: %s" % self.proc.stderr.read().decode(errors="replace"))

    def tools_present(self):
        return True

    def prepare(self):
        """Files the configuration needs beyond the sample and htpasswd, made before start."""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def access_log(self):
        with open(os.path.join(self.prefix, "access.log")) as f:
            return f.read().splitlines()
