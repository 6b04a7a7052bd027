"""Container views of the view manager."""

from .inventory import is_a
from .wire import Array, Fault, Ref


def _view_compute(server, container, types, recursive):
    def compute(name, ctx):
        if name != "view":
            raise KeyError(name)
        inv = server.inventory
        obj = inv.get(container)
        if obj is None:
            return Array("ManagedObjectReference", [])
        found = inv.descendants(obj, recursive)
        if types:
            found = [o for o in found if any(is_a(o.ref.type, t) for t in types)]
        return Array("ManagedObjectReference", [o.ref for o in found])
    return compute


def create_container_view(call):
    inv = call.server.inventory
    container = call.args.ref("container")
    obj = inv.must(container)
    if obj.ref.type not in ("Folder", "Datacenter", "ComputeResource", "ClusterComputeResource",
                            "ResourcePool", "VirtualApp", "HostSystem", "StoragePod"):
        raise Fault("InvalidArgument", "The container %s:%s cannot hold a view." % (
            container.type, container.value), invalidProperty="container")
    types = call.args.strs("type")
    recursive = bool(call.args.bool("recursive", False))
    value = "session[%s]%s" % (call.session.key, inv.new_id("cv"))
    view = inv.add("ContainerView", value,
                   compute=_view_compute(call.server, container, types, recursive),
                   container=container, type=Array("string", types) if types else None,
                   recursive=recursive)
    call.server.views[value] = call.session.key
    return view.ref


def destroy_view(call):
    if call.server.views.pop(call.this.value, None) is None:
        raise Fault("ManagedObjectNotFound", "The object '%s:%s' has already been deleted or "
                    "has not been completely created" % (call.this.type, call.this.value),
                    obj=call.this)
    call.server.inventory.remove(call.this)


def session_ended(server):
    def ended(session):
        for value, key in list(server.views.items()):
            if key == session.key:
                server.views.pop(value, None)
                server.inventory.remove(Ref("ContainerView", value))
    return ended


METHODS = {
    "CreateContainerView": ("ViewManager", create_container_view),
    "DestroyView": ("ManagedObjectView", destroy_view),
}
