# SPDX-License-Identifier: MIT
"""The playback driver end to end: texts and exit statuses of the command line, the front-end
invocation names, the frame loop's skip/doublespeed/limit/halfspeed combinations (checked
against streams built from exactly the frames that should play), channel selection, the
announcement, directory and end lines, the playlist and shuffle, the clip report, and the
interrupt rule with real SIGINTs against slow pipes."""

import os
import re
import signal
import subprocess
import threading
import time

from common import QUOBEL, Results, SkipTest, quobel, tool, work_dir

W = work_dir()
R = Results()

HINT = b"Try 'quobel --help' for more information.\n"
BANNER = (b"High Performance MPEG 1.0/2.0/2.5 Audio Player for Layer 1, 2 and 3.\n"
          b"Version ")
USAGE_BODY = (
    b"\nusage: quobel [option(s)] [file(s) | URL(s) | -]\n"
    b"supported options [defaults in brackets]:\n"
    b"   -v    increase verbosity level       -q    quiet (don't print title)\n"
    b"   -t    testmode (no output)           -s    write to stdout\n"
    b"   -w <filename> write Output as WAV file\n"
    b"   -k n  skip first n frames [0]        -n n  decode only n frames [all]\n"
    b"   -c    check range violations         -y    DISABLE resync on errors\n"
    b"   -b n  output buffer: n Kbytes [0]    -f n  change scalefactor [32768]\n"
    b"   -r n  set/force samplerate [auto]    -g n  set audio hardware output gain\n"
    b"   -os,-ol,-oh  output to built-in speaker,line-out connector,headphones\n"
    b"                                        -a d  set audio device\n"
    b"   -2    downsample 1:2 (22 kHz)        -4    downsample 1:4 (11 kHz)\n"
    b"   -d n  play every n'th frame only     -h n  play every frame n times\n"
    b"   -0    decode channel 0 (left) only   -1    decode channel 1 (right) only\n"
    b"   -m    mix both channels (mono)       -p p  use HTTP proxy p [$HTTP_PROXY]\n"
    b"   -@ f  read filenames/URLs from f\n"
    b"   -z    shuffle play (with wildcards)  -Z    random play\n"
    b"   -u a  HTTP authentication string     -E f  Equalizer, data from file\n"
    b"   -C    enable control keys\n"
    b"See the manpage quobel(1) or call quobel with --longhelp for more information.\n")

# ---- Layer I/II streams and their frames ----

L12_BITRATES = {  # MPEG-1 kbit/s by layer and bitrate_index (ISO/IEC 11172-3 2.4.2.3)
    1: [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    2: [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
}
MPEG1_RATES = [44100, 48000, 32000]


def split_frames(data):
    """The frames of an MPEG-1 Layer I/II stream, as byte strings."""
    frames, pos = [], 0
    while pos + 4 <= len(data):
        b1, b2 = data[pos + 1], data[pos + 2]
        assert data[pos] == 0xFF and (b1 & 0xF8) == 0xF8, "lost sync at %d" % pos
        layer = 4 - ((b1 >> 1) & 3)
        kbps = L12_BITRATES[layer][b2 >> 4]
        rate = MPEG1_RATES[(b2 >> 2) & 3]
        pad = (b2 >> 1) & 1
        size = (12000 * kbps // rate + pad) * 4 if layer == 1 else 144000 * kbps // rate + pad
        frames.append(data[pos:pos + size])
        pos += size
    return frames


def write_l12(name, *args):
    path = os.path.join(W, name)
    exe = tool("write_l12")
    if not os.path.exists(exe):
        raise SkipTest("write_l12 not built")
    subprocess.run([exe, "-o", path] + list(args), check=True, stdout=subprocess.DEVNULL)
    return path


def stream(name, *args):
    """Writes a stream once per run and returns (path, its frames)."""
    path = os.path.join(W, name)
    if not os.path.exists(path):
        write_l12(name, *args)
    with open(path, "rb") as f:
        return path, split_frames(f.read())


def save(name, data):
    path = os.path.join(W, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def run_in(args, cwd=W, **kw):
    p = subprocess.run([QUOBEL] + list(args), cwd=cwd, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120, **kw)
    return p.returncode, p.stdout, p.stderr


def expect(status, want_status, err=None, want_err=None):
    if status != want_status:
        raise AssertionError("exit status %d, wanted %d; stderr %r" % (status, want_status, err))
    if want_err is not None and err != want_err:
        raise AssertionError("stderr %r, wanted %r" % (err, want_err))


# ---- Command-line texts and exit statuses ----

def t_usage():
    status, out, err = quobel([])
    expect(status, 1)
    assert err.startswith(BANNER), err[:80]
    assert err.endswith(USAGE_BODY), err
    assert err.count(b"\n") == 3 + USAGE_BODY.count(b"\n"), "banner is not three lines"
    assert out == b""
    # Asked for, the same text goes to standard output with status 0.
    status, out2, err2 = quobel(["-?", "x.mp3"])
    expect(status, 0, err2, b"")
    assert out2 == err, out2[-200:]
    status, _, err3 = quobel(["-R"])  # remote mode does not lift the rule
    expect(status, 1, err3, err)


def t_long_help():
    status, _, err = quobel(["--longhelp"])
    expect(status, 0)
    assert err.startswith(BANNER)
    for line in [b"\nusage: quobel [option(s)] [file(s) | URL(s) | -]\nsupported options:\n\n -k <n> --skip <n>         \n",
                 b" -S     --STDOUT           Play AND output stream (not implemented yet)\n",
                 b" -b <n> --buffer <n>       Set play buffer (\"output cache\")\n",
                 b"        --esd <s>          Plays to  ESD server <s> \n\nSee the manpage quobel(1) for more information.\n"]:
        assert line in err, line
    assert err.endswith(b"more information.\n")


def t_option_errors():
    x, _ = stream("x.mp2", "--layer", "2", "--frames", "20", "--seed", "3")
    rows = [
        (["-X", x], b'quobel: Unknown option "X".\n' + HINT),
        (["--test=5", x], b'quobel: Unknown option "test=5".\n' + HINT),
        (["-v", "--bogus", x], b'quobel: Unknown option "bogus".\n' + HINT),
        (["-t", "-k"], b'quobel: Missing argument for option "k".\n'),
        (["--frames"], b'quobel: Missing argument for option "frames".\n'),
        (["-o", "x", x], b'quobel: Unknown argument "x" to option "o".\n'),
        (["--output", "z", x], b'quobel: Unknown argument "z" to option "output".\n'),
        (["-O", os.path.join(W, "no-such-dir", "o.raw"), x],
         ("Can't open %s for writing (No such file or directory).\n"
          % os.path.join(W, "no-such-dir", "o.raw")).encode()),
    ]
    for args, want in rows:
        status, out, err = quobel(args)
        expect(status, 1, err, want)
        assert out == b"", args
    status, out, err = quobel(["-T", "-q", "-t", x])
    expect(status, 0, err, b"Option '-T / --realtime' not compiled into this binary\n")
    status, _, err = quobel(["-2", "-r", "22050", x])
    expect(status, 1)
    assert err.startswith(BANNER) and err.endswith(b"Down sampling and fixed rate options not allowed together!\n"), err
    status, _, err = quobel(["-q", "-4", "--rate", "8000", x])
    expect(status, 1, err, b"Down sampling and fixed rate options not allowed together!\n")


def t_front_end_names():
    x, _ = stream("x.mp2", "--layer", "2", "--frames", "20", "--seed", "3")
    for name in ["quobelm", "harrowtune"]:
        link = os.path.join(W, name)
        if not os.path.exists(link):
            os.symlink(QUOBEL, link)
        # -t or -s: the default audio output would need a sound server for its probe.
        for args in [["-t"], ["-t", "-v", x], ["-s", x, x]]:
            p = subprocess.run([link] + args, capture_output=True, timeout=30)
            expect(p.returncode, 0, p.stderr)
            assert p.stderr.startswith(BANNER) and p.stderr.count(b"\n") == 3, (name, p.stderr)
            assert p.stdout == b""
        p = subprocess.run([link, "-q", "-t", x], capture_output=True, timeout=30)
        expect(p.returncode, 0, p.stderr, b"")
    other = os.path.join(W, "quobelmx")
    if not os.path.exists(other):
        os.symlink(QUOBEL, other)
    p = subprocess.run([other], capture_output=True, timeout=30)
    expect(p.returncode, 1)
    assert b"usage: quobelmx [option(s)]" in p.stderr


# ---- Frame loop: skip, doublespeed, frame limit, halfspeed ----

def t_frame_selection():
    x, frames = stream("x.mp2", "--layer", "2", "--frames", "20", "--seed", "3")
    assert len(frames) == 20
    full = list(range(20))
    rows = [
        ("-k 3 -d 2", ["-k", "3", "-d", "2"], [4, 6, 8, 10, 12, 14, 16, 18]),
        ("-d 1", ["-d", "1"], full),
        ("-d 0", ["-d", "0"], full),
        ("-d 3", ["-d3"], [0, 3, 6, 9, 12, 15, 18]),
        ("-n 5", ["-n", "5"], [0, 1, 2, 3, 4]),
        ("-k 3 -d 2 -n 3", ["-k", "3", "-d", "2", "-n", "3"], [4, 6, 8]),
        ("-k 25", ["-k", "25"], []),
        ("-n 0", ["-n", "0"], []),
        ("-h 2 -n 10", ["-h", "2", "-n", "10"], [0, 0, 1, 1, 2, 2, 3, 3, 4, 4]),
        ("-h 2 -k 4", ["-h", "2", "-k", "4"], [i // 2 for i in range(4, 40)]),
        ("-h 2 -d 2: first copies only", ["-h", "2", "-d", "2"], full),
    ]
    failures = []
    for name, args, played in rows:
        status, out, err = quobel(["-q", "-s"] + args + [x])
        expect(status, 0, err)
        if played:
            y = save("y.mp2", b"".join(frames[i] for i in played))
            status, want, err = quobel(["-q", "-s", y])
            expect(status, 0, err)
        else:
            want = b""
        if out != want:
            failures.append("%s: %d bytes, wanted %d" % (name, len(out), len(want)))
    if failures:
        raise AssertionError("; ".join(failures))
    return "%d combinations" % len(rows)


def t_frame_limit_zero_lines():
    x, _ = stream("x.mp2", "--layer", "2", "--frames", "20", "--seed", "3")
    status, out, err = run_in(["-n", "0", "-s", "x.mp2", "x.mp2"])
    expect(status, 0, err)
    assert out == b""
    assert err.count(b"\nPlaying MPEG stream from x.mp2 ...\n") == 2, err
    assert err.count(b"\n[0:00] Decoding of x.mp2 finished.\n") == 2, err
    assert b"MPEG 1.0 layer II" not in err  # no frame played, no header report


def t_end_line_time():
    # 2710 frames of 1152 samples at 48 kHz: 65.04 s. All frames are skipped, so the run only
    # reads them; the time counts every frame of the input.
    path, frames = stream("long.mp2", "--layer", "2", "--rate", "48000", "--bitrate", "32",
                          "--mode", "mono", "--frames", "2710", "--profile", "silent")
    assert len(frames) == 2710
    status, _, err = run_in(["-t", "-k", "100000", "long.mp2"])
    expect(status, 0, err)
    assert err.endswith(b"\nPlaying MPEG stream from long.mp2 ...\n\n[1:05] Decoding of long.mp2 finished.\n"), err[-120:]


def t_channel_choice():
    x, _ = stream("x.mp2", "--layer", "2", "--frames", "20", "--seed", "3")
    import array
    def dec(args):
        status, out, err = quobel(["-q", "-s"] + args + [x])
        expect(status, 0, err)
        a = array.array("h")
        a.frombytes(out)
        return a
    both = dec([])
    assert dec(["-0"]) == both[0::2], "-0 is not the left channel"
    assert dec(["--right"]) == both[1::2], "--right is not the right channel"
    dup = dec(["-0", "--stereo"])
    assert len(dup) == len(both) and dup[0::2] == both[0::2] and dup[1::2] == both[0::2], \
        "-0 --stereo does not put the left channel on both outputs"
    mixed = dec(["-m"])
    assert len(mixed) == len(both) // 2


def t_clip_report():
    c, _ = stream("clip.mp2", "--layer", "2", "--frames", "6", "--profile", "max", "--scf-min", "0")
    status, _, err = quobel(["-q", "-t", "-c", c])
    expect(status, 0, err)
    lines = err.decode().splitlines()
    assert lines and all(re.fullmatch(r"[1-9]\d* samples clipped", l) for l in lines), lines
    status, _, err = quobel(["-q", "-t", c])
    expect(status, 0, err, b"")


def t_rate_modes_of_this_build():
    x, _ = stream("x.mp2", "--layer", "2", "--frames", "20", "--seed", "3")
    status, full, err = quobel(["-q", "-s", x])
    expect(status, 0, err, b"")
    rows = [(["-r", "22050"], b"", len(full) // 2),
            (["-2"], b"", len(full) // 2),
            (["-r", "32000"], b"", (len(full) // 4 * 32000 + 22050) // 44100 * 4)]
    for args, want, length in rows:
        status, out, err = quobel(["-q", "-s"] + args + [x])
        expect(status, 0, err, want)
        assert out and (length is None or len(out) == length), (args, len(out), len(full))


# ---- Announcement, directory lines, standard input ----

def announcements(err):
    return re.findall(r"(?<=\n)(Directory: [^\n]*|Playing MPEG stream from .* \.\.\.)(?=\n)", err.decode())


def t_directory_lines():
    _, frames = stream("x.mp2", "--layer", "2", "--frames", "20", "--seed", "3")
    os.makedirs(os.path.join(W, "d"), exist_ok=True)
    data = b"".join(frames[:3])
    for name in ["d/a.mp2", "d/b.mp2", "c.mp2"]:
        save(name, data)
    status, _, err = run_in(["-t", "d/a.mp2", "d/b.mp2", "c.mp2", "d/a.mp2", "./c.mp2"])
    expect(status, 0, err)
    want = ["Directory: d/", "Playing MPEG stream from a.mp2 ...",
            "Playing MPEG stream from b.mp2 ...",
            "Playing MPEG stream from c.mp2 ...",
            "Directory: d/", "Playing MPEG stream from a.mp2 ...",
            "Directory: ./", "Playing MPEG stream from c.mp2 ..."]
    got = announcements(err)
    assert got == want, got
    status, _, err = run_in(["-q", "-t", "d/a.mp2", "c.mp2"])
    expect(status, 0, err, b"")


def t_standard_input_names():
    _, frames = stream("x.mp2", "--layer", "2", "--frames", "20", "--seed", "3")
    data = b"".join(frames[:4])
    status, out, err = run_in(["-s", "", "-"], input=data)
    expect(status, 0, err)
    assert announcements(err) == ["Playing MPEG stream from standard input ..."] * 2, err
    assert err.count(b"Decoding of standard input finished.") == 2
    _, want, _ = quobel(["-q", "-s", save("four.mp2", data)])
    assert out == want


def t_open_failure_goes_on():
    save("ok.mp2", b"".join(stream("x.mp2", "--layer", "2", "--frames", "20", "--seed", "3")[1][:3]))
    status, _, err = run_in(["-t", "ok.mp2", "missing.mp2", "ok.mp2"])
    expect(status, 1, err)
    assert err.count(b"Playing MPEG stream from ok.mp2") == 2, err
    assert err.count(b"missing.mp2: No such file or directory\n") == 1, err
    # A run whose inputs all opened ends with 0.
    status, _, err = run_in(["-t", "ok.mp2", "ok.mp2"])
    expect(status, 0, err)


# ---- Playlist and shuffle ----

def t_playlist():
    _, frames = stream("x.mp2", "--layer", "2", "--frames", "20", "--seed", "3")
    data = b"".join(frames[:2])
    absdir = os.path.join(W, "abs")
    for d in ["lists/sub", "abs"]:
        os.makedirs(os.path.join(W, d), exist_ok=True)
    for name in ["lists/a.mp2", "lists/sub/b.mp2", "abs/c.mp2", "tail.mp2"]:
        save(name, data)
    save("lists/x.lst", ("# a comment\n\na.mp2\tcomment after a tab\nsub\\b.mp2\r\n%s/c.mp2\r\n"
                         % absdir).encode())
    status, _, err = run_in(["-v", "-t", "-@", "lists/x.lst", "tail.mp2"])
    expect(status, 0, err)
    got = announcements(err)
    want = ["Directory: lists/", "Playing MPEG stream from a.mp2 ...",
            "Directory: lists/sub/", "Playing MPEG stream from b.mp2 ...",
            "Directory: %s/" % absdir, "Playing MPEG stream from c.mp2 ...",
            "Playing MPEG stream from tail.mp2 ..."]
    assert got == want, got
    assert b"Using playlist from lists/x.lst ...\n" in err
    # The list on standard input; no arguments besides it.
    status, _, err = run_in(["-v", "-t", "-@", "-"], input=b"tail.mp2\nlists/a.mp2\n")
    expect(status, 0, err)
    assert b"Using playlist from standard input ...\n" in err
    assert [a for a in announcements(err) if a.startswith("Playing")] == \
        ["Playing MPEG stream from tail.mp2 ...", "Playing MPEG stream from a.mp2 ..."]
    status, _, err = run_in(["-t", "-@", "nothere.lst"])
    expect(status, 1, err)
    assert err.endswith(b"nothere.lst: No such file or directory\n"), err


def t_shuffle():
    _, frames = stream("x.mp2", "--layer", "2", "--frames", "20", "--seed", "3")
    names = ["s1.mp2", "s2.mp2", "s3.mp2"]
    for n in names:
        save(n, frames[0])
    status, _, err = run_in(["-z", "-t"] + names)
    expect(status, 0, err)
    played = [a.split()[-2] for a in announcements(err)]
    assert sorted(played) == names, played
    status, _, err = run_in(["-z", "-t", "s1.mp2"])
    expect(status, 0, err)
    assert announcements(err) == ["Playing MPEG stream from s1.mp2 ..."]
    # Random play never runs out; one interrupt during a short input ends it. Standard error
    # is read all along, so that a full pipe never holds the player up.
    p = subprocess.Popen([QUOBEL, "-Z", "-t", "s1.mp2", "s2.mp2"], cwd=W,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    watch = ErrWatch(p.stderr)
    watch.start()
    watch.wait_for(b"Playing MPEG stream from", timeout=20)
    time.sleep(2)
    p.send_signal(signal.SIGINT)
    p.wait(timeout=30)
    watch.join(5)
    expect(p.returncode, 0)
    assert watch.data.count(b"Playing MPEG stream from") > 3, watch.data[:300]


# ---- The interrupt rule ----
# The one-second decision itself is tested by table (tests/driver/interrupt_rule_test.cpp).
# Here each branch runs once with real signals and wide margins: an early interrupt is sent as
# soon as the input is announced (the whole window of almost a second to spare), a late one
# LATE_S after it (two seconds past the window).
LATE_S = 3.0

class SlowFeed(threading.Thread):
    """Writes frames into a file object one by one, 40 ms apart, until told to stop; with hold,
    keeps it open without writing more until then (a stalled stream)."""

    def __init__(self, opener, frames, hold=False):
        super().__init__(daemon=True)
        self.opener, self.frames, self.stop, self.hold = opener, frames, False, hold

    def run(self):
        try:
            f = self.opener()
            for fr in self.frames:
                if self.stop:
                    break
                f.write(fr)
                f.flush()
                time.sleep(0.04)
            while self.hold and not self.stop:
                time.sleep(0.05)
            f.close()
        except (BrokenPipeError, OSError, ValueError):
            pass


class ErrWatch(threading.Thread):
    """Collects a process's standard error and notes when texts appear."""

    def __init__(self, stream_):
        super().__init__(daemon=True)
        self.s, self.data, self.cond = stream_, b"", threading.Condition()

    def run(self):
        while True:
            chunk = os.read(self.s.fileno(), 4096)
            with self.cond:
                if not chunk:
                    self.done = True
                    self.cond.notify_all()
                    return
                self.data += chunk
                self.cond.notify_all()

    def wait_for(self, text, timeout=20):
        with self.cond:
            if not self.cond.wait_for(lambda: text in self.data or getattr(self, "done", False), timeout):
                raise AssertionError("no %r in %r" % (text, self.data))
            if text not in self.data:
                raise AssertionError("ended without %r: %r" % (text, self.data))


def interrupt_run(args, first_delay, second=None, stall=False):
    """Runs quobel with a slow pipe on standard input (and a slow named pipe when second is
    given); SIGINT first_delay s after standard input is announced, and second s after the
    named pipe is announced. Returns (exit status, stderr)."""
    _, frames = stream("x.mp2", "--layer", "2", "--frames", "20", "--seed", "3")
    slow = frames * 15  # 300 frames: 12 s at the feed rate
    p = subprocess.Popen([QUOBEL] + args, cwd=W, stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    watch = ErrWatch(p.stderr)
    watch.start()
    feeds = [SlowFeed(lambda: p.stdin, frames[:10], hold=True) if stall else SlowFeed(lambda: p.stdin, slow)]
    fifo = os.path.join(W, "slow.fifo")
    if second is not None:
        feeds.append(SlowFeed(lambda: open(fifo, "wb"), slow))
    for f in feeds:
        f.start()
    try:
        watch.wait_for(b"Playing MPEG stream from standard input")
        time.sleep(first_delay)
        p.send_signal(signal.SIGINT)
        if second is not None:
            watch.wait_for(b"Playing MPEG stream from slow.fifo")
            time.sleep(second)
            p.send_signal(signal.SIGINT)
        p.wait(timeout=20)
    finally:
        for f in feeds:
            f.stop = True
        if p.poll() is None:
            p.kill()
            p.wait()
    watch.join(5)
    return p.returncode, watch.data


def t_interrupt_early_ends_program():
    stream("x.mp2", "--layer", "2", "--frames", "20", "--seed", "3")
    status, err = interrupt_run(["-t", "-", "x.mp2"], 0)
    expect(status, 0, err)
    assert b"Decoding of standard input finished." in err
    assert b"Playing MPEG stream from x.mp2" not in err, err


def t_interrupt_late_goes_on():
    stream("x.mp2", "--layer", "2", "--frames", "20", "--seed", "3")
    status, err = interrupt_run(["-t", "-", "x.mp2"], LATE_S)
    expect(status, 0, err)
    assert b"Decoding of standard input finished." in err
    assert b"\n[0:00] Decoding of x.mp2 finished.\n" in err, err


def t_interrupt_ends_a_blocked_read():
    # The input stalls after 10 frames with its pipe still open: the read blocked then must
    # return at the interrupt instead of being restarted.
    stream("x.mp2", "--layer", "2", "--frames", "20", "--seed", "3")
    status, err = interrupt_run(["-t", "-", "x.mp2"], LATE_S, stall=True)
    expect(status, 0, err)
    assert b"Decoding of standard input finished." in err
    assert b"\n[0:00] Decoding of x.mp2 finished.\n" in err, err


def t_second_interrupt_in_next_input_ends_program():
    stream("x.mp2", "--layer", "2", "--frames", "20", "--seed", "3")
    fifo = os.path.join(W, "slow.fifo")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    status, err = interrupt_run(["-t", "-", "slow.fifo", "x.mp2"], LATE_S, second=0)
    expect(status, 0, err)
    assert b"Decoding of slow.fifo finished." in err, err
    assert b"Playing MPEG stream from x.mp2" not in err, err


for name, fn in [
    ("usage text and exit 1", t_usage),
    ("long help and exit 0", t_long_help),
    ("option errors: messages and exit statuses", t_option_errors),
    ("front-end invocation names", t_front_end_names),
    ("skip, doublespeed, frame limit, halfspeed", t_frame_selection),
    ("-n 0 still announces and ends every input", t_frame_limit_zero_lines),
    ("end line time [m:ss]", t_end_line_time),
    ("channel choice and duplication", t_channel_choice),
    ("clip report with -c", t_clip_report),
    ("down-sampling and rate conversion play", t_rate_modes_of_this_build),
    ("directory lines", t_directory_lines),
    ("empty name and - are standard input", t_standard_input_names),
    ("an input that cannot be opened: the run goes on, status 1", t_open_failure_goes_on),
    ("playlist", t_playlist),
    ("shuffle and random play", t_shuffle),
    ("interrupt at once ends the program", t_interrupt_early_ends_program),
    ("interrupt 3 s in plays the next input", t_interrupt_late_goes_on),
    ("an interrupt ends a blocked read", t_interrupt_ends_a_blocked_read),
    ("second interrupt early in the next input ends the program", t_second_interrupt_in_next_input_ends_program),
]:
    R.check(name, fn)
R.finish()
