"""Conversion of Cluster API objects between the served versions, as the real server's
conversion webhooks do it.

Objects are stored in the v1beta1 form of their spec (the form the controllers read and
write, and the form of older state files); a v1beta2 request converts on the way in and on
the way out. Both directions are tolerant: a member already in the target form stays as it
is, and a member that has no counterpart in the other version is carried unchanged, so a
round trip loses nothing. Status conditions are converted by the store's version view."""

import re

CAPI = "cluster.x-k8s.io"

# v1beta1 health-check members <-> their v1beta2 place: (v1beta1 key, v1beta2 section, key).
_HEALTH_FIELDS = [
    ("nodeStartupTimeout", "checks", "nodeStartupTimeoutSeconds"),
    ("unhealthyConditions", "checks", "unhealthyNodeConditions"),
    ("unhealthyMachineConditions", "checks", "unhealthyMachineConditions"),
    ("maxUnhealthy", "triggerIf", "unhealthyLessThanOrEqualTo"),
    ("unhealthyRange", "triggerIf", "unhealthyInRange"),
    ("remediationTemplate", "remediation", "templateRef"),
]
_DURATION_PART = re.compile(r"(\d+(?:\.\d*)?|\.\d+)(ns|us|µs|ms|s|m|h)")
_UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "µs": 1e-6, "ms": 1e-3, "s": 1, "m": 60, "h": 3600}


def format_duration(seconds):
    """Whole seconds as a duration text in the usual form: 300 -> "5m0s", 3700 -> "1h1m40s"."""
    seconds = int(seconds)
    if seconds == 0:
        return "0s"
    sign, seconds = ("-", -seconds) if seconds < 0 else ("", seconds)
    h, rest = divmod(seconds, 3600)
    m, s = divmod(rest, 60)
    if h:
        return "%s%dh%dm%ds" % (sign, h, m, s)
    if m:
        return "%s%dm%ds" % (sign, m, s)
    return "%s%ds" % (sign, s)


def parse_duration(text):
    """A duration text ("1h30m", "90s", "1.5m") in whole seconds, or None when it is not one."""
    if not isinstance(text, str):
        return None
    body = text[1:] if text[:1] in "+-" else text
    if body == "0":
        return 0
    pos, total = 0, 0.0
    for m in _DURATION_PART.finditer(body):
        if m.start() != pos:
            return None
        total += float(m.group(1)) * _UNIT_SECONDS[m.group(2)]
        pos = m.end()
    if pos != len(body) or not body:
        return None
    return -int(total) if text.startswith("-") else int(total)


def _replaced(d, old, new, value):
    """`d` with the member `old` replaced, at its position, by `new` holding `value`."""
    return {(new if k == old else k): (value if k == old else v) for k, v in d.items()}


def _conditions(conds, old_key, new_key, convert):
    if not isinstance(conds, list):
        return conds
    out = []
    for c in conds:
        if isinstance(c, dict) and old_key in c:
            value = convert(c[old_key])
            c = _replaced(c, old_key, new_key, value) if value is not None else c
        out.append(c)
    return out


def _seconds_conditions(conds):
    return _conditions(conds, "timeout", "timeoutSeconds", parse_duration)


def _duration_conditions(conds):
    return _conditions(conds, "timeoutSeconds", "timeout",
                       lambda v: format_duration(v) if isinstance(v, int) else None)


def health_up(section, enable_key=True):
    """A v1beta1 health check (flat) in its v1beta2 form (checks, remediation). The sections
    take the place of their first member, so the order of what was written is kept."""
    if not isinstance(section, dict):
        return section
    out = {}

    def merge(into, members):
        for k, v in members.items():
            if k == "triggerIf" and isinstance(v, dict):
                merge(into.setdefault("triggerIf", {}), v)
            else:
                into[k] = v

    for k, v in section.items():
        if enable_key and k == "enable":
            out["enabled"] = v
            continue
        if k in ("checks", "remediation") and isinstance(v, dict):
            merge(out.setdefault(k, {}), v)   # members carried from the current form
            continue
        field = next((f for f in _HEALTH_FIELDS if f[0] == k), None)
        if field is None:
            out[k] = v
            continue
        if k == "nodeStartupTimeout":
            seconds = parse_duration(v)
            v = seconds if seconds is not None else v
        elif k in ("unhealthyConditions", "unhealthyMachineConditions"):
            v = _seconds_conditions(v)
        if field[1] == "checks":
            out.setdefault("checks", {})[field[2]] = v
        elif field[1] == "triggerIf":
            out.setdefault("remediation", {}).setdefault("triggerIf", {})[field[2]] = v
        else:
            out.setdefault("remediation", {})[field[2]] = v
    return out


def health_down(section, enable_key=True):
    """A v1beta2 health check in its v1beta1 form. Members without a v1beta1 place stay
    where they are, so that the way back finds them."""
    if not isinstance(section, dict):
        return section
    out = {}

    def flatten(place, members):
        rest = {}
        for k, v in members.items():
            field = next((f for f in _HEALTH_FIELDS if f[1:] == (place, k)), None)
            if place == "remediation" and k == "triggerIf" and isinstance(v, dict):
                left = flatten("triggerIf", v)
                if left:
                    rest[k] = left
            elif field is None:
                rest[k] = v
            elif k == "nodeStartupTimeoutSeconds" and isinstance(v, int):
                out[field[0]] = format_duration(v)
            elif k in ("unhealthyNodeConditions", "unhealthyMachineConditions"):
                out[field[0]] = _duration_conditions(v)
            else:
                out[field[0]] = v
        return rest

    for k, v in section.items():
        if enable_key and k == "enabled":
            out["enable"] = v
        elif k in ("checks", "remediation") and isinstance(v, dict):
            left = flatten(k, v)
            if left:
                out[k] = left
        else:
            out[k] = v
    return out


def _section(holder, old, new, convert):
    """`holder` with its health check `old` renamed `new` and converted."""
    if not isinstance(holder, dict) or old not in holder:
        return holder
    return _replaced(holder, old, new, convert(holder[old]))


def _pools(workers, old, new, convert):
    if not isinstance(workers, dict) or not isinstance(workers.get("machineDeployments"), list):
        return workers
    out = dict(workers)
    out["machineDeployments"] = [_section(md, old, new, convert)
                                 for md in workers["machineDeployments"]]
    return out


def _cluster_spec(spec, up):
    topo = spec.get("topology")
    if not isinstance(topo, dict):
        return spec
    topo = dict(topo)
    if up:
        if "class" in topo and "classRef" not in topo:
            ref = {"name": topo["class"]}
            if topo.get("classNamespace"):
                ref["namespace"] = topo["classNamespace"]
            topo = _replaced(topo, "class", "classRef", ref)
        topo.pop("class", None)
        topo.pop("classNamespace", None)
        old, new, convert = "machineHealthCheck", "healthCheck", health_up
    else:
        ref = topo.get("classRef")
        if isinstance(ref, dict):
            # The current field wins over an older one written beside it.
            topo.pop("class", None)
            topo = _replaced(topo, "classRef", "class", ref.get("name", ""))
            if not ref.get("name"):
                topo.pop("class")
            if ref.get("namespace"):
                topo["classNamespace"] = ref["namespace"]
        old, new, convert = "healthCheck", "machineHealthCheck", health_down
    if "controlPlane" in topo:
        topo["controlPlane"] = _section(topo["controlPlane"], old, new, convert)
    if "workers" in topo:
        topo["workers"] = _pools(topo["workers"], old, new, convert)
    return dict(spec, topology=topo)


def _class_spec(spec, up):
    out = dict(spec)
    old, new = ("machineHealthCheck", "healthCheck") if up else ("healthCheck", "machineHealthCheck")
    ref_old, ref_new = ("ref", "templateRef") if up else ("templateRef", "ref")

    def convert(s):
        return health_up(s, enable_key=False) if up else health_down(s, enable_key=False)
    for key in ("infrastructure", "controlPlane"):
        if isinstance(out.get(key), dict):
            out[key] = _section(out[key], ref_old, ref_new, lambda r: r)
    if "controlPlane" in out:
        out["controlPlane"] = _section(out["controlPlane"], old, new, convert)
    if "workers" in out:
        out["workers"] = _pools(out["workers"], old, new, convert)
    return out


def _mhc_spec(spec, up):
    return health_up(spec, False) if up else health_down(spec, False)


_SPECS = {"clusters": _cluster_spec, "clusterclasses": _class_spec,
          "machinehealthchecks": _mhc_spec}


def _convert(rtype, obj, up):
    fn = _SPECS.get(rtype.plural) if rtype.group == CAPI else None
    if fn is None or not isinstance(obj, dict) or not isinstance(obj.get("spec"), dict):
        return obj
    out = dict(obj)
    out["spec"] = fn(obj["spec"], up)
    return out


def from_storage(rtype, version, obj):
    """The stored object as `version` shows it (a new object sharing the untouched members)."""
    return _convert(rtype, obj, True) if version == "v1beta2" else obj


def to_storage(rtype, version, obj):
    """An object written at `version` in its stored form (a new object sharing the untouched
    members; `obj` itself is not changed)."""
    return _convert(rtype, obj, False) if version == "v1beta2" else obj
