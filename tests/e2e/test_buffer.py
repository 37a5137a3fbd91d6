# SPDX-License-Identifier: MIT
"""The buffer process (-b) end to end: what the test ESD server records from a buffered run equals
the -s output; a change of sampling rate between two inputs gives two streams at the two rates
(buffered, and unbuffered after the reset flush); the local device through the buffer process;
the ring sizes of -b 1, 100 from the -v -v -v index lines (-b -5 is refused: test_conventions); -t, the file writers and -k with
-b against the same runs without it; the ring's wrap with conversion to a higher rate; an
in-stream tag passed over without dropping what the ring held; a remote JUMP dropping it; a
buffer process killed mid-file or failing to write ends the player with status 1. After every
run no shared-memory segment created by the player is left."""

import os
import re
import select
import signal
import struct
import subprocess
import time

from common import FIXTURES_DIR, QUOBEL, Results, generated_stream, work_dir
from esd_peer import EsdServer, isolated_env

W = work_dir()
R = Results()
SAMPLE = os.path.join(FIXTURES_DIR, "sample.mp3")  # 44.1 kHz joint stereo Layer III, about 4 s
HOME = os.path.join(W, "home")
os.makedirs(HOME)
LOST = b"Buffer process ended unexpectedly; audio was lost.\n"
FRAME_BYTES = 4608


def segments_created_by(pid):
    """shmids of the System V segments whose creator is pid (ipcs -m -p: shmid owner cpid lpid)."""
    out = subprocess.run(["ipcs", "-m", "-p"], stdout=subprocess.PIPE, check=True).stdout.decode()
    found = []
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 4 and fields[0].isdigit() and fields[2] == str(pid):
            found.append(fields[0])
    return found


def start(args, **env_extra):
    return subprocess.Popen([QUOBEL] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=isolated_env(HOME, **env_extra))


def finish(proc, timeout=120):
    """Waits for the player; returns (status, stdout, stderr) once no segment of its is left."""
    out, err = proc.communicate(timeout=timeout)
    left = segments_created_by(proc.pid)
    assert not left, "shared-memory segments left behind: %s" % left
    return proc.returncode, out, err


def play(args, **env_extra):
    return finish(start(args, **env_extra))


def stdout_samples(paths, extra=()):
    status, out, err = play(["-q", "-s"] + list(extra) + list(paths))
    assert status == 0, err
    return out


def generated(name, *args):
    return generated_stream(W, name, *args)


def recorded(server):
    """(rate, pcm) of every stream that carried samples, in order."""
    return [(int(fields["rate"]), pcm) for fields, pcm in server.streams() if pcm]


def esd_gets_the_stdout_samples():
    with EsdServer(["--rate", "44100", "--format", "0x0021"]) as server:
        status, _, err = play(["-q", "-b", "1024", SAMPLE], ESPEAKER=server.host)
        assert (status, err) == (0, b""), (status, err)
        streams = recorded(server)
    want = stdout_samples([SAMPLE])
    assert [rate for rate, _ in streams] == [44100], [rate for rate, _ in streams]
    assert streams[0][1] == want, "server got %d bytes, -s gives %d" % (len(streams[0][1]), len(want))
    return "%d PCM bytes equal to -s" % len(want)


def two_rates_give_two_streams(buffer_args):
    first = generated("tone-44100.mp3", "--rate", "44100", "--seconds", "2", "--signal", "sweep")
    second = generated("tone-22050.mp3", "--rate", "22050", "--seconds", "2", "--signal", "mix")
    with EsdServer(["--rate", "44100", "--format", "0x0021"]) as server:
        status, _, err = play(["-q"] + buffer_args + [first, second], ESPEAKER=server.host)
        assert (status, err) == (0, b""), (status, err)
        streams = recorded(server)
    assert [rate for rate, _ in streams] == [44100, 22050], [rate for rate, _ in streams]
    both = stdout_samples([first, second])
    alone = stdout_samples([first])
    assert streams[0][1] == alone, "44.1 kHz stream %d bytes, -s %d" % (len(streams[0][1]), len(alone))
    assert streams[0][1] + streams[1][1] == both, "joined streams differ from -s"
    return "%d + %d bytes at 44100 and 22050 Hz" % (len(streams[0][1]), len(streams[1][1]))


def device_recordings(folder):
    """(rate, pcm) of every WAV file with samples that ALSA's file plug-in wrote into folder, in
    the order of the openings (out.wav, out.wav.0001, ...)."""
    names = [n for n in os.listdir(folder) if n.startswith("out.wav")]
    names.sort(key=lambda n: 0 if n.endswith(".wav") else int(n.split(".")[-1]))
    result = []
    for name in names:
        wav = open(os.path.join(folder, name), "rb").read()
        rate, = struct.unpack("<I", wav[24:28])
        if wav[44:]:
            result.append((rate, wav[44:]))
    return result


def local_device_plays_buffered():
    """Without a server the buffer process opens the local device itself (ALSA's file plug-in in
    front of a null device here): it gets the -s output of two inputs at their two rates."""
    folder = os.path.join(W, "device")
    os.makedirs(folder, exist_ok=True)
    config = os.path.join(folder, "alsa.conf")
    with open(config, "w") as f:
        f.write('pcm.default { type file slave.pcm { type null } file "%s" format "wav" '
                'truncate false }\n' % os.path.join(folder, "out.wav"))
    first = generated("tone-44100.mp3", "--rate", "44100", "--seconds", "2", "--signal", "sweep")
    second = generated("tone-22050.mp3", "--rate", "22050", "--seconds", "2", "--signal", "mix")
    status, _, err = play(["-q", "-b", "256", first, second], ALSA_CONFIG_PATH=config)
    assert (status, err) == (0, b""), (status, err)
    streams = device_recordings(folder)
    assert [rate for rate, _ in streams] == [44100, 22050], [rate for rate, _ in streams]
    assert streams[0][1] == stdout_samples([first]), "the 44.1 kHz opening differs from -s"
    assert streams[0][1] + streams[1][1] == stdout_samples([first, second]), "joined differ"
    return "%d + %d bytes" % (len(streams[0][1]), len(streams[1][1]))


INDEX_LINE = re.compile(rb"\[([0-9a-f]{8}) ([0-9a-f]{8})\]")


def ring_size_from_index_lines(kbytes, size):
    status, out, err = play(["-v", "-v", "-v", "-t", "-b", str(kbytes), SAMPLE])
    assert (status, out) == (0, b""), (status, err[-300:])
    pairs = [(int(r, 16), int(w, 16)) for r, w in INDEX_LINE.findall(err)]
    if size is None:
        assert not pairs, pairs[:3]
        assert b"] [" not in err, "buffered-bytes column without a buffer process"
        return "no buffer process, no index lines"
    writes = sorted({w for _, w in pairs})
    # Frames of 4608 bytes from index 0: the write index runs through every multiple below the
    # ring size and wraps to 0.
    assert writes == list(range(0, size, FRAME_BYTES)), (writes[:3], writes[-3:])
    assert any(r > 0 for r, _ in pairs), "the buffer process consumed nothing under -t"
    assert re.search(rb"\], \[ *\d+\] ", err), "progress line without the buffered bytes"
    return "ring of %d bytes" % size


def file_outputs_are_the_same(options):
    plain = os.path.join(W, "plain.out")
    buffered = os.path.join(W, "buffered.out")
    status, _, err = play(["-q"] + options + [plain, SAMPLE])
    assert status == 0, err
    status, _, err = play(["-q", "-b", "64"] + options + [buffered, SAMPLE])
    assert (status, err) == (0, b""), (status, err)
    a, b = open(plain, "rb").read(), open(buffered, "rb").read()
    assert a == b, "buffered file %d bytes, unbuffered %d" % (len(b), len(a))
    return "%d bytes, byte for byte" % len(a)


def wav_to_a_pipe_is_the_same():
    want = play(["-q", "-w", "-", SAMPLE])
    got = play(["-q", "-b", "64", "-w", "-", SAMPLE])
    assert got == want, (got[0], len(got[1]), got[2], want[0], len(want[1]))
    return "%d bytes" % len(want[1])


def test_mode_consumes_without_output():
    status, out, err = play(["-q", "-t", "-b", "64", SAMPLE])
    assert (status, out, err) == (0, b"", b""), (status, out[:20], err)


def skip_option_is_the_same():
    want = stdout_samples([SAMPLE], ["-k", "40"])
    got = stdout_samples([SAMPLE], ["-k", "40", "-b", "64"])
    assert got == want and want, (len(got), len(want))
    return "%d bytes" % len(want)


def converted_frames_wrap_without_loss(stream_args, rate):
    """Conversion to a higher rate: frames that do not divide the ring (and, at 1:8, frames
    longer than the flush threshold) arrive in the smallest ring whole and in order."""
    stream = generated("conv-%s.mp3" % stream_args[1], "--seconds", "3", *stream_args)
    want = stdout_samples([stream], ["-r", str(rate)])
    got = stdout_samples([stream], ["-r", str(rate), "-b", "32"])
    assert got == want and want, (len(got), len(want))
    return "%d bytes at %d Hz" % (len(want), rate)


def tag_in_the_stream_keeps_the_ring():
    """An ID3v1 tag between two streams of one file is read and passed over: it is no seek, and
    what the ring held when the tag came (the server reads at real-time pace, so the ring is
    full) is played, not dropped."""
    part_a = generated("part-a.mp3", "--rate", "44100", "--seconds", "2", "--signal", "sweep")
    part_b = generated("part-b.mp3", "--rate", "44100", "--seconds", "1", "--signal", "mix")
    joined = os.path.join(W, "tag-between.mp3")
    with open(joined, "wb") as f:
        f.write(open(part_a, "rb").read())
        f.write(b"TAG" + b"inner tag".ljust(125, b"\0"))
        f.write(open(part_b, "rb").read())
    whole = stdout_samples([joined])
    with EsdServer(["--rate", "44100", "--format", "0x0021", "--realtime"]) as server:
        status, _, err = play(["-q", "-b", "100", joined], ESPEAKER=server.host)
        assert (status, err) == (0, b"Skipped ID3 Tag!\n"), (status, err)
        got = b"".join(pcm for _, pcm in recorded(server))
    assert got == whole, "server got %d bytes, -s gives %d" % (len(got), len(whole))
    return "%d bytes" % len(whole)


def read_lines(proc, pending, until, timeout=60):
    """Reads reply lines from proc's standard output up to the first that until() accepts;
    returns (lines read, bytes left over)."""
    deadline = time.time() + timeout
    lines = []
    while True:
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            lines.append(line.decode("latin-1"))
            if until(lines[-1]):
                return lines, pending
        ready, _, _ = select.select([proc.stdout], [], [], max(0.0, deadline - time.time()))
        assert ready, "no reply within %d s; last %r" % (timeout, lines[-3:])
        chunk = os.read(proc.stdout.fileno(), 65536)
        assert chunk, "standard output ended; last %r" % lines[-3:]
        pending += chunk


def wait_until_still(server, seconds=2.0, timeout=60):
    """Waits until the server has received nothing new for the given time (it reads at real-time
    pace: a ring still playing adds about 176 KB a second)."""
    def total():
        return sum(os.path.getsize(os.path.join(server.dir, n)) for n in os.listdir(server.dir)
                   if n.endswith(".pcm"))
    deadline = time.time() + timeout
    last, since = total(), time.time()
    while time.time() - since < seconds:
        assert time.time() < deadline, "the server kept receiving"
        time.sleep(0.1)
        now = total()
        if now != last:
            last, since = now, time.time()


def remote_jump_drops_the_ring():
    """JUMP +40 in remote control while the ring is full (server at real-time pace): the server
    gets the -s output up to a point at most one ring before the frame of the jump, then, after
    the two frames in which the decoder's history settles, the -s output from the target on."""
    path = generated("jump.mp3", "--rate", "44100", "--seconds", "5", "--signal", "mix")
    whole = stdout_samples([path])
    ring = 22 * FRAME_BYTES  # -b 100
    with EsdServer(["--rate", "44100", "--format", "0x0021", "--realtime"]) as server:
        proc = subprocess.Popen([QUOBEL, "-R", "-b", "100", "-"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=isolated_env(HOME, ESPEAKER=server.host))
        proc.stdin.write(("LOAD %s\n" % path).encode())
        proc.stdin.flush()
        lines, pending = read_lines(proc, b"", lambda l: l.startswith("@F") and
                                    int(l.split()[1]) >= 60)
        proc.stdin.write(b"JUMP +40\n")
        proc.stdin.flush()
        more, pending = read_lines(proc, pending, lambda l: l == "@P 0")
        wait_until_still(server)
        proc.stdin.write(b"QUIT\n")
        proc.stdin.flush()
        status, _, err = finish(proc)
        assert (status, err) == (0, b""), (status, err)
        got = b"".join(pcm for _, pcm in recorded(server))
    # The jump shows as a step of about 40 in the F lines' frame numbers.
    numbers = [int(l.split()[1]) for l in lines + more if l.startswith("@F")]
    before_jump = next(i + 1 for i in range(len(numbers) - 1) if numbers[i + 1] - numbers[i] > 20)
    target = before_jump + 40
    after = whole[target * FRAME_BYTES:]
    played = len(got) - len(after)  # bytes played before the discard
    dropped = before_jump * FRAME_BYTES - played
    assert 0 < dropped <= ring, "dropped %d bytes (ring %d), jump at frame %d" % (
        dropped, ring, before_jump)
    assert got[:played] == whole[:played], "the part played before the jump differs"
    settle = 2 * FRAME_BYTES
    assert got[played + settle:] == after[settle:], "the part after the jump differs"
    return "%d bytes dropped at frame %d" % (dropped, before_jump)


def children_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def killed_buffer_process_ends_player():
    stream = generated("long.mp3", "--rate", "44100", "--seconds", "30", "--signal", "mix")
    with EsdServer(["--rate", "44100", "--format", "0x0021", "--realtime"]) as server:
        proc = start(["-q", "-b", "1024", stream], ESPEAKER=server.host)
        deadline = time.time() + 60
        def samples_arrived():
            return any(name.endswith(".pcm") and os.path.getsize(os.path.join(server.dir, name))
                       for name in os.listdir(server.dir))

        while not samples_arrived():
            assert proc.poll() is None and time.time() < deadline, "no samples reached the server"
            time.sleep(0.05)
        child, = children_of(proc.pid)
        assert segments_created_by(proc.pid), "no segment seen while playing"
        os.kill(child, signal.SIGKILL)
        killed = time.time()
        # 27 s of the file are still to be played: a player that does not notice runs on.
        status, _, err = finish(proc, timeout=60)
        elapsed = time.time() - killed
    assert status == 1 and err.endswith(LOST), (status, err)
    assert elapsed < 5, "the player took %.2f s to notice" % elapsed
    return "player ended %.3f s after the kill" % elapsed


def write_error_is_reported():
    with EsdServer(["--rate", "44100", "--format", "0x0021", "--close-after", "50000"]) as server:
        status, _, err = play(["-q", "-b", "1024", SAMPLE], ESPEAKER=server.host)
        got = b"".join(pcm for _, pcm in recorded(server))
    # The one message the same failure gives without -b.
    assert status == 1, (status, err)
    assert err in (b"audio: Broken pipe\n", b"audio: Connection reset by peer\n"), err
    assert got == stdout_samples([SAMPLE])[:50000], len(got)
    return err.decode().strip()


R.check("ESD server records the -s samples of -b 1024", esd_gets_the_stdout_samples)
R.check("two rates, buffered: streams at 44100 and 22050 Hz, joined equal to -s",
        two_rates_give_two_streams, ["-b", "1024"])
R.check("two rates, unbuffered: the reset flushes the old stream first",
        two_rates_give_two_streams, [])
R.check("without a server the buffer process plays to the local device",
        local_device_plays_buffered)
for kbytes, size in ((1, 32256), (100, 101376), (0, None)):
    R.check("-b %d: ring size" % kbytes, ring_size_from_index_lines, kbytes, size)
R.check("-b with -t consumes the ring without output", test_mode_consumes_without_output)
for options in (["-w"], ["--au"], ["--cdr"], ["--8bit", "-w"], ["--8bit", "--au"], ["-O"]):
    R.check("-b with %s writes the same file" % " ".join(options), file_outputs_are_the_same, options)
R.check("-b with -w - to a pipe writes the same bytes", wav_to_a_pipe_is_the_same)
R.check("-b with -k gives the same samples", skip_option_is_the_same)
R.check("32 kHz converted to 48 kHz in the smallest ring", converted_frames_wrap_without_loss,
        ["--rate", "32000"], 48000)
R.check("8 kHz converted 1:8 in the smallest ring", converted_frames_wrap_without_loss,
        ["--rate", "8000"], 64000)
R.check("an in-stream tag keeps what the ring held", tag_in_the_stream_keeps_the_ring)
R.check("a remote JUMP drops what the ring held", remote_jump_drops_the_ring)
R.check("SIGKILL to the buffer process ends the player with status 1",
        killed_buffer_process_ends_player)
R.check("a write error in the buffer process is reported and ends the run",
        write_error_is_reported)
R.finish()
