"""Transfer leases (HttpNfcLease) of exports and imports. A lease starts "initializing"
and becomes "ready" one task step later (or when the control API says), with one device
URL per disk under /folder/nfc/LEASE/, served and received by the transfer files; the
client then reports progress and completes or aborts it."""

import hashlib
import threading

from . import certs
from .inventory import declare
from .wire import Array, Data, Enum, Fault, Int, Long

declare("HttpNfcLease", None, ["initializeProgress", "transferProgress", "mode", "capabilities",
                               "info", "state", "error"])

PREFIX = "/folder/nfc/"
EXPORT_DISK = 1 << 20      # the size of an exported disk: a streamed disk carries only what
                           # is written, which the emulator keeps at this size whatever the capacity


def _state(v):
    return Enum("HttpNfcLeaseState", v)


class Leases:
    def __init__(self, server):
        self.server = server
        self.lock = threading.Lock()
        self.devices = {}      # lease value -> (entity, [device URL records], total KiB)

    def make(self, value, entity, devices, total_kb, mode):
        """The lease VALUE (from new_id("lease")) on ENTITY; ready after one task step
        unless steps are manual."""
        inv = self.server.inventory
        obj = inv.add("HttpNfcLease", value, state=_state("initializing"), initializeProgress=Int(0),
                transferProgress=Int(0), mode=mode,
                capabilities=Data("HttpNfcLeaseCapabilities", pullModeSupported=False,
                                  corsSupported=False))
        with self.lock:
            self.devices[value] = (entity, devices, total_kb)
        interval = self.server.tasks.interval
        if interval and interval > 0:
            t = threading.Timer(interval, self.ready, (value,))
            t.daemon = True
            t.start()
        return obj.ref

    def url(self, lease, name):
        scheme = "https" if self.server.tls else "http"
        return "%s://*%s%s/%s" % (scheme, PREFIX, lease, name)

    def thumbprint(self):
        pem = self.server.cert_pem
        return certs.thumbprint(pem, "sha1") if pem else None

    def ready(self, value):
        inv = self.server.inventory
        with inv.lock:
            obj = inv.objects.get(value)
            if obj is None or obj.props["state"].value != "initializing":
                return
            with self.lock:
                entity, devices, total_kb = self.devices[value]
            info = Data("HttpNfcLeaseInfo", lease=obj.ref, entity=entity,
                        deviceUrl=Array("HttpNfcLeaseDeviceUrl", devices),
                        totalDiskCapacityInKB=Long(total_kb), leaseTimeout=Int(300))
            inv.set(obj.ref, "info", info)
            inv.set(obj.ref, "initializeProgress", Int(100))
            inv.set(obj.ref, "state", _state("ready"))

    def end(self, value, state, fault=None):
        inv = self.server.inventory
        with inv.lock:
            ref = inv.objects[value].ref
            if fault is not None:
                inv.set(ref, "error", fault)
            inv.set(ref, "state", _state(state))

    def control(self, verb, rest, data):
        """POST /_control/leases/ID {"state": "ready"|"done"|"error", "fault", "message"}."""
        from .tasks import fault_of
        if verb != "POST" or len(rest) != 1 or rest[0] not in self.devices:
            return 404, {"error": "no lease endpoint %s %s" % (verb, "/".join(rest))}
        d = data or {}
        state = d.get("state", "ready")
        if state == "ready":
            self.ready(rest[0])
        elif state in ("done", "error", "initializing"):
            fault = fault_of(d).localized() if d.get("fault") else None
            self.end(rest[0], state, fault)
        else:
            return 400, {"error": "unknown lease state %r" % state}
        return 200, {"state": self.server.inventory.objects[rest[0]].props["state"].value}


def _lease(call, *states):
    obj = call.server.inventory.must(call.this)
    got = obj.props["state"].value
    if states and got not in states:
        raise Fault("InvalidState", "The operation is not allowed in the current state (%s)."
                    % got)
    return obj


def _disks(vm):
    """Export sizes of a machine's disks (at most EXPORT_DISK each); one disk when it lists none."""
    cfg = vm.props.get("config")
    hw = cfg.get("hardware") if cfg is not None else None
    devices = hw.get("device") if hw is not None else None
    items = devices.items if isinstance(devices, Array) else (devices or [])
    out = []
    for d in items:
        if isinstance(d, Data) and d.type == "VirtualDisk":
            cap = d.get("capacityInBytes")
            out.append(min(cap.value, EXPORT_DISK) if cap is not None else EXPORT_DISK)
    return out or [EXPORT_DISK]


def _export(call, vm):
    server = call.server
    leases = server.leases
    lease_value = server.inventory.new_id("lease")
    devices = []
    total = 0
    for i, size in enumerate(_disks(vm)):
        name = "%s-disk-%d.vdisk" % (vm.name or vm.ref.value, i)
        url = leases.url(lease_value, name)
        server.files.register(PREFIX + lease_value + "/" + name, size, seed=i + 1)
        devices.append(Data("HttpNfcLeaseDeviceUrl", key="/%s/VirtualLsiLogicController0:%d" % (
            vm.ref.value, i), importKey="", url=url, sslThumbprint=leases.thumbprint(),
            disk=True, targetId=name, fileSize=Long(size)))
        total += size // 1024
    return leases.make(lease_value, vm.ref, devices, total, "push")


def export_vm(call):
    vm = call.server.inventory.must(call.this)
    runtime = vm.props.get("runtime")
    state = runtime.get("powerState").value if runtime is not None else "poweredOff"
    if state != "poweredOff":
        raise Fault("InvalidPowerState", "The virtual machine must be powered off to export.",
                    requestedState=Enum("VirtualMachinePowerState", "poweredOff"),
                    existingState=Enum("VirtualMachinePowerState", state))
    return _export(call, vm)


def export_snapshot(call):
    inv = call.server.inventory
    snap = inv.must(call.this)
    vm = inv.get(snap.props.get("vm")) if snap.props.get("vm") is not None else None
    return _export(call, vm or snap)


def import_lumbox(call):
    """Makes the machine of a VirtualMachineImportSpec (powered off) and a lease with one
    device URL per disk of its configSpec, the import key "/NAME/disk-I"."""
    server = call.server
    inv = server.inventory
    pool = inv.must(call.this)
    spec = call.args.one("spec")
    config = spec.one("configSpec") if spec is not None else None
    if config is None:
        raise Fault("InvalidArgument", "The import spec has no configSpec.",
                    invalidProperty="spec")
    name = config.str("name") or "imported"
    folder_ref = call.args.ref("folder")
    if folder_ref is not None:
        folder = inv.must(folder_ref)
    else:
        dc = pool
        while dc is not None and dc.ref.type != "Datacenter":
            dc = inv.get(dc.props.get("parent"))
        if dc is None:
            raise Fault("InvalidArgument", "No folder for the machine.", invalidProperty="folder")
        folder = inv.get(dc.props["vmFolder"])
    host_ref = call.args.ref("host")
    host = inv.must(host_ref) if host_ref is not None else None
    vm = server.builder.vm(folder, pool, host, name, powered_on=False)
    leases = server.leases
    lease_value = inv.new_id("lease")
    devices = []
    disks = [c for c in config.all("deviceChange")
             if c.one("device") is not None and c.one("device").type == "VirtualDisk"]
    total = 0
    for i, change in enumerate(disks):
        key = "/%s/disk-%d" % (name, i)
        devices.append(Data("HttpNfcLeaseDeviceUrl", key=key, importKey=key,
                            url=leases.url(lease_value, "disk-%d.vdisk" % i),
                            sslThumbprint=leases.thumbprint(), disk=True, fileSize=Long(0)))
        total += change.one("device").int("capacityInKB", 0) or 0
    return leases.make(lease_value, vm.ref, devices, total, "push")


def complete(call):
    _lease(call, "ready")
    call.server.leases.end(call.this.value, "done")


def abort(call):
    _lease(call, "initializing", "ready")
    given = call.args.one("fault")
    inner = given.one("fault") if given is not None else None
    fault = Data("LocalizedMethodFault", fault=Data(inner.type if inner is not None and inner.type
                                                    else "RequestCanceled"),
                 localizedMessage=given.str("localizedMessage", "") if given is not None else
                 "The operation was canceled by the user.")
    call.server.leases.end(call.this.value, "error", fault)


def progress(call):
    _lease(call, "ready")
    call.server.inventory.set(call.this, "transferProgress", Int(call.args.int("percent", 0)))


def manifest(call):
    obj = _lease(call, "ready")
    files = call.server.files
    out = []
    for d in obj.props["info"].get("deviceUrl").items:
        path = PREFIX + call.this.value + "/" + d.get("url").rsplit("/", 1)[-1]
        got = files.pieces(path)
        h = hashlib.sha1()
        size = 0
        if got is not None:
            size = got[0]
            for p in got[1]:
                h.update(p)
        out.append(Data("HttpNfcLeaseManifestEntry", key=d.get("key"), sha1=h.hexdigest(),
                        checksum=h.hexdigest(), checksumType="sha1", size=Long(size), disk=True,
                        capacity=Long(size), populatedSize=Long(size)))
    return out


METHODS = {
    "ExportVm": ("VirtualMachine", export_vm),
    "ExportSnapshot": ("VirtualMachineSnapshot", export_snapshot),
    "ImportLumbox": ("ResourcePool", import_lumbox),
    "HttpNfcLeaseComplete": ("HttpNfcLease", complete),
    "HttpNfcLeaseAbort": ("HttpNfcLease", abort),
    "HttpNfcLeaseProgress": ("HttpNfcLease", progress),
    "HttpNfcLeaseGetManifest": ("HttpNfcLease", manifest),
}
