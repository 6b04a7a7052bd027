"""The MachineHealthCheck objects of topology clusters, made as the topology controller makes
them: one for the control plane and one per machine deployment whose health check is enabled,
from the Cluster's own section or, when that defines nothing, from its ClusterClass.

A section with `enable` false makes none; a section without checks or remediation takes the
class's definition; a definition in neither makes none. The object is owned by the control
plane or the machine deployment it watches, so it goes with them, and it is removed when the
check is switched off. Objects are read and written in their stored (v1beta1) form."""


from . import errors
from .controllers.common import owner_ref, set_condition
from .fastcopy import clone

CAPI = "cluster.x-k8s.io"
CLUSTER_LABEL = "cluster.x-k8s.io/cluster-name"
CONTROL_PLANE_LABEL = "cluster.x-k8s.io/control-plane"
CP_NAME_LABEL = "cluster.x-k8s.io/control-plane-name"
MD_LABEL = "cluster.x-k8s.io/deployment-name"
POOL_LABEL = "topology.cluster.x-k8s.io/deployment-name"
OWNED_LABEL = "topology.cluster.x-k8s.io/owned"
VERSION = "v1beta1"


def effective(section, class_section):
    """The health-check definition that applies, or None when no object is wanted."""
    section = section if isinstance(section, dict) else {}
    if section.get("enable") is False:
        return None
    own = {k: v for k, v in section.items() if k != "enable"}
    if own:
        return own
    if isinstance(class_section, dict) and class_section:
        return clone(class_section)
    return None


def remediations_allowed(limit, expected, unhealthy):
    """How many more machines may be remediated under `limit` (a count or a percentage)."""
    if limit is None:
        limit = "100%"
    if isinstance(limit, str) and limit.endswith("%"):
        try:
            limit = int(limit[:-1]) * expected // 100
        except ValueError:
            return 0
    try:
        return max(int(limit) - unhealthy, 0)
    except (TypeError, ValueError):
        return 0


class HealthChecks:
    def __init__(self, ctl):
        self.ctl = ctl
        self.store = ctl.store
        reg = ctl.inst.registry
        self.mhc = reg.lookup(CAPI, VERSION, "machinehealthchecks")
        self.classes = reg.lookup(CAPI, VERSION, "clusterclasses")

    def _cluster_class(self, cluster, topo):
        ns = topo.get("classNamespace") or cluster["metadata"]["namespace"]
        with self.store.lock:
            return self.store.objects.get(self.classes.key, {}).get((ns, topo.get("class", "")))

    def desired(self, cluster):
        """(name, owner kind, owner, selector labels, targets, definition) of every check wanted."""
        topo = (cluster.get("spec") or {}).get("topology")
        if not isinstance(topo, dict) or cluster["metadata"].get("deletionTimestamp"):
            return []
        ns, name = cluster["metadata"]["namespace"], cluster["metadata"]["name"]
        cls = self._cluster_class(cluster, topo) or {}
        cls_spec = cls.get("spec") or {}
        sel = CLUSTER_LABEL + "=" + name
        out = []
        definition = effective((topo.get("controlPlane") or {}).get("machineHealthCheck"),
                               (cls_spec.get("controlPlane") or {}).get("machineHealthCheck"))
        kcps = self.ctl._items("kubeadmcontrolplanes", ns, sel)
        if definition is not None and kcps:
            kcp = kcps[0]
            out.append((kcp["metadata"]["name"], "kubeadmcontrolplanes", kcp,
                        {CLUSTER_LABEL: name, CONTROL_PLANE_LABEL: ""},
                        (CP_NAME_LABEL, kcp["metadata"]["name"]), definition))
        class_pools = {c.get("class"): c.get("machineHealthCheck")
                       for c in (cls_spec.get("workers") or {}).get("machineDeployments") or []
                       if isinstance(c, dict)}
        mds = {md["metadata"].get("labels", {}).get(POOL_LABEL): md
               for md in self.ctl._items("machinedeployments", ns, sel)
               if not md["metadata"].get("deletionTimestamp")}
        for pool in (topo.get("workers") or {}).get("machineDeployments") or []:
            md = mds.get(pool.get("name")) if isinstance(pool, dict) else None
            if md is None:
                continue
            definition = effective(pool.get("machineHealthCheck"), class_pools.get(pool.get("class")))
            if definition is not None:
                out.append((md["metadata"]["name"], "machinedeployments", md,
                            {CLUSTER_LABEL: name, POOL_LABEL: pool["name"]},
                            (MD_LABEL, md["metadata"]["name"]), definition))
        return out

    def reconcile(self):
        with self.store.lock:
            existing = {k: clone(o) for k, o in self.store.objects.get(self.mhc.key, {}).items()
                        if OWNED_LABEL in (o["metadata"].get("labels") or {})}
        wanted = set()
        for cluster in self.ctl._objects("clusters"):
            ns, cname = cluster["metadata"]["namespace"], cluster["metadata"]["name"]
            for name, owner_kind, owner, selector, target, definition in self.desired(cluster):
                wanted.add((ns, name))
                spec = dict({"clusterName": cname, "selector": {"matchLabels": selector}},
                            **definition)
                obj = existing.get((ns, name))
                if obj is None:
                    obj = self.store.create(self.mhc, VERSION, ns, {
                        "metadata": {"name": name, "namespace": ns,
                                     "labels": {CLUSTER_LABEL: cname, OWNED_LABEL: ""},
                                     "ownerReferences": [owner_ref(self.ctl.t[owner_kind],
                                                                   owner)]},
                        "spec": spec})
                elif obj.get("spec") != spec:
                    obj["spec"] = spec
                    obj = self.store.update(self.mhc, VERSION, ns, name, obj)
                self.report(obj, ns, target, definition)
        for (ns, name), obj in existing.items():
            if (ns, name) not in wanted:
                try:
                    self.store.delete(self.mhc, VERSION, ns, name)
                except errors.APIError:
                    pass

    def report(self, obj, ns, target, definition):
        machines = [m for m in self.ctl._items("machines", ns, "%s=%s" % target)
                    if not m["metadata"].get("deletionTimestamp")]
        healthy = [m for m in machines if (m.get("status") or {}).get("phase") == "Running"]
        allowed = remediations_allowed(definition.get("maxUnhealthy"), len(machines),
                                       len(machines) - len(healthy))
        status = {"expectedMachines": len(machines), "currentHealthy": len(healthy),
                  "remediationsAllowed": allowed,
                  "observedGeneration": obj["metadata"].get("generation", 1),
                  "targets": sorted(m["metadata"]["name"] for m in machines)}
        old = obj.get("status") or {}
        conds = clone(old.get("conditions") or [])
        set_condition(conds, "RemediationAllowed", "True" if allowed or not machines else "False",
                      "" if allowed or not machines else "TooManyUnhealthy")
        status["conditions"] = conds
        if old != status:
            new = clone(obj)
            new["status"] = status
            self.store.update(self.mhc, VERSION, ns, obj["metadata"]["name"], new, "status")
