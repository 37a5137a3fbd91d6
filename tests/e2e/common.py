# SPDX-License-Identifier: MIT
"""Shared helpers of the end-to-end tests: paths CMake passes in, running the program and the
test tools, the reference decoder, and the accuracy thresholds (kept here, in one place)."""

import array
import atexit
import math
import os
import shutil
import subprocess
import sys
import tempfile
import threading

QUOBEL = os.environ.get("QUOBEL_BIN", "quobel")
TOOLS_DIR = os.environ.get("QUOBEL_TOOLS_DIR", ".")
SOURCE_DIR = os.environ.get("QUOBEL_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
FIXTURES_DIR = os.path.join(SOURCE_DIR, "tests", "fixtures")
# The standard's compliance streams, the only test data kept outside the repository: the tests
# that use them skip, with a message, when the folder is absent.
CONFORMANCE_DIR = os.environ.get("QUOBEL_CONFORMANCE_DIR",
                                 os.path.join(SOURCE_DIR, "..", "shared", "conformance"))
# The standard's tables (tests/reference/README.md).
REFERENCE_DIR = os.path.join(SOURCE_DIR, "tests", "reference")

# Accuracy bar of every differential test: PSNR over 32767 full scale and the largest absolute
# sample difference.
MIN_PSNR_DB = 100.0
MAX_ABS_DIFF = 1


def compliance_stream(name):
    """(bitstream path, reference output bytes) of a compliance stream of CONFORMANCE_DIR; skips
    the check when either file is absent."""
    bitstream = os.path.join(CONFORMANCE_DIR, name + ".bit")
    reference_path = os.path.join(CONFORMANCE_DIR, name + ".pcm")
    if not (os.path.exists(bitstream) and os.path.exists(reference_path)):
        raise SkipTest("compliance stream %s not found in %s" % (name, CONFORMANCE_DIR))
    with open(reference_path, "rb") as f:
        return bitstream, f.read()


# One fresh folder per test process, made inside QUOBEL_WORK_DIR (CTest gives each test its own
# there) or else in TMPDIR, so that two runs of a test at once never share a file. Its "tmp"
# folder becomes this process's and every child's temporary folder, so nothing a test (the
# player, the test servers, Java) makes lands in the system's /tmp; it is removed at exit.
_BASE = os.environ.get("QUOBEL_WORK_DIR")
if _BASE:
    os.makedirs(_BASE, exist_ok=True)
_ROOT = tempfile.mkdtemp(prefix="quobel-e2e-", dir=_BASE)
_TEMP = os.path.join(_ROOT, "tmp")
os.makedirs(_TEMP)
tempfile.tempdir = _TEMP
os.environ["TMPDIR"] = _TEMP
atexit.register(shutil.rmtree, _ROOT, True)


def work_dir():
    """A fresh folder for this test's files."""
    path = os.path.join(_ROOT, "files")
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def tool(name):
    return os.path.join(TOOLS_DIR, name)


def run(args, stdin=None, timeout=300, env=None, input_bytes=None):
    """Runs args; returns (exit status, stdout bytes, stderr bytes)."""
    proc = subprocess.run(args, stdin=stdin, input=input_bytes, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout, env=env)
    return proc.returncode, proc.stdout, proc.stderr


def quobel(args, **kw):
    return run([QUOBEL] + list(args), **kw)


class BackgroundRun:
    """A program running in the background (argv), its standard error collected as it comes."""

    def __init__(self, argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=None,
                 preexec_fn=None):
        self.proc = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                                     env=env, preexec_fn=preexec_fn)
        self.err = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._collect, daemon=True)
        self.reader.start()

    def _collect(self):
        for chunk in iter(lambda: self.proc.stderr.read1(4096), b""):
            with self.lock:
                self.err += chunk

    def stderr(self):
        with self.lock:
            return self.err


def made_by(maker, folder, name, *args):
    """folder/name written by the test tool maker (gen_mp3, write_l12, write_l3) with args, once
    per test run."""
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        status, _, err = run([tool(maker), "-o", path] + list(args))
        assert status == 0, err
    return path


def generated_stream(folder, name, *args):
    """folder/name made by the gen_mp3 tool with args, once per test run."""
    return made_by("gen_mp3", folder, name, *args)


def remote_frame_lines(path, *commands, output=("-t",)):
    """The F lines of quobel -R playing path to its end (after the commands given)."""
    proc = subprocess.Popen([QUOBEL, "-R"] + list(output) + ["-"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    proc.stdin.write(("LOAD %s\n" % path).encode())
    for c in commands:
        proc.stdin.write((c + "\n").encode())
    proc.stdin.flush()
    lines = []
    try:
        for raw in proc.stdout:
            line = raw.decode().rstrip("\n")
            if line.startswith("@F "):
                lines.append(line)
            if line == "@P 0":
                break
    finally:
        proc.stdin.write(b"QUIT\n")
        proc.stdin.close()
        proc.wait(timeout=60)
    return [(int(a), int(b), float(c), float(d)) for a, b, c, d in (l[3:].split() for l in lines)]


def decode_raw(path, extra=()):
    """quobel -q -s: signed 16-bit host-order samples as bytes."""
    status, out, err = quobel(["-q", "-s"] + list(extra) + [path])
    if status != 0:
        raise AssertionError("quobel failed (%d): %s" % (status, err.decode(errors="replace")))
    return out


def madplay_raw(path, work, extra=()):
    """The reference decoder's output as signed 16-bit samples (bytes)."""
    out = os.path.join(work, "madplay-out.raw")
    status, _, err = run(["madplay", "-Q", "-d", "-b", "16"] + list(extra) + ["-o", "raw:" + out, path])
    if status != 0:
        raise AssertionError("madplay failed (%d): %s" % (status, err.decode(errors="replace")))
    with open(out, "rb") as f:
        return f.read()


def samples(data):
    a = array.array("h")
    a.frombytes(data[: len(data) // 2 * 2])
    return a


def swapped16(data, to_order):
    """Host-order 16-bit samples in the byte order to_order ("little" or "big")."""
    a = array.array("h")
    a.frombytes(data)
    if sys.byteorder != to_order:
        a.byteswap()
    return a.tobytes()


def compare(test, reference):
    """(psnr_db, max_abs_diff, sample counts) of two 16-bit sample byte strings."""
    a, b = samples(test), samples(reference)
    n = min(len(a), len(b))
    err = 0.0
    peak = 0
    for i in range(n):
        d = a[i] - b[i]
        if d:
            err += d * d
            if abs(d) > peak:
                peak = abs(d)
    psnr = float("inf") if err == 0 else 10.0 * math.log10(32767.0 * 32767.0 / (err / max(n, 1)))
    return psnr, peak, len(a), len(b)


def check_accuracy(name, test, reference, same_length=True):
    """Asserts the accuracy bar; returns a one-line summary."""
    psnr, peak, na, nb = compare(test, reference)
    line = "%s: PSNR %.1f dB, max diff %d, samples %d/%d" % (name, psnr, peak, na, nb)
    ok = psnr >= MIN_PSNR_DB and peak <= MAX_ABS_DIFF and (na == nb or not same_length)
    if not ok:
        raise AssertionError("accuracy bar missed: " + line)
    return line


class Results:
    """Collects named checks and prints the closing line CTest output shows."""

    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.skipped = 0

    def check(self, name, fn, *args):
        try:
            msg = fn(*args)
            self.passed += 1
            print("ok   %s%s" % (name, (" - " + msg) if msg else ""))
        except SkipTest as e:
            self.skipped += 1
            print("skip %s - %s" % (name, e))
        except Exception as e:  # noqa: BLE001 - every failure is reported and counted
            self.failed += 1
            print("FAIL %s - %s" % (name, e))

    def finish(self):
        """Exits 1 after a failure; SKIPPED (CTest's SKIP_RETURN_CODE) when every check skipped
        for want of a prerequisite outside the program, so that CTest counts the test as skipped."""
        print("%d passed, %d failed, %d skipped" % (self.passed, self.failed, self.skipped))
        if self.failed:
            sys.exit(1)
        sys.exit(SKIPPED if self.skipped and not self.passed else 0)


# The exit status of a test script whose every check skipped (SKIP_RETURN_CODE in CMake).
SKIPPED = 77


class SkipTest(Exception):
    pass


def start_byte_server(body_of):
    """An HTTP server on 127.0.0.1 at a port of the system's choice, in a thread of its own: GET
    answers 200 with the bytes body_of(path) gives as an audio/mpeg body, 404 for None. The
    caller ends it with shutdown() and server_close()."""
    import http.server
    import threading

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            data = body_of(self.path)
            if data is None:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "audio/mpeg")
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def ape_tag(items, header=True, version=2000):
    """An APE tag: optional header, the items, the footer (little-endian fields)."""
    body = b""
    for key, value in items:
        body += len(value).to_bytes(4, "little") + bytes(4) + key + b"\0" + value
    size = len(body) + 32

    def block(is_header):
        flags = (1 << 31 if header else 0) | (1 << 29 if is_header else 0)
        return (b"APETAGEX" + version.to_bytes(4, "little") + size.to_bytes(4, "little") +
                len(items).to_bytes(4, "little") + flags.to_bytes(4, "little") + bytes(8))
    return (block(True) if header else b"") + body + block(False)
