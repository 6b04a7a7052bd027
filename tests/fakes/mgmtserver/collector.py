"""The property collector: filter specifications with traversals, paged retrievals,
private collectors and filters, and waits for updates by version."""

import collections
import threading

from . import content
from .inventory import TYPES, Missing, is_a, properties
from .wire import Array, Data, Enum, Fault, Node, Ref, not_found


class Traversal:
    __slots__ = ("name", "type", "path", "skip", "select")

    def __init__(self, name, type_, path, skip, select):
        self.name, self.type, self.path, self.skip, self.select = name, type_, path, skip, select


class Spec:
    """A parsed PropertyFilterSpec."""

    def __init__(self, node):
        self.names = {}
        self._paths = {}
        self.props = []        # (type, all, paths)
        for p in node.all("propSet"):
            t = p.str("type", "")
            if t not in TYPES:
                raise Fault("InvalidType", "Invalid type %s." % t, argument=t)
            paths = p.strs("pathSet")
            for path in paths:
                if path.split(".")[0] not in properties(t):
                    raise Fault("InvalidProperty", "Invalid property %s of %s." % (path, t),
                                name=path)
            self.props.append((t, bool(p.bool("all", False)), paths))
        self.objects = []      # (ref, skip, selections)
        for o in node.all("objectSet"):
            self.objects.append((o.ref("obj"), bool(o.bool("skip", False)),
                                 [self._selection(s) for s in o.all("selectSet")]))
        self.report_missing = bool(node.bool("reportMissingObjectsInResults", False))

    def _selection(self, n):
        name = n.str("name") or None
        if n.one("type") is None and n.one("path") is None:
            return name        # a reference to a traversal by its name
        kind, path = n.str("type", ""), n.str("path", "")
        if kind not in TYPES:
            raise Fault("InvalidType", "Invalid type %s." % kind, argument=kind)
        if path not in properties(kind):
            raise Fault("InvalidProperty", "Invalid property %s of %s." % (path, kind),
                        name=path)
        t = Traversal(name, kind, path, bool(n.bool("skip", False)),
                      [self._selection(s) for s in n.all("selectSet")])
        if name:
            self.names[name] = t
        return t

    def paths_for(self, type_):
        """(all properties?, paths) the property specs ask of an object type; None when
        no spec names the type."""
        if type_ not in self._paths:
            self._paths[type_] = self._paths_of(type_)
        return self._paths[type_]

    def _paths_of(self, type_):
        hit = False
        every = False
        paths = []
        for t, all_, ps in self.props:
            if is_a(type_, t):
                hit = True
                every = every or all_
                paths.extend(p for p in ps if p not in paths)
        return (every, paths) if hit else None


def select(inv, spec, ctx, strict=True):
    """The objects a spec reaches, each once, in the order they are met."""
    out = []
    seen = set()
    visited = set()

    def add(obj):
        if obj.ref not in seen:
            seen.add(obj.ref)
            out.append(obj)

    def follow(obj, selections):
        for sel in selections:
            ts = spec.names.get(sel) if isinstance(sel, str) else sel
            if ts is None:
                if isinstance(sel, str):
                    raise Fault("InvalidArgument", "Unknown selection %s." % sel,
                                invalidProperty="selectSet")
                continue
            if not is_a(obj.ref.type, ts.type) or (obj.ref, id(ts)) in visited:
                continue
            visited.add((obj.ref, id(ts)))
            value = inv.read(obj, ts.path, ctx)
            if isinstance(value, Array):
                targets = value.items
            elif isinstance(value, list):
                targets = value
            else:
                targets = [value]
            for r in targets:
                target = inv.get(r) if isinstance(r, Ref) else None
                if target is None:
                    continue
                if not ts.skip:
                    add(target)
                follow(target, ts.select)

    for ref, skip, selections in spec.objects:
        obj = inv.get(ref)
        if obj is None:
            if strict and not spec.report_missing:
                inv.must(ref)
            continue
        if not skip:
            add(obj)
        follow(obj, selections)
    return out


def values(inv, spec, obj, ctx):
    """(path, value) pairs of one object for a spec; values may be Missing."""
    wanted = spec.paths_for(obj.ref.type)
    if wanted is None:
        return None
    every, paths = wanted
    if every:
        paths = inv.all_properties(obj, ctx) + [p for p in paths if p not in obj.props]
    out = []
    for p in paths:
        v = inv.read(obj, p, ctx)
        if v is not None:
            out.append((p, v))
    return out


def object_content(obj, pairs):
    props = [Data("DynamicProperty", name=p, val=v) for p, v in pairs
             if not isinstance(v, Missing)]
    missing = [Data("MissingProperty", path=p, fault=v.fault.localized()) for p, v in pairs
               if isinstance(v, Missing)]
    return Data("ObjectContent", obj=obj.ref, propSet=props or None, missingSet=missing or None)


def contents(inv, spec, ctx):
    with inv.lock:
        out = []
        for obj in select(inv, spec, ctx):
            pairs = values(inv, spec, obj, ctx)
            if pairs is not None:
                out.append(object_content(obj, pairs))
        return out


class Filter:
    def __init__(self, ref, spec, partial, owner):
        self.ref = ref
        self.spec = spec
        self.partial = partial
        self.owner = owner


VERSIONS_KEPT = 32


class State:
    """One collector of one session: its filters, open retrievals, and the state that
    each recent version stands for (filter value -> {Ref: {path: value}}), so that
    any of them can be waited from, by several waiters at once."""

    def __init__(self, ref, session):
        self.ref = ref
        self.session = session
        self.filters = {}
        self.tokens = {}
        self.versions = collections.OrderedDict()
        self.last = 0
        self.cancels = 0       # grows to end every wait in progress
        self.waiting = 0       # waits in progress

    def cancel(self):
        self.cancels += 1


class Collectors:
    def __init__(self, server):
        self.server = server
        self.lock = threading.Lock()
        self.states = {}       # (session key, collector value) -> State
        self.filters = {}      # filter value -> Filter
        server.sessions.on_end.append(self.session_ended)

    def state(self, call, ref=None):
        ref = ref or call.this
        key = (call.session.key, ref.value)
        with self.lock:
            st = self.states.get(key)
            if st is None and ref == content.ref("propertyCollector"):
                st = self.states[key] = State(ref, call.session)
        if st is None or ref.type != "PropertyCollector":
            raise not_found(ref)
        return st

    def session_ended(self, session):
        with self.lock:
            for key in [k for k in self.states if k[0] == session.key]:
                st = self.states.pop(key)
                for f in st.filters:
                    self.filters.pop(f, None)
                st.cancel()
        self.server.inventory.touch()

    def page_size(self, call):
        n = call.args.one("options")
        n = n.int("maxObjects", 0) if n is not None else 0
        return n if n > 0 else self.server.page_size

    def page(self, st, items, size):
        head, rest = items[:size], items[size:]
        token = None
        if rest:
            token = self.server.inventory.new_id("page")
            with self.lock:
                st.tokens[token] = (rest, size)
        return Data("RetrieveResult", token=token, objects=head)


def _specs(call):
    specs = [Spec(n) for n in call.args.all("specSet")]
    if not specs:
        raise Fault("InvalidArgument", "A retrieval needs a property filter spec.",
                    invalidProperty="specSet")
    return specs


def _gather(call, specs):
    inv = call.server.inventory
    out = []
    for spec in specs:
        out.extend(contents(inv, spec, call))
    return out


def retrieve_properties_ex(call):
    pcs = call.server.collectors
    st = pcs.state(call)
    items = _gather(call, _specs(call))
    if not items:
        return None
    return pcs.page(st, items, pcs.page_size(call))


def retrieve_properties(call):
    call.server.collectors.state(call)
    return _gather(call, _specs(call))


def continue_retrieve(call):
    pcs = call.server.collectors
    st = pcs.state(call)
    token = call.args.str("token", "")
    with pcs.lock:
        got = st.tokens.pop(token, None)
    if got is None:
        raise Fault("InvalidArgument", "Invalid retrieval token %s." % token,
                    invalidProperty="token")
    items, size = got
    return pcs.page(st, items, size)


def cancel_retrieve(call):
    st = call.server.collectors.state(call)
    st.tokens.pop(call.args.str("token", ""), None)


def create_collector(call):
    pcs = call.server.collectors
    pcs.state(call)
    ref = Ref("PropertyCollector", "session[%s]%s" % (call.session.key,
                                                     call.server.inventory.new_id("pc")))
    with pcs.lock:
        pcs.states[(call.session.key, ref.value)] = State(ref, call.session)
    return ref


def destroy_collector(call):
    pcs = call.server.collectors
    st = pcs.state(call)
    with pcs.lock:
        for f in st.filters:
            pcs.filters.pop(f, None)
        st.filters.clear()
        st.cancel()
        if st.ref != content.ref("propertyCollector"):
            pcs.states.pop((call.session.key, st.ref.value), None)
    call.server.inventory.touch()


def create_filter(call):
    pcs = call.server.collectors
    st = pcs.state(call)
    spec = Spec(call.args.one("spec") or call.args)
    ref = Ref("PropertyFilter", "session[%s]%s" % (call.session.key,
                                                  call.server.inventory.new_id("filter")))
    f = Filter(ref, spec, bool(call.args.bool("partialUpdates", False)), st)
    with pcs.lock:
        st.filters[ref.value] = f
        pcs.filters[ref.value] = f
    return ref


def destroy_filter(call):
    pcs = call.server.collectors
    with pcs.lock:
        f = pcs.filters.get(call.this.value)
        if f is None or f.owner.session is not call.session:
            raise not_found(call.this)
        del pcs.filters[call.this.value]
        f.owner.filters.pop(call.this.value, None)


GONE = "\0gone"      # snapshot mark of a starting object reported as no longer there


def _diff(inv, f, ctx, snapshot):
    """The object updates of a filter since SNAPSHOT, with the new state of each. A
    starting object that does not exist (any more) is reported once: it leaves, with its
    requested properties missing (ManagedObjectNotFound)."""
    current = {}
    order = []
    for obj in select(inv, f.spec, ctx, strict=False):
        pairs = values(inv, f.spec, obj, ctx)
        if pairs is not None:
            current[obj.ref] = dict(pairs)
            order.append(obj.ref)
    out = []
    for ref in order:
        now = current[ref]
        before = snapshot.get(ref)
        if before is None:
            out.append((ref, "enter", list(now), now))
            continue
        changed = [p for p in now if now[p] != before.get(p)]
        changed += [p for p in before if p not in now]
        if changed:
            out.append((ref, "modify", changed, now))
    starts = set()
    for ref, _, _ in f.spec.objects:
        starts.add(ref)
        if inv.get(ref) is None and GONE not in snapshot.get(ref, {}):
            wanted = f.spec.paths_for(ref.type)
            paths = wanted[1] if wanted else []
            gone = {p: Missing(not_found(ref)) for p in paths}
            gone[GONE] = True
            out.append((ref, "leave", paths, gone))
    for ref in snapshot:
        if ref not in current and ref not in starts:
            out.append((ref, "leave", [], None))
    return out


def _object_update(ref, kind, paths, now):
    changes = []
    missing = []
    for p in paths:
        v = now.get(p) if now else None
        if isinstance(v, Missing):
            missing.append(Data("MissingProperty", path=p, fault=v.fault.localized()))
        else:
            changes.append(Data("PropertyChange", name=p, op=Enum("PropertyChangeOp", "assign"),
                                val=v))
    return Data("ObjectUpdate", kind=Enum("ObjectUpdateKind", kind), obj=ref,
                changeSet=changes or None, missingSet=missing or None)


def wait_for_updates_ex(call, options=None):
    server = call.server
    inv = server.inventory
    st = server.collectors.state(call)
    version = call.args.str("version", "") or ""
    opts = call.args.one("options") if options is None else options
    max_wait = opts.int("maxWaitSeconds") if opts is not None else None
    max_updates = (opts.int("maxObjectUpdates", 0) if opts is not None else 0) or 0
    # On the emulator's clock, so that moving it ends a wait at once.
    deadline = None if max_wait is None else server.clock.now() + max_wait
    with inv.lock:
        if version == "":
            base = {}
        elif version in st.versions:
            base = st.versions[version]
        else:
            raise Fault("InvalidCollectorVersion", "The collector has no version %s." % version)
        cancels = st.cancels
        st.waiting += 1
        try:
            return _wait(call, st, version, base, cancels, max_updates, deadline)
        finally:
            st.waiting -= 1


def _updates(call, st, base, max_updates):
    """The filter updates since the state BASE (at most MAX_UPDATES object updates when
    set), the state they lead to, and whether some were held back."""
    sets = []
    state = {}
    truncated = False
    budget = max_updates
    for f in list(st.filters.values()):
        before = base.get(f.ref.value, {})
        updates = _diff(call.server.inventory, f, call, before)
        if max_updates:
            if budget <= 0:
                truncated = truncated or bool(updates)
                updates = []
            elif len(updates) > budget:
                updates, truncated = updates[:budget], True
            budget -= len(updates)
        after = dict(before)
        for ref, kind, _, now in updates:
            if kind == "leave" and not (now and GONE in now):
                after.pop(ref, None)
            else:
                after[ref] = now
        state[f.ref.value] = after
        if updates:
            lost = [Data("MissingObject", obj=ref, fault=not_found(ref).localized())
                    for ref, _, _, now in updates if now and GONE in now]
            sets.append(Data("PropertyFilterUpdate", filter=f.ref,
                             objectSet=[_object_update(*u) for u in updates],
                             missingSet=lost or None))
    return sets, state, truncated


def _wait(call, st, version, base, cancels, max_updates, deadline):
    """The wait loop; runs under the inventory's lock, which waiting releases."""
    inv = call.server.inventory
    while True:
        if st.cancels != cancels:
            raise Fault("RequestCanceled", "The request was canceled by the user.")
        sets, state, truncated = _updates(call, st, base, max_updates)
        if sets or version == "":
            st.last += 1
            new = str(st.last)
            st.versions[new] = state
            while len(st.versions) > VERSIONS_KEPT:
                st.versions.popitem(last=False)
            return Data("UpdateSet", version=new, filterSet=sets or None,
                        truncated=True if truncated else None)
        if deadline is not None:
            left = deadline - call.server.clock.now()
            if left <= 0:
                return None
            inv.changed.wait(min(left, 1.0))
        else:
            inv.changed.wait(1.0)
        if call.server.stopping:
            raise Fault("RequestCanceled", "The server is shutting down.")


def wait_for_updates(call):
    return wait_for_updates_ex(call, options=Node())


def check_for_updates(call):
    return wait_for_updates_ex(call, options=Node(members={"maxWaitSeconds": [Node(text="0")]}))


def cancel_wait(call):
    st = call.server.collectors.state(call)
    with call.server.inventory.lock:
        st.cancel()
        call.server.inventory.changed.notify_all()


METHODS = {
    "RetrievePropertiesEx": ("PropertyCollector", retrieve_properties_ex),
    "RetrieveProperties": ("PropertyCollector", retrieve_properties),
    "ContinueRetrievePropertiesEx": ("PropertyCollector", continue_retrieve),
    "CancelRetrievePropertiesEx": ("PropertyCollector", cancel_retrieve),
    "CreatePropertyCollector": ("PropertyCollector", create_collector),
    "DestroyPropertyCollector": ("PropertyCollector", destroy_collector),
    "CreateFilter": ("PropertyCollector", create_filter),
    "DestroyPropertyFilter": ("PropertyFilter", destroy_filter),
    "WaitForUpdatesEx": ("PropertyCollector", wait_for_updates_ex),
    "WaitForUpdates": ("PropertyCollector", wait_for_updates),
    "CheckForUpdates": ("PropertyCollector", check_for_updates),
    "CancelWaitForUpdates": ("PropertyCollector", cancel_wait),
}
