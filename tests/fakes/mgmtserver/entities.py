"""Inventory operations on entities: folders, datacenters, clusters and pools made and
removed, objects moved into folders."""

from .tasks import task_method
from .wire import Array, Fault


def _free_name(call, parent, name):
    inv = call.server.inventory
    for r in inv.path_children(parent):
        child = inv.get(r)
        if child is not None and child.name == name:
            raise Fault("DuplicateName", "The name '%s' already exists." % name, name=name,
                        object=child.ref)
    if not name:
        raise Fault("InvalidName", "The name is empty.", name=name, entity=parent.ref)


def _folder_for(call, kind):
    """The folder of the call, which must be able to hold KIND."""
    folder = call.server.inventory.must(call.this)
    types = folder.props.get("childType")
    if types is not None and kind not in types.items:
        raise Fault("NotSupported", "The folder cannot hold a %s." % kind)
    name = call.args.str("name", "")
    _free_name(call, folder, name)
    return folder, name


def create_folder(call):
    folder, name = _folder_for(call, "Folder")
    child_types = folder.props["childType"].items if folder.props.get("childType") else \
        ["Folder"]
    return call.server.builder.folder(folder, name, list(child_types)).ref


def create_datacenter(call):
    folder, name = _folder_for(call, "Datacenter")
    return call.server.builder.datacenter(folder, name).ref


def create_cluster(call):
    folder, name = _folder_for(call, "ComputeResource")
    inv = call.server.inventory
    dc = folder
    while dc is not None and dc.ref.type != "Datacenter":
        dc = inv.get(dc.props.get("parent"))
    if dc is None:
        raise Fault("NotSupported", "A cluster belongs inside a datacenter.")
    return call.server.builder.cluster(dc, name, folder).ref


def create_resource_pool(call):
    pool = call.server.inventory.must(call.this)
    name = call.args.str("name", "")
    _free_name(call, pool, name)
    return call.server.builder.pool(pool, name).ref


def destroy_children(call):
    inv = call.server.inventory
    pool = inv.must(call.this)
    for r in list(pool.props["resourcePool"].items):
        inv.remove(r)


def _move_into(call):
    refs = call.args.refs("list")
    inv = call.server.inventory
    for r in refs:
        inv.must(r)

    def effect(task):
        with inv.lock:
            for r in refs:
                obj = inv.get(r)
                old = inv.get(obj.props.get("parent")) if obj is not None else None
                if obj is None or old is None or old.ref == call.this:
                    continue
                kept = [x for x in old.props["childEntity"].items if x != r]
                inv.set(old.ref, "childEntity", Array("ManagedObjectReference", kept))
                inv.append(call.this, "childEntity", r)
                inv.set(r, "parent", call.this)
    return effect


METHODS = {
    "CreateFolder": ("Folder", create_folder),
    "CreateDatacenter": ("Folder", create_datacenter),
    "CreateClusterEx": ("Folder", create_cluster),
    "CreateResourcePool": ("ResourcePool", create_resource_pool),
    "DestroyChildren": ("ResourcePool", destroy_children),
    "MoveIntoFolder_Task": ("Folder", task_method("MoveIntoFolder_Task", _move_into)),
}
