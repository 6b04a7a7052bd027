#!/usr/bin/env python3
"""`support-bundler create` as a new user runs it: the built executable, the
supervisor emulator and three real OpenSSH servers on loopback (one control
plane, two workers) running the real node scripts.

    support_bundle_test.py CLUSTER_BINARY

Checks the archive and its entries, a node that cannot be reached and one
whose host key changed (each named), every node failing (no archive, one short
error naming the run log, each node a line of it), INT, TERM and HUP mid-run (status 1,
the finished node archives kept in an incomplete archive, none when none was finished,
nothing but the clean-up heard after the interrupt),
every settings source and its order,
the command's one-line errors, the password prompts through a
pseudo-terminal and with standard input closed, and that a canary password
shows nowhere: terminal, run log, archive.
"""

import base64
import contextlib
import glob
import gzip
import io
import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.error

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from user_session import Session  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SSHNODE = os.path.join(TOP, "tests", "bundle", "sshnode.py")
SKIP = 77


class Failed(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise Failed(what)


def start_nodes(d, servers=3):
    proc = subprocess.Popen([sys.executable, SSHNODE, "--dir", d, "--servers", str(servers), "--isolate"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    deadline = time.monotonic() + 60
    while not os.path.exists(os.path.join(d, "nodes.json")):
        if proc.poll() is not None:
            out = proc.stdout.read()
            if proc.returncode == SKIP:
                print("skip: " + out.strip())
                sys.exit(0)
            raise Failed("the SSH node harness stopped: " + out)
        expect(time.monotonic() < deadline, "the SSH node harness did not start")
        time.sleep(0.05)
    with open(os.path.join(d, "nodes.json")) as f:
        return proc, json.load(f)


def make_cluster(s, addresses, password, name="wc", workers=2, ns="team-x"):
    """A Cluster of one control-plane machine and `workers` workers whose node addresses are
    `addresses` and whose node password is `password`."""
    try:
        s._call("POST", "/api/v1/namespaces", s.admin_token, {"metadata": {"name": ns}})
    except urllib.error.HTTPError as e:
        if e.code != 409:  # a second cluster in the namespace
            raise
    s._call("POST", "/apis/cluster.x-k8s.io/v1beta1/namespaces/%s/clusters" % ns, s.admin_token, {
        "apiVersion": "cluster.x-k8s.io/v1beta1", "kind": "Cluster",
        "metadata": {"name": name, "namespace": ns},
        "spec": {"topology": {"class": "c", "version": "v1.30.1+b.1", "controlPlane": {"replicas": 1},
                              "workers": {"machineDeployments": [
                                  {"class": "w", "name": "workers", "replicas": workers}]}}}})
    vms = "/apis/kelvoro.halvex.com/v1alpha1/namespaces/%s/virtualmachines" % ns
    deadline = time.monotonic() + 60
    while len([v for v in (s._call("GET", vms, s.admin_token) or {}).get("items", [])
               if v["metadata"]["name"].startswith(name + "-")]) < workers + 1:
        expect(time.monotonic() < deadline, "the cluster's node VMs did not appear")
        time.sleep(0.1)
    s.control("POST", "node-addresses", {"namespace": ns, "cluster": name, "addresses": addresses})
    path = "/api/v1/namespaces/%s/secrets/%s-ssh-password" % (ns, name)
    secret = s._call("GET", path, s.admin_token)
    secret["data"]["ssh-passwordkey"] = base64.b64encode(password.encode()).decode()
    s._call("PUT", path, s.admin_token, secret)


def use_nodes(s, nodes):
    """The user's SSH client configuration maps the node addresses to the servers' ports."""
    ssh = os.path.join(s.home, ".ssh")
    os.makedirs(ssh, mode=0o700, exist_ok=True)
    with open(nodes["ssh_config"]) as f, open(os.path.join(ssh, "config"), "w") as g:
        g.write(f.read())


def run(s, args, env=None, stdin=subprocess.DEVNULL):
    e = dict(s.env)
    e.update(env or {})
    p = subprocess.run([s.binary] + args, env=e, cwd=s.dir, stdin=stdin, capture_output=True, text=True,
                       timeout=600)
    return p.returncode, p.stdout, p.stderr


def entries(path):
    with tarfile.open(path, "r:gz") as t:
        return sorted(m.name for m in t.getmembers())


def end_to_end(s, nodes, out):
    use_nodes(s, nodes)
    base = ["support-bundler", "create", "-c", "wc", "-n", "team-x", "-o", out, "--channel", "ssh",
            "-b", "1", "-k", s.kubeconfig]
    status, stdout, stderr = run(s, base)
    expect(status == 0, "create: status %d\n%s%s" % (status, stdout, stderr))
    archives = glob.glob(os.path.join(out, "wc-team-x-*-support-bundle.tar.gz"))
    logs = glob.glob(os.path.join(out, "wc-team-x-*-support-bundle.log"))
    expect(len(archives) == 1 and len(logs) == 1, "archive and run log: %s" % os.listdir(out))
    for p in archives + logs:
        expect(os.stat(p).st_mode & 0o777 == 0o600, "%s is not 0600" % p)
    names = entries(archives[0])
    vms = s._call("GET", "/apis/kelvoro.halvex.com/v1alpha1/namespaces/team-x/virtualmachines",
                  s.admin_token)["items"]
    want = sorted([vm["metadata"]["name"] + ".tar.gz" for vm in vms] +
                  ["kubectl-output.tar.gz", "tools-output.tar.gz"])
    expect(names == want, "entries %s, want %s" % (names, want))
    with tarfile.open(archives[0], "r:gz") as t, tempfile.TemporaryDirectory() as x:
        t.extractall(x)
        node = entries(os.path.join(x, vms[1]["metadata"]["name"] + ".tar.gz"))
        expect(any(n.endswith("/df-h.out") for n in node), "node archive: %s" % node[:10])
        expect(any(n.endswith("kube-system-objects.out")
                   for n in entries(os.path.join(x, "kubectl-output.tar.gz"))), "kubectl output")
    expect("Using kubeconfig authentication" in stdout, "stdout: " + stdout)
    expect("Successfully created support-bundle at" in stderr, "stderr: " + stderr[-500:])
    canary(nodes["password"], [stdout, stderr], logs[0], archives[0])
    print("ok   support-bundler create over ssh: %s" % ", ".join(names))
    return vms


def canary(secret, texts, log, archive):
    for t in texts:
        expect(secret not in t, "the node password shows on the terminal")
    with open(log) as f:
        expect(secret not in f.read(), "the node password is in the run log")

    def scan(fileobj, where):
        # Every file of the archive and of the archives inside it, decompressed.
        with tarfile.open(fileobj=fileobj, mode="r:*") as t:
            for m in t.getmembers():
                if not m.isfile():
                    continue
                data = t.extractfile(m).read()
                expect(secret.encode() not in data, "the node password is in %s/%s" % (where, m.name))
                if m.name.endswith(".tar.gz") or m.name.endswith(".gz"):
                    try:
                        scan(io.BytesIO(data), where + "/" + m.name)
                    except tarfile.ReadError:
                        expect(secret.encode() not in gzip.decompress(data), "in " + m.name)

    with open(archive, "rb") as f:
        scan(f, os.path.basename(archive))


def failing_nodes(s, nodes, out, vms):
    # The first worker is unreachable, the second presents another host key than recorded.
    s.control("POST", "node-addresses", {"namespace": "team-x", "cluster": "wc", "addresses": [
        nodes["servers"][0]["address"], "127.0.0.250", nodes["servers"][2]["address"]]})
    srv = nodes["servers"][2]
    with open(os.path.join(s.home, ".ssh", "known_hosts"), "a") as f:
        f.write("[%s]:%d ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJ0c8Sb1Yq7nQ4lY1uVnYkq4K3qB2eC7vV5Yq7nQ4lY1\n"
                % (srv["address"], srv["port"]))
    # ... but the store already holds the real key from the first run: replace that line.
    path = os.path.join(s.home, ".ssh", "known_hosts")
    with open(path) as f:
        lines = [l for l in f if not (l.startswith("[%s]:%d " % (srv["address"], srv["port"]))
                                      and "AAAAIJ0c8Sb1" not in l)]
    with open(path, "w") as f:
        f.writelines(lines)
    status, stdout, stderr = run(s, ["support-bundler", "create", "-c", "wc", "-n", "team-x", "-o", out,
                                     "--channel", "ssh", "-k", s.kubeconfig])
    expect(status == 0, "create with two bad nodes: status %d\n%s" % (status, stderr[-2000:]))
    line = [l for l in stderr.splitlines() if "Nodes not collected" in l]
    expect(len(line) == 1, "no line naming the failed nodes:\n" + stderr[-2000:])
    for vm in vms[1:]:
        expect(vm["metadata"]["name"] in line[0], "%s not named: %s" % (vm["metadata"]["name"], line[0]))
    expect("host key" in line[0].lower() or "mismatch" in line[0].lower() or "changed" in line[0].lower(),
           "the host key change is not said: " + line[0])
    print("ok   unreachable node and changed host key named")


def every_node_failing(s, nodes, out, vms):
    """No node answers: the run fails with one short line that says where the run log is and
    keeps no archive; the run log names each node with its reason in a line of its own, and its
    fatal line holds no escaped line break. The addresses of failing_nodes are back afterwards."""
    s.control("POST", "node-addresses", {"namespace": "team-x", "cluster": "wc",
                                         "addresses": ["127.0.0.250", "127.0.0.251", "127.0.0.252"]})
    try:
        status, _, stderr = run(s, ["support-bundler", "create", "-c", "wc", "-n", "team-x", "-o", out,
                                    "--channel", "ssh", "-k", s.kubeconfig])
    finally:
        s.control("POST", "node-addresses", {"namespace": "team-x", "cluster": "wc", "addresses": [
            nodes["servers"][0]["address"], "127.0.0.250", nodes["servers"][2]["address"]]})
    left = sorted(os.listdir(out))
    expect(status == 1 and len(left) == 1 and left[0].endswith("-support-bundle.log"),
           "every node failing: status %d, output folder %s" % (status, left))
    log = os.path.join(out, left[0])
    errors = [l for l in stderr.splitlines() if l.startswith("Error: ")]
    expect(len(errors) == 1 and len(errors[0]) < 400 and errors[0].startswith("Error: no support bundle was written: ")
           and errors[0].endswith("; each failure is in the run log " + log),
           "every node failing: the error is not one short line naming the run log:\n" + stderr[-2000:])
    with open(log) as f:
        text = f.read()
    for vm in vms:
        named = [l for l in text.splitlines()
                 if "Node %s (%s) was not collected: " % (vm["status"]["uniqueID"], vm["metadata"]["name"]) in l]
        expect(len(named) == 1 and " level=error " in named[0],
               "every node failing: %s is not one line of the run log:\n%s" % (vm["metadata"]["name"], text[-3000:]))
        expect(not any(vm["metadata"]["name"] in l for l in errors), "the error lists the nodes: %s" % errors[0])
    fatal = [l for l in text.splitlines() if " level=fatal " in l]
    expect(len(fatal) == 1 and fatal[0].endswith(log + '"') and "\\n" not in fatal[0],
           "every node failing: the run log's fatal line: %s" % fatal)
    print("ok   every node failing: no archive, one short error naming the run log, one run-log line per node")


def wait_for_line(proc, marker, limit=60, stream=None):
    """Reads the process's standard error (or `stream`) until a line holds `marker` (or it
    ends, or `limit` seconds pass): what was read."""
    seen = b""
    deadline = time.monotonic() + limit
    while marker not in seen and time.monotonic() < deadline:
        line = (stream or proc.stderr).readline()
        if not line:
            break
        seen += line
    return seen


# What may follow the interrupt's note: the clean-up's own lines (the removal of the run's files
# from the nodes, programs that remove files included, the archive's last line, the logins that
# remove the temporary user), nothing of the collection.
CLEANUP_LINE = re.compile(r"(Generate logs Removing the files of this run from the nodes\.\.\.$"
                          r"|Removing the files of this run from node "
                          r"|Could not remove the files of this run from node "
                          r"|What was collected before the interrupt is kept in "
                          r"|Nothing was collected before the interrupt; no archive is kept$"
                          r"|Generate logs RunCmd spec.*:&\{(/usr/bin/rm |\S+powershell\.exe Remove-Item )"
                          r"|Generate logs Successfully created a new VQ client$"
                          r"|Generate logs SSO Token generated successfully$)")


def after_interrupt(text):
    """The messages of the log lines in `text` after the interrupt's note; None without one."""
    msgs = []
    for line in text.decode(errors="replace").splitlines():
        found = re.search(r" level=\w+ msg=(.*)$", line)
        if found:
            msgs.append(found.group(1)[1:-1] if found.group(1).startswith('"') else found.group(1))
    for i, msg in enumerate(msgs):
        if msg == "Generate logs Kubernetes cluster Support Bundle collection was terminated by an interrupt signal. Exiting...":
            return msgs[i + 1:]
    return None


def only_cleanup_after_interrupt(what, text):
    """After the interrupt's note nothing more is collected or announced: only clean-up lines, the
    archive's last line among them."""
    after = after_interrupt(text)
    expect(after is not None, "%s: no interrupt note:\n%s" % (what, text[-2000:]))
    noise = [m for m in after if not CLEANUP_LINE.match(m)]
    expect(not noise, "%s: the run went on after the interrupt: %s" % (what, noise[:5]))
    expect(any(m.startswith(("What was collected before", "Nothing was collected before")) for m in after),
           "%s: the archive's line is missing after the interrupt: %s" % (what, after))


def listing(tool, path):
    """The entries `tool` lists in the gzip tar archive `path`, sorted; fails unless it succeeds."""
    p = subprocess.run([tool, "-tzf", path], capture_output=True, text=True)
    expect(p.returncode == 0, "%s -tzf %s: %d %s" % (tool, path, p.returncode, p.stderr))
    return sorted(n for n in p.stdout.splitlines() if n)


def interrupted(s, out):
    """A signal during the collection: status 1, and the archives finished before it are kept,
    whole, in an archive named incomplete that GNU tar and bsdtar list; with none finished, no
    archive is kept and the run says so. Of the cluster's nodes only the control plane still
    answers: the signal comes before its archive is in (HUP), as its archive is appended (INT:
    in or not, whichever came first) and once it is in (TERM)."""
    nothing = b"Nothing was collected before the interrupt; no archive is kept"
    for sig, marker, least in ((signal.SIGHUP, b"UPLOAD FILES STARTED", None),
                               (signal.SIGINT, b"Extracting tar file", 0),
                               (signal.SIGTERM, b"Collecting kubernetes related cluster info", 1)):
        os.makedirs(out, exist_ok=True)
        p = subprocess.Popen([s.binary, "support-bundler", "create", "-c", "wc", "-n", "team-x", "-o", out,
                              "--channel", "ssh", "-b", "1", "-k", s.kubeconfig], env=s.env, cwd=s.dir,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seen = wait_for_line(p, marker)
        expect(marker in seen, "%s: the run ended early\n%s" % (sig.name, seen[-2000:]))
        p.send_signal(sig)
        rest = p.stderr.read()
        status = p.wait(60)
        left = sorted(os.listdir(out))
        expect(status == 1, "after %s: status %d" % (sig.name, status))
        only_cleanup_after_interrupt("after %s" % sig.name, rest)
        logs = [n for n in left if n.endswith("-support-bundle.log")]
        kept = [n for n in left if n.endswith("-support-bundle.incomplete.tar.gz")]
        expect(len(logs) == 1 and len(kept) <= 1 and len(left) == 1 + len(kept),
               "after %s the output folder holds %s" % (sig.name, left))
        if not kept:
            # Nothing was finished: only the run log stays, and the run says so once.
            expect(least in (None, 0), "after %s nothing was kept" % sig.name)
            expect(rest.count(nothing) == 1 and b"is kept in" not in rest,
                   "after %s the run does not say that nothing was collected:\n%s" % (sig.name, rest[-2000:]))
            shutil.rmtree(out)
            continue
        expect(least is not None, "after %s an archive was kept: %s" % (sig.name, left))
        path = os.path.join(out, kept[0])
        # One TIME for the run: the archive's name starts as the run log's.
        expect(kept[0].startswith("wc-team-x-") and
               kept[0][:-len(".incomplete.tar.gz")] == logs[0][:-len(".log")],
               "after %s: kept as %s beside %s" % (sig.name, kept[0], logs[0]))
        expect(rest.count(("What was collected before the interrupt is kept in " + path).encode()) == 1
               and nothing not in rest,
               "after %s the archive is not named once:\n%s" % (sig.name, rest[-2000:]))
        names = listing("tar", path)
        expect(names == listing("bsdtar", path), "after %s: GNU tar and bsdtar disagree" % sig.name)
        expect(len(names) >= max(least, 1) and all(n.endswith(".tar.gz") for n in names),
               "after %s the kept archive holds %s" % (sig.name, names))
        # Every node archive in it is whole.
        with tarfile.open(path, "r:gz") as t:
            for m in t.getmembers():
                with tarfile.open(fileobj=io.BytesIO(t.extractfile(m).read()), mode="r:gz") as node:
                    expect(node.getmembers(), "after %s: %s is empty" % (sig.name, m.name))
        shutil.rmtree(out)
    print("ok   INT, TERM and HUP end the run with status 1 and keep the finished node archives, if any")


def settings(s, out):
    bad = ["support-bundler", "create"]
    full = bad + ["-c", "wc", "-n", "team-x", "-o", out, "-k", s.kubeconfig]
    cases = [
        (bad, {}, "Error: cluster name is required (provide via --cluster flag, SUPPORT_BUNDLER_CLUSTER env var, or config file)"),
        (bad + ["-c", "wc"], {}, "Error: namespace is required (provide via --namespace flag, SUPPORT_BUNDLER_NAMESPACE env var, or config file)"),
        (bad + ["-c", "wc", "-n", "team-x"], {}, "Error: output directory is required (provide via --output flag, SUPPORT_BUNDLER_OUTPUT env var, or config file)"),
        (full + ["--channel", "SSH"], {}, "Error: invalid channel value: SSH. Must be 'guestops' or 'ssh'"),
        (full + ["--channel", "ssh", "-u", "a@b", "-i"], {}, "Error: --insecure (-i) parameter is not allowed when --channel is 'ssh'. This parameter is only needed for 'guestops' channel"),
        (full + ["--channel", "ssh", "-u", "a@b"], {}, "Error: --user (-u) parameter is not allowed when --channel is 'ssh'. This parameter is only needed for 'guestops' channel"),
        (full + ["--channel", "ssh", "-v", "vq"], {}, "Error: --vq (-v) parameter is not allowed when --channel is 'ssh'. This parameter is only needed for 'guestops' channel"),
        (bad + ["-c", "wc", "-n", "team-x", "-o", out, "-b", "0"], {}, "Error: batch size must be at least 1, got 0"),
        (bad + ["-n", "team-x", "-o", out], {"SUPPORT_BUNDLER_CLUSTER": "../x"}, "Error: invalid cluster name \"../x\": use at most 253 lower-case letters, digits, '-' and '.', starting and ending with a letter or digit, without '..'"),
        (bad + ["-c", "wc", "-n", "team-x", "-o", out, "-k", ""], {}, "Error: kubeconfig is required"),
        (bad + ["--config", os.path.join(out, "missing.yaml")], {}, "Error: read config file error " + os.path.join(out, "missing.yaml") + ": "),
    ]
    for args, env, want in cases:
        status, stdout, stderr = run(s, args, env)
        expect(status == 1 and stderr.startswith(want) and stderr.count("\n") == 1,
               "%s: status %d, %r" % (" ".join(args[2:]), status, stderr))
    # A namespace that is no namespace name: one line, before the supervisor is asked or
    # anything is written.
    before = sorted(os.listdir(out))
    status, stdout, stderr = run(s, bad + ["-c", "wc", "-n", "..", "-o", out, "--channel", "ssh",
                                           "-k", s.kubeconfig])
    expect(status == 1 and stdout == "" and stderr == "Error: invalid namespace \"..\": use at most 63 "
           "lower-case letters, digits and '-', starting and ending with a letter or digit\n",
           "namespace '..': %d %r %r" % (status, stdout, stderr))
    expect(sorted(os.listdir(out)) == before, "namespace '..' left %s" % sorted(os.listdir(out)))
    # Nor does a cluster name that is no Kubernetes name: terminal controls, text-direction
    # marks and bytes that are not UTF-8 never become a file name.
    for name in (b"x\x1b[31mRED", b"wc\x07", b"wc\r", "wc\u202e".encode(), b"wc\xc2\x9b", b"wc\xff", b"WC"):
        p = subprocess.run([s.binary] + bad + [b"-c", name, "-n", "team-x", "-o", out, "--channel", "ssh",
                                               "-k", s.kubeconfig], env=s.env, cwd=s.dir,
                           stdin=subprocess.DEVNULL, capture_output=True)
        expect(p.returncode == 1 and p.stdout == b"" and p.stderr.startswith(b"Error: invalid cluster name \"")
               and p.stderr.count(b"\n") == 1 and b"\x1b" not in p.stderr and b"\xe2\x80\xae" not in p.stderr,
               "cluster %r: %d %r" % (name, p.returncode, p.stderr))
        expect(sorted(os.listdir(out)) == before, "cluster %r left %s" % (name, sorted(os.listdir(out))))
    # A path that cannot be examined: one dated line.
    status, _, stderr = run(s, bad + ["-c", "wc", "-n", "team-x", "-o", out + "/nope", "--channel", "ssh",
                                      "-k", s.kubeconfig])
    expect(status == 1 and "error accessing path " + out + "/nope" in stderr and stderr.count("\n") == 1,
           "missing output folder: %d %r" % (status, stderr))

    # Precedence: the flag over the environment over the file over the default. The run stops
    # at the supervisor, whose answer names the cluster and namespace that were used.
    cfg = os.path.join(out, "bundler.yaml")
    with open(cfg, "w") as f:
        f.write("cluster: from-file\nnamespace: ns-file\noutput: %s\nchannel: ssh\nkubeconfig: %s\n"
                % (out, s.kubeconfig))

    def used(args, env):
        status, _, stderr = run(s, bad + ["--config", cfg] + args, env)
        expect(status == 1, "precedence run: %d %s" % (status, stderr[-300:]))
        line = [l for l in stderr.splitlines() if l.startswith("Error: ")]
        return line[-1] if line else stderr

    expect("cluster from-file not found in namespace ns-file" in used([], {}), used([], {}))
    got = used([], {"SUPPORT_BUNDLER_CLUSTER": "from-env"})
    expect("cluster from-env not found in namespace ns-file" in got, got)
    got = used(["-c", "from-flag"], {"SUPPORT_BUNDLER_CLUSTER": "from-env"})
    expect("cluster from-flag not found in namespace ns-file" in got, got)
    got = used([], {"SUPPORT_BUNDLER_CONFIG": "/nonexistent", "SUPPORT_BUNDLER_NAMESPACE": "ns-env"})
    expect("namespace ns-env" in got, got)  # the --config flag wins over its variable too
    print("ok   one-line errors and settings precedence")


def prompts(s, out):
    args = [s.binary, "support-bundler", "create", "-c", "wc", "-n", "team-x", "-o", out,
            "-u", "admin@local", "-w", "Administrator", "-k", s.kubeconfig]
    # Standard input closed: the prompt fails, status 1.
    p = subprocess.run(args, env=s.env, cwd=s.dir, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    expect(p.returncode == 1 and "Unable to get VQ password" in p.stderr, "closed stdin: %r" % p.stderr)
    # Empty answers are answers: the run goes on and stops at the missing management server.
    p = subprocess.run(args, env=s.env, cwd=s.dir, input="\n\n", capture_output=True, text=True)
    expect(p.returncode == 1 and "Unable to get" not in p.stderr and "invalid VQ address" in p.stderr,
           "empty answers: %r" % p.stderr)
    # Through a terminal: both masked prompts, then the run, which names no management server.
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(s.dir)
        os.execve(args[0], args, s.env)
    screen = b""

    def read_until(text, limit=30):
        nonlocal screen
        deadline = time.monotonic() + limit
        while text not in screen and time.monotonic() < deadline:
            r, _, _ = select.select([fd], [], [], 0.5)
            if r:
                try:
                    screen += os.read(fd, 4096)
                except OSError:
                    break

    read_until(b"VQPassword: ")
    os.write(fd, b"canary-Pa55\r")
    read_until(b"WindowsAdminPassword: ")
    os.write(fd, b"win-canary-77\r")
    read_until(b"invalid VQ address")
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    expect(os.waitstatus_to_exitcode(status) == 1, "prompted run: status %s" % status)
    expect(b"VQPassword: ***********" in screen and b"WindowsAdminPassword: *************" in screen,
           "masked prompts: %r" % screen)
    expect(b"canary-Pa55" not in screen and b"win-canary-77" not in screen, "a password was echoed")
    for log in glob.glob(os.path.join(out, "*.log")):
        with open(log) as f:
            text = f.read()
        expect("canary-Pa55" not in text and "win-canary-77" not in text, "a password is in " + log)
    print("ok   prompts through a terminal and with standard input closed")


@contextlib.contextmanager
def nodes_and_session(binary, servers):
    """`servers` SSH nodes and an emulator session, in a temporary folder: (folder, nodes, session)."""
    with tempfile.TemporaryDirectory() as d:
        os.mkdir(os.path.join(d, "nodes"))
        harness, nodes = start_nodes(os.path.join(d, "nodes"), servers)
        try:
            with Session(binary, ["--speed", "20ms"]) as s:
                yield d, nodes, s
        finally:
            harness.terminate()
            harness.wait(30)


def main():
    with nodes_and_session(os.path.abspath(sys.argv[1]), 3) as (d, nodes, s):
        make_cluster(s, [n["address"] for n in nodes["servers"]], nodes["password"])
        for name in ("ok", "bad", "none", "settings", "prompts"):
            os.mkdir(os.path.join(d, name), 0o700)
        vms = end_to_end(s, nodes, os.path.join(d, "ok"))
        failing_nodes(s, nodes, os.path.join(d, "bad"), vms)
        every_node_failing(s, nodes, os.path.join(d, "none"), vms)
        interrupted(s, os.path.join(d, "interrupted"))
        settings(s, os.path.join(d, "settings"))
        prompts(s, os.path.join(d, "prompts"))


if __name__ == "__main__":
    try:
        main()
    except Failed as f:
        print("FAIL " + str(f))
        sys.exit(1)
