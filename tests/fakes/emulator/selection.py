"""Label and field selectors as the list and watch calls take them."""

import re

from .errors import bad_request

_KEY = re.compile(r"^([a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*/)?"
                  r"[A-Za-z0-9]([-A-Za-z0-9_.]*[A-Za-z0-9])?$")
_VALUE = re.compile(r"^([A-Za-z0-9]([-A-Za-z0-9_.]*[A-Za-z0-9])?)?$")


def _split_top(text):
    parts, depth, cur = [], 0, ""
    for ch in text:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += ch
    parts.append(cur)
    return [p.strip() for p in parts]


def _check_key(key):
    if not _KEY.match(key):
        raise bad_request('unable to parse requirement: <nil>: Invalid value: "%s": name part '
                          "must consist of alphanumeric characters, '-', '_' or '.', and must "
                          "start and end with an alphanumeric character" % key)


def _check_value(value):
    if len(value) > 63 or not _VALUE.match(value):
        raise bad_request('unable to parse requirement: values[0][%s]: Invalid value: "%s": a '
                          "valid label must be an empty string or consist of alphanumeric "
                          "characters, '-', '_' or '.', and must start and end with an "
                          "alphanumeric character" % (value, value))


def parse_labels(text):
    """Returns a predicate over a label map; raises a BadRequest APIError on bad syntax."""
    reqs = []
    if not text or not text.strip():
        return lambda labels: True
    for part in _split_top(text):
        if not part:
            raise bad_request("found '', expected: !, identifier, or 'end of string'")
        m = re.match(r"^(\S+)\s+(in|notin)\s*\((.*)\)$", part)
        if m:
            key, op, values = m.group(1), m.group(2), [v.strip() for v in m.group(3).split(",")]
            _check_key(key)
            for v in values:
                _check_value(v)
            reqs.append((key, op, set(values)))
            continue
        if part.startswith("!"):
            key = part[1:].strip()
            _check_key(key)
            reqs.append((key, "!", None))
            continue
        m = re.match(r"^([^=!<>\s]+)\s*(==|=|!=)\s*(.*)$", part)
        if m:
            key, op, value = m.group(1), m.group(2), m.group(3).strip()
            _check_key(key)
            _check_value(value)
            reqs.append((key, "!=" if op == "!=" else "=", value))
            continue
        if re.match(r"^\S+$", part) and not re.search(r"[=!()<>]", part):
            _check_key(part)
            reqs.append((part, "exists", None))
            continue
        raise bad_request("unable to parse requirement: found '%s', expected: "
                          "'=', '!=', '==', 'in', notin'" % part)

    def match(labels):
        labels = labels or {}
        for key, op, arg in reqs:
            has = key in labels
            val = labels.get(key)
            if op == "=" and val != arg:
                return False
            if op == "!=" and has and val == arg:
                return False
            if op == "in" and (not has or val not in arg):
                return False
            if op == "notin" and has and val in arg:
                return False
            if op == "exists" and not has:
                return False
            if op == "!" and has:
                return False
        return True
    return match


def field_value(obj, path):
    node = obj
    for part in path.split("."):
        if not isinstance(node, dict) or part not in node:
            return ""
        node = node[part]
    if isinstance(node, bool):
        return "true" if node else "false"
    return "" if node is None else str(node)


def parse_fields(text, allowed):
    """Returns a predicate over an object; fields outside `allowed` are a BadRequest."""
    reqs = []
    if text and text.strip():
        for part in [p.strip() for p in text.split(",")]:
            m = re.match(r"^([^=!]+?)\s*(==|=|!=)\s*(.*)$", part)
            if not m:
                raise bad_request("invalid selector: '%s'; can't understand '%s'" % (text, part))
            field = m.group(1).strip()
            if field not in allowed:
                raise bad_request('field label not supported: %s' % field)
            reqs.append((field, m.group(2) != "!=", m.group(3)))

    def match(obj):
        for field, equal, value in reqs:
            if (field_value(obj, field) == value) != equal:
                return False
        return True
    return match
