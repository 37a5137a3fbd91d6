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


def same_bytes(out, before, sent, seconds=20):
    """The files the device made since `before` hold exactly sent, in order."""
    deadline = time.time() + seconds
    got = received_since(out, before)
    last_growth = time.time()
    while time.time() < deadline and len(got) != len(sent) and time.time() < last_growth + 3:
        time.sleep(0.05)
        now = received_since(out, before)
        if len(now) != len(got):
            last_growth = time.time()
        got = now
    time.sleep(0.2)  # and no more arrives
    got = received_since(out, before)
    assert got == sent, "JEsd wrote %d bytes, %d were sent%s" % (
        len(got), len(sent), "" if len(got) != len(sent) else " (contents differ)")


ATTEMPTS = 5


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
        daemon = subprocess.Popen(["java", "-cp", jar, "com.jcraft.jesd.Daemon"],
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
        before = device_files(out)
        proc = subprocess.run([UNIT_TESTS, "--gtest_filter=EsdPeer.PlaysPatternToExternalServer"],
                              env=dict(env, QUOBEL_ESD_PEER=host, QUOBEL_ESD_PEER_SENT=sent_path),
                              capture_output=True, text=True, timeout=120)
        assert proc.returncode == 0 and "[       OK ]" in proc.stdout, proc.stdout[-2000:]
        assert "server info: version 100, rate 44100, format 0x1021" in proc.stdout, proc.stdout
        sent = open(sent_path, "rb").read()
        same_bytes(out, before, sent)
        return "%d bytes" % len(sent)

    def quobel_stream_arrives_unchanged():
        status, expected, err = quobel(["-q", "-s", SAMPLE], env=env)
        assert status == 0, err
        if not expected:
            raise SkipTest("-s gives no samples for the sample yet")
        # quobel opens three streams in a row (capability probe, start, reset after the first
        # fit), the first two empty. On a loaded machine JEsd can handle the end of an empty
        # stream after the next one began and close the device under it, keeping only a prefix
        # of the data; so a prefix is retried, anything else fails at once. With eight builds
        # sharing the machine three attempts were seen to fall short (with and without the local
        # device's code in the client).
        for attempt in range(1, ATTEMPTS + 1):
            before = device_files(out)
            status, _, err = quobel(["-q", "--esd", host, SAMPLE], env=env, timeout=120)
            assert (status, err) == (0, b""), (status, err)
            try:
                same_bytes(out, before, expected)
                return "%d bytes equal to -s (attempt %d)" % (len(expected), attempt)
            except AssertionError:
                got = received_since(out, before)
                if attempt == ATTEMPTS or len(got) >= len(expected) or got != expected[:len(got)]:
                    raise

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
