# SPDX-License-Identifier: MIT
"""The manual page renders without a warning, with man where it is installed and with groff."""

import os
import shutil

from common import Results, SOURCE_DIR, SkipTest, run

R = Results()
PAGE = os.path.join(SOURCE_DIR, "doc", "quobel.1")


def rendered_by(args, env=None):
    status, out, err = run(args, env=env, timeout=120)
    if status != 0 or err:
        raise AssertionError("%s: status %d, warnings %r" % (args[0], status, err.decode(errors="replace")))
    text = out.decode(errors="replace")
    for heading in ("NAME", "SYNOPSIS", "OPTIONS", "OUTPUTS", "REMOTE CONTROL", "EXIT STATUS", "EXAMPLES"):
        if heading not in text:
            raise AssertionError("%s: section %s missing" % (args[0], heading))
    return "%d lines" % text.count("\n")


def with_groff():
    if not shutil.which("groff"):
        raise SkipTest("groff is not installed")
    return rendered_by(["groff", "-man", "-Tutf8", "-P-cbou", "-ww", PAGE])


def with_man():
    if not shutil.which("man"):
        raise SkipTest("man is not installed")
    env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8")
    return rendered_by(["man", "--warnings=w", "-l", PAGE], env=env)


R.check("groff -man renders quobel.1", with_groff)
R.check("man -l renders quobel.1", with_man)
R.finish()
