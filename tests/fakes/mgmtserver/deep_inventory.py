"""The deeper inventory of the inventory client's tests: datacenters in folders, clusters
with host and VM groups and rules, a stand-alone host, nested pools, a virtual app, a
storage pod, duplicate networks and port groups of two switches, names that need care,
VM images with their OVA metadata, and the regions and zones as tags of the tagging
service. `build(server, vms)` adds it; VMS more machines spread over the zone clusters
of both datacenters (benchmarks)."""

from .demo import GREEN, refs
from .wire import Array, Data, Int, Long

CAPI = "Cluster API Provider (CAPI)"
REGION = "k8s-region"
ZONE = "k8s-zone"
# The answer of the supervisor-cluster service's cluster list once the inventory is built.
SUPERVISOR_CLUSTERS = "/api/moltrix/namespace-management/software/clusters"


def ova_properties(props, category=CAPI):
    """Lumbox properties: {id: default value} of one category."""
    return [Data("LumboxPropertyInfo", key=Int(i), id=k, category=category, type="string",
                 defaultValue=v) for i, (k, v) in enumerate(props.items())]


def set_ova(vm, properties, template=False, userdata=False):
    """Gives a VM lumbox properties, the template flag and maybe a userdata entry."""
    config = vm.props["config"]
    fields = dict(config.fields)
    fields["template"] = template
    if userdata:
        fields["extraConfig"] = Array("OptionValue", [
            Data("OptionValue", key="guestinfo.userdata", value="I2Nsb3VkLWNvbmZpZw==")])
    if properties is not None:
        fields["lumboxConfig"] = Data("VmConfigInfo", property=Array("LumboxPropertyInfo",
                                                                     properties),
                                      ipAssignment=Data("LumboxIPAssignmentInfo"),
                                      installBootRequired=False, installBootStopDelay=Int(0))
    out = Data(config.type)
    out.fields = fields
    vm.props["config"] = out
    summary = vm.props["summary"]
    summary.fields["config"].fields["template"] = template


def host_group(name, hosts):
    return Data("ClusterHostGroup", name=name, userCreated=True,
                host=Array("ManagedObjectReference", [h.ref for h in hosts]))


def vm_group(name, vms=()):
    return Data("ClusterVmGroup", name=name, userCreated=True,
                vm=Array("ManagedObjectReference", [v.ref for v in vms]))


def vm_host_rule(key, name, vm_group_, affine=None, anti_affine=None):
    return Data("ClusterVmHostRuleInfo", key=Int(key), enabled=True, name=name,
                mandatory=False, userCreated=True, vmGroupName=vm_group_,
                affineHostGroupName=affine, antiAffineHostGroupName=anti_affine)


def configure(cluster, groups, rules):
    cluster.props["configurationEx"] = Data(
        "ClusterConfigInfoEx", rule=Array("ClusterRuleInfo", rules),
        group=Array("ClusterGroupInfo", groups))


def standalone(b, dc, name):
    """A stand-alone host: its compute resource, the host and the root pool."""
    hosts = b.folder_of(dc, "hostFolder")
    cr = b._entity("ComputeResource", "domain-s", name, hosts, host=refs([]),
                   datastore=refs([]), network=refs([]))
    b.link(hosts.ref, "childEntity", cr.ref)
    pool = b._entity("ResourcePool", "resgroup", "Resources", cr, resourcePool=refs([]),
                     vm=refs([]), owner=cr.ref)
    cr.props["resourcePool"] = pool.ref
    cr.props["summary"] = Data("ComputeResourceSummary", totalCpu=Int(0), totalMemory=Long(0),
                               numCpuCores=Int(0), numCpuThreads=Int(0), effectiveCpu=Int(0),
                               effectiveMemory=Long(0), numHosts=Int(1),
                               numEffectiveHosts=Int(1), overallStatus=GREEN)
    h = b._entity("HostSystem", "host", name, cr, vm=refs([]), datastore=refs([]),
                  network=refs([]))
    b.link(cr.ref, "host", h.ref)
    return cr, h, pool


class Tags:
    """Creates categories and tags in the tagging service and attaches them."""

    def __init__(self, tagging):
        self.t = tagging

    def category(self, name, types):
        return self.t.category("POST", None, None, {"create_spec": {
            "name": name, "description": name, "cardinality": "MULTIPLE",
            "associable_types": types}})

    def tag(self, cid, name, *objs):
        tid = self.t.tag("POST", None, None, {"create_spec": {"name": name,
                                                              "category_id": cid}})
        for o in objs:
            self.t.association("POST", tid, "attach",
                               {"object_id": {"type": o.ref.type, "id": o.ref.value}})
        return tid


def build(server, vms=0):
    b = server.builder
    inv = b.inv
    root = inv.get(inv.root)
    east = b.folder(root, "Region-East", ["Folder", "Datacenter"])
    dc1 = b.datacenter(east, "dc1")
    mydc1 = b.datacenter(root, "mydc1")
    west = b.folder(root, "Region-West", ["Folder", "Datacenter"])
    dc2 = b.datacenter(west, "dc2")

    # dc1: two clusters, one of them in a sub-folder, and a stand-alone host.
    c1 = b.cluster(dc1, "cluster1")
    h = [b.host(c1, "host-%d.east.test" % i) for i in (1, 2, 3)]
    edge = b.folder(b.folder_of(dc1, "hostFolder"), "edge", ["Folder", "ComputeResource"])
    c2 = b.cluster(dc1, "cluster2", edge)
    h += [b.host(c2, "host-%d.east.test" % i) for i in (4, 5)]
    solo, solo_host, solo_pool = standalone(b, dc1, "host-solo.east.test")
    ds_a = b.datastore(dc1, "ds-a", 1024, h[0:2])
    b.datastore(dc1, "ds-b", 1024, h[1:3])
    ds_c = b.datastore(dc1, "ds-c", 2048, h[3:5])
    b.datastore(dc1, "ds <&> 'odd'", 512, h[0:1])
    b.storage_pod(dc1, "pod1", [ds_c])
    b.datastore(dc1, "ds-empty", 64)
    net = b.network(dc1, "VM Network", h[0:3])
    b.network(dc1, "VM Network", h[3:5])
    b.network(dc1, "mgmt", h)
    for sw in ("dvs-a", "dvs-b"):
        d = b.dvs(dc1, sw, h)
        b.portgroup(d, dc1, "pg1", hosts=h)
    b.portgroup(d, dc1, "pg-only", hosts=h)

    rp1 = inv.get(c1.props["resourcePool"])
    p1 = b.pool(rp1, "p1")
    b.pool(p1, "p1a")
    rp2 = inv.get(c2.props["resourcePool"])
    b.pool(rp2, "p2")
    b.pool(solo_pool, "solo-pool")
    vm_folder = b.folder_of(dc1, "vmFolder")
    k8s = b.folder(vm_folder, "k8s", ["Folder", "VirtualMachine", "VirtualApp"])
    b.virtual_app(rp1, vm_folder, "lumbox1")

    meta = {"VERSION": "v1.29.1+orrin.1", "DISTRO_NAME": "zephrin", "DISTRO_VERSION": "6",
            "DISTRO_ARCH": "amd64"}
    machines = {}

    def vm(name, folder=k8s, pool=rp1, host=h[0], on=False, **ova):
        v = b.vm(folder, pool, host, name, datastore=ds_a, network=net, powered_on=on)
        machines[name] = v
        if ova:
            set_ova(v, **ova)
        return v

    vm("zephrin-6-v1.29", properties=ova_properties(meta), template=True)
    vm("zephrin-5-v1.28", properties=ova_properties(
        {"VERSION": "v1.28.4+orrin.2", "DISTRO_NAME": "zephrin", "DISTRO_VERSION": "5",
         "DISTRO_ARCH": "amd64", "VERSION ": "ignored"}))
    vm("node-with-userdata", properties=ova_properties(meta), userdata=True)
    vm("template-with-userdata", properties=ova_properties(meta), template=True,
       userdata=True)
    vm("running-node", on=True, properties=ova_properties(meta))
    vm("other-category", properties=ova_properties(meta, "Something else"), template=True)
    vm("plain-off")
    vm("web/01", on=True, pool=p1, host=h[1])
    vm("db%01", on=True, pool=rp2, host=h[3])
    vm("solo-vm", folder=vm_folder, pool=solo_pool, host=solo_host, on=True)

    # Groups and rules: VM groups tied to host groups, affine or anti-affine.
    configure(c1, [host_group("hg-a", h[0:2]), vm_group("vmg-1", [machines["web/01"]]),
                   host_group("hg-b", h[2:3]), vm_group("vmg-2"), vm_group("vmg-3"),
                   host_group("hg-empty", [])],
              [vm_host_rule(1, "r-affine", "vmg-1", affine="hg-a"),
               vm_host_rule(2, "r-anti", "vmg-2", anti_affine="hg-a"),
               vm_host_rule(3, "r-b", "vmg-3", affine="hg-b"),
               Data("ClusterAffinityRuleSpec", key=Int(4), enabled=True, name="r-vm-vm",
                    vm=Array("ManagedObjectReference", [machines["web/01"].ref]))])
    configure(c2, [host_group("hg-c", h[3:5]), vm_group("vmg-4")],
              [vm_host_rule(1, "r-c", "vmg-4", affine="hg-c")])

    # dc2: one cluster of two hosts.
    c3 = b.cluster(dc2, "cluster3")
    h2 = [b.host(c3, "host-%d.west.test" % i) for i in (1, 2)]
    b.datastore(dc2, "ds-west", 1024, h2)
    b.network(dc2, "VM Network", h2)
    configure(c3, [host_group("hg-w", h2)], [])

    # Regions on the datacenters, zones on clusters and hosts.
    t = Tags(server.rest.tagging)
    region = t.category(REGION, ["Datacenter"])
    t.tag(region, "region-east", dc1)
    t.tag(region, "region-east-2", dc1)
    t.tag(region, "region-west", dc2)
    zone = t.category(ZONE, ["ClusterComputeResource", "HostSystem"])
    t.tag(zone, "zone-a", c1, c2)
    t.tag(zone, "zone-b", c2)
    t.tag(zone, "zone-w", c3)
    t.tag(zone, "zone-mixed", c1, h[3])
    t.tag(zone, "zone-host", h[0], h[4])
    other = t.category("env", ["ClusterComputeResource"])
    t.tag(other, "prod", c1)

    server.rest.apis[SUPERVISOR_CLUSTERS] = [
        {"cluster": c1.ref.value, "cluster_name": "cluster1", "config_status": "RUNNING",
         "kubernetes_status": "READY"}]

    if vms:
        spread(b, vms, [(dc1, [c1, c2]), (dc2, [c3])])
    return {"dc1": dc1, "mydc1": mydc1, "dc2": dc2}


def spread(b, count, places):
    """COUNT VMs round-robin over the clusters of PLACES, each datacenter's in a folder
    per zone cluster ("zones/CLUSTER"); child lists are written once at the end."""
    inv = b.inv
    targets = []
    for dc, clusters in places:
        zones = b.folder(b.folder_of(dc, "vmFolder"), "zones", ["Folder", "VirtualMachine"])
        for c in clusters:
            folder = b.folder(zones, c.name, ["Folder", "VirtualMachine"])
            hosts = [inv.get(r) for r in c.props["host"].items]
            ds = inv.get(hosts[0].props["datastore"].items[0])
            targets.append((folder, inv.get(c.props["resourcePool"]), hosts, ds))
    b.pending = {}
    try:
        for i in range(count):
            folder, pool, hosts, ds = targets[i % len(targets)]
            b.vm(folder, pool, hosts[i % len(hosts)], "zvm-%05d" % i, cpus=1 + i % 4,
                 powered_on=i % 5 != 0, datastore=ds, index=i + 1)
    finally:
        b.flush()
