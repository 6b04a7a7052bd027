"""What the server refuses in a written object: names as the API server checks them, and the
names inside a topology as the kinds' schemas and validating webhooks check them.

Each check gives (field, message) pairs in the server's own words; the store turns them into
the 422 Invalid Status."""

import re

_SUBDOMAIN = re.compile(r"[a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*")
_LABEL = re.compile(r"[a-z0-9]([-a-z0-9]*[a-z0-9])?")
_DNS1035 = re.compile(r"[a-z]([-a-z0-9]*[a-z0-9])?")
_LABEL_VALUE = re.compile(r"(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?")

LABEL_MESSAGE = (
    "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', "
    "and must start and end with an alphanumeric character (e.g. 'my-name',  or '123-abc', "
    "regex used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')")
SUBDOMAIN_MESSAGE = (
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' "
    "or '.', and must start and end with an alphanumeric character (e.g. 'example.com', regex "
    "used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')")
DNS1035_MESSAGE = (
    "a DNS-1035 label must consist of lower case alphanumeric characters or '-', start with an "
    "alphabetic character, and end with an alphanumeric character (e.g. 'my-name',  or "
    "'abc-123', regex used for validation is '[a-z]([-a-z0-9]*[a-z0-9])?')")
LABEL_VALUE_MESSAGE = (
    "a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or "
    "'.', and must start and end with an alphanumeric character (e.g. 'MyValue',  or "
    "'my_value',  or '12345', regex used for validation is "
    "'(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?')")

# The webhook that checks a Cluster's topology beyond its schema.
CLUSTER_WEBHOOK = "validation.cluster.cluster.x-k8s.io"

_ESCAPES = {"\a": "\\a", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t",
            "\v": "\\v", "\\": "\\\\", '"': '\\"'}


def quote(text):
    """A text in double quotes as the server's messages show it: controls, format characters and
    other unprintable code points escaped, printable ones as they are."""
    out = []
    for ch in text:
        if ch in _ESCAPES:
            out.append(_ESCAPES[ch])
        elif ch == " " or (ch.isprintable() and not 0xD800 <= ord(ch) <= 0xDFFF):
            out.append(ch)
        elif ord(ch) < 0x80:
            out.append("\\x%02x" % ord(ch))
        elif ord(ch) < 0x10000:
            out.append("\\u%04x" % ord(ch))
        else:
            out.append("\\U%08x" % ord(ch))
    return '"' + "".join(out) + '"'


def _dns_problems(name, pattern, message, limit):
    problems = []
    if len(name) > limit:
        problems.append("must be no more than %d characters" % limit)
    if not pattern.fullmatch(name):
        problems.append(message)
    return problems


def subdomain_problems(name):
    return _dns_problems(name, _SUBDOMAIN, SUBDOMAIN_MESSAGE, 253)


def label_problems(name):
    return _dns_problems(name, _LABEL, LABEL_MESSAGE, 63)


def dns1035_problems(name):
    return _dns_problems(name, _DNS1035, DNS1035_MESSAGE, 63)


def path_segment_problems(name):
    if name in (".", ".."):
        return ["may not be '%s'" % name]
    return ["may not contain '%s'" % c for c in "/%" if c in name]


def label_value_problems(value):
    return _dns_problems(value, _LABEL_VALUE, LABEL_VALUE_MESSAGE, 63)


# The name rule of each kind whose rule is not the subdomain one.
_NAME_RULES = {
    ("", "namespaces"): label_problems,
    ("", "services"): dns1035_problems,
    ("rbac.authorization.k8s.io", "roles"): path_segment_problems,
    ("rbac.authorization.k8s.io", "clusterroles"): path_segment_problems,
    ("rbac.authorization.k8s.io", "rolebindings"): path_segment_problems,
    ("rbac.authorization.k8s.io", "clusterrolebindings"): path_segment_problems,
}


def invalid_value(name, problem):
    return "Invalid value: %s: %s" % (quote(name), problem)


def name_causes(rtype, name):
    """metadata.name as the kind's rule checks it at creation."""
    rule = _NAME_RULES.get(rtype.key, subdomain_problems)
    return [("metadata.name", invalid_value(name, p)) for p in rule(name)]


def _get(obj, path):
    for key in path:
        if not isinstance(obj, dict):
            return None
        obj = obj.get(key)
    return obj


def _entries(obj, path):
    items = _get(obj, path)
    return [e for e in items if isinstance(e, dict)] if isinstance(items, list) else []


def _new_entries(obj, old, path):
    """(index, name) of the entries at `path`, less the names the stored object holds already:
    what was accepted once is not refused again."""
    known = {e.get("name") for e in _entries(old, path) if isinstance(e.get("name"), str)}
    return [(i, e.get("name")) for i, e in enumerate(_entries(obj, path))
            if not (isinstance(e.get("name"), str) and e.get("name") in known)]


# Topology lists whose entries' names become parts of object names and label values.
_CLUSTER_POOLS = [("spec", "topology", "workers", "machineDeployments"),
                  ("spec", "topology", "workers", "machinePools")]
_OKC_POOLS = ("spec", "topology", "nodePools")


def _field(path, i):
    return "%s[%d].name" % (".".join(path), i)


_JSON_TYPES = {bool: "boolean", int: "integer", float: "number", list: "array", dict: "object"}


def _type_cause(field, value):
    kind = _JSON_TYPES.get(type(value), "null")
    return (field, 'Invalid value: "%s": %s in body must be of type string: "%s"'
            % (kind, field, kind))


def schema_causes(rtype, obj, old):
    """The kind's schema: a topology entry's name is required, of 1 to 63 characters."""
    causes = []
    if rtype.key == ("cluster.x-k8s.io", "clusters"):
        for path in _CLUSTER_POOLS:
            for i, name in _new_entries(obj, old, path):
                field = _field(path, i)
                if name is None:
                    causes.append((field, "Required value"))
                elif not isinstance(name, str):
                    causes.append(_type_cause(field, name))
                elif name == "":
                    causes.append((field, 'Invalid value: "": %s in body should be at least 1 '
                                   "chars long" % field))
                elif len(name) > 63:
                    causes.append((field, "Too long: may not be longer than 63"))
    elif rtype.key == ("run.orrin.halvex.com", "orrinkubernetesclusters"):
        for i, name in _new_entries(obj, old, _OKC_POOLS):
            field = _field(_OKC_POOLS, i)
            if name is None or name == "":
                causes.append((field, "Required value"))
            elif not isinstance(name, str):
                causes.append(_type_cause(field, name))
            else:
                causes.extend((field, invalid_value(name, p)) for p in label_problems(name))
    return causes


def webhook_causes(rtype, obj, old):
    """(webhook, causes) of the validating webhook of the kind, or None when it has none: a
    Cluster's pool names are label values, each once in its list."""
    if rtype.key != ("cluster.x-k8s.io", "clusters"):
        return None
    causes = []
    for path in _CLUSTER_POOLS:
        for i, name in _new_entries(obj, old, path):
            if isinstance(name, str):
                causes.extend((_field(path, i),
                               invalid_value(name, "must be a valid label value " + p))
                              for p in label_value_problems(name))
        seen = set()
        for i, entry in enumerate(_entries(obj, path)):
            name = entry.get("name")
            if not isinstance(name, str):
                continue
            if name in seen:
                causes.append((_field(path, i), invalid_value(
                    name, "name must be unique. %s with name %s is defined more than once"
                    % ("MachineDeployment" if path[-1] == "machineDeployments" else "MachinePool",
                       quote(name)))))
            seen.add(name)
    return CLUSTER_WEBHOOK, causes
