"""What the Python benchmark drivers share: commands run as fresh processes
through bench/tools/fresh-run (wall and CPU time of the whole process, its
own peak memory, not the driver's), and the verdict rule of all benchmarks:
a missing peer or outputs that differ fail the run (exit 1); a missed goal
prints "not met" and leaves the exit status at 0."""

import os
import shutil
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Failed(Exception):
    """A comparison that cannot be made: a peer missing, a run failing, outputs differing."""


def fresh_run_path():
    path = os.environ.get("QEL_FRESH_RUN") or os.path.join(TOP, "build", "release", "bench", "tools", "fresh-run")
    if not os.access(path, os.X_OK):
        raise Failed("the fresh-process runner %s is not built (./dev build release)" % path)
    return path


def need(program, package):
    """The absolute path of a peer program; Failed naming it when it is missing."""
    path = shutil.which(program)
    if not path:
        raise Failed("the peer %s is missing (install %s)" % (program, package))
    return path


def fresh(argv, out=os.devnull, env=None, cwd=None, stdin=os.devnull, stderr=subprocess.DEVNULL):
    """(wall s, CPU s, peak KiB, exit status) of argv run as a fresh process, its output to `out`."""
    line = subprocess.run([fresh_run_path(), "-o", out, "-i", stdin, "--"] + list(argv), env=env, cwd=cwd,
                          stdout=subprocess.PIPE, stderr=stderr, check=True).stdout.decode()
    wall, cpu, peak, status = line.split()
    return float(wall), float(cpu), int(peak), int(status)


class ManagementServer:
    """The emulated management server (tests/fakes/management-server) with its port file in
    TMP and the further ARGS; `info` is its port file's JSON, `base` its https address."""

    def __init__(self, tmp, *args):
        import json
        import time
        port_file = os.path.join(tmp, "port")
        self.proc = subprocess.Popen([sys.executable, os.path.join(TOP, "tests/fakes/management-server"),
                                      "--port-file", port_file] + list(args), stdout=subprocess.DEVNULL)
        for _ in range(6000):
            if os.path.exists(port_file):
                break
            if self.proc.poll() is not None:
                raise Failed("the management-server emulator exited")
            time.sleep(0.01)
        with open(port_file + ".json") as f:
            self.info = json.load(f)
        self.base = "https://127.0.0.1:%d" % self.info["port"]

    def control(self, method, path, body=None):
        """The JSON answer of the control API at PATH ("/_control/...")."""
        import json
        import ssl
        import urllib.request
        req = urllib.request.Request(self.base + path, method=method,
                                     data=json.dumps(body).encode() if body is not None else None,
                                     headers={"Authorization": "Bearer " + self.info["controlToken"],
                                              "Content-Type": "application/json"})
        with urllib.request.urlopen(req, context=ssl._create_unverified_context()) as r:
            return json.load(r)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def goal(what, met):
    print("goal (%s): %s" % (what, "met" if met else "not met"))


def main(body):
    """Runs body() -> None; exits 1 with a FAILED line when it raises Failed."""
    try:
        body()
    except Failed as e:
        print("FAILED: %s" % e)
        sys.stdout.flush()
        sys.exit(1)
    sys.exit(0)


def cli(body, runs=5):
    """The usual command line, BINARY [--runs N]: runs body(args) under main()."""
    import argparse
    p = argparse.ArgumentParser()
    p.add_argument("binary")
    p.add_argument("--runs", type=int, default=runs)
    args = p.parse_args()
    main(lambda: body(args))
