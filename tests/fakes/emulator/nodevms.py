"""The node virtual machines and node credentials of workload clusters, as the VM
service and the cluster provider keep them on a real supervisor.

Every running Machine of a Cluster gets a VirtualMachine (kelvoro.halvex.com) of the
same name, owned by a PelloraMachine of the machine's name in the provider's group
"halvex.infrastructure.cluster.x-k8s.io" (itself owned by the Machine, so both go
with it; its annotation "run.orrin.halvex.com/resolve-os-image" names the OS type), labelled with
the cluster name and its role under "capq.halvex.com/" ("capj.halvex.com/" for a
Cluster driven by an OrrinKubernetesCluster), powered on, with a VM id in
status.uniqueID, the node address in status.vmIp and the OS image in
spec.imageName (the Windows image for machines of a pool whose name holds "win" or whose
topology annotation "run.orrin.halvex.com/resolve-os-image" names windows).
Every Cluster gets the secrets NAME-ssh-password (ssh-passwordkey) and NAME-ssh
(ssh-privatekey, a PEM EC key), owned by the Cluster: with `--node-password-file` and
`--node-key` every cluster's secrets hold that password and key, else fresh ones. Objects that a client has
changed are left as they are, except the addresses named below.

With a nodes file (`--nodes-file`), every change of the VirtualMachines rewrites that file
(JSON, by rename): {"nodes": [{"namespace", "name", "cluster", "id", "address", "windows",
"controlPlane"}, ...]}, so the management-server emulator can hold the same machines.

Node addresses: POST /_fake/node-addresses {"namespace": NS, "cluster": NAME,
"addresses": ["127.0.0.2", ...]} gives the cluster's machines those addresses in
order (control-plane machines first, then workers, each by name), now and for
machines made later; the rest keep their machine's InternalIP. GET lists them.
"""

import base64
import hashlib
import json
import os
import secrets
import subprocess
import tempfile

from . import errors

VM_GROUP = "kelvoro.halvex.com"
INFRA_GROUP = "halvex.infrastructure.cluster.x-k8s.io"
OS_IMAGES = [
    # name, os name, os type
    ("zephrin-5-amd64", "zephrin", "linux"),
    ("windows-2022-amd64", "Windows Server 2022", "windows"),
]


def _get(obj, path, default=None):
    for part in path.split("."):
        if not isinstance(obj, dict) or part not in obj:
            return default
        obj = obj[part]
    return obj


def private_key_pem():
    """A fresh EC private key in PEM, made with the openssl command."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "key.pem")
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout",
                        "-out", path], check=True, capture_output=True)
        with open(path) as f:
            return f.read()


def vm_id(ns, name):
    digest = hashlib.sha1(("%s/%s" % (ns, name)).encode()).hexdigest()
    return "vm-%d" % (int(digest[:8], 16) % 90000 + 10000)


class NodeVMs:
    def __init__(self, inst):
        self.inst = inst
        self.store = inst.store
        reg = inst.registry
        self.t = {
            "clusters": reg.lookup("cluster.x-k8s.io", "v1beta1", "clusters"),
            "machines": reg.lookup("cluster.x-k8s.io", "v1beta1", "machines"),
            "vms": reg.lookup(VM_GROUP, "v1alpha1", "virtualmachines"),
            "pelloramachines": reg.lookup(INFRA_GROUP, "v1beta1", "pelloramachines"),
            "osimages": reg.lookup("run.orrin.halvex.com", "v1alpha3", "osimages"),
            "secrets": reg.lookup("", "v1", "secrets"),
        }
        self.addresses = {}   # (namespace, cluster) -> [address]
        self.nodes_file = getattr(inst, "nodes_file", None)
        self.node_key = getattr(inst, "node_key", None)
        self.node_password = getattr(inst, "node_password", None)
        self.exported = None
        for name, os_name, os_type in OS_IMAGES:
            self.store.seed(self.t["osimages"], {
                "metadata": {"name": name},
                "spec": {"image": {"name": name}, "os": {"name": os_name, "type": os_type}}})

    def _list(self, key, ns=""):
        t = self.t[key]
        return self.store.list(t, t.versions[0], ns)["items"]

    def _find(self, key, ns, name):
        t = self.t[key]
        try:
            return self.store.get(t, t.versions[0], ns, name)
        except errors.APIError:
            return None

    @staticmethod
    def _owner(t, obj):
        return {"apiVersion": t.api_version(t.versions[0]), "kind": t.kind,
                "name": obj["metadata"]["name"], "uid": obj["metadata"]["uid"]}

    def control(self, method, parts, data):
        if parts != ["node-addresses"]:
            return None
        if method == "POST":
            self.addresses[(data["namespace"], data["cluster"])] = list(data["addresses"])
            self.reconcile()
            return {"addresses": data["addresses"]}
        if method == "GET":
            return {"items": [{"namespace": k[0], "cluster": k[1], "addresses": v}
                              for k, v in self.addresses.items()]}
        return None

    def reconcile(self):
        for cluster in self._list("clusters"):
            if cluster["metadata"].get("deletionTimestamp"):
                continue
            self.ensure_secrets(cluster)
        machines = {}
        for m in self._list("machines"):
            if _get(m, "status.phase") == "Running" and not m["metadata"].get("deletionTimestamp"):
                machines.setdefault((m["metadata"]["namespace"], _get(m, "spec.clusterName", "")),
                                    []).append(m)
        for (ns, cluster_name), ms in machines.items():
            ms.sort(key=lambda m: ("cluster.x-k8s.io/control-plane" not in
                                   m["metadata"].get("labels", {}), m["metadata"]["name"]))
            wanted = self.addresses.get((ns, cluster_name), [])
            cluster = self._find("clusters", ns, cluster_name)
            okc = any(r.get("kind") == "OrrinKubernetesCluster"
                      for r in (cluster or {}).get("metadata", {}).get("ownerReferences", []))
            windows = {p.get("name") for p in _get(cluster, "spec.topology.workers.machineDeployments",
                                                   []) or []
                       if "windows" in _get(p, "metadata.annotations", {}).get(
                           "run.orrin.halvex.com/resolve-os-image", "")}
            for i, m in enumerate(ms):
                self.ensure_vm(m, cluster_name, "capj.halvex.com" if okc else "capq.halvex.com",
                               wanted[i] if i < len(wanted) else None, windows)
        if self.nodes_file:
            self.export()

    def export(self):
        """Writes the nodes file when the node VMs changed since the last write."""
        nodes = []
        for vm in self._list("vms"):
            labels = vm["metadata"].get("labels", {})
            cluster = labels.get("capq.halvex.com/cluster.name") or \
                labels.get("capj.halvex.com/cluster.name")
            if not cluster or _get(vm, "status.powerState") != "poweredOn":
                continue
            role = labels.get("capq.halvex.com/cluster.role") or \
                labels.get("capj.halvex.com/cluster.role")
            nodes.append({"namespace": vm["metadata"]["namespace"], "name": vm["metadata"]["name"],
                          "cluster": cluster, "id": _get(vm, "status.uniqueID", ""),
                          "address": _get(vm, "status.vmIp", ""),
                          "windows": "windows" in _get(vm, "spec.imageName", ""),
                          "controlPlane": role == "controlplane"})
        nodes.sort(key=lambda n: (n["namespace"], n["name"]))
        if nodes == self.exported:
            return
        tmp = self.nodes_file + ".tmp"
        with open(tmp, "w") as f:
            json.dump({"nodes": nodes}, f, indent=1)
        os.replace(tmp, self.nodes_file)
        self.exported = nodes

    def ensure_secrets(self, cluster):
        ns, name = cluster["metadata"]["namespace"], cluster["metadata"]["name"]
        owner = [self._owner(self.t["clusters"], cluster)]
        for secret, key, fixed, make in (
                ("%s-ssh-password" % name, "ssh-passwordkey", self.node_password,
                 lambda: secrets.token_urlsafe(18)),
                ("%s-ssh" % name, "ssh-privatekey", self.node_key, private_key_pem)):
            found = self._find("secrets", ns, secret)
            if found is None:
                value = base64.b64encode((fixed or make()).encode()).decode()
                self.store.seed(self.t["secrets"], {
                    "metadata": {"name": secret, "namespace": ns, "ownerReferences": owner},
                    "type": "Opaque", "data": {key: value}})
            elif fixed:
                value = base64.b64encode(fixed.encode()).decode()
                if found.get("data", {}).get(key) != value:
                    found.setdefault("data", {})[key] = value
                    t = self.t["secrets"]
                    self.store.update(t, t.versions[0], ns, secret, found)

    def ensure_vm(self, machine, cluster_name, prefix, address, windows_pools=()):
        ns, name = machine["metadata"]["namespace"], machine["metadata"]["name"]
        labels = machine["metadata"].get("labels", {})
        control_plane = "cluster.x-k8s.io/control-plane" in labels
        vm = self._find("vms", ns, name)
        if vm is None:
            pool = labels.get("topology.cluster.x-k8s.io/deployment-name", "") or \
                labels.get("cluster.x-k8s.io/deployment-name", "")
            # A pool's machine deployment is named after the cluster and the pool.
            windows = ("win" in pool or any(pool in (p, "%s-%s" % (cluster_name, p)) or
                                            pool.startswith("%s-%s-" % (cluster_name, p))
                                            for p in windows_pools)) and not control_plane
            infra = self._find("pelloramachines", ns, name) or self.store.seed(self.t["pelloramachines"], {
                "metadata": {"name": name, "namespace": ns,
                             "labels": {"cluster.x-k8s.io/cluster-name": cluster_name},
                             "annotations": {"run.orrin.halvex.com/resolve-os-image":
                                             "os-type=windows" if windows else "os-type=linux"},
                             "ownerReferences": [self._owner(self.t["machines"], machine)]},
                "spec": {"providerID": "pellora://" + vm_id(ns, name)}})
            internal = next((a.get("address") for a in _get(machine, "status.addresses", [])
                             if a.get("type") == "InternalIP"), "")
            self.store.seed(self.t["vms"], {
                "metadata": {"name": name, "namespace": ns,
                             "labels": {prefix + "/cluster.name": cluster_name,
                                        prefix + "/cluster.role":
                                            "controlplane" if control_plane else "worker"},
                             "ownerReferences": [self._owner(self.t["pelloramachines"], infra)]},
                "spec": {"imageName": OS_IMAGES[1 if windows else 0][0],
                         "className": "best-effort-small", "powerState": "poweredOn"},
                "status": {"powerState": "poweredOn", "uniqueID": vm_id(ns, name),
                           "vmIp": address or internal}})
        elif address is not None and _get(vm, "status.vmIp") != address:
            vm["status"]["vmIp"] = address
            t = self.t["vms"]
            self.store.update(t, t.versions[0], ns, name, vm, subresource="status")
