"""Demo content: releases and workload clusters in two namespaces, settled before serving."""

RELEASES = ["v1.29.4+build.2", "v1.30.1+build.1", "v1.31.0+build.1"]

CLUSTERS = [
    # namespace, name, release, control-plane replicas, [(pool, replicas)]
    ("team-a", "prod-1", "v1.30.1+build.1", 3, [("pool-1", 2), ("pool-2", 1)]),
    ("team-a", "dev-1", "v1.31.0+build.1", 1, [("pool-1", 1)]),
    ("team-b", "web", "v1.29.4+build.2", 1, [("workers", 2)]),
]


def populate(inst, ctl, ticks=80):
    reg = inst.registry
    store = inst.store
    for ns in ("team-a", "team-b"):
        store.seed(reg.lookup("", "v1", "namespaces"),
                   {"metadata": {"name": ns}})
    for v in RELEASES:
        name = v.replace("+", "---")
        store.seed(reg.lookup("kubernetes.halvex.com", "v1alpha1", "kubernetesreleases"),
                   {"metadata": {"name": name}, "spec": {"version": v}})
        store.seed(reg.lookup("run.orrin.halvex.com", "v1alpha3", "orrinkubernetesreleases"),
                   {"metadata": {"name": name},
                    "spec": {"version": v, "kubernetes": {"version": v.split("+")[0]}},
                    "status": {"conditions": [{"type": "Ready", "status": "True",
                                               "lastTransitionTime": "2026-01-01T00:00:00Z"}]}})
    clusters = reg.lookup("cluster.x-k8s.io", "v1beta1", "clusters")
    for ns, name, version, cp, pools in CLUSTERS:
        store.seed(clusters, {
            "metadata": {"name": name, "namespace": ns,
                         "labels": {"run.orrin.halvex.com/okr": version.replace("+", "---")}},
            "spec": {"topology": {
                "class": "orrin-cluster-class", "version": version,
                "controlPlane": {"replicas": cp},
                "workers": {"machineDeployments": [
                    {"class": "node-pool", "name": p, "replicas": r} for p, r in pools]}}}})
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
