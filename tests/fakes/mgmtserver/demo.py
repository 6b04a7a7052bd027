"""Inventory content: the builder of entities, the demo inventory and the bulk VMs."""

import base64
import json
import os
import threading
import time
import uuid

from . import devices
from .content import ref
from .wire import Array, Data, Enum, Int, Long, Ref
from . import host_managers

GREEN = Enum("ManagedEntityStatus", "green")
GIB = 1024 ** 3


def refs(items):
    return Array("ManagedObjectReference", items)


class Builder:
    """Adds entities to an inventory and links them both ways (parent and child lists)."""

    def __init__(self, inv):
        self.inv = inv
        self.pending = None    # (owner, list name) -> items, while links are gathered

    def link(self, owner, name, item):
        if self.pending is None:
            self.inv.append(owner, name, item)
        else:
            self.pending.setdefault((owner, name), []).append(item)

    def flush(self):
        """Writes the gathered links, each list once."""
        pending, self.pending = self.pending or {}, None
        with self.inv.lock:
            for (owner, name), items in pending.items():
                obj = self.inv.get(owner)
                old = obj.props.get(name)
                obj.props[name] = refs((old.items if old else []) + items)
            self.inv.touch()

    def _entity(self, type_, prefix, name, parent, **props):
        value = self.inv.new_id(prefix)
        return self.inv.add(type_, value, name=name, parent=parent.ref if parent else None,
                            overallStatus=GREEN, configStatus=GREEN,
                            alarmActionsEnabled=True, **props)

    def root(self):
        obj = self.inv.add("Folder", ref("rootFolder").value, name="Datacenters",
                           overallStatus=GREEN, configStatus=GREEN,
                           childType=Array("string", ["Folder", "Datacenter"]),
                           childEntity=refs([]))
        self.inv.root = obj.ref
        return obj

    def folder(self, parent, name, child_types):
        f = self._entity("Folder", "group-f", name, parent,
                         childType=Array("string", child_types), childEntity=refs([]))
        self.link(parent.ref, "childEntity", f.ref)
        return f

    def datacenter(self, folder, name):
        dc = self._entity("Datacenter", "datacenter", name, folder, datastore=refs([]),
                          network=refs([]))
        self.link(folder.ref, "childEntity", dc.ref)
        kinds = {"vm": ("vmFolder", ["Folder", "VirtualMachine", "VirtualApp"]),
                 "host": ("hostFolder", ["Folder", "ComputeResource"]),
                 "datastore": ("datastoreFolder", ["Folder", "Datastore", "StoragePod"]),
                 "network": ("networkFolder", ["Folder", "Network",
                                               "DistributedVirtualSwitch"])}
        for name_, (member, types) in kinds.items():
            f = self._entity("Folder", "group-" + name_[0], name_, dc,
                             childType=Array("string", types), childEntity=refs([]))
            dc.props[member] = f.ref
        return dc

    def folder_of(self, dc, member):
        return self.inv.get(dc.props[member])

    def cluster(self, dc, name, folder=None):
        """A cluster with its root pool "Resources", in the datacenter's host folder or
        in FOLDER."""
        hosts = folder or self.folder_of(dc, "hostFolder")
        c = self._entity("ClusterComputeResource", "domain-c", name, hosts, host=refs([]),
                         datastore=refs([]), network=refs([]))
        self.link(hosts.ref, "childEntity", c.ref)
        pool = self._entity("ResourcePool", "resgroup", "Resources", c, resourcePool=refs([]),
                            vm=refs([]), owner=c.ref)
        c.props["resourcePool"] = pool.ref
        c.props["summary"] = Data("ClusterComputeResourceSummary", totalCpu=Int(0),
                                  totalMemory=Long(0), numCpuCores=Int(0), numCpuThreads=Int(0),
                                  effectiveCpu=Int(0), effectiveMemory=Long(0), numHosts=Int(0),
                                  numEffectiveHosts=Int(0), overallStatus=GREEN,
                                  currentFailoverLevel=Int(1), numHoplanes=Int(0))
        return c

    def pool(self, parent, name):
        p = self._entity("ResourcePool", "resgroup", name, parent, resourcePool=refs([]),
                         vm=refs([]), owner=parent.props.get("owner"))
        self.link(parent.ref, "resourcePool", p.ref)
        return p

    def host(self, cluster, name, cpus=16, memory_gib=128):
        h = self._entity("HostSystem", "host", name, cluster, vm=refs([]), datastore=refs([]),
                         network=refs([]),
                         runtime=Data("HostRuntimeInfo",
                                      connectionState=Enum("HostSystemConnectionState",
                                                           "connected"),
                                      powerState=Enum("HostSystemPowerState", "poweredOn"),
                                      inMaintenanceMode=False))
        h.props["summary"] = Data("HostListSummary", host=h.ref,
                                  config=Data("HostConfigSummary", name=name, port=Int(443),
                                              hoplaneEnabled=True),
                                  quickStats=Data("HostListSummaryQuickStats"),
                                  overallStatus=GREEN, rebootRequired=False)
        self.link(cluster.ref, "host", h.ref)
        host_managers.install_host(self.inv, h)
        s = cluster.props["summary"].fields
        s["numHosts"] = Int(s["numHosts"].value + 1)
        s["numEffectiveHosts"] = Int(s["numEffectiveHosts"].value + 1)
        s["numCpuCores"] = Int(s["numCpuCores"].value + cpus)
        s["totalMemory"] = Long(s["totalMemory"].value + memory_gib * GIB)
        return h

    def datastore(self, dc, name, capacity_gib=1024, hosts=()):
        folder = self.folder_of(dc, "datastoreFolder")
        url = "ds:///ornex/volumes/%s/" % uuid.uuid4().hex[:16]
        d = self._entity("Datastore", "datastore", name, folder, vm=refs([]),
                         info=Data("DatastoreInfo", name=name, url=url,
                                   freeSpace=Long(capacity_gib * GIB // 2),
                                   maxFileSize=Long(62 * 1024 * GIB)),
                         host=Array("DatastoreHostMount", [
                             Data("DatastoreHostMount", key=h.ref,
                                  mountInfo=Data("HostMountInfo", accessMode="readWrite",
                                                 mounted=True, accessible=True))
                             for h in hosts]))
        d.props["summary"] = Data("DatastoreSummary", datastore=d.ref, name=name, url=url,
                                  capacity=Long(capacity_gib * GIB),
                                  freeSpace=Long(capacity_gib * GIB // 2), accessible=True,
                                  multipleHostAccess=len(hosts) > 1, type="ORNEX")
        self.link(folder.ref, "childEntity", d.ref)
        self.link(dc.ref, "datastore", d.ref)
        self._link_hosts(hosts, "datastore", d.ref)
        return d

    def _link_hosts(self, hosts, name, item):
        """Adds ITEM to the list NAME of each host and, once, of each host's cluster."""
        clusters = []
        for h in hosts:
            self.link(h.ref, name, item)
            c = h.props.get("parent")
            if c is not None and c not in clusters:
                clusters.append(c)
                self.link(c, name, item)

    def network(self, dc, name, hosts=()):
        folder = self.folder_of(dc, "networkFolder")
        n = self._entity("Network", "network", name, folder, vm=refs([]),
                         host=refs([h.ref for h in hosts]))
        n.props["summary"] = Data("NetworkSummary", network=n.ref, name=name, accessible=True,
                                  ipPoolName="")
        self.link(folder.ref, "childEntity", n.ref)
        self.link(dc.ref, "network", n.ref)
        self._link_hosts(hosts, "network", n.ref)
        return n

    def dvs(self, dc, name, hosts=()):
        folder = self.folder_of(dc, "networkFolder")
        d = self._entity("HalvexDistributedVirtualSwitch", "dvs", name, folder,
                         uuid=str(uuid.uuid4()), portgroup=refs([]))
        d.props["summary"] = Data("DVSSummary", name=name, uuid=d.props["uuid"],
                                  numPorts=Int(0), hostMember=refs([h.ref for h in hosts]))
        self.link(folder.ref, "childEntity", d.ref)
        return d

    def portgroup(self, dvs, dc, name, logical_switch=None, segment=None, hosts=()):
        folder = self.folder_of(dc, "networkFolder")
        value = self.inv.new_id("dvportgroup")
        p = self.inv.add("DistributedVirtualPortgroup", value, name=name, parent=folder.ref,
                         overallStatus=GREEN, configStatus=GREEN, alarmActionsEnabled=True,
                         key=value, vm=refs([]), host=refs([h.ref for h in hosts]),
                         config=Data("DVPortgroupConfigInfo", key=value, name=name,
                                     numPorts=Int(8), distributedVirtualSwitch=dvs.ref,
                                     type="earlyBinding",
                                     policy=Data("DVPortgroupPolicy",
                                                 blockOverrideAllowed=True,
                                                 shapingOverrideAllowed=False,
                                                 vendorConfigOverrideAllowed=False,
                                                 livePortMovingAllowed=False,
                                                 portConfigResetAtDisconnect=True),
                                     logicalSwitchUuid=logical_switch, segmentId=segment))
        p.props["summary"] = Data("NetworkSummary", network=p.ref, name=name, accessible=True,
                                  ipPoolName="")
        self.link(folder.ref, "childEntity", p.ref)
        self.link(dvs.ref, "portgroup", p.ref)
        self.link(dc.ref, "network", p.ref)
        self._link_hosts(hosts, "network", p.ref)
        return p

    def storage_pod(self, dc, name, datastores):
        folder = self.folder_of(dc, "datastoreFolder")
        pod = self._entity("StoragePod", "group-p", name, folder,
                           childType=Array("string", ["Datastore"]), childEntity=refs([]))
        total = 0
        for d in datastores:
            old = self.inv.get(d.props["parent"])
            old.props["childEntity"] = refs([r for r in old.props["childEntity"].items
                                             if r != d.ref])
            d.props["parent"] = pod.ref
            self.link(pod.ref, "childEntity", d.ref)
            total += d.props["summary"].get("capacity").value
        pod.props["summary"] = Data("StoragePodSummary", name=name, capacity=Long(total),
                                    freeSpace=Long(total // 2))
        self.link(folder.ref, "childEntity", pod.ref)
        return pod

    def virtual_app(self, pool, folder, name):
        """A virtual app: a resource pool below POOL that the vm FOLDER lists too."""
        v = self._entity("VirtualApp", "resgroup-v", name, pool, resourcePool=refs([]),
                         vm=refs([]), owner=pool.props.get("owner"), parentFolder=folder.ref,
                         datastore=refs([]), network=refs([]))
        self.link(pool.ref, "resourcePool", v.ref)
        self.link(folder.ref, "childEntity", v.ref)
        return v

    def vm(self, folder, pool, host, name, cpus=2, memory_mb=4096, powered_on=True,
           datastore=None, network=None, ip=None, index=0, value=None, windows=False):
        value = value or self.inv.new_id("vm")
        number = int(value[3:]) if value[3:].isdigit() else 0
        vm_uuid = str(uuid.UUID(int=0x42000000 << 96 | index << 32 | number))
        inst_uuid = str(uuid.UUID(int=0x50000000 << 96 | index << 32 | number))
        guest_id, guest_name = (("windows2019srvNext_64Guest",
                                 "Windows Server 2022 (64-bit)") if windows else
                                ("otherLinux64Guest", "Other Linux (64-bit)"))
        state = Enum("VirtualMachinePowerState", "poweredOn" if powered_on else "poweredOff")
        hardware = Data("VirtualHardware", numCPU=Int(cpus), numCoresPerSocket=Int(1),
                        memoryMB=Int(memory_mb))
        if not index:  # benchmark machines stay small
            hardware.fields["device"] = devices.default_devices(name, datastore, network, number)
        config = Data("VirtualMachineConfigInfo", changeVersion="1",
                      modified="1970-01-01T00:00:00Z", name=name,
                      guestFullName=guest_name, version="hw-21", uuid=vm_uuid,
                      instanceUuid=inst_uuid, template=False, guestId=guest_id,
                      alternateGuestName="", hardware=hardware)
        runtime = Data("VirtualMachineRuntimeInfo", host=host.ref if host else None,
                       connectionState=Enum("VirtualMachineConnectionState", "connected"),
                       powerState=state, toolsInstallerMounted=False,
                       numTlzConnections=Int(0))
        guest = Data("GuestInfo", guestId=guest_id,
                     hostName=name if powered_on else None,
                     ipAddress=ip if powered_on else None,
                     guestState="running" if powered_on else "notRunning")
        summary = Data("VirtualMachineSummary", vm=Ref("VirtualMachine", value),
                       runtime=runtime,
                       config=Data("VirtualMachineConfigSummary", name=name, template=False,
                                   vmPathName="[%s] %s/%s.vmcfg" % (
                                       datastore.name if datastore else "ds", name, name),
                                   memorySizeMB=Int(memory_mb), numCpu=Int(cpus),
                                   uuid=vm_uuid, instanceUuid=inst_uuid),
                       quickStats=Data("VirtualMachineQuickStats", guestHeartbeatStatus=GREEN),
                       overallStatus=GREEN)
        obj = self.inv.add("VirtualMachine", value, name=name, parent=folder.ref,
                           overallStatus=GREEN, configStatus=GREEN, alarmActionsEnabled=True,
                           config=config, runtime=runtime, guest=guest, summary=summary,
                           resourcePool=pool.ref if pool else None,
                           datastore=refs([datastore.ref] if datastore else []),
                           network=refs([network.ref] if network else []))
        if folder.ref.type == "VirtualApp":
            obj.props["parentLumbox"] = folder.ref
        else:
            self.link(folder.ref, "childEntity", obj.ref)
        if pool is not None:
            self.link(pool.ref, "vm", obj.ref)
        if host is not None:
            self.link(host.ref, "vm", obj.ref)
        for x in (datastore, network):
            if x is not None:
                self.link(x.ref, "vm", obj.ref)
        return obj


def base(inv):
    """The root folder alone."""
    b = Builder(inv)
    b.root()
    return b


def demo(b):
    """A small inventory: one datacenter with a cluster of three hosts, a standalone
    folder tree of VMs, resource pools, datastores and networks."""
    root = b.inv.get(b.inv.root)
    dc = b.datacenter(root, "DC1")
    cluster = b.cluster(dc, "Cluster1")
    hosts = [b.host(cluster, "host-%02d.example.test" % i) for i in (1, 2, 3)]
    ds1 = b.datastore(dc, "datastore1", 2048, hosts)
    b.datastore(dc, "nfs-share", 4096, hosts[:2])
    net = b.network(dc, "VM Network", hosts)
    b.network(dc, "Management", hosts)
    rp = b.inv.get(cluster.props["resourcePool"])
    prod = b.pool(rp, "prod")
    b.pool(prod, "web")
    vm_folder = b.folder_of(dc, "vmFolder")
    apps = b.folder(vm_folder, "apps", ["Folder", "VirtualMachine", "VirtualApp"])
    for i, (name, folder, pool, on) in enumerate([
            ("web-01", vm_folder, prod, True), ("web-02", vm_folder, prod, True),
            ("db-01", vm_folder, rp, True), ("app-01", apps, rp, False),
            ("app-02", apps, rp, True)]):
        b.vm(folder, pool, hosts[i % 3], name, cpus=2 + 2 * (i % 2), datastore=ds1,
             network=net, powered_on=on, ip="10.0.0.%d" % (11 + i))
    dvs = b.dvs(dc, "DSwitch", hosts)
    b.portgroup(dvs, dc, "pg-prod", logical_switch="ls-0001", segment="seg-1", hosts=hosts)
    b.portgroup(dvs, dc, "pg-dev", logical_switch="ls-0002", segment="seg-2", hosts=hosts)
    b.storage_pod(dc, "pod1", [b.inv.find_path("/DC1/datastore/nfs-share")])
    app = b.virtual_app(rp, vm_folder, "lumbox-1")
    b.vm(app, app, hosts[0], "lumbox-vm-01", datastore=ds1, network=net, ip="10.0.0.21")
    b.folder(root, "Archive", ["Folder", "Datacenter"])
    return dc


def bulk(b, count, dc=None):
    """COUNT powered VMs for benchmarks, spread over a cluster's hosts; made in one
    pass, with the child lists written once at the end."""
    root = b.inv.get(b.inv.root)
    if dc is None:
        dc = b.datacenter(root, "DC0")
        cluster = b.cluster(dc, "DC0_C0")
        hosts = [b.host(cluster, "DC0_C0_H%d" % i) for i in range(4)]
        ds = b.datastore(dc, "LocalDS_0", 8192, hosts)
        net = b.network(dc, "VM Network", hosts)
        prefix = "DC0_C0_RP0_VM"
    else:
        cluster = b.inv.get(b.inv.get(dc.props["hostFolder"]).props["childEntity"].items[0])
        hosts = [b.inv.get(r) for r in cluster.props["host"].items]
        ds = b.inv.get(dc.props["datastore"].items[0])
        net = b.inv.get(dc.props["network"].items[0])
        prefix = "bench-vm-"
    pool = b.inv.get(cluster.props["resourcePool"])
    folder = b.folder_of(dc, "vmFolder")
    b.pending = {}
    try:
        for i in range(count):
            b.vm(folder, pool, hosts[i % len(hosts)], "%s%d" % (prefix, i), cpus=1 + i % 4,
                 memory_mb=1024 * (1 + i % 8), powered_on=i % 5 != 0, datastore=ds,
                 network=net, ip="10.%d.%d.%d" % (i >> 16 & 255, i >> 8 & 255, i & 255),
                 index=i + 1)
    finally:
        b.flush()
    return dc


HOME = "/home/halvex-system-user/"
WIN_TEMP = "C:\\Windows\\Temp\\"


def _tar_gz(files):
    import io
    import tarfile
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as t:
        for name, data in files.items():
            info = tarfile.TarInfo(name)
            info.size, info.mode, info.mtime = len(data), 0o644, int(time.time())
            t.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def _zip(files):
    import io
    import zipfile
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in files.items():
            z.writestr(name, data)
    return buf.getvalue()


def _b64(data):
    return base64.b64encode(data).decode()


class NodeMirror:
    """Holds the node VMs of the supervisor emulator's nodes file (see its --nodes-file) as
    virtual machines of the same names, ids and addresses, whose guests play the node
    scripts; follows the file while it changes."""

    def __init__(self, server, dc, path, interval=0.3):
        self.server, self.path, self.interval = server, path, interval
        b = server.builder
        inv = server.inventory
        self.cluster = inv.get(inv.get(dc.props["hostFolder"]).props["childEntity"].items[0])
        self.hosts = [inv.get(r) for r in self.cluster.props["host"].items]
        self.pool = inv.get(self.cluster.props["resourcePool"])
        self.datastore = inv.get(dc.props["datastore"].items[0])
        self.network = inv.get(dc.props["network"].items[0])
        self.folder = b.folder(b.folder_of(dc, "vmFolder"), "workload-clusters",
                               ["Folder", "VirtualMachine"])
        self.held = {}      # VM id -> the node record it was made from
        self.seen = None
        self.stopping = threading.Event()
        self.sync()
        self.thread = threading.Thread(target=self.run, name="node-mirror", daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping.wait(self.interval):
            try:
                self.sync()
            except (OSError, ValueError, KeyError):
                pass    # a file being replaced is read on the next round

    def stop(self):
        self.stopping.set()

    def sync(self):
        try:
            st = os.stat(self.path)
        except FileNotFoundError:
            return
        if self.seen == (st.st_mtime_ns, st.st_size):
            return
        with open(self.path) as f:
            nodes = {n["id"]: n for n in json.load(f)["nodes"] if n.get("id")}
        self.seen = (st.st_mtime_ns, st.st_size)
        inv = self.server.inventory
        for vm, node in list(self.held.items()):
            if nodes.get(vm) != node:
                inv.remove(Ref("VirtualMachine", vm))
                del self.held[vm]
        for vm, node in nodes.items():
            if vm in self.held or inv.get(Ref("VirtualMachine", vm)) is not None:
                continue
            self.server.builder.vm(self.folder, self.pool, self.hosts[len(self.held) % len(self.hosts)],
                                   node["name"], datastore=self.datastore, network=self.network,
                                   ip=node.get("address") or None, value=vm,
                                   windows=bool(node.get("windows")))
            self.plays(vm, node)
            self.held[vm] = node

    def plays(self, vm, node):
        """What each node script leaves in this node's guest: small archives that say where
        they come from."""
        name, guests = node["name"], self.server.guests
        note = ("%s: node %s of cluster %s/%s, emulated by the demo's management server; it "
                "has no real logs.\n" % ("%s", name, node["namespace"], node["cluster"])).encode()
        if node.get("windows"):
            guests.play(vm, "jov-get-os-cmds.ps1", writes={
                WIN_TEMP + "jov_log\\%s\\memory_usage.out" % name: _b64(b"FreePhysicalMemory 2097152\n")})
            guests.play(vm, "jov-get-cluster-logs.ps1", writes={
                WIN_TEMP + "support-bundle.zip": _b64(_zip({
                    "%s/systeminfo.txt" % name: note % b"systeminfo"}))})
            return
        guests.play(vm, "jov-os-cmds.sh", writes={"/tmp/free.out": _b64(b"Mem: 4096 1024 3072\n")})
        guests.play(vm, "jov-get-cluster-logs.sh", writes={
            HOME + "support-bundle.tar.gz": _b64(_tar_gz({
                "%s/df-h.out" % name: note % b"df -h",
                "%s/kubelet.log" % name: note % b"kubelet"}))})
        if node.get("controlPlane"):
            guests.play(vm, "jov-cp-k8s-cmds.sh", writes={
                HOME + "kubectl-objects.tar.gz": _b64(_tar_gz({
                    "kube-system-objects.out": note % b"kubectl get -n kube-system"}))})
            guests.play(vm, "jov-cp-tools-cmds.sh", writes={
                HOME + "tool-logs.tar.gz": _b64(_tar_gz({"etcd.log": note % b"etcd"}))})
