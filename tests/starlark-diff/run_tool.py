#!/usr/bin/env python3
"""Checks the starlark-run command as a user runs it.

usage: run_tool.py STARLARK_RUN
"""

import os
import subprocess
import sys
import tempfile

FAILURES = []


def check(name, cond, detail=""):
    if not cond:
        FAILURES.append(f"{name}: {detail}")


def run(tool, src, *flags):
    with tempfile.NamedTemporaryFile("w", suffix=".star", delete=False) as f:
        f.write(src)
        path = f.name
    try:
        p = subprocess.run([tool, *flags, path], capture_output=True, text=True, timeout=120)
        return p.returncode, p.stdout, p.stderr.replace(path, "FILE")
    finally:
        os.remove(path)


def main():
    tool = sys.argv[1]

    rc, out, err = run(tool, "print('hi', 1)\nprint([1, 'a'])\n")
    check("prints", rc == 0 and out == 'hi 1\n[1, "a"]\n' and err == "", (rc, out, err))

    src = "def f(x):\n    fail('bad', x)\n\ndef g():\n    f(2)\n\nprint('before')\ng()\n"
    rc, out, err = run(tool, src)
    want = ("Traceback (most recent call last):\n"
            "  FILE:8:2: in <toplevel>\n"
            "  FILE:5:6: in g\n"
            "  FILE:2:9: in f\n"
            "  <builtin>: in fail\n"
            "Error: fail: bad 2\n")
    check("backtrace", rc == 1 and out == "before\n" and err == want, (rc, out, err))

    rc, out, err = run(tool, "def f(n):\n  if n > 0:\n    return f(n - 1)\n  end\n  return 'ok'\nend\nprint(f(900))\n", "--blocks")
    check("blocks and deep recursion", rc == 0 and out == "ok\n", (rc, out, err))

    rc, out, err = run(tool, "def f(n):\n  if n > 0:\n    return f(n - 1)\n  end\nend\n")
    check("block syntax needs the flag", rc == 1 and out == "" and err.startswith("FILE:"), (rc, out, err))

    rc, out, err = run(tool, "x = y\nz = w\n")
    check("all resolve errors", rc == 1 and err == "FILE:1:5: undefined: y\nFILE:2:5: undefined: w\n", (rc, out, err))

    rc, out, err = run(tool, "print(1.5, set([1]), [x for x in range(3)], (lambda: 2)())\n")
    check("template dialect", rc == 0 and out == "1.5 set([1]) [0, 1, 2] 2\n", (rc, out, err))

    p = subprocess.run([tool], capture_output=True, text=True)
    check("usage", p.returncode == 2 and "usage: starlark-run [--blocks] FILE" in p.stderr, p)
    p = subprocess.run([tool, "/nonexistent/x.star"], capture_output=True, text=True)
    check("missing file", p.returncode == 1 and p.stderr.startswith("starlark-run: "), p)

    for f in FAILURES:
        print("FAIL", f)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
