#!/usr/bin/env python3
"""The management-API client against the emulated management server.

    run_bench.py SOAP_PROBE SOAP_TRANSFER

1. `soap-probe list VirtualMachine name runtime.powerState config.hardware.numCPU`
   over 10,000 VMs: requests, wall time, client CPU, peak memory (a fresh process).
2. An upload and a download of 1 GiB through the library, beside curl moving
   the same bytes in the same run (the emulator's digests show both sides
   did the same work; both check the server's certificate; the two sides
   take turns going first). Beside the times: each side's CPU and the emulator's CPU over
   the wall time (near 1 on a download: the emulator, not the client, sets the pace; an
   upload's digest runs on a thread of its own, so there it may pass 1).
   Goals: at least curl's throughput; memory flat in the size.
A missing peer fails the run (status 1); a missed goal prints "not met".
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "common"))
import benchlib  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
GIB = int(os.environ.get("SOAP_BENCH_BYTES", 1 << 30))  # 1 GiB; smaller for a quick check
OUT = ""  # where a timed process's standard output goes
REPEAT = benchlib.ROUNDS
VMS = int(os.environ.get("SOAP_BENCH_VMS", 10000))
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"  # what libcurl trusts by default here


def timed(cmd, env=None):
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        out = os.open(OUT, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.dup2(out, 1)
        os.dup2(devnull, 2)
        os.execvpe(cmd[0], cmd, env or os.environ)
    _, status, ru = os.wait4(pid, 0)
    wall = time.monotonic() - start
    with open(OUT) as f:
        out = f.read()
    if status != 0:
        sys.exit("bench: %s failed (status %d): %s" % (os.path.basename(cmd[0]), status, out.strip()))
    return out, wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss


def timed_busy(emu, cmd, load):
    """timed(cmd), adding to LOAD the client's CPU seconds and the emulator's CPU seconds
    over the wall time (all its threads: an upload's digest runs beside the connection)."""
    before = emu.cpu()
    out, wall, cpu, rss = timed(cmd)
    load["client"].append(cpu)
    load["emulator"].append((emu.cpu() - before) / wall)
    return out, wall, cpu, rss


def trust_bundle(tmp, server_cert):
    """A CA file of the system's trusted certificates and SERVER_CERT."""
    path = os.path.join(tmp, "trust.pem")
    with open(path, "w") as out:
        for src in (SYSTEM_BUNDLE, server_cert):
            if os.path.exists(src):
                with open(src) as f:
                    out.write(f.read().rstrip("\n") + "\n")
    return path


def mib_s(nbytes, secs):
    return nbytes / (1 << 20) / secs


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    probe, transfer = sys.argv[1], sys.argv[2]
    curl = shutil.which("curl")
    if curl is None:
        print("bench: curl (the peer) is missing")
        return 1
    global OUT
    tmp = tempfile.mkdtemp(prefix="soap-bench-")
    OUT = os.path.join(tmp, "out")
    emu = benchlib.ManagementServer(tmp, "--vms", str(VMS), "--page-size", "1000")
    try:
        tp = emu.info["sha256"]
        url = emu.base + "/sdk"
        env = dict(os.environ, BENCH_PW="secret")
        before = emu.control("GET", "/_control/stats")["requests"]
        out, wall, cpu, rss = timed([probe, "--url", url, "--thumbprint", tp, "--user", "admin",
                                     "--password-env", "BENCH_PW", "list", "VirtualMachine", "name",
                                     "runtime.powerState", "config.hardware.numCPU"], env)
        requests = emu.control("GET", "/_control/stats")["requests"] - before
        rows = json.loads(out)
        if len(rows) != VMS or any("config.hardware.numCPU" not in r for r in rows):
            sys.exit("bench: soap-probe listed %d VMs, want %d" % (len(rows), VMS))
        print("soap-probe list over %d VMs: %d requests, %.2f s wall, %.2f s client CPU, %.1f MiB peak"
              % (VMS, requests, wall, cpu, rss / 1024))

        # Our client checks the server's certificate against the system's trusted
        # certificates before it falls back to the pinned thumbprint; curl checks it
        # too, against the same bundle with the server's own certificate added.
        verify = ["--cacert", trust_bundle(tmp, emu.info["cert"])]
        # Upload: the same 1 GiB pattern from the library (generated as read) and from curl (a file).
        block = bytes(((i * 131) >> 3) & 0xFF for i in range(2048))
        path = os.path.join(tmp, "up.bin")
        with open(path, "wb") as f:
            chunk = block * 512
            for _ in range(GIB // len(chunk)):
                f.write(chunk)
        # Each side REPEAT times, alternating (the single-threaded emulator's pace
        # varies from run to run): median, best and spread.
        ours_up, curl_up = [], []
        load = {(d, side): {"client": [], "emulator": []} for d in ("upload", "download") for side in ("ours", "peer")}
        ours_rss = 0
        curl_out = ""
        for i in range(REPEAT):
            for side in benchlib.turns(i):
                if side == "ours":
                    _, w, _, r = timed_busy(emu, [transfer, "upload", emu.base + "/folder/ours.bin", tp, str(GIB)],
                                           load["upload", side])
                    ours_up.append(w)
                    ours_rss = max(ours_rss, r)
                else:
                    curl_out, w, _, _ = timed_busy(emu, [curl, "-sS", *verify, "-T", path, "-o", os.devnull, "-w",
                                                         "%{http_code}", emu.base + "/folder/curl.bin"],
                                                   load["upload", side])
                    curl_up.append(w)
        os.remove(path)
        ups = {u["path"]: u for u in emu.control("GET", "/_control/files")["uploads"]}
        if ups["/folder/ours.bin"]["sha256"] != ups["/folder/curl.bin"]["sha256"] or \
                ups["/folder/ours.bin"]["bytes"] != GIB or curl_out.strip() != "201":
            sys.exit("bench: the uploads differ: %s" % json.dumps(ups))
        up_ours, up_curl = mib_s(GIB, benchlib.stats(ours_up)[0]), mib_s(GIB, benchlib.stats(curl_up)[0])

        # Download: a registered 1 GiB file; both sides' bytes are checked.
        want = emu.control("POST", "/_control/files", {"path": "/folder/down.bin", "size": GIB, "seed": 7,
                                                       "digest": True})["sha256"]
        # The timed runs discard the bytes on both sides; one more run of ours checks their digest.
        ours_dn, curl_dn = [], []
        dn_rss = 0
        dn_out = c_out = ""
        for i in range(REPEAT):
            for side in benchlib.turns(i):
                if side == "ours":
                    dn_out, w, _, r = timed_busy(emu, [transfer, "download", emu.base + "/folder/down.bin", tp],
                                                 load["download", side])
                    ours_dn.append(w)
                    dn_rss = max(dn_rss, r)
                else:
                    c_out, w, _, _ = timed_busy(emu, [curl, "-sS", *verify, "-o", os.devnull, "-w",
                                                      "%{size_download}", emu.base + "/folder/down.bin"],
                                                load["download", side])
                    curl_dn.append(w)
        check, _, _, _ = timed([transfer, "download", emu.base + "/folder/down.bin", tp, "verify"])
        got = dict(kv.split("=") for kv in dn_out.split())
        checked = dict(kv.split("=") for kv in check.split())
        if checked["sha256"] != want or int(got["bytes"]) != GIB or int(c_out.strip()) != GIB:
            sys.exit("bench: the downloads differ: ours %s, curl %s bytes" % (check.strip(), c_out.strip()))
        dn_ours, dn_curl = mib_s(GIB, benchlib.stats(ours_dn)[0]), mib_s(GIB, benchlib.stats(curl_dn)[0])

        print("%d MiB transfer, %d rounds taking turns (median MiB/s; wall seconds median, best, spread)"
              % (GIB >> 20, REPEAT))
        for what, o, c, om, cm, rss in (("upload", ours_up, curl_up, up_ours, up_curl, ours_rss),
                                        ("download", ours_dn, curl_dn, dn_ours, dn_curl, dn_rss)):
            print("  %-9s library %6.0f MiB/s (%s s), curl %6.0f MiB/s (%s s), library peak %.1f MiB"
                  % (what, om, benchlib.describe(o), cm, benchlib.describe(c), rss / 1024))
            print("  %-9s library/curl time round by round: %s" % (what, benchlib.describe(benchlib.paired(o, c),
                                                                                        fmt="%.2f")))
            ours_load, peer_load = load[what, "ours"], load[what, "peer"]
            print("  %-9s client CPU s median: library %.2f, curl %.2f; emulator CPU/wall median: library %.2f, "
                  "curl %.2f" % (what, benchlib.stats(ours_load["client"])[0], benchlib.stats(peer_load["client"])[0],
                                 benchlib.stats(ours_load["emulator"])[0], benchlib.stats(peer_load["emulator"])[0]))
        speed = up_ours >= up_curl and dn_ours >= dn_curl
        flat = max(ours_rss, dn_rss) < 64 * 1024
        print("goal: at least curl's throughput: %s" % ("met" if speed else "not met"))
        print("goal: memory flat in the size (under 64 MiB): %s" % ("met" if flat else "not met"))
    finally:
        emu.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
