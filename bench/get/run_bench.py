#!/usr/bin/env python3
"""`cluster get big`: the tree of one cluster with 1,000 machines on the supervisor
emulator, each run a fresh process. Prints the median wall time, CPU time and peak
memory, and the requests the command sent (how many, and any sent more than once).
Goal: at most 1.0 s of wall time.

    run_bench.py CLUSTER_BINARY [--runs N]
"""

import collections
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import benchlib  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.TOP, "tests", "cluster"))
from user_session import Session  # noqa: E402

MACHINES = 1000


def body(args):
    binary = os.path.abspath(args.binary)
    with Session(binary, ["--no-controllers", "--fleet", "big:1:%d" % MACHINES]) as s:
        walls, cpus, peak, counts, repeated = [], [], 0, [], collections.Counter()
        out = os.path.join(s.dir, "out.txt")
        for i in range(args.runs + 1):
            s.control("DELETE", "requests")
            wall, cpu, kib, status = benchlib.fresh([binary, "get", "big", "-n", "fleet-0"], out=out,
                                                    env=s.env, cwd=s.dir)
            if status != 0:
                raise benchlib.Failed("cluster get big: exit status %d" % status)
            with open(out, errors="replace") as f:
                rows = f.read().count("Machine/big-")
            if rows != MACHINES:
                raise benchlib.Failed("%d machine rows in the tree, %d expected" % (rows, MACHINES))
            sent = s.control("GET", "requests")["items"]
            if i == 0:
                continue  # warms the page cache and the emulator
            walls.append(wall)
            cpus.append(cpu)
            peak = max(peak, kib)
            counts.append(len(sent))
            seen = collections.Counter((r.get("method"), r.get("path"), r.get("query", "")) for r in sent)
            repeated.update({k: n - 1 for k, n in seen.items() if n > 1})
        wall = statistics.median(walls)
        print("cluster get big (%d machines), %d fresh runs: median %.3f s wall, %.3f s CPU, %.1f MiB peak, "
              "%d requests" % (MACHINES, args.runs, wall, statistics.median(cpus), peak / 1024.0,
                               statistics.median(counts)))
        if repeated:
            print("requests sent more than once in a run:")
            for (method, path, query), n in sorted(repeated.items()):
                print("  %s %s%s (%d extra over %d runs)" % (method, path, "?" + query if query else "", n,
                                                            args.runs))
        benchlib.goal("at most 1.0 s wall", wall <= 1.0)


if __name__ == "__main__":
    benchlib.cli(body)
