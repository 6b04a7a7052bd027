"""Virtual-machine hardware: the devices a new machine starts with, device changes of
ReconfigVM_Task (add, edit, remove, with server keys and unit numbers), boot options,
and disks attached or detached by their identifier."""

from .wire import Array, Data, Enum, Fault, Int, Long, Ref

# Members read from requests as numbers or flags; every other leaf is text.
INTS = {"key", "controllerKey", "unitNumber", "busNumber", "scsiCtlrUnitNumber", "deviceKey",
        "numaNode", "vendorId", "deviceId", "vDiskVersion", "deltaGrainSize"}
LONGS = {"capacityInKB", "capacityInBytes", "bootDelay", "bootRetryDelay"}
BOOLS = {"startConnected", "allowGuestControl", "connected", "thinProvisioned", "useAutoDetect",
         "yieldOnPoll", "hotAddRemove", "split", "writeThrough", "eagerlyScrub", "digestEnabled",
         "enterBIOSSetup", "efiSecureBootEnabled", "bootRetryEnabled", "wakeOnLanEnabled",
         "uptCompatibilityEnabled", "guestReadOnly", "nativeUnmanagedLinkedClone"}
# Members that are lists even with one entry.
LISTS = {"device", "bootOrder", "allowedDevice", "iofilter"}
# Record members that carry no type attribute on the wire.
RECORDS = {"connectable": "VirtualDeviceConnectInfo", "parent": "VirtualDiskFlatVer2BackingInfo",
           "port": "DistributedVirtualSwitchPortConnection", "vDiskId": "ID",
           "allowedDevice": "VirtualPCIPassthroughAllowedDevice", "deviceInfo": "Description"}

# Where the server starts numbering new devices, by the data type's family.
KEY_BASES = [("Controller", 1000), ("Disk", 2000), ("Cdrom", 3000), ("Floppy", 8000),
             ("SerialPort", 9000)]
CARDS = {"VirtualE1000", "VirtualE1000e", "VirtualPCNet32", "VirtualQuarnet", "VirtualQuarnet2",
         "VirtualQuarnet3", "VirtualQuarnet3Vrdma", "VirtualSriovEthernetCard",
         "VirtualEthernetCard"}
SCSI = {"VirtualLsiLogicController", "VirtualBusLogicController", "ParaVirtualSCSIController",
        "VirtualLsiLogicSASController"}


def value_of(name, node):
    """A request member as a stored value."""
    if node.members:
        rec = Data(node.type or RECORDS.get(name, "DynamicData"))
        for k, nodes in node.members.items():
            vals = [value_of(k, n) for n in nodes]
            rec.fields[k] = vals if k in LISTS or len(vals) > 1 else vals[0]
        return rec
    if "type" in node.attrs:
        return Ref(node.attrs["type"], (node.text or "").strip())
    text = (node.text or "").strip()
    if name in INTS:
        return Int(int(text or 0))
    if name in LONGS:
        return Long(int(text or 0))
    if name in BOOLS:
        return text in ("true", "1")
    if node.type in ("ManagedObjectReference",):
        return Ref(node.attrs.get("type", ""), text)
    return node.text or ""


def _int(v, default=None):
    if v is None:
        return default
    return v.value if hasattr(v, "value") else int(v)


def _items(v):
    if v is None:
        return []
    return list(v) if isinstance(v, list) else [v]


def is_card(d):
    return d.type in CARDS


def is_controller(d):
    return d.type.endswith("Controller")


# --- the devices of a new machine

def _dev(type_, key, controller, unit, **fields):
    return Data(type_, key=Int(key), deviceInfo=Data("Description", label="%s %d" % (type_, key),
                                                     summary=type_),
                controllerKey=Int(controller) if controller is not None else None,
                unitNumber=Int(unit) if unit is not None else None, **fields)


def _connected():
    return Data("VirtualDeviceConnectInfo", startConnected=True, allowGuestControl=True,
                connected=True, status="ok")


def default_devices(name, datastore=None, network=None, mac_seed=0):
    """Controllers, a disk, a CD-ROM and a network card, numbered as a server does."""
    ds = datastore.name if datastore is not None else "ds"
    disk = _dev("VirtualDisk", 2000, 1000, 0, capacityInKB=Long(16 << 20),
                capacityInBytes=Long(16 << 30),
                backing=Data("VirtualDiskFlatVer2BackingInfo",
                             fileName="[%s] %s/%s.dovik" % (ds, name, name),
                             datastore=datastore.ref if datastore is not None else None,
                             diskMode="persistent", thinProvisioned=True))
    cdrom = _dev("VirtualCdrom", 3000, 200, 0, connectable=_connected(),
                 backing=Data("VirtualCdromAtapiBackingInfo", deviceName="cdrom-200-0",
                              useAutoDetect=False))
    card = _dev("VirtualQuarnet3", 4000, 100, 7, connectable=_connected(),
                addressType="assigned", macAddress="02:00:00:%02x:%02x:%02x" % (
                    mac_seed >> 16 & 255, mac_seed >> 8 & 255, mac_seed & 255),
                backing=Data("VirtualEthernetCardNetworkBackingInfo",
                             deviceName=network.name if network is not None else "VM Network",
                             network=network.ref if network is not None else None))
    return Array("VirtualDevice", [
        _dev("VirtualIDEController", 200, None, None, busNumber=Int(0), device=[Int(3000)]),
        _dev("VirtualIDEController", 201, None, None, busNumber=Int(1), device=[]),
        _dev("VirtualPS2Controller", 300, None, None, busNumber=Int(0),
             device=[Int(600), Int(700)]),
        _dev("VirtualPCIController", 100, None, None, busNumber=Int(0),
             device=[Int(500), Int(1000), Int(4000)]),
        _dev("VirtualSIOController", 400, None, None, busNumber=Int(0), device=[]),
        _dev("VirtualKeyboard", 600, 300, 0),
        _dev("VirtualPointingDevice", 700, 300, 1),
        _dev("VirtualMachineVideoCard", 500, 100, 0),
        _dev("ParaVirtualSCSIController", 1000, 100, 3, busNumber=Int(0), device=[Int(2000)],
             hotAddRemove=True, sharedBus=Enum("VirtualSCSISharing", "noSharing"),
             scsiCtlrUnitNumber=Int(7)),
        disk, cdrom, card])


# --- device changes

def _devices(vm):
    config = vm.props.get("config")
    hw = config.get("hardware") if config is not None else None
    arr = hw.get("device") if hw is not None else None
    return [Data(d.type, **dict(d.fields)) for d in (arr.items if arr is not None else [])]


def _bad(index, message):
    return Fault("InvalidDeviceSpec", message, property="virtualDeviceSpec.device",
                 deviceIndex=Int(index))


def _key_base(d):
    if is_card(d):
        return 4000
    for word, base in KEY_BASES:
        if word in d.type:
            return base
    return 20000


class Plan:
    """A machine's device list being changed, checked before anything is stored."""

    def __init__(self, vm):
        self.vm = vm
        self.devices = _devices(vm)
        self.renamed = {}

    def by_key(self, key):
        for d in self.devices:
            if _int(d.get("key")) == key:
                return d
        return None

    def free_key(self, d):
        used = {_int(x.get("key")) for x in self.devices}
        k = _key_base(d)
        while k in used:
            k += 1
        return k

    def free_unit(self, controller, card):
        used = {_int(x.get("unitNumber")) for x in self.devices
                if _int(x.get("controllerKey")) == _int(controller.get("key"))}
        if controller.type in SCSI:
            used.add(_int(controller.get("scsiCtlrUnitNumber"), 7))
        for u in range(7 if card else 0, 30):
            if u not in used:
                return u
        return None

    def attach(self, index, d):
        """Points D (already listed) at its controller, with a unit when it has none."""
        ck = _int(d.get("controllerKey"))
        if not ck and is_card(d):
            # A network card without a controller goes on the PCI bus.
            pci = [x for x in self.devices if x.type == "VirtualPCIController"]
            ck = _int(pci[0].get("key")) if pci else None
        if ck is None:
            return
        ck = self.renamed.get(ck, ck)
        controller = self.by_key(ck)
        if controller is None or not is_controller(controller):
            raise Fault("InvalidController", "No controller with key %d." % ck,
                        controllerKey=Int(ck))
        d.fields["controllerKey"] = Int(ck)
        unit = _int(d.get("unitNumber"))
        taken = {_int(x.get("unitNumber")) for x in self.devices if x is not d and
                 _int(x.get("controllerKey")) == ck}
        if unit is None or unit < 0:
            unit = self.free_unit(controller, is_card(d))
            if unit is None:
                raise _bad(index, "The controller %d has no free unit." % ck)
            d.fields["unitNumber"] = Int(unit)
        elif unit in taken:
            raise _bad(index, "Unit %d of controller %d is taken." % (unit, ck))
        keys = _items(controller.get("device"))
        controller.fields["device"] = keys + [d.get("key")]

    def detach(self, d):
        ck = _int(d.get("controllerKey"))
        controller = self.by_key(ck) if ck is not None else None
        if controller is not None:
            controller.fields["device"] = [k for k in _items(controller.get("device"))
                                           if _int(k) != _int(d.get("key"))]
        self.devices = [x for x in self.devices if x is not d]

    def add(self, index, d, file_op):
        key = _int(d.get("key"), 0)
        if key <= 0 or self.by_key(key) is not None:
            new = self.free_key(d)
            self.renamed[key] = new
            d.fields["key"] = Int(new)
        if is_controller(d):
            d.fields.setdefault("device", [])
        if d.type == "VirtualDisk" and file_op == "create":
            b = d.get("backing")
            if isinstance(b, Data) and not b.get("fileName"):
                name = self.vm.name or "vm"
                b.fields["fileName"] = "[ds] %s/%s_%d.dovik" % (name, name, _int(d.get("key")))
        self.devices.append(d)

    def apply(self, changes):
        added = []
        for i, ch in enumerate(changes):
            op = ch.str("operation", "")
            node = ch.one("device")
            if node is None:
                raise _bad(i, "A device change holds no device.")
            d = value_of("device", node)
            key = _int(d.get("key"), 0)
            if op == "add":
                self.add(i, d, ch.str("fileOperation", ""))
                added.append((i, d))
            elif op in ("edit", "remove"):
                old = self.by_key(key)
                if old is None:
                    raise _bad(i, "No device with key %d." % key)
                if op == "remove":
                    self.detach(old)
                else:
                    self.devices[self.devices.index(old)] = d
            else:
                raise _bad(i, "Unknown operation %r." % op)
        # Controllers added by the same change are known by their new keys.
        for i, d in added:
            self.attach(i, d)
        return self.devices

    def store(self, inv):
        inv.set(self.vm.ref, "config.hardware.device", Array("VirtualDevice", self.devices))


def failed_task(call, method, fault):
    """A task that ends in error with FAULT, as the server reports a refused change."""
    return call.server.tasks.start(method, call.this, call.session.user, steps=[
        {"state": "queued"}, {"state": "error", "fault": fault.type, "message": fault.message}])


def reconfig(call):
    inv = call.server.inventory
    vm = inv.must(call.this)
    spec = call.args.one("spec")
    plan = Plan(vm)
    boot = None
    try:
        with inv.lock:
            plan.apply(spec.all("deviceChange") if spec is not None else [])
        node = spec.one("bootOptions") if spec is not None else None
        if node is not None:
            boot = value_of("bootOptions", node)
            boot.type = "VirtualMachineBootOptions"
    except Fault as f:
        return failed_task(call, "ReconfigVM_Task", f)

    def effect(task):
        with inv.lock:
            if inv.get(call.this) is None:
                return
            plan.store(inv)
            if boot is not None:
                inv.set(call.this, "config.bootOptions", boot)
    return call.server.tasks.start("ReconfigVM_Task", call.this, call.session.user, effect)


def attach_disk(call):
    inv = call.server.inventory
    vm = inv.must(call.this)
    disk_id = call.args.one("diskId")
    ident = disk_id.str("id", "") if disk_id is not None else ""
    ds = call.args.ref("datastore")
    ds_obj = inv.get(ds)
    plan = Plan(vm)
    d = Data("VirtualDisk", key=Int(0), controllerKey=Int(call.args.int("controllerKey", 0)),
             unitNumber=Int(call.args.int("unitNumber")) if call.args.int("unitNumber")
             is not None else None, capacityInKB=Long(1 << 20), capacityInBytes=Long(1 << 30),
             vDiskId=Data("ID", id=ident),
             backing=Data("VirtualDiskFlatVer2BackingInfo", fileName="[%s] fcd/%s.dovik" % (
                 ds_obj.name if ds_obj is not None else "", ident), datastore=ds,
                 diskMode="persistent", thinProvisioned=True))
    try:
        if ds_obj is None:
            raise Fault("ManagedObjectNotFound", "No datastore %s." % (ds.value if ds else ""),
                        obj=ds)
        with inv.lock:
            plan.add(0, d, "")
            plan.attach(0, d)
    except Fault as f:
        return failed_task(call, "AttachDisk_Task", f)
    return call.server.tasks.start("AttachDisk_Task", call.this, call.session.user,
                                   lambda task: plan.store(inv))


def detach_disk(call):
    inv = call.server.inventory
    plan = Plan(inv.must(call.this))
    disk_id = call.args.one("diskId")
    ident = disk_id.str("id", "") if disk_id is not None else ""
    for d in plan.devices:
        v = d.get("vDiskId")
        if isinstance(v, Data) and v.get("id") == ident:
            plan.detach(d)
            return call.server.tasks.start("DetachDisk_Task", call.this, call.session.user,
                                           lambda task: plan.store(inv))
    return failed_task(call, "DetachDisk_Task", Fault("NotFound", "No disk %s is attached." %
                                                      ident))


METHODS = {
    "ReconfigVM_Task": ("VirtualMachine", reconfig),
    "AttachDisk_Task": ("VirtualMachine", attach_disk),
    "DetachDisk_Task": ("VirtualMachine", detach_disk),
}
