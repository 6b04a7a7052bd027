#!/usr/bin/env python3
"""What the management-API type catalogue costs to build, in fresh build trees.

Usage: catalogue_build.py [--jobs J] [--configs release,debug]

For each configuration: configures a fresh tree (no compiler cache), builds what the
catalogue needs first, then times generating and compiling the catalogue library
(`tarn25_types`) on J jobs with each unit's peak memory (the largest ones shown), then
builds the catalogue's tests and reports the largest test unit, the test links and
the test executables' sizes (the plug-in itself does not link the catalogue). Goals: the catalogue under
60 s wall, no unit above 1 GB.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CONFIGS = {
    "release": ["-DCMAKE_BUILD_TYPE=Release"],
    "debug": ["-DCMAKE_BUILD_TYPE=Debug", "-DQEL_SANITIZE=ON"],
}
DEPS = ["base", "rt", "json", "xml"]
TESTS = ["tarn25_types_test", "tarn25_catalogue_test"]


def run(cmd, env=None):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    if r.returncode != 0:
        sys.stderr.write(r.stdout[-4000:])
        raise SystemExit("catalogue_build: %s ... failed" % " ".join(cmd[:4]))
    return r.stdout


def read_log(path):
    rows = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                kb, secs, out = line.split(maxsplit=2)
                rows.append((int(kb), float(secs), out.strip()))
    return rows


def timed_build(build, jobs, targets, log):
    if os.path.exists(log):
        os.remove(log)
    t0 = time.monotonic()
    run(["ninja", "-C", build, "-j", str(jobs)] + targets)
    return time.monotonic() - t0, read_log(log)


def bench(name, jobs):
    build = os.path.join(TOP, "build", "catalogue-" + name)
    shutil.rmtree(build, ignore_errors=True)
    os.makedirs(build)
    log = os.path.join(build, "measure.log")
    wrapper = os.path.join(build, "measure.sh")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\nexec "%s" "%s" "%s" "$@"\n'
                % (sys.executable, os.path.join(TOP, "bench", "gen", "measure.py"), log))
    os.chmod(wrapper, 0o755)
    run(["cmake", "-G", "Ninja", "-S", TOP, "-B", build, "-DQEL_BENCH=OFF",
         "-DCCACHE_PROGRAM=" + wrapper] + CONFIGS[name])
    timed_build(build, jobs, DEPS, log)
    wall, rows = timed_build(build, jobs, ["tarn25_types"], log)
    units = sorted((r for r in rows if r[2].endswith(".o")), reverse=True)
    gen_units = [r for r in units if "/gen/" in r[2]]
    print("%s: catalogue library %.1f s wall on %d jobs (generation included), %d units, "
          "%d of them generated" % (name, wall, jobs, len(units), len(gen_units)))
    for kb, secs, out in units[:3]:
        print("%s:   unit %6.0f MB %5.1f s  %s" % (name, kb / 1024, secs, os.path.basename(out)))
    twall, trows = timed_build(build, jobs, TESTS, log)
    tunits = sorted((r for r in trows if r[2].endswith(".o")), reverse=True)
    links = [r for r in trows if not r[2].endswith(".o")]
    print("%s: catalogue tests %.1f s wall; largest test unit %.0f MB (%s)"
          % (name, twall, tunits[0][0] / 1024 if tunits else 0,
             os.path.basename(tunits[0][2]) if tunits else "-"))
    for kb, secs, out in links:
        print("%s:   link %6.0f MB %5.1f s  %s" % (name, kb / 1024, secs, os.path.basename(out)))
    for t in TESTS:
        exe = os.path.join(build, "src", "tarn25", "types", t)
        if os.path.exists(exe):
            print("%s:   %s %.1f MB" % (name, t, os.path.getsize(exe) / 1e6))
    over = [r for r in units + tunits if r[0] > 1024 * 1024]
    print("%s: catalogue under 60 s: %s; every unit under 1 GB: %s"
          % (name, "yes" if wall < 60 else "NO", "yes" if not over else "NO"))
    return wall < 60 and not over


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--jobs", type=int, default=8)
    p.add_argument("--configs", default="release,debug")
    args = p.parse_args()
    ok = True
    for name in args.configs.split(","):
        ok = bench(name, args.jobs) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
