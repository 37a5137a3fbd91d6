# SPDX-License-Identifier: MIT
"""A sink that stops taking samples never freezes the player: an ESD server that stops reading
after a few kilobytes, and a raw output pipe that nobody reads. An interrupt while the player is
blocked on it ends the current input at once, and the interrupt rule then holds: the next input
starts, and a second interrupt right after its start ends the program."""

import os
import signal
import subprocess
import time

from common import FIXTURES_DIR, QUOBEL, BackgroundRun, Results, work_dir
from esd_peer import EsdServer, isolated_env

W = work_dir()
R = Results()
SAMPLE = os.path.join(FIXTURES_DIR, "sample.mp3")  # 4 s: far more than any socket or pipe holds
HOME = os.path.join(W, "home")
os.makedirs(HOME)
INPUTS = []
for name in ("a.mp3", "b.mp3", "c.mp3"):
    INPUTS.append(os.path.join(W, name))
    os.symlink(SAMPLE, INPUTS[-1])

# A hang lasts forever; these bounds only keep a loaded machine from failing the test.
EXIT_BOUND_S = 10.0
BLOCKED_AFTER_S = 1.5  # past the one-second window of the interrupt rule


class Player(BackgroundRun):
    """quobel running in the background, its standard error collected as it comes."""

    def __init__(self, args, env, stdout):
        super().__init__([QUOBEL] + args, env=env, stdout=stdout)

    def wait_for(self, text, bound=EXIT_BOUND_S):
        deadline = time.monotonic() + bound
        while text not in self.stderr():
            assert self.proc.poll() is None, "ended before %r: %r" % (text, self.stderr())
            assert time.monotonic() < deadline, "no %r in %r" % (text, self.stderr())
            time.sleep(0.01)

    def interrupt_and_time_exit(self):
        """SIGINT; seconds until the program ends, or None when it is still running after a
        short look (it went on to the next input)."""
        start = time.monotonic()
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(EXIT_BOUND_S)
        except subprocess.TimeoutExpired:
            return None
        self.reader.join(EXIT_BOUND_S)
        return time.monotonic() - start

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def announced(name):
    return b"Playing MPEG stream from " + name.encode() + b" ..."


def finished(name):
    return b"Decoding of " + name.encode() + b" finished."


def interrupts_end_inputs_by_the_rule(player):
    """player is blocked on its sink in the first of INPUTS since BLOCKED_AFTER_S."""
    try:
        # First interrupt: the first input has played for over a second, so only it ends.
        start = time.monotonic()
        player.proc.send_signal(signal.SIGINT)
        player.wait_for(finished("a.mp3"))
        first_s = time.monotonic() - start
        player.wait_for(announced("b.mp3"))
        # Second interrupt right after the next input started: the program ends.
        seconds = player.interrupt_and_time_exit()
        assert seconds is not None, "still running after the second interrupt: %r" % player.stderr()
        err = player.stderr()
        assert player.proc.returncode == 0, (player.proc.returncode, err)
        assert finished("b.mp3") in err and announced("c.mp3") not in err, err
        return "first input ended %.3f s after its interrupt, the program %.3f s after the second" % (
            first_s, seconds)
    finally:
        player.stop()


def stalled_esd_server():
    with EsdServer(["--stall-after", "8192"]) as server:
        player = Player(INPUTS, isolated_env(HOME, ESPEAKER=server.host), subprocess.DEVNULL)
        deadline = time.monotonic() + EXIT_BOUND_S
        while "stalled" not in server.log():
            assert player.proc.poll() is None, player.stderr()
            assert time.monotonic() < deadline, server.log()
            time.sleep(0.01)
        time.sleep(BLOCKED_AFTER_S)
        assert player.proc.poll() is None, player.stderr()
        return interrupts_end_inputs_by_the_rule(player)


def unread_output_pipe():
    read_end, write_end = os.pipe()
    try:
        player = Player(["-s"] + INPUTS, isolated_env(HOME), write_end)
        os.close(write_end)
        write_end = None
        player.wait_for(announced("a.mp3"))
        time.sleep(BLOCKED_AFTER_S)
        assert player.proc.poll() is None, player.stderr()
        return interrupts_end_inputs_by_the_rule(player)
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)


R.check("ESD server that stops reading: interrupts end inputs, then the program",
        stalled_esd_server)
R.check("raw output pipe nobody reads: interrupts end inputs, then the program",
        unread_output_pipe)
R.finish()
