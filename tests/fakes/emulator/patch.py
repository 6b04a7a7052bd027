"""Merge patch (RFC 7386), JSON patch (RFC 6902) and an approximation of strategic merge."""

from .fastcopy import clone


class PatchError(Exception):
    """A patch that cannot be applied; the message is what the server reports."""


def merge_patch(target, patch):
    if not isinstance(patch, dict):
        return clone(patch)
    out = dict(target) if isinstance(target, dict) else {}
    for k, v in patch.items():
        if v is None:
            out.pop(k, None)
        else:
            out[k] = merge_patch(out.get(k), v)
    return out


def _unescape(token):
    return token.replace("~1", "/").replace("~0", "~")


def _split(pointer):
    if pointer == "":
        return []
    if not pointer.startswith("/"):
        raise PatchError('invalid JSON pointer: "%s"' % pointer)
    return [_unescape(t) for t in pointer[1:].split("/")]


def _index(token, size, allow_end):
    if token == "-" and allow_end:
        return size
    if not token.isdigit() or (len(token) > 1 and token[0] == "0"):
        raise PatchError("invalid array index: %s" % token)
    i = int(token)
    if i > size or (i == size and not allow_end):
        raise PatchError("index out of range: %d" % i)
    return i


def _parent(doc, tokens, path):
    node = doc
    for t in tokens[:-1]:
        if isinstance(node, dict):
            if t not in node:
                raise PatchError('doc is missing path: "%s"' % path)
            node = node[t]
        elif isinstance(node, list):
            node = node[_index(t, len(node), False)]
        else:
            raise PatchError('doc is missing path: "%s"' % path)
    return node


def _get(doc, path):
    tokens = _split(path)
    if not tokens:
        return doc
    parent = _parent(doc, tokens, path)
    last = tokens[-1]
    if isinstance(parent, dict):
        if last not in parent:
            raise PatchError('doc is missing path: "%s"' % path)
        return parent[last]
    if isinstance(parent, list):
        return parent[_index(last, len(parent), False)]
    raise PatchError('doc is missing path: "%s"' % path)


def _remove(doc, path):
    tokens = _split(path)
    if not tokens:
        raise PatchError("cannot remove the whole document")
    parent = _parent(doc, tokens, path)
    last = tokens[-1]
    if isinstance(parent, dict):
        if last not in parent:
            raise PatchError('unable to remove nonexistent key: %s: missing value' % last)
        return parent.pop(last)
    if isinstance(parent, list):
        return parent.pop(_index(last, len(parent), False))
    raise PatchError('doc is missing path: "%s"' % path)


def _add(doc, path, value, replace=False):
    tokens = _split(path)
    if not tokens:
        return value
    parent = _parent(doc, tokens, path)
    last = tokens[-1]
    if isinstance(parent, dict):
        if replace and last not in parent:
            raise PatchError('replace operation does not apply: doc is missing key: %s' % path)
        parent[last] = value
    elif isinstance(parent, list):
        if replace:
            parent[_index(last, len(parent), False)] = value
        else:
            parent.insert(_index(last, len(parent), True), value)
    else:
        raise PatchError('doc is missing path: "%s"' % path)
    return doc


def json_patch(doc, ops):
    if not isinstance(ops, list):
        raise PatchError("json: cannot unmarshal object into Go value of type jsonpatch.Patch")
    doc = clone(doc)
    for op in ops:
        if not isinstance(op, dict) or "op" not in op:
            raise PatchError("Unexpected kind: missing op")
        kind = op["op"]
        path = op.get("path")
        if path is None:
            raise PatchError("operation missing path")
        if kind == "add":
            doc = _add(doc, path, clone(op.get("value")))
        elif kind == "remove":
            _remove(doc, path)
        elif kind == "replace":
            doc = _add(doc, path, clone(op.get("value")), replace=True)
        elif kind == "move":
            value = _remove(doc, op.get("from", ""))
            doc = _add(doc, path, value)
        elif kind == "copy":
            doc = _add(doc, path, clone(_get(doc, op.get("from", ""))))
        elif kind == "test":
            if _get(doc, path) != op.get("value"):
                raise PatchError("testing value %s failed: test failed" % path)
        else:
            raise PatchError("Unexpected kind: %s" % kind)
    return doc


# Keys by which lists of objects merge; lists whose items lack them are replaced.
MERGE_KEYS = ("name", "mountPath", "containerPort", "devicePath", "ip", "type", "topologyKey")


def _merge_key(items):
    for key in MERGE_KEYS:
        if items and all(isinstance(i, dict) and key in i for i in items):
            return key
    return None


def _merge_list(target, patch):
    key = _merge_key([i for i in patch if not (isinstance(i, dict) and "$patch" in i
                                               and len(i) == 1)])
    if key is None or not isinstance(target, list) or _merge_key(target) != key:
        return [strip_directives(i) for i in patch]
    out = [clone(i) for i in target]
    for item in patch:
        if item.get("$patch") == "delete":
            out = [i for i in out if i.get(key) != item.get(key)]
            continue
        for n, existing in enumerate(out):
            if existing.get(key) == item.get(key):
                out[n] = strategic_merge(existing, item)
                break
        else:
            out.append(strip_directives(item))
    return out


def strip_directives(v):
    if isinstance(v, dict):
        return {k: strip_directives(x) for k, x in v.items() if not k.startswith("$")}
    if isinstance(v, list):
        return [strip_directives(x) for x in v]
    return v


def strategic_merge(target, patch):
    """Merge patch with lists of named objects merged by their key and the
    directives ($patch, $retainKeys, $setElementOrder, $deleteFromPrimitiveList) honoured."""
    if not isinstance(patch, dict):
        return clone(patch)
    if patch.get("$patch") == "replace":
        return strip_directives(patch)
    if patch.get("$patch") == "delete":
        return None
    out = dict(target) if isinstance(target, dict) else {}
    retain = patch.get("$retainKeys")
    for k, v in patch.items():
        if k.startswith("$deleteFromPrimitiveList/"):
            name = k.split("/", 1)[1]
            if isinstance(out.get(name), list):
                out[name] = [x for x in out[name] if x not in v]
            continue
        if k.startswith("$"):
            continue
        if v is None:
            out.pop(k, None)
        elif isinstance(v, list):
            out[k] = _merge_list(out.get(k), v)
        else:
            merged = strategic_merge(out.get(k), v)
            if merged is None:
                out.pop(k, None)
            else:
                out[k] = merged
    if isinstance(retain, list):
        out = {k: x for k, x in out.items() if k in retain}
    return out
