"""Writing kubeconfig files: block YAML with JSON-quoted scalars, replaced atomically, mode 0600."""

import json
import os
import tempfile


def to_yaml(value, indent=0):
    pad = " " * indent
    if isinstance(value, dict):
        if not value:
            return pad + "{}\n"
        out = ""
        for k, v in value.items():
            if isinstance(v, (dict, list)) and v:
                out += "%s%s:\n%s" % (pad, k, to_yaml(v, indent + 2))
            else:
                out += "%s%s: %s" % (pad, k, to_yaml(v, 0).lstrip())
        return out
    if isinstance(value, list):
        if not value:
            return pad + "[]\n"
        out = ""
        for item in value:
            text = to_yaml(item, indent + 2)
            out += pad + "- " + text[indent + 2:]
        return out
    return pad + json.dumps(value) + "\n"


def write_atomic(path, text, mode=0o600):
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".kubeconfig-", dir=folder)
    try:
        os.fchmod(fd, mode)
        with os.fdopen(fd, "w") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def config(cluster, server, ca_data, users, contexts, current):
    """users: {name: user map}; contexts: [(name, user, namespace or None)]."""
    ctxs = []
    for name, user, ns in contexts:
        c = {"cluster": cluster, "user": user}
        if ns:
            c["namespace"] = ns
        ctxs.append({"name": name, "context": c})
    return {"apiVersion": "v1", "kind": "Config",
            "clusters": [{"name": cluster, "cluster": {"server": server,
                                                       "certificate-authority-data": ca_data}}],
            "users": [{"name": n, "user": u} for n, u in users.items()],
            "contexts": ctxs, "current-context": current, "preferences": {}}
