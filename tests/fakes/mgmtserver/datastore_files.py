"""Datastore files: the folders and files of each datastore (by name), reached over
HTTP at /folder/PATH?dcPath=DC&dsName=DS (HEAD, GET with a Range, PUT), by the
service tickets that AcquireGenericServiceTicket issues for a host's direct form of
that address (no dcPath; the ticket comes as the cookie halvex_cgi_ticket and is
good for one request of its method and address), and by the file manager and the
virtual disk manager."""

import base64
import hashlib
import posixpath
import re
import secrets
import threading
import urllib.parse

from .wire import Data, Fault

COOKIE = "halvex_cgi_ticket"
GATEWAY = "/hgw/"        # /hgw/HOST/folder/...: a host's file through the host gateway
DS_PATH = re.compile(r"^\s*\[([^\]]*)\]\s*(.*?)\s*$")


def split(text):
    """(datastore, folder-relative path) of "[ds] a/b"; the path "" for the root."""
    m = DS_PATH.match(text or "")
    if m is None:
        raise Fault("InvalidDatastorePath", "Invalid datastore path '%s'." % text,
                    datastorePath=text or "")
    path = posixpath.normpath(m.group(2)) if m.group(2) else ""
    return m.group(1), "" if path in (".", "/") else path.lstrip("/")


def thumbprint(pem):
    """The SHA-256 thumbprint text of a PEM certificate."""
    body = "".join(l for l in pem.splitlines() if l and not l.startswith("-----"))
    digest = hashlib.sha256(base64.b64decode(body)).hexdigest().upper()
    return ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))


class Store:
    def __init__(self, server):
        self.server = server
        self.lock = threading.Lock()
        self.files = {}           # (ds, path) -> bytes
        self.mtimes = {}          # (ds, path) -> time
        self.dirs = set()         # (ds, path); every datastore's root exists
        self.tickets = {}         # id -> (method, path and query)
        self.ignore_range = False  # answer 200 with the whole file to a ranged GET
        self.ticket_host = ""     # hostName of issued tickets
        self.ticket_thumbprint = None  # None: the server certificate's

    # --- the tree

    def is_dir(self, ds, path):
        return path == "" or (ds, path) in self.dirs

    def exists(self, ds, path):
        return self.is_dir(ds, path) or (ds, path) in self.files

    def put(self, ds, path, data):
        with self.lock:
            self._mkparents(ds, path)
            self.files[(ds, path)] = bytes(data)
            self.mtimes[(ds, path)] = self.server.clock.now()

    def _mkparents(self, ds, path):
        parent = posixpath.dirname(path)
        while parent:
            self.dirs.add((ds, parent))
            parent = posixpath.dirname(parent)

    def below(self, ds, path):
        """The files and folders at or under PATH."""
        pre = path + "/" if path else ""
        files = [k for k in self.files if k[0] == ds and (k[1] == path or k[1].startswith(pre))]
        dirs = [k for k in self.dirs if k[0] == ds and (k[1] == path or k[1].startswith(pre))]
        return files, dirs

    def children(self, ds, path):
        """(name, is folder, size, mtime) of the entries right inside PATH."""
        pre = path + "/" if path else ""
        out = []
        with self.lock:
            for (d, p), data in self.files.items():
                if d == ds and p.startswith(pre) and "/" not in p[len(pre):]:
                    out.append((p[len(pre):], False, len(data), self.mtimes.get((d, p))))
            for (d, p) in self.dirs:
                if d == ds and p.startswith(pre) and "/" not in p[len(pre):]:
                    out.append((p[len(pre):], True, 0, None))
        return sorted(out)

    def transfer(self, src, dst, keep):
        """Copies (KEEP) or moves the tree at SRC to DST; both (ds, path)."""
        with self.lock:
            files, dirs = self.below(*src)
            for k in files:
                nk = (dst[0], dst[1] + k[1][len(src[1]):])
                self.files[nk] = self.files[k]
                self.mtimes[nk] = self.server.clock.now()
                self._mkparents(*nk)
                if not keep:
                    del self.files[k]
            for k in dirs:
                self.dirs.add((dst[0], dst[1] + k[1][len(src[1]):]))
                if not keep:
                    self.dirs.discard(k)
            self._mkparents(*dst)

    def delete(self, ds, path):
        with self.lock:
            files, dirs = self.below(ds, path)
            for k in files:
                del self.files[k]
            for k in dirs:
                self.dirs.discard(k)

    # --- control API

    def control(self, verb, parts, q, data):
        if verb == "POST":
            d = data or {}
            if "ignoreRange" in d:
                self.ignore_range = bool(d["ignoreRange"])
            if "ticketHost" in d:
                self.ticket_host = d["ticketHost"] or ""
            if "ticketThumbprint" in d:
                self.ticket_thumbprint = d["ticketThumbprint"]
            for name, text in (d.get("files") or {}).items():
                self.put(*split(name), text.encode())
            for name in d.get("dirs") or []:
                ds, path = split(name)
                with self.lock:
                    self.dirs.add((ds, path))
                    self._mkparents(ds, path)
            return 200, {}
        if verb == "GET":
            with self.lock:
                files = {"[%s] %s" % k: v.decode("utf-8", "replace") for k, v in self.files.items()}
                dirs = sorted("[%s] %s" % k for k in self.dirs)
                return 200, {"files": files, "dirs": dirs, "tickets": len(self.tickets)}
        if verb == "DELETE":
            with self.lock:
                self.files.clear()
                self.mtimes.clear()
                self.dirs.clear()
                self.tickets.clear()
            self.ignore_range = False
            self.ticket_host = ""
            self.ticket_thumbprint = None
            return 200, {}
        return 404, {"error": "unknown datastore control request"}

    # --- HTTP

    def serve(self, handler, path, query):
        """Answers one request to /folder/PATH?...dsName=...; True when it did."""
        q = urllib.parse.parse_qs(query, keep_blank_values=True)
        host = None
        if path.startswith(GATEWAY):
            host, _, rest = path[len(GATEWAY):].partition("/")
            path = "/" + rest
        if "dsName" not in q or not path.startswith("/folder/"):
            return False
        ds = q["dsName"][0]
        rel = split("[%s] %s" % (ds, urllib.parse.unquote(path[len("/folder/"):])))[1]
        verb = handler.command
        e = handler.entry("http", path, b"")
        e["query"] = query
        e["gateway"] = host
        e["ticket"] = handler.cookie(COOKIE)
        if handler.transfer_rule(e, path):
            return True
        if "dcPath" not in q and not self._take_ticket(e["ticket"], verb, path, query):
            # A host's direct address: only a ticket opens it.
            return self._answer(handler, e, 401, b"401 Unauthorized\n")
        if verb == "PUT" or verb == "POST":
            data = b"".join(handler.body_pieces(1 << 20))
            self.put(ds, rel, data)
            e["bytes"] = len(data)
            return self._answer(handler, e, 201, b"")
        with self.lock:
            data = self.files.get((ds, rel))
        if data is None:
            return self._answer(handler, e, 404, b"404 Not Found\n")
        size = len(data)
        rng = handler.headers.get("Range")
        m = re.match(r"^bytes=(\d+)-$", rng or "")
        if verb == "GET" and m and not self.ignore_range:
            first = int(m.group(1))
            if first >= size:
                return self._answer(handler, e, 416, b"416 Requested Range Not Satisfiable\n",
                                    [("Content-Range", "bytes */%d" % size)])
            return self._answer(handler, e, 206, data[first:],
                                [("Content-Range", "bytes %d-%d/%d" % (first, size - 1, size))],
                                octets=True)
        return self._answer(handler, e, 200, data, octets=True)

    def _answer(self, handler, e, status, body, headers=(), octets=False):
        e["status"] = status
        e["bytes"] = e.get("bytes", len(body))
        self.server.record(e)
        ctype = "application/octet-stream" if octets else "text/plain"
        if handler.command == "HEAD":
            # The length of what a GET would send, without the body.
            handler.send_response(status)
            handler.send_header("Content-Type", ctype)
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
        else:
            handler.send(status, body, ctype, list(headers))
        return True

    def _take_ticket(self, tid, verb, path, query):
        with self.lock:
            t = self.tickets.pop(tid, None) if tid else None
        if t is None:
            return False
        method, url = t
        u = urllib.parse.urlsplit(url)
        want = "http" + verb[:1] + verb[1:].lower()
        return method == want and u.path == path and \
            urllib.parse.parse_qs(u.query) == urllib.parse.parse_qs(query)


# --- methods

def _store(call):
    return call.server.dsfiles


def acquire_generic_service_ticket(call):
    spec = call.args.one("spec")
    if spec is None:
        raise Fault("InvalidArgument", "A ticket needs a request spec.",
                    invalidProperty="spec")
    method, url = spec.str("method", ""), spec.str("url", "")
    st = _store(call)
    tid = secrets.token_hex(16)
    with st.lock:
        st.tickets[tid] = (method, url)
    thumb = st.ticket_thumbprint
    if thumb is None and call.server.cert_pem:
        thumb = thumbprint(call.server.cert_pem)
    return Data("SessionManagerGenericServiceTicket", id=tid, hostName=st.ticket_host or None,
                sslThumbprint=thumb or None)


def _task(call, method, check, effect):
    """A task that fails with CHECK's fault, found when the call arrives, or runs EFFECT."""
    fault = check()
    steps = None
    if fault is not None:
        steps = [{"state": "running", "progress": 10},
                 {"state": "error", "fault": fault.type, "message": fault.message,
                  "fields": {k: v for k, v in fault.fields.items() if isinstance(v, str)}}]
    return call.server.tasks.start(method, call.this, call.session.user,
                                   None if fault else (lambda task: effect()), steps=steps)


def _missing(name):
    return Fault("FileNotFound", "File %s was not found" % name, file=name)


def make_directory(call):
    st = _store(call)
    name = call.args.str("name", "")
    ds, path = split(name)
    if st.exists(ds, path):
        raise Fault("FileAlreadyExists", "Cannot complete the operation because the file or "
                    "folder %s already exists" % name, file=name)
    parent = posixpath.dirname(path)
    if not st.is_dir(ds, parent) and not call.args.bool("createParentDirectories", False):
        raise _missing("[%s] %s" % (ds, parent))
    with st.lock:
        st.dirs.add((ds, path))
        st._mkparents(ds, path)


def delete_file(member):
    def handler(call):
        st = _store(call)
        name = call.args.str(member, "")
        ds, path = split(name)
        return _task(call, call.method, lambda: None if path and st.exists(ds, path)
                     else _missing(name), lambda: st.delete(ds, path))
    return handler


def transfer(src_member, dst_member, keep):
    def handler(call):
        st = _store(call)
        src, dst = call.args.str(src_member, ""), call.args.str(dst_member, "")
        s, d = split(src), split(dst)
        force = call.args.bool("force", False)

        def check():
            if not st.exists(*s):
                return _missing(src)
            if st.exists(*d) and not force:
                return Fault("FileAlreadyExists", "Cannot complete the operation because the "
                             "file or folder %s already exists" % dst, file=dst)
            return None
        return _task(call, call.method, check, lambda: st.transfer(s, d, keep))
    return handler


def delete_virtual_disk(call):
    st = _store(call)
    name = call.args.str("name", "")
    ds, path = split(name)

    def check():
        with st.lock:
            data = st.files.get((ds, path))
        if data is None:
            return _missing(name)
        if re.search(rb'^ddb\.deletable\s*=\s*"false"', data, re.M):
            return Fault("FileLocked", "Unable to delete the protected disk %s" % name)
        return None
    return _task(call, call.method, check, lambda: st.delete(ds, path))


METHODS = {
    "AcquireGenericServiceTicket": ("SessionManager", acquire_generic_service_ticket),
    "MakeDirectory": ("FileManager", make_directory),
    "DeleteDatastoreFile_Task": ("FileManager", delete_file("name")),
    "MoveDatastoreFile_Task": ("FileManager", transfer("sourceName", "destinationName", False)),
    "CopyDatastoreFile_Task": ("FileManager", transfer("sourceName", "destinationName", True)),
    "DeleteVirtualDisk_Task": ("VirtualDiskManager", delete_virtual_disk),
    "MoveVirtualDisk_Task": ("VirtualDiskManager", transfer("sourceName", "destName", False)),
    "CopyVirtualDisk_Task": ("VirtualDiskManager", transfer("sourceName", "destName", True)),
}


# The disk calls that the datastore files answer for the disks they hold: the
# member naming the disk.
DISK_METHODS = {"DeleteVirtualDisk_Task": "name", "MoveVirtualDisk_Task": "sourceName",
                "CopyVirtualDisk_Task": "sourceName"}


def _prefer(mine, other, member):
    """MINE for a disk among the datastore files, OTHER for any other."""
    def handler(call):
        try:
            key = split(call.args.str(member, ""))
        except Fault:
            key = None
        with _store(call).lock:
            held = key is not None and key in _store(call).files
        return mine(call) if held else other(call)
    return handler


def install(server):
    """Serves datastore files on SERVER: their store, the methods of this module and of
    the browser, and a browser for every datastore its builder makes."""
    from . import browser
    server.dsfiles = Store(server)
    for name, (kind, handler) in list(METHODS.items()) + list(browser.METHODS.items()):
        if name in DISK_METHODS and name in server.methods:
            handler = _prefer(handler, server.methods[name][1], DISK_METHODS[name])
        server.methods[name] = (kind, handler)
    make = server.builder.datastore

    def datastore(*args, **kwargs):
        d = make(*args, **kwargs)
        browser.add_browser(server.inventory, d)
        return d
    server.builder.datastore = datastore
