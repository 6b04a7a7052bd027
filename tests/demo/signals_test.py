#!/usr/bin/env python3
"""Signals on the demo: Ctrl-C on the terminal of `./dev run`, and SIGTERM to the script
alone, while a support bundle is being collected over guest operations. The plug-in's
clean-up has to meet live servers: it prints no connection failure and no node it could not
clean, the management-server emulator holds no temporary user and its guests no file of the
run once the plug-in has ended; `./dev run` exits with the plug-in's status, and no server
of the demo is left running. Ctrl-C on the terminal of `./dev demo` stops its servers.

    signals_test.py CLUSTER_BINARY

The plug-in runs inside a stand-in that passes TERM and HUP on to it and, once it has ended,
reads the management server's identity directory and guest files while `./dev run` must
still keep the servers up. The guests answer every process listing a second late, so the
signal comes while the nodes hold the run's files."""

import json
import os
import pty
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
from user_session import expect, run  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readme_test import mgmt_control  # noqa: E402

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

    def __init__(self, binary, terminal):
        self.dir = tempfile.mkdtemp(prefix="qel-signals-")
        self.run_dir = os.path.join(self.dir, "run")
        self.snapshot = os.path.join(self.dir, "snapshot.json")
        stand_in = os.path.join(self.dir, "stand-in.py")
        with open(stand_in, "w") as f:
            f.write(STAND_IN)
        wrapper = os.path.join(self.dir, "cluster")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" "
                    "exec %s %s %s %s \"$@\"\n" % (shlex.quote(sys.executable), shlex.quote(stand_in),
                                                    shlex.quote(self.snapshot),
                                                    shlex.quote(os.path.abspath(binary))))
        os.chmod(wrapper, 0o755)
        self.env = dict(os.environ, HOME=os.path.join(self.dir, "home"), QEL_RUN_DIR=self.run_dir,
                        QEL_RUN_BINARY=wrapper, NO_COLOR="1")
        for k in ("KUBECONFIG", "QEL_CONFIG", "SUPPORT_BUNDLER_CONFIG"):
            self.env.pop(k, None)
        self.out = bytearray()
        self.status = None
        argv = [os.path.join(TOP, "dev")] + self.args()
        if terminal:
            self.pid, self.fd = pty.fork()
            if self.pid == 0:
                try:
                    os.chdir(TOP)
                    os.execve(argv[0], argv, self.env)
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


def main():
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
