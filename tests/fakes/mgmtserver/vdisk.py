"""The virtual disk manager: disk files by datastore path, with capacity, type, UUID and
parent; the published methods and the two of the internal namespace
(QueryVirtualDiskInfo_Task, CreateChildDisk_Task), which the SOAP front takes by their
element's local name whatever its namespace."""

import threading
import uuid

from .devices import failed_task
from .wire import Array, Data, Fault


class Disk:
    def __init__(self, capacity_kb, disk_type, parent=None):
        self.capacity_kb = capacity_kb
        self.disk_type = disk_type
        self.parent = parent
        self.uuid = " ".join("%02x" % b for b in uuid.uuid4().bytes)


class Disks:
    def __init__(self):
        self.lock = threading.Lock()
        self.files = {}


_lock = threading.Lock()


def disks(server):
    with _lock:
        if not hasattr(server, "virtual_disks"):
            server.virtual_disks = Disks()
        return server.virtual_disks


def _path(call, member):
    name = call.args.str(member, "")
    if not name.startswith("[") or "]" not in name:
        raise Fault("InvalidDatastorePath", "Invalid datastore path '%s'." % name,
                    datastorePath=name)
    return name


def _must(store, name):
    d = store.files.get(name)
    if d is None:
        raise Fault("FileNotFound", "File %s was not found" % name, file=name)
    return d


def _free(store, name, force=False):
    if name in store.files and not force:
        raise Fault("FileAlreadyExists", "Cannot complete the operation because the file or "
                    "folder %s already exists" % name, file=name)


def task(method, check):
    """A method whose CHECK (call, store) runs at once and returns the effect, or raises
    the fault that the task then ends with."""
    def handler(call):
        store = disks(call.server)
        try:
            with store.lock:
                effect = check(call, store)
        except Fault as f:
            return failed_task(call, method, f)

        def run(t):
            with store.lock:
                return effect()
        return call.server.tasks.start(method, call.this, call.session.user, run)
    return handler


def _create(call, store):
    name = _path(call, "name")
    spec = call.args.one("spec")
    kb = spec.int("capacityKb", 0) if spec is not None else 0
    kind = spec.str("diskType", "thin") if spec is not None else "thin"
    _free(store, name)
    return lambda: store.files.__setitem__(name, Disk(kb, kind))


def _copy(move):
    def check(call, store):
        src = _path(call, "sourceName")
        dst = _path(call, "destName")
        disk = _must(store, src)
        _free(store, dst, call.args.bool("force", False))

        def effect():
            store.files[dst] = Disk(disk.capacity_kb, disk.disk_type, disk.parent)
            if move:
                store.files.pop(src, None)
        return effect
    return check


def _delete(call, store):
    name = _path(call, "name")
    _must(store, name)
    return lambda: store.files.pop(name, None)


def _extend(call, store):
    name = _path(call, "name")
    disk = _must(store, name)
    kb = call.args.int("newCapacityKb", 0)
    if kb < disk.capacity_kb:
        raise Fault("InvalidArgument", "A disk cannot shrink from %d KB to %d KB." % (
            disk.capacity_kb, kb), invalidProperty="newCapacityKb")

    def effect():
        disk.capacity_kb = kb
        if call.args.bool("eagerZero", False):
            disk.disk_type = "eagerZeroedThick"
    return effect


def _inflate(call, store):
    disk = _must(store, _path(call, "name"))
    return lambda: setattr(disk, "disk_type", "eagerZeroedThick")


def _shrink(call, store):
    _must(store, _path(call, "name"))
    return lambda: None


def _child(call, store):
    child = _path(call, "childName")
    parent = _path(call, "parentName")
    p = _must(store, parent)
    _free(store, child)
    return lambda: store.files.__setitem__(child, Disk(p.capacity_kb, "thin", parent))


def _info(call, store):
    name = _path(call, "name")
    _must(store, name)
    parents = call.args.bool("includeParents", False)

    def effect():
        chain = []
        cur = name
        while cur is not None and cur in store.files:
            d = store.files[cur]
            chain.append(Data("VirtualDiskInfo", unit=Data("VirtualDiskInfoUnit", name=cur),
                              diskType=d.disk_type, parent=d.parent))
            cur = d.parent if parents else None
        return Array("VirtualDiskInfo", chain)
    return effect


def query_uuid(call):
    store = disks(call.server)
    with store.lock:
        return _must(store, _path(call, "name")).uuid


def set_uuid(call):
    store = disks(call.server)
    with store.lock:
        _must(store, _path(call, "name")).uuid = call.args.str("uuid", "")


M = "VirtualDiskManager"
METHODS = {
    "CreateVirtualDisk_Task": (M, task("CreateVirtualDisk_Task", _create)),
    "CopyVirtualDisk_Task": (M, task("CopyVirtualDisk_Task", _copy(False))),
    "MoveVirtualDisk_Task": (M, task("MoveVirtualDisk_Task", _copy(True))),
    "DeleteVirtualDisk_Task": (M, task("DeleteVirtualDisk_Task", _delete)),
    "ExtendVirtualDisk_Task": (M, task("ExtendVirtualDisk_Task", _extend)),
    "InflateVirtualDisk_Task": (M, task("InflateVirtualDisk_Task", _inflate)),
    "ShrinkVirtualDisk_Task": (M, task("ShrinkVirtualDisk_Task", _shrink)),
    "QueryVirtualDiskInfo_Task": (M, task("QueryVirtualDiskInfo_Task", _info)),
    "CreateChildDisk_Task": (M, task("CreateChildDisk_Task", _child)),
    "QueryVirtualDiskUuid": (M, query_uuid),
    "SetVirtualDiskUuid": (M, set_uuid),
}
