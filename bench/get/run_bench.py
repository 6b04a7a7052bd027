#!/usr/bin/env python3
"""`cluster get big`: the tree of one cluster with 1,000 machines on the supervisor
emulator, each run a fresh process. Prints the median wall time, CPU time and peak
memory, and the requests the command sent (how many, and any sent more than once);
then the same with 10 ms of latency on every request, as a supervisor across a network
answers. With --before BINARY an earlier build runs beside this one, the two taking
turns. Goal: at most 1.0 s of wall time on the emulator.

The client holds itself to 200 requests per second after a burst of 200, so N requests
take at least (N - 200) / 200 seconds however fast the server answers; the output
shows that floor beside the times.

    run_bench.py CLUSTER_BINARY [--runs N] [--before BINARY]
"""

import argparse
import collections
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import benchlib  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.TOP, "tests", "cluster"))
from user_session import Session  # noqa: E402

MACHINES = 1000
QPS, BURST = 200, 200
LATENCY = 0.010


def run(s, binary, out):
    """(wall, CPU, peak KiB, requests) of one fresh `get big`."""
    s.control("DELETE", "requests")
    wall, cpu, kib, status = benchlib.fresh([binary, "get", "big", "-n", "fleet-0"], out=out, env=s.env, cwd=s.dir)
    if status != 0:
        raise benchlib.Failed("%s get big: exit status %d" % (binary, status))
    with open(out, errors="replace") as f:
        rows = f.read().count("Machine/big-")
    if rows != MACHINES:
        raise benchlib.Failed("%s: %d machine rows in the tree, %d expected" % (binary, rows, MACHINES))
    return wall, cpu, kib, s.control("GET", "requests")["items"]


def measure(s, builds, runs, out):
    """Per build: median wall, median CPU, peak, median requests, repeated requests."""
    for _, binary in builds:
        run(s, binary, out)  # warms the page cache and the emulator
    got = {label: ([], [], 0, [], collections.Counter()) for label, _ in builds}
    for _ in range(runs):
        for label, binary in builds:
            walls, cpus, peak, counts, repeated = got[label]
            wall, cpu, kib, sent = run(s, binary, out)
            walls.append(wall)
            cpus.append(cpu)
            counts.append(len(sent))
            seen = collections.Counter((r.get("method"), r.get("path"), r.get("query", "")) for r in sent)
            repeated.update({k: n - 1 for k, n in seen.items() if n > 1})
            got[label] = (walls, cpus, max(peak, kib), counts, repeated)
    return {label: (statistics.median(w), statistics.median(c), p, statistics.median(n), r)
            for label, (w, c, p, n, r) in got.items()}


def report(title, results, runs):
    print(title)
    for label, (wall, cpu, peak, count, repeated) in results.items():
        floor = max(0.0, (count - BURST) / QPS)
        print("  %-8s median %.3f s wall (the rate limit alone: %.3f s), %.3f s CPU, %.1f MiB peak, %d requests"
              % (label, wall, floor, cpu, peak / 1024.0, count))
        for (method, path, query), n in sorted(repeated.items()):
            print("           sent more than once: %s %s%s (%d extra over %d runs)"
                  % (method, path, "?" + query if query else "", n, runs))


def body(args):
    builds = [("this", os.path.abspath(args.binary))]
    if args.before:
        builds.append(("before", os.path.abspath(args.before)))
    with Session(builds[0][1], ["--no-controllers", "--fleet", "big:1:%d" % MACHINES]) as s:
        out = os.path.join(s.dir, "out.txt")
        local = measure(s, builds, args.runs, out)
        report("cluster get big (%d machines) on the emulator, %d fresh runs:" % (MACHINES, args.runs),
               local, args.runs)
        s.control("POST", "faults", {"path": "/api*", "delay": LATENCY, "count": -1})
        remote = measure(s, builds, args.latency_runs, out)
        s.control("DELETE", "faults")
        report("the same with %d ms of latency on every request, %d fresh runs:" % (LATENCY * 1000,
                                                                                    args.latency_runs),
               remote, args.latency_runs)
        benchlib.goal("at most 1.0 s wall on the emulator", local["this"][0] <= 1.0)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("binary")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--latency-runs", type=int, default=benchlib.ROUNDS)
    p.add_argument("--before", default=None)
    args = p.parse_args()
    benchlib.main(lambda: body(args))
