#!/usr/bin/env python3
"""Renders 10,000 documents with the engine and with Jinja2 in one run.

usage: run_bench.py TEMPLATE_RENDER [--count N] [--repeat R]

The engine renders a YAML template that loops over a list of items loaded
from a Starlark file and an overlay that adds labels to every document; the
peer renders the same output text from an equivalent Jinja2 text template
over the same items, in a fresh Python process. The outputs must agree byte
for byte. The table gives documents per second (best CPU time of R alternating rounds) and
the peak resident memory beside the output size.
"""

import argparse
import os
import sys
import tempfile
import time

JINJA_PROGRAM = r'''
import sys, jinja2
items = [{"name": "app%d" % i, "port": i} for i in range(int(sys.argv[1]))]
tpl = jinja2.Environment(keep_trailing_newline=True).from_string(
    "{% for it in items %}{% if not loop.first %}---\n{% endif %}kind: Service\n"
    "metadata:\n  name: {{ it.name }}\n  labels:\n    app: bench\nspec:\n  port: {{ it.port }}\n{% endfor %}")
sys.stdout.write(tpl.render(items=items))
'''


def write_inputs(d, count):
    with open(os.path.join(d, "items.star"), "w") as f:
        f.write("items = [\n")
        for i in range(count):
            f.write('  {"name": "app%d", "port": %d},\n' % (i, i))
        f.write("]\n")
    with open(os.path.join(d, "tpl.yml"), "w") as f:
        f.write('#@ load("items.star", "items")\n'
                "#@ for it in items:\n---\nkind: Service\nmetadata:\n  name: #@ it[\"name\"]\n"
                "spec:\n  port: #@ it[\"port\"]\n#@ end\n")
    with open(os.path.join(d, "overlay.yml"), "w") as f:
        f.write('#@overlay/match by=lambda i, l, r: True, expects="1+"\n---\nmetadata:\n'
                "  #@overlay/match missing_ok=True\n  labels:\n    app: bench\n")


def run_once(cmd, out_path):
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        out = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.dup2(out, 1)
        try:
            os.execv(cmd[0], cmd)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed with status {code}")
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss


def summary(runs, out_path):
    with open(out_path) as f:
        text = f.read()
    return min(r[0] for r in runs), min(r[1] for r in runs), max(r[2] for r in runs), text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("template_render")
    ap.add_argument("--count", type=int, default=10000)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    # A child's peak from wait4 starts from what this driver had mapped when it
    # forked, so the driver stays small: it neither imports the peer nor keeps outputs.
    if os.system(f"{sys.executable} -c 'import jinja2' 2>/dev/null") != 0:
        print("FAILED: the peer (python3-jinja2) is missing", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as d:
        # Outputs stay outside the template folder, which would take them as templates.
        src = os.path.join(d, "in")
        os.mkdir(src)
        write_inputs(src, args.count)
        ours_cmd = [os.path.abspath(args.template_render), "-f", src]
        peer_cmd = [sys.executable, "-c", JINJA_PROGRAM, str(args.count)]
        ours_out, peer_out = os.path.join(d, "ours.txt"), os.path.join(d, "peer.txt")
        floor = run_once(["/bin/true"], os.devnull)[2]
        # Rounds alternate between the two, so load on a shared machine falls on both.
        ours_runs, peer_runs = [], []
        for _ in range(args.repeat):
            ours_runs.append(run_once(ours_cmd, ours_out))
            peer_runs.append(run_once(peer_cmd, peer_out))
        ours, peer = summary(ours_runs, ours_out), summary(peer_runs, peer_out)
    if ours[3] != peer[3]:
        print("FAILED: the outputs differ", file=sys.stderr)
        return 1
    size_kib = len(ours[3].encode()) / 1024
    print(f"{'renderer':<12} {'docs/s':>10} {'cpu s':>8} {'wall s':>8} {'peak KiB':>10} {'out KiB':>9}")
    for name, r in (("qiz", ours), ("jinja2", peer)):
        print(f"{name:<12} {args.count / r[0]:>10.0f} {r[0]:>8.3f} {r[1]:>8.3f} {r[2]:>10} {size_kib:>9.0f}")
    print(f"(a peak at or below {floor} KiB is this driver's own, inherited at fork)")
    print(f"ratio qiz/jinja2 cpu time: {ours[0] / peer[0]:.2f}; qiz peak memory / output size: {ours[2] / size_kib:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
