"""Snapshot trees of virtual machines: created below the current snapshot, reverted to
(the machine's devices come back), removed with or without their children, and shown in
the machine's "snapshot" and "rootSnapshot" properties."""

import threading

from .inventory import declare
from .wire import Array, Data, Enum, Fault, Int, timestamp

declare("VirtualMachineSnapshot", "ExtensibleManagedObject", ["config", "childSnapshot", "vm"])


class Node:
    def __init__(self, ref, name, description, ident, created, state, quiesced):
        self.ref = ref
        self.name = name
        self.description = description
        self.id = ident
        self.created = created
        self.state = state
        self.quiesced = quiesced
        self.children = []


class Tree:
    """One machine's snapshots."""

    def __init__(self):
        self.roots = []
        self.current = None
        self.count = 0

    def walk(self, nodes=None, parent=None):
        for n in self.roots if nodes is None else nodes:
            yield n, parent
            yield from self.walk(n.children, n)

    def find(self, ref):
        for n, parent in self.walk():
            if n.ref == ref:
                return n, parent
        return None, None


_lock = threading.Lock()


def _trees(server):
    with _lock:
        if not hasattr(server, "snapshot_trees"):
            server.snapshot_trees = {}
        return server.snapshot_trees


def _tree(server, vm_ref):
    trees = _trees(server)
    with _lock:
        return trees.setdefault(vm_ref.value, Tree())


def _record(vm_ref, n):
    return Data("VirtualMachineSnapshotTree", snapshot=n.ref, vm=vm_ref, name=n.name,
                description=n.description, id=Int(n.id), createTime=n.created,
                state=n.state, quiesced=n.quiesced,
                childSnapshotList=[_record(vm_ref, c) for c in n.children])


def publish(server, vm_ref, tree):
    """Writes the tree into the machine's properties and the snapshots' own."""
    inv = server.inventory
    with inv.lock:
        if inv.get(vm_ref) is None:
            return
        if not tree.roots:
            inv.set(vm_ref, "snapshot", None)
            inv.set(vm_ref, "rootSnapshot", Array("ManagedObjectReference", []))
            return
        inv.set(vm_ref, "snapshot", Data(
            "VirtualMachineSnapshotInfo", currentSnapshot=tree.current.ref if tree.current else
            None, rootSnapshotList=[_record(vm_ref, n) for n in tree.roots]))
        inv.set(vm_ref, "rootSnapshot", Array("ManagedObjectReference",
                                              [n.ref for n in tree.roots]))
        for n, _ in tree.walk():
            if inv.get(n.ref) is not None:
                inv.set(n.ref, "childSnapshot", Array("ManagedObjectReference",
                                                      [c.ref for c in n.children]))


def create(call):
    server = call.server
    inv = server.inventory
    vm = inv.must(call.this)
    name = call.args.str("name", "")
    description = call.args.str("description", "")
    quiesce = call.args.bool("quiesce", False)
    if not name:
        raise Fault("InvalidName", "The snapshot name is empty.", name=name)

    def effect(task):
        with inv.lock:
            if inv.get(call.this) is None:
                return None
            tree = _tree(server, call.this)
            value = inv.new_id("snapshot")
            tree.count += 1
            state = vm.props.get("runtime").get("powerState") if vm.props.get("runtime") else \
                Enum("VirtualMachinePowerState", "poweredOff")
            snap = inv.add("VirtualMachineSnapshot", value, config=vm.props.get("config"),
                           vm=call.this, childSnapshot=Array("ManagedObjectReference", []))
            n = Node(snap.ref, name, description, int(value.split("-")[1]),
                     timestamp(server.clock.now()), state, quiesce)
            (tree.current.children if tree.current else tree.roots).append(n)
            tree.current = n
            publish(server, call.this, tree)
            return snap.ref
    return server.tasks.start("CreateSnapshot_Task", call.this, call.session.user, effect)


def _owner(call):
    """The machine and tree of the snapshot the call is on."""
    inv = call.server.inventory
    snap = inv.must(call.this)
    vm_ref = snap.props.get("vm")
    tree = _tree(call.server, vm_ref)
    node, parent = tree.find(call.this)
    if node is None:
        raise Fault("NotFound", "The snapshot %s is not in its machine's tree." % call.this.value)
    return vm_ref, tree, node, parent


def _restore(server, vm_ref, snap_ref):
    inv = server.inventory
    snap = inv.get(snap_ref)
    config = snap.props.get("config") if snap is not None else None
    if config is not None and inv.get(vm_ref) is not None:
        inv.set(vm_ref, "config", config)


def revert(call):
    vm_ref, tree, node, _ = _owner(call)

    def effect(task):
        with call.server.inventory.lock:
            tree.current = node
            _restore(call.server, vm_ref, node.ref)
            publish(call.server, vm_ref, tree)
    return call.server.tasks.start("RevertToSnapshot_Task", vm_ref, call.session.user, effect)


def revert_current(call):
    call.server.inventory.must(call.this)
    tree = _tree(call.server, call.this)
    if tree.current is None:
        raise Fault("NotFound", "The virtual machine has no current snapshot.")
    node = tree.current

    def effect(task):
        with call.server.inventory.lock:
            _restore(call.server, call.this, node.ref)
            publish(call.server, call.this, tree)
    return call.server.tasks.start("RevertToCurrentSnapshot_Task", call.this, call.session.user,
                                   effect)


def _drop(server, nodes):
    for n in nodes:
        _drop(server, n.children)
        server.inventory.remove(n.ref)


def remove(call):
    vm_ref, tree, node, parent = _owner(call)
    remove_children = call.args.bool("removeChildren", False)

    def effect(task):
        with call.server.inventory.lock:
            siblings = parent.children if parent is not None else tree.roots
            at = siblings.index(node)
            if remove_children:
                siblings[at:at + 1] = []
                gone_refs = {n.ref for n, _ in tree.walk([node])}
                _drop(call.server, [node])
            else:
                siblings[at:at + 1] = node.children
                gone_refs = {node.ref}
                call.server.inventory.remove(node.ref)
            if tree.current is not None and tree.current.ref in gone_refs:
                tree.current = parent
            publish(call.server, vm_ref, tree)
    return call.server.tasks.start("RemoveSnapshot_Task", vm_ref, call.session.user, effect)


def remove_all(call):
    call.server.inventory.must(call.this)
    tree = _tree(call.server, call.this)

    def effect(task):
        with call.server.inventory.lock:
            _drop(call.server, tree.roots)
            tree.roots = []
            tree.current = None
            publish(call.server, call.this, tree)
    return call.server.tasks.start("RemoveAllSnapshots_Task", call.this, call.session.user,
                                   effect)


METHODS = {
    "CreateSnapshot_Task": ("VirtualMachine", create),
    "RevertToSnapshot_Task": ("VirtualMachineSnapshot", revert),
    "RevertToCurrentSnapshot_Task": ("VirtualMachine", revert_current),
    "RemoveSnapshot_Task": ("VirtualMachineSnapshot", remove),
    "RemoveAllSnapshots_Task": ("VirtualMachine", remove_all),
}
