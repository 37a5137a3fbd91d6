# SPDX-License-Identifier: MIT
"""Values the program refuses or bounds instead of misreading: integer options beyond the 32-bit
range, an output file name too long for the path buffer, equalizer factors that are not finite,
and directories named as the equalizer file or the playlist. Outputs are compared with the -s
decode of the same stream."""

import os
import subprocess

from common import QUOBEL, Results, made_by, quobel, work_dir

WORK = work_dir()
results = Results()


def stream():
    return made_by("write_l12", WORK, "l2.mp2", "--layer", "2", "--seed", "11", "--rate", "44100",
                   "--bitrate", "192", "--mode", "stereo", "--frames", "20")


def decode(args):
    status, out, err = quobel(["-q", "-s"] + args)
    if status != 0:
        raise AssertionError("%s: status %d, %r" % (args, status, err))
    return out, err


def numbers_outside_32_bits_are_refused():
    """Beyond the 32-bit range a number is no longer taken as the range's end: refused."""
    path = stream()
    rows = [(["-h", "-2147483649"], "-2147483649", "h"),
            (["-k", "4294967296"], "4294967296", "k"),
            (["-n", "9223372036854775808"], "9223372036854775808", "n"),
            (["-d", "-4294967295"], "-4294967295", "d")]
    for args, shown, letter in rows:
        status, out, err = quobel(["-q", "-s"] + args + [path])
        want = ('quobel: Bad number "%s" for option "%s".\n' % (shown, letter)).encode()
        if (status, out, err) != (1, b"", want):
            raise AssertionError("%s: status %d, %d bytes, %r" % (" ".join(args), status, len(out), err))
    # The largest count in the range is taken as it is.
    plain, _ = decode([path])
    if decode(["-n", "2147483647", path])[0] != plain or decode(["-k", "2147483647", path])[0] != b"":
        raise AssertionError("-n/-k 2147483647 misread")


def overlong_name():
    path = stream()
    target_dir = os.path.join(WORK, "names")
    os.makedirs(target_dir, exist_ok=True)
    name = "n" * 267 + ".wav"
    for option in ("-w", "--au", "--cdr"):
        status, out, err = run_in(target_dir, [option, name, path])
        shown = option.lstrip("-")
        want = ('quobel: Name too long for option "%s" (at most 255 characters).\n' % shown).encode()
        if status != 1 or err != want or out:
            raise AssertionError("%s: status %d, stderr %r" % (option, status, err))
        if os.listdir(target_dir):
            raise AssertionError("%s: files written: %r" % (option, os.listdir(target_dir)))


def run_in(directory, args):
    """quobel -q args in directory; (status, stdout, stderr)."""
    proc = subprocess.run([QUOBEL, "-q"] + args, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=300)
    return proc.returncode, proc.stdout, proc.stderr


def non_finite_equalizer():
    path = stream()
    plain, _ = decode([path])
    eq = os.path.join(WORK, "eq.dat")
    with open(eq, "w") as f:
        f.write("1 1\n" + "nan 1\n" + "1 inf\n" + "-inf 1\n" + "1e39 1\n" + "1 1\n" * 27)
    out, err = decode(["-E", eq, path])
    want = "".join("Equalizer file '%s', line %d: factor not finite, line ignored.\n" % (eq, line)
                   for line in (2, 3, 4, 5)).encode()
    if err != want:
        raise AssertionError("stderr %r" % err)
    # Every ignored line repeats the held unit factors: the output is the plain decode.
    if out != plain:
        raise AssertionError("output differs from the plain decode")


def directories():
    path = stream()
    plain, _ = decode([path])
    out, err = decode(["-E", WORK, path])
    if err != ("%s: Is a directory\n" % WORK).encode() or out != plain:
        raise AssertionError("-E directory: stderr %r, %d bytes" % (err, len(out)))
    status, out, err = quobel(["-q", "-s", "-@", WORK])
    if status != 1 or err != ("%s: Is a directory\n" % WORK).encode() or out:
        raise AssertionError("-@ directory: status %d, stderr %r" % (status, err))


results.check("numbers outside 32 bits are refused", numbers_outside_32_bits_are_refused)
results.check("overlong output name refused", overlong_name)
results.check("non-finite equalizer factors", non_finite_equalizer)
results.check("directories as equalizer file and playlist", directories)
results.finish()
