# SPDX-License-Identifier: MIT
"""Interoperability with an ESD server this project did not write: Debian's JEsd (package
libesd-java) runs in a private network namespace (so its port 16001 on all interfaces is seen by
nobody else), plays through an ALSA "file" device, and the bytes it wrote must equal the bytes
sent: first a pattern from the project's ESD client (the EsdPeer unit test), then quobel's own
stream of the bundled sample, against its -s output. Skipped only where Java or the permission
for `unshare -n` is missing."""

import os
import re
import shutil
import subprocess
import sys
import time

from common import FIXTURES_DIR, QUOBEL, TOOLS_DIR, Results, SkipTest, quobel, work_dir

INSIDE = "--inside-namespace"
PORT = 16001
SAMPLE = os.path.join(FIXTURES_DIR, "sample.mp3")
UNIT_TESTS = os.path.join(os.path.dirname(TOOLS_DIR), "output_tests")


def jesd_jar():
    try:
        files = subprocess.run(["dpkg", "-L", "libesd-java"], capture_output=True, text=True,
                               check=True).stdout.split()
    except (OSError, subprocess.CalledProcessError):
        return None
    jars = [f for f in files if f.endswith(".jar") and os.path.isfile(f)]
    return min(jars, key=len) if jars else None


def skip_reason():
    if not shutil.which("java"):
        return "Java is not installed"
    if not shutil.which("unshare") or subprocess.run(["unshare", "-n", "true"],
                                                     capture_output=True).returncode != 0:
        return "no permission to make a network namespace (unshare -n)"
    return None


def outside():
    reason = skip_reason()
    if reason:
        results = Results()

        def skipped():
            raise SkipTest(reason)

        results.check("JEsd interoperability", skipped)
        results.finish()
    proc = subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__), INSIDE],
                          timeout=600)
    sys.exit(proc.returncode)


# ---- everything below runs inside the namespace ----

def listening(port):
    pattern = re.compile(r":%04X 0+:0000 0A " % port)
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            if any(pattern.search(line) for line in open(table)):
                return True
        except OSError:
            pass
    return False


def device_files(out):
    """The files the ALSA device wrote, in the order it made them: out, out.0001, out.0002..."""
    folder, base = os.path.split(out)
    names = [n for n in os.listdir(folder) if n == base or n.startswith(base + ".")]
    return sorted((os.path.join(folder, n) for n in names),
                  key=lambda p: int(p[len(out) + 1:] or 0))


def received_since(out, before):
    data = b""
    for path in device_files(out):
        if path not in before:
            with open(path, "rb") as f:
                data += f.read()
    return data


def stream_connections():
    """{client port: bytes JEsd has not read} of JEsd's side of every connection to it that carried
    a play stream (more bytes than a handshake, a request and a stream header)."""
    listing = subprocess.run(["ss", "-tniH", "state", "all", "( sport = :%d )" % PORT],
                             capture_output=True, text=True, check=True).stdout
    result = {}
    # Each socket takes two lines: the table row, then an indented line of details.
    for row, details in re.findall(r"^(\S.*)\n\s+(.*)$", listing, re.M):
        fields = row.split()
        if fields[0] == "LISTEN":
            continue
        received = re.search(r"\bbytes_received:(\d+)", details)
        if received and int(received.group(1)) > STREAM_START_BYTES:
            result[int(fields[4].rsplit(":", 1)[1])] = int(fields[1])
    return result


# JEsd hands every read of a stream's socket straight to Java's SourceDataLine.write, which throws
# for a byte count that is not a whole number of sample frames; the stream's thread then ends
# without closing the socket, and the rest of the stream is never read. A byte stream may arrive in
# pieces of any size, and on a loaded machine a read often returns part of a frame, so JEsd keeps
# a prefix of such a stream (its device file stops there) and leaves its connection open with
# unread bytes for good; a client whose stream does not fit into the socket buffers then waits on
# it forever. A stream left so is played again; any other difference fails at once.
ATTEMPTS = 10
# Handshake (20), STREAM_PLAY code (4) and stream header (8 + 128 for the name).
STREAM_START_BYTES = 160
# A stream JEsd still reads never keeps the same unread bytes this long.
ABANDONED_AFTER_S = 10
# A client that plays longer than this has hung (the sample lasts about four seconds).
PLAY_TIMEOUT_S = 300


class Watch:
    """Follows the stream connections JEsd took since the watch was made and what its device
    received since then."""

    def __init__(self, out):
        self.out = out
        self.before_files = device_files(out)
        self.before_connections = set(stream_connections())
        self.last = None
        self.since = time.time()

    def received(self):
        return received_since(self.out, self.before_files)

    def settled(self):
        """(whether neither these connections' unread bytes nor the device's bytes changed for
        ABANDONED_AFTER_S, whether these connections hold unread bytes)."""
        unread = {port: count for port, count in stream_connections().items()
                  if port not in self.before_connections}
        state = (sorted(unread.items()), len(self.received()))
        if state != self.last:
            self.last, self.since = state, time.time()
        return time.time() - self.since >= ABANDONED_AFTER_S, any(unread.values())

    def abandoned(self):
        """Whether JEsd has left one of these streams unread for good."""
        settled, unread = self.settled()
        return settled and unread


def play_once(args, env, out, expected):
    """Runs args, a client that plays a stream to JEsd, and waits until the device has got
    expected() (called once the client has ended) or JEsd has abandoned the stream. Returns (exit
    status, stdout, stderr, the bytes the device got, whether JEsd abandoned the stream); a client
    still blocked on an abandoned stream is killed (status None)."""
    watch = Watch(out)
    proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.time() + PLAY_TIMEOUT_S
    while True:
        try:
            stdout, stderr = proc.communicate(timeout=0.5)
            break
        except subprocess.TimeoutExpired:
            if watch.abandoned():
                proc.kill()
                stdout, stderr = proc.communicate()
                return None, stdout, stderr, watch.received(), True
            if time.time() > deadline:
                proc.kill()
                proc.communicate()
                raise AssertionError("%s did not end within %d s, JEsd reading on" %
                                     (os.path.basename(args[0]), PLAY_TIMEOUT_S))
    if proc.returncode != 0:
        return proc.returncode, stdout, stderr, watch.received(), False
    sent = expected()
    while len(watch.received()) < len(sent) and not watch.settled()[0] and time.time() < deadline:
        time.sleep(0.5)
    time.sleep(1)  # and no more arrives
    return proc.returncode, stdout, stderr, watch.received(), watch.abandoned()


def play_until_whole(args, env, out, check_run, expected):
    """Plays until the device gets exactly expected() (called after a run): a run that JEsd
    abandoned and whose bytes so far are a prefix of expected() is played again; returns the
    attempt that succeeded."""
    for attempt in range(1, ATTEMPTS + 1):
        status, stdout, stderr, got, abandoned = play_once(args, env, out, expected)
        if status is not None:
            check_run(status, stdout, stderr)
        sent = expected()
        if got == sent:
            return attempt
        truncated = abandoned and len(got) < len(sent) and got == sent[:len(got)]
        if not truncated or attempt == ATTEMPTS:
            raise AssertionError("JEsd wrote %d bytes, %d were sent%s (attempt %d)" % (
                len(got), len(sent), " (contents differ)" if len(got) == len(sent) else
                " (a prefix)" if got == sent[:len(got)] else " (not a prefix)", attempt))


def inside():
    results = Results()
    work = work_dir()
    server_home = os.path.join(work, "jesd-home")
    client_home = os.path.join(work, "client-home")
    os.makedirs(server_home)
    os.makedirs(client_home)
    out = os.path.join(work, "jesd-out.raw")
    with open(os.path.join(server_home, ".asoundrc"), "w") as f:
        # truncate false: each opening of the device (one per stream) makes a new file, out.0001
        # and so on, so that a late opening for an earlier, empty stream cannot cut the file
        # under a running one.
        f.write('pcm.!default { type file slave.pcm "null" file "%s" format "raw" '
                'truncate false }\n' % out)
    env = dict(os.environ, HOME=client_home, QUOBEL_ESD_SOCKET=os.path.join(client_home, "none"))
    env.pop("ESPEAKER", None)
    host = "127.0.0.1:%d" % PORT

    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    jar = jesd_jar()
    daemon = None
    if jar:
        # -XX:-UsePerfData: no hsperfdata_<user> folder is left in /tmp.
        daemon = subprocess.Popen(["java", "-XX:-UsePerfData", "-cp", jar, "com.jcraft.jesd.Daemon"],
                                  env=dict(os.environ, HOME=server_home),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 60
        while not listening(PORT) and daemon.poll() is None and time.time() < deadline:
            time.sleep(0.05)

    def daemon_up():
        assert jar, "libesd-java is not installed (scripts/install-deps.sh installs it)"
        assert listening(PORT), "JEsd did not start listening on port %d" % PORT
        return jar

    def client_pattern_arrives_unchanged():
        sent_path = os.path.join(work, "pattern-sent.raw")

        def check_run(status, stdout, _):
            stdout = stdout.decode(errors="replace")
            assert status == 0 and "[       OK ]" in stdout, stdout[-2000:]
            assert "server info: version 100, rate 44100, format 0x1021" in stdout, stdout

        def sent():
            return open(sent_path, "rb").read()

        attempt = play_until_whole(
            [UNIT_TESTS, "--gtest_filter=EsdPeer.PlaysPatternToExternalServer"],
            dict(env, QUOBEL_ESD_PEER=host, QUOBEL_ESD_PEER_SENT=sent_path), out, check_run, sent)
        return "%d bytes (attempt %d)" % (len(sent()), attempt)

    def quobel_stream_arrives_unchanged():
        status, expected, err = quobel(["-q", "-s", SAMPLE], env=env)
        assert status == 0, err
        assert expected, "-s gives no samples for the sample"

        def check_run(status, _, err):
            assert (status, err) == (0, b""), (status, err)

        attempt = play_until_whole([QUOBEL, "-q", "--esd", host, SAMPLE], env, out, check_run,
                                   lambda: expected)
        return "%d bytes equal to -s (attempt %d)" % (len(expected), attempt)

    try:
        results.check("JEsd is running in its own network namespace", daemon_up)
        if jar and listening(PORT):
            results.check("ESD client's pattern reaches JEsd unchanged",
                          client_pattern_arrives_unchanged)
            results.check("quobel --esd stream reaches JEsd unchanged",
                          quobel_stream_arrives_unchanged)
    finally:
        if daemon:
            daemon.kill()
            daemon.wait()
    results.finish()


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == INSIDE:
        inside()
    else:
        outside()
