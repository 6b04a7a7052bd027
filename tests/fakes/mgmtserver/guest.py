"""Guest operations: a virtual guest per virtual machine with scripted programs (exit code,
number of process-list polls before the program ends) and files kept with the server's
files (guestfiles.py), whose transfer URLs point at the hypervisor host's own listener or
name the host "*". Faults on demand come from the fault rules."""

import base64
import posixpath
import re
import shlex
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
        self.plays = {}        # (vm or "*", script name) -> {"exitCode", "polls", "writes"}
        self.dirs = set()      # (vm, path) of folders made by played programs
        self.accounts = {}     # vm -> {user name: password}: the only logins its guest takes
        self.next_pid = 1000
        for t, v in (("GuestAuthManager", "guestOperationsAuthManager"),
                     ("GuestFileManager", "guestOperationsFileManager"),
                     ("GuestProcessManager", "guestOperationsProcessManager")):
            server.inventory.add(t, v)

    def script(self, vm, program, exit_code=0, polls=0):
        with self.lock:
            self.programs[(vm, program)] = {"exitCode": int(exit_code), "polls": int(polls)}

    def set_accounts(self, vm, accounts):
        """The guest's own accounts (user name -> password): from now on it takes no other login."""
        with self.lock:
            self.accounts[vm] = {str(k): str(v) for k, v in accounts.items()}

    def login(self, vm, user, password):
        """Whether the guest takes this login: any user name when it has no accounts of its own."""
        with self.lock:
            known = self.accounts.get(vm)
        if not user:
            return False
        return known is None or known.get(user) == password

    def play(self, vm, script, exit_code=0, polls=0, writes=None):
        """A node script that the virtual guest plays: started by its name through bash or
        PowerShell, it leaves the files `writes` (guest path -> base64 content)."""
        with self.lock:
            self.plays[(vm, script)] = {"exitCode": int(exit_code), "polls": int(polls),
                                        "writes": {k: base64.b64decode(v)
                                                   for k, v in (writes or {}).items()}}

    def state(self):
        """Every program start, and the files and folders each guest holds."""
        with self.lock:
            vms = [o.ref.value for o in list(self.server.inventory.objects.values())
                   if o.ref.type == "VirtualMachine"]
            files = {}
            for k in self._keys():
                # The key joins the VM and the path without a separator: the longest VM wins.
                owners = [v for v in vms if k.startswith(FILES + urllib.parse.quote(v))]
                if owners:
                    vm = max(owners, key=len)
                    files.setdefault(vm, []).append(urllib.parse.unquote(
                        k[len(FILES + urllib.parse.quote(vm)):]))
            dirs = {}
            for vm, path in self.dirs:
                dirs.setdefault(vm, []).append(path)
            return {"started": list(self.started),
                    "files": {vm: sorted(p) for vm, p in files.items()},
                    "dirs": {vm: sorted(p) for vm, p in dirs.items()}}

    # --- the programs a node user runs, played on the guest's files

    def _keys(self):
        """Keys of every guest file: uploads kept by the file listener and files written here."""
        gf = self.server.guest_files
        with gf.lock:
            kept = list(gf.files)
        return kept + list(self.server.files.files)

    def _file(self, vm, path):
        return self.server.guest_files.exists(file_key(vm, path))

    def _exists(self, vm, path):
        return self._file(vm, path) or (vm, path) in self.dirs

    def _write(self, vm, path, data):
        # Kept where uploads are kept, so a played program's output downloads alike.
        gf, key = self.server.guest_files, file_key(vm, path)
        gf.delete(key)
        gf.install(key, *gf.receive(key, [data]))

    def _remove(self, vm, path):
        if (vm, path) in self.dirs:
            inside = [k for k in self._keys() if k.startswith(file_key(vm, path))
                      and k != file_key(vm, path)]
            if inside:
                return False
            self.dirs.discard((vm, path))
            return True
        if not self._file(vm, path):
            return False
        self.server.guest_files.delete(file_key(vm, path))
        return True

    def _remove_tree(self, vm, path):
        """Removes PATH with everything below it; False when there was nothing."""
        below = [file_key(vm, path + sep) for sep in ("/", "\\")]
        keys = [k for k in self._keys() if any(k.startswith(b) for b in below)]
        for k in keys:
            self.server.guest_files.delete(k)
        subdirs = [d for d in self.dirs if d[0] == vm and (d[1].startswith(path + "/") or d[1].startswith(path + "\\"))]
        for d in subdirs:
            self.dirs.discard(d)
        return self._remove(vm, path) or bool(keys or subdirs)

    def _script(self, vm, path):
        """The exit code of a played script at `path`: 127 when it is not in the guest."""
        if not self._file(vm, path):
            return {"exitCode": 127, "polls": 0}
        name = re.split(r"[\\/]", path)[-1]
        p = self.plays.get((vm, name)) or self.plays.get(("*", name))
        if p is None:
            return {"exitCode": 0, "polls": 0}
        for dst, data in p["writes"].items():
            self._write(vm, dst, data)
        return p

    def _linux(self, vm, program, args):
        name = posixpath.basename(program)
        if name == "mkdir" and len(args) == 3 and args[0] == "-m":
            if self._exists(vm, args[2]):
                return 1
            self.dirs.add((vm, args[2]))
            return 0
        if name == "rmdir" and len(args) == 1:
            return 0 if (vm, args[0]) in self.dirs and self._remove(vm, args[0]) else 1
        if name == "rm":
            args, opts = list(args), ""
            while args and args[0].startswith("-") and len(args[0]) > 1:
                opts += args.pop(0)[1:]
            recursive, force = "r" in opts or "R" in opts, "f" in opts
            ok = True
            for a in args:
                gone = self._remove_tree(vm, a) if recursive else self._remove(vm, a)
                ok = (gone or (force and not self._exists(vm, a))) and ok
            return 0 if ok else 1
        if name == "cat" and len(args) == 1:
            return 0 if self._file(vm, args[0]) else 1
        return None

    def _powershell(self, vm, line):
        # Windows reads a run of separators in a path as one.
        quoted = [re.sub(r"[\\/]+", r"\\", q.replace("''", "'"))
                  for q in re.findall(r"'((?:[^']|'')*)'", line)]
        if line.startswith("Remove-Item -Path "):
            remove = self._remove_tree if " -Recurse" in line else self._remove
            for q in quoted:
                remove(vm, q)
            return 0
        if line.startswith("if (Test-Path ") and quoted:
            return 0 if self._exists(vm, quoted[0]) else 1
        if line.startswith("New-Item -ItemType Directory -Path ") and quoted:
            if self._exists(vm, quoted[0]):
                return 1
            self.dirs.add((vm, quoted[0]))
            return 0
        if line.startswith("cat "):
            return 0 if self._file(vm, line[4:].strip()) else 1
        script = line.split(" ", 1)[0]
        if script.lower().endswith(".ps1"):
            return self._script(vm, script)
        return None

    def _played(self, vm, program, arguments):
        """{"exitCode", "polls"} of a program the guest knows by itself, or None."""
        if program.lower().endswith("powershell.exe"):
            got = self._powershell(vm, arguments)
        else:
            try:
                args = shlex.split(arguments)
            except ValueError:
                return None
            if posixpath.basename(program) == "bash" and len(args) == 1:
                got = self._script(vm, args[0])
            else:
                got = self._linux(vm, program, args)
        if got is None or isinstance(got, dict):
            return got
        return {"exitCode": got, "polls": 0}

    def start(self, vm, program, arguments):
        with self.lock:
            p = self.programs.get((vm, program)) or self._played(vm, program, arguments)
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


# The privilege each guest operation needs of a user of the single-sign-on directory.
PRIVILEGE = {"StartProgramInGuest": "VirtualMachine.GuestOperations.Execute",
             "ListProcessesInGuest": "VirtualMachine.GuestOperations.Query",
             "InitiateFileTransferFromGuest": "VirtualMachine.GuestOperations.Query"}
MODIFY = "VirtualMachine.GuestOperations.Modify"


def _vm(call):
    vm = call.args.ref("vm")
    call.server.inventory.must(vm)
    s = call.session
    if s is not None and call.server.sso.is_person(s.user):
        privilege = PRIVILEGE.get(call.method, MODIFY)
        if not call.server.roles.allows(s.user, privilege):
            raise Fault("NoPermission", "Permission to perform this operation was denied.",
                        object=vm, privilegeId=privilege)
    auth = call.args.one("auth")
    if auth is None or not call.server.guests.login(vm.value, auth.str("username", ""),
                                                    auth.str("password", "")):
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
