#!/usr/bin/env python3
"""Real OpenSSH servers on loopback that stand in for cluster nodes in tests.

    tests/bundle/sshnode.py --dir DIR [--servers N] [--user NAME] [--isolate]

Starts N sshd processes (default 1), server i listening on 127.0.0.(i+2) at a
free port with host keys of its own, and the node user NAME (default
"halvex-system-user") able to log in with a password and with a key. Once all
listen it writes DIR/nodes.json (mode 0600, by rename):

    {"user": NAME, "password": ..., "private_key": PEM, "public_key": ...,
     "ssh_config": "DIR/ssh_config",
     "servers": [{"address": "127.0.0.2", "port": 40123, "host_key": "ssh-ed25519 AAAA..."}]}

DIR/ssh_config maps each address to its port ("Host 127.0.0.2 / Port 40123"):
point a client's ~/.ssh/config at it (the product keeps its port 22 and
reads the mapping as the ssh command would). Each session's PATH starts with
DIR/bin, which holds stub kubectl, crictl, journalctl, sudo, free (a node
with most of its memory available, whatever the machine has) and powershell
(which records its calls in DIR/stub-log/powershell.log), and a stub of the
Windows PowerShell by its full path that plays the Windows node scripts: the two play a
Windows node on the node's files (tests/bundle/winnode.py). Serves until
SIGTERM or SIGINT, then stops the servers. Each --authorized-key FILE adds a
public key that may log in beside the harness's own.

With --isolate every server runs in a mount namespace of its own in which the
node user's home folder and /tmp are folders of that server, so several servers
on one machine are several nodes with files of their own, as the collection
scripts expect; the servers' own files then live in a private folder under
/run (removed at the end) instead of DIR, which keeps only nodes.json and
ssh_config. It needs mount namespaces (unshare); without them the harness skips.

The servers and their private folder go however the harness ends: SIGTERM or
SIGINT at any moment of the start, a server that cannot start (say a network
namespace whose loopback holds 127.0.0.1 alone), or the harness killed, since
every process it starts gets SIGTERM when it ends (with_parent_death).

Password login for another user needs sshd to run as root, so the harness
needs root. The user is made once (useradd, with a home folder) with a random
password kept in a root-only file in its home (".qel-test-user"), under a lock,
so parallel runs share it; an existing user without that file is never
touched. Without root or sshd the harness prints "skip: REASON" and exits 77.
"""

import argparse
import ctypes
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import time
import fcntl
import pwd
import tempfile

SKIP = 77
SSHD = "/usr/sbin/sshd"
WINNODE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "winnode.py")
MARKER = ".qel-test-user"

STUBS = {
    "kubectl": """#!/bin/sh
# Stub kubectl: answers every command with a short fixed text.
case "$1" in
  version) echo "Client Version: v1.31.4"; echo "Server Version: v1.31.4" ;;
  get) echo "NAME STATUS AGE"; echo "stub-object Ready 1d" ;;
  *) echo "kubectl stub: $*" ;;
esac
""",
    "crictl": """#!/bin/sh
# Stub crictl.
case "$1" in
  ps|pods|images) echo "CONTAINER ID IMAGE STATE NAME"; echo "0123456789ab stub:1 Running stub" ;;
  *) echo "crictl stub: $*" ;;
esac
""",
    "journalctl": """#!/bin/sh
# Stub journalctl: a few journal lines.
echo "-- Journal begins --"
echo "Jan 01 00:00:00 node stub[1]: journalctl $*"
""",
    "powershell": """#!/bin/sh
# Stub powershell: records its arguments (one call a line) and plays the commands of the
# collector on a Windows node (winnode.py), so they can be checked on a Linux node.
printf '%s\\n' "$*" >> "$QEL_STUB_LOG/powershell.log"
exec python3 "$(dirname "$0")/winnode.py" powershell "$@"
""",
    # A Linux shell reads the Windows PowerShell's full path, unquoted, as this name.
    "C:WindowsSystem32WindowsPowerShellv1.0powershell.exe": """#!/bin/sh
# Stub Windows PowerShell: records its arguments like the powershell stub and plays the
# Windows node scripts (winnode.py), their files under their Windows paths as file names of
# the node user's home folder, where SCP reads them.
printf '%s\\n' "$*" >> "$QEL_STUB_LOG/powershell.log"
exec python3 "$(dirname "$0")/winnode.py" windows-powershell "$@"
""",
    "free": """#!/bin/sh
# Stub free: a node of 16 GiB with 12 GiB available, in kibibytes or, with -h, as people read it.
if [ "$1" = "-h" ]; then
  echo "               total        used        free      shared  buff/cache   available"
  echo "Mem:            16Gi       3.0Gi        11Gi        12Mi       1.9Gi        12Gi"
  echo "Swap:             0B          0B          0B"
else
  echo "               total        used        free      shared  buff/cache   available"
  echo "Mem:        16777216     3145728    11534336       12288     2097152    12582912"
  echo "Swap:              0           0           0"
fi
""",
    "sudo": """#!/bin/sh
# Stub sudo: reads the password line of -S, drops options, runs the command as this user.
while [ $# -gt 0 ]; do
  case "$1" in
    -S) read -r _ || true; shift ;;
    -E|-n|-H|-k) shift ;;
    -u) shift 2 ;;
    --) shift; break ;;
    -*) shift ;;
    *) break ;;
  esac
done
exec "$@"
""",
}


def write_stubs(bindir):
    """The stub programs of a node session's PATH into `bindir`, with the Windows node they play."""
    for name, text in STUBS.items():
        p = os.path.join(bindir, name)
        with open(p, "w") as f:
            f.write(text)
        os.chmod(p, 0o755)
    shutil.copy(WINNODE, os.path.join(bindir, "winnode.py"))
    os.chmod(os.path.join(bindir, "winnode.py"), 0o644)


PR_SET_PDEATHSIG = 1
LIBC = ctypes.CDLL(None, use_errno=True)


def with_parent_death():
    """A preexec_fn for subprocess: the child gets SIGTERM once the process that starts it
    ends, and ends at once when that has happened already. For a single-threaded parent
    only: the signal comes when the thread that started the child ends."""
    parent = os.getpid()

    def preexec():
        LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
        if os.getppid() != parent:
            os._exit(1)
    return preexec


class Stopped(Exception):
    """SIGTERM or SIGINT came: the harness stops."""


STOP = []


def stop_on_signals():
    """SIGTERM and SIGINT ask the harness to stop; it does at the next check_stop, so that
    a signal never cuts a process's start or the clean-up short."""
    for s in (signal.SIGTERM, signal.SIGINT):
        signal.signal(s, lambda *_: STOP.append(True))


def check_stop():
    if STOP:
        raise Stopped()


def skip(reason):
    print("skip: " + reason, flush=True)
    sys.exit(SKIP)


def free_port(address):
    with socket.socket() as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def ensure_user(name):
    """The user's password, making the user first when it does not exist."""
    lock_path = "/run/qel-test-user.lock"
    with open(lock_path, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            entry = pwd.getpwnam(name)
        except KeyError:
            subprocess.run(["useradd", "--create-home", "--shell", "/bin/bash",
                            "--comment", "qel test node user", name], check=True)
            entry = pwd.getpwnam(name)
            password = secrets.token_urlsafe(18)
            subprocess.run(["chpasswd"], input=f"{name}:{password}\n", text=True, check=True)
            marker = os.path.join(entry.pw_dir, MARKER)
            fd = os.open(marker, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            with os.fdopen(fd, "w") as f:
                f.write(password + "\n")
            return password
        marker = os.path.join(entry.pw_dir, MARKER)
        try:
            st = os.lstat(marker)
            if st.st_uid != 0 or not os.path.isfile(marker):
                raise OSError("not the harness's marker")
            with open(marker) as f:
                return f.read().strip()
        except OSError:
            skip(f"user {name} exists and was not made by the test harness; it is left alone")


def keygen(path, *args):
    subprocess.run(["ssh-keygen", "-q", "-N", "", "-f", path, *args], check=True,
                   preexec_fn=with_parent_death())


def wait_listening(address, port, proc, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        check_stop()
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection((address, port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--servers", type=int, default=1)
    ap.add_argument("--user", default="halvex-system-user")
    ap.add_argument("--isolate", action="store_true")
    ap.add_argument("--authorized-key", action="append", default=[], metavar="FILE",
                    help="a public key that may log in as well; repeatable")
    opts = ap.parse_args()
    stop_on_signals()

    if not os.path.exists(SSHD):
        skip(f"{SSHD} is not installed (Debian package openssh-server)")
    if os.geteuid() != 0:
        skip("sshd checks another user's password only when it runs as root")

    out = os.path.abspath(opts.dir)
    os.makedirs(out, exist_ok=True)
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    if opts.isolate:
        probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                               capture_output=True)
        if probe.returncode != 0:
            skip("separate nodes need mount namespaces (unshare --mount): "
                 + probe.stderr.decode(errors="replace").strip())
    procs = []
    private = None
    try:
        if opts.isolate:
            private = tempfile.mkdtemp(prefix="qel-sshnode-", dir="/run")
        serve(opts, out, private or out, procs)
    except Stopped:
        pass
    finally:
        for p in procs:
            if p.poll() is None:
                p.terminate()
        for p in procs:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if private:
            shutil.rmtree(private, ignore_errors=True)
    return 0


def serve(opts, out, d, procs):
    """Starts the servers, their files in `d`, each process in `procs` as it starts, writes
    OUT/nodes.json and serves until a signal (Stopped)."""
    # sshd reads the authorized keys as the node user.
    os.chmod(d, 0o755)
    password = ensure_user(opts.user)
    check_stop()
    home = pwd.getpwnam(opts.user).pw_dir
    entry = pwd.getpwnam(opts.user)

    stublog = os.path.join(d, "stub-log")
    os.makedirs(stublog, exist_ok=True)
    os.chmod(stublog, 0o777)
    bindir = os.path.join(d, "bin")
    os.makedirs(bindir, exist_ok=True)
    write_stubs(bindir)

    client_key = os.path.join(d, "client_key")
    if not os.path.exists(client_key):
        keygen(client_key, "-t", "ecdsa", "-m", "PEM")
    with open(client_key + ".pub") as f:
        public_key = f.read().strip()
    authorized = os.path.join(d, "authorized_keys")
    with open(authorized, "w") as f:
        f.write(public_key + "\n")
        for extra in opts.authorized_key:
            with open(extra) as g:
                f.write(g.read().strip() + "\n")
    os.chmod(authorized, 0o644)

    servers, mapping = [], []

    def node(i):
        address = f"127.0.0.{i + 2}"
        sd = os.path.join(d, f"server-{i}")
        return address, sd, os.path.join(sd, "host_ed25519")

    # Host keys side by side: one after another they take most of the start.
    making = []
    for i in range(opts.servers):
        _, sd, host_key = node(i)
        os.makedirs(sd, exist_ok=True)
        if not os.path.exists(host_key):
            making.append(subprocess.Popen(["ssh-keygen", "-q", "-N", "", "-f", host_key,
                                            "-t", "ed25519"], preexec_fn=with_parent_death()))
            procs.append(making[-1])
    for k in making:
        if k.wait() != 0:
            raise subprocess.CalledProcessError(k.returncode, k.args)
        procs.remove(k)
    check_stop()

    def launch(i):
        check_stop()
        address, sd, host_key = node(i)
        try:
            port = free_port(address)
        except OSError as e:
            print(f"sshd did not start: cannot listen on {address}: {e.strerror}", file=sys.stderr)
            sys.exit(1)
        config = os.path.join(sd, "sshd_config")
        with open(config, "w") as f:
            f.write(f"""ListenAddress {address}:{port}
HostKey {host_key}
PidFile {sd}/sshd.pid
AuthorizedKeysFile {authorized}
StrictModes no
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin no
AllowUsers {opts.user}
SetEnv PATH={bindir}:/usr/local/bin:/usr/bin:/bin QEL_STUB_LOG={stublog}
MaxStartups 100:30:200
MaxSessions 50
LogLevel ERROR
""")
        log = open(os.path.join(sd, "sshd.log"), "w")
        argv = [SSHD, "-D", "-e", "-f", config]
        if opts.isolate:
            node_home, node_tmp = os.path.join(sd, "home"), os.path.join(sd, "tmp")
            os.makedirs(node_home, exist_ok=True)
            os.makedirs(node_tmp, exist_ok=True)
            os.chown(node_home, entry.pw_uid, entry.pw_gid)
            os.chmod(node_home, 0o755)
            os.chmod(node_tmp, 0o1777)
            argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                    'mount --bind "$1" "$2" && mount --bind "$3" /tmp && shift 3 && exec "$@"',
                    "sh", node_home, home, node_tmp, *argv]
        p = subprocess.Popen(argv, stdout=log, stderr=log, preexec_fn=with_parent_death())
        procs.append(p)
        return p, port

    # Every server starts at once; one that loses its port to another program starts again.
    started = [launch(i) for i in range(opts.servers)]
    for i in range(opts.servers):
        address, sd, host_key = node(i)
        p, port = started[i]
        for attempt in range(5):
            if wait_listening(address, port, p):
                break
            if p.poll() is None:
                p.kill()
            p.wait()
            procs.remove(p)
            if attempt < 4:
                p, port = launch(i)
        else:
            with open(os.path.join(sd, "sshd.log")) as f:
                print("sshd did not start: " + f.read(), file=sys.stderr)
            sys.exit(1)
        with open(host_key + ".pub") as f:
            host_pub = " ".join(f.read().split()[:2])
        servers.append({"address": address, "port": port, "host_key": host_pub})
        mapping.append(f"Host {address}\n  Port {port}\n")

    ssh_config = os.path.join(out, "ssh_config")
    with open(ssh_config, "w") as f:
        f.write("".join(mapping))
    with open(client_key) as f:
        private_key = f.read()
    info = {"user": opts.user, "password": password, "private_key": private_key,
            "public_key": public_key, "ssh_config": ssh_config, "bin": bindir, "stub_log": stublog,
            "node_dirs": [os.path.join(d, f"server-{i}") for i in range(opts.servers)] if opts.isolate else [],
            "servers": servers}
    tmp = os.path.join(out, ".nodes.json.tmp")
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump(info, f)
    os.rename(tmp, os.path.join(out, "nodes.json"))
    print(f"sshnode: {len(servers)} servers for {opts.user}, {out}/nodes.json", flush=True)
    while True:
        check_stop()
        time.sleep(0.1)


if __name__ == "__main__":
    sys.exit(main())
