#!/usr/bin/env python3
"""Signals on the demo: Ctrl-C on the terminal of `./dev run`, and SIGTERM to the script
alone, while a support bundle is being collected over guest operations. The plug-in's
clean-up has to meet live servers: it prints no connection failure and no node it could not
clean, the management-server emulator holds no temporary user and its guests no file of the
run once the plug-in has ended; `./dev run` exits with the plug-in's status, and no server
of the demo is left running. Ctrl-C on the terminal of `./dev demo` stops its servers.

    signals_test.py CLUSTER_BINARY [--moments]

The plug-in runs inside a stand-in that passes TERM and HUP on to it and, once it has ended,
reads the management server's identity directory and guest files while `./dev run` must
still keep the servers up. The guests answer every process listing a second late, so the
signal comes while the nodes hold the run's files.

With --moments, Ctrl-C comes at moments spread over a command of a plug-in that it ends at
once, over an upgrade and over the demo's start, each `./dev run` on two cores (where the
plug-in's end and the signal meet the script's wait in the same instant): the script ends
within seconds of the plug-in, with its status, and nothing of the demo is left: no
process, no file in its temporary folder, no folder of the node servers under /run. So it
is when the node servers cannot start (a network namespace whose loopback holds 127.0.0.1
alone) and when their parent is killed. As root this runs in a mount namespace whose /run
is a folder of its own: what is left under it, and every process that sees it, is this
test's."""

import glob
import json
import os
import pty
import secrets
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "cluster"))
from user_session import Failed, expect, run  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readme_test import fast_clock, mgmt_control  # noqa: E402

BUNDLE = ["support-bundler", "create", "-c", "prod-1", "-n", "team-a"]
TEMP_USER = "jov-support-bundler-user"
# The memory mark of a Linux node's diagnostics, which stays there after every run.
MEMORY_MARK = "/tmp/free.out"

# Stands in for the plug-in: runs it in the same process group (so the terminal's signals
# reach it directly), passes TERM and HUP on, and once it has ended writes what the
# management server holds to SNAPSHOT.
STAND_IN = r'''
import json, os, signal, ssl, subprocess, sys, urllib.request
child = subprocess.Popen(sys.argv[2:])
def pass_on(sig, _):
    child.send_signal(sig)
for s in (signal.SIGTERM, signal.SIGHUP):
    signal.signal(s, pass_on)
for s in (signal.SIGINT, signal.SIGQUIT):
    signal.signal(s, lambda *_: None)
status = child.wait()
base = os.path.join(os.environ["QEL_RUN_DIR"], "mgmt", "port")
snap = {"status": status}
try:
    with open(base + ".json") as f:
        info = json.load(f)
    tls = ssl.create_default_context(cafile=base + ".ca.pem")
    for what in ("identity", "guest"):
        req = urllib.request.Request("https://127.0.0.1:%d/_control/%s" % (info["port"], what),
                                     headers={"Authorization": "Bearer " + info["controlToken"]})
        with urllib.request.urlopen(req, context=tls, timeout=10) as r:
            snap[what] = json.loads(r.read())
except OSError as e:
    snap["error"] = str(e)
with open(sys.argv[1] + ".tmp", "w") as f:
    json.dump(snap, f)
os.replace(sys.argv[1] + ".tmp", sys.argv[1])
sys.exit(128 - status if status < 0 else status)
'''


class Run:
    """One `./dev run` of the bundle example on a demo of its own, on a pseudo-terminal
    (the script leads a session of its own there, as in a terminal) or without one."""

    def __init__(self, binary, terminal, cpus=None, prefix=(), env=None):
        self.dir = tempfile.mkdtemp(prefix="qel-signals-")
        self.run_dir = os.path.join(self.dir, "run")
        self.snapshot = os.path.join(self.dir, "snapshot.json")
        # The temporary folder of the script, the servers and the plug-in.
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmp)
        wrapper = self.plugin(os.path.abspath(binary))
        os.chmod(wrapper, 0o755)
        self.env = dict(os.environ, HOME=os.path.join(self.dir, "home"), QEL_RUN_DIR=self.run_dir,
                        QEL_RUN_BINARY=wrapper, NO_COLOR="1", TMPDIR=self.tmp, **(env or {}))
        for k in ("KUBECONFIG", "QEL_CONFIG", "SUPPORT_BUNDLER_CONFIG"):
            self.env.pop(k, None)
        self.out = bytearray()
        self.status = None
        argv = list(prefix) + [os.path.join(TOP, "dev")] + self.args()
        if terminal:
            self.pid, self.fd = pty.fork()
            if self.pid == 0:
                try:
                    os.chdir(TOP)
                    if cpus:
                        os.sched_setaffinity(0, cpus)
                    os.execvpe(argv[0], argv, self.env)
                finally:
                    os._exit(127)
        else:
            self.fd = None
            self.proc = subprocess.Popen(argv, cwd=TOP, env=self.env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                         start_new_session=True)
            self.pid = self.proc.pid
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def plugin(self, binary):
        """The plug-in's wrapper: the stand-in around it."""
        stand_in = os.path.join(self.dir, "stand-in.py")
        with open(stand_in, "w") as f:
            f.write(STAND_IN)
        wrapper = os.path.join(self.dir, "cluster")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" "
                    "exec %s %s %s %s \"$@\"\n" % (shlex.quote(sys.executable), shlex.quote(stand_in),
                                                    shlex.quote(self.snapshot), shlex.quote(binary)))
        return wrapper

    def args(self):
        return ["run"] + BUNDLE

    def read(self):
        while True:
            try:
                data = os.read(self.fd, 65536) if self.fd is not None else self.proc.stdout.read1(65536)
            except OSError:
                break
            if not data:
                break
            self.out += data

    def poll(self):
        """The script's exit status once it has ended, else None."""
        if self.status is None:
            if self.fd is None:
                self.status = self.proc.poll()
            else:
                pid, status = os.waitpid(self.pid, os.WNOHANG)
                if pid:
                    self.status = os.waitstatus_to_exitcode(status)
        return self.status

    def output(self):
        return self.out.decode(errors="replace").replace("\r\n", "\n")

    def wait(self, timeout):
        deadline = time.monotonic() + timeout
        while self.poll() is None:
            expect(time.monotonic() < deadline, "%s did not end in %d s:\n%s"
                   % (self.shown(), timeout, self.output()))
            time.sleep(0.05)
        self.reader.join(5)
        return self.status

    def shown(self):
        return "./dev " + " ".join(self.args())

    def control(self, path, body=None):
        return mgmt_control(self.run_dir, path, body)

    def until(self, what, ready, timeout=120):
        deadline = time.monotonic() + timeout
        while True:
            expect(self.poll() is None, "%s ended before %s:\n%s" % (self.shown(), what, self.output()))
            try:
                if ready():
                    return
            except (OSError, ValueError, KeyError):
                pass    # not serving yet
            expect(time.monotonic() < deadline, "%s: no %s in %d s:\n%s"
                   % (self.shown(), what, timeout, self.output()))
            time.sleep(0.05)

    def slow_guests(self):
        """Once the management server serves: every process listing a second late."""
        self.until("management server", lambda: os.path.exists(os.path.join(self.run_dir, "mgmt", "port")))
        self.control("faults", {"method": "ListProcessesInGuest", "delay": 1, "count": -1})

    def collecting(self):
        """Until the temporary user exists and a node holds the run's files."""
        def ready():
            users = [u for u in self.control("identity")["users"] if u.startswith(TEMP_USER)]
            guests = self.control("guest")["byVM"]
            return users and any(guests["files"].values())
        self.until("temporary user and files on a node", ready)

    def servers(self):
        """The processes still running that belong to this demo: their command lines name
        its folder."""
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    cmd = f.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            if self.run_dir in cmd or self.dir + "/" in cmd:
                left.append("%s: %s" % (pid, cmd.strip()))
        return left

    def close(self):
        if self.poll() is None:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except OSError:
                pass
        for p in self.servers():
            try:
                os.kill(int(p.split(":")[0]), signal.SIGKILL)
            except OSError:
                pass
        if self.fd is not None:
            os.close(self.fd)
        shutil.rmtree(self.dir, ignore_errors=True)


def check_clean_up(run, plugin_status):
    """What an interrupted run must leave: the plug-in's clean-up on live servers."""
    shown, out = run.shown(), run.output()
    for fault in ("Connection reset", "Could not remove the files", "Failed to invoke clean up",
                  "Error retrieving"):
        expect(fault not in out, "%s: the clean-up met a dead server (%s):\n%s" % (shown, fault, out))
    expect("terminated by an interrupt signal" in out, "%s: the plug-in saw no signal:\n%s" % (shown, out))
    expect(os.path.exists(run.snapshot), "%s: the plug-in did not end:\n%s" % (shown, out))
    with open(run.snapshot) as f:
        snap = json.load(f)
    expect("error" not in snap, "%s: the management server was gone when the plug-in ended: %s"
           % (shown, snap.get("error")))
    users = [u for u in snap["identity"]["users"] if u.startswith(TEMP_USER)]
    expect(not users, "%s left the users %s" % (shown, users))
    guests = snap["guest"]["byVM"]
    left = {}
    for kind in ("files", "dirs"):
        for vm, paths in guests[kind].items():
            left.setdefault(vm, []).extend(p for p in paths if p != MEMORY_MARK)
    left = {vm: paths for vm, paths in left.items() if paths}
    expect(not left, "%s left on the nodes: %s" % (shown, left))
    expect(snap["status"] == plugin_status, "%s: the plug-in ended with %s, not %d"
           % (shown, snap["status"], plugin_status))
    expect(run.status == plugin_status, "%s exited with %s, the plug-in with %d:\n%s"
           % (shown, run.status, plugin_status, out))
    left = run.servers()
    expect(not left, "%s left running:\n%s" % (shown, "\n".join(left)))
    left = os.listdir(run.tmp)
    expect(not left, "%s left in its temporary folder: %s" % (shown, left))


def interrupted(binary, terminal, send, what):
    """A signal in the middle of collecting: sent by `send` with the script's pid."""
    r = Run(binary, terminal)
    try:
        r.slow_guests()
        r.collecting()
        send(r.pid)
        r.wait(120)
        check_clean_up(r, 1)
        print("ok   %s %s: clean-up on live servers, status 1, nothing left" % (what, r.shown()))
    finally:
        r.close()


class Demo(Run):
    def args(self):
        return ["demo"]


def ctrl_c_on_demo(binary):
    """Ctrl-C on the terminal of `./dev demo` stops it and its servers."""
    d = Demo(binary, terminal=True)
    try:
        d.until("demo", lambda: "Stop it with Ctrl-C." in d.output())
        expect(d.servers(), "./dev demo runs no server")
        os.killpg(d.pid, signal.SIGINT)
        status = d.wait(60)
        expect(status == 0, "./dev demo ended with %s:\n%s" % (status, d.output()))
        left = d.servers()
        expect(not left, "./dev demo left running:\n%s" % "\n".join(left))
        expect(not os.path.exists(os.path.join(d.run_dir, "demo.pid")), "demo.pid left")
        print("ok   Ctrl-C on ./dev demo: status 0, no server left")
    finally:
        d.close()


UPGRADE = ["upgrade", "web", "-n", "team-b", "--yes"]
# Ctrl-C after the plug-in starts, at moments spread over an eight-second command of a
# stand-in that Ctrl-C ends at once, as it ends the release build while that waits (so the
# plug-in ends in the instant the script takes the signal), and over the upgrade of the
# plug-in under test (about 8 s on its fast clock and the emulator's 50 ms steps); Ctrl-C
# after the script starts, spread over the demo's start (about 3 s).
QUICK_MOMENTS = [0.4 * i for i in range(20)]
QUICK_PLUGIN = "sleep 8"
UPGRADE_MOMENTS = [1.0, 2.5, 4.0, 5.5, 7.0]
START_MOMENTS = [0.2 + 0.35 * i for i in range(10)]
# Runs side by side, each on two cores of its own where there are enough.
BATCH = 5
# How long the script may take to stop the servers once the plug-in has ended, and to end
# once a Ctrl-C came while the demo starts.
AFTER_PLUGIN = 10
AFTER_SIGNAL = 20
# The name of the file that marks this test's own /run (see private_run).
MARK = "QEL_SIGNALS_RUN_MARK"


def private_run():
    """As root, this test in a mount namespace of its own whose /run is an empty tmpfs holding
    a file named after the test alone: a folder left under /run is this test's, and so is
    every process that sees the file, wherever its parent went. The file's name, or None where
    no such namespace can be made (without root the demo starts no node servers either)."""
    mark = os.environ.get(MARK)
    if mark:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "qel-signals", "/run"],
                       check=True)
        open(os.path.join("/run", mark), "w").close()
        return mark
    if os.geteuid() == 0 and shutil.which("unshare") and subprocess.run(
            ["unshare", "--mount", "true"], capture_output=True).returncode == 0:
        os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable,
                               os.path.abspath(__file__)] + sys.argv[1:],
                   dict(os.environ, **{MARK: "qel-signals-" + secrets.token_hex(6)}))
    return None


def strays(mark, runs):
    """The processes of the demo still running: those that see this test's /run (with a
    mark), else those whose command line names a run's folder."""
    me, left = str(os.getpid()), []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if pid == me:
            continue
        try:
            if mark:
                if not os.path.exists("/proc/%s/root/run/%s" % (pid, mark)):
                    continue
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        if mark or any(r.dir + "/" in cmd for r in runs):
            left.append("%s: %s" % (pid, cmd))
    return left


def check_nothing_left(mark, runs, what):
    """No process of the runs within a few seconds, no node servers' folder under /run, and
    nothing in any run's temporary folder."""
    deadline = time.monotonic() + 5
    while strays(mark, runs) and time.monotonic() < deadline:
        time.sleep(0.1)
    left = strays(mark, runs)
    for p in left:
        try:
            os.kill(int(p.split(":")[0]), signal.SIGKILL)
        except OSError:
            pass
    expect(not left, "%s left running:\n%s" % (what, "\n".join(left)))
    if mark:
        left = [d for d in os.listdir("/run") if d.startswith("qel-sshnode-")]
        for d in left:
            shutil.rmtree(os.path.join("/run", d), ignore_errors=True)
        expect(not left, "%s left under /run: %s" % (what, left))
    for r in runs:
        left = os.listdir(r.tmp)
        expect(not left, "%s: %s left in its temporary folder: %s" % (what, r.shown(), left))


def core_pairs():
    cpus = sorted(os.sched_getaffinity(0))
    return [cpus[i:i + 2] for i in range(0, len(cpus) - 1, 2)] or [cpus]


class Moment(Run):
    """`./dev run ARGS` on a terminal (or not), the plug-in on a clock twenty times as fast,
    exec'd by its wrapper so that it is the script's own child as it is for people; the
    wrapper writes its pid first. With `stand_in`, a shell command, that runs in the plug-in's
    place."""

    def __init__(self, binary, argv, cpus=None, prefix=(), terminal=True, stand_in=None):
        self.argv, self.stand_in = argv, stand_in
        self.begun = time.monotonic()
        self.plugin_seen = self.plugin_end = self.sent = self.end = None
        super().__init__(binary, terminal, cpus=cpus, prefix=prefix, env={"QEL_DEMO_SPEED": "50ms"})

    def plugin(self, binary):
        self.plugin_pid = os.path.join(self.dir, "plugin.pid")
        preload = glob.glob("/usr/lib/*/faketime/libfaketime.so.1")
        fast = ("export %s\n" % fast_clock(preload[0], "x20")
                if preload and not self.stand_in else "")
        wrapper = os.path.join(self.dir, "cluster")
        run = "exec %s" % (self.stand_in or shlex.quote(binary) + ' "$@"')
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\necho $$ >%s\n%sexport ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                    "verify_asan_link_order=0\"\n%s\n" % (shlex.quote(self.plugin_pid), fast, run))
        return wrapper

    def args(self):
        return ["run"] + self.argv

    def close(self):
        # The time library shares its clock through files named after the plug-in's pid,
        # which it removes only at a normal exit; a Ctrl-C leaves them.
        try:
            with open(self.plugin_pid) as f:
                pid = int(f.read())
        except (AttributeError, OSError, ValueError):
            pid = None
        super().close()
        for name in ("faketime_shm_%d" % pid, "sem.faketime_sem_%d" % pid) if pid else ():
            try:
                os.unlink(os.path.join("/dev/shm", name))
            except OSError:
                pass

    def plugin_state(self):
        """None before the plug-in starts, then "running", then "ended" (a zombie or gone)."""
        try:
            with open(self.plugin_pid) as f:
                pid = int(f.read())
        except (OSError, ValueError):
            return None
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            return "ended"
        return "ended" if fields[0] in "ZX" or int(fields[1]) != self.pid else "running"

    def ctrl_c(self):
        """Ctrl-C as the terminal sends it: SIGINT to its foreground process group."""
        try:
            os.killpg(os.tcgetpgrp(self.fd), signal.SIGINT)
        except OSError:
            pass    # the script has ended
        self.sent = time.monotonic()

    def waiting_in(self):
        try:
            with open("/proc/%d/wchan" % self.pid) as f:
                return f.read()
        except OSError:
            return "?"


def in_batches(binary, moments, step, check, stand_in=None):
    """`./dev run UPGRADE` for each of `moments`, BATCH side by side, each on two cores of its
    own where there are enough: step(run, now) every 20 ms until the run's script ends (it
    sends the Ctrl-C and raises Failed for a script that does not end), then check(runs)."""
    pairs = core_pairs()
    for i in range(0, len(moments), BATCH):
        runs = []
        try:
            for j, moment in enumerate(moments[i:i + BATCH], i):
                runs.append(Moment(binary, UPGRADE, pairs[j % len(pairs)], stand_in=stand_in))
                runs[-1].moment = moment
            while any(r.end is None for r in runs):
                now = time.monotonic()
                for r in runs:
                    if r.end is None:
                        step(r, now)
                        if r.poll() is not None:
                            r.end = now
                time.sleep(0.02)
            for r in runs:
                r.reader.join(5)
            check(runs)
        finally:
            for r in runs:
                r.close()


def ctrl_c_during_plugin(binary, mark, moments, stand_in=None):
    """Ctrl-C at `moments` after the plug-in (or `stand_in`) starts: each script ends within
    AFTER_PLUGIN seconds of its plug-in, with the plug-in's status, and nothing is left."""
    what = stand_in or " ".join(UPGRADE)

    def step(r, now):
        state = r.plugin_state()
        if state == "running" and r.plugin_seen is None:
            r.plugin_seen = now
        if r.sent is None and r.plugin_seen is not None and now >= r.plugin_seen + r.moment:
            r.ctrl_c()
        if state == "ended" and r.plugin_end is None:
            r.plugin_end = now
        if r.plugin_end is not None and now > r.plugin_end + AFTER_PLUGIN:
            raise Failed("%s (%s) with Ctrl-C %.1f s after the plug-in started: the plug-in "
                         "ended, the script still waits (in %s) %d s later:\n%s"
                         % (r.shown(), what, r.moment, r.waiting_in(), AFTER_PLUGIN,
                            r.output()[-2000:]))
        if r.plugin_seen is None and now > r.begun + 120:
            raise Failed("%s: no plug-in in 120 s:\n%s" % (r.shown(), r.output()))

    def check(runs):
        for r in runs:
            expect(r.plugin_end is not None, "%s ran no plug-in:\n%s" % (r.shown(), r.output()))
            # The stand-in ends by the signal; the plug-in may end by it, say it was
            # interrupted, or have finished.
            want = (128 + signal.SIGINT,) if stand_in else (0, 1, 128 + signal.SIGINT)
            expect(r.status in want, "%s (%s) with Ctrl-C %.1f s after the plug-in started "
                   "exited with %s:\n%s" % (r.shown(), what, r.moment, r.status,
                                              r.output()[-2000:]))
        check_nothing_left(mark, runs, "./dev run (%s) with Ctrl-C" % what)
        print("ok   Ctrl-C %s s after %s started: ./dev run ended %s s after it, nothing left"
              % (", ".join("%.1f" % r.moment for r in runs), what,
                 ", ".join("%.1f" % (r.end - r.plugin_end) for r in runs)))

    in_batches(binary, moments, step, check, stand_in)


def ctrl_c_during_start(binary, mark):
    """Ctrl-C at moments spread over the demo's start: the script ends within AFTER_SIGNAL
    seconds, every server the demo started with it."""
    def step(r, now):
        if r.sent is None and now >= r.begun + r.moment:
            r.ctrl_c()
        if r.sent is not None and now > r.sent + AFTER_SIGNAL:
            raise Failed("%s with Ctrl-C %.2f s after its start did not end in %d s (waits in "
                         "%s):\n%s" % (r.shown(), r.moment, AFTER_SIGNAL, r.waiting_in(),
                                       r.output()[-2000:]))

    def check(runs):
        for r in runs:
            # Killed by SIGINT before it takes signals, or its status for one after that.
            expect(r.status in (-signal.SIGINT, 1, 128 + signal.SIGINT), "%s with Ctrl-C %.2f s "
                   "after its start exited with %s:\n%s" % (r.shown(), r.moment, r.status,
                                                           r.output()[-2000:]))
        check_nothing_left(mark, runs, "./dev run with Ctrl-C while the demo starts")
        print("ok   Ctrl-C %s s after ./dev run started: it ended, nothing left"
              % ", ".join("%.2f" % r.moment for r in runs))

    in_batches(binary, START_MOMENTS, step, check)


# A network namespace whose loopback holds 127.0.0.1 alone, so that no node server can
# listen on its address.
LOOPBACK_ALONE = ["unshare", "--net", "sh", "-c", "ip link set lo up && ip addr del 127.0.0.1/8 dev lo"
                  " && ip addr add 127.0.0.1/32 dev lo && exec \"$@\"", "sh"]


def node_servers_cannot_start(binary, mark):
    """./dev run where no node server can listen: the command runs on the demo without them,
    the node servers' log says why, and their folder under /run goes."""
    if not mark or not shutil.which("ip"):
        print("skip node servers that cannot start: needs root, mount namespaces and ip")
        return
    r = Moment(binary, ["list", "-A"], prefix=LOOPBACK_ALONE, terminal=False)
    try:
        status = r.wait(120)
        expect(status == 0, "%s in a network namespace exited with %s:\n%s"
               % (r.shown(), status, r.output()))
        check_nothing_left(mark, [r], "./dev run whose node servers cannot start")
        with open(os.path.join(r.run_dir, "nodes.log")) as f:
            log = f.read()
        expect("no node servers (sshd did not start: cannot listen on 127.0.0.2" in log,
               "the node servers' log in a network namespace: %s" % log)
        print("ok   ./dev run whose node servers cannot start: status 0, nothing left")
    finally:
        r.close()


def node_servers_parent_killed(mark):
    """The node servers' parent (tests/fakes/demo-nodes) killed at moments of their start:
    they end with it, and their folder goes."""
    if not mark:
        print("skip the node servers' parent killed: needs root and mount namespaces")
        return
    moments = [0.5, 1.5, 2.5]
    d = tempfile.mkdtemp(prefix="qel-signals-nodes-")
    procs = []
    try:
        for i, moment in enumerate(moments):
            run_dir = os.path.join(d, str(i))
            os.makedirs(run_dir)
            with open(os.path.join(run_dir, "nodes.log"), "w") as log:
                procs.append(subprocess.Popen(
                    [sys.executable, os.path.join(TOP, "tests", "fakes", "demo-nodes"),
                     "--nodes", os.path.join(run_dir, "nodes.json"),
                     "--node-key", os.path.join(run_dir, "node_key"),
                     "--password-file", os.path.join(run_dir, "ssh", "node-password"),
                     "--ssh-config", os.path.join(run_dir, "ssh_config"),
                     "--dir", os.path.join(run_dir, "ssh")],
                    stdout=log, stderr=subprocess.STDOUT, start_new_session=True))
        start = time.monotonic()
        for moment, p in zip(moments, procs):
            time.sleep(max(0, start + moment - time.monotonic()))
            p.kill()
            p.wait()
        check_nothing_left(mark, [], "the node servers whose parent was killed")
        print("ok   the node servers' parent killed %s s into their start: nothing left"
              % ", ".join(map(str, moments)))
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(d, ignore_errors=True)


def moments(binary):
    mark = private_run()
    try:
        ctrl_c_during_start(binary, mark)
        ctrl_c_during_plugin(binary, mark, QUICK_MOMENTS, QUICK_PLUGIN)
        ctrl_c_during_plugin(binary, mark, UPGRADE_MOMENTS)
        node_servers_cannot_start(binary, mark)
        node_servers_parent_killed(mark)
    finally:
        # What a failed check left, node servers included.
        for p in strays(mark, []) if mark else []:
            try:
                os.kill(int(p.split(":")[0]), signal.SIGKILL)
            except OSError:
                pass
    return 0


def main():
    if sys.argv[2:] == ["--moments"]:
        return moments(sys.argv[1])
    if shutil.which("shellcheck"):
        p = subprocess.run(["shellcheck", "-S", "warning", os.path.join(TOP, "dev")],
                           capture_output=True, text=True)
        expect(p.returncode == 0, "shellcheck ./dev:\n" + p.stdout + p.stderr)
    # Ctrl-C on the terminal reaches the script and the plug-in only.
    interrupted(sys.argv[1], True, lambda pid: os.killpg(pid, signal.SIGINT), "Ctrl-C on")
    # SIGTERM to the script alone goes on to the plug-in; the script ends after it.
    interrupted(sys.argv[1], False, lambda pid: os.kill(pid, signal.SIGTERM), "SIGTERM to")
    ctrl_c_on_demo(sys.argv[1])
    return 0


if __name__ == "__main__":
    run(main)
