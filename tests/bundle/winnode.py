#!/usr/bin/env python3
"""A Windows node played by a Linux OpenSSH server of tests/bundle/sshnode.py: the PowerShell
commands and node scripts that the collector runs there over SSH, on the node's files.

    winnode.py powershell -Command SCRIPT           (the `powershell` of the session's PATH)
    winnode.py windows-powershell ... -File SCRIPT  (the Windows PowerShell by its full path)

A Windows path is the entry of that name in the node user's home folder, the session's
folder, where SCP reads and writes it ("C:\\Windows\\Temp\\support-bundle.zip" is a file of
that name there); a run of separators reads as one, as Windows reads it. A folder is a
folder of that name, made by New-Item, and the entries whose names start with its path and a
separator are in it. So what the collector removes goes, and what it leaves stays, for a
test to see. The node's computer name is the first line of ~/.qel-node-name, which the demo
writes for the node that a server plays, else the host name.

The commands played: `Write-Output 'TEXT'`, `New-Item -ItemType Directory -Path 'P'`
(failing when P exists, unless -Force), `if (Test-Path 'P') { exit 0 } else { exit 1 }` and
its `-not` form around New-Item, `Remove-Item -Path 'A','B' [-Recurse]` (a folder that still
holds entries stays without -Recurse, as Windows refuses it); any other answers 0. The
scripts: jov-get-os-cmds.ps1 leaves the memory mark in C:\\Windows\\Temp\\jov_log\\NAME,
jov-get-cluster-logs.ps1 packs that folder into C:\\Windows\\Temp\\support-bundle.zip and
removes it, as the real ones do."""

import io
import os
import re
import socket
import sys
import zipfile

TEMP = "C:\\Windows\\Temp\\"
LOG_ROOT = TEMP + "jov_log"
ZIP = TEMP + "support-bundle.zip"


def home():
    return os.environ.get("HOME") or os.getcwd()


def norm(path):
    """A Windows path as one name: separators of either kind, in runs, read as one "\\";
    none at the end."""
    return re.sub(r"[\\/]+", r"\\", path).rstrip("\\")


def local(path):
    return os.path.join(home(), norm(path))


def below(path):
    """The home's entries inside the folder `path`, at any depth."""
    prefix = norm(path) + "\\"
    return [n for n in os.listdir(home()) if n.startswith(prefix)]


def exists(path):
    return os.path.lexists(local(path)) or bool(below(path))


def write(path, data):
    with open(local(path), "wb") as f:
        f.write(data)


def remove(path, recurse):
    """Whether `path` is gone afterwards (it was there)."""
    if not exists(path):
        return False
    inside = below(path)
    if inside and not recurse:
        return False
    for n in inside:
        full = os.path.join(home(), n)
        if os.path.isdir(full) and not os.path.islink(full):
            os.rmdir(full)
        else:
            os.unlink(full)
    full = local(path)
    if os.path.isdir(full) and not os.path.islink(full):
        os.rmdir(full)
    elif os.path.lexists(full):
        os.unlink(full)
    return True


def quoted(text):
    """The single-quoted literals of a command, in order."""
    return [q.replace("''", "'") for q in re.findall(r"'((?:[^']|'')*)'", text)]


def stop_on_error(script):
    return re.search(r"-ErrorAction\s+Stop\b", script) is not None


def command(script):
    """The exit status of one `-Command` script."""
    script = script.strip()
    args = quoted(script)
    m = re.fullmatch(r"if \(Test-Path '(?:[^']|'')*'\) \{ exit 0 \} else \{ exit 1 \}", script)
    if m:
        return 0 if exists(args[0]) else 1
    m = re.fullmatch(r"if \(-not \(Test-Path '(?:[^']|'')*'\)\) \{ (.*) \}", script)
    if m:
        return 0 if exists(args[0]) else command(m.group(1))
    if script.startswith("Write-Output "):
        print(" ".join(args))
        return 0
    if script.startswith("New-Item -ItemType Directory -Path ") and args:
        if exists(args[0]):
            return 0 if re.search(r"\s-Force\b", script) else 1
        os.mkdir(local(args[0]))
        return 0
    if script.startswith("Remove-Item -Path "):
        recurse = re.search(r"\s-Recurse\b", script) is not None
        failed = [p for p in args if not remove(p, recurse)]
        return 1 if failed and stop_on_error(script) else 0
    return 0


def computer_name():
    try:
        with open(os.path.join(home(), ".qel-node-name")) as f:
            name = f.readline().strip()
        if name:
            return name
    except OSError:
        pass
    return socket.gethostname()


def node_script(args):
    """The exit status of a node script run with -File."""
    script = args[args.index("-File") + 1] if "-File" in args else ""
    name = norm(script).rsplit("\\", 1)[-1]
    if not exists(script):
        return 1
    if name not in ("jov-get-os-cmds.ps1", "jov-get-cluster-logs.ps1"):
        return 0
    node_dir = LOG_ROOT + "\\" + computer_name()
    for d in (LOG_ROOT, node_dir):
        if not exists(d):
            os.mkdir(local(d))
    if name == "jov-get-os-cmds.ps1":
        write(node_dir + "\\memory_usage.out", b"available=75\nused=25\n")
        write(node_dir + "\\systeminfo.txt",
              b"a Windows node played by a Linux OpenSSH server on %s\n" % socket.gethostname().encode())
    elif name == "jov-get-cluster-logs.ps1":
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            for n in sorted(below(LOG_ROOT)):
                full = os.path.join(home(), n)
                if os.path.isfile(full):
                    with open(full, "rb") as f:
                        z.writestr(n[len(LOG_ROOT) + 1:].replace("\\", "/"), f.read())
        remove(ZIP, False)
        write(ZIP, buf.getvalue())
        remove(LOG_ROOT, True)
    return 0


def main(argv):
    if argv[:1] == ["powershell"]:
        rest = argv[1:]
        if "-Command" in rest:
            return command(" ".join(rest[rest.index("-Command") + 1:]))
        return 0
    if argv[:1] == ["windows-powershell"]:
        return node_script(argv[1:])
    print("usage: winnode.py powershell|windows-powershell ARGS...", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
