#!/usr/bin/env python3
"""`support-bundler create` on the default channel, interrupted while a request of the
temporary user's set-up is in flight: the management-server emulator holds the request
back (a fault rule with a delay, which then runs the call as usual), and SIGINT or SIGTERM
arrives while it waits. The server finishes the call after the signal; once it has, no
user, role or permission of the run may be on it, and nothing of the run on the guests.
A run after the interrupted ones succeeds.

The set-up's requests are those a clean run sends before its first guest operation, found
from the emulator's request log.

    cleanup_e2e_test.py CLUSTER_BINARY            each request once, INT and TERM in turn (CI)
    cleanup_e2e_test.py CLUSTER_BINARY --runs 10  ten runs per request and signal, with figures
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guestops_e2e_test import Mgmt, Failed, command, expect, guest_leftovers, make_cluster, node_plays  # noqa: E402
from user_session import Session  # noqa: E402


def setup_requests(s, m, d):
    """(method, path, skip) of each request of a clean run before its first guest operation."""
    m.control("DELETE", "requests")
    out = tempfile.mkdtemp(dir=d)
    p = subprocess.run(command(s, m, out), env=s.env, cwd=s.dir, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=300)
    expect(p.returncode == 0, "clean run: status %d\n%s" % (p.returncode, p.stderr[-3000:]))
    calls = []
    for e in m.control("GET", "requests")["items"]:
        method = e.get("method") or ""
        if "Guest" in method:
            break
        if not method or e["transport"] == "http":
            continue
        # The emulator counts a rule's skips among the calls its method and path prefix match.
        skip = sum(1 for c in calls if c[0] == method and c[1].startswith(e["path"]))
        calls.append((method, e["path"], skip))
    expect(any(c[0] == "CreateLocalPersonUser" for c in calls) and any(c[0] == "AddAuthorizationRole" for c in calls),
           "the set-up's requests were not found: %s" % calls)
    return calls


def interrupted_run(s, m, d, vms, call, sig, delay):
    """One run signalled while CALL is held back; (seconds from the signal to the end, what was left)."""
    method, path, skip = call
    before = guest_leftovers(m, vms)
    m.control("DELETE", "faults")
    m.control("POST", "faults", {"method": method, "path": path, "skip": skip, "delay": delay})
    out = tempfile.mkdtemp(dir=d)
    proc = subprocess.Popen(command(s, m, out), env=s.env, cwd=s.dir, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = []
    reader = threading.Thread(target=lambda: err.append(proc.stderr.read()), daemon=True)
    reader.start()
    try:
        deadline = time.monotonic() + 60
        # The rule is used up once the request is in the server's hands.
        while m.control("GET", "faults")["items"]:
            expect(proc.poll() is None and time.monotonic() < deadline,
                   "%s#%d was never sent (status %s)" % (method, skip, proc.poll()))
            time.sleep(0.01)
        held = time.monotonic()
        proc.send_signal(sig)
        status = proc.wait(60)
        took = time.monotonic() - held
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    reader.join(10)
    expect(status == 1, "%s during %s#%d: status %d\n%s" % (sig.name, method, skip, status,
                                                              (err[0] if err else b"")[-2000:].decode(errors="replace")))
    # Whatever the server still does with the held request is done by now.
    time.sleep(max(0.0, held + delay + 0.5 - time.monotonic()))
    left = m.leftovers() + ["%s: %s" % (vm, [p for p in paths if p not in before.get(vm, [])])
                            for vm, paths in sorted(guest_leftovers(m, vms).items()) if paths != before.get(vm)]
    if left:
        # The next run starts clean.
        m.control("DELETE", "identity")
    return took, left


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--runs", type=int, default=0, help="runs per request and signal (0: each request once)")
    ap.add_argument("--delay", type=float, default=1.5, help="seconds the server holds the request back")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    sigs = [signal.SIGINT, signal.SIGTERM]
    with tempfile.TemporaryDirectory() as d:
        m = Mgmt(d)
        try:
            with Session(binary, ["--speed", "20ms"]) as s:
                vms = make_cluster(s)
                node_plays(m, vms)
                calls = setup_requests(s, m, d)
                plan = ([(c, sig, args.runs) for c in calls for sig in sigs] if args.runs
                        else [(c, sigs[i % 2], 1) for i, c in enumerate(calls)])
                failures = []
                for call, sig, runs in plan:
                    times, bad = [], []
                    for _ in range(runs):
                        took, left = interrupted_run(s, m, d, vms, call, sig, args.delay)
                        times.append(took)
                        if left:
                            bad.append(left)
                    name = "%s#%d %s" % (call[0], call[2], call[1])
                    print("%-4s %-60s %s: %d/%d runs left nothing, signal to end %.1f-%.1f s%s" % (
                        "ok" if not bad else "FAIL", name, sig.name, runs - len(bad), runs, min(times),
                        max(times), "" if not bad else "; left: %s" % bad[0]), flush=True)
                    if bad:
                        failures.append("%s %s: %s" % (name, sig.name, bad[0]))
                expect(not failures, "interrupted runs left objects:\n  " + "\n  ".join(failures))

                # A run after the interrupted ones goes through and leaves nothing.
                m.control("DELETE", "faults")
                out = tempfile.mkdtemp(dir=d)
                p = subprocess.run(command(s, m, out), env=s.env, cwd=s.dir, stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, timeout=300)
                expect(p.returncode == 0, "the run after the interrupted ones: status %d\n%s" % (
                    p.returncode, p.stderr[-3000:]))
                expect(m.leftovers() == [] and guest_leftovers(m, vms) == {},
                       "the run after the interrupted ones left %s %s" % (m.leftovers(), guest_leftovers(m, vms)))
                print("ok   a run after the interrupted ones succeeds and leaves nothing")
        finally:
            m.stop()


if __name__ == "__main__":
    try:
        main()
    except Failed as f:
        print("FAIL " + str(f))
        sys.exit(1)
