#!/usr/bin/env python3
"""Builds the synthetic record catalogue and reports what it costs.

Usage: run_bench.py [--records N] [--jobs J] [--configs release,debug,clang-release,clang-debug]

For each configuration: wall time of generating and building the catalogue
(library, a debug test linking it, two start-up probes) on J jobs, the
largest translation unit's peak memory, the test's link time and memory,
and the start-up time of a program that links the catalogue beside the same
program without it (the peer), as a fresh process each run.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CONFIGS = {
    "release": ["-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"],
    "debug": ["-DCMAKE_BUILD_TYPE=Debug", "-DQEL_SANITIZE=ON"],
    "clang-release": ["-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG",
                      "-DCMAKE_C_COMPILER=clang-14", "-DCMAKE_CXX_COMPILER=clang++-14"],
    "clang-debug": ["-DCMAKE_BUILD_TYPE=Debug", "-DQEL_SANITIZE=ON",
                    "-DCMAKE_C_COMPILER=clang-14", "-DCMAKE_CXX_COMPILER=clang++-14"],
}
TARGETS = ["synth_records", "synth_test", "synth_startup", "synth_startup_base"]


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if r.returncode != 0:
        sys.stderr.write(r.stdout[-4000:])
        raise SystemExit(f"run_bench: {' '.join(cmd[:3])} ... failed")
    return r.stdout


def startup(exe, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run([exe], stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - t0)
    return statistics.median(times) * 1000


def bench(name, records, jobs, runs):
    build = os.path.join(TOP, "build", f"synth-{name}")
    shutil.rmtree(build, ignore_errors=True)
    log = os.path.join(build, "measure.log")
    os.makedirs(build)
    run(["cmake", "-G", "Ninja", "-S", TOP, "-B", build, "-DQEL_BENCH=OFF", "-DQEL_SYNTH=ON",
         f"-DQEL_SYNTH_RECORDS={records}", f"-DQEL_SYNTH_LOG={log}"] + CONFIGS[name])
    run(["ninja", "-C", build, "-j", str(jobs), "rt"])
    t0 = time.monotonic()
    run(["ninja", "-C", build, "-j", str(jobs)] + TARGETS)
    wall = time.monotonic() - t0
    rows = []
    with open(log, encoding="utf-8") as f:
        for line in f:
            kb, secs, out = line.split(maxsplit=2)
            rows.append((int(kb), float(secs), out.strip()))
    compiles = [r for r in rows if r[2].endswith(".o")]
    links = [r for r in rows if os.path.basename(r[2]) == "synth_test"]
    big = max(compiles)
    env_exe = os.path.join(build, "bench", "gen")
    with_cat = startup(os.path.join(env_exe, "synth_startup"), runs)
    without = startup(os.path.join(env_exe, "synth_startup_base"), runs)
    print(f"{name}: build {wall:.1f} s wall on {jobs} jobs, {len(compiles)} units, "
          f"largest unit {big[0] / 1024:.0f} MB ({big[1]:.1f} s, {os.path.basename(big[2])})")
    if links:
        print(f"{name}: link of the test {links[-1][1]:.1f} s, {links[-1][0] / 1024:.0f} MB")
    print(f"{name}: start-up {with_cat:.2f} ms with the catalogue, {without:.2f} ms without (peer)")
    objs = [r[2] for r in compiles if "synth_records" in r[2]]
    check = subprocess.run([sys.executable, os.path.join(TOP, "tools", "gen", "check_static_init.py")] +
                           [os.path.join(build, o) for o in objs], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True)
    print(f"{name}: dynamic initialisers in the catalogue: {'none' if check.returncode == 0 else check.stdout.strip()}")
    return wall


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--records", type=int, default=7000)
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--configs", default="release,debug,clang-release,clang-debug")
    args = ap.parse_args(argv)
    for name in args.configs.split(","):
        if name not in CONFIGS:
            print(f"run_bench: unknown configuration {name!r}", file=sys.stderr)
            return 1
        bench(name, args.records, args.jobs, args.runs)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
