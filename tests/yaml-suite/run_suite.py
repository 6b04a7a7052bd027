#!/usr/bin/env python3
"""Runs yaml-events over every case of the YAML test suite.

Usage: run_suite.py YAML_EVENTS SUITE_DIR SKIP_FILE [-v]

A case without an `error` file must give exactly the events of `test.event`;
a case with one must be rejected (exit status 1). Cases listed in the skip
file (one "ID  reason" a line) are not run. Prints "N passed, N failed,
N skipped" and exits 1 when any case failed.
"""
import os
import subprocess
import sys


def load_skips(path):
    skips = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 1)
            if len(parts) < 2:
                sys.exit(f"skip file: case {parts[0]} has no reason")
            skips[parts[0]] = parts[1]
    return skips


def cases(suite):
    for name in sorted(os.listdir(suite)):
        d = os.path.join(suite, name)
        if not os.path.isdir(d):
            continue
        if os.path.exists(os.path.join(d, "in.yaml")):
            yield name, d
        for sub in sorted(os.listdir(d)):
            sd = os.path.join(d, sub)
            if os.path.isdir(sd) and os.path.exists(os.path.join(sd, "in.yaml")):
                yield f"{name}/{sub}", sd


def main():
    tool, suite, skip_file = sys.argv[1:4]
    verbose = "-v" in sys.argv[4:]
    skips = load_skips(skip_file)
    passed = failed = skipped = 0
    seen = set()
    for cid, d in cases(suite):
        seen.add(cid)
        if cid in skips:
            skipped += 1
            continue
        want_error = os.path.exists(os.path.join(d, "error"))
        try:
            r = subprocess.run([tool, os.path.join(d, "in.yaml")], capture_output=True,
                               timeout=20)
        except subprocess.TimeoutExpired:
            failed += 1
            print(f"FAIL {cid}: timeout")
            continue
        if r.returncode not in (0, 1):
            failed += 1
            print(f"FAIL {cid}: exit status {r.returncode}: {r.stderr.decode(errors='replace')}")
            continue
        if want_error:
            if r.returncode == 1:
                passed += 1
            else:
                failed += 1
                print(f"FAIL {cid}: accepted invalid input")
            continue
        with open(os.path.join(d, "test.event"), encoding="utf-8") as f:
            want = [l.rstrip("\n") for l in f if l.strip()]
        got = r.stdout.decode("utf-8", errors="replace").splitlines()
        if r.returncode == 0 and got == want:
            passed += 1
            continue
        failed += 1
        print(f"FAIL {cid}: {r.stderr.decode(errors='replace').strip() or 'events differ'}")
        if verbose:
            for i in range(max(len(want), len(got))):
                w = want[i] if i < len(want) else ""
                g = got[i] if i < len(got) else ""
                mark = "  " if w == g else "!="
                print(f"    {mark} want {w!r:40} got {g!r}")
    for cid in sorted(set(skips) - seen):
        print(f"note: skip entry {cid} matches no case")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
