#!/usr/bin/env python3
"""Renders 10,000 documents with the engine and with Jinja2 in one run.

usage: run_bench.py TEMPLATE_RENDER [--count N] [--repeat R]

The engine renders a YAML template that loops over a list of items loaded
from a Starlark file and an overlay that adds labels to every document; the
peer renders the same output text from an equivalent Jinja2 text template,
reading the same Starlark file and the labels from the same overlay, in a fresh
process of the system's Python. The outputs must agree byte
for byte. The table gives median, best and spread of the CPU time over R alternating
rounds (at least five) and the peak resident memory beside the output size.
"""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import benchlib  # noqa: E402

JINJA_PROGRAM = r"""
import ast, sys, jinja2
# The same inputs as the engine's: the items from the Starlark file (a Python literal
# after "items = "), the labels from the overlay's "labels:" mapping.
with open(sys.argv[1]) as f:
    items = ast.literal_eval(f.read().split("=", 1)[1])
labels, inside = [], False
with open(sys.argv[2]) as f:
    for line in f:
        if line.strip() == "labels:":
            inside = True
        elif inside and line.startswith("    ") and ":" in line:
            k, v = line.strip().split(":", 1)
            labels.append((k.strip(), v.strip()))
        elif inside:
            break
tpl = jinja2.Environment(keep_trailing_newline=True).from_string(
    "{% for it in items %}{% if not loop.first %}---\n{% endif %}kind: Service\n"
    "metadata:\n  name: {{ it.name }}\n  labels:\n{% for k, v in labels %}    {{ k }}: {{ v }}\n{% endfor %}"
    "spec:\n  port: {{ it.port }}\n{% endfor %}")
sys.stdout.write(tpl.render(items=items, labels=labels))
"""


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


def body(args):
    python = benchlib.system_python("jinja2")
    with tempfile.TemporaryDirectory() as d:
        # Outputs stay outside the template folder, which would take them as templates.
        src = os.path.join(d, "in")
        os.mkdir(src)
        write_inputs(src, args.count)
        star_kib = os.path.getsize(os.path.join(src, "items.star")) / 1024
        ours_cmd = [os.path.abspath(args.template_render), "-f", src]
        peer_cmd = [python, "-c", JINJA_PROGRAM, os.path.join(src, "items.star"), os.path.join(src, "overlay.yml")]
        ours_out, peer_out = os.path.join(d, "ours.txt"), os.path.join(d, "peer.txt")
        # Rounds alternate between the two, so load on a shared machine falls on both;
        # children start through the fresh-process runner, so the driver's own pages
        # do not count in their peaks.
        walls, cpus, peaks = benchlib.interleave([ours_cmd, peer_cmd], args.repeat, [ours_out, peer_out])
        with open(ours_out) as f:
            ours_text = f.read()
        with open(peer_out) as f:
            peer_text = f.read()
    if ours_text != peer_text:
        raise benchlib.Failed("the outputs differ")
    if ours_text.count("kind: Service") != args.count or ours_text.count("    app: bench\n") != args.count:
        raise benchlib.Failed("the output does not hold %d labelled documents" % args.count)
    size_kib = len(ours_text.encode()) / 1024
    print("%d documents from a %.0f KiB Starlark file, labels from an overlay; %d rounds taking turns, "
          "CPU seconds:" % (args.count, star_kib, args.repeat))
    for name, c, w, p in (("qiz", cpus[0], walls[0], peaks[0]), ("jinja2", cpus[1], walls[1], peaks[1])):
        print("  %-8s cpu %s  wall %s  peak %d KiB  output %.0f KiB" % (name, benchlib.describe(c),
                                                                       benchlib.describe(w), p, size_kib))
    ratios = benchlib.paired(cpus[0], cpus[1])
    med = benchlib.stats(ratios)[0]
    print("ratio qiz/jinja2 cpu time round by round: %s; peak memory: %.2f; qiz peak memory / output size: %.1f"
          % (benchlib.describe(ratios, fmt="%.2f"), peaks[0] / peaks[1], peaks[0] / size_kib))
    benchlib.goal("at most 0.5x Jinja2's CPU time (median) and 0.6x its peak memory",
                  med <= 0.5 and peaks[0] <= 0.6 * peaks[1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("template_render")
    ap.add_argument("--count", type=int, default=10000)
    ap.add_argument("--repeat", type=int, default=benchlib.ROUNDS)
    args = ap.parse_args()
    args.repeat = max(args.repeat, benchlib.ROUNDS)
    benchlib.main(lambda: body(args))


if __name__ == "__main__":
    main()
