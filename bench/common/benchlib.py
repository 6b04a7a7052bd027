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


# Every timed comparison runs at least this many rounds, the two sides taking turns.
ROUNDS = 5

# The Python that runs the Python peers (Jinja2, CPython): the system's, whatever
# interpreter started the driver.
SYSTEM_PYTHON = "/usr/bin/python3"


def system_python(*modules):
    """SYSTEM_PYTHON after printing its version; Failed naming what is missing."""
    if not os.access(SYSTEM_PYTHON, os.X_OK):
        raise Failed("the peer %s is missing (install python3)" % SYSTEM_PYTHON)
    for m in modules:
        if subprocess.run([SYSTEM_PYTHON, "-c", "import " + m], stderr=subprocess.DEVNULL).returncode != 0:
            raise Failed("the peer %s module %s is missing (install python3-%s)" % (SYSTEM_PYTHON, m, m))
    version = subprocess.run([SYSTEM_PYTHON, "--version"], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    print("peer interpreter: %s (%s)" % (SYSTEM_PYTHON, version))
    return SYSTEM_PYTHON


def exec_target(argv, env=None):
    """The program that argv ends up running: a launcher that execs another binary (a
    version dispatcher) is replaced by that binary, so that the timing is the binary's.
    Needs strace; Failed when it is missing."""
    import tempfile
    strace = need("strace", "strace")
    with tempfile.NamedTemporaryFile(prefix="exec-", suffix=".trace") as log:
        subprocess.run([strace, "-f", "-qq", "-e", "trace=execve", "-e", "signal=none", "-o", log.name] + list(argv),
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lines = [l for l in open(log.name).read().splitlines() if "execve(" in l and l.rstrip().endswith("= 0")]
    if not lines:
        return argv[0]
    last = lines[-1]
    return last[last.index('execve("') + 8:].split('"', 1)[0]


def stats(values):
    """(median, best, worst) of a sample."""
    import statistics
    return statistics.median(values), min(values), max(values)


def describe(values, scale=1.0, fmt="%.3f"):
    """'median M best B (spread L-H)' of a sample, each value times scale."""
    med, lo, hi = stats([v * scale for v in values])
    return ("median " + fmt + " best " + fmt + " (" + fmt + "-" + fmt + ")") % (med, lo, lo, hi)


def turns(i):
    """The order of the two sides in round I: each goes first in every other round, so that
    neither always meets the machine and the peer server as the other left them."""
    return ("ours", "peer") if i % 2 == 0 else ("peer", "ours")


def paired(ours, peer):
    """The per-round ratios ours/peer of two interleaved samples."""
    return [a / b for a, b in zip(ours, peer)]


def interleave(cmds, rounds, outs, env=None, warm=True):
    """Runs every command of cmds once per round, the commands taking turns, so that a
    change in the machine's load falls on all of them; each command's output goes to its
    path in outs. Per command: lists of wall and CPU seconds, the peak KiB. Failed when a
    run exits non-zero."""
    if warm:
        for argv, out in zip(cmds, outs):
            fresh(argv, out=out, env=env)
    walls, cpus, peaks = [[] for _ in cmds], [[] for _ in cmds], [0] * len(cmds)
    for _ in range(rounds):
        for i, (argv, out) in enumerate(zip(cmds, outs)):
            wall, cpu, peak, status = fresh(argv, out=out, env=env)
            if status != 0:
                raise Failed("%s exited with status %d" % (" ".join(argv), status))
            walls[i].append(wall)
            cpus[i].append(cpu)
            peaks[i] = max(peaks[i], peak)
    return walls, cpus, peaks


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

    def cpu(self):
        """The emulator's CPU seconds so far (user and system)."""
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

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
