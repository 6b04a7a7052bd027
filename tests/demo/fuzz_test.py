#!/usr/bin/env python3
"""`./dev fuzz` runs its targets side by side, JOBS at a time: each one's output goes to a log
of its own in the fuzz tree, artefacts are asked for under its artifacts/ folder, and a
target that fails fails the stage and is named while the others still run. A failure that
leaves no input is the sanitizer runtime's, not a finding: that target runs once more and
fails the stage only if it fails again. The targets are shell stubs in a fuzz tree of their
own (QEL_FUZZ_DIR), so nothing is built.

    fuzz_test.py
"""

import os
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "cluster"))
from user_session import expect, run  # noqa: E402

# Each stub notes how many stubs run as it starts, waits (5 s at most) until a second one
# runs, so that a stage running one at a time shows, then prints its arguments.
STUB = """#!/bin/sh
name=$(basename "$0")
touch "$STATE/running.$name"
ls "$STATE" | grep -c '^running\\.' >>"$STATE/seen"
i=0
while [ "$(ls "$STATE" | grep -c '^running\\.')" -lt 2 ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
echo "$name args: $*"
sleep 0.3
rm "$STATE/running.$name"
case " $FAILING " in *" $name "*) echo "$name: deadly signal" >&2; echo "artifact_prefix='x-'; Test unit written to x-crash"; exit 1 ;; esac
case " $BROKEN " in *" $name "*) echo "$name: Tracer caught signal 11" >&2; exit 1 ;; esac
case " $FLAKY " in *" $name "*)
  [ -e "$STATE/ran.$name" ] && exit 0
  touch "$STATE/ran.$name"; echo "$name: Tracer caught signal 11" >&2; exit 1 ;;
esac
exit 0
"""

TARGETS = ["fuzz_alpha", "fuzz_beta", "fuzz_gamma", "fuzz_delta"]


def stage(d, failing, broken, flaky):
    fuzz_dir, state = os.path.join(d, "tree"), os.path.join(d, "state")
    os.makedirs(os.path.join(fuzz_dir, "fuzz"))
    os.makedirs(state)
    for name in TARGETS:
        path = os.path.join(fuzz_dir, "fuzz", name)
        with open(path, "w") as f:
            f.write(STUB)
        os.chmod(path, 0o755)
    env = dict(os.environ, QEL_FUZZ_DIR=fuzz_dir, JOBS="2", STATE=state, FAILING=" ".join(failing),
               BROKEN=" ".join(broken), FLAKY=" ".join(flaky))
    env.pop("CI", None)
    p = subprocess.run([os.path.join(TOP, "dev"), "fuzz", "10"], env=env, capture_output=True,
                       text=True, timeout=120)
    with open(os.path.join(state, "seen")) as f:
        seen = [int(l) for l in f.read().split()]
    logs = {}
    for name in TARGETS:
        log = os.path.join(fuzz_dir, name + ".log")
        logs[name] = open(log).read() if os.path.exists(log) else None
    return p, fuzz_dir, seen, logs


def main():
    cases = [
        # targets with a finding, with a runtime fault on every run, on the first run only
        ([], [], []),
        (["fuzz_beta"], [], []),
        (["fuzz_alpha", "fuzz_delta"], [], []),
        ([], [], ["fuzz_gamma"]),
        (["fuzz_alpha"], ["fuzz_beta"], ["fuzz_delta"]),
    ]
    for failing, broken, flaky in cases:
        d = tempfile.mkdtemp(prefix="qel-fuzz-")
        try:
            p, fuzz_dir, seen, logs = stage(d, failing, broken, flaky)
        finally:
            shutil.rmtree(d, ignore_errors=True)
        what = "failing %s, broken %s, flaky %s" % (failing, broken, flaky)
        fails = failing + broken
        expect(p.returncode == (1 if fails else 0),
               "%s: status %d\n%s%s" % (what, p.returncode, p.stdout, p.stderr))
        expect(len(seen) == len(TARGETS) + len(broken) + len(flaky) and max(seen) == 2,
               "%s: targets running at once as each started: %s (want at most and at least 2)" % (what, seen))
        for name in TARGETS:
            log = logs[name] or ""
            expect(("%s args: " % name) in log and ("-artifact_prefix=%s/artifacts/%s-" % (fuzz_dir, name)) in log,
                   "%s: log of %s: %r" % (what, name, log))
            named = "fuzz: %s found a failure (its input is in %s/artifacts/)" % (name, fuzz_dir)
            expect((named in p.stdout) == (name in fails), "%s: %s named %s:\n%s" % (what, name,
                                                                                name in fails, p.stdout))
            again = "fuzz: %s failed without an input (see %s/%s.first.log); running it again" % (name, fuzz_dir, name)
            expect((again in p.stdout) == (name in broken + flaky), "%s: %s run again:\n%s" % (what, name, p.stdout))
            shown = ("%s: deadly signal" % name) in p.stdout or ("%s: Tracer caught" % name) in p.stdout
            expect(shown == (name in fails), "%s: the tail of %s's log shown: %s" % (what, name, p.stdout))
    print("ok   fuzz targets run side by side and every failure is named (%d cases)" % len(cases))
    return 0


if __name__ == "__main__":
    run(main)
