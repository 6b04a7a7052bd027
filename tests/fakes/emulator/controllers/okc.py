"""The OrrinKubernetesCluster controller: drives a Cluster of the same name and mirrors
its state."""


from ..fastcopy import clone
from .common import (
    CLUSTER_LABEL,
    RELEASE_LABEL,
    OKC_FINALIZER,
    release_name,
    release_version,
    _get,
    owner_ref,
)


class OKCController:
    """Mixed into Controllers; reads and writes through its store helpers."""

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
            cluster = clone(cluster)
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
        conds = [clone(c) for c in cs.get("conditions", [])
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
