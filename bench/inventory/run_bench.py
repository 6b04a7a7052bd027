#!/usr/bin/env python3
"""The inventory client against the emulated management server's deeper inventory.

    run_bench.py VQ_INVENTORY [--vms N]

`vq-inventory` in a fresh process: log in, resolve `dc1` and `dc2` by name, read
their regions and zones (tags), list their virtual machines (N spread over the
zone clusters, each named by its inventory path) and look every hundredth up
again by path. Prints the requests, wall time, client CPU and peak memory, the
emulator's own serving time apart from the rest, and the listings' and the
lookups' shares of the wall time. There is no peer to compare
with; the listing is checked against what the emulator holds.
"""
import argparse
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import benchlib  # noqa: E402

OWN_VMS = 10  # the deeper inventory's own machines, all in dc1


def body(args):
    if not os.access(args.binary, os.X_OK):
        raise benchlib.Failed("%s is not built (./dev build release vq-inventory)" % args.binary)
    tmp = tempfile.mkdtemp(prefix="inventory-bench-")
    emu = benchlib.ManagementServer(tmp, "--deep", "--vms", str(args.vms), "--task-step", "0")
    try:
        url, tp = emu.base + "/sdk", emu.info["sha256"]
        out = os.path.join(tmp, "out")
        before = emu.control("GET", "/_control/stats")
        wall, cpu, peak, status = benchlib.fresh([args.binary, url, tp, "dc1", "dc2"], out=out,
                                                 stderr=None)
        after = emu.control("GET", "/_control/stats")
        with open(out) as f:
            text = f.read()
        if status != 0:
            raise benchlib.Failed("vq-inventory exited with status %d" % status)
        got = json.loads(text)
        want_vms = args.vms + OWN_VMS
        # The zone clusters take the machines round-robin: two in dc1, one in dc2.
        in_dc2 = len(range(2, args.vms, 3))
        want_resolved = -(-(want_vms - in_dc2) // 100) + -(-in_dc2 // 100)
        if got["vms"] != want_vms or got["resolved"] != want_resolved or got["regions"] != 2:
            raise benchlib.Failed("listed %s, want %d VMs, %d lookups and 2 regions" % (text.strip(), want_vms,
                                                                                        want_resolved))
        requests = after["requests"] - before["requests"]
        busy = after["busySeconds"] - before["busySeconds"]
        print("inventory over %d VMs in 2 datacenters (%d regions, %d zones, %d lookups by path):"
              % (want_vms, got["regions"], got["zones"], got["resolved"]))
        print("  %d requests (%.1f per VM), %.2f s wall, %.2f s client CPU, %.1f MiB peak"
              % (requests, requests / want_vms, wall, cpu, peak / 1024))
        print("  emulator serving %.2f s of the wall time; the rest (client, transport) %.2f s"
              % (busy, max(0.0, wall - busy)))
        print("  of the wall time: the listings %.2f s, the lookups by path (the finder) %.2f s"
              % (got["listSeconds"], got["lookupSeconds"]))
        benchlib.goal("at most 2 requests per VM, the listing within 10 s",
                      requests <= 2 * want_vms and got["listSeconds"] <= 10)
    finally:
        emu.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("binary")
    p.add_argument("--vms", type=int, default=int(os.environ.get("INVENTORY_BENCH_VMS", 10000)))
    args = p.parse_args()
    benchlib.main(lambda: body(args))


if __name__ == "__main__":
    main()
