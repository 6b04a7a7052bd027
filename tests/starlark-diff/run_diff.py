#!/usr/bin/env python3
"""Differential test of starlark-run against CPython.

Every program in the programs folder is written in the subset of the two
languages that agree; each runs under both and must print the same text.
Then seeded random integer and slicing expressions are checked the same way.

usage: run_diff.py STARLARK_RUN PROGRAMS_DIR [--seeds 1,2,3] [--count 300]
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

PYTHON = [sys.executable, "-X", "int_max_str_digits=0"]


def run(cmd, path):
    p = subprocess.run(cmd + [path], capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


def compare(starlark_run, path, label):
    rc1, out1, err1 = run([starlark_run], path)
    rc2, out2, err2 = run(PYTHON, path)
    if rc2 != 0:
        print(f"FAIL {label}: CPython failed: {err2.strip()}")
        return False
    if rc1 != 0 or out1 != out2:
        print(f"FAIL {label}: outputs differ (starlark-run status {rc1})")
        if err1:
            print("  starlark-run stderr:", err1.strip())
        lines1, lines2 = out1.splitlines(), out2.splitlines()
        for i in range(max(len(lines1), len(lines2))):
            a = lines1[i] if i < len(lines1) else "<missing>"
            b = lines2[i] if i < len(lines2) else "<missing>"
            if a != b:
                print(f"  line {i + 1}:\n    starlark: {a}\n    python:   {b}")
                break
        return False
    return True


class Gen:
    """Random expressions whose meaning the two languages share."""

    def __init__(self, seed):
        self.r = random.Random(seed)

    def literal(self):
        r = self.r
        kind = r.randrange(5)
        if kind == 0:
            v = r.randint(-20, 20)
        elif kind == 1:
            v = r.choice([2147483647, -2147483648, 2147483648, -2147483649, 4294967296, 1 << 62, -(1 << 63)])
            v += r.randint(-2, 2)
        elif kind == 2:
            v = r.getrandbits(r.randint(1, 200)) * r.choice([1, -1])
        elif kind == 3:
            return hex(r.getrandbits(r.randint(1, 90)))
        else:
            v = r.randint(-100000, 100000)
        return f"({v})" if v < 0 else str(v)

    def int_expr(self, depth):
        r = self.r
        if depth == 0 or r.random() < 0.25:
            return self.literal()
        a = self.int_expr(depth - 1)
        b = self.int_expr(depth - 1)
        op = r.choice(["+", "-", "*", "//", "%", "&", "|", "^", "<<", ">>", "neg", "inv",
                       "cmp", "cond", "minmax", "str", "fmt"])
        if op in ("+", "-", "*", "&", "|", "^"):
            return f"({a} {op} {b})"
        if op in ("//", "%"):
            return f"({a} {op} ({b} or 1))"
        if op == "<<":
            return f"({a} << {r.randint(0, 70)})"
        if op == ">>":
            return f"({a} >> {r.randint(0, 300)})"
        if op == "neg":
            return f"(-{a})"
        if op == "inv":
            return f"(~{a})"
        if op == "cmp":
            cmp = r.choice(["<", "<=", ">", ">=", "==", "!="])
            return f"int({a} {cmp} {b})"
        if op == "cond":
            return f"({a} if {a} > {b} else {b})"
        if op == "minmax":
            return f"{r.choice(['min', 'max'])}({a}, {b})"
        if op == "str":
            return f"len(str({a}))"
        return f"int(\"%d\" % {a})"

    def seq(self):
        r = self.r
        n = r.randint(0, 12)
        kind = r.randrange(3)
        if kind == 0:
            return "[" + ", ".join(str(r.randint(-9, 99)) for _ in range(n)) + "]", n
        if kind == 1:
            return '"' + "".join(r.choice("abcdefghij") for _ in range(n)) + '"', n
        elems = [str(r.randint(0, 9)) for _ in range(n)]
        if n == 1:
            return "(" + elems[0] + ",)", n
        return "(" + ", ".join(elems) + ")", n

    def bound(self):
        r = self.r
        c = r.randrange(4)
        if c == 0:
            return ""
        if c == 1:
            return "None"
        return str(r.randint(-15, 15))

    def slice_expr(self):
        r = self.r
        s, n = self.seq()
        kind = r.randrange(4)
        if kind == 0 and n > 0:
            return f"{s}[{r.randint(-n, n - 1)}]"
        lo, hi = self.bound(), self.bound()
        step = r.choice(["", "", str(r.choice([-5, -3, -2, -1, 1, 2, 3, 4]))])
        sl = f"{s}[{lo}:{hi}" + (f":{step}]" if step else "]")
        if kind == 1:
            return f"len({sl})"
        if kind == 2:
            return f"{sl}[{self.bound()}:{self.bound()}:{r.choice([-1, 1, 2])}]"
        return sl


def random_program(seed, count):
    g = Gen(seed)
    lines = []
    while len(lines) < count:
        e = g.int_expr(g.r.randint(1, 5)) if g.r.random() < 0.6 else g.slice_expr()
        try:
            compile(e, "<gen>", "eval")
            eval(e, {})  # drop what CPython itself refuses
        except Exception:
            continue
        lines.append(f"print({e})")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("starlark_run")
    ap.add_argument("programs")
    ap.add_argument("--seeds", default=os.environ.get("STARLARK_DIFF_SEEDS", "1,2,3"))
    ap.add_argument("--count", type=int, default=400)
    args = ap.parse_args()

    ok = True
    programs = sorted(f for f in os.listdir(args.programs) if f.endswith(".star"))
    if not programs:
        print("no programs found")
        return 1
    for name in programs:
        ok &= compare(args.starlark_run, os.path.join(args.programs, name), name)
    checked = 0
    with tempfile.TemporaryDirectory() as tmp:
        for seed in [int(s) for s in args.seeds.split(",") if s]:
            path = os.path.join(tmp, f"random_{seed}.star")
            with open(path, "w") as f:
                f.write(random_program(seed, args.count))
            if compare(args.starlark_run, path, f"random expressions (seed {seed})"):
                checked += args.count
            else:
                ok = False
    print(f"{len(programs)} programs, {checked} random expressions agree" if ok else "differences found")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
