#!/usr/bin/env python3
"""`./dev run` writes on standard output what the plug-in writes and nothing else: the set-up,
the build and the demo's start print on standard error, so that `./dev run list -A -o json > f`
gives JSON, from a tree whose build is not there as from one whose build is. The tree is a
folder of its own whose dev, deps and tests lead to this checkout's; dpkg-query, apt-get, sudo,
cmake and ninja are stubs that print as the real ones do, and the "build" makes a plug-in that
prints a known text on each output.

    run_test.py
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "cluster"))
from user_session import expect, run  # noqa: E402

import setup_test  # noqa: E402

# The plug-in that the stub build makes: its arguments as JSON on stdout, a line on stderr.
PLUGIN = """#!/usr/bin/env python3
import json, sys
print(json.dumps({"args": sys.argv[1:]}, indent=2))
print("plug-in: done", file=sys.stderr)
"""

# dpkg-query and sudo as the set-up's test has them; an apt-get that prints as the real one.
STUBS = {
    "dpkg-query": setup_test.STUBS["dpkg-query"],
    "sudo": setup_test.STUBS["sudo"],
    "apt-get": """#!/bin/sh
echo "Reading package lists... Done"
""",
    "cmake": """#!/bin/sh
while [ $# -gt 0 ]; do [ "$1" = -B ] && dir=$2; shift; done
echo "-- Configuring done"
mkdir -p "$dir" && : >"$dir/build.ninja"
""",
    "ninja": """#!/bin/sh
echo "ninja: Entering directory \\`$2'"
if [ -x "$2/bin/cluster" ]; then echo "ninja: no work to do."; exit 0; fi
echo "[1/1] Linking CXX executable bin/cluster"
mkdir -p "$2/bin" && cp "$PLUGIN" "$2/bin/cluster" && chmod 755 "$2/bin/cluster"
""",
}


def main():
    d = tempfile.mkdtemp(prefix="qel-dev-run-")
    try:
        tree, bin_dir = os.path.join(d, "tree"), os.path.join(d, "bin")
        os.makedirs(tree)
        os.makedirs(bin_dir)
        for name in ("dev", "deps", "tests"):
            os.symlink(os.path.join(TOP, name), os.path.join(tree, name))
        for name, text in dict(STUBS, plugin=PLUGIN).items():
            with open(os.path.join(bin_dir, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(bin_dir, name), 0o755)
        env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"], PLUGIN=os.path.join(bin_dir, "plugin"),
                   HOME=os.path.join(d, "home"), QEL_DEMO_SSHD=os.path.join(d, "no-sshd"), NO_COLOR="1")
        for k in ("QEL_RUN_BINARY", "QEL_RUN_DIR", "QEL_CONFIG", "KUBECONFIG", "CI"):
            env.pop(k, None)
        cases = [
            # what, arguments, extra environment, what stderr shows of ./dev's own work
            ("a cold build with a package missing", ["list", "-A", "-o", "json"], {"MISSING": "curl"},
             ["setup: installing curl", "Reading package lists", "ninja: Entering directory", "Linking CXX",
              "dev: demo supervisor emulator at"]),
            ("the build already there", ["list", "-A", "-o", "yaml"], {},
             ["ninja: no work to do.", "dev: demo supervisor emulator at"]),
            ("no arguments", [], {}, ["ninja: no work to do.", "Run other commands with"]),
            ("a plug-in already built", ["get", "prod-1", "-n", "team-a"],
             {"QEL_RUN_BINARY": os.path.join(bin_dir, "plugin")}, ["dev: demo supervisor emulator at"]),
            ("the user's own context", ["--real", "list", "-o", "json"], {},
             ["ninja: no work to do.", "dev: running against your active context"]),
        ]
        for what, args, extra, shown in cases:
            p = subprocess.run([os.path.join(tree, "dev"), "run"] + args, cwd=d, env=dict(env, **extra),
                               stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
            expect(p.returncode == 0, "%s: status %d\n%s%s" % (what, p.returncode, p.stdout, p.stderr))
            want = [a for a in args if a != "--real"] or ["list", "-A"]
            try:
                got = json.loads(p.stdout)
            except ValueError:
                got = None
            expect(got == {"args": want} and p.stdout == json.dumps(got, indent=2) + "\n",
                   "%s: stdout is not the plug-in's alone:\n%s" % (what, p.stdout))
            for line in shown + ["plug-in: done"]:
                expect(line in p.stderr, "%s: stderr shows no %r:\n%s" % (what, line, p.stderr))
        print("ok   ./dev run writes only the plug-in's output on stdout (%d cases)" % len(cases))
    finally:
        shutil.rmtree(d, ignore_errors=True)
    return 0


if __name__ == "__main__":
    run(main)
