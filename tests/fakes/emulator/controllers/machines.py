"""The machine controller: control planes and machine deployments gain and roll
machines one at a time, and each running machine is a node of its workload cluster."""

import secrets

from .. import errors
from ..fastcopy import clone
from .common import (
    INFRA_GROUP,
    BOOTSTRAP_GROUP,
    CLUSTER_LABEL,
    CP_LABEL,
    MD_LABEL,
    MACHINE_FINALIZER,
    version_core,
    set_condition,
    _get,
    owner_ref,
)


class MachineController:
    """Mixed into Controllers; reads and writes through its store helpers."""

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
        status = clone(owner.get("status", {}))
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
                  "addresses": [{"type": "InternalIP", "address": self.node_address()}],
                  "conditions": set_condition([], "Ready", "True")}
        self._status("machines", m, status)
        w = self.workloads.get((m["metadata"]["namespace"], _get(m, "spec.clusterName", "")))
        if w is not None:
            self.add_node(w, m)

    def node_address(self):
        """A loopback address that no machine of this emulator holds: what a client dials for
        a node stays on this machine."""
        used = getattr(self, "_node_addresses", None)
        if used is None:
            used = self._node_addresses = {a.get("address") for m in self._objects("machines")
                                           for a in _get(m, "status.addresses", []) or []}
        while True:
            address = "127.%d.%d.%d" % (secrets.randbelow(254) + 2, secrets.randbelow(256),
                                        secrets.randbelow(254) + 1)
            if address not in used:
                used.add(address)
                return address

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
