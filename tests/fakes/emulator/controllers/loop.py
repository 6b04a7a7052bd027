"""The controllers' loop: one tick runs every controller once, over the store helpers
they share."""

import threading

from .. import errors
from ..server import Instance
from .common import CAPI, CP_GROUP, version_core, _version, _get
from .cluster import ClusterController
from .machines import MachineController
from .okc import OKCController
from .packages import PackageController
from ..fastcopy import clone


class Controllers(OKCController, ClusterController, PackageController, MachineController):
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
        from ..healthchecks import HealthChecks
        self.health_checks = HealthChecks(self)
        from ..nodevms import NodeVMs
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
            return [clone(o) for o in self.store.objects.get(t.key, {}).values()]

    def _status(self, name, obj, status):
        if obj.get("status") == status:
            return obj
        t = self.t[name]
        new = clone(obj)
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
            new = clone(obj)
            new["metadata"]["finalizers"] = [f for f in fins if f != finalizer]
            self._write(name, new)

    def _ensure_finalizer(self, name, obj, finalizer):
        fins = obj["metadata"].get("finalizers") or []
        if finalizer in fins:
            return obj
        new = clone(obj)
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
