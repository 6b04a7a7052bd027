"""The managers of each host, reached through its `configManager`: network system and
virtual NIC manager, storage system, certificate manager, firewall, services, date and
time, local accounts, the storage-cluster systems, the datastore system and the advanced
options. Each host gets its own set when it is built; a test takes one away by unsetting
its `configManager` member through the control API."""

import datetime
import json

from .inventory import TYPES, declare
from .tasks import task_method
from .wire import Array, Data, Enum, Fault, Int, Long, Ref

# type -> (base, own properties)
MANAGER_TYPES = {
    "HostNetworkSystem": ("ExtensibleManagedObject", [
        "capabilities", "networkInfo", "offloadCapabilities", "networkConfig", "dnsConfig",
        "ipRouteConfig", "consoleIpRouteConfig"]),
    "HostStorageSystem": ("ExtensibleManagedObject", [
        "storageDeviceInfo", "fileSystemVolumeInfo", "systemFile", "multipathStateInfo"]),
    "HostFirewallSystem": ("ExtensibleManagedObject", ["firewallInfo"]),
    "HostServiceSystem": ("ExtensibleManagedObject", ["serviceInfo"]),
    "HostDateTimeSystem": (None, ["dateTimeInfo"]),
    "HostLocalAccountManager": (None, []),
    "HostCertificateManager": (None, ["certificateInfo"]),
    "HostVirtualNicManager": ("ExtensibleManagedObject", ["info"]),
    "HostDorselSystem": (None, ["config"]),
    "HostDorselInternalSystem": (None, []),
    "HostDatastoreSystem": (None, ["datastore", "capabilities"]),
}

# configManager member -> (managed-object type, id prefix), in the record's member order.
MEMBERS = [
    ("datastoreSystem", "HostDatastoreSystem", "datastoreSystem"),
    ("storageSystem", "HostStorageSystem", "storageSystem"),
    ("networkSystem", "HostNetworkSystem", "networkSystem"),
    ("virtualNicManager", "HostVirtualNicManager", "virtualNicManager"),
    ("serviceSystem", "HostServiceSystem", "serviceSystem"),
    ("firewallSystem", "HostFirewallSystem", "firewallSystem"),
    ("advancedOption", "OptionManager", "advancedOption"),
    ("dateTimeSystem", "HostDateTimeSystem", "dateTimeSystem"),
    ("dorselSystem", "HostDorselSystem", "dorselSystem"),
    ("accountManager", "HostLocalAccountManager", "accountManager"),
    ("dorselInternalSystem", "HostDorselInternalSystem", "dorselInternalSystem"),
    ("certificateManager", "HostCertificateManager", "certificateManager"),
]

PORT = "DorselHostConfigInfoNetworkInfoPortConfig"
SERVICE_ACCOUNT_MANAGER = Ref("HostLocalAccountManager", "localAccountManager")
VNIC_KEY = "key-tarn.host.VirtualNic-%s"
DISK = "/ornex/devices/disks/naa.60a0b1cf00000001"
DISK_UUID = "02000000006a0b1cf00000001566972747561"
LUN_UUID = "02000100006a0b1cf00000002566972747561"
VOLUME_UUID = "5f1e7c4a-0b2c3d4e-5f60-0a0b1c000001"


def install_server(server):
    """Declares the manager types, adds their methods and names the service content's
    account manager."""
    server.methods.update(METHODS)
    for t, (base, props) in MANAGER_TYPES.items():
        if t not in TYPES:
            declare(t, base, props)
    fields = dict(server.content.fields)
    fields["accountManager"] = SERVICE_ACCOUNT_MANAGER
    from .content import ORDER
    server.content.fields = {k: fields[k] for k in ORDER if k in fields} | \
        {k: v for k, v in fields.items() if k not in ORDER}
    server.inventory.add(SERVICE_ACCOUNT_MANAGER.type, SERVICE_ACCOUNT_MANAGER.value)
    _state(server.inventory, SERVICE_ACCOUNT_MANAGER)["users"] = {}


def _state(inv, ref):
    """The emulator's own bookkeeping of one manager (what no property shows)."""
    store = inv.__dict__.setdefault("host_managers", {})
    return store.setdefault(ref.value, {})


def _vnic(device, portgroup, ip, mac):
    return Data("HostVirtualNic", device=device, key=VNIC_KEY % device, portgroup=portgroup,
                spec=Data("HostVirtualNicSpec",
                          ip=Data("HostIpConfig", dhcp=False, ipAddress=ip,
                                  subnetMask="255.255.255.0"),
                          mac=mac, mtu=Int(1500)))


def _net_config(nic_type, multi, vnics, selected):
    return Data("VirtualNicManagerNetConfig", nicType=nic_type, multiSelectAllowed=multi,
                candidateVnic=Array("HostVirtualNic", vnics),
                selectedVnic=Array("string", [VNIC_KEY % d for d in selected]))


def install_host(inv, host):
    """Gives a new host its managers and the properties that name them."""
    n = host.ref.value
    octet = int(n.rsplit("-", 1)[-1]) if n.rsplit("-", 1)[-1].isdigit() else 1
    refs = {}
    for member, type_, prefix in MEMBERS:
        r = Ref(type_, "%s-%s" % (prefix, n))
        inv.add(type_, r.value)
        refs[member] = r
    host.props["configManager"] = Data("HostConfigManager", **refs)
    vnic0 = _vnic("vnic0", "Management Network", "10.1.0.%d" % octet, "02:00:00:00:00:%02x" % octet)
    vnic1 = _vnic("vnic1", "hoplane", "10.2.0.%d" % octet, "02:00:00:00:01:%02x" % octet)
    vnic2 = _vnic("vnic2", "dorsel", "10.3.0.%d" % octet, "02:00:00:00:02:%02x" % octet)
    info = Data("HostVirtualNicManagerInfo", netConfig=Array("VirtualNicManagerNetConfig", [
        _net_config("management", True, [vnic0, vnic1, vnic2], ["vnic0"]),
        _net_config("hoplane", True, [vnic0, vnic1, vnic2], ["vnic1"]),
        _net_config("dorsel", True, [vnic0, vnic1, vnic2], ["vnic2"])]))
    host.props["config"] = Data("HostConfigInfo", host=host.ref, virtualNicManagerInfo=info)
    summary = host.props.get("summary")
    if isinstance(summary, Data) and isinstance(summary.get("config"), Data):
        summary.get("config").fields["sslThumbprint"] = ":".join(
            "%02X" % ((octet * 7 + i) % 256) for i in range(20))
    now = datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc)

    def props(member, **values):
        inv.get(refs[member]).props.update(values)

    props("virtualNicManager", info=info)
    props("networkSystem", networkInfo=Data("HostNetworkInfo"))
    st = _state(inv, refs["networkSystem"])
    st.update(vswitch={"vSwitch0"}, portgroup={"Management Network": "vSwitch0",
                                                "hoplane": "vSwitch0", "dorsel": "vSwitch0"},
              vnic={"vnic0": "Management Network", "vnic1": "hoplane", "vnic2": "dorsel"},
              consoleVnic={}, pnic=["pnic0", "pnic1"], next=3)
    _state(inv, refs["storageSystem"]).update(
        disks={DISK: _partition_info(DISK)}, ssd=set(), local=set(), luns={LUN_UUID},
        volumes={VOLUME_UUID})
    props("certificateManager", certificateInfo=Data(
        "HostCertificateManagerCertificateInfo",
        issuer="CN=Pellora Certificate Authority,O=Pellora,C=US",
        notBefore=now, notAfter=now + datetime.timedelta(days=365),
        subject="CN=%s,OU=Hypervisors,O=Pellora" % (host.name or n), status="good"))
    _state(inv, refs["certificateManager"]).update(
        cert=None, ca=["-----BEGIN CERTIFICATE-----\nCA1\n-----END CERTIFICATE-----\n"],
        crl=[])
    props("firewallSystem", firewallInfo=Data(
        "HostFirewallInfo",
        defaultPolicy=Data("HostFirewallDefaultPolicy", incomingBlocked=True,
                           outgoingBlocked=True),
        ruleset=Array("HostFirewallRuleset", [
            _ruleset("sshServer", "SSH Server", True, "TSM-SSH"),
            _ruleset("ntpClient", "NTP Client", False, "ntpd")])))
    props("serviceSystem", serviceInfo=Data("HostServiceInfo", service=Array("HostService", [
        _service("TSM-SSH", "SSH", False, "off", "sshServer"),
        _service("ntpd", "NTP Daemon", True, "on", "ntpClient")])))
    props("dateTimeSystem", dateTimeInfo=Data(
        "HostDateTimeInfo",
        timeZone=Data("HostDateTimeSystemTimeZone", key="UTC", name="UTC",
                      description="UTC", gmtOffset=Int(0)),
        ntpConfig=Data("HostNtpConfig", server=Array("string", ["pool.ntp.example.test"]))))
    _state(inv, refs["dateTimeSystem"])["offset"] = 0.0
    _state(inv, refs["accountManager"])["users"] = {"root": "root"}
    port = Data("DorselHostConfigInfoNetworkInfoPortConfig",
                ipConfig=Data("DorselHostIpConfig", upstreamIpAddress="224.1.2.3",
                              downstreamIpAddress="224.2.3.4"),
                device="vnic2")
    props("dorselSystem", config=Data(
        "DorselHostConfigInfo", enabled=True, hostSystem=host.ref,
        clusterInfo=Data("DorselHostConfigInfoClusterInfo", uuid="52ad0000-cluster",
                         nodeUuid="5f1e0000-node-%s" % n),
        networkInfo=Data("DorselHostConfigInfoNetworkInfo", port=Array(PORT, [port]))))
    _state(inv, refs["dorselInternalSystem"])["objects"] = {
        "8d3b0000-0001": {"Object type": "vdisk", "Object class": "vdisk",
                          "Object size": "10737418240",
                          "Object path": "/ornex/volumes/dorselDatastore/web-01/web-01.vdisk",
                          "User friendly name": "web-01.vdisk"},
        "8d3b0000-0002": {"Object type": "vmnamespace", "Object class": "vmnamespace",
                          "Object size": "273804165120", "Object path": "",
                          "User friendly name": "web-01"},
    }
    props("advancedOption", setting=Array("OptionValue", [
        Data("OptionValue", key="Net.TcpipHeapSize", value=Int(32))]))


def _ruleset(key, label, enabled, service):
    return Data("HostFirewallRuleset", key=key, label=label, required=False, rule=Array(
        "HostFirewallRule", [Data("HostFirewallRule", port=Int(22 if key == "sshServer" else 123),
                                  direction=Enum("HostFirewallRuleDirection", "inbound"),
                                  protocol="tcp" if key == "sshServer" else "udp")]),
        service=service, enabled=enabled,
        allowedHosts=Data("HostFirewallRulesetIpList", allIp=True))


def _service(key, label, running, policy, ruleset):
    return Data("HostService", key=key, label=label, required=False, uninstallable=False,
                running=running, ruleset=Array("string", [ruleset]), policy=policy)


def _partition_info(device, spec=None):
    return Data("HostDiskPartitionInfo", deviceName=device,
                spec=spec or Data("HostDiskPartitionSpec", partitionFormat="gpt",
                                  totalSectors=Long(209715200), partition=[]),
                layout=Data("HostDiskPartitionLayout",
                            total=Data("HostDiskDimensionsLba", blockSize=Int(512),
                                       block=Long(209715200)), partition=[]))


def data_of(node):
    """A request value kept as a record: members by name (several: a list), references
    as references, the rest as text."""
    if node is None:
        return None
    if not node.members:
        if "type" in node.attrs:
            return Ref(node.attrs["type"], (node.text or "").strip())
        return node.text or ""
    out = Data(node.type or "DynamicData")
    for k, items in node.members.items():
        vals = [data_of(x) for x in items]
        out.fields[k] = vals[0] if len(vals) == 1 else vals
    return out


def _obj(call):
    return call.server.inventory.must(call.this)


def _mine(call):
    return _state(call.server.inventory, call.this)


def _not_found(what, name):
    return Fault("NotFound", "The %s '%s' was not found." % (what, name))


# --- network system

def _need(table, key, what):
    if key not in table:
        raise _not_found(what, key)


def add_virtual_switch(call):
    st = _mine(call)
    name = call.args.str("vswitchName", "")
    if name in st["vswitch"]:
        raise Fault("AlreadyExists", "The virtual switch '%s' already exists." % name, name=name)
    st["vswitch"].add(name)


def remove_virtual_switch(call):
    st = _mine(call)
    name = call.args.str("vswitchName", "")
    _need(st["vswitch"], name, "virtual switch")
    st["vswitch"].discard(name)


def update_virtual_switch(call):
    _need(_mine(call)["vswitch"], call.args.str("vswitchName", ""), "virtual switch")


def add_port_group(call):
    st = _mine(call)
    spec = call.args.one("portgrp")
    name = spec.str("name", "") if spec is not None else ""
    if name in st["portgroup"]:
        raise Fault("AlreadyExists", "The port group '%s' already exists." % name, name=name)
    switch = spec.str("vswitchName", "") if spec is not None else ""
    _need(st["vswitch"], switch, "virtual switch")
    st["portgroup"][name] = switch


def remove_port_group(call):
    st = _mine(call)
    name = call.args.str("pgName", "")
    _need(st["portgroup"], name, "port group")
    del st["portgroup"][name]


def update_port_group(call):
    _need(_mine(call)["portgroup"], call.args.str("pgName", ""), "port group")


def _add_nic(table, prefix):
    def handler(call):
        st = _mine(call)
        pg = call.args.str("portgroup", "")
        _need(st["portgroup"], pg, "port group")
        device = "%s%d" % (prefix, st["next"])
        st["next"] += 1
        st[table][device] = pg
        return device
    return handler


def _nic_named(table):
    def handler(call):
        _need(_mine(call)[table], call.args.str("device", ""), "virtual NIC")
    return handler


def _remove_nic(table):
    def handler(call):
        st = _mine(call)
        device = call.args.str("device", "")
        _need(st[table], device, "virtual NIC")
        del st[table][device]
    return handler


def query_network_hint(call):
    pnics = _mine(call)["pnic"]
    wanted = call.args.strs("device") or pnics
    return [Data("PhysicalNicHintInfo", device=d) for d in wanted if d in pnics]


def update_physical_nic_link_speed(call):
    _need(_mine(call)["pnic"], call.args.str("device", ""), "physical NIC")


def _keep(prop):
    def handler(call):
        call.server.inventory.set(call.this, prop, data_of(call.args.one("config")))
    return handler


def update_network_config(call):
    st = _mine(call)
    config = call.args.one("config")
    added = []
    for nic in (config.all("vnic") if config is not None else []):
        if nic.str("changeOperation") == "add":
            added.append("vnic%d" % st["next"])
            st["vnic"][added[-1]] = nic.str("portgroup", "")
            st["next"] += 1
    return Data("HostNetworkConfigResult", vnicDevice=added, consoleVnicDevice=[])


def nothing(call):
    return None


# --- virtual NIC manager

def _choose(select):
    def handler(call):
        inv = call.server.inventory
        nic_type = call.args.str("nicType", "")
        device = call.args.str("device", "")
        info = _obj(call).props["info"]
        for nc in info.fields["netConfig"].items:
            if nc.get("nicType") != nic_type:
                continue
            if not any(v.get("device") == device for v in nc.get("candidateVnic").items):
                raise Fault("InvalidArgument", "%s is no candidate for %s." % (device, nic_type),
                            invalidProperty="device")
            key = VNIC_KEY % device
            keys = [k for k in nc.get("selectedVnic").items if k != key]
            nc.fields["selectedVnic"] = Array("string", keys + ([key] if select else []))
            inv.touch()
            return None
        raise Fault("InvalidArgument", "Unknown NIC type %s." % nic_type,
                    invalidProperty="nicType")
    return handler


# --- storage system

def retrieve_disk_partition_info(call):
    disks = _mine(call)["disks"]
    return [disks[p] for p in call.args.strs("devicePath") if p in disks]


def compute_disk_partition_info(call):
    device = call.args.str("devicePath", "")
    _need(_mine(call)["disks"], device, "disk")
    layout = data_of(call.args.one("layout"))
    fmt = call.args.str("partitionFormat") or "gpt"
    total = layout.get("total") if isinstance(layout, Data) else None
    sectors = total.get("block", "0") if isinstance(total, Data) else "0"
    return Data("HostDiskPartitionInfo", deviceName=device,
                spec=Data("HostDiskPartitionSpec", partitionFormat=fmt,
                          totalSectors=Long(int(sectors or 0)), partition=[]),
                layout=layout)


def update_disk_partitions(call):
    disks = _mine(call)["disks"]
    device = call.args.str("devicePath", "")
    _need(disks, device, "disk")
    disks[device] = _partition_info(device, data_of(call.args.one("spec")))


def _mark(kind, on):
    def effect(call):
        uuid = call.args.str("scsiDiskUuid", "")
        if uuid != DISK_UUID:
            raise _not_found("disk", uuid)
        st = _mine(call)

        def done(task):
            (st[kind].add if on else st[kind].discard)(uuid)
        return done
    return effect


def attach_scsi_lun(call):
    _need(_mine(call)["luns"], call.args.str("lunUuid", ""), "logical unit")


def query_unresolved_volumes(call):
    return [Data("HostUnresolvedOrnexVolume", extent=[], ornexLabel="datastore-old",
                 ornexUuid=VOLUME_UUID, totalBlocks=Int(102400),
                 resolveStatus=Data("HostUnresolvedOrnexVolumeResolveStatus", resolvable=True))]


def unmount_volume(call):
    st = _mine(call)
    uuid = call.args.str("ornexUuid", "")
    _need(st["volumes"], uuid, "volume")
    st["volumes"].discard(uuid)


# --- certificate manager

def _csr(subject):
    return ("-----BEGIN CERTIFICATE REQUEST-----\n%s\n-----END CERTIFICATE REQUEST-----\n"
            % subject)


def generate_csr(call):
    host = call.server.inventory.get(_host_of(call))
    use_ip = call.args.bool("useIpAddressAsCommonName", False)
    return _csr("CN=" + ("10.1.0.1" if use_ip else (host.name if host else "host")))


def generate_csr_by_dn(call):
    return _csr(call.args.str("distinguishedName", ""))


def _host_of(call):
    for obj in call.server.inventory.objects.values():
        cm = obj.props.get("configManager")
        if isinstance(cm, Data) and call.this in cm.fields.values():
            return obj.ref
    return None


def install_server_certificate(call):
    cert = call.args.str("cert", "")
    if "BEGIN CERTIFICATE" not in cert:
        raise Fault("InvalidArgument", "The certificate is not PEM.", invalidProperty="cert")
    _mine(call)["cert"] = cert


def replace_ca(call):
    st = _mine(call)
    st["ca"] = call.args.strs("caCert")
    st["crl"] = call.args.strs("caCrl")


# --- firewall and services

def _entry(call, prop, list_name, key):
    obj = _obj(call)
    for item in obj.props[prop].fields[list_name].items:
        if item.get("key") == key:
            return item
    raise _not_found(list_name, key)


def _ruleset_enabled(on):
    def handler(call):
        _entry(call, "firewallInfo", "ruleset", call.args.str("id", "")).fields["enabled"] = on
        call.server.inventory.touch()
    return handler


def _service_running(on):
    def handler(call):
        _entry(call, "serviceInfo", "service", call.args.str("id", "")).fields["running"] = on
        call.server.inventory.touch()
    return handler


def update_service_policy(call):
    policy = call.args.str("policy", "")
    if policy not in ("on", "off", "automatic"):
        raise Fault("InvalidArgument", "Unknown policy %s." % policy, invalidProperty="policy")
    _entry(call, "serviceInfo", "service", call.args.str("id", "")).fields["policy"] = policy
    call.server.inventory.touch()


# --- date and time

def _now(call):
    return call.server.clock.now() + _mine(call).get("offset", 0.0)


def query_date_time(call):
    return datetime.datetime.fromtimestamp(_now(call), datetime.timezone.utc)


def update_date_time(call):
    text = (call.args.str("dateTime", "") or "").strip().replace("Z", "+00:00")
    try:
        when = datetime.datetime.fromisoformat(text)
    except ValueError:
        raise Fault("InvalidArgument", "The time %r is not a point in time." % text,
                    invalidProperty="dateTime")
    _mine(call)["offset"] = when.timestamp() - call.server.clock.now()


def update_date_time_config(call):
    info = _obj(call).props["dateTimeInfo"]
    config = data_of(call.args.one("config"))
    if isinstance(config, Data):
        for k in ("ntpConfig", "ptpConfig"):
            if config.get(k) is not None:
                info.fields[k] = config.get(k)
    call.server.inventory.touch()


# --- accounts

def _user(call):
    node = call.args.one("user")
    if node is None or node.type not in ("HostAccountSpec", "HostPosixAccountSpec"):
        raise Fault("InvalidArgument", "The user spec names no account-spec type.",
                    invalidProperty="user")
    return node.str("id", "")


def create_user(call):
    users = _mine(call)["users"]
    name = _user(call)
    if name in users:
        raise Fault("AlreadyExists", "The user '%s' already exists." % name, name=name)
    users[name] = name


def update_user(call):
    name = _user(call)
    if name not in _mine(call)["users"]:
        raise Fault("UserNotFound", "The user '%s' does not exist." % name, principal=name,
                    unresolved=True)


def remove_user(call):
    users = _mine(call)["users"]
    name = call.args.str("userName", "")
    if name not in users:
        raise Fault("UserNotFound", "The user '%s' does not exist." % name, principal=name,
                    unresolved=True)
    del users[name]


# --- storage-cluster systems

def _update_dorsel(call):
    given = data_of(call.args.one("config"))

    def effect(task):
        inv = call.server.inventory
        obj = inv.get(call.this)
        if obj is None or not isinstance(given, Data):
            return
        merged = Data("DorselHostConfigInfo")
        merged.fields = dict(obj.props["config"].fields)
        for k, v in given.fields.items():
            # An empty record arrives as an empty element.
            merged.fields[k] = v if k != "networkInfo" or isinstance(v, Data) else \
                Data("DorselHostConfigInfoNetworkInfo")
        net = merged.fields.get("networkInfo")
        if isinstance(net, Data):
            ports = net.get("port")
            ports = ports if isinstance(ports, list) else [ports] if ports is not None else []
            net.fields["port"] = Array(PORT, ports)
        inv.set(call.this, "config", merged)
    return effect


def query_object_uuids(call):
    objects = _mine(call)["objects"]
    wanted = call.args.strs("uuids")
    got = [u for u in (wanted or list(objects)) if u in objects]
    limit = call.args.int("limit", 0)
    return got[:limit] if limit > 0 else got


def get_ext_attrs(call):
    objects = _mine(call)["objects"]
    return json.dumps({u: objects[u] for u in call.args.strs("uuids") if u in objects})


def delete_objects(call):
    objects = _mine(call)["objects"]
    out = []
    for u in call.args.strs("uuids"):
        if objects.pop(u, None) is not None:
            out.append(Data("HostDorselInternalSystemDeleteDorselObjectsResult", uuid=u,
                            success=True))
        else:
            out.append(Data("HostDorselInternalSystemDeleteDorselObjectsResult", uuid=u,
                            success=False, failureReason=[
                                Data("LocalizableMessage", key="notFound",
                                     message="Object %s not found" % u)]))
    return out


# --- host tasks

def _host_runtime(member, value):
    def make(call):
        def effect(task):
            inv = call.server.inventory
            if inv.get(call.this) is not None:
                inv.set(call.this, "runtime." + member, value)
        return effect
    return make


METHODS = {
    "AddVirtualSwitch": ("HostNetworkSystem", add_virtual_switch),
    "RemoveVirtualSwitch": ("HostNetworkSystem", remove_virtual_switch),
    "UpdateVirtualSwitch": ("HostNetworkSystem", update_virtual_switch),
    "AddPortGroup": ("HostNetworkSystem", add_port_group),
    "RemovePortGroup": ("HostNetworkSystem", remove_port_group),
    "UpdatePortGroup": ("HostNetworkSystem", update_port_group),
    "AddVirtualNic": ("HostNetworkSystem", _add_nic("vnic", "vnic")),
    "AddServiceConsoleVirtualNic": ("HostNetworkSystem", _add_nic("consoleVnic", "vcon")),
    "RemoveVirtualNic": ("HostNetworkSystem", _remove_nic("vnic")),
    "RemoveServiceConsoleVirtualNic": ("HostNetworkSystem", _remove_nic("consoleVnic")),
    "UpdateVirtualNic": ("HostNetworkSystem", _nic_named("vnic")),
    "UpdateServiceConsoleVirtualNic": ("HostNetworkSystem", _nic_named("consoleVnic")),
    "RestartServiceConsoleVirtualNic": ("HostNetworkSystem", _nic_named("consoleVnic")),
    "QueryNetworkHint": ("HostNetworkSystem", query_network_hint),
    "RefreshNetworkSystem": ("HostNetworkSystem", nothing),
    "UpdateConsoleIpRouteConfig": ("HostNetworkSystem", _keep("consoleIpRouteConfig")),
    "UpdateDnsConfig": ("HostNetworkSystem", _keep("dnsConfig")),
    "UpdateIpRouteConfig": ("HostNetworkSystem", _keep("ipRouteConfig")),
    "UpdateIpRouteTableConfig": ("HostNetworkSystem", nothing),
    "UpdateNetworkConfig": ("HostNetworkSystem", update_network_config),
    "UpdatePhysicalNicLinkSpeed": ("HostNetworkSystem", update_physical_nic_link_speed),
    "SelectVnicForNicType": ("HostVirtualNicManager", _choose(True)),
    "DeselectVnicForNicType": ("HostVirtualNicManager", _choose(False)),
    "RetrieveDiskPartitionInfo": ("HostStorageSystem", retrieve_disk_partition_info),
    "ComputeDiskPartitionInfo": ("HostStorageSystem", compute_disk_partition_info),
    "UpdateDiskPartitions": ("HostStorageSystem", update_disk_partitions),
    "RescanAllHba": ("HostStorageSystem", nothing),
    "RefreshStorageSystem": ("HostStorageSystem", nothing),
    "RescanOrnex": ("HostStorageSystem", nothing),
    "MarkAsSsd_Task": ("HostStorageSystem", task_method("MarkAsSsd_Task", _mark("ssd", True))),
    "MarkAsNonSsd_Task": ("HostStorageSystem",
                          task_method("MarkAsNonSsd_Task", _mark("ssd", False))),
    "MarkAsLocal_Task": ("HostStorageSystem",
                         task_method("MarkAsLocal_Task", _mark("local", True))),
    "MarkAsNonLocal_Task": ("HostStorageSystem",
                            task_method("MarkAsNonLocal_Task", _mark("local", False))),
    "AttachScsiLun": ("HostStorageSystem", attach_scsi_lun),
    "QueryUnresolvedOrnexVolume": ("HostStorageSystem", query_unresolved_volumes),
    "UnmountOrnexVolume": ("HostStorageSystem", unmount_volume),
    "GenerateCertificateSigningRequest": ("HostCertificateManager", generate_csr),
    "GenerateCertificateSigningRequestByDn": ("HostCertificateManager", generate_csr_by_dn),
    "InstallServerCertificate": ("HostCertificateManager", install_server_certificate),
    "ListCACertificates": ("HostCertificateManager", lambda call: _mine(call)["ca"]),
    "ListCACertificateRevocationLists": ("HostCertificateManager",
                                         lambda call: _mine(call)["crl"]),
    "ReplaceCACertificatesAndCRLs": ("HostCertificateManager", replace_ca),
    "EnableRuleset": ("HostFirewallSystem", _ruleset_enabled(True)),
    "DisableRuleset": ("HostFirewallSystem", _ruleset_enabled(False)),
    "RefreshFirewall": ("HostFirewallSystem", nothing),
    "StartService": ("HostServiceSystem", _service_running(True)),
    "StopService": ("HostServiceSystem", _service_running(False)),
    "RestartService": ("HostServiceSystem", _service_running(True)),
    "UpdateServicePolicy": ("HostServiceSystem", update_service_policy),
    "QueryDateTime": ("HostDateTimeSystem", query_date_time),
    "UpdateDateTime": ("HostDateTimeSystem", update_date_time),
    "UpdateDateTimeConfig": ("HostDateTimeSystem", update_date_time_config),
    "CreateUser": ("HostLocalAccountManager", create_user),
    "UpdateUser": ("HostLocalAccountManager", update_user),
    "RemoveUser": ("HostLocalAccountManager", remove_user),
    "UpdateDorsel_Task": ("HostDorselSystem", task_method("UpdateDorsel_Task", _update_dorsel)),
    "QueryDorselObjectUuidsByFilter": ("HostDorselInternalSystem", query_object_uuids),
    "GetDorselObjExtAttrs": ("HostDorselInternalSystem", get_ext_attrs),
    "DeleteDorselObjects": ("HostDorselInternalSystem", delete_objects),
    "DisconnectHost_Task": ("HostSystem", task_method(
        "DisconnectHost_Task", _host_runtime("connectionState",
                                             Enum("HostSystemConnectionState", "disconnected")))),
    "ReconnectHost_Task": ("HostSystem", task_method(
        "ReconnectHost_Task", _host_runtime("connectionState",
                                            Enum("HostSystemConnectionState", "connected")))),
    "EnterMaintenanceMode_Task": ("HostSystem", task_method(
        "EnterMaintenanceMode_Task", _host_runtime("inMaintenanceMode", True))),
    "ExitMaintenanceMode_Task": ("HostSystem", task_method(
        "ExitMaintenanceMode_Task", _host_runtime("inMaintenanceMode", False))),
}
