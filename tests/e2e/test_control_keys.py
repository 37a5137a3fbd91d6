# SPDX-License-Identifier: MIT
"""Control keys (-C) end to end on a pseudo-terminal: quobel runs in the terminal's foreground
process group (a small session leader stands in for the shell), keys are written to the
terminal's master side and each is checked by its effect on the raw output read from a pipe
(pause: nothing arrives and nothing is lost; next: the second input follows; back: the input
again, twice quickly the one before; seek: the output goes on exactly at the frame 10 s ahead
or back; gain: the samples are those of the -f scale 1 dB up or down; quit: a patched WAV file
and status 0). After every way out (end, q, interrupt, fatal errors, SIGTERM, SIGHUP, SIGQUIT)
"stty -a" shows the modes from before the run, and so it does while Ctrl+Z has stopped quobel;
continued, it reads keys again. Waits only end on a condition or after seconds, never on a
shorter margin."""

import os
import select
import signal
import struct
import subprocess
import sys
import termios
import time

from common import QUOBEL, Results, SkipTest, generated_stream, made_by, quobel, work_dir

W = work_dir()
R = Results()
RATE = 44100
SAMPLE_BYTES = 4  # 16-bit stereo
FRAME_BYTES = 1152 * SAMPLE_BYTES
QUIET_SECONDS = 1.5  # a paused player writes nothing for this long (no margin below 1 s)
WAIT_SECONDS = 60.0  # bound of every wait for a condition

# Stands in for a shell: makes the pseudo-terminal its session's controlling terminal, starts
# quobel in a process group of its own in the foreground, and reports to a descriptor what
# becomes of it (so that job-control stops work: its group is not orphaned).
SESSION_LEADER = r'''
import os, sys, fcntl, termios, signal
report = int(sys.argv[1])
os.setsid()
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(0, os.getpid())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[2], sys.argv[2:])
try:
    os.setpgid(pid, pid)
except OSError:
    pass
os.write(report, b"pid %d\n" % pid)
while True:
    _, status = os.waitpid(pid, os.WUNTRACED | os.WCONTINUED)
    if os.WIFSTOPPED(status):
        os.write(report, b"stopped\n")
    elif os.WIFCONTINUED(status):
        os.write(report, b"continued\n")
    else:
        os.write(report, b"exit %d\n" % os.waitstatus_to_exitcode(status))
        break
'''


def stream(name, seconds, seed):
    return generated_stream(W, name, "--seconds", str(seconds), "--signal", "mix", "--seed",
                            str(seed), "--bitrate", "128")


LONG = stream("long.mp3", 40, 1)    # 40 s: room to seek both ways
# Without an encoder's tag frame: far seeks go by the bit rate (48 s of Layer II at 44.1 kHz).
LAYER2 = made_by("write_l12", W, "long.mp2", "--layer", "2", "--rate", "44100", "--bitrate", "192",
                 "--mode", "stereo", "--frames", "1840", "--seed", "4")
# The table of contents gives a position per percent of the stream in 256ths of its bytes (here
# about 6 frames): the landing, and with it the frame count the gapless trim at the end goes by,
# is that exact.
TOC_BYTES = 8 * FRAME_BYTES
# Variable bit rate: the seek follows the Xing header's table of contents.
LONG_VBR = generated_stream(W, "long_vbr.mp3", "--seconds", "40", "--signal", "mix", "--seed", "3",
                            "--vbr", "4", "--info-frame")
SHORT = stream("short.mp3", 3, 2)   # 3 s


def decode(path, extra=()):
    status, out, err = quobel(["-q", "-s"] + list(extra) + [path])
    assert (status, err) == (0, b""), err
    return out


class Session:
    """quobel -C args on a fresh pseudo-terminal, its standard output a pipe."""

    def __init__(self, args, stdout=subprocess.PIPE, typed=b""):
        self.master, self.slave = os.openpty()
        self.modes_before = self.stty()
        if typed:
            os.write(self.master, typed)  # typed ahead: read once key mode starts
        report_read, report_write = os.pipe()
        self.err_path = os.path.join(W, "stderr-%d.txt" % os.getpid())
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen(
            [sys.executable, "-c", SESSION_LEADER, str(report_write), QUOBEL, "-C"] + args,
            stdin=self.slave, stdout=stdout, stderr=self.err, pass_fds=(report_write,))
        os.close(report_write)
        self.report = os.fdopen(report_read, "rb", buffering=0)
        self.pid = int(self.event().split()[1])
        self.out = b""

    def stty(self):
        return subprocess.run(["stty", "-a"], stdin=self.slave, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=WAIT_SECONDS).stdout

    def event(self):
        ready, _, _ = select.select([self.report], [], [], WAIT_SECONDS)
        assert ready, "no report from the session leader"
        return self.report.readline().decode().strip()

    def key_mode(self):
        return not (termios.tcgetattr(self.slave)[3] & (termios.ICANON | termios.ECHO))

    def wait_for(self, condition, what):
        end = time.monotonic() + WAIT_SECONDS
        while not condition():
            assert time.monotonic() < end, "timed out waiting for " + what
            time.sleep(0.02)

    def wait_key_mode(self):
        self.wait_for(self.key_mode, "key mode")

    def read_at_least(self, count):
        while len(self.out) < count:
            chunk = self.read_some(WAIT_SECONDS)
            assert chunk, "output ended after %d bytes" % len(self.out)

    def read_some(self, seconds):
        ready, _, _ = select.select([self.proc.stdout], [], [], seconds)
        if not ready:
            return None
        chunk = os.read(self.proc.stdout.fileno(), 1 << 16)
        self.out += chunk
        return chunk

    def read_until_quiet(self):
        """Reads until nothing arrived for QUIET_SECONDS; the bytes read meanwhile."""
        start = len(self.out)
        while True:
            chunk = self.read_some(QUIET_SECONDS)
            if chunk is None:
                return len(self.out) - start
            assert chunk, "output ended"

    def press(self, keys):
        os.write(self.master, keys)

    def finish(self):
        """Reads to the end; the exit status, standard error, and whether the modes are back."""
        if self.proc.stdout:
            while self.read_some(WAIT_SECONDS):
                pass
        while True:
            event = self.event()
            if event.startswith("exit"):
                break
        self.proc.wait(timeout=WAIT_SECONDS)
        self.err.close()
        with open(self.err_path, "rb") as f:
            err = f.read()
        restored = self.stty() == self.modes_before
        os.close(self.master)
        os.close(self.slave)
        return int(event.split()[1]), err, restored


def expect_end(session, want_status=0):
    status, err, restored = session.finish()
    assert status == want_status, (status, err[-300:])
    assert restored, "stty -a differs after the run"
    return err


def splice_points(out, full, end_slack=0, sample_bytes=SAMPLE_BYTES):
    """(a, b): out is full[:a] + full[b:]: a where out leaves full, b where it goes on. With an
    end_slack, the end may differ by that many bytes (the encoder's padding played or not)."""
    a = 0
    while a < min(len(out), len(full)) and out[a:a + 4096] == full[a:a + 4096]:
        a += 4096
    while a < min(len(out), len(full)) and out[a] == full[a]:
        a += 1
    a -= a % sample_bytes
    tail = out[a:]
    assert tail, "the output never left the full decode"
    b = full.find(tail[:16384])
    assert b >= 0, "the output after the seek is nowhere in the full decode"
    if end_slack and abs(len(full) - b - len(tail)) <= end_slack:
        rest = min(len(full) - b, len(tail)) - end_slack
        assert rest > 0 and full[b:b + rest] == tail[:rest], "the output after the seek differs"
        return a, b
    if full[b:] != tail:
        rest = full[b:]
        same = 0
        while same < min(len(rest), len(tail)) and rest[same] == tail[same]:
            same += 1
        raise AssertionError("the output after the seek is not the rest of the stream: it goes "
                             "on at %d for %d of %d bytes (%d in the stream)"
                             % (b, same, len(tail), len(rest)))
    return a, b


def pause_and_resume():
    full = decode(LONG)
    s = Session(["-q", "-s", LONG])
    s.wait_key_mode()
    s.read_at_least(200000)
    s.press(b" ")
    drained = s.read_until_quiet()
    paused_at = len(s.out)
    assert paused_at < len(full), "played to the end instead of pausing"
    # Paused: another quiet spell with nothing at all.
    assert s.read_some(QUIET_SECONDS) is None, "output while paused"
    s.press(b"p")
    expect_end(s)
    assert s.out == full, "pause lost or changed samples (%d of %d bytes)" % (len(s.out), len(full))
    return "paused after %d bytes (%d drained), nothing for %.1f s, then the rest" % (
        paused_at, drained, QUIET_SECONDS)


def pause_with_buffer_process():
    full = decode(LONG)
    s = Session(["-q", "-s", "-b", "256", LONG])
    s.wait_key_mode()
    s.read_at_least(200000)
    s.press(b" ")
    s.read_until_quiet()
    assert len(s.out) < len(full), "played to the end instead of pausing"
    # The buffer process is paused too: what its ring holds does not drain into the pipe.
    assert s.read_some(QUIET_SECONDS) is None, "output while paused"
    s.press(b" ")
    expect_end(s)
    assert s.out == full, "pause with -b lost samples (%d of %d bytes)" % (len(s.out), len(full))
    return "the buffer process paused too, nothing lost"


def next_input(keys):
    first, second = decode(LONG), decode(SHORT)
    s = Session(["-q", "-s", LONG, SHORT])
    s.wait_key_mode()
    s.read_at_least(200000)
    s.press(keys)
    expect_end(s)
    cut = len(s.out) - len(second)
    assert 200000 <= cut < len(first), (cut, len(first))
    assert s.out[:cut] == first[:cut], "the first input's part differs"
    # The synthesis runs on from one input into the next: from the third frame on, the second
    # input's bytes are its own decode's.
    assert s.out[cut + 2 * FRAME_BYTES:] == second[2 * FRAME_BYTES:], "the second input differs"
    return "%d bytes of the first, then the second" % cut


def back_to_start():
    full = decode(LONG)
    s = Session(["-q", "-s", LONG])
    s.wait_key_mode()
    s.read_at_least(2 * RATE * SAMPLE_BYTES)  # past the first second
    s.press(b"b")
    expect_end(s)
    cut = len(s.out) - len(full)
    assert cut >= 2 * RATE * SAMPLE_BYTES - 70000 and s.out[:cut] == full[:cut], cut
    assert s.out[cut + 2 * FRAME_BYTES:] == full[2 * FRAME_BYTES:], "the restart differs"
    return "%d bytes, then the input from its start" % cut


def back_twice_to_previous():
    first, second = decode(SHORT), decode(LONG)
    s = Session(["-q", "-s", SHORT, LONG])
    s.wait_key_mode()
    s.read_at_least(len(first) + 2 * RATE * SAMPLE_BYTES)
    s.press(b"bb")
    expect_end(s)
    # short, part of long, short again (b twice), long in full.
    part = len(s.out) - 2 * len(first) - len(second)
    assert part > 0, part
    assert s.out[:len(first)] == first, "the first input differs"
    replay = len(first) + part
    tail = s.out[replay + 2 * FRAME_BYTES:replay + len(first)]
    assert tail == first[2 * FRAME_BYTES:], "the previous input was not played again"
    assert s.out[replay + len(first) + 2 * FRAME_BYTES:] == second[2 * FRAME_BYTES:]
    return "%d bytes of the second input, then the first and second again" % part


def seek(keys, step_seconds, extra=(), tolerance_bytes=FRAME_BYTES, path=None, at_seconds=15,
         end_slack=0, sample_bytes=SAMPLE_BYTES):
    """sample_bytes: the bytes of one sample of both channels in the output extra asks for
    (tolerance_bytes and end_slack are in 16-bit stereo bytes)."""
    path = path or LONG
    scale = sample_bytes // SAMPLE_BYTES
    full = decode(path, extra)
    s = Session(["-q", "-s"] + list(extra) + [path])
    s.wait_key_mode()
    s.read_at_least(at_seconds * RATE * sample_bytes)  # room to go back
    s.press(keys)
    expect_end(s)
    a, b = splice_points(s.out, full, end_slack * scale, sample_bytes)
    moved = b - a
    want = step_seconds * RATE * sample_bytes
    assert abs(moved - want) <= tolerance_bytes * scale, (moved, want)
    return "left at %.3f s, went on at %.3f s: %+.4f s" % (
        a / (RATE * sample_bytes), b / (RATE * sample_bytes), moved / (RATE * sample_bytes))


def seek_far_back(path, tolerance_bytes, end_slack=0):
    full = decode(path)
    s = Session(["-q", "-s", path])
    s.wait_key_mode()
    s.read_at_least(36 * RATE * SAMPLE_BYTES)
    s.press(b",,,")
    expect_end(s)
    a, b = splice_points(s.out, full, end_slack)
    assert abs(b - a + 30 * RATE * SAMPLE_BYTES) <= tolerance_bytes, (a, b)
    return "left at %.3f s, went on at %.3f s" % (a / (RATE * SAMPLE_BYTES), b / (RATE * SAMPLE_BYTES))


def seek_on_a_pipe():
    """An input that cannot be moved: forward by reading, back not at all."""
    full = decode(LONG)
    fifo = os.path.join(W, "input.fifo")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    results = []
    for keys in (b".", b","):
        writer = subprocess.Popen(["sh", "-c", 'exec cat "$1" > "$2"', "sh", LONG, fifo])
        s = Session(["-q", "-s", fifo])
        s.wait_key_mode()
        s.read_at_least(5 * RATE * SAMPLE_BYTES)
        s.press(keys)
        expect_end(s)
        writer.wait(timeout=WAIT_SECONDS)
        if keys == b",":
            assert s.out == full, "a seek back on a pipe changed the output"
            results.append("back: no change")
            continue
        a, b = splice_points(s.out, full)
        assert abs(b - a - 10 * RATE * SAMPLE_BYTES) <= FRAME_BYTES, (a, b)
        results.append("forward %+.4f s" % ((b - a) / (RATE * SAMPLE_BYTES)))
    return ", ".join(results)


def gain(keys, db):
    scale = 16384
    plain = decode(LONG, ["-f", str(scale)])
    changed = decode(LONG, ["-f", str(round(scale * 10 ** (db / 20)))])
    s = Session(["-v", "-s", "-f", str(scale), LONG])
    s.wait_key_mode()
    s.read_at_least(200000)
    s.press(keys)
    err = expect_end(s)
    assert len(s.out) == len(plain)
    a = 0
    while s.out[a:a + 4] == plain[a:a + 4]:
        a += 4
    assert a >= 200000 - 70000, a
    # From the next frame on, the samples are those of the scale 1 dB away, at the same places.
    assert s.out[a + FRAME_BYTES:] == changed[a + FRAME_BYTES:], "samples not scaled by the step"
    shown = ("Gain: %+d dB" % db).encode()
    assert shown in err, "status line without %r" % shown
    return "from byte %d the samples of -f %d" % (a, round(scale * 10 ** (db / 20)))


def quit_patches_wav():
    path = os.path.join(W, "quit.wav")
    s = Session(["-q", "-w", path, LONG], stdout=subprocess.DEVNULL, typed=b"q")
    expect_end(s)
    with open(path, "rb") as f:
        data = f.read()
    riff, data_size = struct.unpack("<I", data[4:8])[0], struct.unpack("<I", data[40:44])[0]
    assert data_size == len(data) - 44 and riff == len(data) - 8, (riff, data_size, len(data))
    assert 0 < data_size < len(decode(LONG)), data_size
    return "status 0, WAV of %d bytes with its sizes patched" % len(data)


def ways_out():
    """stty -a before and after each way out, keys never read except q."""
    rows = []

    def blocked_session():
        # The pipe is not read: quobel blocks in a write, in key mode.
        s = Session(["-q", "-s", LONG])
        s.wait_key_mode()
        return s

    # The end of the inputs.
    s = Session(["-q", "-s", SHORT])
    expect_end(s)
    rows.append("end")
    # q.
    s = blocked_session()
    s.press(b"q")
    expect_end(s)
    rows.append("q")
    # Ctrl+C (the terminal's interrupt character).
    s = blocked_session()
    s.press(b"\x03")
    expect_end(s)
    rows.append("Ctrl+C")
    # A fatal error: the output cannot be written.
    s = Session(["-q", "-O", "/dev/full", LONG], stdout=subprocess.DEVNULL)
    status, err, restored = s.finish()
    assert status == 1 and restored, (status, err)
    rows.append("fatal error")
    # Signals that end the program (by the same signal, after the output is finished).
    for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        s = blocked_session()
        os.kill(s.pid, signum)
        expect_end(s, -signum)
        rows.append(signal.Signals(signum).name)
    # The reader of the output goes away: a write error, status 1.
    s = blocked_session()
    s.proc.stdout.close()
    s.proc.stdout = None
    expect_end(s, 1)
    rows.append("reader gone")
    return ", ".join(rows)


def job_control():
    s = Session(["-q", "-s", LONG])
    s.wait_key_mode()
    s.read_at_least(100000)
    s.press(b"\x1a")  # Ctrl+Z: SIGTSTP to the foreground group
    assert s.event() == "stopped"
    assert s.stty() == s.modes_before, "stty -a differs while stopped"
    os.kill(s.pid, signal.SIGCONT)
    assert s.event() == "continued"
    s.wait_key_mode()
    # Keys are read again: pause, then quit.
    s.press(b"p")
    s.read_until_quiet()
    s.press(b"q")
    expect_end(s)
    return "modes back while stopped, key mode again when continued"


def no_terminal():
    status, out, err = quobel(["-C", "-v", "-s", SHORT], stdin=subprocess.DEVNULL)
    assert status == 0 and out == decode(SHORT), status
    note = b"Control keys need a terminal on standard input: -C does nothing.\n"
    assert err.count(note) == 1, err[:400]
    status, _, err = quobel(["-C", "-q", "-s", SHORT], stdin=subprocess.DEVNULL)
    assert (status, err) == (0, b"")


if not os.path.exists("/dev/ptmx"):
    R.check("pseudo-terminals", lambda: (_ for _ in ()).throw(SkipTest("no /dev/ptmx")))
else:
    R.check("space pauses, p resumes: nothing while paused, nothing lost", pause_and_resume)
    R.check("pause with -b pauses the buffer process", pause_with_buffer_process)
    R.check("n goes to the next input", next_input, b"n")
    R.check("f goes to the next input", next_input, b"f")
    R.check("b goes back to the start", back_to_start)
    R.check("b twice goes to the previous input", back_twice_to_previous)
    R.check("right arrow seeks 10 s forward", seek, b"\x1b[C", 10)
    R.check(". seeks 10 s forward", seek, b".", 10)
    R.check("left arrow seeks 10 s back", seek, b"\x1b[D", -10)
    R.check(", seeks 10 s back", seek, b",", -10)
    R.check("escape and up arrow are no keys: . behind them seeks", seek, b"\x1b\x1b[A.", 10)
    R.check("seek forward on a VBR stream (table of contents)", seek, b".", 10, (), FRAME_BYTES,
            LONG_VBR)
    R.check("seek back on a VBR stream (table of contents)", seek, b",", -10, (), FRAME_BYTES,
            LONG_VBR)
    # With -b the position heard is taken as the frames read less what the ring holds; what the
    # buffer process has taken from the ring and is still writing into the pipe (its chunks of
    # 32 KiB) is not seen from the player.
    R.check("seek with -b drops the ring", seek, b".", 10, ["-b", "256"], 20 * FRAME_BYTES)
    # 32-bit samples: the ring holds a quarter of the time the same bytes of 8-bit ones would.
    R.check("seek with -b and 32-bit samples", seek, b".", 10, ["-b", "256", "--bits", "32"],
            20 * FRAME_BYTES, None, 15, 0, 2 * SAMPLE_BYTES)
    # Beyond the frames read lately and ahead: the table of contents, or the bit rate.
    R.check("three . at once: 30 s on the table of contents", seek, b"...", 30, (), TOC_BYTES,
            LONG_VBR, 5, TOC_BYTES)
    R.check("three , at once: 30 s back on the table of contents", seek_far_back, LONG_VBR,
            TOC_BYTES, TOC_BYTES)
    R.check("three . at once: 30 s on the bit rate", seek, b"...", 30, (), FRAME_BYTES, LAYER2, 5)
    R.check("three , at once: 30 s back on the bit rate", seek_far_back, LAYER2, FRAME_BYTES)
    R.check("seek forward on a named pipe reads ahead", seek_on_a_pipe)
    R.check("+ raises the soft gain by 1 dB", gain, b"+", 1)
    R.check("- lowers the soft gain by 1 dB", gain, b"-", -1)
    R.check("q: status 0, the WAV file patched", quit_patches_wav)
    R.check("stty -a restored on every way out", ways_out)
    R.check("Ctrl+Z and continue", job_control)
R.check("-C without a terminal does nothing (a note under -v)", no_terminal)
R.finish()
