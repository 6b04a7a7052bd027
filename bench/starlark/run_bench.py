#!/usr/bin/env python3
"""Times the same programs under starlark-run and under CPython in one run.

usage: run_bench.py STARLARK_RUN [--repeat N] [--only NAME,...]

Each program is valid in both languages and prints its result; the outputs
must agree. The two interpreters run in turn, N rounds. The table gives the
best CPU time (user + system, which a shared machine disturbs less than wall
time) of N runs, the best wall time, the ratio ours / CPython of the CPU
times and the peak resident memory.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import benchlib  # noqa: E402

PROGRAMS = ["fib", "int_loop", "strings", "word_count", "sort_key", "factorial", "dict_ops"]


def run_once(cmd):
    """(CPU s, wall s, peak KiB, output) of one fresh process, through the runner so the
    driver's own pages do not count in the peak."""
    wall, cpu, peak, code = benchlib.fresh(cmd, out=RESULT)
    with open(RESULT) as f:
        output = f.read()
    if code != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed with status {code}")
    return cpu, wall, peak, output


RESULT = os.path.join("/tmp", f"starlark-bench-{os.getpid()}.out")


def best(cmds, repeat):
    """Runs the commands in turn, repeat rounds, so that each sees the same
    moments of a busy machine; per command: best CPU and wall time, peak
    memory and the last output."""
    stats = [{"cpu": [], "wall": [], "rss": 0, "out": None} for _ in cmds]
    for _ in range(repeat):
        for cmd, st in zip(cmds, stats):
            c, w, m, out = run_once(cmd)
            st["cpu"].append(c)
            st["wall"].append(w)
            st["rss"] = max(st["rss"], m)
            st["out"] = out
    return [(st["cpu"], st["wall"], st["rss"], st["out"]) for st in stats]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("starlark_run")
    ap.add_argument("--repeat", type=int, default=benchlib.ROUNDS)
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    names = [n for n in PROGRAMS if not args.only or n in args.only.split(",")]
    args.repeat = max(args.repeat, benchlib.ROUNDS)
    try:
        python = [benchlib.system_python(), "-X", "int_max_str_digits=0"]
    except benchlib.Failed as e:
        print("FAILED: %s" % e)
        return 1
    print(f"{args.repeat} rounds taking turns; CPU and wall: median (best), the ratio of CPU round by round: "
          "median (spread)")
    print(f"{'':<12} {'CPU time (s)':^30}  {'wall time (s)':^30}  {'peak RSS (MB)':^18}")
    print(f"{'program':<12} {'ours':>9} {'CPython':>9} {'ratio':>12}  {'ours':>14} {'CPython':>14}  {'ours':>8} {'CPython':>8}")
    slower = []
    try:
        for name in names:
            path = os.path.join(HERE, "programs", name + ".star")
            (t1, w1, m1, o1), (t2, w2, m2, o2) = best([[os.path.abspath(args.starlark_run), path], python + [path]],
                                                     args.repeat)
            if o1 != o2:
                print(f"FAILED: {name}: outputs differ:\n  starlark-run: {o1.strip()}\n  CPython:      {o2.strip()}")
                return 1
            ratios = benchlib.paired(t1, t2)
            ratio, rlo, rhi = benchlib.stats(ratios)
            if ratio >= 1:
                slower.append(name)
            c1, c2 = benchlib.stats(t1)[0], benchlib.stats(t2)[0]
            wm1, wb1 = benchlib.stats(w1)[:2]
            wm2, wb2 = benchlib.stats(w2)[:2]
            print(f"{name:<12} {c1:>9.3f} {c2:>9.3f} {ratio:>5.2f} ({rlo:.2f}-{rhi:.2f})  "
                  f"{wm1:>6.3f} ({wb1:.3f}) {wm2:>6.3f} ({wb2:.3f})  {m1 / 1024:>8.1f} {m2 / 1024:>8.1f}")
    finally:
        if os.path.exists(RESULT):
            os.remove(RESULT)
    print("slower than CPython: " + (", ".join(slower) if slower else "none"))
    benchlib.goal("every program at most CPython's CPU time (median ratio)", not slower)
    return 0


if __name__ == "__main__":
    sys.exit(main())
