#!/usr/bin/env python3
"""`support-bundler create` over SSH meets nodes it cannot use, as a user's run
would: the built plug-in, the supervisor emulator and three real OpenSSH servers on
loopback as one control-plane and two worker nodes (the helpers of
tests/cluster/support_bundle_test.py). The first worker refuses the login (the
user's ~/.ssh/config names another user for it), the second presents another host
key than the one recorded in ~/.ssh/known_hosts before the run.

- The run succeeds with the control-plane node; both workers are named with their
  reason on the terminal and in the run log.
- The store gains the keys of the hosts it had not seen, stays 0600, and keeps the
  recorded key of the changed host as it was.
- The nodes' password, which the run holds, is on neither.
- The collected node keeps nothing of the run in /tmp but the scripts' memory mark,
  and nothing in the node user's home folder; nor after a SIGINT while its scripts run.

    ssh_e2e_test.py CLUSTER_BINARY
"""

import os
import signal
import subprocess
import sys
import tarfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "cluster"))
from support_bundle_test import (Failed, expect, make_cluster, nodes_and_session, run,  # noqa: E402
                                 use_nodes, wait_for_line)

FORGED = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJ0c8Sb1Yq7nQ4lY1uVnYkq4K3qB2eC7vV5Yq7nQ4lY1"


def main():
    with nodes_and_session(os.path.abspath(sys.argv[1]), 3) as (d, nodes, s):
        cp, w1, w2 = nodes["servers"]
        make_cluster(s, [n["address"] for n in nodes["servers"]], nodes["password"])
        vms = s._call("GET", "/apis/kelvoro.halvex.com/v1alpha1/namespaces/team-x/virtualmachines",
                      s.admin_token)["items"]
        name_of = {v["status"]["vmIp"]: v["metadata"]["name"] for v in vms}
        use_nodes(s, nodes)
        ssh = os.path.join(s.home, ".ssh")
        with open(os.path.join(ssh, "config")) as f:
            mapping = f.read()
        with open(os.path.join(ssh, "config"), "w") as f:
            f.write("Host %s\n  User qel-no-such-user\n" % w1["address"] + mapping)
        forged = "[%s]:%d %s\n" % (w2["address"], w2["port"], FORGED)
        known = os.path.join(ssh, "known_hosts")
        with open(known, "w") as f:
            f.write(forged)
        os.chmod(known, 0o600)

        out = os.path.join(d, "out")
        os.mkdir(out, 0o700)
        status, stdout, stderr = run(s, ["support-bundler", "create", "-c", "wc", "-n", "team-x", "-k",
                                         s.kubeconfig, "--channel", "ssh", "-o", out])
        expect(status == 0, "status %d\n%s" % (status, stderr[-3000:]))
        archive = [f for f in os.listdir(out) if f.endswith("-support-bundle.tar.gz")]
        log = [f for f in os.listdir(out) if f.endswith(".log")]
        expect(len(archive) == 1 and len(log) == 1, "files in the output folder: %s" % os.listdir(out))
        with tarfile.open(os.path.join(out, archive[0])) as t:
            names = sorted(t.getnames())
        want = sorted([name_of[cp["address"]] + ".tar.gz", "kubectl-output.tar.gz", "tools-output.tar.gz"])
        expect(names == want, "entries %s, want %s" % (names, want))
        with open(os.path.join(out, log[0])) as f:
            run_log = f.read()
        for where, text in (("terminal", stdout + stderr), ("run log", run_log)):
            line = next((l for l in text.splitlines() if "Nodes not collected" in l), "")
            expect(name_of[w1["address"]] in line and "authentication failed" in line,
                   "the refused login is not named on the %s: %r" % (where, line))
            expect(name_of[w2["address"]] in line and "host key verification failed" in line,
                   "the changed host key is not named on the %s: %r" % (where, line))
            expect(nodes["password"] not in text, "the nodes' password is on the " + where)
        with open(known) as f:
            recorded = f.read()
        expect(recorded.startswith(forged), "the changed host's record was touched: %r" % recorded)
        expect("[%s]:%d %s\n" % (cp["address"], cp["port"], cp["host_key"]) in recorded,
               "the control-plane node's key was not recorded: %r" % recorded)
        expect(os.stat(known).st_mode & 0o777 == 0o600, "known_hosts is not 0600")
        node = nodes["node_dirs"][0]
        left = sorted(os.listdir(os.path.join(node, "tmp")))
        expect(left == ["free.out"], "left in the control-plane node's /tmp: %s" % left)
        left = [f for f in os.listdir(os.path.join(node, "home")) if not f.startswith(".")]
        expect(left == [], "left in the control-plane node's home folder: %s" % left)
        print("ok   refused login (%s) and changed host key (%s) named" % (name_of[w1["address"]],
                                                                         name_of[w2["address"]]))

        # SIGINT while the node runs its scripts (crictl hangs there): what the run put on
        # the node goes before the process ends.
        crictl = os.path.join(nodes["bin"], "crictl")
        with open(crictl, "w") as f:
            f.write("#!/bin/sh\nexec sleep 20\n")
        os.chmod(crictl, 0o755)
        out = os.path.join(d, "interrupted")
        os.mkdir(out, 0o700)
        proc = subprocess.Popen([s.binary, "support-bundler", "create", "-c", "wc", "-n", "team-x", "-k",
                                 s.kubeconfig, "--channel", "ssh", "-o", out], env=s.env, cwd=s.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seen = wait_for_line(proc, b"RUN LOG COLLECTION STARTED")
        expect(b"RUN LOG COLLECTION STARTED" in seen, "the run did not reach the node:\n%s" % seen[-2000:])
        time.sleep(1)  # the script is in crictl by now
        proc.send_signal(signal.SIGINT)
        rest = proc.stderr.read()
        status = proc.wait(60)
        expect(status == 1, "after SIGINT: status %d\n%s" % (status, rest[-2000:]))
        left = sorted(f for f in os.listdir(os.path.join(node, "tmp")) if f != "free.out")
        expect(left == [], "left in the control-plane node's /tmp after SIGINT: %s" % left)
        left = [f for f in os.listdir(os.path.join(node, "home")) if not f.startswith(".")]
        expect(left == [], "left in the control-plane node's home folder after SIGINT: %s" % left)
        print("ok   SIGINT removes what the run put on the node")


if __name__ == "__main__":
    try:
        main()
    except Failed as f:
        print("FAIL " + str(f))
        sys.exit(1)
