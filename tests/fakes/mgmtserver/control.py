"""The control API under /_control/: faults, the request log, sessions, the clock,
tasks and properties. JSON in and out; answers (status, object)."""

import urllib.parse

from .inventory import TYPES, Missing, declare
from .tasks import fault_of, value_of
from .wire import Ref, to_json


class BadInput(Exception):
    pass


def _ref(text):
    try:
        return Ref.parse(text or "")
    except ValueError as e:
        raise BadInput(str(e))


def handle(server, verb, path, query, data):
    parts = [urllib.parse.unquote(p) for p in path[len("/_control/"):].strip("/").split("/")]
    q = urllib.parse.parse_qs(query)
    try:
        return _route(server, verb, parts, q, data)
    except BadInput as e:
        return 400, {"error": str(e)}
    except (ValueError, TypeError, KeyError, AttributeError) as e:
        return 400, {"error": "bad request: %s" % e}


def _route(server, verb, parts, q, data):
    head, rest = parts[0], parts[1:]
    subtree = SUBTREES.get(head)
    if subtree is not None:
        return subtree(server, verb, rest, q, data)
    handler = ROUTES.get((verb, head))
    answer = handler(server, rest, q, data) if handler is not None else None
    if answer is None:
        return 404, {"error": "no control endpoint %s %s" % (verb, "/".join(parts))}
    return answer


# Each endpoint takes (server, rest of the path, query, body) and answers
# (status, object), or None where the rest of the path names no endpoint.

def _get_requests(server, rest, q, data):
    since = int(q.get("since", ["0"])[0])
    method = q.get("method", [None])[0]
    with server.lock:
        items = [e for e in server.log if e["seq"] > since and
                 (method is None or e["method"] == method)]
        nxt = server.seq
    return 200, {"items": items, "next": nxt}


def _delete_requests(server, rest, q, data):
    with server.lock:
        server.log.clear()
    return 200, {}


def _add_faults(server, rest, q, data):
    from .server import Rule
    rules = data if isinstance(data, list) else [data]
    made = [Rule(d) for d in rules]
    with server.lock:
        server.rules.extend(made)
    return 201, {"added": len(made)}


def _get_faults(server, rest, q, data):
    with server.lock:
        return 200, {"items": [r.describe() for r in server.rules]}


def _delete_faults(server, rest, q, data):
    with server.lock:
        server.rules.clear()
    return 200, {}


def _get_sessions(server, rest, q, data):
    return 200, {"items": [to_json(s.record()) for s in server.sessions.live()]}


def _expire_sessions(server, rest, q, data):
    if rest != ["expire"]:
        return None
    n = server.sessions.expire((data or {}).get("key"))
    return 200, {"expired": n}


def _advance_clock(server, rest, q, data):
    with server.inventory.lock:
        server.clock.offset += float((data or {}).get("advance", 0))
        server.inventory.changed.notify_all()     # waits measure on this clock
    return 200, {"now": server.clock.now()}


def _get_stats(server, rest, q, data):
    return 200, {"connections": server.httpd.connections,
                 "handshakes": server.httpd.handshakes,
                 "requests": server.seq, "objects": len(server.inventory.objects),
                 "busySeconds": round(server.busy, 6)}


def _set_guest(server, rest, q, data):
    if rest == ["transfer"]:
        return 201, _guest_transfer(server, data or {})
    d = data or {}
    if "transferHost" in d:
        server.guest_files.set_mode(d["transferHost"])
    if "accounts" in d:
        server.guests.set_accounts(d["vm"], d["accounts"])
    if "script" in d:
        server.guests.play(d.get("vm", "*"), d["script"], d.get("exitCode", 0),
                           d.get("polls", 0), d.get("writes") or {})
    elif "program" in d:
        server.guests.script(d["vm"], d["program"], d.get("exitCode", 0), d.get("polls", 0))
    return 201, {}


def _get_guest(server, rest, q, data):
    with server.guests.lock:
        started = list(server.guests.started)
    return 200, dict(server.guest_files.listing(), started=started,
                     fileListener=server.guest_files.info(), byVM=server.guests.state())


def _get_identity(server, rest, q, data):
    out = server.sso.state()
    out.update(server.roles.state())
    return 200, out


def _reset_identity(server, rest, q, data):
    with server.sso.lock:
        server.sso.users.clear()
        for members in server.sso.groups.values():
            members.clear()
    for r in [r for r in server.roles.roles if not r.get("system")]:
        server.roles.remove(r.get("roleId").value, False)
    with server.roles.lock:
        for e in list(server.roles.permissions):
            server.roles._store(e, [])
    return 200, {}


def _add_file(server, rest, q, data):
    d = data or {}
    server.files.register(d.get("path", ""), int(d.get("size", -1)), d.get("seed", 0))
    return 201, {"path": d["path"], "sha256": server.files.digest(d["path"])
                 if d.get("digest") else None}


def _get_files(server, rest, q, data):
    with server.files.lock:
        uploads = list(server.files.uploads)
    digest = q.get("digest", [None])[0]
    return 200, {"uploads": uploads,
                 "sha256": server.files.digest(digest) if digest else None}


def _delete_files(server, rest, q, data):
    with server.files.lock:
        server.files.uploads.clear()
        server.files.files.clear()
    return 200, {}


def _set_lookup(server, rest, q, data):
    d = data or {}
    items = d.get("registrations")
    if items is not None and not isinstance(items, list):
        raise BadInput("registrations must be a list")
    server.lookup.replace(items, bool(d.get("unfiltered")))
    return 200, {}


def _get_lookup(server, rest, q, data):
    items, unfiltered = server.lookup.current()
    return 200, {"registrations": items, "unfiltered": unfiltered}


def _add_task_scripts(server, rest, q, data):
    rules = data if isinstance(data, list) else [data]
    for r in rules:
        if not isinstance(r.get("steps"), list) or not r["steps"]:
            raise BadInput("a task script needs a list of steps")
    with server.tasks.lock:
        server.tasks.scripts.extend(rules)
    return 201, {"added": len(rules)}


def _delete_task_scripts(server, rest, q, data):
    with server.tasks.lock:
        server.tasks.scripts.clear()
    return 200, {}


def _set_properties(server, rest, q, data):
    return _properties(server, data if isinstance(data, list) else [data])


def _add_objects(server, rest, q, data):
    made = [_make(server, d) for d in (data if isinstance(data, list) else [data])]
    return 201, {"items": ["%s:%s" % (r.type, r.value) for r in made]}


def _delete_object(server, rest, q, data):
    if len(rest) != 1:
        return None
    ref = _ref(rest[0])
    if server.inventory.get(ref) is None:
        return 404, {"error": "no object %s" % rest[0]}
    server.inventory.remove(ref)
    return 200, {}


def _get_inventory(server, rest, q, data):
    inv = server.inventory
    with inv.lock:
        items = [{"ref": "%s:%s" % (o.ref.type, o.ref.value), "name": o.name,
                  "path": inv.inventory_path(o)}
                 for o in inv.objects.values() if "parent" in o.props or
                 o.ref == inv.root]
    return 200, {"items": items}


def _tasks(server, verb, rest, data):
    t = server.tasks
    if verb == "POST" and not rest:
        d = data or {}
        entity = _ref(d["entity"]) if d.get("entity") else None
        if entity is not None and server.inventory.get(entity) is None:
            raise BadInput("no object %s" % d["entity"])
        steps = d.get("steps")
        if steps is not None and (not isinstance(steps, list) or not steps):
            raise BadInput("steps must be a non-empty list")
        ref = t.start(d.get("name", "CustomTask"), entity, d.get("user", "admin"),
                      steps=steps, interval=d.get("interval"))
        return 201, {"task": ref.value}
    if not rest:
        return 404, {"error": "no control endpoint %s tasks" % verb}
    value = rest[0]
    if value not in t.tasks:
        return 404, {"error": "no task %s" % value}
    if verb == "POST" and rest[1:] == ["step"]:
        state = t.step(value, int((data or {}).get("count", 1)))
        return 200, {"state": state}
    if verb == "GET" and len(rest) == 1:
        obj = server.inventory.get(Ref("Task", value))
        return 200, {"info": to_json(obj.props["info"]) if obj else None,
                     "state": t.tasks[value].state}
    return 404, {"error": "no control endpoint %s tasks/%s" % (verb, "/".join(rest))}


def _guest_transfer(server, d):
    """A transfer URL as the initiate calls hand one out, for a peer client."""
    from .guest import file_key
    vm, path, direction = d.get("vm", ""), d.get("path", ""), d.get("direction")
    if direction not in ("put", "get"):
        raise BadInput("direction is put or get")
    key = file_key(vm, path)
    if direction == "get" and not server.guest_files.exists(key):
        raise BadInput("no guest file %s on %s" % (path, vm))
    return {"url": server.guest_files.ticket(vm, key, direction == "put", int(d.get("size", 0)))}


def _properties(server, changes):
    inv = server.inventory
    for c in changes:
        ref = _ref(c.get("obj"))
        obj = inv.get(ref)
        if obj is None:
            raise BadInput("no object %s" % c.get("obj"))
        path = c.get("path")
        if not path:
            raise BadInput("a property change needs a path")
        if c.get("missing"):
            with inv.lock:
                obj.missing[path] = Missing(fault_of({"fault": c["missing"],
                                                      "message": c.get("message"),
                                                      "fields": c.get("fields")}))
                inv.touch()
            continue
        if c.get("clearMissing"):
            with inv.lock:
                obj.missing.pop(path, None)
                inv.touch()
            continue
        inv.set(ref, path, value_of(c.get("value")))
    return 200, {"changed": len(changes)}


def _place(server, text):
    """An object named by "TYPE:ID" or by its inventory path."""
    inv = server.inventory
    obj = inv.get(_ref(text)) if ":" in (text or "") else inv.find_path(text or "/")
    if obj is None:
        raise BadInput("no object %s" % text)
    return obj


# kind -> (parent types, whether it lives in a datacenter, maker(builder, parent, d, place))
KINDS = {
    "Folder": (("Folder",), False, lambda b, p, d, place: b.folder(p, d["name"], d.get(
        "childType") or ["Folder", "Datacenter", "VirtualMachine", "VirtualApp",
                         "ComputeResource", "Datastore", "Network"])),
    "Datacenter": (("Folder",), False, lambda b, p, d, place: b.datacenter(p, d["name"])),
    "ClusterComputeResource": (("Datacenter",), True,
                               lambda b, p, d, place: b.cluster(p, d["name"])),
    "HostSystem": (("ClusterComputeResource",), False,
                   lambda b, p, d, place: b.host(p, d["name"])),
    "ResourcePool": (("ResourcePool",), False, lambda b, p, d, place: b.pool(p, d["name"])),
    "Datastore": (("Datacenter",), True, lambda b, p, d, place: b.datastore(
        p, d["name"], int(d.get("capacityGiB", 1024)))),
    "Network": (("Datacenter",), True, lambda b, p, d, place: b.network(p, d["name"])),
    "VirtualMachine": (("Folder", "VirtualApp"), True, lambda b, p, d, place: b.vm(
        p, place(d.get("pool")), place(d.get("host")), d["name"], cpus=int(d.get("cpus", 2)),
        memory_mb=int(d.get("memoryMB", 4096)), powered_on=bool(d.get("poweredOn", True)),
        ip=d.get("ip"))),
}


def _make_object(server, d):
    """Adds an object of any managed-object type with the given properties; a type the
    emulator does not know is declared with those properties (and "base")."""
    t, value = d.get("type"), d.get("value")
    if not t or not value:
        raise BadInput("an object needs a type and a value")
    props = {k: value_of(v) for k, v in (d.get("props") or {}).items()}
    if t not in TYPES:
        base = d.get("base")
        if base is not None and base not in TYPES:
            raise BadInput("unknown base type %r" % base)
        declare(t, base, sorted(set(props) | set(d.get("properties") or [])))
    if server.inventory.objects.get(value) is not None:
        raise BadInput("an object %s exists already" % value)
    return server.inventory.add(t, value, **props).ref


def _make(server, d):
    """Adds one entity: {"kind", "name", "parent", ...} (see the README)."""
    if d.get("kind") == "Object":
        return _make_object(server, d)
    kind = KINDS.get(d.get("kind"))
    if kind is None:
        raise BadInput("unknown kind %r" % d.get("kind"))
    if not d.get("name"):
        raise BadInput("an object needs a name")
    parents, in_datacenter, maker = kind
    parent = _place(server, d.get("parent", "/"))
    if parent.ref.type not in parents:
        raise BadInput("a %s cannot go into a %s" % (d["kind"], parent.ref.type))
    if in_datacenter:
        _datacenter(server, parent)
    obj = maker(server.builder, parent, d,
                lambda text: _place(server, text) if text else None)
    return obj.ref


def _datacenter(server, obj):
    inv = server.inventory
    while obj is not None and obj.ref.type != "Datacenter":
        obj = inv.get(obj.props.get("parent"))
    if obj is None:
        raise BadInput("the parent is not inside a datacenter")
    return obj


# (verb, first path segment) -> endpoint.
ROUTES = {
    ("GET", "requests"): _get_requests,
    ("DELETE", "requests"): _delete_requests,
    ("POST", "faults"): _add_faults,
    ("GET", "faults"): _get_faults,
    ("DELETE", "faults"): _delete_faults,
    ("GET", "sessions"): _get_sessions,
    ("POST", "sessions"): _expire_sessions,
    ("POST", "clock"): _advance_clock,
    ("GET", "stats"): _get_stats,
    ("POST", "guest"): _set_guest,
    ("GET", "guest"): _get_guest,
    ("GET", "identity"): _get_identity,
    ("DELETE", "identity"): _reset_identity,
    ("POST", "files"): _add_file,
    ("GET", "files"): _get_files,
    ("DELETE", "files"): _delete_files,
    ("POST", "lookup"): _set_lookup,
    ("GET", "lookup"): _get_lookup,
    ("POST", "task-scripts"): _add_task_scripts,
    ("DELETE", "task-scripts"): _delete_task_scripts,
    ("POST", "properties"): _set_properties,
    ("POST", "objects"): _add_objects,
    ("DELETE", "objects"): _delete_object,
    ("GET", "inventory"): _get_inventory,
}

# First path segment -> (server, verb, rest, query, body), for the parts of
# the API that route their own sub-paths, every verb included.
SUBTREES = {
    "datastore": lambda server, verb, rest, q, data: server.dsfiles.control(verb, rest, q, data),
    "tasks": lambda server, verb, rest, q, data: _tasks(server, verb, rest, data),
    "leases": lambda server, verb, rest, q, data: server.leases.control(verb, rest, data),
}
