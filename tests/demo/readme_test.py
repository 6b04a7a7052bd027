#!/usr/bin/env python3
"""Every `./dev run` command of the README, on the demo as the README shows it: the demo kept
running by `./dev demo`, each command through `./dev run` on every demo cluster it applies to,
with kubectl reading what each one did. The user's own client configuration has an active
context, which nothing may use.

    readme_test.py CLUSTER_BINARY

The emulator settles before each request (--settle) and the plug-in's clock runs twenty times
faster (faketime) for its waits, so commands that wait for the cluster lifecycle take seconds;
its time limits on requests stay real, as on a loaded machine they must.

The support-bundle examples run first, on the cluster they name, under strace: each leaves an
archive that GNU tar and bsdtar list with every node's entry, prints no error or warning line,
leaves no temporary user on the management server and, over SSH, nothing of the run on the
nodes, and dials nothing but the servers that the demo started on loopback. The SSH example runs once more on a demo without sshd, where
every node fails at once."""

import base64
import glob
import json
import os
import re
import ssl
import urllib.request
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

SPEED = "x20"
# The pool the README's examples name; on another cluster it stands for that one's first pool.
EXAMPLE_POOL = "pool-1"


def fast_clock(preload, speed=SPEED):
    """The shell assignments that run a program on a clock `speed` times as fast, for its
    waits. Its monotonic clock stays real: the plug-in measures its request time limits on
    that clock, and sped up twenty times the client's 3 s for the server's version is 150 ms,
    which a loaded machine misses. Sleeps are still cut short, so the waits stay fast."""
    return "FAKETIME_DONT_FAKE_MONOTONIC=1 LD_PRELOAD=%s FAKETIME='+0 %s'" % (shlex.quote(preload), speed)


def readme_commands():
    """The argument lists of the `./dev run` lines of the README, in order (--real ones, which
    run on the user's own context, left out), and whether `./dev demo` is shown."""
    out, demo = [], False
    with open(os.path.join(TOP, "README.md")) as f:
        for line in f:
            words = shlex.split(line.strip()) if line.startswith("    ./dev ") else []
            if words[:2] == ["./dev", "run"] and "--real" not in words:
                out.append(words[2:])
            demo = demo or words[:2] == ["./dev", "demo"]
    return out, demo


class Demo:
    def __init__(self, binary):
        self.dir = tempfile.mkdtemp(prefix="qel-readme-")
        self.run_dir = os.path.join(self.dir, "run")
        wrapper = os.path.join(self.dir, "cluster")
        # The library itself, not the faketime wrapper: a wrapper that a signal ends leaves
        # its shared-memory files, and a later wrapper with the same pid then fails to start.
        preload = glob.glob("/usr/lib/*/faketime/libfaketime.so.1")
        if not preload:
            raise Failed("libfaketime is not installed (Debian package faketime)")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" "
                    "%s exec %s \"$@\"\n" % (fast_clock(preload[0]), shlex.quote(os.path.abspath(binary))))
        os.chmod(wrapper, 0o755)
        # The user's own configuration, with an active context on a server that is not there.
        home = os.path.join(self.dir, "home")
        os.makedirs(os.path.join(home, ".config", "qel"))
        with open(os.path.join(home, ".config", "qel", "config.yaml"), "w") as f:
            f.write("contexts:\n  - name: real-prod\n    contextType: kubernetes\n"
                    "    clusterOpts:\n      endpoint: https://127.0.0.1:9\n"
                    "      path: %s/.kube/config\n      context: real-prod\n"
                    "currentContext:\n  kubernetes: real-prod\n" % home)
        self.env = dict(os.environ, HOME=home, QEL_RUN_DIR=self.run_dir, QEL_RUN_BINARY=wrapper,
                        NO_COLOR="1")
        self.env.pop("KUBECONFIG", None)
        self.env.pop("QEL_CONFIG", None)
        self.log = open(os.path.join(self.dir, "demo.out"), "w+")
        self.proc = subprocess.Popen([os.path.join(TOP, "dev"), "demo", "--settle"], cwd=TOP,
                                     env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 120
        while "Stop it with Ctrl-C." not in self.output():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise Failed("./dev demo did not start:\n" + self.output())
            time.sleep(0.05)
        self.kubeconfig = os.path.join(self.run_dir, "kubeconfig")
        expect("export KUBECONFIG=%s" % self.kubeconfig in self.output(),
               "./dev demo names no kubeconfig:\n" + self.output())

    def output(self):
        self.log.seek(0)
        return self.log.read()

    def supervisor_control(self, path, body=None):
        """The supervisor emulator's control API: a GET, or a POST of `body` as JSON."""
        with open(self.kubeconfig) as f:
            text = f.read()
        server = re.search(r'server: "([^"]+)"', text).group(1)
        ca = base64.b64decode(re.search(r'certificate-authority-data: "([^"]+)"', text).group(1))
        token = re.search(r'name: "?fake-control"?\s+user:\s+token: "?([^"\s]+)', text).group(1)
        headers = {"Authorization": "Bearer " + token}
        if body is not None:
            headers["Content-Type"] = "application/json"
        req = urllib.request.Request(server + "/_fake/" + path, headers=headers,
                                     data=None if body is None else json.dumps(body).encode())
        tls = ssl.create_default_context(cadata=ca.decode())
        tls.check_hostname = False
        with urllib.request.urlopen(req, context=tls, timeout=30) as r:
            return json.loads(r.read())

    def stop(self):
        """Ctrl-C, as a user stops it."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                return self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        return self.proc.wait()

    def close(self):
        self.stop()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def dev_run(self, args, env=None):
        p = subprocess.run([os.path.join(TOP, "dev"), "run"] + args, cwd=TOP,
                           env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=300)
        return p.returncode, p.stdout, p.stderr

    def kubectl(self, *args):
        p = subprocess.run(["kubectl", "--kubeconfig", self.kubeconfig] + list(args),
                           env=self.env, capture_output=True, text=True, timeout=60)
        expect(p.returncode == 0, "kubectl %s: %s" % (" ".join(args), p.stderr))
        return json.loads(p.stdout) if "json" in args else p.stdout

    def clusters(self):
        """Every demo cluster as kubectl reads it: name -> facts the commands depend on."""
        out = {}
        for c in self.kubectl("get", "clusters", "-A", "-o", "json")["items"]:
            topo = c["spec"].get("topology") or {}
            conds = {x["type"]: x["status"] for x in c.get("status", {}).get("conditions", [])}
            okc = any(o.get("kind") == "OrrinKubernetesCluster"
                      for o in c["metadata"].get("ownerReferences", []))
            out[c["metadata"]["name"]] = {
                "namespace": c["metadata"]["namespace"], "okc": okc,
                "class": (topo.get("classRef") or {}).get("name"),
                "pools": [p["name"] for p in (topo.get("workers") or {}).get(
                    "machineDeployments", [])],
                "version": topo.get("version"), "upgradable": conds.get("UpdatesAvailable") == "True"}
        return out


def traced(binary, d, name):
    """A wrapper that runs the plug-in under strace, every connect of every thread and child
    into d/name.trace: (wrapper, trace file)."""
    trace = os.path.join(d, name + ".trace")
    wrapper = os.path.join(d, name + "-traced")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" exec strace -f -qq "
                "-e trace=connect -e signal=none -o %s %s \"$@\"\n"
                % (shlex.quote(trace), shlex.quote(os.path.abspath(binary))))
    os.chmod(wrapper, 0o755)
    return wrapper, trace


def demo_endpoints(run_dir):
    """The loopback ports that the demo in run_dir serves or holds: the supervisor, the
    management server and its guest-file listener, the node servers and the closed port."""
    ports = set()
    with open(os.path.join(run_dir, "kubeconfig")) as f:
        ports |= {int(p) for p in re.findall(r"server: \"https://127\.0\.0\.1:(\d+)\"", f.read())}
    with open(os.path.join(run_dir, "mgmt", "port.json")) as f:
        info = json.load(f)
    ports |= {info["port"], info.get("guestFiles", {}).get("port", info["port"])}
    with open(os.path.join(run_dir, "home", ".ssh", "config")) as f:
        ports |= {int(p) for p in re.findall(r"^\s*Port (\d+)$", f.read(), re.M)}
    return ports


def dials(trace):
    """Every connect in a trace: (family, address, port or None, result)."""
    out = []
    with open(trace) as f:
        for line in f:
            m = re.search(r"connect\(\d+, \{sa_family=(\w+), (.*)\}, \d+\) = (-?\d+)", line)
            if not m:
                expect("connect(" not in line or "resumed" in line or "unfinished" in line,
                       "an unread connect: " + line)
                continue
            family, rest, result = m.group(1), m.group(2), int(m.group(3))
            port = re.search(r"sin6?_port=htons\((\d+)\)", rest)
            addr = re.search(r'inet_addr\("([^"]+)"\)|inet_pton\(AF_INET6, "([^"]+)"', rest)
            path = re.search(r'sun_path="([^"]*)"', rest)
            out.append((family, (addr.group(1) or addr.group(2)) if addr else
                        (path.group(1) if path else rest), int(port.group(1)) if port else None,
                        result))
    return out


def check_dials(trace, ports, what):
    """Nothing but the demo's own loopback servers was reached."""
    seen = dials(trace)
    expect(seen, "%s: strace saw no connect at all" % what)
    for family, addr, port, result in seen:
        if family in ("AF_INET", "AF_INET6"):
            loopback = addr.startswith("127.") or addr == "::1"
            expect(loopback and port in ports,
                   "%s dialled %s port %s, which the demo does not serve (%s)" %
                   (what, addr, port, sorted(ports)))
        elif family == "AF_UNIX":
            # No local service answers a demo command (a name service cache is not there).
            expect(result != 0, "%s reached the local socket %s" % (what, addr))
        else:
            expect(family in ("AF_NETLINK", "AF_UNSPEC"), "%s: a %s connect" % (what, family))


def mgmt_control(run_dir, path, body=None):
    """The demo management server's control API: a GET, or a POST of `body` as JSON."""
    base = os.path.join(run_dir, "mgmt", "port")
    with open(base + ".json") as f:
        info = json.load(f)
    headers = {"Authorization": "Bearer " + info["controlToken"]}
    if body is not None:
        headers["Content-Type"] = "application/json"
    req = urllib.request.Request("https://127.0.0.1:%d/_control/%s" % (info["port"], path),
                                 data=None if body is None else json.dumps(body).encode(), headers=headers)
    tls = ssl.create_default_context(cafile=base + ".ca.pem")
    with urllib.request.urlopen(req, context=tls, timeout=30) as r:
        return json.loads(r.read())


def node_entries(demo, ns, cluster):
    """The archive entries of a cluster's nodes, by the VM objects kubectl reads."""
    vms = demo.kubectl("get", "virtualmachines.kelvoro.halvex.com", "-n", ns, "-l",
                       "capq.halvex.com/cluster.name=" + cluster, "-o", "json")["items"]
    expect(vms, "no node VMs of %s" % cluster)
    return {v["metadata"]["name"] + (".zip" if "windows" in v["spec"]["imageName"] else ".tar.gz")
            for v in vms}


def listed(archive):
    """The archive's entries as GNU tar and as bsdtar list them; both must agree."""
    got = []
    for argv in (["tar", "tzf", archive], ["bsdtar", "tf", archive]):
        p = subprocess.run(argv, capture_output=True, text=True)
        expect(p.returncode == 0, "%s: %s" % (" ".join(argv), p.stderr))
        got.append(sorted(p.stdout.split()))
    expect(got[0] == got[1], "GNU tar lists %s, bsdtar %s" % tuple(got))
    return set(got[0])


def node_leftovers(run_dir):
    """What the demo's node servers hold that a run put there, by the node each plays: every
    entry of its home folder but the hidden ones (the node's own settings, the name the demo
    gives it) and of its /tmp but the memory mark, which a Linux node keeps."""
    with open(os.path.join(run_dir, "ssh", "nodes.json")) as f:
        info = json.load(f)
    left = {}
    for server, d in zip(info["servers"], info.get("node_dirs", [])):
        found = sorted("~/" + n for n in os.listdir(os.path.join(d, "home")) if not n.startswith("."))
        found += sorted("/tmp/" + n for n in os.listdir(os.path.join(d, "tmp")) if n != "free.out")
        if found:
            try:
                with open(os.path.join(d, "home", ".qel-node-name")) as f:
                    name = f.readline().strip()
            except OSError:
                name = "no node"
            left["%s (%s)" % (name, server["address"])] = found
    return left


def bundles(demo, binary, examples):
    """The README's support-bundle examples on the kept demo, traced."""
    d = demo.dir
    for args in examples:
        ssh = "ssh" in args
        shown = "./dev run " + " ".join(args)
        if ssh and not os.path.exists(os.path.join(demo.run_dir, "ssh", "node-password")):
            print("skip %s on the kept demo: it has no node servers (no sshd or no root)" % shown)
            continue
        name = "bundle-ssh" if ssh else "bundle"
        wrapper, trace = traced(binary, d, name)
        out_dir = os.path.join(demo.run_dir, "bundles")
        before = set(glob.glob(os.path.join(out_dir, "*.tar.gz")))
        users = []
        watching = threading.Event()

        def watch():
            while not watching.is_set():
                users.extend(u for u in mgmt_control(demo.run_dir, "identity")["users"]
                             if u.startswith("jov-support-bundler-user"))
                time.sleep(0.05)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        status, out, err = demo.dev_run(args, {"QEL_RUN_BINARY": wrapper})
        watching.set()
        watcher.join()
        expect(status == 0, "%s: status %d\n%s%s" % (shown, status, out, err[-3000:]))
        for line in (out + err).splitlines():
            # A worker node is not given the control-plane scripts, with a warning each.
            expected = re.search(r'level=warning msg="Skip uploading jov-cp-[a-z0-9-]+\.sh for worker node ', line)
            expect("level=error" not in line and ("level=warning" not in line or expected) and
                   not line.startswith("Error:"), "%s printed a fault: %s" % (shown, line))
        made = set(glob.glob(os.path.join(out_dir, "*.tar.gz"))) - before
        expect(len(made) == 1, "%s made %s" % (shown, sorted(made)))
        ns, cluster = args[args.index("-n") + 1], args[args.index("-c") + 1]
        want = node_entries(demo, ns, cluster) | {"kubectl-output.tar.gz", "tools-output.tar.gz"}
        got = listed(made.pop())
        expect(got == want, "%s: entries %s, want %s" % (shown, sorted(got), sorted(want)))
        if not ssh:
            expect(users, "%s: no temporary user while it ran" % shown)
        else:
            # Every node, the Windows ones included, lost what the run put there.
            left = node_leftovers(demo.run_dir)
            expect(not left, "%s left on the nodes: %s" % (shown, left))
        left = [u for u in mgmt_control(demo.run_dir, "identity")["users"]
                if u.startswith("jov-support-bundler-user")]
        expect(not left, "%s left the users %s" % (shown, left))
        check_dials(trace, demo_endpoints(demo.run_dir), shown)
        print("ok   %s: %d entries, dials only the demo's servers" % (shown, len(got)))


def bundle_without_sshd(binary, example):
    """The SSH example on a demo without sshd: every node fails at once, one line each, and
    nothing is dialled but the demo's servers and its closed port."""
    d = tempfile.mkdtemp(prefix="qel-readme-nosshd-")
    try:
        run_dir = os.path.join(d, "run")
        wrapper, trace = traced(binary, d, "nosshd")
        env = dict(os.environ, HOME=os.path.join(d, "home"), QEL_RUN_DIR=run_dir,
                   QEL_RUN_BINARY=wrapper, QEL_DEMO_SSHD=os.path.join(d, "no-sshd"), NO_COLOR="1")
        start = time.monotonic()
        p = subprocess.run([os.path.join(TOP, "dev"), "run"] + example, cwd=TOP, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
        took = time.monotonic() - start
        with open(os.path.join(run_dir, "nodes.log")) as f:
            expect("no node servers" in f.read(), "the demo started node servers without sshd")
        with open(os.path.join(run_dir, "nodes.json")) as f:
            nodes = [n for n in json.load(f)["nodes"]
                     if n["cluster"] == example[example.index("-c") + 1]]
        lines = [l for l in p.stderr.splitlines() if "Failed to create collector for VM" in l]
        expect(p.returncode == 1 and len(lines) == len(nodes) and
               all("Connection refused" in l for l in lines),
               "without sshd: status %d, %d node lines for %d nodes\n%s" %
               (p.returncode, len(lines), len(nodes), p.stderr[-3000:]))
        expect(took < 60, "without sshd the run took %.0f s" % took)
        check_dials(trace, demo_endpoints(run_dir), "the SSH example without sshd")
        print("ok   the SSH example without sshd: %d nodes refused in %.1f s" % (len(nodes), took))
    finally:
        shutil.rmtree(d, ignore_errors=True)


def slow_version(demo):
    """A supervisor whose version answer takes 1 s still serves a command: on the plug-in's
    fast clock its client keeps the 3 s it allows in real time (sped up, they would be 150 ms,
    which a loaded machine misses too)."""
    demo.supervisor_control("faults", {"path": "/version", "delay": 1, "count": 1})
    status, out, err = demo.dev_run(["get", "prod-1", "-n", "team-a"])
    expect(status == 0, "./dev run get prod-1 -n team-a with a version answer of 1 s: status %d\n%s%s"
           % (status, out, err))
    left = demo.supervisor_control("faults")["faults"]
    expect(not left, "the slow version answer was never asked for: %s" % left)
    print("ok   a version answer of 1 s: the command keeps its 3 s on the fast clock")


def applies(args, facts):
    """Whether a README command applies to a cluster with these facts."""
    if args[0] == "upgrade":
        return facts["upgradable"]
    if args[0] in ("mhc", "machinehealthcheck"):
        # An OrrinKubernetesCluster's Cluster is the supervisor's, topology and all.
        return not facts["okc"]
    return True


def substitute(args, example, target, facts, demo):
    """A README command of the example cluster made for the target cluster."""
    ex = demo.examples[example]
    out = []
    for w in args:
        if w == example:
            w = target
        elif w == ex["namespace"]:
            w = facts["namespace"]
        elif w == EXAMPLE_POOL:
            w = facts["pools"][0]
        elif w.startswith("build/run/"):
            w = os.path.join(demo.run_dir, w[len("build/run/"):].replace(example, target))
        out.append(w)
    return out


def pool_checks(demo, ns, name):
    """The MachineHealthChecks of a cluster, by the pool they watch ("" for the control plane)."""
    out = {}
    for m in demo.kubectl("get", "machinehealthchecks", "-n", ns, "-l",
                          "cluster.x-k8s.io/cluster-name=" + name, "-o", "json")["items"]:
        labels = m["spec"]["selector"]["matchLabels"]
        out[labels.get("topology.cluster.x-k8s.io/deployment-name", "")] = m["spec"]
    return out


def check(demo, args, target, facts, out):
    """What kubectl must read after a command on `target`."""
    ns, pool = facts["namespace"], facts["pools"][0] if facts["pools"] else ""
    words = " ".join(args[:2])
    if args[0] == "create":
        return
    now = demo.clusters().get(target)
    if args[0] == "delete":
        expect(now is None, "still there")
        return
    expect(now is not None, "gone")
    if args[0] == "scale":
        okc = demo.kubectl("get", "orrinkubernetesclusters", target, "-n", ns, "-o", "json") \
            if facts["okc"] else None
        replicas = ([p["replicas"] for p in okc["spec"]["topology"]["nodePools"]
                     if p["name"] == pool] if okc else
                    [p["replicas"] for p in demo.kubectl("get", "cluster", target, "-n", ns, "-o",
                                                         "json")["spec"]["topology"]["workers"]
                     ["machineDeployments"] if p["name"] == pool])
        expect(replicas == [int(args[args.index("--worker-machine-count") + 1])],
               "pool %s has %s replicas" % (pool, replicas))
    elif args[0] == "upgrade":
        expect(now["version"] != facts["version"], "still at %s" % now["version"])
    elif words in ("node-pool set", "node-pool delete"):
        pools = ([p["name"] for p in demo.kubectl("get", "orrinkubernetesclusters", target, "-n",
                                                  ns, "-o", "json")["spec"]["topology"]["nodePools"]]
                 if facts["okc"] else now["pools"])
        expect(("pool-3" in pools) == (args[1] == "set"), "pools %s" % pools)
    elif words == "mhc node" and args[2] == "set":
        got = pool_checks(demo, ns, target).get(pool, {})
        limit = got.get("remediation", {}).get("triggerIf", {}).get("unhealthyLessThanOrEqualTo")
        expect(limit == "40%", "the check of %s: %s" % (pool, got))
    elif words == "mhc node" and args[2] == "get":
        rows = json.loads(out)
        expect(any(r["spec"]["selector"]["matchLabels"].get(
            "topology.cluster.x-k8s.io/deployment-name") == pool for r in rows),
            "no check of %s listed" % pool)
    elif words == "mhc control-plane" and args[2] == "set":
        conds = pool_checks(demo, ns, target).get("", {}).get("checks", {}).get(
            "unhealthyNodeConditions", [])
        expect({"type": "Ready", "status": "False", "timeoutSeconds": 600} in conds,
               "control-plane conditions %s" % conds)
    elif words == "mhc control-plane" and args[2] == "get":
        expect(len(json.loads(out)) == 1, "not one control-plane check: %s" % out)
    elif words == "mhc control-plane" and args[2] == "delete":
        expect("" not in pool_checks(demo, ns, target), "the control-plane check is still there")
    elif args[0] == "kubeconfig":
        path = args[args.index("--export-file") + 1]
        cfg = subprocess.run(["kubectl", "config", "view", "--kubeconfig", path, "-o", "json"],
                             capture_output=True, text=True).stdout
        expect(target in cfg, "%s names no cluster %s" % (path, target))


def main():
    commands, shows_demo = readme_commands()
    expect(shows_demo, "the README shows no ./dev demo")
    expect(len(commands) >= 10, "only %d ./dev run lines in the README" % len(commands))
    examples = [c for c in commands if c[:1] == ["support-bundler"]]
    commands = [c for c in commands if c[:1] != ["support-bundler"]]
    expect(len(examples) == 2 and any("ssh" in c for c in examples),
           "the README shows no support-bundle example on each channel: %s" % examples)
    bundle_without_sshd(sys.argv[1], next(c for c in examples if "ssh" in c))
    demo = Demo(sys.argv[1])
    lock = threading.Lock()
    failures, ran = [], []
    try:
        before = demo.clusters()
        expect({"prod-1", "dev-1", "web", "legacy"} <= set(before), "demo clusters %s" % before)
        for name, facts in before.items():
            expect(facts["class"] == "orrin-cluster-class", "%s reads no classRef" % name)
        bundles(demo, sys.argv[1], examples)
        slow_version(demo)
        # The commands without a cluster, in README order, and what the user's context is not.
        per_cluster = []
        for args in commands:
            named = [w for w in args if w in before]
            if named:
                per_cluster.append((args, named[0]))
                continue
            status, out, err = demo.dev_run(args)
            expect(status == 0, "./dev run %s: status %d\n%s%s" % (" ".join(args), status, out, err))
            expect("real-prod" not in out + err, "./dev run %s used the user's context" % args)
            ran.append(args or ["list", "-A"])
            if not args:
                expect(all(n in out for n in before), "the list shows no demo:\n" + out)
        clusters = demo.clusters()
        expect("demo-1" in clusters and clusters["demo-1"]["class"] == "orrin-cluster-class",
               "no cluster from examples/cluster.yaml: %s" % sorted(clusters))
        demo.examples = before

        def session(target, facts):
            for args, example in per_cluster:
                if not applies(args, facts):
                    continue
                mine = substitute(args, example, target, facts, demo)
                status, out, err = demo.dev_run(mine)
                shown = "./dev run " + " ".join(mine)
                try:
                    expect(status == 0, "status %d" % status)
                    expect("Error:" not in err, "an error line")
                    check(demo, mine, target, facts, out)
                except (Failed, ValueError, KeyError, IndexError) as f:
                    with lock:
                        failures.append("%s: %s\n%s%s" % (shown, f, out, err))
                    return
                with lock:
                    ran.append(mine)

        threads = [threading.Thread(target=session, args=(name, facts))
                   for name, facts in clusters.items()]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        expect(not failures, "\n".join(failures))
        expect(demo.clusters() == {}, "clusters left after the deletes: %s" % demo.clusters())
        # Every README command ran on some cluster.
        for args, example in per_cluster:
            expect(any(r[:2] == args[:2] for r in ran), "never ran: %s" % args)
        status = demo.stop()
        expect(status == 0, "./dev demo ended with status %s" % status)
        expect(not os.path.exists(os.path.join(demo.run_dir, "demo.pid")), "demo.pid left")
        # Without a kept demo, ./dev run starts one for the command, from the state the
        # commands above left: no cluster.
        status, out, err = demo.dev_run(["list", "-A"])
        expect(status == 0 and "demo supervisor emulator at" in err and "prod-1" not in out,
               "./dev run without ./dev demo: status %d\n%s%s" % (status, out, err))
        print("ok   %d commands of the README on %d clusters" % (len(ran), len(clusters)))
    finally:
        demo.close()
    return 0


if __name__ == "__main__":
    run(main)
