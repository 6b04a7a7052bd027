#!/usr/bin/env python3
"""`support-bundler create` over SSH as a new user runs it: the built plug-in, the
supervisor emulator and three real OpenSSH servers on loopback as the nodes of a
cluster of one control-plane and two worker machines, each with a home folder and
/tmp of its own. The user's ~/.ssh/config maps the nodes' port 22 to the servers'
ports, as it would map any host.

1. Every node is collected: the archive holds one archive per node and the
   cluster-wide kubectl and tools archives, each readable; archive and run log are
   0600; every host key was recorded in ~/.ssh/known_hosts.
2. One worker's login fails and the other's host key changed: both are named, with
   their reason, on the terminal and in the run log; the run still succeeds with the
   control-plane node.
3. A canary password that the run holds (the nodes' password, and the management
   server's password in the environment) never appears on the terminal, in the run
   log or in the log entries of the archive.

    ssh_e2e_test.py CLUSTER_BINARY

Exit status 77 (skipped) where the SSH node harness cannot run.
"""

import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tests", "cluster"))
from user_session import Session  # noqa: E402

SKIP = 77
CANARY = "canary-Vq-Pa55word-7f3e"


class Failed(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise Failed(what)


def start_nodes(folder):
    os.makedirs(folder)
    log = open(os.path.join(folder, "harness.log"), "w")
    proc = subprocess.Popen([os.path.join(HERE, "sshnode.py"), "--dir", folder, "--servers", "3",
                             "--isolate"], stdout=log, stderr=subprocess.STDOUT)
    info = os.path.join(folder, "nodes.json")
    deadline = time.monotonic() + 60
    while not os.path.exists(info):
        if proc.poll() is not None:
            with open(os.path.join(folder, "harness.log")) as f:
                text = f.read()
            if proc.returncode == SKIP:
                print(text.strip())
                sys.exit(SKIP)
            raise Failed("the SSH node harness failed: " + text)
        expect(time.monotonic() < deadline, "the SSH node harness did not start")
        time.sleep(0.05)
    with open(info) as f:
        return proc, json.load(f)


def make_cluster(s, nodes):
    """team-x/wc: one control-plane machine and a pool of two, its nodes at the servers."""
    s._call("POST", "/api/v1/namespaces", s.admin_token, {"metadata": {"name": "team-x"}})
    s._call("POST", "/apis/cluster.x-k8s.io/v1beta1/namespaces/team-x/clusters", s.admin_token, {
        "apiVersion": "cluster.x-k8s.io/v1beta1", "kind": "Cluster",
        "metadata": {"name": "wc", "namespace": "team-x"},
        "spec": {"topology": {"class": "c", "version": "v1.30.1+b.1", "controlPlane": {"replicas": 1},
                              "workers": {"machineDeployments": [
                                  {"class": "w", "name": "workers", "replicas": 2}]}}}})
    vms_path = "/apis/kelvoro.halvex.com/v1alpha1/namespaces/team-x/virtualmachines"
    deadline = time.monotonic() + 60
    while len((s._call("GET", vms_path, s.admin_token) or {}).get("items", [])) < 3:
        expect(time.monotonic() < deadline, "the cluster's VMs did not appear")
        time.sleep(0.1)
    s.control("POST", "node-addresses", {"namespace": "team-x", "cluster": "wc",
                                         "addresses": [n["address"] for n in nodes["servers"]]})
    secret_path = "/api/v1/namespaces/team-x/secrets/wc-ssh-password"
    secret = s._call("GET", secret_path, s.admin_token)
    secret["data"]["ssh-passwordkey"] = base64.b64encode(nodes["password"].encode()).decode()
    s._call("PUT", secret_path, s.admin_token, secret)
    vms = s._call("GET", vms_path, s.admin_token)["items"]
    by_address = {v["status"]["vmIp"]: v["metadata"]["name"] for v in vms}
    return [by_address[n["address"]] for n in nodes["servers"]]


def collect(s, out_dir):
    os.makedirs(out_dir, mode=0o700)
    run = s.cluster(["support-bundler", "create", "-c", "wc", "-n", "team-x", "-k", s.kubeconfig,
                     "--channel", "ssh", "-o", out_dir, "-b", "2"])
    archives = [f for f in os.listdir(out_dir) if f.endswith("-support-bundle.tar.gz")]
    logs = [f for f in os.listdir(out_dir) if f.endswith(".log")]
    return run, archives, logs


def check_secrets_absent(what, text, nodes):
    for secret in (CANARY, nodes["password"]):
        expect(secret not in text, "a secret the run holds appears in " + what)


def check_archive(path, names, nodes, work):
    expect(os.stat(path).st_mode & 0o777 == 0o600, "the archive is not 0600")
    with tarfile.open(path) as tar:
        entries = sorted(tar.getnames())
        tar.extractall(work, filter="data")
    return entries


def main():
    binary = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="qel-ssh-e2e-")
    harness = None
    try:
        harness, nodes = start_nodes(os.path.join(folder, "nodes"))
        with Session(binary, ["--speed", "20ms"]) as s:
            names = make_cluster(s, nodes)
            ssh_dir = os.path.join(s.home, ".ssh")
            os.makedirs(ssh_dir, mode=0o700)
            with open(nodes["ssh_config"]) as f:
                mapping = f.read()
            with open(os.path.join(ssh_dir, "config"), "w") as f:
                f.write(mapping)
            s.env["SUPPORT_BUNDLER_PASSWORD"] = CANARY

            # 1. Every node.
            run, archives, logs = collect(s, os.path.join(folder, "out1"))
            shown = run.out + run.err
            expect(run.status == 0, "first run: exit status %d\n%s" % (run.status, shown))
            expect(len(archives) == 1 and archives[0].startswith("wc-team-x-"), "first run: archives %s" % archives)
            expect(len(logs) == 1, "first run: run logs %s" % logs)
            out1 = os.path.join(folder, "out1")
            log_path = os.path.join(out1, logs[0])
            expect(os.stat(log_path).st_mode & 0o777 == 0o600, "the run log is not 0600")
            entries = check_archive(os.path.join(out1, archives[0]), names, nodes, os.path.join(folder, "x1"))
            want = sorted([n + ".tar.gz" for n in names] + ["kubectl-output.tar.gz", "tools-output.tar.gz"])
            expect(entries == want, "first run: entries %s, want %s" % (entries, want))
            archive_text = ""
            for e in entries:
                with tarfile.open(os.path.join(folder, "x1", e)) as inner:
                    members = inner.getnames()
                    expect(members, "%s is empty" % e)
                    for m in inner.getmembers():
                        if m.isfile() and (m.name.endswith(".log") or m.name.endswith(".out")
                                           or m.name.endswith(".txt")):
                            archive_text += inner.extractfile(m).read().decode(errors="replace")
            with open(log_path) as f:
                run_log = f.read()
            check_secrets_absent("the first run's terminal output", shown, nodes)
            check_secrets_absent("the first run's log", run_log, nodes)
            check_secrets_absent("the archive's log entries", archive_text, nodes)
            with open(os.path.join(ssh_dir, "known_hosts")) as f:
                known = f.read().splitlines()
            expect(len(known) == 3, "known hosts: %s" % known)
            expect(os.stat(os.path.join(ssh_dir, "known_hosts")).st_mode & 0o777 == 0o600,
                   "known_hosts is not 0600")
            print("ok   every node collected (%s), %.1f s" % (", ".join(entries), run.wall))

            # 2. A refused login and a changed host key.
            w1, w2 = nodes["servers"][1], nodes["servers"][2]
            with open(os.path.join(ssh_dir, "config"), "w") as f:
                f.write("Host %s\n  User qel-no-such-user\n" % w1["address"] + mapping)
            prefix = "[%s]:%d " % (w2["address"], w2["port"])
            known = [prefix + nodes["servers"][0]["host_key"] if line.startswith(prefix) else line
                     for line in known]
            with open(os.path.join(ssh_dir, "known_hosts"), "w") as f:
                f.write("\n".join(known) + "\n")
            run, archives, logs = collect(s, os.path.join(folder, "out2"))
            shown = run.out + run.err
            expect(run.status == 0, "second run: exit status %d\n%s" % (run.status, shown))
            entries = check_archive(os.path.join(folder, "out2", archives[0]), names, nodes,
                                    os.path.join(folder, "x2"))
            expect(entries == sorted([names[0] + ".tar.gz", "kubectl-output.tar.gz", "tools-output.tar.gz"]),
                   "second run: entries %s" % entries)
            with open(os.path.join(folder, "out2", logs[0])) as f:
                run_log = f.read()
            for where, text in (("terminal", shown), ("run log", run_log)):
                line = next((l for l in text.splitlines() if "Nodes not collected" in l), "")
                expect(names[1] in line and "authentication failed" in line,
                       "the refused login is not named on the %s: %r" % (where, line))
                expect(names[2] in line and "host key verification failed" in line,
                       "the changed host key is not named on the %s: %r" % (where, line))
            check_secrets_absent("the second run's terminal output", shown, nodes)
            check_secrets_absent("the second run's log", run_log, nodes)
            print("ok   refused login (%s) and changed host key (%s) named, %.1f s" % (names[1], names[2], run.wall))
        return 0
    except Failed as f:
        print("FAIL " + str(f))
        return 1
    finally:
        if harness is not None and harness.poll() is None:
            harness.terminate()
            harness.wait(10)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
