"""Names, labels and helpers the scripted controllers share."""

import re

from ..store import now


CAPI = "cluster.x-k8s.io"
CP_GROUP = "controlplane.cluster.x-k8s.io"
INFRA_GROUP = "infrastructure.cluster.x-k8s.io"
BOOTSTRAP_GROUP = "bootstrap.cluster.x-k8s.io"
CLUSTER_LABEL = "cluster.x-k8s.io/cluster-name"
CP_LABEL = "cluster.x-k8s.io/control-plane-name"
MD_LABEL = "cluster.x-k8s.io/deployment-name"
RELEASE_LABEL = "run.orrin.halvex.com/okr"
CLUSTER_FINALIZER = "cluster.cluster.x-k8s.io"
MACHINE_FINALIZER = "machine.cluster.x-k8s.io"
OKC_FINALIZER = "orrinkubernetescluster.run.orrin.halvex.com"
PACKAGE_NAMESPACE = "halvex-system-zel"
# The core packages of a new cluster: (bootstrap member, package reference, version,
# values provider group and kind). The first runs on the supervisor, the rest in the cluster.
CORE_PACKAGES = [
    ("dorv", "dorv-controller.orrin.halvex.com", "0.50.0", "run.orrin.halvex.com",
     "DorvControllerConfig"),
    ("cni", "mivost.orrin.halvex.com", "1.11.1", "cni.orrin.halvex.com", "MivostConfig"),
    ("csi", "pellora-csi.orrin.halvex.com", "3.1.0", "csi.orrin.halvex.com", "PelloraCSIConfig"),
    ("cpi", "pellora-cpi.orrin.halvex.com", "1.30.0", "cpi.orrin.halvex.com", "PelloraCPIConfig"),
]


def release_name(version):
    return version.replace("+", "---")


def release_version(name):
    return name.replace("---", "+")


def version_core(v):
    m = re.match(r"v?(\d+)\.(\d+)\.(\d+)", v or "")
    return tuple(int(x) for x in m.groups()) if m else None


def set_condition(conds, ctype, status, reason="", message="", severity=""):
    """Sets a condition in place, keeping its transition time when the status holds."""
    for c in conds:
        if c.get("type") == ctype:
            if c.get("status") != status:
                c["lastTransitionTime"] = now()
            c["status"] = status
            break
    else:
        c = {"type": ctype, "status": status, "lastTransitionTime": now()}
        conds.append(c)
    for k, v in (("reason", reason), ("message", message), ("severity", severity)):
        if v:
            c[k] = v
        else:
            c.pop(k, None)
    return conds


def _version(t):
    """The version the controllers read and write: v1beta1 where served, whose status holds
    the conditions with severities as stored."""
    return "v1beta1" if "v1beta1" in t.versions else t.versions[0]


def _get(obj, path, default=None):
    node = obj
    for p in path.split("."):
        if not isinstance(node, dict) or p not in node:
            return default
        node = node[p]
    return node


def owner_ref(t, obj, controller=True):
    return {"apiVersion": t.api_version(t.versions[0]), "kind": t.kind,
            "name": obj["metadata"]["name"], "uid": obj["metadata"]["uid"],
            "controller": controller, "blockOwnerDeletion": True}
