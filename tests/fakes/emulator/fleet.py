"""Many settled clusters at once, for benchmarks and scale tests: every cluster running, with
its infrastructure cluster, control plane, one node pool (MachineDeployment and MachineSet)
and its machines, each with its infrastructure machine and bootstrap configuration.
Conditions carry no transition time, so what is printed of them does not age."""

import uuid

CAPI = "cluster.x-k8s.io"
CLUSTER_LABEL = CAPI + "/cluster-name"
VERSION = "v1.30.1+build.1"
TIME = "2026-01-01T00:00:00Z"


def _meta(name, ns, labels=None, owner=None):
    meta = {"name": name, "namespace": ns, "uid": str(uuid.uuid4()),
            "creationTimestamp": TIME, "labels": dict(labels or {})}
    if owner is not None:
        meta["ownerReferences"] = [{"apiVersion": owner["apiVersion"], "kind": owner["kind"],
                                    "name": owner["metadata"]["name"],
                                    "uid": owner["metadata"]["uid"], "controller": True,
                                    "blockOwnerDeletion": True}]
    return meta


def _ready(**extra):
    return dict({"conditions": [{"type": "Ready", "status": "True"}]}, **extra)


def cluster_objects(ns, name, machines, control_plane=3):
    """The objects of one running cluster with `machines` machines in all."""
    control_plane = min(control_plane, machines)
    workers = machines - control_plane
    labels = {CLUSTER_LABEL: name}
    cluster = {"apiVersion": CAPI + "/v1beta1", "kind": "Cluster",
               "metadata": _meta(name, ns, {"run.orrin.halvex.com/okr":
                                            VERSION.replace("+", "---")})}
    infra = {"apiVersion": "infrastructure.cluster.x-k8s.io/v1beta1", "kind": "PelloraCluster",
             "metadata": _meta(name, ns, labels, cluster), "spec": {},
             "status": _ready(ready=True)}
    kcp = {"apiVersion": "controlplane.cluster.x-k8s.io/v1beta1", "kind": "KubeadmControlPlane",
           "metadata": _meta(name + "-cp", ns, labels, cluster),
           "spec": {"replicas": control_plane, "version": VERSION,
                    "machineTemplate": {"infrastructureRef": {
                        "kind": "PelloraMachineTemplate", "name": name + "-control-plane"}}},
           "status": _ready(replicas=control_plane, readyReplicas=control_plane,
                            updatedReplicas=control_plane, upToDateReplicas=control_plane,
                            availableReplicas=control_plane, version=VERSION, initialized=True,
                            ready=True)}
    cluster["spec"] = {
        "controlPlaneRef": {"apiGroup": "controlplane.cluster.x-k8s.io",
                            "kind": "KubeadmControlPlane", "name": kcp["metadata"]["name"]},
        "infrastructureRef": {"apiGroup": "infrastructure.cluster.x-k8s.io",
                              "kind": "PelloraCluster", "name": name},
        "topology": {"class": "orrin-cluster-class", "version": VERSION,
                     "controlPlane": {"replicas": control_plane},
                     "workers": {"machineDeployments": [
                         {"class": "node-pool", "name": "pool-1", "replicas": workers}]}}}
    cluster["status"] = {
        "phase": "Provisioned", "infrastructureReady": True, "controlPlaneReady": True,
        "initialization": {"infrastructureProvisioned": True, "controlPlaneInitialized": True},
        "conditions": [{"type": t, "status": "True"}
                       for t in ("Ready", "InfrastructureReady", "ControlPlaneReady",
                                 "ControlPlaneInitialized", "TopologyReconciled")]}
    md_name = name + "-pool-1"
    md_labels = dict(labels, **{CAPI + "/deployment-name": md_name})
    md = {"apiVersion": CAPI + "/v1beta1", "kind": "MachineDeployment",
          "metadata": _meta(md_name, ns, dict(labels, **{
              "topology.cluster.x-k8s.io/deployment-name": "pool-1"}), cluster),
          "spec": {"clusterName": name, "replicas": workers,
                   "template": {"spec": {"clusterName": name, "version": VERSION}}},
          "status": _ready(replicas=workers, readyReplicas=workers, updatedReplicas=workers,
                           upToDateReplicas=workers, availableReplicas=workers,
                           phase="Running")}
    ms = {"apiVersion": CAPI + "/v1beta1", "kind": "MachineSet",
          "metadata": _meta(md_name + "-ms", ns, md_labels, md),
          "spec": {"clusterName": name, "replicas": workers},
          "status": _ready(replicas=workers, readyReplicas=workers)}
    out = [cluster, infra, kcp, md, ms]
    for i in range(machines):
        cp = i < control_plane
        mname = "%s-%s-%d" % (name, "cp" if cp else "md", i)
        mlabels = dict(labels, **({CAPI + "/control-plane": "",
                                   CAPI + "/control-plane-name": kcp["metadata"]["name"]}
                                  if cp else md_labels))
        m = {"apiVersion": CAPI + "/v1beta1", "kind": "Machine",
             "metadata": _meta(mname, ns, mlabels, kcp if cp else ms),
             "spec": {"clusterName": name, "version": VERSION,
                      "bootstrap": {"dataSecretName": mname, "configRef": {
                          "apiGroup": "bootstrap.cluster.x-k8s.io", "kind": "KubeadmConfig",
                          "name": mname}},
                      "infrastructureRef": {"apiGroup": "infrastructure.cluster.x-k8s.io",
                                            "kind": "PelloraMachine", "name": mname}},
             "status": _ready(phase="Running", bootstrapReady=True, infrastructureReady=True,
                              nodeRef={"apiVersion": "v1", "kind": "Node", "name": mname})}
        out.append(m)
        for api, kind in (("infrastructure.cluster.x-k8s.io/v1beta1", "PelloraMachine"),
                          ("bootstrap.cluster.x-k8s.io/v1beta1", "KubeadmConfig")):
            out.append({"apiVersion": api, "kind": kind,
                        "metadata": _meta(mname, ns, labels, m), "spec": {},
                        "status": _ready(ready=True)})
    return out


def fleet(prefix, clusters, machines, namespaces=10):
    """`clusters` clusters named PREFIX-i (PREFIX alone for one) with `machines` machines
    spread evenly, in namespaces fleet-0 ... (the namespace objects first)."""
    spaces = ["fleet-%d" % i for i in range(min(namespaces, clusters))]
    out = [{"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": n}} for n in spaces]
    for i in range(clusters):
        share = machines // clusters + (1 if i < machines % clusters else 0)
        name = prefix if clusters == 1 else "%s-%d" % (prefix, i)
        out += cluster_objects(spaces[i % len(spaces)], name, share)
    return out


def parse(spec):
    """PREFIX:CLUSTERS:MACHINES."""
    prefix, clusters, machines = spec.split(":")
    return prefix, int(clusters), int(machines)


def seed(inst, objects):
    for obj in objects:
        group, _, _ = obj["apiVersion"].rpartition("/")
        inst.store.seed(inst.registry.by_kind(group, obj["kind"]), obj, bulk=True)
