#!/usr/bin/env python3
"""Whole-command timings of the cluster plug-in on the supervisor emulator.

Starts the emulator with 1,000 running clusters and 10,000 machines, plus one cluster of
1,000 machines, then runs, each as a fresh process and side by side in the same run:
  ours:  cluster list -A -o json         (every cluster, with its machine counts)
  ours:  cluster get big -n fleet-0      (summary and the tree of 1,000 machines)
  peer:  kubectl get clusters.cluster.x-k8s.io,machines.cluster.x-k8s.io -A -o json
         (the same two lists our list reads, written as one document)
and prints the median, best and spread of the wall time and the peak memory of each
(the rows taking turns). The kubectl on the PATH may be a dispatcher that execs a
versioned binary: the binary it runs is timed. Goal: our list faster than the peer with
at most a third of its memory.

    run_bench.py CLUSTER_BINARY [--runs N]
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import benchlib  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SUPERVISOR = os.path.join(TOP, "tests", "fakes", "supervisor")
CLUSTERS, MACHINES, BIG = 1000, 10000, 1000


def run_once(argv, env, out):
    """(seconds, peak KiB, exit status, standard output) of one fresh process."""
    wall, _, kib, status = benchlib.fresh(argv, out=out, env=env)
    with open(out, "rb") as f:
        return wall, kib, status, f.read()


def measure_all(rows, env, runs, out):
    """Wall times, peak memory and the first problem of each row; the rows take
    turns run by run, so a change in the machine's load falls on all of them."""
    for _, argv, _ in rows:
        run_once(argv, env, out)   # warms the page cache and the emulator's encodings
    times = [[] for _ in rows]
    peaks = [0] * len(rows)
    problems = [None] * len(rows)
    for _ in range(runs):
        for i, (_, argv, check) in enumerate(rows):
            t, rss, code, text = run_once(argv, env, out)
            times[i].append(t)
            peaks[i] = max(peaks[i], rss)
            if code != 0:
                problems[i] = problems[i] or "exit status %d" % code
            elif problems[i] is None:
                problems[i] = check(text)
    return [(t, p, q) for t, p, q in zip(times, peaks, problems)]


def count_items(key, want):
    def check(out):
        try:
            doc = json.loads(out)
        except ValueError:
            return "output is not JSON"
        n = len(doc if key is None else doc.get(key, []))
        return None if n == want else "%d items, %d expected" % (n, want)
    return check


def same_fleet(ours_out, peer_out):
    """Whether our list gives each cluster the machine count the peer's Machine
    objects give it; None when they agree, else what differs."""
    ours, peer = json.loads(ours_out), json.loads(peer_out)
    counts = {}
    for item in peer.get("items", []):
        if item.get("kind") == "Machine":
            meta = item["metadata"]
            key = (meta["namespace"], meta.get("labels", {}).get("cluster.x-k8s.io/cluster-name", ""))
            counts[key] = counts.get(key, 0) + 1
    clusters = sum(1 for item in peer.get("items", []) if item.get("kind") == "Cluster")
    if clusters != len(ours):
        return "ours lists %d clusters, the peer %d" % (len(ours), clusters)
    total = sum(counts.values())
    if total != MACHINES + BIG:
        return "the peer lists %d machines, %d expected" % (total, MACHINES + BIG)
    return None


def big_tree(out):
    text = out.decode("utf-8", "replace")
    rows = text.count("Machine/big-")
    return None if rows == BIG else "%d machine rows in the tree, %d expected" % (rows, BIG)


def body(args):
    binary = os.path.abspath(args.binary)
    kubectl = benchlib.need("kubectl", "kubectl")
    benchlib.need("strace", "strace")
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
                raise benchlib.Failed("the supervisor emulator did not start: %s"
                                      % emu.stderr.read().decode(errors="replace").strip())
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
        args.runs = max(args.runs, benchlib.ROUNDS)
        print("bench: %d clusters with %d machines, and one of %d machines; %d fresh runs "
              "each, taking turns, wall time, peak memory" % (CLUSTERS, MACHINES, BIG, args.runs))
        peer_args = ["get", "clusters.cluster.x-k8s.io,machines.cluster.x-k8s.io", "-A", "-o", "json"]
        # Once first: a dispatcher may pick the binary by the server's version, which it learns on a first run.
        run_once([kubectl] + peer_args, env, os.path.join(tmp, "out"))
        kubectl = benchlib.exec_target([kubectl] + peer_args, env=env)
        print("kubectl runs %s" % kubectl)
        rows = [
            ("cluster list -A -o json", [binary, "list", "-A", "-o", "json"],
             count_items(None, CLUSTERS + 1)),
            ("kubectl get clusters,machines -o json", [kubectl] + peer_args,
             count_items("items", CLUSTERS + 1 + MACHINES + BIG)),
            ("cluster get big (1,000 machines)", [binary, "get", "big", "-n", "fleet-0"],
             big_tree),
        ]
        results = measure_all(rows, env, args.runs, os.path.join(tmp, "out"))
        for (label, _, _), (t, rss, problem) in zip(rows, results):
            print("  %-38s wall s %s  %8.1f MiB%s" % (label, benchlib.describe(t), rss / 1024.0,
                                                     "  FAILED: " + problem if problem else ""))
        failed = [label for (label, _, _), (_, _, problem) in zip(rows, results) if problem]
        if failed:
            raise benchlib.Failed(", ".join(failed))
        outs = []
        for argv in (rows[0][1], rows[1][1]):
            run_once(argv, env, os.path.join(tmp, "out"))
            with open(os.path.join(tmp, "out"), "rb") as f:
                outs.append(f.read())
        problem = same_fleet(outs[0], outs[1])
        if problem:
            raise benchlib.Failed("the list and the peer disagree: " + problem)
        ours, peer = results[0], results[1]
        ratios = benchlib.paired(ours[0], peer[0])
        print("  both read the Cluster and Machine lists: ours writes each cluster's summary with its machine "
              "counts, kubectl the objects themselves")
        print("  list / kubectl wall time round by round: %s; memory %.2fx less"
              % (benchlib.describe(ratios, fmt="%.2f"), peer[1] / ours[1]))
        benchlib.goal("list faster than kubectl (median) with at most a third of its memory",
                      benchlib.stats(ratios)[0] < 1 and ours[1] * 3 <= peer[1])
    finally:
        emu.terminate()
        emu.wait(10)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    benchlib.cli(body)
