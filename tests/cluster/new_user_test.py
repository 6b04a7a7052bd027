#!/usr/bin/env python3
"""A new user's first session, command after command, on one supervisor emulator:
create a cluster, list it, get it, scale it, upgrade it, add a node pool, delete it.
After each command the emulator's own state shows that it took effect.

    new_user_test.py CLUSTER_BINARY
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from user_session import VM_CLASS, Failed, Session, cluster_manifest, expect, run  # noqa: E402

CLUSTERS = "cluster.x-k8s.io/v1beta2"


def topology(s):
    obj = s.get_object(CLUSTERS, "clusters", "team-a", "first")
    expect(obj is not None, "the cluster 'first' is not in the emulator")
    return obj["spec"]["topology"]


def pools(t):
    return [(p["name"], p.get("replicas")) for p in t["workers"]["machineDeployments"]]


def step(s, args, check):
    run = s.cluster(args)
    shown = "cluster " + " ".join(args)
    if run.status != 0:
        raise Failed("%s: exit status %d\n%s%s" % (shown, run.status, run.out, run.err))
    try:
        check(run)
    except Failed as f:
        raise Failed("%s: %s\n%s%s" % (shown, f, run.out, run.err))
    print("ok   %-45s %6.1f s" % (shown, run.wall))


def wait_running(s):
    """What a user does before the next change: list until the cluster runs again."""
    deadline = time.monotonic() + 120
    while True:
        run = s.cluster(["list", "-n", "team-a", "-o", "json"])
        rows = {r["name"]: r for r in json.loads(run.out)} if run.status == 0 else {}
        if rows.get("first", {}).get("status") == "running":
            return
        expect(time.monotonic() < deadline, "not running two minutes later: %s" % rows.get("first"))
        time.sleep(0.5)


def main():
    binary = sys.argv[1]
    with Session(binary, ["--demo", "--speed", "20ms"]) as s:
        s.control("POST", "objects", [VM_CLASS])
        s.write("first.yaml", cluster_manifest("first", "v1.30.1+build.1"))
        s.write("np-2.yaml", "name: np-2\nreplicas: 2\n")

        def created(run):
            expect("Workload cluster 'first' created" in run.out + run.err, "no closing message")
            t = topology(s)
            expect(t["version"] == "v1.30.1+build.1", "version %s" % t["version"])
        step(s, ["create", "-f", "first.yaml", "--yes"], created)

        def listed(run):
            rows = {r["name"]: r for r in json.loads(run.out)}
            expect("first" in rows, "not listed: %s" % sorted(rows))
            expect(rows["first"]["namespace"] == "team-a", "namespace %s" % rows["first"]["namespace"])
            expect(rows["first"]["status"] == "running", "status %s" % rows["first"]["status"])
        step(s, ["list", "-n", "team-a", "-o", "json"], listed)

        def described(run):
            expect("Cluster/first" in run.out, "no tree for the cluster")
            expect("MachineDeployment/first-np-1" in run.out, "no machine deployment in the tree")
        step(s, ["get", "first", "-n", "team-a"], described)

        def scaled(run):
            t = topology(s)
            expect(t["controlPlane"]["replicas"] == 3, "control plane %s" % t["controlPlane"])
            expect(pools(t) == [("np-1", 2)], "pools %s" % pools(t))
        step(s, ["scale", "first", "-n", "team-a", "-c", "3", "-w", "2"], scaled)
        wait_running(s)

        def upgraded(run):
            t = topology(s)
            expect(t["version"] == "v1.31.0+build.1", "version %s" % t["version"])
            expect("successfully upgraded" in run.out + run.err, "no closing message")
        step(s, ["upgrade", "first", "-n", "team-a", "--yes"], upgraded)
        wait_running(s)

        def pool_added(run):
            expect(pools(topology(s)) == [("np-1", 2), ("np-2", 2)], "pools %s" % pools(topology(s)))
        step(s, ["node-pool", "set", "first", "--namespace", "team-a", "-f", "np-2.yaml", "--base-machine-deployment", "np-1"], pool_added)

        def deleted(run):
            deadline = time.monotonic() + 60
            while s.get_object(CLUSTERS, "clusters", "team-a", "first") is not None:
                expect(time.monotonic() < deadline, "the cluster is still there a minute later")
                time.sleep(0.2)
        step(s, ["delete", "first", "-n", "team-a", "--yes"], deleted)
    return 0


if __name__ == "__main__":
    run(main)
