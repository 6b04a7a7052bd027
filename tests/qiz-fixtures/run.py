#!/usr/bin/env python3
"""Renders every fixture folder with template-render and compares the result.

usage: run.py TEMPLATE_RENDER [--update] [NAME...]

A fixture is a folder with the templates under in/, optional `args` (one
argument a line; the default is `-f in`) and `env` (NAME=VALUE lines, the
only environment the renderer gets besides PATH), and the expected result:
`want.yml`, the standard output of a successful run, or `want.err`, the
standard error of a run that must fail with status 1. --update rewrites the
expectations from what the renderer does now (review them before keeping).
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run_case(tool, case):
    d = os.path.join(HERE, case)
    args = ["-f", "in"]
    if os.path.exists(os.path.join(d, "args")):
        with open(os.path.join(d, "args")) as f:
            args = [line.rstrip("\n") for line in f if line.strip()]
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    if os.path.exists(os.path.join(d, "env")):
        with open(os.path.join(d, "env")) as f:
            for line in f:
                if "=" in line:
                    k, v = line.rstrip("\n").split("=", 1)
                    env[k] = v
    p = subprocess.run([tool] + args, cwd=d, env=env, capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def main():
    argv = sys.argv[1:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 1
    tool = os.path.abspath(argv[0])
    update = "--update" in argv
    names = [a for a in argv[1:] if a != "--update"]
    cases = names or sorted(n for n in os.listdir(HERE) if os.path.isdir(os.path.join(HERE, n, "in")))
    failed = []
    for case in cases:
        code, out, err = run_case(tool, case)
        d = os.path.join(HERE, case)
        want_ok, want_err = os.path.join(d, "want.yml"), os.path.join(d, "want.err")
        if update:
            for p in (want_ok, want_err):
                if os.path.exists(p):
                    os.remove(p)
            with open(want_ok if code == 0 else want_err, "w") as f:
                f.write(out if code == 0 else err)
            print(f"{case}: {'ok' if code == 0 else 'error'}")
            continue
        if os.path.exists(want_ok):
            with open(want_ok) as f:
                want = f.read()
            if code != 0 or out != want:
                failed.append(case)
                print(f"--- {case}: status {code}\n--- want\n{want}--- got\n{out}{err}")
        else:
            with open(want_err) as f:
                want = f.read()
            if code != 1 or err != want:
                failed.append(case)
                print(f"--- {case}: status {code}\n--- want (status 1)\n{want}--- got\n{err}{out}")
    if not update and not names and os.path.exists("/dev/full"):
        # Output that cannot be written is a failure, never a success.
        with open("/dev/full", "w") as full:
            p = subprocess.run([tool, "-f", "in"], cwd=os.path.join(HERE, "blocks"), stdout=full,
                               stderr=subprocess.PIPE, text=True, timeout=60)
        if p.returncode != 1 or not p.stderr.startswith("Error: writing the output: "):
            failed.append("(a write to a full disk)")
            print(f"--- a write to a full disk: status {p.returncode}, error {p.stderr!r}")
    if failed:
        print(f"{len(failed)} of {len(cases)} fixtures differ: {', '.join(failed)}")
        return 1
    print(f"{len(cases)} fixtures as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
