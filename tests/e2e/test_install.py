# SPDX-License-Identifier: MIT
"""cmake --install puts the program into bin/ and its manual page into share/man/man1/."""

import os
import shutil
import subprocess

from common import QUOBEL, Results, SkipTest, work_dir

W = work_dir()
R = Results()


def installs_binary_and_manual_page():
    build = os.path.dirname(os.path.abspath(QUOBEL))
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")) or not shutil.which("cmake"):
        raise SkipTest("not run from a CMake build folder")
    prefix = os.path.join(W, "prefix")
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL, timeout=120)
    binary = os.path.join(prefix, "bin", "quobel")
    page = os.path.join(prefix, "share", "man", "man1", "quobel.1")
    for path in (binary, page):
        if not os.path.isfile(path):
            raise AssertionError("%s was not installed" % path)
    out = subprocess.run([binary, "--version"], stdout=subprocess.PIPE, timeout=60).stdout
    if not out.startswith(b"quobel "):
        raise AssertionError("installed binary: %r" % out)


R.check("cmake --install", installs_binary_and_manual_page)
R.finish()
