#!/usr/bin/env python3
"""Guest file transfers through the emulated management server's host listener.

    run_bench.py GUEST_TRANSFER

A 1 GiB upload into a virtual machine's guest and a 1 GiB download from it, each by a fresh
`guest-transfer` process (log in, find the VM, initiate, TransferURL, streamed PUT or GET,
local file to local file) beside curl moving the same bytes to and from the same listener
in the same run; five rounds, the sides taking turns going first. The emulator's digests of
the uploads and the digests of the downloaded files show that both sides did the same work. Peak memory of the
fresh process at 64 MiB and at 1 GiB shows whether it is flat in the size.
Goals: at least curl's throughput; memory flat in the size.
A missing peer fails the run (status 1); a missed goal prints "not met".
"""
import hashlib
import json
import os
import shutil
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "common"))
import benchlib  # noqa: E402

GIB = int(os.environ.get("GUESTOPS_BENCH_BYTES", 1 << 30))
SMALL = 64 << 20
REPEAT = 5
VM_PATH = "/DC1/vm/web-01"
USER, PASSWORD = "admin", "secret"


def pattern_file(path, size):
    block = bytes(((i * 131) >> 3) & 0xFF for i in range(2048)) * 512
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= len(block)


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            h.update(piece)
    return h.hexdigest()


def mib_s(nbytes, secs):
    return nbytes / (1 << 20) / secs


def body(args):
    tool = os.path.abspath(args.binary)
    curl = benchlib.need("curl", "curl")
    tmp = tempfile.mkdtemp(prefix="guestops-bench-")
    emu = benchlib.ManagementServer(tmp, "--demo")
    try:
        run(tool, curl, tmp, emu)
    finally:
        emu.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def run(tool, curl, tmp, emu):
    out = os.path.join(tmp, "out")
    env = dict(os.environ, GUEST_BENCH_USER=USER, GUEST_BENCH_PASSWORD=PASSWORD)
    vm = next(e["ref"].split(":", 1)[1] for e in emu.control("GET", "/_control/inventory")["items"]
              if e["path"] == VM_PATH)
    ours_cmd = [tool, emu.base + "/sdk", emu.info["sha256"], VM_PATH]

    alone = {"upload": float("inf"), "download": float("inf")}   # the transfer without the session set-up

    def ours(mode, src, dst):
        wall, _, peak, status = benchlib.fresh(ours_cmd + [mode, src, dst], out=out, env=env)
        if status != 0:
            raise benchlib.Failed("guest-transfer %s failed (status %d)" % (mode, status))
        with open(out) as f:
            said = dict(kv.split("=") for kv in f.read().split())
        if int(said["bytes"]) == GIB:
            alone[mode] = min(alone[mode], float(said["seconds"]))
        return wall, peak

    def curl_run(direction, guest_path, local, size=0):
        u = urllib.parse.urlsplit(emu.control("POST", "/_control/guest/transfer", {
            "vm": vm, "path": guest_path, "direction": direction, "size": size})["url"])
        # The host's one management address, as the library finds it.
        argv = [curl, "-sS", "-k", "--resolve", "%s:%d:127.0.0.1" % (u.hostname, u.port), "-o",
                os.devnull if direction == "put" else local, "-w", "%{http_code}"]
        argv += ["-T", local] if direction == "put" else []
        wall, _, _, status = benchlib.fresh(argv + [u.geturl()], out=out)
        with open(out) as f:
            code = f.read().strip()
        if status != 0 or code != "200":
            raise benchlib.Failed("curl %s failed (status %d, HTTP %s)" % (direction, status, code))
        return wall

    def guest_file(guest_path):
        key = "/folder/guest/%s%s" % (vm, guest_path)
        return next((f for f in emu.control("GET", "/_control/guest")["files"] if f["key"] == key), None)

    # Upload: the same local file from both sides.
    up = os.path.join(tmp, "up.bin")
    pattern_file(up, GIB)
    want = sha256_file(up)
    up_ours, up_curl = [], []
    up_peak = 0
    for i in range(REPEAT):
        for side in benchlib.turns(i):
            if side == "ours":
                wall, peak = ours("upload", up, "/bench/ours.bin")
                up_ours.append(wall)
                up_peak = max(up_peak, peak)
            else:
                up_curl.append(curl_run("put", "/bench/curl.bin", up, GIB))
    got = [guest_file("/bench/ours.bin"), guest_file("/bench/curl.bin")]
    if any(g is None or g["bytes"] != GIB or g["sha256"] != want for g in got):
        raise benchlib.Failed("the uploads differ: %s, want %d bytes %s" % (json.dumps(got), GIB, want))

    # Download: a registered guest file of the same size, into local files on both sides.
    want = emu.control("POST", "/_control/files", {"path": "/folder/guest/%s/bench/down.bin" % vm, "size": GIB,
                                         "seed": 7, "digest": True})["sha256"]
    down = os.path.join(tmp, "down.bin")
    dn_ours, dn_curl = [], []
    dn_peak = 0
    for i in range(REPEAT):
        sums = {}
        for side in benchlib.turns(i):
            if side == "ours":
                wall, peak = ours("download", "/bench/down.bin", down)
                dn_ours.append(wall)
                dn_peak = max(dn_peak, peak)
            else:
                dn_curl.append(curl_run("get", "/bench/down.bin", down))
            sums[side] = sha256_file(down)
            os.remove(down)
        if sums["ours"] != want or sums["peer"] != want:
            raise benchlib.Failed("the downloads differ: ours %s, curl %s, want %s" % (sums["ours"], sums["peer"], want))

    # The same through a file of 64 MiB: the peak should not grow with the size.
    small = os.path.join(tmp, "small.bin")
    pattern_file(small, SMALL)
    _, small_up_peak = ours("upload", small, "/bench/small.bin")
    os.remove(up)
    _, small_dn_peak = ours("download", "/bench/small.bin", os.path.join(tmp, "small-down.bin"))
    if sha256_file(os.path.join(tmp, "small-down.bin")) != sha256_file(small):
        raise benchlib.Failed("the 64 MiB round trip changed the bytes")

    print("%-24s %12s %12s %14s %14s" % ("%d MiB, median of %d" % (GIB >> 20, REPEAT), "library", "curl",
                                         "peak 64 MiB", "peak %d MiB" % (GIB >> 20)))
    for what, o, c, sp, p in (("guest upload", up_ours, up_curl, small_up_peak, up_peak),
                              ("guest download", dn_ours, dn_curl, small_dn_peak, dn_peak)):
        print("%-24s %7.0f MiB/s %6.0f MiB/s %10.1f MiB %10.1f MiB" % (
            what, mib_s(GIB, benchlib.stats(o)[0]), mib_s(GIB, benchlib.stats(c)[0]), sp / 1024, p / 1024))
        print("%-24s wall s: library %s, curl %s; library/curl round by round %s" % (
            "", benchlib.describe(o), benchlib.describe(c), benchlib.describe(benchlib.paired(o, c), fmt="%.2f")))
    print("(wall time of a fresh process each: log in, find the VM, initiate, transfer, log out; curl: the "
          "transfer. The transfer alone: upload %.0f MiB/s, download %.0f MiB/s)"
          % (mib_s(GIB, alone["upload"]), mib_s(GIB, alone["download"])))
    benchlib.goal("at least curl's throughput (median)", benchlib.stats(up_ours)[0] <= benchlib.stats(up_curl)[0]
                  and benchlib.stats(dn_ours)[0] <= benchlib.stats(dn_curl)[0])
    flat = up_peak <= small_up_peak + 4096 and dn_peak <= small_dn_peak + 4096 and max(up_peak, dn_peak) < 64 * 1024
    benchlib.goal("memory flat in the size (1 GiB peak within 4 MiB of the 64 MiB one, under 64 MiB)", flat)


if __name__ == "__main__":
    benchlib.cli(body)
