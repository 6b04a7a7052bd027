#!/usr/bin/env python3
"""Every `./dev run` command of the README, on the demo as the README shows it: the demo kept
running by `./dev demo`, each command through `./dev run` on every demo cluster it applies to,
with kubectl reading what each one did. The user's own client configuration has an active
context, which nothing may use.

    readme_test.py CLUSTER_BINARY

The emulator settles before each request (--settle) and the plug-in's clock runs twenty times
faster (faketime), so commands that wait for the cluster lifecycle take seconds."""

import json
import os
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
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
                    "verify_asan_link_order=0\" exec faketime -f '+0 %s' %s \"$@\"\n"
                    % (SPEED, shlex.quote(os.path.abspath(binary))))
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

    def dev_run(self, args):
        p = subprocess.run([os.path.join(TOP, "dev"), "run"] + args, cwd=TOP, env=self.env,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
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
    demo = Demo(sys.argv[1])
    lock = threading.Lock()
    failures, ran = [], []
    try:
        before = demo.clusters()
        expect({"prod-1", "dev-1", "web", "legacy"} <= set(before), "demo clusters %s" % before)
        for name, facts in before.items():
            expect(facts["class"] == "orrin-cluster-class", "%s reads no classRef" % name)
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
