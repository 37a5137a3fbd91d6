#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks by symbols that the decoding library stands alone, for CTest (test `core_symbols`):
no object of the library (src/frame, src/layers, src/synth and its public face) refers to a
symbol that the player's units (driver, input, output, buffer, control) define, and every
symbol the library leaves undefined is one the C and C++ runtimes or libm give (it is not
defined anywhere in the program's own code).

usage: check_core_symbols.py NM LIBRARY_ARCHIVE PLAYER_ARCHIVE
Prints each breach and exits with 1 when there is one.
"""

import subprocess
import sys


def symbols(nm, archive, *options):
    """(object, symbol) pairs nm lists for archive with options."""
    out = subprocess.run([nm, "-A", "-g"] + list(options) + [archive], check=True,
                         stdout=subprocess.PIPE, universal_newlines=True).stdout
    pairs = []
    for line in out.splitlines():
        # archive:member:[address] type name
        head, _, rest = line.partition(".o:")
        fields = rest.split()
        if len(fields) >= 2:
            pairs.append((head.rsplit(":", 1)[-1] + ".o", fields[-1]))
    return pairs


def demangled(nm_symbols):
    out = subprocess.run(["c++filt"], input="\n".join(nm_symbols), stdout=subprocess.PIPE,
                         universal_newlines=True).stdout
    return out.splitlines()


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    nm, library, player = sys.argv[1:]
    library_defined = {s for _, s in symbols(nm, library, "--defined-only")}
    player_defined = {}
    for unit, s in symbols(nm, player, "--defined-only"):
        player_defined.setdefault(s, unit)
    breaches = []
    for unit, s in symbols(nm, library, "-u"):
        if s in library_defined:
            continue
        if s in player_defined:
            name = demangled([s])[0] if s.startswith("_Z") else s
            breaches.append("%s refers to %s of the player's %s" % (unit, name, player_defined[s]))
    for breach in sorted(set(breaches)):
        print(breach)
    print("%d reference(s) from the decoding library into the player" % len(set(breaches))
          if breaches else "the decoding library refers to nothing of the player")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
