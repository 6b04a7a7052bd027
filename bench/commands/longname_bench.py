#!/usr/bin/env python3
"""`cluster list -A` over a list answer whose one cluster's name is long: 4 MiB and 16 MiB,
beside a normal answer (one cluster, prod-1), each on a supervisor emulator of its own and each
run a fresh process; the peer figure is the JSON library alone parsing the same Cluster list
answer (json-conformance on that one file, a fresh process too). The runs take turns, round by
round. Prints the best and median wall and CPU time and the peak memory of each, the CPU time
per MiB of the name, and the ratio of the CPU times 16 MiB / 4 MiB: about 4x when the cost grows
with the length, about 16x when it grows with its square. Fails when a list does not show the
cluster, whole, in its row. Goal: the list's ratio at most 6x (1.5 times linear).

    longname_bench.py CLUSTER_BINARY [--runs N] [--json-conformance BINARY]
"""

import argparse
import os
import shutil
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import benchlib  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.TOP, "tests", "cluster"))
sys.path.insert(0, os.path.join(benchlib.TOP, "tests", "fakes"))
from emulator import fleet  # noqa: E402
from user_session import Session  # noqa: E402

NAMESPACE = "team-a"
SIZES = [("normal", 0), ("4 MiB", 4), ("16 MiB", 16)]


def name_of(mib):
    """The cluster's name: prod-1, or MiB mebibytes of letters."""
    return "prod-1" if mib == 0 else ("moltrix" * ((mib << 20) // 7 + 1))[:mib << 20]


def listed(out, name):
    """None when the list shows the cluster in a row of its own, else what is wrong."""
    rows = [line.split() for line in out.decode("utf-8", "replace").splitlines()]
    if not rows or rows[0][:2] != ["NAME", "NAMESPACE"]:
        return "no header row"
    if [r[:2] for r in rows[1:] if r] != [[name, NAMESPACE]]:
        return "the rows are not the one cluster %s... in %s" % (name[:20], NAMESPACE)
    return None


def list_answer(s, path):
    """The bytes the emulator answers to a Cluster list at PATH, as the plug-in read it."""
    req = urllib.request.Request(s.server + path, headers={"Authorization": "Bearer " + s.admin_token})
    with urllib.request.urlopen(req, context=s.tls, timeout=120) as r:
        return r.read()


def body(args):
    binary = os.path.abspath(args.binary)
    parser = os.path.abspath(args.json_conformance or os.path.join(os.path.dirname(binary), "json-conformance"))
    if not os.access(parser, os.X_OK):
        raise benchlib.Failed("the JSON parser %s is not built (./dev build release)" % parser)
    runs = max(args.runs, benchlib.ROUNDS)
    tmp = tempfile.mkdtemp(prefix="bench-longname-")
    sessions = []
    try:
        rows = []  # (label, kind, MiB, argv, env, output check)
        for label, mib in SIZES:
            s = Session(binary, ["--no-controllers"])
            sessions.append(s)
            name = name_of(mib)
            s.control("POST", "objects", fleet.cluster_objects(NAMESPACE, name, 0)[0])
            s.control("DELETE", "requests")
            out = os.path.join(tmp, "list.out")
            _, _, _, status = benchlib.fresh([binary, "list", "-A"], out=out, env=s.env, cwd=s.dir)
            paths = [r["path"] for r in s.control("GET", "requests")["items"] if r["path"].endswith("/clusters")]
            if status != 0 or not paths:
                raise benchlib.Failed("list -A over the %s answer: exit status %d, Cluster lists read %s"
                                      % (label, status, paths))
            rows.append(("cluster list -A, %s name" % label, "list", mib, [binary, "list", "-A"], s.env,
                         lambda text, name=name: listed(text, name)))
            if mib:
                folder = os.path.join(tmp, "answer-%d" % mib)
                os.makedirs(folder)
                with open(os.path.join(folder, "y_list.json"), "wb") as f:
                    f.write(list_answer(s, paths[0]))
                rows.append(("JSON parse alone, %s answer" % label, "parse", mib, [parser, folder], None,
                             lambda text: None if b"1 passed, 0 failed" in text else "not parsed: %r" % text[-200:]))
        print("bench: cluster list -A over one cluster whose name is long, %d fresh runs each, taking turns"
              % runs)
        out = os.path.join(tmp, "out")
        walls, cpus, peaks = [[] for _ in rows], [[] for _ in rows], [0] * len(rows)
        for round_ in range(runs + 1):  # the first round warms the page cache and the emulators
            order = list(range(len(rows)))
            if round_ % 2:
                order.reverse()
            for i in order:
                label, _, _, argv, env, check = rows[i]
                wall, cpu, kib, status = benchlib.fresh(argv, out=out, env=env, cwd=tmp)
                with open(out, "rb") as f:
                    problem = "exit status %d" % status if status else check(f.read())
                if problem:
                    raise benchlib.Failed("%s: %s" % (label, problem))
                if round_:
                    walls[i].append(wall)
                    cpus[i].append(cpu)
                    peaks[i] = max(peaks[i], kib)
        for i, (label, _, mib, _, _, _) in enumerate(rows):
            med, best, _ = benchlib.stats(cpus[i])
            per = "  CPU s per MiB: median %.3f" % (med / mib) if mib else ""
            print("  %-36s wall best %.3f median %.3f  CPU best %.3f median %.3f  %7.1f MiB%s"
                  % (label, min(walls[i]), benchlib.stats(walls[i])[0], best, med, peaks[i] / 1024.0, per))
        (small_label, small), (large_label, large) = SIZES[1:]
        cpu_of = {(kind, mib): cpus[i] for i, (_, kind, mib, _, _, _) in enumerate(rows)}
        ratios = {}
        for kind in ("list", "parse"):
            ratios[kind] = [y / max(x, 1e-6) for x, y in zip(cpu_of[kind, small], cpu_of[kind, large])]
            print("  %-5s CPU time %s / %s, round by round: %s (linear ~%dx, quadratic ~%dx)"
                  % (kind, large_label, small_label, benchlib.describe(ratios[kind], fmt="%.2f"), large // small,
                     (large // small) ** 2))
        benchlib.goal("list: CPU time %s / %s at most 1.5 times linear (median)" % (large_label, small_label),
                      benchlib.stats(ratios["list"])[0] <= 1.5 * large / small)
    finally:
        for s in sessions:
            s.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("binary")
    p.add_argument("--runs", type=int, default=benchlib.ROUNDS)
    p.add_argument("--json-conformance", default=None)
    args = p.parse_args()
    benchlib.main(lambda: body(args))
