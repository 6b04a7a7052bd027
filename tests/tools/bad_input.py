#!/usr/bin/env python3
"""Runs the conformance tools on what they cannot read.

usage: bad_input.py YAML_EVENTS JSON_CONFORMANCE

Each case builds its fixture in a fresh temporary folder; the tool must exit
with status 1 and print exactly one line, starting with its name, on
standard error, and nothing on standard output.
"""

import os
import subprocess
import sys
import tempfile


def folder(d):
    os.mkdir(os.path.join(d, "x"))
    return os.path.join(d, "x")


def missing(d):
    return os.path.join(d, "absent")


def regular_file(d):
    p = os.path.join(d, "f.json")
    with open(p, "w") as f:
        f.write("[]")
    return p


def self_loop(d):
    os.mkdir(os.path.join(d, "suite"))
    os.symlink("y_loop.json", os.path.join(d, "suite", "y_loop.json"))
    return os.path.join(d, "suite")


def pair_loop(d):
    os.mkdir(os.path.join(d, "suite"))
    with open(os.path.join(d, "suite", "y_ok.json"), "w") as f:
        f.write("[]")
    os.symlink("n_b.json", os.path.join(d, "suite", "n_a.json"))
    os.symlink("n_a.json", os.path.join(d, "suite", "n_b.json"))
    return os.path.join(d, "suite")


def folder_loop(d):
    os.symlink("loop", os.path.join(d, "loop"))
    return os.path.join(d, "loop")


CASES = [
    ("yaml-events", 0, folder),
    ("yaml-events", 0, missing),
    ("yaml-events", 0, folder_loop),
    ("json-conformance", 1, missing),
    ("json-conformance", 1, regular_file),
    ("json-conformance", 1, self_loop),
    ("json-conformance", 1, pair_loop),
    ("json-conformance", 1, folder_loop),
]


def main():
    tools = sys.argv[1:3]
    failures = []
    for name, which, build in CASES:
        with tempfile.TemporaryDirectory() as d:
            arg = build(d)
            p = subprocess.run([tools[which], arg], capture_output=True, text=True, timeout=30)
        lines = p.stderr.splitlines()
        ok = (p.returncode == 1 and p.stdout == "" and len(lines) == 1
              and lines[0].startswith(name + ": "))
        if not ok:
            failures.append(f"{name} {build.__name__}: status {p.returncode}, "
                            f"stdout {p.stdout!r}, stderr {p.stderr!r}")
    for f in failures:
        print("FAIL", f)
    print(f"{len(CASES) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
