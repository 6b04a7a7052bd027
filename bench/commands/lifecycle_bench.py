#!/usr/bin/env python3
"""Create and scale on the supervisor emulator, with its controllers stepping as fast as
they can (speed zero), each command a fresh process. For each: median wall time, the
client's own CPU time (user and system, which excludes time spent waiting on the
emulator or on poll intervals), peak memory and the number of requests the command
sent. Beside them, in the same run, kubectl writing the same object (create -f of the
manifest, and a JSON patch of the replica counts), which does the write alone without
any of the checks and waits.

    lifecycle_bench.py CLUSTER_BINARY [--runs N]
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
sys.path.insert(0, os.path.join(TOP, "tests", "cluster"))
from user_session import VM_CLASS, Run, Session, cluster_manifest  # noqa: E402
sys.path.insert(0, os.path.join(TOP, "bench", "common"))
import benchlib  # noqa: E402


def kubectl(s, kc, args):
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        proc = subprocess.Popen([kc] + args, env=s.env, cwd=s.dir, stdout=out, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        out.seek(0)
        return Run(os.waitstatus_to_exitcode(status), out.read().decode(), "", wall,
                   usage.ru_utime + usage.ru_stime, usage.ru_maxrss)


def measure(s, i, make, got):
    """Runs `make(i)` (returning a Run) once; adds its wall, CPU, peak and request count to got."""
    s.clear_requests()
    r = make(i)
    if r.status != 0:
        raise RuntimeError("exit status %d: %s%s" % (r.status, r.out, r.err))
    sent = s.requests()
    workload = sum(1 for r in sent if r["server"] is not None)
    if workload:
        print("    (run %d: %d of %d requests to the new workload cluster)" % (i + 1, workload, len(sent)))
    got["walls"].append(r.wall)
    got["cpus"].append(r.cpu)
    got["peak"] = max(got["peak"], r.peak_kib)
    got["counts"].append(len(sent))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("binary")
    p.add_argument("--runs", type=int, default=benchlib.ROUNDS)
    args = p.parse_args()
    args.runs = max(args.runs, benchlib.ROUNDS)
    kc = shutil.which("kubectl")
    if not kc:
        print("FAILED: the peer kubectl is missing (install kubectl)")
        return 1
    # The session runs commands from its own folder.
    with Session(os.path.abspath(args.binary), ["--demo", "--speed", "0"]) as s:
        s.control("POST", "objects", [VM_CLASS])
        for i in range(args.runs):
            s.write("ours-%d.yaml" % i, cluster_manifest("ours-%d" % i, "v1.31.0+build.1"))
            s.write("peer-%d.yaml" % i, cluster_manifest("peer-%d" % i, "v1.31.0+build.1"))
        kubectl(s, kc, ["get", "clusters.cluster.x-k8s.io", "-A"])  # kubectl's discovery cache
        # The kubectl on the PATH may be a dispatcher that execs a versioned binary: time that one.
        kc = benchlib.exec_target([kc, "get", "clusters.cluster.x-k8s.io", "-A"], env=s.env)
        print("kubectl runs %s" % kc)
        rows = [
            ("cluster create --yes", lambda i: s.cluster(["create", "-f", "ours-%d.yaml" % i, "--yes"])),
            ("kubectl create -f", lambda i: kubectl(s, kc, ["create", "-f", "peer-%d.yaml" % i])),
            ("cluster scale -c N -w N",
             lambda i: s.cluster(["scale", "ours-0", "-n", "team-a", "-c", str(3 + 2 * (i % 2)),
                                  "-w", str(2 + i)])),
            ("kubectl patch (replica counts)",
             lambda i: kubectl(s, kc, ["patch", "clusters.cluster.x-k8s.io", "peer-0", "-n", "team-a",
                                       "--type", "json", "-p", json.dumps([
                                           {"op": "replace", "path": "/spec/topology/controlPlane/replicas",
                                            "value": 3 + 2 * (i % 2)},
                                           {"op": "replace",
                                            "path": "/spec/topology/workers/machineDeployments/0/replicas",
                                            "value": 2 + i}])])),
        ]
        print("bench: create and scale on the emulator (controllers at speed zero), %d fresh runs "
              "each, the rows taking turns: wall (median, best, spread), median client CPU, peak memory, "
              "requests" % args.runs)
        got = [{"walls": [], "cpus": [], "peak": 0, "counts": []} for _ in rows]
        for i in range(args.runs):
            for (_, make), g in zip(rows, got):
                measure(s, i, make, g)
        for (label, _), g in zip(rows, got):
            print("  %-32s wall s %s  %6.3f s CPU  %6.1f MiB  %4d requests"
                  % (label, benchlib.describe(g["walls"]), statistics.median(g["cpus"]), g["peak"] / 1024.0,
                     statistics.median(g["counts"])))
        print("  the work differs: kubectl writes the same object alone; the plug-in also checks the "
              "manifest and its cluster class first and waits until the change has settled")
    return 0


if __name__ == "__main__":
    sys.exit(main())
