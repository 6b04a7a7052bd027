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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import benchlib  # noqa: E402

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
    """(CPU s, wall s, peak KiB) of one fresh process; its output to out_path."""
    wall, cpu, peak, code = benchlib.fresh(cmd, out=out_path)
    if code != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed with status {code}")
    return cpu, wall, peak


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
    # Children start through the fresh-process runner, so the driver's own
    # pages do not count in their peaks.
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
    print(f"ratio qiz/jinja2 cpu time: {ours[0] / peer[0]:.2f}, peak memory: {ours[2] / peer[2]:.2f}; "
          f"qiz peak memory / output size: {ours[2] / size_kib:.1f}")
    benchlib.goal("at most 0.5x Jinja2's CPU time and 0.6x its peak memory",
                  ours[0] <= 0.5 * peer[0] and ours[2] <= 0.6 * peer[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
