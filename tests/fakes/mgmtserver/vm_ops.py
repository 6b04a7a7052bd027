"""Virtual-machine methods beside the power tasks: guest power requests, key events,
questions, tickets, templates, registration, the tools installer and changed disk areas.
The machine's other "_Task" methods (clone, relocate, reconfigure, migrate, upgrades) are
the front's generic tasks."""

import uuid

from .wire import Data, Enum, Fault, Int, Long

TICKET_TYPES = ("tlz", "device", "guestControl", "webtlz", "guestIntegrity", "webRemoteDevice")


def _vm(call):
    return call.server.inventory.must(call.this)


def _power(vm):
    runtime = vm.props.get("runtime")
    state = runtime.get("powerState") if runtime is not None else None
    return state.value if state is not None else "poweredOff"


def _need_power(vm, *states):
    got = _power(vm)
    if got not in states:
        raise Fault("InvalidPowerState", "The attempted operation cannot be performed in the "
                    "current state (%s)." % got, requestedState=Enum(
                        "VirtualMachinePowerState", states[0]),
                    existingState=Enum("VirtualMachinePowerState", got))


def _set_power(call, state):
    inv = call.server.inventory
    e = Enum("VirtualMachinePowerState", state)
    with inv.lock:
        inv.set(call.this, "runtime.powerState", e)
        inv.set(call.this, "summary.runtime.powerState", e)
        inv.set(call.this, "guest.guestState", "running" if state == "poweredOn" else "notRunning")


def shutdown_guest(call):
    _need_power(_vm(call), "poweredOn")
    _set_power(call, "poweredOff")


def standby_guest(call):
    _need_power(_vm(call), "poweredOn")
    _set_power(call, "suspended")


def reboot_guest(call):
    _need_power(_vm(call), "poweredOn")


def put_usb_scan_codes(call):
    spec = call.args.one("spec")
    return Int(len(spec.all("keyEvents")) if spec is not None else 0)


def answer(call):
    if not call.args.str("questionId"):
        raise Fault("InvalidArgument", "A question id is required.", invalidProperty="questionId")
    call.server.inventory.set(call.this, "runtime.question", None)


def acquire_ticket(call):
    kind = call.args.str("ticketType", "")
    if kind not in TICKET_TYPES:
        raise Fault("InvalidArgument", "Unknown ticket type %s." % kind,
                    invalidProperty="ticketType")
    vm = _vm(call)
    summary = vm.props.get("summary")
    cfg = summary.get("config") if summary is not None else None
    return Data("VirtualMachineTicket", ticket=uuid.uuid4().hex,
                cfgFile=cfg.get("vmPathName") if cfg is not None else None,
                host="127.0.0.1", port=Int(call.server.port))


def _set_template(call, flag):
    inv = call.server.inventory
    with inv.lock:
        inv.set(call.this, "config.template", flag)
        inv.set(call.this, "summary.config.template", flag)


def mark_as_template(call):
    _need_power(_vm(call), "poweredOff")
    _set_template(call, True)


def mark_as_virtual_machine(call):
    vm = _vm(call)
    cfg = vm.props.get("config")
    if cfg is None or not cfg.get("template"):
        raise Fault("NotATemplate", "The virtual machine is not a template.", vm=call.this)
    inv = call.server.inventory
    pool = call.args.ref("pool")
    inv.must(pool)
    host = call.args.ref("host")
    if host is not None:
        inv.must(host)
    with inv.lock:
        _set_template(call, False)
        inv.set(call.this, "resourcePool", pool)
        if host is not None:
            inv.set(call.this, "runtime.host", host)
            inv.set(call.this, "summary.runtime.host", host)


def unregister(call):
    call.server.inventory.remove(call.this)


def _tools_installer(flag):
    def handler(call):
        _vm(call)
        call.server.inventory.set(call.this, "runtime.toolsInstallerMounted", flag)
    return handler


def query_changed_disk_areas(call):
    """Reports one changed block of 64 KiB at the asked offset."""
    if not call.args.str("changeId"):
        raise Fault("InvalidArgument", "A change id is required.", invalidProperty="changeId")
    start = call.args.int("startOffset", 0)
    return Data("DiskChangeInfo", startOffset=Long(start), length=Long(1 << 20),
                changedArea=[Data("DiskChangeExtent", start=Long(start), length=Long(1 << 16))])


METHODS = {
    "ShutdownGuest": ("VirtualMachine", shutdown_guest),
    "StandbyGuest": ("VirtualMachine", standby_guest),
    "RebootGuest": ("VirtualMachine", reboot_guest),
    "PutUsbScanCodes": ("VirtualMachine", put_usb_scan_codes),
    "AnswerVM": ("VirtualMachine", answer),
    "AcquireTicket": ("VirtualMachine", acquire_ticket),
    "RefreshStorageInfo": ("VirtualMachine", lambda call: None),
    "MarkAsTemplate": ("VirtualMachine", mark_as_template),
    "MarkAsVirtualMachine": ("VirtualMachine", mark_as_virtual_machine),
    "UnregisterVM": ("VirtualMachine", unregister),
    "MountToolsInstaller": ("VirtualMachine", _tools_installer(True)),
    "UnmountToolsInstaller": ("VirtualMachine", _tools_installer(False)),
    "QueryChangedDiskAreas": ("VirtualMachine", query_changed_disk_areas),
}
