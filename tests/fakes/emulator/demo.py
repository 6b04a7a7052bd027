"""Demo content: releases, VM classes, a ClusterClass and workload clusters in two
namespaces, settled before serving."""

from .conversion import to_storage

RELEASES = ["v1.29.4+build.2", "v1.30.1+build.1", "v1.31.0+build.1"]

CLUSTERS = [
    # namespace, name, release, control-plane replicas, [(pool, replicas)]; the pools of
    # WINDOWS_POOLS run Windows nodes
    ("team-a", "prod-1", "v1.30.1+build.1", 3, [("pool-1", 2), ("pool-2", 1)]),
    ("team-a", "dev-1", "v1.31.0+build.1", 1, [("pool-1", 1)]),
    ("team-b", "web", "v1.29.4+build.2", 1, [("workers", 2)]),
]

WINDOWS_POOLS = {("team-a", "prod-1", "pool-2")}
OS_IMAGE_ANNOTATION = "run.orrin.halvex.com/resolve-os-image"

NAMESPACES = ("team-a", "team-b")
CLASS = "orrin-cluster-class"
POOL_CLASS = "node-pool"
# name, CPUs, memory; the clusters' workers run on the first one.
VM_CLASSES = [("best-effort-large", 4, "16Gi"), ("guaranteed-medium", 2, "8Gi"),
              ("guaranteed-large", 4, "32Gi")]
# The OrrinKubernetesCluster's class.
MORE_VM_CLASSES = {"team-b": [("best-effort-small", 2, "4Gi")]}
STORAGE_CLASS = "gold"


def _check(conditions):
    """A health-check definition of the current form: node conditions, whole seconds."""
    return {"checks": {"nodeStartupTimeoutSeconds": 1200,
                       "unhealthyNodeConditions": [
                           {"type": "Ready", "status": s, "timeoutSeconds": 300}
                           for s in conditions]},
            "remediation": {"triggerIf": {"unhealthyLessThanOrEqualTo": "100%"}}}


def _schema(kind, **extra):
    return {"openAPIV3Schema": dict({"type": kind}, **extra)}


def cluster_class(ns):
    """The ClusterClass every demo cluster uses: the variables the commands read and write,
    and health checks for the control plane and the node pools."""
    key_value = {"type": "object", "properties": {"key": {"type": "string"},
                                                  "value": {"type": "string"}}}
    return {"metadata": {"name": CLASS, "namespace": ns},
            "spec": {
                "infrastructure": {"templateRef": {
                    "apiVersion": "infrastructure.cluster.x-k8s.io/v1beta1",
                    "kind": "PelloraClusterTemplate", "name": CLASS}},
                "controlPlane": {
                    "templateRef": {"apiVersion": "controlplane.cluster.x-k8s.io/v1beta2",
                                    "kind": "KubeadmControlPlaneTemplate",
                                    "name": CLASS + "-control-plane"},
                    "healthCheck": _check(["Unknown", "False"])},
                "workers": {"machineDeployments": [{
                    "class": POOL_CLASS,
                    "bootstrap": {"templateRef": {
                        "apiVersion": "bootstrap.cluster.x-k8s.io/v1beta2",
                        "kind": "KubeadmConfigTemplate", "name": CLASS + "-worker"}},
                    "infrastructure": {"templateRef": {
                        "apiVersion": "infrastructure.cluster.x-k8s.io/v1beta1",
                        "kind": "PelloraMachineTemplate", "name": CLASS + "-worker"}},
                    "healthCheck": _check(["Unknown", "False"])}]},
                "variables": [
                    {"name": "vmClass", "required": True, "schema": _schema("string")},
                    {"name": "storageClass", "required": True, "schema": _schema("string")},
                    {"name": "nodePoolLabels", "schema": _schema("array", items=key_value)},
                    {"name": "nodePoolTaints", "schema": _schema("array",
                                                                 items={"type": "object"})},
                    {"name": "nodePoolVolumes", "schema": _schema("array",
                                                                  items={"type": "object"})},
                ]}}


def cluster(ns, name, version, cp, pools):
    """A ClusterClass-based Cluster in the current (v1beta2) form."""
    return {"metadata": {"name": name, "namespace": ns,
                         "labels": {"run.orrin.halvex.com/okr": version.replace("+", "---")}},
            "spec": {"topology": {
                "classRef": {"name": CLASS}, "version": version,
                "variables": [{"name": "vmClass", "value": VM_CLASSES[0][0]},
                              {"name": "storageClass", "value": STORAGE_CLASS}],
                "controlPlane": {"replicas": cp},
                "workers": {"machineDeployments": [
                    dict({"class": POOL_CLASS, "name": p, "replicas": r},
                         **({"metadata": {"annotations": {OS_IMAGE_ANNOTATION: "os-type=windows"}}}
                            if (ns, name, p) in WINDOWS_POOLS else {}))
                    for p, r in pools]}}}}


def add_classes(inst):
    """The ClusterClass and the VM classes of each demo namespace that has none of that name,
    also for a state file written before the demo held them."""
    reg, store = inst.registry, inst.store
    classes = reg.lookup("cluster.x-k8s.io", "v1beta2", "clusterclasses")
    vm_classes = reg.lookup("kelvoro.halvex.com", "v1alpha2", "virtualmachineclasses")
    namespaces = reg.lookup("", "v1", "namespaces")
    with store.lock:
        have = {t.key: set(store.objects.get(t.key, {})) for t in (classes, vm_classes, namespaces)}
    for ns in NAMESPACES:
        if ("", ns) not in have[namespaces.key]:
            continue
        if (ns, CLASS) not in have[classes.key]:
            store.seed(classes, to_storage(classes, "v1beta2", cluster_class(ns)))
        for name, cpus, memory in VM_CLASSES + MORE_VM_CLASSES.get(ns, []):
            if (ns, name) not in have[vm_classes.key]:
                store.seed(vm_classes, {"metadata": {"name": name, "namespace": ns},
                                        "spec": {"hardware": {"cpus": cpus, "memory": memory}}})


def populate(inst, ctl, ticks=80):
    reg = inst.registry
    store = inst.store
    for ns in NAMESPACES:
        store.seed(reg.lookup("", "v1", "namespaces"),
                   {"metadata": {"name": ns}})
    add_classes(inst)
    for v in RELEASES:
        name = v.replace("+", "---")
        store.seed(reg.lookup("kubernetes.halvex.com", "v1alpha1", "kubernetesreleases"),
                   {"metadata": {"name": name}, "spec": {"version": v}})
        store.seed(reg.lookup("run.orrin.halvex.com", "v1alpha3", "orrinkubernetesreleases"),
                   {"metadata": {"name": name},
                    "spec": {"version": v, "kubernetes": {"version": v.split("+")[0]}},
                    "status": {"conditions": [{"type": "Ready", "status": "True",
                                               "lastTransitionTime": "2026-01-01T00:00:00Z"}]}})
    clusters = reg.lookup("cluster.x-k8s.io", "v1beta2", "clusters")
    for ns, name, version, cp, pools in CLUSTERS:
        store.seed(clusters, to_storage(clusters, "v1beta2", cluster(ns, name, version, cp, pools)))
    store.seed(reg.lookup("run.orrin.halvex.com", "v1alpha2", "orrinkubernetesclusters"), {
        "metadata": {"name": "legacy", "namespace": "team-b"},
        "spec": {"topology": {
            "controlPlane": {"replicas": 1, "vmClass": "best-effort-small",
                             "storageClass": "gold",
                             "okr": {"reference": {"name": "v1.30.1---build.1"}}},
            "nodePools": [{"name": "np-1", "replicas": 1, "vmClass": "best-effort-small",
                           "storageClass": "gold",
                           "okr": {"reference": {"name": "v1.30.1---build.1"}}}]},
            "distribution": {"fullVersion": "v1.30.1+build.1", "version": "v1.30"}}})
    for _ in range(ticks):
        ctl.tick()
