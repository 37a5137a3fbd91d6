# SPDX-License-Identifier: MIT
"""One output path: each case runs without and with a buffer process (-b), and in remote control
where it applies, and every pair gives the same output bytes, the same messages and the same exit
status (QUIT to a sound output may drop what the ring holds: the remote cases wait for the end
of the stream first). After every run no process of the player's and no shared-memory segment
is left. Cases: a file-size limit, a full device, a closed pipe, a pipe nobody reads, SIGTERM and
SIGHUP mid-file, a stalled ESD server and an interrupt to the player alone, kill -9 of the buffer
process and of the player, QUIT with WAV/AU/CDR outputs, short clips and tail-end jumps in remote
control, LOADs that fail, a JUMP back in a pipe, and -S."""

import os
import resource
import signal
import struct
import subprocess
import threading
import time

from common import FIXTURES_DIR, QUOBEL, BackgroundRun, Results, generated_stream, work_dir
from esd_peer import EsdServer, closed_port, isolated_env

W = work_dir()
R = Results()
HOME = os.path.join(W, "home")
os.makedirs(HOME)
# The player runs under a name of this test's own, so that its processes (the buffer process
# too, which shares the name) can be told from those of other tests running at the same time.
BIN = os.path.join(W, "bin", "quobel")
os.makedirs(os.path.dirname(BIN))
os.symlink(os.path.abspath(QUOBEL), BIN)
SAMPLE = os.path.join(FIXTURES_DIR, "sample.mp3")
LONG = generated_stream(W, "long.mp3", "--seconds", "12", "--signal", "mix")
CLIP = generated_stream(W, "clip.mp3", "--seconds", "0.5", "--signal", "mix")
FRAME_BYTES = 4608
LOST = b"Buffer process ended unexpectedly; audio was lost.\n"
# A hang lasts forever; these bounds only keep a loaded machine from failing the test.
BOUND_S = 15.0
BUFFERED = ([], ["-b", "1024"])
UNREACHABLE_URL = "http://127.0.0.1:%d/x.mp3" % closed_port()


def leftovers(pids):
    """Processes running this test's player binary, and segments the given pids created."""
    procs = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                argv = open("/proc/%s/cmdline" % entry, "rb").read().split(b"\0")
            except OSError:
                continue
            # Under a user-mode emulator the name is one of the emulator's arguments.
            if BIN.encode() in argv:
                procs.append(int(entry))
    rows = open("/proc/sysvipc/shm").read().splitlines()[1:]
    return procs, [r for r in rows if int(r.split()[4]) in pids]


def wait_until(condition, what, bound=BOUND_S):
    deadline = time.monotonic() + bound
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.02)


def assert_nothing_left(pids):
    """Waits (the bound only spares a loaded machine) for the player's processes to go."""
    wait_until(lambda: leftovers(pids) == ([], []), "left behind: %r" % (leftovers(pids),))


class Player(BackgroundRun):
    """The player in the background with its standard error collected as it comes."""

    def __init__(self, args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=None,
                 preexec_fn=None):
        super().__init__([BIN] + args, stdin=stdin, stdout=stdout,
                         env=env or isolated_env(HOME), preexec_fn=preexec_fn)

    def children(self):
        kids = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    stat = open("/proc/%s/stat" % entry).read()
                except OSError:
                    continue
                if int(stat[stat.rindex(")") + 2:].split()[1]) == self.proc.pid:
                    kids.append(int(entry))
        return kids

    def finish(self):
        """(status, stderr) once the player has ended and left nothing behind."""
        self.proc.wait(BOUND_S)
        self.reader.join(BOUND_S)
        assert_nothing_left([self.proc.pid])
        return self.proc.returncode, self.err


def feed(pipe_fd, data):
    """Writes data into the pipe in a thread and then keeps it open (an input that goes on)."""
    def write():
        with os.fdopen(pipe_fd, "wb", closefd=False) as f:
            try:
                f.write(data)
                f.flush()
            except BrokenPipeError:
                pass
    t = threading.Thread(target=write, daemon=True)
    t.start()
    return t


def wav_sizes_match(data):
    riff, = struct.unpack("<I", data[4:8])
    size, = struct.unpack("<I", data[40:44])
    return riff == size + 36 and size == len(data) - 44


def pair(case, *args):
    """Runs case(extra_args, *args) without and with -b; both give (bytes, stderr, status)."""
    results = [case(extra, *args) for extra in BUFFERED]
    assert results[0] == results[1], "unbuffered %r, buffered %r" % (
        [(len(r[0]),) + r[1:] for r in results][0], [(len(r[0]),) + r[1:] for r in results][1])
    return results[0]


# ---- write errors ----

def file_size_limit(extra, option):
    out = os.path.join(W, "limited" + option.replace("-", "_"))
    # The player meets SIGXFSZ with its default action unless it sees to it itself.
    limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (100 * 1024, 100 * 1024))
    p = Player(["-q"] + extra + [option, out, LONG], preexec_fn=limit)
    status, err = p.finish()
    data = open(out, "rb").read()
    os.unlink(out)
    return data, err, status


def file_size_limits():
    for option in ("-w", "--au", "--cdr"):
        data, err, status = pair(file_size_limit, option)
        assert (err, status) == (b"write: File too large\n", 1), (option, err, status)
        assert len(data) == 100 * 1024, (option, len(data))
        if option == "-w":
            assert wav_sizes_match(data), "WAV header not patched"
        if option == "--au":
            assert struct.unpack(">I", data[8:12])[0] == len(data) - 32, "AU size not patched"
    return "three file writers"


def full_device(extra, args):
    with open("/dev/full", "wb") as full:
        p = Player(["-q"] + extra + args + [LONG], stdout=full)
        status, err = p.finish()
    return b"", err, status


def full_devices():
    for args in (["--cdr", "/dev/full"], ["-s"], ["-w", "-"]):
        _, err, status = pair(full_device, args)
        assert (err, status) == (b"write: No space left on device\n", 1), (args, err, status)


def closed_pipe(extra, args):
    p = Player(["-q"] + extra + args + [LONG], stdout=subprocess.PIPE)
    head = p.proc.stdout.read(44)
    p.proc.stdout.close()
    status, err = p.finish()
    return head, err, status


def closed_pipes():
    for args in (["-w", "-"], ["--au", "-"], ["--cdr", "-"], ["-s"]):
        head, err, status = pair(closed_pipe, args)
        assert (err, status) == (b"write: Broken pipe\n", 1), (args, err, status)
        assert len(head) == 44, args


# ---- interrupts and terminating signals ----

def unread_pipe(extra, args):
    read_end, write_end = os.pipe()
    try:
        p = Player(["-q"] + extra + args + [LONG], stdout=write_end)
        os.close(write_end)
        write_end = None
        time.sleep(1.5)  # the pipe and the ring are full long before
        assert p.proc.poll() is None, p.err
        p.proc.send_signal(signal.SIGINT)
        status, err = p.finish()
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)
    return b"", err, status


def unread_pipes():
    for args in (["-w", "-"], ["--au", "-"], ["--cdr", "-"], ["-s"]):
        _, err, status = pair(unread_pipe, args)
        assert (err, status) == (b"", 0), (args, err, status)


def terminated_mid_file(extra, signum, remote):
    """The input is a pipe that delivers part of the stream and then nothing: once the output
    has stopped growing, the signal comes. In remote control the pipe is a named one, loaded."""
    out = os.path.join(W, "terminated.wav")
    if remote:
        fifo = os.path.join(W, "terminated.fifo")
        os.mkfifo(fifo)
        p = Player(["-R"] + extra + ["-w", out, "-"], stdin=subprocess.PIPE)
        p.proc.stdin.write(("LOAD %s\n" % fifo).encode())
        p.proc.stdin.flush()
        write_end = os.open(fifo, os.O_WRONLY)
    else:
        read_end, write_end = os.pipe()
        p = Player(["-q"] + extra + ["-w", out, "-"], stdin=read_end)
        os.close(read_end)
    feed(write_end, open(LONG, "rb").read()[:120000])
    size = lambda: os.path.getsize(out) if os.path.exists(out) else 0
    wait_until(lambda: size() > 44, "nothing written")
    last = -1
    while size() != last:
        last = size()
        time.sleep(0.6)
    p.proc.send_signal(signum)
    status, err = p.finish()
    os.close(write_end)
    if remote:
        p.proc.stdin.close()
        os.unlink(fifo)
    data = open(out, "rb").read()
    os.unlink(out)
    return data, err, status


def terminating_signals():
    for remote in (False, True):
        for signum in (signal.SIGTERM, signal.SIGHUP):
            data, err, status = pair(terminated_mid_file, signum, remote)
            assert (err, status) == (b"", -signum), (signum, remote, err, status)
            assert len(data) > 44 and wav_sizes_match(data), "header says %r for %d bytes" % (
                data[40:44], len(data))
    return "%d data bytes, header patched, ended by the signal" % (len(data) - 44)


def stalled_esd_interrupt(extra):
    with EsdServer(["--stall-after", "8192"]) as server:
        p = Player(["-q"] + extra + [LONG], env=isolated_env(HOME, ESPEAKER=server.host))
        wait_until(lambda: "stalled" in server.log(), "the server did not stall")
        time.sleep(1.5)
        assert p.proc.poll() is None, p.err
        start = time.monotonic()
        p.proc.send_signal(signal.SIGINT)
        status, err = p.finish()
        took = time.monotonic() - start
    return b"", err, status, took < BOUND_S


def stalled_esd_interrupts():
    _, err, status, _ = pair(stalled_esd_interrupt)
    assert (err, status) == (b"", 0), (err, status)


# ---- a buffer process or a player that dies ----

def killed_buffer_process():
    out = os.path.join(W, "killed.wav")
    read_end, write_end = os.pipe()
    p = Player(["-q", "-b", "1024", "-w", out, "-"], stdin=read_end)
    os.close(read_end)
    feed(write_end, open(LONG, "rb").read()[:120000])
    wait_until(lambda: os.path.exists(out) and os.path.getsize(out) > 100000, "nothing written")
    os.kill(p.children()[0], signal.SIGKILL)
    os.close(write_end)  # the end of the input: the player looks at its buffer process again
    status, err = p.finish()
    data = open(out, "rb").read()
    assert (status, err) == (1, LOST), (status, err)
    assert wav_sizes_match(data), "header not patched: %r for %d bytes" % (data[40:44], len(data))
    return "%d data bytes in the patched header" % (len(data) - 44)


def killed_player():
    """kill -9 of the player: its buffer process ends by itself in every state (writing to a
    stalled server, paused in remote control, idle)."""
    notes = []
    for name in ("stalled", "paused", "idle"):
        with EsdServer(["--stall-after", "8192"] if name == "stalled" else ["--realtime"]) as server:
            env = isolated_env(HOME, ESPEAKER=server.host)
            if name == "stalled":
                p = Player(["-q", "-b", "1024", LONG], env=env)
            else:
                s = Session(["-b", "1024"], [], env=env)
                p = s.p
            try:
                if name == "paused":
                    s.send("LOAD %s\n" % LONG)
                    s.until(lambda l: l.startswith("@F 10 "))
                    s.send("PAUSE\n")
                    s.until(lambda l: l == "@P 1")
                if name == "idle":
                    s.send("LOAD %s\n" % CLIP)
                    s.until(lambda l: l == "@P 0")
                wait_until(lambda: p.children(), name + ": no buffer process")
                time.sleep(1.5)
                child = p.children()[0]
            finally:
                p.proc.kill()
                p.proc.wait(BOUND_S)
            start = time.monotonic()
            wait_until(lambda: not os.path.exists("/proc/%d/cmdline" % child) or
                       open("/proc/%d/stat" % child).read().split()[2] == "Z",
                       name + ": buffer process lives on")
            notes.append("%s %.2f s" % (name, time.monotonic() - start))
            assert_nothing_left([p.proc.pid, child])
    return "buffer process gone after " + ", ".join(notes)


# ---- remote control ----

class Session:
    def __init__(self, extra, output, env=None):
        self.p = Player(["-R"] + extra + output + ["-"], stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, env=env)
        self.lines = []

    def send(self, text):
        self.p.proc.stdin.write(text.encode())
        self.p.proc.stdin.flush()

    def until(self, predicate):
        deadline = time.monotonic() + 60
        while True:
            assert time.monotonic() < deadline, self.lines[-5:]
            raw = self.p.proc.stdout.readline()
            assert raw, "replies ended: %r %r" % (self.lines[-5:], self.p.err)
            self.lines.append(raw.decode().rstrip("\n"))
            if predicate(self.lines[-1]):
                return self.lines[-1]

    def end(self, quit=True):
        if quit:
            self.send("QUIT\n")
        self.p.proc.stdin.close()
        self.p.proc.stdout.read()
        return self.p.finish()


def remote_file_output(extra, option, quit):
    out = os.path.join(W, "remote" + option.replace("-", "_"))
    s = Session(extra, [option, out])
    s.send("LOAD %s\n" % SAMPLE)
    s.until(lambda l: l == "@P 0")
    status, err = s.end(quit)
    data = open(out, "rb").read()
    os.unlink(out)
    return data, err, status


def remote_file_outputs():
    sizes = []
    for option in ("-w", "--au", "--cdr"):
        for quit in (True, False):
            data, err, status = pair(remote_file_output, option, quit)
            assert (err, status) == (b"", 0), (option, err, status)
            sizes.append(len(data))
    return "QUIT and end of input: %r bytes" % sizes


def realtime_session(extra, server):
    return Session(extra, [], env=isolated_env(HOME, ESPEAKER=server.host))


def recorded_bytes(server):
    return sum(os.path.getsize(os.path.join(server.dir, n))
               for n in os.listdir(server.dir) if n.endswith(".pcm"))


def wait_still(server):
    last = -1
    while recorded_bytes(server) != last:
        last = recorded_bytes(server)
        time.sleep(1.0)


def short_clips(extra):
    """Two short clips, each loaded after the ring has drained: both are played in full."""
    with EsdServer(["--rate", "44100", "--format", "0x0021", "--realtime"]) as server:
        s = realtime_session(extra, server)
        for _ in range(2):
            s.send("LOAD %s\n" % CLIP)
            s.until(lambda l: l == "@P 0")
            wait_still(server)
        status, err = s.end()
        pcm = b"".join(p for _, p in server.streams())
    return pcm, err, status


def tail_after_jump(extra):
    """LOAD, PAUSE, a JUMP to 16 frames before the end, PAUSE: the tail reaches the sink."""
    with EsdServer(["--rate", "44100", "--format", "0x0021", "--realtime"]) as server:
        s = realtime_session(extra, server)
        s.send("LOAD %s\n" % LONG)
        s.until(lambda l: l.startswith("@F 20 "))
        total = int(s.lines[-1].split()[1]) + int(s.lines[-1].split()[2])
        s.send("PAUSE\n")
        s.until(lambda l: l == "@P 1")
        s.send("JUMP %d\nPAUSE\n" % (total - 16))
        s.until(lambda l: l == "@P 0")
        wait_still(server)
        status, err = s.end()
        pcm = b"".join(p for _, p in server.streams())
    # What played before the jump depends on the ring; the tail does not. Its first two frames
    # still carry the decoder's history of the frames before the jump.
    return pcm[-14 * FRAME_BYTES:], err, status


def remote_realtime_cases():
    clips, err, status = pair(short_clips)
    assert (err, status) == (b"", 0), (err, status)
    _, out, _ = run_plain(["-q", "-s", CLIP])
    assert len(clips) >= 2 * len(out) - 2 * FRAME_BYTES, (len(clips), len(out))
    tail, err, status = pair(tail_after_jump)
    assert (err, status) == (b"", 0), (err, status)
    _, whole, _ = run_plain(["-q", "-s", LONG])
    assert tail == whole[-14 * FRAME_BYTES:], "the tail after the jump is not the stream's end"
    return "clips %d bytes, tail %d bytes" % (len(clips), len(tail))


def run_plain(args):
    p = subprocess.run([BIN] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=120)
    return p.returncode, p.stdout, p.stderr


def failed_loads(extra):
    s = Session(extra, ["-t"])
    replies = []
    for name in (os.path.join(W, "nosuch.mp3"), W, UNREACHABLE_URL):
        s.send("LOAD %s\n" % name)
        replies.append(s.until(lambda l: l.startswith("@E")))
    s.send("LOAD %s\n" % SAMPLE)
    s.until(lambda l: l == "@P 0")
    status, _ = s.end()
    return "\n".join(replies).encode(), b"", status


def failed_loads_pair():
    replies, _, status = pair(failed_loads)
    assert status == 0, status
    want = ["@E Error opening stream: %s: No such file or directory" % os.path.join(W, "nosuch.mp3"),
            "@E Error opening stream: %s: Is a directory" % W]
    got = replies.decode().split("\n")
    assert got[:2] == want, got
    assert got[2] == "@E Error opening stream: %s: Connection refused" % UNREACHABLE_URL, got[2]
    return got[2]


def jump_back_in_a_pipe(extra):
    fifo = os.path.join(W, "input.fifo")
    os.mkfifo(fifo)
    s = Session(extra, ["-t"])
    s.send("LOAD %s\n" % fifo)
    with open(fifo, "wb") as writer:
        writer.write(open(LONG, "rb").read()[:60000])
        writer.flush()
        s.until(lambda l: l.startswith("@F 30 "))
        # The player reads the commands between frames: more of the stream lets it go on.
        s.send("JUMP 0\nJUMP -5\n")
        writer.write(open(LONG, "rb").read()[60000:120000])
        writer.flush()
        errors = [s.until(lambda l: l.startswith("@E")) for _ in range(2)]
    # The position stays: frames count on from where the stream was.
    s.until(lambda l: l == "@P 0")
    numbers = [int(l.split()[1]) for l in s.lines if l.startswith("@F")]
    status, err = s.end()
    os.unlink(fifo)
    steps_ok = all(b - a == 1 for a, b in zip(numbers, numbers[1:]))
    return "\n".join(errors).encode(), err, (status, steps_ok)


def jump_back_in_a_pipe_pair():
    errors, err, (status, steps_ok) = pair(jump_back_in_a_pipe)
    assert errors == b"@E Error seeking stream: Illegal seek\n@E Error seeking stream: Illegal seek", errors
    assert (err, status, steps_ok) == (b"", 0, True), (err, status, steps_ok)


# ---- -S ----

def play_and_stdout(extra):
    with EsdServer(["--rate", "44100", "--format", "0x0021"]) as server:
        p = Player(["-q", "-S"] + extra + [SAMPLE], stdout=subprocess.PIPE,
                   env=isolated_env(HOME, ESPEAKER=server.host))
        out = p.proc.stdout.read()
        status, err = p.finish()
        played = b"".join(pcm for _, pcm in server.streams())
    return (out, played), err, status


def play_and_closed_stdout(extra):
    with EsdServer(["--rate", "44100", "--format", "0x0021"]) as server:
        p = Player(["-q", "-S"] + extra + [LONG], stdout=subprocess.PIPE,
                   env=isolated_env(HOME, ESPEAKER=server.host))
        head = p.proc.stdout.read(44)
        p.proc.stdout.close()
        status, err = p.finish()
    return head, err, status


def play_and_stdout_pair():
    _, err, status = pair(play_and_closed_stdout)
    assert (err, status) == (b"write: Broken pipe\n", 1), (err, status)
    (out, played), err, status = pair(play_and_stdout)
    _, raw, _ = run_plain(["-q", "-s", SAMPLE])
    assert (err, status) == (b"", 0), (err, status)
    assert out == raw and len(raw) > 0, (len(out), len(raw))
    assert played == raw, (len(played), len(raw))
    return "%d bytes on standard output and at the server" % len(raw)


R.check("file-size limit with -w, --au, --cdr: one message, status 1, header patched",
        file_size_limits)
R.check("full device (--cdr /dev/full, -s and -w - into /dev/full)", full_devices)
R.check("closed pipe: write error, one message, status 1", closed_pipes)
R.check("pipe nobody reads: an interrupt ends the program", unread_pipes)
R.check("SIGTERM and SIGHUP mid-file: flushed, patched, ended by the signal", terminating_signals)
R.check("stalled ESD server, interrupt to the player alone", stalled_esd_interrupts)
R.check("kill -9 of the buffer process: status 1, WAV header patched", killed_buffer_process)
R.check("kill -9 of the player: the buffer process ends", killed_player)
R.check("remote QUIT and end of input with WAV, AU and CDR", remote_file_outputs)
R.check("remote short clips and the tail after a JUMP reach a real-time sink",
        remote_realtime_cases)
R.check("remote LOAD of a missing file, a directory, an unreachable URL", failed_loads_pair)
R.check("remote JUMP back in a pipe answers @E and stays", jump_back_in_a_pipe_pair)
R.check("-S plays and writes the -s samples", play_and_stdout_pair)
R.finish()
