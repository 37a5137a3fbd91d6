# SPDX-License-Identifier: MIT
"""The command-line conventions end to end, as a table of command lines with the expected exit
status, standard output and standard error: --help and -? on standard output, the usage text
after a wrong command line on standard error, the hint after an unknown option, options after
input names (GNU permutation), "--" and "-", numbers outside an option's form or range, a buffer
larger than the ring can be, -q, and shuffle orders that differ between runs started at once."""

import os
import subprocess

from common import QUOBEL, Results, decode_raw, made_by, quobel, work_dir

W = work_dir()
R = Results()
HINT = b"Try 'quobel --help' for more information.\n"


def stream(name, seed):
    return made_by("write_l12", W, name, "--layer", "2", "--seed", str(seed), "--rate", "44100",
                   "--bitrate", "128", "--mode", "stereo", "--frames", "6")


A = stream("a.mp2", 1)
B = stream("b.mp2", 2)
# An input whose name looks like an option, reachable only behind "--".
DASH_NAME = "-v"
with open(A, "rb") as f_in, open(os.path.join(W, DASH_NAME), "wb") as f_out:
    f_out.write(f_in.read())


def run_in_work(args, stdin=None):
    p = subprocess.run([QUOBEL] + args, cwd=W, stdin=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout, p.stderr


def usage_text():
    """The usage text as the program prints it for a command line without inputs."""
    status, out, err = quobel([])
    assert (status, out) == (1, b"") and b"\nusage: quobel [option(s)]" in err, (status, err[:200])
    return err


def bad(number, option):
    return ('quobel: Bad number "%s" for option "%s".\n' % (number, option)).encode()


def table():
    usage = usage_text()
    a, b = decode_raw(A), decode_raw(B)
    # Two inputs in one run (the synthesis runs on from one into the next).
    a_b = quobel(["-q", "-s", A, B])[1]
    a_b_2 = quobel(["-q", "-s", "-n", "2", A, B])[1]
    rows = [
        # (arguments, status, standard output, standard error)
        (["--help"], 0, usage, b""),
        (["-?"], 0, usage, b""),
        (["-q", "--help", A], 0, usage, b""),
        ([], 1, b"", usage),
        (["-X", A], 1, b"", b'quobel: Unknown option "X".\n' + HINT),
        (["--bogus", A], 1, b"", b'quobel: Unknown option "bogus".\n' + HINT),
        (["-k"], 1, b"", b'quobel: Missing argument for option "k".\n'),
        # Options after the first input name are options; names keep their order.
        ([A, "-q", "-s"], 0, a, b""),
        (["-q", A, "-s", B], 0, a_b, b""),
        ([A, "-s", B, "-q", "-n", "2"], 0, a_b_2, b""),
        # "--" ends the options: "-v" behind it is a file name; "-" alone is standard input.
        (["-q", "-s", "--", DASH_NAME], 0, a, b""),
        (["-q", "-t", "--", DASH_NAME, "-s"], 1, b"", b"-s: No such file or directory\n"),
        (["-q", "-s", "-"], 0, b, b""),
        # Numbers: whole, in the option's range.
        (["-f", "abc", A], 1, b"", bad("abc", "f")),
        (["-f", "0", A], 1, b"", bad("0", "f")),
        (["-q", "-s", "-f", "32768", A], 0, a, b""),
        (["-n", "abc", A], 1, b"", bad("abc", "n")),
        (["-n", "-1", A], 1, b"", bad("-1", "n")),
        (["--frames=2x", A], 1, b"", bad("2x", "frames")),
        (["-b", "-5", A], 1, b"", bad("-5", "b")),
        (["-k", "1e3", A], 1, b"", bad("1e3", "k")),
        (["-r", "", A], 1, b"", bad("", "r")),
        (["--start", "1:75", A], 1, b"", b'quobel: Bad time "1:75" for option "start".\n'),
        # A ring larger than the system can give is refused in words.
        (["-q", "-t", "-b", "99999999", A], 1, b"", b"quobel: buffer of 99999999 KiB too large.\n"),
        (["-q", "-t", "-b", "2147483647", A], 1, b"",
         b"quobel: buffer of 2147483647 KiB too large.\n"),
        # -q: nothing on standard error, a WAV file on a pipe included.
        (["-q", "-w", "-", A], 0, None, b""),
    ]
    with open(B, "rb") as standard_input:
        for args, want_status, want_out, want_err in rows:
            standard_input.seek(0)
            status, out, err = run_in_work(args, stdin=standard_input)
            if status != want_status or err != want_err or (want_out is not None and out != want_out):
                raise AssertionError("%s: status %d (want %d), %d bytes out (want %s), stderr %r (want %r)"
                                     % (args, status, want_status, len(out),
                                        "any" if want_out is None else len(want_out),
                                        err[-300:], want_err[-300:]))
    return "%d command lines" % len(rows)


def shuffle_orders_differ():
    """Three -z runs started together (within the same second) play eight names in orders that
    are not all the same: the seed comes from the system's random source, not the clock."""
    names = [stream("s%d.mp2" % i, 10 + i) for i in range(8)]
    procs = [subprocess.Popen([QUOBEL, "-z", "-t"] + names, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE) for _ in range(3)]
    orders = []
    for p in procs:
        _, err = p.communicate(timeout=120)
        assert p.returncode == 0, err[-300:]
        order = [line.split(b" from ")[1] for line in err.split(b"\n")
                 if line.startswith(b"Playing MPEG stream from ")]
        assert sorted(order) == sorted(os.path.basename(n).encode() + b" ..." for n in names), order
        orders.append(tuple(order))
    # Equal orders in three runs would happen by chance with a probability of (1/8!)^2.
    if len(set(orders)) == 1:
        raise AssertionError("three runs played the same order %r" % (orders[0],))
    return "%d different orders" % len(set(orders))


R.check("conventions: help, hints, permutation, --, -, numbers, buffer, -q", table)
R.check("-z runs started together shuffle differently", shuffle_orders_differ)
R.finish()
