#!/usr/bin/env python3
"""Whole `support-bundler create` runs over SSH: the release executable, the
supervisor emulator and real OpenSSH servers on loopback as the nodes, for
clusters of 3 and 12 nodes at batch sizes 1, 4 and 12, each run a fresh
process. Every archive must hold one entry per node and the two cluster-wide
entries. Prints the wall time of each run and the speed-up of the batches
over one node at a time. Skips (status 0) where the servers cannot run.

    runs_bench.py CLUSTER_BINARY
"""

import glob
import os
import subprocess
import sys
import tarfile
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "cluster"))
from support_bundle_test import Failed, make_cluster, nodes_and_session, use_nodes  # noqa: E402

SIZES = (3, 12)
BATCHES = (1, 4, 12)


def main():
    binary = os.path.abspath(sys.argv[1])
    with nodes_and_session(binary, max(SIZES)) as (d, nodes, s):
        use_nodes(s, nodes)
        addresses = [n["address"] for n in nodes["servers"]]
        for n in SIZES:
            make_cluster(s, addresses[:n], nodes["password"], name="r%d" % n, workers=n - 1)
        print("%-6s %6s %10s %9s" % ("nodes", "batch", "wall s", "speed-up"))
        for n in SIZES:
            first = None
            for b in BATCHES:
                out = tempfile.mkdtemp(dir=d)
                start = time.monotonic()
                p = subprocess.run([binary, "support-bundler", "create", "-c", "r%d" % n, "-n", "team-x",
                                    "-o", out, "-b", str(b), "--channel", "ssh", "-k", s.kubeconfig],
                                   env=s.env, cwd=s.dir, stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, timeout=1200)
                wall = time.monotonic() - start
                if p.returncode != 0:
                    raise Failed("%d nodes, batch %d: status %d\n%s" % (n, b, p.returncode, p.stderr[-2000:]))
                archive = glob.glob(os.path.join(out, "*.tar.gz"))[0]
                with tarfile.open(archive, "r:gz") as t:
                    count = len(t.getmembers())
                if count != n + 2:
                    raise Failed("%d nodes, batch %d: %d entries" % (n, b, count))
                first = first or wall
                print("%-6d %6d %10.1f %8.1fx" % (n, b, wall, first / wall), flush=True)


if __name__ == "__main__":
    try:
        main()
    except Failed as f:
        print("FAIL " + str(f))
        sys.exit(1)
