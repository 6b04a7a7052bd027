#!/usr/bin/env python3
"""Answers without end: what a fresh process holds when a server never stops sending.

    run_bench.py CLUSTER_BINARY SOAP_PROBE [--runs N]

Each case runs N times as a fresh process against a fake server that streams without end,
and must end with status 1 and its one error line; it prints the median wall time and the
peak memory (RSS of the whole process), beside the limit that stopped it:
1. `cluster list -A` on the supervisor emulator whose Cluster list never ends (distinct items,
   in chunks, then under a Content-Length of 10^15): the list's item limit stops it.
2. `cluster get` whose Cluster answer never ends: the body limit stops it (the body is held).
3. `soap-probe about` whose SOAP reply never ends: the body limit stops it (held).
A run that ends any other way fails the benchmark (status 1).

The peers meet the same servers in the same run: kubectl for the two Kubernetes answers and
curl for the SOAP reply, each watched until it ends, holds more than PEER_CAP or has run
PEER_SECONDS (a peer without a limit is stopped there and shown as still running). A missing
peer fails the benchmark.
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import benchlib  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.TOP, "tests", "cluster"))
from user_session import Session  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.TOP, "tests", "fakes"))
import fakehttp  # noqa: E402

MIB = 1 << 20
BODY_LIMIT = 512 * MIB    # http::kMaxBodyBytes
ITEM_LIMIT = 1 << 20      # client::kMaxListItems
PEER_CAP = 2048 * MIB     # a peer holding more is stopped: it has no limit of its own below it
PEER_SECONDS = 20
CLUSTERS = "/apis/cluster.x-k8s.io/v1beta2/clusters"
BIG = "/apis/cluster.x-k8s.io/v1beta2/namespaces/fleet-0/clusters/big"


def measure(name, argv, env, cwd, want, limit, runs):
    """Runs argv `runs` times; Failed unless each ends with status 1 and the one line `want`."""
    walls, peak = [], 0
    for _ in range(runs):
        with tempfile.TemporaryFile(mode="w+") as err:
            wall, _, kib, status = benchlib.fresh(argv, env=env, cwd=cwd, stderr=err)
            err.seek(0)
            text = err.read()
        if status != 1 or text.count("\n") != 1 or not text.rstrip("\n").endswith(want):
            raise benchlib.Failed("%s: status %d, %r (want status 1 and one line ending %r)"
                                  % (name, status, text[-300:], want))
        walls.append(wall)
        peak = max(peak, kib)
    print("  %-46s %6.2f s   peak %7.1f MiB   (%s)" % (name, statistics.median(walls), peak / 1024.0, limit))
    return peak


def rss_kib(pid):
    """The resident set of a live process, in KiB (0 once it is gone)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def peer(name, argv, env=None, cwd=None):
    """Runs a peer against the same endless answer and watches it: how it ended (its status,
    or stopped at the memory cap or the time limit), its wall time and its peak RSS."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    peak, how = 0, None
    while proc.poll() is None:
        peak = max(peak, rss_kib(proc.pid))
        wall = time.monotonic() - start
        if peak * 1024 > PEER_CAP or wall > PEER_SECONDS:
            how = "still running, stopped at %s" % ("the memory cap" if peak * 1024 > PEER_CAP else
                                                     "%d s" % PEER_SECONDS)
            proc.send_signal(signal.SIGKILL)
            break
        time.sleep(0.05)
    proc.wait()
    wall = time.monotonic() - start
    if how is None:
        how = "ended with status %d" % proc.returncode
    print("  %-46s %6.2f s   peak %7.1f MiB   (%s)" % (name, wall, peak / 1024.0, how))
    return peak


def body(args):
    cluster, probe = os.path.abspath(args.binary), os.path.abspath(args.soap_probe)
    kubectl, curl = benchlib.need("kubectl", "kubectl"), benchlib.need("curl", "curl")
    print("runs per case: %d; the limits: %d MiB a body, %d items a streamed list"
          % (args.runs, BODY_LIMIT // MIB, ITEM_LIMIT))
    with Session(cluster, ["--no-controllers", "--fleet", "big:1:1"]) as s:
        for form in ("chunked", "length"):
            s.control("POST", "faults", {"path": CLUSTERS, "endless": form, "count": -1})
            ours = measure("cluster list -A, endless list (%s)" % form, [cluster, "list", "-A"], s.env, s.dir,
                           "the list holds more than %d items" % ITEM_LIMIT, "item limit", args.runs)
            theirs = peer("kubectl get clusters -A, the same list", [kubectl, "get", "clusters.cluster.x-k8s.io",
                          "-A"], s.env, s.dir)
            print("  ours / peer peak: %.2f" % (ours / max(theirs, 1)))
            s.control("DELETE", "faults")
        s.control("POST", "faults", {"path": BIG, "endless": "length", "count": -1})
        peak = measure("cluster get, endless answer (length)", [cluster, "get", "big", "-n", "fleet-0"], s.env, s.dir,
                       "body exceeds %d bytes" % BODY_LIMIT, "body limit", args.runs)
        print("  peak / body limit: %.2f" % (peak * 1024.0 / BODY_LIMIT))
        theirs = peer("kubectl get cluster big, the same answer", [kubectl, "get", "clusters.cluster.x-k8s.io",
                      "big", "-n", "fleet-0"], s.env, s.dir)
        print("  ours / peer peak: %.2f" % (peak / max(theirs, 1)))
    with fakehttp.endless_soap_server() as url:
        peak = measure("soap-probe about, reply without end", [probe, "--url", url, "about"], None, None,
                       "body exceeds %d bytes" % BODY_LIMIT, "body limit", args.runs)
        print("  peak / body limit: %.2f" % (peak * 1024.0 / BODY_LIMIT))
        # curl writes the reply out rather than holding it; --max-filesize is its limit.
        theirs = peer("curl --max-filesize 512M, the same reply", [curl, "-s", "-o", os.devnull, "--max-filesize",
                      str(BODY_LIMIT), "-H", "Content-Type: text/xml", "-d", "<x/>", url])
        print("  ours / peer peak: %.2f" % (peak / max(theirs, 1)))


if __name__ == "__main__":
    import argparse
    p = argparse.ArgumentParser()
    p.add_argument("binary")
    p.add_argument("soap_probe")
    p.add_argument("--runs", type=int, default=3)
    a = p.parse_args()
    benchlib.main(lambda: body(a))
