"""Guest operations: a virtual guest per virtual machine with scripted programs (exit code,
number of process-list polls before the program ends) and files kept with the server's
files (guestfiles.py), whose transfer URLs point at the hypervisor host's own listener or
name the host "*". Faults on demand come from the fault rules."""

import threading
import time
import urllib.parse

from . import guestfiles
from .wire import Data, Fault, Int, Long, timestamp

FILES = "/folder/guest/"


def file_key(vm, path):
    return FILES + urllib.parse.quote(vm) + urllib.parse.quote(path)


class Guests:
    def __init__(self, server):
        self.server = server
        self.lock = threading.Lock()
        self.programs = {}     # (vm, program path) -> {"exitCode", "polls"}
        self.processes = {}    # (vm, pid) -> {"name", "cmdLine", "left", "exitCode", "start"}
        self.started = []      # {"vm", "program", "arguments"}
        self.next_pid = 1000
        for t, v in (("GuestAuthManager", "guestOperationsAuthManager"),
                     ("GuestFileManager", "guestOperationsFileManager"),
                     ("GuestProcessManager", "guestOperationsProcessManager")):
            server.inventory.add(t, v)

    def script(self, vm, program, exit_code=0, polls=0):
        with self.lock:
            self.programs[(vm, program)] = {"exitCode": int(exit_code), "polls": int(polls)}

    def start(self, vm, program, arguments):
        with self.lock:
            p = self.programs.get((vm, program))
            if p is None:
                raise Fault("FileNotFound", "The program %s was not found." % program,
                            file=program)
            pid = self.next_pid
            self.next_pid += 1
            self.processes[(vm, pid)] = {"name": program, "cmdLine": program + " " + arguments,
                                         "left": p["polls"], "exitCode": p["exitCode"],
                                         "start": time.time()}
            self.started.append({"vm": vm, "program": program, "arguments": arguments})
            return pid

    def list(self, vm, pids):
        out = []
        with self.lock:
            for (v, pid), p in sorted(self.processes.items()):
                if v != vm or (pids and pid not in pids):
                    continue
                fields = dict(name=p["name"], pid=Long(pid), owner="root", cmdLine=p["cmdLine"],
                              startTime=timestamp(p["start"]))
                if p["left"] <= 0:
                    fields["endTime"] = timestamp(time.time())
                    fields["exitCode"] = Int(p["exitCode"])
                else:
                    p["left"] -= 1
                out.append(Data("GuestProcessInfo", **fields))
        return out


def _vm(call):
    vm = call.args.ref("vm")
    call.server.inventory.must(vm)
    auth = call.args.one("auth")
    if auth is None or not auth.str("username"):
        raise Fault("InvalidGuestLogin", "Failed to authenticate with the guest operating system "
                    "using the supplied credentials.")
    return vm.value


def start_program(call):
    vm = _vm(call)
    spec = call.args.one("spec")
    return Long(call.server.guests.start(vm, spec.str("programPath", ""),
                                         spec.str("arguments", "")))


def list_processes(call):
    vm = _vm(call)
    return call.server.guests.list(vm, [int(p) for p in call.args.strs("pids")])


def to_guest(call):
    vm = _vm(call)
    path = call.args.str("guestFilePath", "")
    key = file_key(vm, path)
    gf = call.server.guest_files
    if gf.exists(key) and call.args.str("overwrite", "false") != "true":
        raise guestfiles.fault_exists(path)
    return gf.ticket(vm, key, put=True, size=int(call.args.str("fileSize", "0") or 0))


def from_guest(call):
    vm = _vm(call)
    path = call.args.str("guestFilePath", "")
    key = file_key(vm, path)
    gf = call.server.guest_files
    size = gf.size(key)
    if size is None:
        raise Fault("FileNotFound", "File %s was not found." % path, file=path)
    return Data("FileTransferInformation", attributes=Data("GuestFileAttributes"),
                size=Long(size), url=gf.ticket(vm, key, put=False))


def move_file(call):
    vm = _vm(call)
    src = call.args.str("srcFilePath", "")
    dst_key = file_key(vm, call.args.str("dstFilePath", ""))
    gf = call.server.guest_files
    if gf.exists(dst_key) and call.args.str("overwrite", "false") != "true":
        raise guestfiles.fault_exists(call.args.str("dstFilePath"))
    if not gf.move(file_key(vm, src), dst_key):
        raise Fault("FileNotFound", "File %s was not found." % src, file=src)


def delete_file(call):
    vm = _vm(call)
    call.server.guest_files.delete(file_key(vm, call.args.str("filePath", "")))


METHODS = {
    "StartProgramInGuest": ("GuestProcessManager", start_program),
    "ListProcessesInGuest": ("GuestProcessManager", list_processes),
    "InitiateFileTransferToGuest": ("GuestFileManager", to_guest),
    "InitiateFileTransferFromGuest": ("GuestFileManager", from_guest),
    "MoveFileInGuest": ("GuestFileManager", move_file),
    "DeleteFileInGuest": ("GuestFileManager", delete_file),
}
