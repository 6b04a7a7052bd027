#!/usr/bin/env python3
"""A data-values file rendered through a template, by the engine and by Jinja2.

usage: datavalues_bench.py TEMPLATE_RENDER [--items N] [--rounds R]

The input is one YAML data-values file of N applications (name, team, env,
replicas, port, containers, settings) and a template with a helper function,
nested loops, conditionals and string building that writes one Deployment per
application. The engine reads the file as a data-values document; the peer,
Jinja2 on the system's /usr/bin/python3, reads the same file with
python3-yaml's fastest loader and renders an equivalent text template. Both
sides run as whole fresh processes, rounds taking turns, and must write the
same documents. The table gives CPU time and peak memory: median, best and
spread (best to worst) of R rounds, and the peer's own split between reading
the YAML file and rendering.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import benchlib  # noqa: E402

PEER_PYTHON = "/usr/bin/python3"

TEMPLATE = '''#@ load("@qiz:data", "data")
#@ def image(app, c):
#@   return "registry.wendrel.local/" + app.team + "/" + app.name + "-" + c.name + ":" + c.version
#@ end
#@ for app in data.values.apps:
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: #@ app.name
  labels:
    team: #@ app.team
    env: #@ app.env
spec:
  replicas: #@ app.replicas if app.env == "prod" else 1
  template:
    spec:
      containers:
      #@ for c in app.containers:
      - name: #@ app.name + "-" + c.name
        image: #@ image(app, c)
        #@ if app.public:
        ports:
        - containerPort: #@ app.port
        #@ end
        env:
        #@ for s in app.settings:
        - name: #@ s.key.upper()
          value: #@ s.value
        #@ end
      #@ end
#@ end
'''

# The same output from Jinja2: quoting a digits-only text as the YAML printer does.
JINJA_TEMPLATE = '''{% for app in apps %}
{% if not loop.first %}
---
{% endif %}
apiVersion: apps/v1
kind: Deployment
metadata:
  name: {{ app.name }}
  labels:
    team: {{ app.team }}
    env: {{ app.env }}
spec:
  replicas: {{ app.replicas if app.env == "prod" else 1 }}
  template:
    spec:
      containers:
{% for c in app.containers %}
      - name: {{ app.name + "-" + c.name }}
        image: {{ image(app, c) }}
{% if app.public %}
        ports:
        - containerPort: {{ app.port }}
{% endif %}
        env:
{% for s in app.settings %}
        - name: {{ s.key.upper() }}
          value: {{ s.value | scalar }}
{% endfor %}
{% endfor %}
{% endfor %}
'''

PEER_PROGRAM = r'''
import sys, time, jinja2, yaml
t0 = time.process_time()
with open(sys.argv[1]) as f:
    values = yaml.load(f, Loader=getattr(yaml, "CSafeLoader", yaml.SafeLoader))
t1 = time.process_time()
def image(app, c):
    return "registry.wendrel.local/" + app["team"] + "/" + app["name"] + "-" + c["name"] + ":" + c["version"]
def scalar(v):
    return '"%s"' % v if isinstance(v, str) and v.isdigit() else v
env = jinja2.Environment(keep_trailing_newline=True, trim_blocks=True, lstrip_blocks=True)
env.globals["image"] = image
env.filters["scalar"] = scalar
with open(sys.argv[2]) as f:
    tpl = env.from_string(f.read())
sys.stdout.write(tpl.render(apps=values["apps"]))
sys.stdout.flush()
sys.stderr.write("%.6f %.6f\n" % (t1 - t0, time.process_time() - t1))
'''


def write_inputs(d, items):
    """The data-values file and the template in d/in, the Jinja2 template in d."""
    src = os.path.join(d, "in")
    os.mkdir(src)
    with open(os.path.join(src, "values.yml"), "w") as f:
        f.write("#@data/values\n---\napps:\n")
        for i in range(items):
            f.write("- name: app%d\n  team: team%d\n  env: %s\n  replicas: %d\n  port: %d\n  public: %s\n"
                    "  containers:\n" % (i, i % 37, "prod" if i % 3 == 0 else "dev", i % 5 + 1, 8000 + i % 1000,
                                         "true" if i % 4 == 0 else "false"))
            for c in range(1 + i % 2):
                f.write("  - name: c%d\n    version: 1.%d.%d\n" % (c, i % 17, c))
            f.write("  settings:\n  - key: log_level\n    value: %s\n  - key: max_conn\n    value: \"%d\"\n"
                    % ("debug" if i % 2 else "info", i % 100 * 10))
    with open(os.path.join(src, "tpl.yml"), "w") as f:
        f.write(TEMPLATE)
    with open(os.path.join(d, "tpl.j2"), "w") as f:
        f.write(JINJA_TEMPLATE)
    return src


def run(cmd, out, err=None):
    wall, cpu, peak, code = benchlib.fresh(cmd, out=out,
                                           stderr=subprocess.DEVNULL if err is None else err)
    if code != 0:
        raise benchlib.Failed("%s exited with status %d" % (" ".join(cmd[:2]), code))
    return cpu, peak


def same_documents(a, b):
    """Whether two YAML texts hold the same documents (the peer's loader reads both)."""
    import yaml
    loader = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
    return list(yaml.load_all(a, Loader=loader)) == list(yaml.load_all(b, Loader=loader))


def stats(xs):
    return statistics.median(xs), min(xs), max(xs)


def body(args):
    if not os.access(PEER_PYTHON, os.X_OK):
        raise benchlib.Failed("the peer's interpreter %s is missing (install python3)" % PEER_PYTHON)
    for module, package in (("jinja2", "python3-jinja2"), ("yaml", "python3-yaml")):
        if subprocess.run([PEER_PYTHON, "-c", "import " + module], stderr=subprocess.DEVNULL).returncode:
            raise benchlib.Failed("the peer %s is missing (install %s)" % (module, package))
    version = subprocess.run([PEER_PYTHON, "--version"], stdout=subprocess.PIPE, text=True).stdout.strip()
    with tempfile.TemporaryDirectory() as d:
        src = write_inputs(d, args.items)
        values = os.path.join(src, "values.yml")
        ours_cmd = [os.path.abspath(args.template_render), "-f", src]
        peer_cmd = [PEER_PYTHON, "-c", PEER_PROGRAM, values, os.path.join(d, "tpl.j2")]
        ours_out, peer_out, peer_err = (os.path.join(d, n) for n in ("ours.yml", "peer.yml", "peer.err"))
        ours, peer, split = [], [], []
        for _ in range(args.rounds):
            ours.append(run(ours_cmd, ours_out))
            with open(peer_err, "w") as e:
                peer.append(run(peer_cmd, peer_out, e))
            with open(peer_err) as e:
                split.append([float(x) for x in e.read().split()])
        with open(ours_out) as f:
            ours_text = f.read()
        with open(peer_out) as f:
            peer_text = f.read()
        input_kib = os.path.getsize(values) / 1024
    if ours_text != peer_text and not same_documents(ours_text, peer_text):
        raise benchlib.Failed("the outputs differ")
    out_kib = len(ours_text.encode()) / 1024
    print("%d items, data-values file %.0f KiB, output %.0f KiB (%s); peer: %s, Jinja2 reading the file with "
          "python3-yaml; %d rounds taking turns, fresh processes"
          % (args.items, input_kib, out_kib, "same bytes" if ours_text == peer_text else "same documents",
             version, args.rounds))
    print("%-8s %10s %10s %10s %12s %12s" % ("", "cpu med s", "cpu best", "cpu worst", "peak med KiB",
                                            "peak best"))
    rows = {}
    for name, runs in (("qiz", ours), ("jinja2", peer)):
        cpu, peak = stats([r[0] for r in runs]), stats([r[1] for r in runs])
        rows[name] = cpu, peak
        print("%-8s %10.3f %10.3f %10.3f %12.0f %12d" % (name, cpu[0], cpu[1], cpu[2], peak[0], peak[1]))
    load_med = statistics.median(s[0] for s in split)
    render_med = statistics.median(s[1] for s in split)
    print("jinja2 split (median CPU): reading the YAML file %.3f s, rendering %.3f s" % (load_med, render_med))
    cpu_ratio = rows["qiz"][0][0] / rows["jinja2"][0][0]
    peak_ratio = rows["qiz"][1][0] / rows["jinja2"][1][0]
    print("ratio qiz/jinja2 (medians): cpu time %.2f (best %.2f), peak memory %.2f"
          % (cpu_ratio, rows["qiz"][0][1] / rows["jinja2"][0][1], peak_ratio))
    benchlib.goal("at most 0.5x Jinja2's CPU time and 0.6x its peak memory", cpu_ratio <= 0.5 and peak_ratio <= 0.6)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("template_render")
    ap.add_argument("--items", type=int, default=5000)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    if args.rounds < 1 or args.items < 1:
        ap.error("--items and --rounds must be positive")
    benchlib.main(lambda: body(args))


if __name__ == "__main__":
    main()
