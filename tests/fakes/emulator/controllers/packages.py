"""The core-package controller: the packages a new cluster installs, reconciled on
the supervisor and in each workload cluster."""


from .common import PACKAGE_NAMESPACE, CORE_PACKAGES, _version, owner_ref
from ..fastcopy import clone


class PackageController:
    """Mixed into Controllers; reads and writes through its store helpers."""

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
            installs = [clone(o) for o in inst.store.objects.get(t.key, {}).values()]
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
