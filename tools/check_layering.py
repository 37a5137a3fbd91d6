#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the rules of the source layout, for CTest (test `layering`) and by hand:

- the decoding core (src/frame, src/layers, src/synth, src/decoder) never ends the program on a
  condition of the stream or of a request: no fatal(), fatal_system_error() or exit() there; it
  returns codes and the driver decides (abort() on a broken build-time invariant stays allowed);
  and it includes no header of the player (driver, input, output, buffer, control);
  tools/check_core_symbols.py checks the same by symbols;
- a folder's private header (<folder>/*_internal.h) is included only by that folder's units,
  its tests (tests/<folder>/) and the harnesses that drive such units: bench/ and fuzz/.

usage: check_layering.py [SOURCE_DIR]   (default: the folder above tools/)
Prints each breach as file:line and exits with 1 when there is one.
"""

import os
import re
import sys

CORE = ("frame", "layers", "synth", "decoder")
PLAYER_INCLUDE = re.compile(r'#\s*include\s+"(driver|input|output|buffer|control)/')
ENDING_CALL = re.compile(r"\b(fatal|fatal_system_error|exit|_exit)\s*\(")
PRIVATE_INCLUDE = re.compile(r'#\s*include\s+"([a-z0-9_]+)/[a-z0-9_]+_internal\.h"')


def code_part(line):
    """The line without a // comment or string literals (good enough for these two rules)."""
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    return line.split("//", 1)[0]


def sources(root, folders):
    for folder in folders:
        base = os.path.join(root, folder)
        for here, _, names in os.walk(base):
            for name in sorted(names):
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(here, name)


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    breaches = []
    for path in sources(root, [os.path.join("src", c) for c in CORE]):
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if ENDING_CALL.search(code_part(line)):
                    breaches.append("%s:%d: the decoding core ends the program: %s"
                                    % (os.path.relpath(path, root), number, line.strip()))
                if PLAYER_INCLUDE.search(line):
                    breaches.append("%s:%d: the decoding core includes a header of the player: %s"
                                    % (os.path.relpath(path, root), number, line.strip()))
    for path in sources(root, ["src", "tests", "bench", "fuzz"]):
        relative = os.path.relpath(path, root)
        parts = relative.split(os.sep)
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                m = PRIVATE_INCLUDE.search(line)
                if not m:
                    continue
                owner = m.group(1)
                allowed = (parts[0] in ("src", "tests") and len(parts) > 2 and parts[1] == owner) \
                    or parts[0] in ("bench", "fuzz")
                if not allowed:
                    breaches.append("%s:%d: private header of %s/ included from outside it: %s"
                                    % (relative, number, owner, line.strip()))
    for breach in breaches:
        print(breach)
    print("%d breach(es) of the layering rules" % len(breaches) if breaches else "layering rules hold")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
