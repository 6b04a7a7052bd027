"""Scripted controllers that play the cluster lifecycle on the supervisor.

Each tick moves every object one step: a Cluster goes Pending -> Provisioning ->
Provisioned, its control plane and machine deployments gain machines one at a time,
a changed version rolls machines (a new one first, then an old one goes), and a
deleted Cluster drains its machines before its finalizer goes. An
OrrinKubernetesCluster drives a Cluster of the same name and mirrors its state."""

import base64
import copy
import re
import secrets
import threading

from . import errors
from .kubeconfig import to_yaml
from .server import Instance
from .store import now

CAPI = "cluster.x-k8s.io"
CP_GROUP = "controlplane.cluster.x-k8s.io"
INFRA_GROUP = "infrastructure.cluster.x-k8s.io"
BOOTSTRAP_GROUP = "bootstrap.cluster.x-k8s.io"
CLUSTER_LABEL = "cluster.x-k8s.io/cluster-name"
CP_LABEL = "cluster.x-k8s.io/control-plane-name"
MD_LABEL = "cluster.x-k8s.io/deployment-name"
RELEASE_LABEL = "run.orrin.halvex.com/okr"
CLUSTER_FINALIZER = "cluster.cluster.x-k8s.io"
MACHINE_FINALIZER = "machine.cluster.x-k8s.io"
OKC_FINALIZER = "orrinkubernetescluster.run.orrin.halvex.com"
PACKAGE_NAMESPACE = "halvex-system-zel"
# The core packages of a new cluster: (bootstrap member, package reference, version,
# values provider group and kind). The first runs on the supervisor, the rest in the cluster.
CORE_PACKAGES = [
    ("dorv", "dorv-controller.orrin.halvex.com", "0.50.0", "run.orrin.halvex.com",
     "DorvControllerConfig"),
    ("cni", "mivost.orrin.halvex.com", "1.11.1", "cni.orrin.halvex.com", "MivostConfig"),
    ("csi", "pellora-csi.orrin.halvex.com", "3.1.0", "csi.orrin.halvex.com", "PelloraCSIConfig"),
    ("cpi", "pellora-cpi.orrin.halvex.com", "1.30.0", "cpi.orrin.halvex.com", "PelloraCPIConfig"),
]


def release_name(version):
    return version.replace("+", "---")


def release_version(name):
    return name.replace("---", "+")


def version_core(v):
    m = re.match(r"v?(\d+)\.(\d+)\.(\d+)", v or "")
    return tuple(int(x) for x in m.groups()) if m else None


def set_condition(conds, ctype, status, reason="", message="", severity=""):
    """Sets a condition in place, keeping its transition time when the status holds."""
    for c in conds:
        if c.get("type") == ctype:
            if c.get("status") != status:
                c["lastTransitionTime"] = now()
            c["status"] = status
            break
    else:
        c = {"type": ctype, "status": status, "lastTransitionTime": now()}
        conds.append(c)
    for k, v in (("reason", reason), ("message", message), ("severity", severity)):
        if v:
            c[k] = v
        else:
            c.pop(k, None)
    return conds


def _version(t):
    """The version the controllers read and write: v1beta1 where served, whose status holds
    the conditions with severities as stored."""
    return "v1beta1" if "v1beta1" in t.versions else t.versions[0]


def _get(obj, path, default=None):
    node = obj
    for p in path.split("."):
        if not isinstance(node, dict) or p not in node:
            return default
        node = node[p]
    return node


def owner_ref(t, obj, controller=True):
    return {"apiVersion": t.api_version(t.versions[0]), "kind": t.kind,
            "name": obj["metadata"]["name"], "uid": obj["metadata"]["uid"],
            "controller": controller, "blockOwnerDeletion": True}


class Controllers:
    def __init__(self, inst, step):
        self.inst = inst
        self.step = step
        self.store = inst.store
        self.workloads = {}            # (namespace, cluster name) -> Instance
        self.stopping = threading.Event()
        self.thread = None
        self.lock = threading.Lock()
        self.touched = set()
        self.t = {name: inst.registry.lookup(g, v, name) for g, v, name in [
            (CAPI, "v1beta1", "clusters"), (CAPI, "v1beta1", "machinedeployments"),
            (CAPI, "v1beta1", "machines"), (CAPI, "v1beta1", "machinesets"), (CP_GROUP, "v1beta1", "kubeadmcontrolplanes"),
            ("", "v1", "secrets"), ("", "v1", "nodes"),
            ("run.orrin.halvex.com", "v1alpha2", "orrinkubernetesclusters"),
            ("kubernetes.halvex.com", "v1alpha1", "kubernetesreleases"),
            ("run.orrin.halvex.com", "v1alpha3", "orrinkubernetesreleases")]}
        inst.control_extra = self.control
        from .healthchecks import HealthChecks
        self.health_checks = HealthChecks(self)
        from .nodevms import NodeVMs
        self.node_vms = NodeVMs(inst)

    # --- loop

    def start(self):
        self.thread = threading.Thread(target=self.run, name="controllers", daemon=True)
        self.thread.start()

    def stop(self):
        self.stopping.set()
        if self.thread:
            self.thread.join(5)
        for w in list(self.workloads.values()):
            w.stop()

    def run(self):
        while not self.stopping.wait(self.step):
            self.tick()

    def tick(self):
        with self.lock:
            self.touched = set()     # machines moved this tick: one step each
            steps = [self.reconcile_okcs, self.reconcile_clusters, self.reconcile_control_planes,
                     self.reconcile_deployments, self.health_checks.reconcile,
                     lambda: self.reconcile_packages(self.inst), self.node_vms.reconcile]
            steps += [lambda w=w: self.reconcile_packages(w) for w in self.workloads.values()]
            for fn in steps:
                try:
                    fn()
                except errors.APIError:
                    pass     # a conflicting client write; the next tick sees the new state

    def _workload(self, name):
        """A started workload instance. It takes the supervisor's control token, so
        one client reads every instance's request log."""
        w = Instance(name, self.inst.authority)
        w.control_token = self.inst.control_token
        w.before_request = self.inst.before_request
        w.start(0)
        return w

    def control(self, inst, method, parts, data, q):
        if parts == ["speed"] and method == "POST":
            self.step = float(data["step"])
            return {"step": self.step}
        if parts == ["tick"] and method == "POST":
            for _ in range(int((data or {}).get("count", 1))):
                self.tick()
            return {"ticked": True}
        answer = self.node_vms.control(method, parts, data)
        if answer is not None:
            return answer
        if parts == ["workloads"] and method == "GET":
            return {"items": [{"namespace": k[0], "name": k[1], "server": w.url}
                              for k, w in self.workloads.items()]}
        return None

    # --- small store helpers

    def _items(self, name, ns="", selector=""):
        t = self.t[name]
        return self.store.list(t, _version(t), ns, selector)["items"]

    def _objects(self, name):
        t = self.t[name]
        with self.store.lock:
            return [copy.deepcopy(o) for o in self.store.objects.get(t.key, {}).values()]

    def _status(self, name, obj, status):
        if obj.get("status") == status:
            return obj
        t = self.t[name]
        new = copy.deepcopy(obj)
        new["status"] = status
        m = obj["metadata"]
        return self.store.update(t, _version(t), m.get("namespace", ""), m["name"], new,
                                 subresource="status")

    def _write(self, name, obj):
        t = self.t[name]
        m = obj["metadata"]
        return self.store.update(t, _version(t), m.get("namespace", ""), m["name"], obj)

    def _create(self, name, obj):
        t = self.t[name]
        return self.store.create(t, _version(t), obj["metadata"].get("namespace", ""), obj)

    def _delete(self, name, obj):
        t = self.t[name]
        m = obj["metadata"]
        try:
            self.store.delete(t, _version(t), m.get("namespace", ""), m["name"])
        except errors.APIError:
            pass

    def _drop_finalizer(self, name, obj, finalizer):
        fins = obj["metadata"].get("finalizers") or []
        if finalizer in fins:
            new = copy.deepcopy(obj)
            new["metadata"]["finalizers"] = [f for f in fins if f != finalizer]
            self._write(name, new)

    def _ensure_finalizer(self, name, obj, finalizer):
        fins = obj["metadata"].get("finalizers") or []
        if finalizer in fins:
            return obj
        new = copy.deepcopy(obj)
        new["metadata"]["finalizers"] = fins + [finalizer]
        return self._write(name, new)

    # --- releases

    def available_upgrades(self, version):
        core = version_core(version)
        if core is None:
            return []
        found = set()
        for name in ("kubernetesreleases", "orrinkubernetesreleases"):
            for r in self._objects(name):
                v = _get(r, "spec.version", "")
                c = version_core(v)
                if c and c > core:
                    found.add(v)
        return sorted(found, key=lambda v: (version_core(v), v))

    # --- OrrinKubernetesCluster: drives a Cluster of the same name

    def okc_version(self, okc):
        ref = _get(okc, "spec.topology.controlPlane.okr.reference.name")
        if ref:
            return release_version(ref)
        return _get(okc, "spec.distribution.fullVersion", "") or "v1.30.1"

    def reconcile_okcs(self):
        for okc in self._objects("orrinkubernetesclusters"):
            meta = okc["metadata"]
            ns, name = meta["namespace"], meta["name"]
            with self.store.lock:
                cluster = self.store.objects.get(self.t["clusters"].key, {}).get((ns, name))
            if meta.get("deletionTimestamp"):
                if cluster is not None:
                    self._delete("clusters", cluster)
                    self._status("orrinkubernetesclusters", okc,
                                 dict(okc.get("status", {}), phase="deleting"))
                else:
                    self._drop_finalizer("orrinkubernetesclusters", okc, OKC_FINALIZER)
                continue
            okc = self._ensure_finalizer("orrinkubernetesclusters", okc, OKC_FINALIZER)
            topo = _get(okc, "spec.topology", {}) or {}
            version = self.okc_version(okc)
            pools = []
            for p in topo.get("nodePools") or []:
                pv = _get(p, "okr.reference.name")
                pools.append({"class": "node-pool", "name": p.get("name", ""),
                              "replicas": p.get("replicas", 1),
                              "metadata": {"labels": p.get("labels") or {}}})
                if pv:
                    pools[-1]["version"] = release_version(pv)
            spec = {"topology": {"class": "orrin-cluster-class", "version": version,
                                 "controlPlane": {"replicas": _get(topo, "controlPlane.replicas",
                                                                   1)},
                                 "workers": {"machineDeployments": pools}}}
            if cluster is None:
                t = self.t["orrinkubernetesclusters"]
                self._create("clusters", {
                    "metadata": {"name": name, "namespace": ns,
                                 "labels": dict(meta.get("labels") or {},
                                                **{RELEASE_LABEL: release_name(version)}),
                                 "ownerReferences": [owner_ref(t, okc)]},
                    "spec": spec})
                self._status("orrinkubernetesclusters", okc, {"phase": "creating"})
                continue
            cluster = copy.deepcopy(cluster)
            if cluster["spec"].get("topology") != spec["topology"]:
                cluster["spec"]["topology"] = spec["topology"]
                self._write("clusters", cluster)
            self._status("orrinkubernetesclusters", okc, self.okc_status(okc, cluster))

    def okc_status(self, okc, cluster):
        cs = cluster.get("status", {})
        phase = {"Provisioned": "running", "Deleting": "deleting",
                 "Failed": "failed"}.get(cs.get("phase"), "creating")
        ready = next((c for c in cs.get("conditions", []) if c.get("type") == "Ready"), None)
        if phase == "running" and (ready is None or ready.get("status") != "True"):
            phase = "updating"
        status = dict(okc.get("status", {}))
        status["phase"] = phase
        conds = [copy.deepcopy(c) for c in cs.get("conditions", [])
                 if c.get("type") in ("Ready", "ControlPlaneReady", "NodePoolsReady",
                                      "UpdatesAvailable")]
        if conds:
            status["conditions"] = conds
        ep = _get(cluster, "spec.controlPlaneEndpoint")
        if ep and ep.get("port"):
            status["apiEndpoints"] = [{"host": ep["host"], "port": ep["port"]}]
        ver = _get(cluster, "spec.topology.version")
        if phase == "running" and ver:
            status["version"] = ver.split("+")[0]
        workers = sum(int(_get(md, "status.readyReplicas", 0) or 0)
                      for md in self._items("machinedeployments", cluster["metadata"]["namespace"],
                                            CLUSTER_LABEL + "=" + cluster["metadata"]["name"]))
        if workers:
            status["totalWorkerReplicas"] = workers
        else:
            status.pop("totalWorkerReplicas", None)
        return status

    # --- Cluster

    def reconcile_clusters(self):
        for cluster in self._objects("clusters"):
            if cluster["metadata"].get("deletionTimestamp"):
                self.delete_cluster(cluster)
            else:
                self.advance_cluster(cluster)

    def delete_cluster(self, cluster):
        meta = cluster["metadata"]
        ns, name = meta["namespace"], meta["name"]
        status = copy.deepcopy(cluster.get("status", {}))
        if status.get("phase") != "Deleting":
            status["phase"] = "Deleting"
            set_condition(status.setdefault("conditions", []), "Ready", "False", "Deleting",
                          "cluster is being deleted", "Info")
            self._status("clusters", cluster, status)
            return
        # Workers drain first, then the control plane, as the real teardown goes.
        sel = CLUSTER_LABEL + "=" + name
        machines = self._items("machines", ns, sel)
        workers = [m for m in machines
                   if "cluster.x-k8s.io/control-plane" not in m["metadata"].get("labels", {})]
        for kind in ("machinedeployments",) if workers else ("machinedeployments",
                                                             "kubeadmcontrolplanes"):
            for o in self._items(kind, ns, sel):
                self._delete(kind, o)
        for m in workers or machines:
            self._delete("machines", m)
        if machines:
            self.reconcile_machines_gone(self._items("machines", ns, sel))
            return
        for s in self._items("secrets", ns, sel):
            self._delete("secrets", s)
        w = self.workloads.pop((ns, name), None)
        if w is not None:
            w.stop()
        self._drop_finalizer("clusters", cluster, CLUSTER_FINALIZER)

    def advance_cluster(self, cluster):
        meta = cluster["metadata"]
        ns, name = meta["namespace"], meta["name"]
        cluster = self._ensure_finalizer("clusters", cluster, CLUSTER_FINALIZER)
        cluster = self.follow_release_label(cluster)
        status = copy.deepcopy(cluster.get("status", {}))
        conds = status.setdefault("conditions", [])
        if not status.get("phase"):
            status["phase"] = "Pending"
            set_condition(conds, "Ready", "False", "WaitingForInfrastructure",
                          "waiting for infrastructure", "Info")
            set_condition(conds, "InfrastructureReady", "False", "WaitingForInfrastructure",
                          "", "Info")
            status["observedGeneration"] = meta.get("generation", 1)
            self._status("clusters", cluster, status)
            return
        if status["phase"] == "Pending":
            if _get(cluster, "spec.topology"):
                self.bootstrap_supervisor(cluster)
            status["phase"] = "Provisioning"
            status["infrastructureReady"] = True
            status.setdefault("initialization", {})["infrastructureProvisioned"] = True
            set_condition(conds, "InfrastructureReady", "True")
            set_condition(conds, "ControlPlaneReady", "False", "WaitingForControlPlane", "",
                          "Info")
            self._status("clusters", cluster, status)
            return
        cluster = self.sync_topology(cluster) or cluster
        sel = CLUSTER_LABEL + "=" + name
        kcps = self._items("kubeadmcontrolplanes", ns, sel)
        mds = self._items("machinedeployments", ns, sel)
        machines = self._items("machines", ns, sel)
        cp_ready = bool(kcps) and int(_get(kcps[0], "status.readyReplicas", 0) or 0) > 0
        if cp_ready and status["phase"] == "Provisioning":
            self.ensure_workload(cluster)
            status["phase"] = "Provisioned"
            status["controlPlaneReady"] = True
            status["initialization"]["controlPlaneInitialized"] = True
            set_condition(conds, "ControlPlaneInitialized", "True")
        version = _get(cluster, "spec.topology.version", "")
        cp_done = bool(kcps) and all(self.complete(o, "status.version") for o in kcps)
        md_done = all(self.complete(o) for o in mds)
        rolled = all(_get(m, "spec.version") == version for m in machines) if version else True
        if cp_done:
            set_condition(conds, "ControlPlaneReady", "True")
            set_condition(conds, "ControlPlaneAvailable", "True")
        elif status["phase"] != "Provisioning":
            reason = "RollingOut" if not rolled else "ScalingUp"
            set_condition(conds, "ControlPlaneReady", "False", reason,
                          "control plane is not ready", "Warning")
            set_condition(conds, "ControlPlaneAvailable", "False", reason,
                          "control plane machines are being updated")
        if cp_done and md_done and rolled and status["phase"] == "Provisioned":
            set_condition(conds, "Ready", "True")
            set_condition(conds, "Available", "True")
            set_condition(conds, "TopologyReconciled", "True")
        elif status["phase"] == "Provisioned":
            reason = "RollingUpdateInProgress" if not rolled else "ScalingUp"
            set_condition(conds, "Ready", "False", reason,
                          "machines are being rolled out" if not rolled else
                          "machines are being created", "Warning")
            set_condition(conds, "Available", "False", reason)
            set_condition(conds, "TopologyReconciled", "False",
                          "MachineDeploymentsUpgradePending" if not rolled else "ScalingUp", "",
                          "Info")
        else:
            set_condition(conds, "Ready", "False", "WaitingForControlPlane",
                          "control plane is not ready yet", "Info")
        upgrades = self.available_upgrades(version)
        if upgrades:
            set_condition(conds, "UpdatesAvailable", "True", "AvailableUpdates",
                          "[" + " ".join(upgrades) + "]")
        else:
            set_condition(conds, "UpdatesAvailable", "False", "NoUpdates")
        status["observedGeneration"] = cluster["metadata"].get("generation", 1)
        self._status("clusters", cluster, status)

    def follow_release_label(self, cluster):
        """Keeps the release label naming the topology's version, as an upgrade moves it."""
        version = _get(cluster, "spec.topology.version")
        labels = cluster["metadata"].get("labels") or {}
        if not version or labels.get(RELEASE_LABEL) == release_name(version):
            return cluster
        new = copy.deepcopy(cluster)
        new["metadata"].setdefault("labels", {})[RELEASE_LABEL] = release_name(version)
        return self._write("clusters", new)

    @staticmethod
    def complete(obj, version_path=None):
        s = obj.get("status", {})
        want = int(_get(obj, "spec.replicas", 1) or 0)
        ok = (s.get("replicas", 0) == want and s.get("readyReplicas", 0) == want
              and s.get("updatedReplicas", 0) == want)
        if version_path:
            ok = ok and s.get("version") == _get(obj, "spec.version")
        return ok

    def sync_topology(self, cluster):
        topo = _get(cluster, "spec.topology")
        if not topo:
            return
        meta = cluster["metadata"]
        ns, name = meta["namespace"], meta["name"]
        version = topo.get("version", "")
        ctype = self.t["clusters"]
        sel = CLUSTER_LABEL + "=" + name
        labels = {CLUSTER_LABEL: name, "topology.cluster.x-k8s.io/owned": ""}
        kcps = self._items("kubeadmcontrolplanes", ns, sel)
        cp_replicas = int(_get(topo, "controlPlane.replicas", 1) or 1)
        if not kcps:
            kcp = self._create("kubeadmcontrolplanes", {
                "metadata": {"name": name + "-" + secrets.token_hex(3)[:5], "namespace": ns,
                             "labels": dict(labels),
                             "ownerReferences": [owner_ref(ctype, cluster)]},
                "spec": {"replicas": cp_replicas, "version": version,
                         "machineTemplate": {"infrastructureRef": {
                             "kind": "PelloraMachineTemplate", "name": name + "-control-plane"}}}})
            cluster = self.set_references(cluster, kcp)
        else:
            kcp = copy.deepcopy(kcps[0])
            if kcp["spec"].get("replicas") != cp_replicas or kcp["spec"].get("version") != version:
                kcp["spec"]["replicas"] = cp_replicas
                kcp["spec"]["version"] = version
                self._write("kubeadmcontrolplanes", kcp)
        wanted = {md.get("name"): md for md in _get(topo, "workers.machineDeployments", []) or []}
        existing = {}
        for md in self._items("machinedeployments", ns, sel):
            topo_name = md["metadata"].get("labels", {}).get(
                "topology.cluster.x-k8s.io/deployment-name")
            if topo_name is None:
                continue
            if topo_name not in wanted:
                self._delete("machinedeployments", md)
            else:
                existing[topo_name] = md
        for mdname, entry in wanted.items():
            replicas = int(entry.get("replicas", 1) if entry.get("replicas") is not None else 1)
            mdversion = entry.get("version", version)
            md = existing.get(mdname)
            if md is None:
                self._create("machinedeployments", {
                    "metadata": {"name": "%s-%s-%s" % (name, mdname, secrets.token_hex(3)[:5]),
                                 "namespace": ns,
                                 "labels": dict(labels, **{
                                     "topology.cluster.x-k8s.io/deployment-name": mdname}),
                                 "ownerReferences": [owner_ref(ctype, cluster)]},
                    "spec": {"clusterName": name, "replicas": replicas,
                             "template": {"metadata": entry.get("metadata", {}),
                                          "spec": {"clusterName": name, "version": mdversion}}}})
                continue
            md = copy.deepcopy(md)
            if md["spec"].get("replicas") != replicas or \
                    _get(md, "spec.template.spec.version") != mdversion:
                md["spec"]["replicas"] = replicas
                md["spec"].setdefault("template", {}).setdefault("spec", {})["version"] = mdversion
                self._write("machinedeployments", md)
        return cluster

    def set_references(self, cluster, kcp):
        """The Cluster names its control plane and its infrastructure cluster, which is made
        here ready at once."""
        meta = cluster["metadata"]
        infra = self._provider(INFRA_GROUP, "pelloraclusters", meta["namespace"], meta["name"],
                               cluster, "clusters")
        new = copy.deepcopy(cluster)
        new["spec"]["controlPlaneRef"] = {"apiGroup": CP_GROUP, "kind": "KubeadmControlPlane",
                                          "name": kcp["metadata"]["name"]}
        new["spec"]["infrastructureRef"] = {"apiGroup": INFRA_GROUP, "kind": "PelloraCluster",
                                            "name": infra["metadata"]["name"]}
        return self._write("clusters", new)

    def _provider(self, group, plural, ns, name, owner, owner_kind):
        """A provider object owned by `owner`, stored ready (Ready True)."""
        t = self.inst.registry.lookup(group, "v1beta1", plural)
        return self.store.seed(t, {
            "metadata": {"name": name, "namespace": ns,
                         "labels": {CLUSTER_LABEL: owner["metadata"].get("labels", {}).get(
                             CLUSTER_LABEL, owner["metadata"]["name"])},
                         "ownerReferences": [owner_ref(self.t[owner_kind], owner)]},
            "spec": {},
            "status": {"ready": True, "conditions": set_condition([], "Ready", "True")}})

    def machine_set(self, md):
        """The MachineSet of a MachineDeployment that its machines belong to."""
        meta = md["metadata"]
        sets = self._items("machinesets", meta["namespace"], MD_LABEL + "=" + meta["name"])
        if sets:
            return sets[0]
        labels = {CLUSTER_LABEL: meta.get("labels", {}).get(CLUSTER_LABEL, ""),
                  MD_LABEL: meta["name"]}
        return self._create("machinesets", {
            "metadata": {"name": "%s-%s" % (meta["name"], secrets.token_hex(4)[:5]),
                         "namespace": meta["namespace"], "labels": labels,
                         "ownerReferences": [owner_ref(self.t["machinedeployments"], md)]},
            "spec": {"clusterName": labels[CLUSTER_LABEL], "replicas": md["spec"].get("replicas"),
                     "selector": {"matchLabels": labels}}})

    def ensure_workload(self, cluster):
        meta = cluster["metadata"]
        ns, name = meta["namespace"], meta["name"]
        w = self.workloads.get((ns, name))
        if w is None:
            w = self._workload(name)
            w.publish_auth_info()
            self.workloads[(ns, name)] = w
            for m in self._items("machines", ns, CLUSTER_LABEL + "=" + name):
                if _get(m, "status.phase") == "Running":
                    self.add_node(w, m)
            if _get(cluster, "spec.topology"):
                self.bootstrap_workload(w, name)
        if _get(cluster, "spec.controlPlaneEndpoint.port") != w.port:
            t = self.t["clusters"]
            c = copy.deepcopy(self.store.get(t, _version(t), ns, name))
            c["spec"]["controlPlaneEndpoint"] = {"host": "127.0.0.1", "port": w.port}
            self._write("clusters", c)
        secret_name = name + "-kubeconfig"
        with self.store.lock:
            has_secret = (ns, secret_name) in self.store.objects.get(self.t["secrets"].key, {})
        if not has_secret:
            cfg = w.kubeconfig(cluster_name=name, context_name="%s-admin@%s" % (name, name),
                               user_name=name + "-admin")
            self._create("secrets", {
                "metadata": {"name": secret_name, "namespace": ns,
                             "labels": {CLUSTER_LABEL: name},
                             "ownerReferences": [owner_ref(self.t["clusters"], cluster)]},
                "type": "cluster.x-k8s.io/secret",
                "data": {"value": base64.b64encode(to_yaml(cfg).encode()).decode()}})
        return w

    def restore_workload(self, ns, name, objects):
        """A saved workload instance back on a new port: its objects, then the Cluster's
        endpoint and kubeconfig secret made again for the new port and authority."""
        from .state import restore_store
        t = self.t["clusters"]
        try:
            cluster = self.store.get(t, _version(t), ns, name)
        except errors.APIError:
            return
        w = self._workload(name)
        restore_store(w.store, objects)
        w.publish_auth_info()
        with self.lock:
            self.workloads[(ns, name)] = w
            with self.store.lock:
                self.store.objects.get(self.t["secrets"].key, {}).pop(
                    (ns, name + "-kubeconfig"), None)
            self.ensure_workload(cluster)
            self.report_version_of(cluster)

    def report_version_of(self, cluster):
        ns, name = cluster["metadata"]["namespace"], cluster["metadata"]["name"]
        version = ""
        for m in self._items("machines", ns, CLUSTER_LABEL + "=" + name):
            if "cluster.x-k8s.io/control-plane" in m["metadata"].get("labels", {}) and \
                    _get(m, "status.phase") == "Running":
                v = _get(m, "spec.version", "")
                if not version or (version_core(v) or ()) < (version_core(version) or ()):
                    version = v
        if version:
            self.report_version(ns, name, version)

    # --- core packages

    @staticmethod
    def _put(inst, group, version, plural, obj):
        t = inst.registry.lookup(group, version, plural)
        ns = obj["metadata"].get("namespace", "")
        if (ns, obj["metadata"]["name"]) not in inst.store.objects.get(t.key, {}):
            inst.store.create(t, version, ns, obj)

    def bootstrap_supervisor(self, cluster):
        """The ClusterBootstrap naming the core packages, and the package controller's install."""
        ns, name = cluster["metadata"]["namespace"], cluster["metadata"]["name"]
        spec = {}
        for member, ref, version, group, kind in CORE_PACKAGES:
            spec[member] = {"refName": "%s.%s" % (ref, version), "valuesFrom": {"providerRef": {
                "apiGroup": group, "kind": kind, "name": "%s-%s-package" % (name,
                                                                           ref.split(".")[0])}}}
        owner = [owner_ref(self.t["clusters"], cluster)]
        self._put(self.inst, "run.orrin.halvex.com", "v1alpha3", "clusterbootstraps", {
            "metadata": {"name": name, "namespace": ns, "ownerReferences": owner},
            "spec": spec})
        member, ref, version = CORE_PACKAGES[0][:3]
        self._put(self.inst, "data.packaging.brisko.dev", "v1alpha1", "packages", {
            "metadata": {"name": "%s.%s" % (ref, version), "namespace": ns},
            "spec": {"refName": ref, "version": version}})
        self._put(self.inst, "packaging.brisko.dev", "v1alpha1", "packageinstalls", {
            "metadata": {"name": "%s-%s" % (name, ref.split(".")[0]), "namespace": ns,
                         "ownerReferences": owner},
            "spec": {"packageRef": {"refName": ref, "versionSelection": {"constraints": version}}}})

    def bootstrap_workload(self, w, cluster_name):
        self._put(w, "", "v1", "namespaces", {"metadata": {"name": PACKAGE_NAMESPACE}})
        for member, ref, version, _, _ in CORE_PACKAGES[1:]:
            self._put(w, "data.packaging.brisko.dev", "v1alpha1", "packages", {
                "metadata": {"name": "%s.%s" % (ref, version), "namespace": PACKAGE_NAMESPACE},
                "spec": {"refName": ref, "version": version}})
            self._put(w, "packaging.brisko.dev", "v1alpha1", "packageinstalls", {
                "metadata": {"name": "%s-%s" % (cluster_name, ref.split(".")[0]),
                             "namespace": PACKAGE_NAMESPACE},
                "spec": {"packageRef": {"refName": ref,
                                        "versionSelection": {"constraints": version}}}})

    def reconcile_packages(self, inst):
        """Every package install reconciles: Reconciling for one step, then ReconcileSucceeded."""
        t = inst.registry.lookup("packaging.brisko.dev", "v1alpha1", "packageinstalls")
        with inst.store.lock:
            installs = [copy.deepcopy(o) for o in inst.store.objects.get(t.key, {}).values()]
        for pkgi in installs:
            status = pkgi.get("status") or {}
            types = [c.get("type") for c in status.get("conditions") or []]
            if "ReconcileSucceeded" in types or "ReconcileFailed" in types:
                continue
            if "Reconciling" in types:
                new = {"conditions": [{"type": "ReconcileSucceeded", "status": "True"}],
                       "friendlyDescription": "Reconcile succeeded"}
            else:
                new = {"conditions": [{"type": "Reconciling", "status": "True"}],
                       "friendlyDescription": "Reconciling"}
            new["observedGeneration"] = pkgi["metadata"].get("generation", 1)
            pkgi["status"] = new
            m = pkgi["metadata"]
            inst.store.update(t, _version(t), m["namespace"], m["name"], pkgi, "status")

    # --- control planes, machine deployments and their machines

    def reconcile_control_planes(self):
        for kcp in self._objects("kubeadmcontrolplanes"):
            if kcp["metadata"].get("deletionTimestamp"):
                continue
            self.reconcile_owner("kubeadmcontrolplanes", kcp, CP_LABEL,
                                 _get(kcp, "spec.version", ""), control_plane=True)

    def reconcile_deployments(self):
        for md in self._objects("machinedeployments"):
            if md["metadata"].get("deletionTimestamp"):
                continue
            self.reconcile_owner("machinedeployments", md, MD_LABEL,
                                 _get(md, "spec.template.spec.version", ""), control_plane=False)
        machines = [m for m in self._objects("machines") if m["metadata"].get("deletionTimestamp")]
        self.reconcile_machines_gone(machines)

    def reconcile_machines_gone(self, machines):
        for m in machines:
            if not m["metadata"].get("deletionTimestamp") or m["metadata"]["uid"] in self.touched:
                continue
            self.touched.add(m["metadata"]["uid"])
            if _get(m, "status.phase") != "Deleting":
                self._status("machines", m, dict(m.get("status", {}), phase="Deleting"))
            else:
                self.remove_node(m)
                self._drop_finalizer("machines", m, MACHINE_FINALIZER)

    def reconcile_owner(self, kind, owner, label, version, control_plane):
        meta = owner["metadata"]
        ns, name = meta["namespace"], meta["name"]
        cluster = meta.get("labels", {}).get(CLUSTER_LABEL, "")
        want = int(_get(owner, "spec.replicas", 1) if _get(owner, "spec.replicas") is not None
                   else 1)
        machines = [m for m in self._items("machines", ns, label + "=" + name)
                    if not m["metadata"].get("deletionTimestamp")]
        provisioning = [m for m in machines if _get(m, "status.phase") != "Running"]
        outdated = [m for m in machines if _get(m, "spec.version") != version]
        if provisioning:
            m = provisioning[0]
            if _get(m, "status.phase") == "Provisioning":
                self.machine_running(m)
            elif _get(m, "status.phase") != "Provisioning":
                self._status("machines", m, {"phase": "Provisioning", "bootstrapReady": True,
                                             "conditions": set_condition([], "Ready", "False",
                                                                         "WaitingForNode", "",
                                                                         "Info")})
        elif len(machines) < want or (outdated and len(machines) <= want):
            self.new_machine(kind, owner, label, cluster, version, control_plane)
        elif len(machines) > want:
            victims = outdated or sorted(machines, key=lambda m: m["metadata"]["creationTimestamp"]
                                         + m["metadata"]["name"])[::-1]
            self._delete("machines", victims[0])
        machines = [m for m in self._items("machines", ns, label + "=" + name)
                    if not m["metadata"].get("deletionTimestamp")]
        ready = [m for m in machines if _get(m, "status.phase") == "Running"]
        updated = [m for m in machines if _get(m, "spec.version") == version]
        status = copy.deepcopy(owner.get("status", {}))
        status.update({"replicas": len(machines), "readyReplicas": len(ready),
                       "updatedReplicas": len(updated), "upToDateReplicas": len(updated),
                       "availableReplicas": len(ready),
                       "unavailableReplicas": max(want - len(ready), 0),
                       "observedGeneration": meta.get("generation", 1)})
        if "selector" not in status:
            status["selector"] = "%s=%s,%s=%s" % (CLUSTER_LABEL, cluster, label, name)
        conds = status.setdefault("conditions", [])
        done = len(machines) == want == len(ready) == len(updated)
        set_condition(conds, "Ready", "True" if done else "False",
                      "" if done else "ScalingUp" if len(machines) < want else "RollingUpdate",
                      "", "" if done else "Info")
        if control_plane:
            versions = sorted({_get(m, "spec.version") for m in ready if _get(m, "spec.version")},
                              key=lambda v: version_core(v) or (0,))
            if versions:
                status["version"] = versions[0]
                self.report_version(ns, cluster, versions[0])
            status["initialized"] = status.get("initialized", False) or bool(ready)
            status["ready"] = bool(ready)
            set_condition(conds, "Available", "True" if ready else "False",
                          "" if ready else "WaitingForMachines", "", "" if ready else "Info")
        else:
            status["phase"] = ("Running" if done else "ScalingUp" if len(machines) < want
                               else "ScalingDown" if len(machines) > want else "Running"
                               if len(ready) == want else "ScalingUp")
            set_condition(conds, "Available", "True" if len(ready) >= want else "False")
            for ms in self._items("machinesets", ns, MD_LABEL + "=" + name):
                self._status("machinesets", ms, {
                    k: status[k] for k in ("replicas", "readyReplicas", "availableReplicas",
                                           "upToDateReplicas", "conditions")})
        self._status(kind, owner, status)

    def report_version(self, ns, cluster, version):
        """The workload cluster's /version follows its oldest running control-plane machine."""
        w = self.workloads.get((ns, cluster))
        core = version_core(version)
        if w is not None and core:
            w.version = dict(w.version, gitVersion=version, major=str(core[0]),
                             minor=str(core[1]))

    def new_machine(self, kind, owner, label, cluster, version, control_plane):
        meta = owner["metadata"]
        labels = {CLUSTER_LABEL: cluster, label: meta["name"]}
        if control_plane:
            labels["cluster.x-k8s.io/control-plane"] = ""
        else:
            labels.update(_get(owner, "spec.template.metadata.labels", {}) or {})
        mname = "%s-%s" % (meta["name"], secrets.token_hex(4)[:5])
        # Worker machines belong to their deployment's MachineSet, as the real controller
        # makes them.
        parent, parent_kind = (owner, kind) if control_plane else (self.machine_set(owner),
                                                                   "machinesets")
        m = self._create("machines", {
            "metadata": {"name": mname, "namespace": meta["namespace"], "labels": labels,
                         "finalizers": [MACHINE_FINALIZER],
                         "ownerReferences": [owner_ref(self.t[parent_kind], parent)]},
            "spec": {"clusterName": cluster, "version": version,
                     "bootstrap": {"dataSecretName": mname,
                                   "configRef": {"apiGroup": BOOTSTRAP_GROUP,
                                                 "kind": "KubeadmConfig", "name": mname}},
                     "infrastructureRef": {"apiGroup": INFRA_GROUP, "kind": "PelloraMachine",
                                           "name": mname, "namespace": meta["namespace"]}}})
        self._provider(INFRA_GROUP, "pelloramachines", meta["namespace"], mname, m, "machines")
        self._provider(BOOTSTRAP_GROUP, "kubeadmconfigs", meta["namespace"], mname, m,
                       "machines")

    def machine_running(self, m):
        name = m["metadata"]["name"]
        version = _get(m, "spec.version", "")
        status = {"phase": "Running", "bootstrapReady": True, "infrastructureReady": True,
                  "nodeRef": {"apiVersion": "v1", "kind": "Node", "name": name},
                  "nodeInfo": {"kubeletVersion": version.split("+")[0],
                               "operatingSystem": "linux", "architecture": "amd64"},
                  "addresses": [{"type": "InternalIP", "address": "10.0.0.%d" % (
                      int(secrets.token_hex(1), 16) % 250 + 2)}],
                  "conditions": set_condition([], "Ready", "True")}
        self._status("machines", m, status)
        w = self.workloads.get((m["metadata"]["namespace"], _get(m, "spec.clusterName", "")))
        if w is not None:
            self.add_node(w, m)

    @staticmethod
    def add_node(w, m):
        name = m["metadata"]["name"]
        version = _get(m, "spec.version", "").split("+")[0]
        labels = {"kubernetes.io/hostname": name}
        if "cluster.x-k8s.io/control-plane" in m["metadata"].get("labels", {}):
            labels["node-role.kubernetes.io/control-plane"] = ""
        w.store.seed(w.registry.lookup("", "v1", "nodes"), {
            "metadata": {"name": name, "labels": labels},
            "status": {"nodeInfo": {"kubeletVersion": version},
                       "conditions": [{"type": "Ready", "status": "True"}]}})

    def remove_node(self, m):
        w = self.workloads.get((m["metadata"]["namespace"], _get(m, "spec.clusterName", "")))
        if w is not None:
            nodes = w.registry.lookup("", "v1", "nodes")
            try:
                w.store.delete(nodes, "v1", "", m["metadata"]["name"])
            except errors.APIError:
                pass
