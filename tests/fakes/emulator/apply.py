"""Server-side apply: an applied configuration merged into the live object, with the fields
each applier owns kept in metadata.managedFields (FieldsV1) and conflicts between appliers.

Objects are owned down to their leaves; a list is one leaf (replaced whole). Fields written by
other operations belong to nobody, so only appliers conflict with each other."""


from . import errors
from .fastcopy import clone

# Fields that name the object or that the server keeps: never owned.
_IDENTITY = {("apiVersion",), ("kind",), ("metadata", "name"), ("metadata", "namespace")}
_SERVER_META = {"uid", "resourceVersion", "creationTimestamp", "generation", "managedFields",
                "deletionTimestamp", "deletionGracePeriodSeconds", "selfLink"}
_MISSING = object()


def field_set(config, with_status=True):
    """The leaf paths an applied configuration sets (a path is a tuple of member names)."""
    out = set()

    def walk(node, path):
        for key, value in node.items():
            p = path + (key,)
            if isinstance(value, dict) and value:
                walk(value, p)
            else:
                out.add(p)

    walk(config, ())
    return {p for p in out
            if p not in _IDENTITY
            and not (p[0] == "metadata" and len(p) == 2 and p[1] in _SERVER_META)
            and (with_status or p[0] != "status")}


def to_fields_v1(paths):
    root = {}
    for p in sorted(paths):
        node = root
        for key in p:
            node = node.setdefault("f:" + key, {})
    return root


def from_fields_v1(tree, path=()):
    out = set()
    for key, value in (tree or {}).items():
        if not key.startswith("f:"):
            continue
        p = path + (key[2:],)
        if isinstance(value, dict) and any(k.startswith("f:") for k in value):
            out |= from_fields_v1(value, p)
        else:
            out.add(p)
    return out


def lookup(obj, path):
    node = obj
    for key in path:
        if not isinstance(node, dict) or key not in node:
            return _MISSING
        node = node[key]
    return node


def _put(obj, path, value):
    node = obj
    for key in path[:-1]:
        if not isinstance(node.get(key), dict):
            node[key] = {}
        node = node[key]
    node[path[-1]] = value


def _remove(obj, path):
    """Removes the leaf, then the objects it leaves empty (metadata stays)."""
    chain = [obj]
    for key in path[:-1]:
        nxt = chain[-1].get(key) if isinstance(chain[-1], dict) else None
        if not isinstance(nxt, dict):
            return
        chain.append(nxt)
    chain[-1].pop(path[-1], None)
    for depth in range(len(chain) - 1, 0, -1):
        if chain[depth] or path[:depth] == ("metadata",):
            break
        chain[depth - 1].pop(path[depth - 1], None)


def _related(a, b):
    n = min(len(a), len(b))
    return a[:n] == b[:n]


def merge(live, config, manager, force, api_version, stamp, with_status=True):
    """The object after `manager` applies `config` to `live` (None when it does not exist yet).

    Raises a 409 Conflict naming every field another applier owns with a different value,
    unless `force`, which moves those fields to `manager`."""
    applied = field_set(config, with_status)
    entries = clone(((live or {}).get("metadata") or {}).get("managedFields") or [])
    mine = next((e for e in entries
                 if e.get("manager") == manager and e.get("operation") == "Apply"), None)
    before = from_fields_v1(mine.get("fieldsV1")) if mine else set()
    conflicts, others = [], set()
    for e in entries:
        if e is mine or e.get("operation") != "Apply":
            continue
        owned = from_fields_v1(e.get("fieldsV1"))
        clash = sorted(q for q in owned for p in applied
                       if _related(p, q) and lookup(live, q) != lookup(config, q))
        if clash and not force:
            conflicts += [(e.get("manager", ""), q) for q in clash]
        elif clash:
            owned -= set(clash)
            e["fieldsV1"] = to_fields_v1(owned)
        others |= owned
    if conflicts:
        raise _conflict_error(conflicts)
    new = clone(live) if live is not None else {}
    meta = new.setdefault("metadata", {})
    for key in ("name", "namespace"):
        if key in (config.get("metadata") or {}):
            meta.setdefault(key, config["metadata"][key])
    for p in sorted(before - applied, reverse=True):
        if not any(_related(p, q) for q in others):
            _remove(new, p)
    for p in sorted(applied):
        _put(new, p, clone(lookup(config, p)))
    kept = [e for e in entries if e is not mine
            and (e.get("operation") != "Apply" or from_fields_v1(e.get("fieldsV1")))]
    kept.append({"manager": manager, "operation": "Apply", "apiVersion": api_version,
                 "time": stamp, "fieldsType": "FieldsV1", "fieldsV1": to_fields_v1(applied)})
    new["metadata"]["managedFields"] = kept
    return new


def _conflict_error(conflicts):
    def dotted(path):
        return "." + ".".join(path)

    lines = ['conflict with "%s": %s' % (m, dotted(p)) for m, p in conflicts]
    if len(lines) == 1:
        text = "Apply failed with 1 conflict: " + lines[0]
    else:
        text = "Apply failed with %d conflicts: %s" % (len(lines), "\n".join(lines))
    causes = [{"reason": "FieldManagerConflict", "message": 'conflict with "%s"' % m,
               "field": dotted(p)} for m, p in conflicts]
    return errors.APIError(409, "Conflict", text, {"causes": causes})
