"""The search index: objects by inventory path, name, identifier, address or file."""

from .inventory import walk
from .wire import Fault


def _scope(call):
    """The VMs or hosts to search: below the given datacenter, else everywhere."""
    inv = call.server.inventory
    dc = call.args.ref("datacenter")
    vms = call.args.bool("vmSearch", True)
    kind = "VirtualMachine" if vms else "HostSystem"
    if dc is not None and dc.value:
        start = inv.must(dc)
        found = inv.descendants(start, True)
        if vms:
            folder = inv.get(start.props.get("vmFolder"))
            if folder is not None:
                found += inv.descendants(folder, True)
    else:
        found = list(inv.objects.values())
    seen = set()
    out = []
    for o in found:
        if o.ref.type == kind and o.ref not in seen:
            seen.add(o.ref)
            out.append(o)
    return out


def _matching(call, test):
    with call.server.inventory.lock:
        return [o.ref for o in _scope(call) if test(o)]


def _first(refs):
    return refs[0] if refs else None


def _by_uuid(call):
    want = (call.args.str("uuid", "") or "").lower()
    field = "instanceUuid" if call.args.bool("instanceUuid", False) else "uuid"
    return _matching(call, lambda o: (walk(o.props.get("config"), [field]) or "").lower()
                     == want)


def _by_dns(call):
    want = (call.args.str("dnsName", "") or "").lower()
    return _matching(call, lambda o: ((walk(o.props.get("guest"), ["hostName"])
                                       if o.ref.type == "VirtualMachine" else o.name) or "")
                     .lower() == want)


def _by_ip(call):
    want = call.args.str("ip", "")
    return _matching(call, lambda o: walk(o.props.get("guest"), ["ipAddress"]) == want)


def find_by_inventory_path(call):
    obj = call.server.inventory.find_path(call.args.str("inventoryPath", ""))
    return obj.ref if obj is not None else None


def find_child(call):
    inv = call.server.inventory
    parent = inv.must(call.args.ref("entity"))
    name = call.args.str("name", "")
    for r in inv.path_children(parent):
        child = inv.get(r)
        if child is not None and child.name == name:
            return child.ref
    return None


def find_by_datastore_path(call):
    path = call.args.str("path", "")
    if not path.startswith("["):
        raise Fault("InvalidDatastorePath", "Invalid datastore path '%s'." % path,
                    datastorePath=path)
    return _first(_matching(call, lambda o: walk(o.props.get("summary"),
                                                ["config", "vmPathName"]) == path))


METHODS = {
    "FindByInventoryPath": ("SearchIndex", find_by_inventory_path),
    "FindChild": ("SearchIndex", find_child),
    "FindByUuid": ("SearchIndex", lambda call: _first(_by_uuid(call))),
    "FindAllByUuid": ("SearchIndex", _by_uuid),
    "FindByDnsName": ("SearchIndex", lambda call: _first(_by_dns(call))),
    "FindAllByDnsName": ("SearchIndex", _by_dns),
    "FindByIp": ("SearchIndex", lambda call: _first(_by_ip(call))),
    "FindAllByIp": ("SearchIndex", _by_ip),
    "FindByDatastorePath": ("SearchIndex", find_by_datastore_path),
}
