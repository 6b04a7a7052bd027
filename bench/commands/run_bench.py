#!/usr/bin/env python3
"""Whole-command timings of the cluster plug-in on the supervisor emulator.

Starts the emulator with 1,000 running clusters and 10,000 machines, plus one cluster of
1,000 machines, then runs, each as a fresh process and side by side in the same run:
  ours:  cluster list -A -o json         (every cluster, with its machine counts)
  ours:  cluster get big -n fleet-0      (summary and the tree of 1,000 machines)
  peer:  kubectl get clusters.cluster.x-k8s.io -A -o json   (the Cluster objects alone)
and prints the median wall time and the peak memory of each. Goal: our list faster than
the peer with at most a third of its memory.

    run_bench.py CLUSTER_BINARY [--runs N]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SUPERVISOR = os.path.join(TOP, "tests", "fakes", "supervisor")
CLUSTERS, MACHINES, BIG = 1000, 10000, 1000


def run_once(argv, env):
    """(seconds, peak KiB, exit status, standard output) of one fresh process."""
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        proc = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        return elapsed, usage.ru_maxrss, proc.returncode, out.read()


def measure(argv, env, runs, check):
    run_once(argv, env)   # warms the page cache and the emulator's encodings
    times, peak, problem = [], 0, None
    for _ in range(runs):
        t, rss, code, out = run_once(argv, env)
        times.append(t)
        peak = max(peak, rss)
        if code != 0:
            problem = "exit status %d" % code
        elif problem is None:
            problem = check(out)
    return statistics.median(times), peak, problem


def count_items(key, want):
    def check(out):
        try:
            doc = json.loads(out)
        except ValueError:
            return "output is not JSON"
        n = len(doc if key is None else doc.get(key, []))
        return None if n == want else "%d items, %d expected" % (n, want)
    return check


def big_tree(out):
    text = out.decode("utf-8", "replace")
    rows = text.count("Machine/big-")
    return None if rows == BIG else "%d machine rows in the tree, %d expected" % (rows, BIG)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("binary")
    p.add_argument("--runs", type=int, default=5)
    args = p.parse_args()
    kubectl = shutil.which("kubectl")
    tmp = tempfile.mkdtemp(prefix="bench-commands-")
    kc = os.path.join(tmp, "kubeconfig")
    emu = subprocess.Popen([sys.executable, SUPERVISOR, "--kubeconfig", kc, "--no-controllers",
                            "--fleet", "c:%d:%d" % (CLUSTERS, MACHINES),
                            "--fleet", "big:1:%d" % BIG],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 120
        while not os.path.exists(kc):
            if emu.poll() is not None or time.monotonic() > deadline:
                print("bench: the supervisor emulator did not start: %s"
                      % emu.stderr.read().decode(errors="replace").strip())
                return 1
            time.sleep(0.05)
        with open(kc) as f:
            server = [l.split('"')[1] for l in f if "server:" in l][0]
        home = os.path.join(tmp, "home")
        cfg = os.path.join(home, ".config", "qel", "config.yaml")
        os.makedirs(os.path.dirname(cfg))
        with open(cfg, "w") as f:
            f.write("contexts:\n  - name: bench\n    contextType: kubernetes\n"
                    "    clusterOpts:\n      endpoint: %s\n      path: %s\n"
                    "      context: supervisor\ncurrentContext:\n  kubernetes: bench\n"
                    % (server, kc))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "QEL_CONFIG": cfg, "KUBECONFIG": kc, "NO_COLOR": "1"}
        print("bench: %d clusters with %d machines, and one of %d machines; %d fresh runs "
              "each, median wall time, peak memory" % (CLUSTERS, MACHINES, BIG, args.runs))
        rows = [
            ("cluster list -A -o json", [args.binary, "list", "-A", "-o", "json"],
             count_items(None, CLUSTERS + 1)),
            ("cluster get big (1,000 machines)", [args.binary, "get", "big", "-n", "fleet-0"],
             big_tree),
        ]
        if kubectl:
            rows.append(("kubectl get clusters -A -o json",
                         [kubectl, "get", "clusters.cluster.x-k8s.io", "-A", "-o", "json"],
                         count_items("items", CLUSTERS + 1)))
        results = {}
        for label, argv, check in rows:
            t, rss, problem = measure(argv, env, args.runs, check)
            results[label] = (t, rss, problem)
            print("  %-36s %8.3f s  %8.1f MiB%s" % (label, t, rss / 1024.0,
                                                   "  FAILED: " + problem if problem else ""))
        failed = [label for label, (_, _, problem) in results.items() if problem]
        if not kubectl:
            print("bench: FAILED comparison: kubectl is not installed")
            return 1
        ours, peer = results[rows[0][0]], results[rows[2][0]]
        if failed:
            print("bench: FAILED: %s" % ", ".join(failed))
            return 1
        speed, memory = peer[0] / ours[0], peer[1] / ours[1]
        met = ours[0] < peer[0] and ours[1] * 3 <= peer[1]
        print("  list beside kubectl: %.2fx as fast, %.2fx less memory (goal: faster, 3x less): %s"
              % (speed, memory, "met" if met else "NOT met"))
        return 0 if met else 1
    finally:
        emu.terminate()
        emu.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
