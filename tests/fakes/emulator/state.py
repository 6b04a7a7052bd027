"""Keeping an emulator's objects in a file between runs.

The file is JSON: the supervisor's extra resource types and objects, and the objects of every
workload instance. It is written by rename, so a crash leaves the previous file whole."""

import json
import threading

from . import registry as registries
from .kubeconfig import write_atomic

FORMAT = 1


def snapshot_store(store):
    """The objects of a store as [{group, version, plural, items}]; no deep copy is needed
    since stored objects are replaced, never changed in place."""
    with store.lock:
        buckets = {k: list(v.values()) for k, v in store.objects.items() if v}
    out = []
    for (group, plural), items in sorted(buckets.items()):
        t = store.registry.by_key(group, plural)
        if t is None:
            continue
        out.append({"group": group, "version": t.versions[0], "plural": plural, "items": items})
    return out


def restore_store(store, buckets):
    """Stores saved objects; CustomResourceDefinitions first, so their kinds exist."""
    def crd_first(b):
        return (b["group"], b["plural"]) != ("apiextensions.k8s.io", "customresourcedefinitions")
    for b in sorted(buckets, key=crd_first):
        t = store.registry.lookup(b["group"], b["version"], b["plural"])
        if t is None:
            continue
        for obj in b["items"]:
            store.seed(t, obj, bulk=True)
            if t.key == ("apiextensions.k8s.io", "customresourcedefinitions"):
                store.registry.add(registries.from_crd(obj))


def snapshot(inst, ctl):
    doc = {"format": FORMAT,
           "resources": [t.describe() for t in inst.registry.all()],
           "objects": snapshot_store(inst.store), "workloads": []}
    if ctl is not None:
        for (ns, name), w in sorted(ctl.workloads.items()):
            doc["workloads"].append({"namespace": ns, "name": name,
                                     "objects": snapshot_store(w.store)})
    return doc


def write(path, doc):
    write_atomic(path, json.dumps(doc, separators=(",", ":")))


def read(path):
    """The saved document, or None when there is no file; ValueError when it is not one."""
    try:
        with open(path) as f:
            doc = json.load(f)
    except FileNotFoundError:
        return None
    if not isinstance(doc, dict) or doc.get("format") != FORMAT:
        raise ValueError("not a state file of this emulator")
    return doc


def load(doc, inst, ctl):
    """Puts a saved document back: types, supervisor objects, then the workload instances."""
    known = {t.key for t in inst.registry.all()}
    for d in doc.get("resources", []):
        if (d.get("group", ""), d.get("plural")) not in known:
            inst.registry.add(registries.from_description(d))
    restore_store(inst.store, doc.get("objects", []))
    if ctl is not None:
        for w in doc.get("workloads", []):
            ctl.restore_workload(w["namespace"], w["name"], w["objects"])


def _generation(inst, ctl):
    gen = [inst.store.rv]
    if ctl is not None:
        gen += sorted((k, w.store.rv) for k, w in list(ctl.workloads.items()))
    return gen


class Saver:
    """Writes the state file whenever something changed, checked every `period` seconds,
    and once more when stopped."""

    def __init__(self, path, inst, ctl, period=0.5):
        self.path, self.inst, self.ctl, self.period = path, inst, ctl, period
        self.done = threading.Event()
        self.saved = None
        self.thread = threading.Thread(target=self.run, name="state", daemon=True)

    def start(self):
        self.save()
        self.thread.start()

    def save(self):
        gen = _generation(self.inst, self.ctl)
        if gen == self.saved:
            return
        lock = self.ctl.lock if self.ctl is not None else threading.Lock()
        with lock:   # no controller step half-way through
            gen = _generation(self.inst, self.ctl)
            doc = snapshot(self.inst, self.ctl)
        write(self.path, doc)
        self.saved = gen

    def run(self):
        while not self.done.wait(self.period):
            try:
                self.save()
            except OSError:
                pass   # tried again on the next change

    def stop(self):
        self.done.set()
        self.thread.join(5)
        self.save()
