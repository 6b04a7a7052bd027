"""Guest file transfers as a hypervisor host serves them: a listener of its own with its own
certificate, and URLs "https://HOST:PORT/guestFile?id=N&token=T" that the initiate calls hand
out, each good for one PUT (to the guest) or one GET (from it). Bodies go to and come from
temporary files in pieces, so a file of any size moves in flat memory.

Where a URL points (`mode`, set through the control API):
- "name": the virtual machine's host by its inventory name and this listener's port; the host
  reports one management address (127.0.0.1) and this listener's SHA-1 thumbprint, so a client
  must look the host up, use the address and pin the thumbprint;
- "ip": 127.0.0.1 and this listener's port;
- "*": host "*" (port 443), which the client replaces by its connection's host: the main
  listener, which serves the same path.
A machine without a host, and a server without TLS, always get "*"."""

import hashlib
import os
import secrets
import shutil
import tempfile
import threading
import time
import urllib.parse

import fakehttp

from . import certs
from .wire import Array, Data, Fault, Ref

PATH = "/guestFile"
PIECE = 1 << 20
MODES = ("name", "ip", "*")
MGMT_IP = "127.0.0.1"


class GuestFiles:
    def __init__(self, server):
        self.server = server
        self.lock = threading.Lock()
        self.folder = None
        self.files = {}       # file key -> {"path", "bytes", "sha256"}
        self.tickets = {}     # token -> {"key", "put", "size"}
        self.transfers = []   # {"key", "direction", "bytes", "sha256", "listener"}
        self.mode = "name"
        self.listener = None
        self.port = 0
        self.made = None
        self.pem = None
        self.sha1 = self.sha256 = None
        self.hosts = set()    # hosts that were given this listener's address and thumbprint
        self.seq = 0

    # --- lifecycle

    def start(self):
        """Serves TLS on a port of its own with a certificate of its own."""
        from .server import Handler
        self.made = certs.make("self-signed")
        with open(self.made["cert"]) as f:
            self.pem = f.read()
        self.sha1 = certs.thumbprint(self.pem, "sha1")
        self.sha256 = certs.thumbprint(self.pem, "sha256")
        ctx = fakehttp.server_context(self.made["cert"], self.made["key"])

        class FileHandler(Handler):
            server_version = "guest-file-emulator"

            def do_GET(self):
                if self.split()[0] == PATH:
                    return download(self, "guest")
                self.send(404, "not found\n", "text/plain")

            def do_PUT(self):
                if self.split()[0] == PATH:
                    return upload(self, "guest")
                self.send(405, "method not allowed\n", "text/plain")

            do_POST = do_PUT
            do_HEAD = do_GET

        self.listener = fakehttp.Listener(("127.0.0.1", 0), FileHandler, ctx, self.server)
        self.port = self.listener.server_address[1]
        threading.Thread(target=self.listener.serve_forever, args=(0.05,), name="guest-files",
                         daemon=True).start()

    def stop(self):
        if self.listener:
            self.listener.shutdown()
            self.listener.server_close()
        for d in (self.folder, self.made and self.made["folder"]):
            if d:
                shutil.rmtree(d, ignore_errors=True)

    def info(self):
        return {"port": self.port, "sha1": self.sha1, "sha256": self.sha256, "mode": self.mode}

    def set_mode(self, mode):
        if mode not in MODES:
            raise ValueError("transferHost is one of %s" % ", ".join(MODES))
        self.mode = mode

    # --- where a transfer goes

    def _host_of(self, vm):
        inv = self.server.inventory
        obj = inv.get(Ref("VirtualMachine", vm))
        runtime = obj.props.get("runtime") if obj is not None else None
        host = runtime.get("host") if runtime is not None else None
        return inv.get(host) if host is not None else None

    def _prepare(self, host):
        """Gives a host this listener's management address and thumbprint, once; later
        changes through the control API stand."""
        inv = self.server.inventory
        if host.ref.value in self.hosts:
            return
        self.hosts.add(host.ref.value)
        inv.set(host.ref, "summary.config.sslThumbprint", self.sha1)
        info = inv.read(host, "config.virtualNicManagerInfo")
        if isinstance(info, Data):
            # A host with its own network configuration: its selected management
            # addresses become this listener's.
            for net in _items(info.get("netConfig")):
                if net.get("nicType") != "management":
                    continue
                selected = set(_items(net.get("selectedVnic")))
                for nic in _items(net.get("candidateVnic")):
                    ip = nic.get("spec").get("ip") if isinstance(nic.get("spec"), Data) else None
                    if nic.get("key") in selected and isinstance(ip, Data):
                        ip.fields["ipAddress"] = MGMT_IP
        elif inv.read(host, "config") is None:
            key = "management.key-tarn.host.VirtualNic-vnic0"
            nic = Data("HostVirtualNic", device="vnic0", key=key, portgroup="Management Network",
                       spec=Data("HostVirtualNicSpec",
                                 ip=Data("HostIpConfig", dhcp=False, ipAddress=MGMT_IP,
                                         subnetMask="255.0.0.0")))
            net = Data("VirtualNicManagerNetConfig", nicType="management", multiSelectAllowed=True,
                       candidateVnic=Array("HostVirtualNic", [nic]),
                       selectedVnic=Array("string", [key]))
            inv.set(host.ref, "config", Data(
                "HostConfigInfo", host=host.ref,
                virtualNicManagerInfo=Data("HostVirtualNicManagerInfo",
                                           netConfig=Array("VirtualNicManagerNetConfig", [net]))))

    def url(self, vm, token, seq):
        query = "id=%d&token=%s" % (seq, token)
        host = self._host_of(vm) if self.listener else None
        if self.listener is None or self.mode == "*" or host is None:
            scheme = "https" if self.server.tls else "http"
            return "%s://*:443%s?%s" % (scheme, PATH, query)
        if self.mode == "ip":
            return "https://%s:%d%s?%s" % (MGMT_IP, self.port, PATH, query)
        self._prepare(host)
        return "https://%s:%d%s?%s" % (host.name, self.port, PATH, query)

    def ticket(self, vm, key, put, size=0):
        token = secrets.token_hex(16)
        with self.lock:
            self.seq += 1
            seq = self.seq
            self.tickets[token] = {"key": key, "put": put, "size": size}
        return self.url(vm, token, seq)

    def take(self, query, put):
        token = urllib.parse.parse_qs(query).get("token", [""])[0]
        with self.lock:
            t = self.tickets.get(token)
            if t is None or t["put"] != put:
                return None
            del self.tickets[token]
            return t

    # --- the files

    def size(self, key):
        """Size of a guest file (kept here or registered with the server's files), or None."""
        with self.lock:
            f = self.files.get(key)
        if f is not None:
            return f["bytes"]
        got = self.server.files.pieces(key)
        return got[0] if got is not None else None

    def pieces(self, key):
        with self.lock:
            f = self.files.get(key)
        if f is None:
            return self.server.files.pieces(key)

        def gen(path):
            with open(path, "rb") as fh:
                while True:
                    p = fh.read(PIECE)
                    if not p:
                        return
                    yield p
        return f["bytes"], gen(f["path"])

    def receive(self, key, pieces):
        """Writes an upload to a temporary file; (bytes, sha256, temporary path)."""
        with self.lock:
            if self.folder is None:
                self.folder = tempfile.mkdtemp(prefix="mgmt-guest-files-")
            folder = self.folder
        fd, tmp = tempfile.mkstemp(dir=folder)
        h = hashlib.sha256()
        n = 0
        try:
            with os.fdopen(fd, "wb") as out:
                for p in pieces:
                    h.update(p)
                    n += len(p)
                    out.write(p)
        except BaseException:
            os.unlink(tmp)
            raise
        return n, h.hexdigest(), tmp

    def install(self, key, n, digest, tmp):
        with self.lock:
            old = self.files.get(key)
            self.files[key] = {"path": tmp, "bytes": n, "sha256": digest}
        if old is not None:
            _unlink(old["path"])

    def exists(self, key):
        return self.size(key) is not None

    def move(self, src, dst):
        """False when there is no such file."""
        with self.lock:
            f = self.files.pop(src, None)
            if f is not None:
                old = self.files.get(dst)
                self.files[dst] = f
        if f is not None:
            if old is not None:
                _unlink(old["path"])
            return True
        files = self.server.files
        with files.lock:
            if src not in files.files:
                return False
            files.files[dst] = files.files.pop(src)
        return True

    def delete(self, key):
        with self.lock:
            f = self.files.pop(key, None)
        if f is not None:
            _unlink(f["path"])
        with self.server.files.lock:
            self.server.files.files.pop(key, None)

    def listing(self):
        with self.lock:
            return {"files": [{"key": k, "bytes": f["bytes"], "sha256": f["sha256"]}
                              for k, f in sorted(self.files.items())],
                    "transfers": list(self.transfers)}

    def record(self, rec):
        with self.lock:
            self.transfers.append(rec)
            del self.transfers[:-1000]


def _items(v):
    return v.items if isinstance(v, Array) else (v or [])


def _unlink(path):
    try:
        os.unlink(path)
    except OSError:
        pass


# --- the two verbs, on either listener (HANDLER is a server.Handler)

def _refuse(handler, e, code, text, close=False):
    e["status"] = code
    handler.mgmt.record(e)
    if close:
        # The body was not read: the connection cannot carry another request.
        handler.close_connection = True
    handler.send(code, text + "\n", "text/plain", [("Connection", "close")] if close else [])


def upload(handler, listener):
    path, query = handler.split()
    e = handler.entry("http", path, b"")
    e["listener"] = listener
    if handler.transfer_rule(e, path):
        handler.close_connection = True
        return
    gf = handler.mgmt.guest_files
    t = gf.take(query, put=True)
    if t is None:
        return _refuse(handler, e, 403, "unknown or used transfer token", close=True)
    n, digest, tmp = gf.receive(t["key"], handler.body_pieces(PIECE))
    if n != t["size"]:
        _unlink(tmp)
        return _refuse(handler, e, 400, "announced %d bytes, received %d" % (t["size"], n))
    gf.install(t["key"], n, digest, tmp)
    gf.record({"key": t["key"], "direction": "put", "bytes": n, "sha256": digest,
               "listener": listener, "time": time.time()})
    e["status"] = 200
    e["bytes"] = n
    handler.mgmt.record(e)
    handler.send(200, b"", "text/plain")


def download(handler, listener):
    path, query = handler.split()
    e = handler.entry("http", path, b"")
    e["listener"] = listener
    if handler.transfer_rule(e, path):
        return
    gf = handler.mgmt.guest_files
    t = gf.take(query, put=False)
    got = gf.pieces(t["key"]) if t is not None else None
    if got is None:
        return _refuse(handler, e, 404 if t is not None else 403,
                       "not found" if t is not None else "unknown or used transfer token")
    handler.send_file(e, *got)
    gf.record({"key": t["key"], "direction": "get", "bytes": got[0], "listener": listener,
               "time": time.time()})


def fault_exists(path):
    return Fault("FileAlreadyExists", "The file %s already exists." % path, file=path)
