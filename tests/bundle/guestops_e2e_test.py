#!/usr/bin/env python3
"""`support-bundler create` on its default channel as a user runs it: the built
plug-in, the supervisor emulator with a cluster of a Linux control-plane node, a
Linux worker and a Windows worker, and the management-server emulator whose virtual
guests play the node scripts (each leaves the archive the real one would).

- Each guest takes only its own account: the Windows node its administrator (given
  with -w, its password in the configuration file), the Linux nodes the node user;
  every guest call carries the node's own account, and a run without the
  administrator leaves the Windows node out, refused by its guest.
- The run makes the temporary user, its role and its permission (seen in the
  emulator's state while it runs), works in the guests as that user only, and
  removes all three at the end; the archive holds every node's archive and the
  cluster-wide ones, byte for byte, and the guests keep nothing of the run but the
  scripts' memory marks.
- The operator's password, the temporary user's (random, not the operator's), the
  nodes' and the Windows administrator's are on neither the terminal, the run log, the request traces nor the archive.
- A busy guest (TaskInProgress) is asked again a second later; a refused guest login
  is not asked again.
- Control-plane results that cannot be fetched are named, and the run still ends with
  status 0.
- INT, TERM, TSTP, HUP and QUIT after the user exists end the run with status 1, and
  the user, role and permission are gone, and so is what the run put on the guests;
  after the interrupt's note only the clean-up is heard.
- Standard output and error on a pipe whose reader goes, at the interrupt or before it
  while collecting: the same, and the run log holds every line.

    guestops_e2e_test.py CLUSTER_BINARY
"""

import base64
import io
import json
import os
import re
import signal
import ssl
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import urllib.request
import zipfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "cluster"))
from support_bundle_test import Failed, canary, expect, only_cleanup_after_interrupt, wait_for_line  # noqa: E402
from user_session import Session  # noqa: E402

MGMT = os.path.join(TOP, "tests", "fakes", "management-server")
OPERATOR = "administrator@wendrel.local"
OPERATOR_PW = "Op-Canary-7f3a9c"
NODE_PW = "node-canary-5b1d"
NODE_USER = "halvex-system-user"
WIN_ADMIN = "Administrator"
WIN_PW = "Win-canary-8c2e"
USER = "jov-support-bundler-user-wc-team-x"
ROLE = "jov-support-bundler-guestops-role-wc-team-x"
HOME = "/home/halvex-system-user/"
WIN_TEMP = "C:\\Windows\\Temp\\"


class Mgmt:
    """The management-server emulator in a folder of its own."""

    def __init__(self, d):
        self.port_file = os.path.join(d, "mgmt.port")
        self.proc = subprocess.Popen([sys.executable, MGMT, "--port-file", self.port_file, "--cert", "ca-signed",
                                      "--user", "%s:%s" % (OPERATOR, OPERATOR_PW), "--task-step", "0"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60
        while not os.path.exists(self.port_file):
            expect(self.proc.poll() is None and time.monotonic() < deadline, "the management server did not start")
            time.sleep(0.05)
        with open(self.port_file + ".json") as f:
            info = json.load(f)
        self.port, self.token, self.ca = info["port"], info["controlToken"], self.port_file + ".ca.pem"
        self.tls = ssl.create_default_context(cafile=self.ca)

    def control(self, method, path, body=None):
        req = urllib.request.Request("https://127.0.0.1:%d/_control/%s" % (self.port, path), method=method,
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"Authorization": "Bearer " + self.token,
                                              "Content-Type": "application/json"})
        with urllib.request.urlopen(req, context=self.tls, timeout=30) as r:
            return json.loads(r.read() or b"{}")

    def leftovers(self):
        """What of the temporary user is on the server."""
        st = self.control("GET", "identity")
        out = [u for u in st["users"] if u == USER]
        out += [r["name"] for r in st["roles"] if r["name"] == ROLE]
        out += [p["principal"] for p in st["permissions"] if p["principal"].startswith(USER)]
        return out

    def stop(self):
        self.proc.terminate()
        self.proc.wait(30)


def tar_gz(files):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as t:
        for name, data in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def zip_bytes(files):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in files.items():
            z.writestr(name, data)
    return buf.getvalue()


def b64(data):
    return base64.b64encode(data).decode()


def make_cluster(s):
    """Cluster wc in team-x: a control-plane node, a Linux worker (pool "workers") and a
    Windows worker (pool "win"); the VMs as the supervisor lists them."""
    s._call("POST", "/api/v1/namespaces", s.admin_token, {"metadata": {"name": "team-x"}})
    s._call("POST", "/apis/cluster.x-k8s.io/v1beta1/namespaces/team-x/clusters", s.admin_token, {
        "apiVersion": "cluster.x-k8s.io/v1beta1", "kind": "Cluster",
        "metadata": {"name": "wc", "namespace": "team-x"},
        "spec": {"topology": {"class": "c", "version": "v1.30.1+b.1", "controlPlane": {"replicas": 1},
                              "workers": {"machineDeployments": [
                                  {"class": "w", "name": "workers", "replicas": 1},
                                  {"class": "w", "name": "win", "replicas": 1}]}}}})
    vms_path = "/apis/kelvoro.halvex.com/v1alpha1/namespaces/team-x/virtualmachines"
    deadline = time.monotonic() + 60
    while True:
        vms = [v for v in (s._call("GET", vms_path, s.admin_token) or {}).get("items", [])
               if v["metadata"]["name"].startswith("wc-")]
        if len(vms) == 3:
            break
        expect(time.monotonic() < deadline, "the cluster's node VMs did not appear")
        time.sleep(0.1)
    path = "/api/v1/namespaces/team-x/secrets/wc-ssh-password"
    secret = s._call("GET", path, s.admin_token)
    secret["data"]["ssh-passwordkey"] = base64.b64encode(NODE_PW.encode()).decode()
    s._call("PUT", path, s.admin_token, secret)
    return vms


def is_windows(v):
    return "windows" in v["spec"]["imageName"]


def node_plays(m, vms):
    """The virtual guests play the node scripts, each taking only its own account; the
    archives each leaves, by entry name."""
    m.control("POST", "objects", [{"kind": "Object", "type": "VirtualMachine", "value": v["status"]["uniqueID"]}
                                  for v in vms])
    want = {}
    for v in vms:
        vm, name = v["status"]["uniqueID"], v["metadata"]["name"]
        m.control("POST", "guest", {"vm": vm, "accounts": {WIN_ADMIN: WIN_PW} if is_windows(v)
                                    else {NODE_USER: NODE_PW}})
        if is_windows(v):
            archive = zip_bytes({"%s/systeminfo.txt" % name: b"Windows node " + name.encode()})
            m.control("POST", "guest", {"vm": vm, "script": "jov-get-os-cmds.ps1", "writes": {
                WIN_TEMP + "jov_log\\%s\\memory_usage.out" % name: b64(b"free: 2 GB")}})
            m.control("POST", "guest", {"vm": vm, "script": "jov-get-cluster-logs.ps1", "writes": {
                WIN_TEMP + "support-bundle.zip": b64(archive)}})
            want[name + ".zip"] = archive
        else:
            archive = tar_gz({"%s/df-h.out" % name: b"Filesystem on " + name.encode()})
            m.control("POST", "guest", {"vm": vm, "script": "jov-os-cmds.sh", "polls": 1,
                                        "writes": {"/tmp/free.out": b64(b"Mem: 4096")}})
            m.control("POST", "guest", {"vm": vm, "script": "jov-get-cluster-logs.sh",
                                        "writes": {HOME + "support-bundle.tar.gz": b64(archive)}})
            want[name + ".tar.gz"] = archive
    objects, tools = tar_gz({"kube-system-objects.out": b"pods"}), tar_gz({"etcd.log": b"etcd"})
    m.control("POST", "guest", {"script": "jov-cp-k8s-cmds.sh", "writes": {HOME + "kubectl-objects.tar.gz": b64(objects)}})
    m.control("POST", "guest", {"script": "jov-cp-tools-cmds.sh", "writes": {HOME + "tool-logs.tar.gz": b64(tools)}})
    want["kubectl-output.tar.gz"], want["tools-output.tar.gz"] = objects, tools
    return want


class Watcher(threading.Thread):
    """Polls the emulator's identity state while a run goes on; keeps what it saw of
    the temporary user."""

    def __init__(self, m):
        super().__init__(daemon=True)
        self.m, self.stop, self.seen = m, threading.Event(), {}

    def run(self):
        while not self.stop.is_set():
            st = self.m.control("GET", "identity")
            if USER in st["users"]:
                self.seen["password"] = st["users"][USER]["password"]
                self.seen["group"] = USER in st["groups"].get("ServiceProviderUsers", [])
            for r in st["roles"]:
                if r["name"] == ROLE:
                    self.seen["privileges"] = sorted(r["privileges"])
            for p in st["permissions"]:
                if p["principal"] == USER + "@wendrel.local":
                    self.seen["permission"] = p
            time.sleep(0.05)


def command(s, m, out, extra=(), admin=True):
    """The command line, with the Windows administrator unless `admin` is off; the
    configuration file holds the operator's and the administrator's passwords."""
    cfg = os.path.join(out, "bundler.yaml")
    with open(cfg, "w") as f:
        f.write("password: %s\nwindows-admin-password: %s\n" % (OPERATOR_PW, WIN_PW))
    os.chmod(cfg, 0o600)
    return [s.binary, "support-bundler", "create", "-c", "wc", "-n", "team-x", "-o", out, "-k", s.kubeconfig,
            "-v", "127.0.0.1:%d" % m.port, "-u", OPERATOR, "--ca-certificate", m.ca, "--config", cfg] + (["-w", WIN_ADMIN] if admin else []) + list(extra)


def requests(m, method):
    return m.control("GET", "requests?method=" + method)["items"]


def end_to_end(s, m, d, vms):
    want = node_plays(m, vms)
    out, home = os.path.join(d, "ok"), os.path.join(d, "jsb")
    os.mkdir(out, 0o700)
    env = dict(s.env, SUPPORT_BUNDLER_HOME=home)
    watcher = Watcher(m)
    watcher.start()
    p = subprocess.run(command(s, m, out, ["-V"]), env=env, cwd=s.dir, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=300)
    watcher.stop.set()
    watcher.join()
    expect(p.returncode == 0, "create: status %d\n%s" % (p.returncode, p.stderr[-3000:]))

    seen = watcher.seen
    expect(seen.get("privileges") == sorted(["VirtualMachine.GuestOperations.Execute",
                                               "VirtualMachine.GuestOperations.Query",
                                               "VirtualMachine.GuestOperations.Modify"]), "role: %s" % seen)
    perm = seen.get("permission") or {}
    expect(perm.get("entity") == "Folder:group-d1" and perm.get("propagate") and not perm.get("group"),
           "permission: %s" % perm)
    expect(seen.get("group"), "the user was not in ServiceProviderUsers: %s" % seen)
    temp_pw = seen.get("password", "")
    expect(len(temp_pw) >= 16 and temp_pw != OPERATOR_PW, "the temporary password is not a fresh one")
    expect(m.leftovers() == [], "left on the server: %s" % m.leftovers())

    # The temporary user's first login proves its password and is logged out;
    # every guest operation ran in the second, the kept one.
    logins = [e for e in requests(m, "Login") if USER in (e.get("body") or "")]
    expect(len(logins) == 2, "logins as the temporary user: %d" % len(logins))
    proved, temp_session = logins[0]["session"], logins[1]["session"]
    expect(any(e["session"] == proved for e in requests(m, "Logout")),
           "the temporary user's first session was not logged out")
    guest = [e for e in m.control("GET", "requests")["items"] if "InGuest" in (e["method"] or "")]
    expect(guest and all(e["session"] == temp_session for e in guest),
           "guest operations outside the temporary user's session")
    # Every guest call carries the node's own account: the administrator on Windows.
    for v in vms:
        vm, user = v["status"]["uniqueID"], WIN_ADMIN if is_windows(v) else NODE_USER
        calls = [e for e in guest if ">%s</vm>" % vm in (e.get("body") or "")]
        accounts = {re.search(r"<username>([^<]*)</username>", e["body"]).group(1) for e in calls}
        expect(calls and accounts == {user}, "guest accounts on %s: %s, want %s" % (vm, accounts, user))
        expect(all(e["fault"] is None for e in calls), "refused guest calls on %s" % vm)

    # The guests keep nothing of the run but the scripts' memory marks.
    left = m.control("GET", "guest")["byVM"]
    for v in vms:
        vm, name = v["status"]["uniqueID"], v["metadata"]["name"]
        mark = (WIN_TEMP + "jov_log\\%s\\memory_usage.out" % name if "windows" in v["spec"]["imageName"]
                else "/tmp/free.out")
        expect(left["files"].get(vm) == [mark], "left in %s: %s" % (name, left["files"].get(vm)))
        expect(not left["dirs"].get(vm), "folders left in %s: %s" % (name, left["dirs"].get(vm)))

    archives = [f for f in os.listdir(out) if f.endswith("-support-bundle.tar.gz")]
    logs = [os.path.join(out, f) for f in os.listdir(out) if f.endswith(".log")]
    expect(len(archives) == 1 and len(logs) == 1, "output folder: %s" % os.listdir(out))
    with open(logs[0]) as f:
        run_log = f.read()
    for v in vms:
        line = "Using Windows credentials for Windows VM %s" % v["status"]["uniqueID"]
        expect((line in run_log) == is_windows(v), "run log and %r disagree" % line)
    archive = os.path.join(out, archives[0])
    with tarfile.open(archive) as t:
        got = {m_.name: t.extractfile(m_).read() for m_ in t.getmembers()}
    expect(sorted(got) == sorted(want), "entries %s, want %s" % (sorted(got), sorted(want)))
    for name, data in want.items():
        expect(got[name] == data, "entry %s differs from the node's archive" % name)

    traces = []
    for root, _, files in os.walk(home):
        for f in files:
            with open(os.path.join(root, f), errors="replace") as fh:
                traces.append(fh.read())
    expect(any("CreateLocalPersonUser" in t for t in traces), "no request traces in %s" % home)
    for secret in (OPERATOR_PW, temp_pw, NODE_PW, WIN_PW):
        expect(not any(secret in t for t in traces), "a password is in a request trace")
        canary(secret, [p.stdout, p.stderr], logs[0], archive)
    print("ok   support-bundler create on guestops: %s; user, role and permission made and removed"
          % ", ".join(sorted(got)))


def without_administrator(s, m, d, vms):
    """Without -w the Windows guest refuses the login and only its node is left out."""
    m.control("DELETE", "requests")
    out = os.path.join(d, "no-admin")
    os.mkdir(out, 0o700)
    p = subprocess.run(command(s, m, out, admin=False), env=s.env, cwd=s.dir, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=300)
    expect(p.returncode == 0, "create without -w: status %d\n%s" % (p.returncode, p.stderr[-3000:]))
    win = [v for v in vms if is_windows(v)][0]
    refused = [e for e in m.control("GET", "requests")["items"]
               if "InGuest" in (e["method"] or "") and e["fault"] == "InvalidGuestLogin"]
    expect(refused and all(">%s</vm>" % win["status"]["uniqueID"] in e["body"] for e in refused),
           "refused guest logins: %s" % [e["body"][:300] for e in refused])
    named = [l for l in p.stderr.splitlines() if "Nodes not collected: %s (%s): " % (
        win["status"]["uniqueID"], win["metadata"]["name"]) in l]
    expect(len(named) == 1 and "Failed to authenticate with the guest operating system" in named[0]
           and ";" not in named[0], "the Windows node is not named alone:\n" + p.stderr[-2000:])
    archive = [f for f in os.listdir(out) if f.endswith("-support-bundle.tar.gz")][0]
    with tarfile.open(os.path.join(out, archive)) as t:
        names = t.getnames()
    expect(win["metadata"]["name"] + ".zip" not in names and len([n for n in names if n.endswith(".tar.gz")]) == 4,
           "entries without the administrator: %s" % names)
    expect(m.leftovers() == [], "left on the server: %s" % m.leftovers())
    print("ok   without -w the Windows guest refuses the node user and only that node is left out")


def guest_faults(s, m, d):
    """A busy guest is asked again a second later; a refused guest login is not."""
    m.control("DELETE", "requests")
    m.control("POST", "faults", [{"method": "StartProgramInGuest", "fault": "TaskInProgress", "count": 2},
                                 {"method": "StartProgramInGuest", "fault": "InvalidGuestLogin", "count": 1}])
    out = os.path.join(d, "faults")
    os.mkdir(out, 0o700)
    p = subprocess.run(command(s, m, out, ["-b", "1"]), env=s.env, cwd=s.dir, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=300)
    expect(p.returncode == 0, "create with guest faults: status %d\n%s" % (p.returncode, p.stderr[-3000:]))
    starts = requests(m, "StartProgramInGuest")
    expect([e["fault"] for e in starts[:4]] == ["TaskInProgress", "TaskInProgress", "InvalidGuestLogin", None],
           "faults: %s" % [e["fault"] for e in starts[:4]])
    expect(starts[0]["body"] == starts[1]["body"] == starts[2]["body"], "the busy guest was not asked the same again")
    gaps = [starts[i + 1]["time"] - starts[i]["time"] for i in range(2)]
    expect(all(0.9 <= g < 5 for g in gaps), "retry gaps %s, want about a second" % gaps)
    expect(starts[3]["body"] != starts[2]["body"], "the refused guest login was asked again")
    expect("Nodes not collected" in p.stderr and "InvalidGuestLogin" in p.stderr,
           "the refused node is not named:\n" + p.stderr[-2000:])
    expect(m.leftovers() == [], "left on the server: %s" % m.leftovers())
    print("ok   a busy guest is retried a second apart, a refused guest login is not")


def cluster_wide_missing(s, m, d, vms):
    """The control plane's scripts run but leave nothing to fetch: both failures are named on
    the terminal, the step counts as done and the run ends with status 0 and every node's
    archive."""
    for script in ("jov-cp-k8s-cmds.sh", "jov-cp-tools-cmds.sh"):
        m.control("POST", "guest", {"script": script, "writes": {}})
    out = os.path.join(d, "no-cluster-wide")
    os.mkdir(out, 0o700)
    p = subprocess.run(command(s, m, out), env=s.env, cwd=s.dir, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=300)
    expect(p.returncode == 0, "create without cluster-wide results: status %d\n%s" % (p.returncode, p.stderr[-3000:]))
    for what in ("kubectl output", "tools output"):
        expect(p.stderr.count("Error while downloading %s tar from " % what) == 1,
               "the failed %s fetch is not named once:\n%s" % (what, p.stderr[-2000:]))
    archive = [f for f in os.listdir(out) if f.endswith("-support-bundle.tar.gz")][0]
    with tarfile.open(os.path.join(out, archive)) as t:
        names = sorted(t.getnames())
    want = sorted(v["metadata"]["name"] + (".zip" if is_windows(v) else ".tar.gz") for v in vms)
    expect(names == want, "entries %s, want %s" % (names, want))
    expect(m.leftovers() == [], "left on the server: %s" % m.leftovers())
    print("ok   cluster-wide results that cannot be fetched are named and the run still succeeds")


def guest_leftovers(m, vms):
    """What the guests hold beyond the scripts' memory marks: {VM name: [paths]}."""
    left = m.control("GET", "guest")["byVM"]
    out = {}
    for v in vms:
        vm, name = v["status"]["uniqueID"], v["metadata"]["name"]
        mark = (WIN_TEMP + "jov_log\\%s\\memory_usage.out" % name if "windows" in v["spec"]["imageName"]
                else "/tmp/free.out")
        extra = [f for f in left["files"].get(vm, []) if f != mark] + [p + "/" for p in left["dirs"].get(vm, [])]
        if extra:
            out[name] = extra
    return out


def signals(s, m, d, vms):
    """Each of the five signals after the user exists: status 1, nothing of the user left on the
    server and nothing of the run on the guests."""
    m.control("POST", "guest", {"script": "jov-os-cmds.sh", "polls": 60})  # the run stays in the nodes
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGTSTP, signal.SIGHUP, signal.SIGQUIT):
        out = os.path.join(d, "signal-" + sig.name)
        os.mkdir(out, 0o700)
        proc = subprocess.Popen(command(s, m, out), env=s.env, cwd=s.dir, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seen = wait_for_line(proc, b"UPLOAD FILES STARTED")
        expect(b"UPLOAD FILES STARTED" in seen, "%s: the run did not reach the nodes:\n%s" % (sig.name, seen[-2000:]))
        expect(USER in m.control("GET", "identity")["users"], "%s: no temporary user before the signal" % sig.name)
        t0 = time.monotonic()
        proc.send_signal(sig)
        rest = proc.stderr.read()
        status = proc.wait(60)
        expect(status == 1, "after %s: status %d\n%s" % (sig.name, status, rest[-2000:]))
        only_cleanup_after_interrupt("after %s" % sig.name, rest)
        expect(m.leftovers() == [], "after %s left on the server: %s" % (sig.name, m.leftovers()))
        expect(guest_leftovers(m, vms) == {}, "after %s left on the guests: %s" % (sig.name, guest_leftovers(m, vms)))
        expect(time.monotonic() - t0 < 10, "%s took %.1f s to end the run" % (sig.name, time.monotonic() - t0))
    print("ok   INT, TERM, TSTP, HUP and QUIT end the run with status 1 and remove user, role, permission "
          "and the run's files on the guests")


def line_count(path):
    with open(path, "rb") as f:
        return f.read().count(b"\n")


def broken_pipe(s, m, d, vms):
    """Standard output and error on one pipe whose reader goes, as `2>&1 | tee f` does on
    Ctrl-C: right at the interrupt, or while the nodes are collected and before it. The writes
    that fail are dropped: the run lives on, removes user, role, permission and what it put on
    the guests, ends with status 1, and its run log holds every line of it."""
    m.control("POST", "guest", {"script": "jov-os-cmds.sh", "polls": 60})  # the run stays in the nodes
    for case in ("closed at the interrupt", "closed while collecting"):
        out = os.path.join(d, "pipe-" + case.split()[-1])
        os.mkdir(out, 0o700)
        r, w = os.pipe()
        proc = subprocess.Popen(command(s, m, out), env=s.env, cwd=s.dir, stdin=subprocess.DEVNULL,
                                stdout=w, stderr=w)
        os.close(w)
        reader = os.fdopen(r, "rb")
        try:
            seen = wait_for_line(proc, b"UPLOAD FILES STARTED", stream=reader)
            expect(b"UPLOAD FILES STARTED" in seen, "%s: the run did not reach the nodes:\n%s" % (case, seen[-2000:]))
            expect(USER in m.control("GET", "identity")["users"], "%s: no temporary user before the signal" % case)
            log = [os.path.join(out, f) for f in os.listdir(out) if f.endswith(".log")][0]
            reader.close()
            if case == "closed while collecting":
                # Two more lines in the run log: the second went to the closed pipe after the close.
                lines, deadline = line_count(log) + 2, time.monotonic() + 30
                while line_count(log) < lines and proc.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.02)
                expect(proc.poll() is None, "%s: a write to the closed pipe ended the run (status %s)"
                       % (case, proc.poll()))
                expect(line_count(log) >= lines, "%s: the run wrote nothing while its pipe was closed" % case)
            proc.send_signal(signal.SIGINT)
            status = proc.wait(60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        expect(status == 1, "%s: status %d after the interrupt" % (case, status))
        left = m.leftovers()
        if left:
            m.control("DELETE", "identity")  # the next cases start clean
        expect(not left, "%s: left on the server: %s" % (case, left))
        expect(guest_leftovers(m, vms) == {}, "%s: left on the guests: %s" % (case, guest_leftovers(m, vms)))
        with open(log) as f:
            text = f.read()
        for line in ("terminated by an interrupt signal", "Removing the files of this run from node",
                     "Nothing was collected before the interrupt"):
            expect(line in text, "%s: the run log lacks %r:\n%s" % (case, line, text[-2000:]))
    print("ok   standard output and error on a pipe closed at the interrupt or while collecting: the "
          "clean-up goes to its end, status 1, the run log holds it")


def main():
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as d:
        m = Mgmt(d)
        try:
            with Session(binary, ["--speed", "20ms"]) as s:
                vms = make_cluster(s)
                end_to_end(s, m, d, vms)
                without_administrator(s, m, d, vms)
                guest_faults(s, m, d)
                cluster_wide_missing(s, m, d, vms)
                signals(s, m, d, vms)
                broken_pipe(s, m, d, vms)
        finally:
            m.stop()


if __name__ == "__main__":
    try:
        main()
    except Failed as f:
        print("FAIL " + str(f))
        sys.exit(1)
