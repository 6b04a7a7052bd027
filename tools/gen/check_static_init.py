#!/usr/bin/env python3
"""Fails when an object file carries a dynamic initialiser.

Usage: check_static_init.py OBJECT...

Descriptor tables must be constant-initialised, so no object file of the
generated records may define a static-initialisation function. Sanitizer
module constructors (priority-numbered, or asan.module_ctor) are not ours
and are ignored.
"""

import re
import subprocess
import sys

OURS = re.compile(r"^_GLOBAL__sub_I_(?!\d{5}_)")


def main(args):
    # CTest passes generator-expression lists joined by ';'.
    paths = [p for a in args for p in a.split(";") if p]
    bad = []
    for path in paths:
        out = subprocess.run(["nm", "--defined-only", path], capture_output=True, text=True)
        if out.returncode != 0:
            print(f"check_static_init: nm failed on {path}: {out.stderr.strip()}", file=sys.stderr)
            return 2
        for line in out.stdout.splitlines():
            sym = line.split()[-1] if line.split() else ""
            if OURS.match(sym):
                bad.append(f"{path}: {sym}")
    if not paths:
        print("check_static_init: no object files given", file=sys.stderr)
        return 2
    for b in bad:
        print(f"dynamic initialiser: {b}")
    print(f"checked {len(paths)} object files, {len(bad)} with dynamic initialisers")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
