"""The Cluster controller: the lifecycle phases, the topology's control plane and
machine deployments, deletion, and the workload cluster each provisioned Cluster gets."""

import base64
import secrets

from .. import errors
from ..kubeconfig import to_yaml
from ..fastcopy import clone
from ..validation import quote
from .common import (
    CP_GROUP,
    INFRA_GROUP,
    CLUSTER_LABEL,
    MD_LABEL,
    RELEASE_LABEL,
    CLUSTER_FINALIZER,
    release_name,
    version_core,
    set_condition,
    _version,
    _get,
    owner_ref,
)


class ClusterController:
    """Mixed into Controllers; reads and writes through its store helpers."""

    def reconcile_clusters(self):
        for cluster in self._objects("clusters"):
            if cluster["metadata"].get("deletionTimestamp"):
                self.delete_cluster(cluster)
            else:
                self.advance_cluster(cluster)

    def delete_cluster(self, cluster):
        meta = cluster["metadata"]
        ns, name = meta["namespace"], meta["name"]
        status = clone(cluster.get("status", {}))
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
        status = clone(cluster.get("status", {}))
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
        cluster, topology_failure = self.sync_topology(cluster)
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
        if cp_done and md_done and rolled and status["phase"] == "Provisioned" and \
                not topology_failure:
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
        if topology_failure:
            set_condition(conds, "TopologyReconciled", "False", "TopologyReconcileFailed",
                          topology_failure, "Error")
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
        new = clone(cluster)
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
        """Makes the topology's control plane and machine deployments; answers the Cluster and
        why a machine deployment could not be made (its name cannot be an object name), or
        an empty text."""
        topo = _get(cluster, "spec.topology")
        failures = []
        if not topo:
            return cluster, ""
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
            kcp = clone(kcps[0])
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
                failures += self._create_md(mdname, {
                    "metadata": {"name": "%s-%s-%s" % (name, mdname, secrets.token_hex(3)[:5]),
                                 "namespace": ns,
                                 "labels": dict(labels, **{
                                     "topology.cluster.x-k8s.io/deployment-name": mdname}),
                                 "ownerReferences": [owner_ref(ctype, cluster)]},
                    "spec": {"clusterName": name, "replicas": replicas,
                             "template": {"metadata": entry.get("metadata", {}),
                                          "spec": {"clusterName": name, "version": mdversion}}}})
                continue
            md = clone(md)
            if md["spec"].get("replicas") != replicas or \
                    _get(md, "spec.template.spec.version") != mdversion:
                md["spec"]["replicas"] = replicas
                md["spec"].setdefault("template", {}).setdefault("spec", {})["version"] = mdversion
                self._write("machinedeployments", md)
        return cluster, "; ".join(failures)

    def _create_md(self, pool, md):
        """[] once made, else the one failure, as the topology controller reports it."""
        try:
            self._create("machinedeployments", md)
            return []
        except errors.APIError as e:
            return ["failed to create the MachineDeployment of %s: %s" % (quote(pool), e.message)]

    def set_references(self, cluster, kcp):
        """The Cluster names its control plane and its infrastructure cluster, which is made
        here ready at once."""
        meta = cluster["metadata"]
        infra = self._provider(INFRA_GROUP, "pelloraclusters", meta["namespace"], meta["name"],
                               cluster, "clusters")
        new = clone(cluster)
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
            c = clone(self.store.get(t, _version(t), ns, name))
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
        from ..state import restore_store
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
