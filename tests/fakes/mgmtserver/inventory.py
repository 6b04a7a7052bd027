"""The server's objects: managed-object types with their properties, the objects
themselves and the inventory tree that folders, datacenters, clusters and pools make."""

import collections
import threading

from .wire import Array, Data, Ref, not_found

# type -> (base type, properties of its own)
TYPES = {
    "ExtensibleManagedObject": (None, ["value", "availableField"]),
    "ManagedEntity": ("ExtensibleManagedObject", [
        "parent", "customValue", "overallStatus", "configStatus", "configIssue", "effectiveRole",
        "permission", "name", "disabledMethod", "recentTask", "declaredAlarmState",
        "triggeredAlarmState", "alarmActionsEnabled", "tag"]),
    "Folder": ("ManagedEntity", ["childType", "childEntity", "namespace"]),
    "StoragePod": ("Folder", ["summary", "podStorageDrsEntry"]),
    "Datacenter": ("ManagedEntity", ["vmFolder", "hostFolder", "datastoreFolder",
                                     "networkFolder", "datastore", "network", "configuration"]),
    "ComputeResource": ("ManagedEntity", ["resourcePool", "host", "datastore", "network",
                                          "summary", "environmentBrowser", "configurationEx",
                                          "lifecycleManaged"]),
    "ClusterComputeResource": ("ComputeResource", ["configuration", "recommendation",
                                                   "hciConfig", "migrationHistory",
                                                   "actionHistory"]),
    "HostSystem": ("ManagedEntity", ["runtime", "summary", "hardware", "capability", "config",
                                     "configManager", "vm", "datastore", "network",
                                     "datastoreBrowser", "systemResources"]),
    "ResourcePool": ("ManagedEntity", ["summary", "runtime", "owner", "resourcePool", "vm",
                                       "config", "namespace", "childConfiguration"]),
    "VirtualApp": ("ResourcePool", ["parentFolder", "datastore", "network", "lumboxConfig",
                                    "parentLumbox", "childLink"]),
    "VirtualMachine": ("ManagedEntity", [
        "capability", "config", "layout", "layoutEx", "storage", "environmentBrowser",
        "resourcePool", "parentLumbox", "resourceConfig", "runtime", "guest", "summary",
        "datastore", "network", "snapshot", "rootSnapshot", "guestHeartbeatStatus"]),
    "Datastore": ("ManagedEntity", ["info", "summary", "host", "vm", "browser", "capability",
                                    "iormConfiguration"]),
    "Network": ("ManagedEntity", ["summary", "host", "vm"]),
    "OpaqueNetwork": ("Network", ["capability", "extraConfig"]),
    "DistributedVirtualPortgroup": ("Network", ["key", "config", "portKeys"]),
    "DistributedVirtualSwitch": ("ManagedEntity", ["uuid", "capability", "summary", "config",
                                                   "networkResourcePool", "portgroup",
                                                   "runtime"]),
    "HalvexDistributedVirtualSwitch": ("DistributedVirtualSwitch", []),
    "Task": ("ExtensibleManagedObject", ["info"]),
    "ManagedObjectView": (None, ["view"]),
    "ContainerView": ("ManagedObjectView", ["container", "type", "recursive"]),
    "ServiceInstance": (None, ["serverClock", "capability", "content"]),
    "SessionManager": (None, ["sessionList", "currentSession", "message", "messageLocaleList",
                              "supportedLocaleList", "defaultLocale"]),
    "PropertyCollector": (None, ["filter"]),
    "PropertyFilter": (None, ["spec", "partialUpdates"]),
    "ViewManager": (None, ["viewList"]),
    "SearchIndex": (None, []),
    "TaskManager": (None, ["recentTask", "description", "maxCollector"]),
    "AuthorizationManager": (None, ["privilegeList", "roleList", "description"]),
    "OptionManager": (None, ["supportedOption", "setting"]),
    "GuestOperationsManager": (None, ["authManager", "fileManager", "processManager",
                                      "guestWindowsRegistryManager", "aliasManager"]),
    "CustomFieldsManager": (None, ["field"]),
    "EventManager": (None, ["description", "latestEvent", "maxCollector"]),
    "ExtensionManager": (None, ["extensionList"]),
    "FileManager": (None, []),
    "VirtualDiskManager": (None, []),
    "UserDirectory": (None, ["domainList"]),
    "LicenseManager": (None, ["source", "sourceAvailable", "diagnostics", "featureInfo",
                              "licensedEdition", "licenses", "licenseAssignmentManager",
                              "evaluation"]),
}

_props_cache = {}


def declare(type_, base, names):
    """Makes a type known, with its base and its own properties."""
    TYPES[type_] = (base, list(names))
    _props_cache.clear()


def is_a(type_, base):
    """Whether TYPE_ is BASE or derives from it."""
    while type_ is not None:
        if type_ == base:
            return True
        type_ = TYPES.get(type_, (None,))[0]
    return False


def properties(type_):
    """Every property name of a type, its bases' included."""
    got = _props_cache.get(type_)
    if got is None:
        got = set()
        t = type_
        while t is not None and t in TYPES:
            got.update(TYPES[t][1])
            t = TYPES[t][0]
        _props_cache[type_] = got
    return got


class Missing:
    """A property the server cannot deliver: it reports the fault in missingSet."""

    __slots__ = ("fault",)

    def __init__(self, fault):
        self.fault = fault

    def __eq__(self, other):
        return isinstance(other, Missing) and self.fault.type == other.fault.type


class MObject:
    """One server object: its reference, stored properties, properties that are
    computed when read (`compute(name, ctx)`), and injected missing properties."""

    __slots__ = ("ref", "props", "compute", "missing")

    def __init__(self, ref, props, compute=None):
        self.ref = ref
        self.props = props
        self.compute = compute
        self.missing = {}

    @property
    def name(self):
        return self.props.get("name")


def walk(value, parts):
    for p in parts:
        if isinstance(value, Data):
            value = value.fields.get(p)
        else:
            return None
        if value is None:
            return None
    return value


class Inventory:
    """All objects of one server, under one lock; `changed` wakes update waits."""

    def __init__(self):
        self.lock = threading.RLock()
        self.changed = threading.Condition(self.lock)
        self.objects = {}      # value -> MObject
        self.generation = 0    # grows with every change
        self._seq = {}
        self.root = None

    # --- objects

    def new_id(self, prefix):
        with self.lock:
            n = self._seq.get(prefix, 0) + 1
            self._seq[prefix] = n
            return "%s-%d" % (prefix, n)

    def add(self, type_, value, compute=None, **props):
        with self.lock:
            obj = MObject(Ref(type_, value), {k: v for k, v in props.items() if v is not None},
                          compute)
            self.objects[value] = obj
            self._touch()
            return obj

    def get(self, ref):
        obj = self.objects.get(ref.value) if ref is not None else None
        if obj is None or obj.ref.type != ref.type:
            return None
        return obj

    def must(self, ref):
        obj = self.get(ref)
        if obj is None:
            raise not_found(ref)
        return obj

    def remove(self, ref):
        """Removes an object with everything below it in the tree, and every
        reference to them from the lists and members of the others."""
        with self.lock:
            obj = self.get(ref)
            if obj is None:
                return
            gone = {ref} | {o.ref for o in self.descendants(obj, True)
                            if o.props.get("parent") is not None}
            for r in gone:
                self.objects.pop(r.value, None)
            for other in self.objects.values():
                for name, v in list(other.props.items()):
                    if isinstance(v, Array) and v.item == "ManagedObjectReference" and \
                            any(x in gone for x in v.items):
                        other.props[name] = Array(v.item, [x for x in v.items if x not in gone])
                    elif isinstance(v, Ref) and v in gone and name != "parent":
                        del other.props[name]
            self._touch()

    def _touch(self):
        self.generation += 1
        self.changed.notify_all()

    def touch(self):
        with self.lock:
            self._touch()

    def set(self, ref, path, value):
        """Sets a property path of an object (copying the records on the way, so
        that values handed out earlier never change)."""
        with self.lock:
            obj = self.must(ref)
            parts = path.split(".")
            if len(parts) == 1:
                if value is None:
                    obj.props.pop(path, None)
                else:
                    obj.props[path] = value
            else:
                obj.props[parts[0]] = _replace(obj.props.get(parts[0]), parts[1:], value)
            self._touch()

    def append(self, ref, name, item, kind="ManagedObjectReference"):
        with self.lock:
            obj = self.must(ref)
            old = obj.props.get(name)
            obj.props[name] = Array(kind, (old.items if old else []) + [item])
            self._touch()

    # --- reading

    def read(self, obj, path, ctx=None):
        """The value at a property path, None when unset; a Missing for an injected one."""
        if path in obj.missing:
            return obj.missing[path]
        parts = path.split(".")
        top = parts[0]
        if obj.compute is not None:
            try:
                value = obj.compute(top, ctx)
            except KeyError:
                value = obj.props.get(top)
        else:
            value = obj.props.get(top)
        return walk(value, parts[1:]) if len(parts) > 1 else value

    def all_properties(self, obj, ctx=None):
        names = set(obj.props)
        if obj.compute is not None:
            for n in properties(obj.ref.type):
                try:
                    if obj.compute(n, ctx) is not None:
                        names.add(n)
                except KeyError:
                    pass
        names.update(p for p in obj.missing if "." not in p)
        return sorted(names)

    # --- the inventory tree

    def children(self, obj):
        """The objects directly inside a container, as container views see them."""
        p = obj.props
        t = obj.ref.type
        out = []
        if is_a(t, "Folder"):
            out = _items(p.get("childEntity"))
        elif t == "Datacenter":
            out = [p[k] for k in ("vmFolder", "hostFolder", "datastoreFolder", "networkFolder")
                   if k in p]
        elif is_a(t, "ComputeResource"):
            out = _items(p.get("host")) + ([p["resourcePool"]] if "resourcePool" in p else [])
        elif is_a(t, "ResourcePool"):
            out = _items(p.get("resourcePool")) + _items(p.get("vm"))
        elif t == "HostSystem":
            out = _items(p.get("vm"))
        return out

    def path_children(self, obj):
        """The objects one inventory-path step below a container."""
        if obj.ref.type == "HostSystem":
            return []
        return self.children(obj)

    def inventory_path(self, obj):
        names = []
        while obj is not None and obj.props.get("parent") is not None:
            names.append(obj.name or "")
            obj = self.get(obj.props["parent"])
        return "/" + "/".join(reversed(names))

    def find_path(self, path):
        """The object at an inventory path ("DC1/vm/web", a leading "/" allowed)."""
        with self.lock:
            obj = self.get(self.root)
            for part in [x for x in path.strip("/").split("/") if x]:
                nxt = None
                for r in self.path_children(obj):
                    child = self.get(r)
                    if child is not None and child.name == part:
                        nxt = child
                        break
                if nxt is None:
                    return None
                obj = nxt
            return obj

    def descendants(self, obj, recursive):
        """Objects below a container, each once, in tree order (the container excluded)."""
        seen = {obj.ref}
        out = []
        todo = collections.deque([obj])
        while todo:
            cur = todo.popleft()
            for r in self.children(cur):
                if r in seen:
                    continue
                seen.add(r)
                child = self.get(r)
                if child is None:
                    continue
                out.append(child)
                if recursive:
                    todo.append(child)
        return out


def _items(v):
    return list(v.items) if isinstance(v, Array) else []


def _replace(record, parts, value):
    if not isinstance(record, Data):
        record = Data("DynamicData")
    fields = dict(record.fields)
    if len(parts) == 1:
        fields[parts[0]] = value
    else:
        fields[parts[0]] = _replace(fields.get(parts[0]), parts[1:], value)
    out = Data(record.type)
    out.fields = fields
    return out
