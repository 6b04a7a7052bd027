"""The HTTP front: SOAP at /sdk, the JSON variant below it, the service-version
document, the control API under /_control/, injected faults and the request log."""

import http.cookies
import json
import sys
import threading
import time
import urllib.parse

import fakehttp

from . import authorization, collector, content, entities, guest, guestfiles, lookup, options, rest, \
    search, session, \
    ssoadmin, sts, \
    tasks as tasks_mod, transfer, view
from . import leases, vm_ops
from . import devices, snapshots, vdisk
from .demo import base
from . import datastore_files
from .inventory import Inventory, is_a
from .session import COOKIE, PUBLIC, SESSION_HEADER, Clock, Sessions, not_authenticated
from . import host_managers
from .wire import ENVELOPE_CLOSE, ENVELOPE_OPEN, NS, BadRequest, Fault, Node, Ref, \
    parse_envelope, parse_json_request, soap_fault, soap_response, to_json

LOG_LIMIT = 100000
SOAP_ACTION = "urn:tarn25/" + content.API_VERSION
SERVICE_VERSIONS = "/sdk/tarnServiceVersions.xml"
JSON_PREFIX = "/sdk/tarn25/"


def service_versions():
    prior = "".join("<version>%s</version>" % v for v in content.PRIOR_VERSIONS)
    return ('<?xml version="1.0" encoding="UTF-8" ?>\n<namespaces version="1.0">\n'
            ' <namespace>\n  <name>%s</name>\n  <version>%s</version>\n'
            '  <priorVersions>%s</priorVersions>\n </namespace>\n</namespaces>\n' % (
                NS, content.API_VERSION, prior))


class Rule:
    """An injected fault: the next `count` matching calls fail, wait or lose their session."""

    def __init__(self, d):
        self.method = d.get("method", "*")
        self.path = d.get("path")
        self.count = int(d.get("count", 1))
        self.skip = int(d.get("skip", 0))
        self.fault = d.get("fault")
        self.message = d.get("message")
        self.fields = d.get("fields") or {}
        self.status = d.get("status")
        self.delay = float(d.get("delay", 0))
        self.expire = bool(d.get("expireSession", False))
        self.reply = d.get("reply")            # inner XML of the response element
        self.json_reply = d.get("jsonReply")   # the JSON variant's answer
        self.body = d.get("body")              # the whole answer, as it stands
        self.content_type = d.get("contentType")
        self.headers = d.get("headers") or {}  # extra answer headers with `body`
        if self.status is not None:
            self.status = int(self.status)
        if not (self.fault or self.status or self.delay or self.expire or self.body is not None
                or self.reply is not None or self.json_reply is not None):
            raise ValueError("a rule needs fault, status, delay, expireSession, reply, "
                             "jsonReply or body")

    def matches(self, method, path):
        if self.count == 0:
            return False
        if self.method not in ("*", method):
            return False
        if self.path is not None and not path.startswith(self.path):
            return False
        if self.skip > 0:
            self.skip -= 1
            return False
        return True

    def describe(self):
        return {"method": self.method, "path": self.path, "count": self.count,
                "fault": self.fault, "status": self.status, "delay": self.delay,
                "expireSession": self.expire}


class Call:
    """One API call on its way through the services."""

    def __init__(self, server, method, this, args, session_, ip, agent):
        self.server = server
        self.method = method
        self.this = this
        self.args = args
        self.session = session_
        self.client_ip = ip
        self.user_agent = agent
        self.new_session = None
        self.ended_session = False


class Server:
    """One emulated management server: inventory, sessions, services and its listener."""

    def __init__(self, users=None, idle=1800, page_size=100, task_interval=0.05,
                 control_token=None, extensions=()):
        self.stopping = False
        self.clock = Clock()
        self.inventory = Inventory()
        self.instance_uuid = content.new_uuid()
        self.content = content.service_content(self.instance_uuid)
        self.sessions = Sessions(users or {"admin": "secret"}, idle, self.clock, extensions)
        self.page_size = page_size
        self.control_token = control_token
        self.builder = base(self.inventory)
        content.add_managers(self.inventory)
        inv = self.inventory
        inv.add("ServiceInstance", "ServiceInstance",
                compute=session.service_instance_props(self))
        inv.get(content.ref("sessionManager")).compute = session.session_manager_props(self)
        self.collectors = collector.Collectors(self)
        self.views = {}
        self.sessions.on_end.append(view.session_ended(self))
        self.tasks = tasks_mod.Tasks(self, task_interval)
        self.files = transfer.Files()
        self.methods = {}
        options.install(inv)
        host_managers.install_server(self)
        self.roles = authorization.Roles(self)
        self.rest = rest.Automation(self)
        self.sts = sts.TokenService(self)
        self.guests = guest.Guests(self)
        self.leases = leases.Leases(self)
        self.guest_files = guestfiles.GuestFiles(self)
        self.lookup = lookup.Registrations(self)
        self.cert_pem = None
        # Services of their own beside the management API: path prefix ->
        # (namespace, methods); no session is checked by the front.
        self.sso = ssoadmin.Directory(self)
        self.sessions.directory = self.sso.check_login
        self.services = {lookup.PATH: (lookup.NS, lookup.METHODS),
                         ssoadmin.PATH: (ssoadmin.NS, ssoadmin.METHODS),
                         ssoadmin.SYSTEM_PATH: (ssoadmin.NS, ssoadmin.METHODS)}
        for module in (session, collector, view, search, tasks_mod, options, authorization,
                       entities, guest, vm_ops, leases):
            self.methods.update(module.METHODS)
        for module in (devices, snapshots, vdisk):
            self.methods.update(module.METHODS)
        self.lock = threading.Lock()
        self.rules = []
        self.log = []
        self.seq = 0
        self.busy = 0.0    # seconds spent serving logged requests
        self.httpd = None
        self.unix = None
        self.port = 0
        self.tls = False
        self.secure_cookie = False   # Secure on the cookie also over plain HTTP
        self.verbose = False
        # Last: the datastore files' handlers of disk calls pass the disks they do
        # not hold to the handlers registered before them.
        datastore_files.install(self)

    # --- lifecycle

    def start(self, port=0, cert=None, key=None):
        """Listens on 127.0.0.1; with a certificate and key over TLS."""
        ctx = None
        if cert:
            ctx = fakehttp.server_context(cert, key)
            with open(cert) as f:
                self.cert_pem = f.read()
            self.tls = True
            self.guest_files.start()
        self.httpd = fakehttp.Listener(("127.0.0.1", port), Handler, ctx, self)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, args=(0.05,), name="mgmt-serve",
                         daemon=True).start()
        return self.port

    def serve_unix(self, path):
        """Serves plain HTTP on a unix-domain socket too (a host gateway's form)."""
        self.unix = fakehttp.UnixListener(path, Handler, self)
        threading.Thread(target=self.unix.serve_forever, args=(0.05,), name="mgmt-unix",
                         daemon=True).start()

    def stop(self):
        self.stopping = True
        if self.unix:
            self.unix.shutdown()
            self.unix.server_close()
        with self.inventory.lock:
            self.inventory.changed.notify_all()
        self.tasks.stop()
        self.guest_files.stop()
        if self.httpd:
            self.httpd.shutdown()
            self.httpd.server_close()

    @property
    def url(self):
        return "%s://127.0.0.1:%d/sdk" % ("https" if self.tls else "http", self.port)

    # --- faults and log

    def rule_for(self, method, path):
        with self.lock:
            for r in self.rules:
                if r.matches(method, path):
                    if r.count > 0:
                        r.count -= 1
                    self.rules = [x for x in self.rules if x.count != 0]
                    return r
        return None

    def record(self, entry):
        if self.verbose:
            # One line per request; never the body, which may hold passwords.
            print("management-server: %s %s %s %s%s" % (
                entry["transport"], entry["method"] or entry["path"], entry["status"],
                entry["fault"] or "", " (injected)" if entry["injected"] else ""),
                file=sys.stderr, flush=True)
        with self.lock:
            self.seq += 1
            entry["seq"] = self.seq
            self.busy += max(0.0, time.time() - entry["time"])
            self.log.append(entry)
            if len(self.log) > LOG_LIMIT:
                del self.log[:len(self.log) - LOG_LIMIT]

    # --- calls

    def dispatch(self, method, this, args, cookie, ip, agent):
        """Runs one call; returns (Call, result) or raises Fault."""
        entry = self.methods.get(method)
        if entry is None and method.endswith("_Task"):
            entry = ("ManagedEntity", tasks_mod.generic_task(method))
        if entry is None:
            raise Fault("MethodNotFound", "Method %s does not exist on %s." % (method,
                                                                               this.type),
                        receiver=this, method=method)
        kind, handler = entry
        s = self.sessions.lookup(cookie)
        if s is None and method not in PUBLIC:
            raise not_authenticated()
        if not is_a(this.type, kind):
            raise Fault("MethodNotFound", "Method %s does not exist on %s." % (method,
                                                                               this.type),
                        receiver=this, method=method)
        if this.type not in ("PropertyCollector", "PropertyFilter"):
            self.inventory.must(this)
        if s is not None:
            s.calls += 1
            s.last_active = self.clock.now()
        call = Call(self, method, this, args, s, ip, agent)
        try:
            return call, handler(call)
        finally:
            # A call that waited long (WaitForUpdatesEx) counts as activity until it ends.
            if s is not None:
                s.last_active = self.clock.now()


class Handler(fakehttp.Handler):
    server_version = "moltrix-emulator"
    timeout_seconds = 60

    @property
    def mgmt(self):
        return self.server.owner

    # --- plumbing

    def send(self, code, data, ctype, headers=()):
        if isinstance(data, str):
            data = data.encode()
        self.send_response(code)
        if data or code != 204:
            self.send_header("Content-Type", ctype)
            # A rule's own Content-Length (one that cannot be true) stands in for the body's.
            if not any(k.lower() == "content-length" for k, _ in headers):
                self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD" and data:
            self.wfile.write(data)

    def cookie(self, name=COOKIE):
        jar = http.cookies.SimpleCookie()
        try:
            jar.load("; ".join(self.headers.get_all("Cookie") or []))
        except http.cookies.CookieError:
            return None
        m = jar.get(name)
        return m.value.strip('"') if m is not None else None

    def session_cookie_header(self, s):
        secure = self.mgmt.tls or self.mgmt.secure_cookie
        attrs = "; Path=/; HttpOnly" + ("; Secure" if secure else "")
        return ("Set-Cookie", '%s="%s"%s' % (COOKIE, s.cookie, attrs))

    def split(self):
        u = urllib.parse.urlsplit(self.path)
        return u.path, u.query

    def entry(self, transport, path, body):
        return {"time": time.time(), "transport": transport, "httpMethod": self.command,
                "path": path, "headers": {k: v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"), "method": None, "this": None,
                "soapAction": self.headers.get("SOAPAction"), "status": None, "fault": None,
                "session": None, "injected": False}

    # --- verbs

    def do_GET(self):
        path, _ = self.split()
        if path.startswith("/_control/"):
            return self.control(path, b"")
        if path == SERVICE_VERSIONS:
            e = self.entry("http", path, b"")
            rule = self.mgmt.rule_for("ServiceVersions", path)
            if rule is not None and self.injected(rule, e, soap=False):
                return
            e["status"] = 200
            self.mgmt.record(e)
            return self.send(200, service_versions(), "text/xml; charset=utf-8")
        if path.startswith(datastore_files.GATEWAY):
            return self.gateway(path)
        if path.startswith(transfer.PREFIX):
            if self.mgmt.dsfiles.serve(self, path, self.split()[1]):
                return
            return self.download(path)
        if path == guestfiles.PATH:
            return guestfiles.download(self, "main")
        if path.startswith("/rest/") or path.startswith("/api/"):
            return self.rest_call(path, b"")
        self.send(404, "not found\n", "text/plain")

    def do_DELETE(self):
        path, _ = self.split()
        if path.startswith("/_control/"):
            return self.control(path, self.read_body())
        if path.startswith("/rest/"):
            return self.rest_call(path, self.read_body())
        self.send(405, "method not allowed\n", "text/plain")

    def do_PATCH(self):
        path, _ = self.split()
        if path.startswith("/rest/"):
            return self.rest_call(path, self.read_body())
        self.send(405, "method not allowed\n", "text/plain")

    def do_PUT(self):
        path, _ = self.split()
        if path.startswith(datastore_files.GATEWAY):
            return self.gateway(path)
        if path.startswith(transfer.PREFIX):
            return self.upload(path)
        if path == guestfiles.PATH:
            return guestfiles.upload(self, "main")
        self.send(405, "method not allowed\n", "text/plain")

    def do_POST(self):
        path, _ = self.split()
        if path.startswith(transfer.PREFIX):
            return self.upload(path)
        if path == guestfiles.PATH:
            return guestfiles.upload(self, "main")
        body = self.read_body()
        if path.startswith("/_control/"):
            return self.control(path, body)
        if path == "/sdk":
            return self.soap(path, body)
        if path in sts.PATHS:
            return self.token_service(path, body)
        for prefix, (ns, methods) in self.mgmt.services.items():
            if path == prefix or path.startswith(prefix + "/"):
                return self.service_soap(path, body, ns, methods)
        if path.startswith(JSON_PREFIX):
            return self.json_call(path, body)
        if path.startswith("/rest/"):
            return self.rest_call(path, body)
        self.send(404, "not found\n", "text/plain")

    # --- automation REST API

    def rest_call(self, path, body):
        e = self.entry("rest", path, body)
        _, query = self.split()
        e["method"] = "%s %s" % (self.command, path)
        rule = self.mgmt.rule_for("REST", path)
        if rule is not None and self.injected(rule, e, soap=False):
            return
        code, answer, headers = self.mgmt.rest.handle(self.command, path, query, self.headers,
                                                      body.decode("utf-8", "replace"))
        e["status"] = code
        self.mgmt.record(e)
        if isinstance(answer, str):
            return self.send(code, answer + "\n", "text/plain", headers)
        data = json.dumps(answer, separators=(",", ":")) if answer is not None else b""
        self.send(code, data, "application/json", headers)
    def token_service(self, path, body):
        e = self.entry("soap", path, body)
        e["method"] = "RequestSecurityToken"
        rule = self.mgmt.rule_for(e["method"], path)
        if rule is not None and self.injected(rule, e):
            return
        status, reply = self.mgmt.sts.handle(body)
        e["status"] = status
        e["fault"] = "StsFault" if status != 200 else None
        self.mgmt.record(e)
        self.send(status, reply, "text/xml; charset=utf-8")

    # --- file transfers

    def transfer_rule(self, e, path):
        rule = self.mgmt.rule_for("Transfer", path)
        return rule is not None and self.injected(rule, e, soap=False)

    def upload(self, path):
        if self.mgmt.dsfiles.serve(self, path, self.split()[1]):
            return
        e = self.entry("http", path, b"")
        if self.transfer_rule(e, path):
            self.close_connection = True
            return
        rec = self.mgmt.files.receive(path, self.body_pieces(transfer.PIECE),
                                      self.headers.get("Content-Type"))
        e["status"] = 201
        e["bytes"] = rec["bytes"]
        self.mgmt.record(e)
        self.send(201, b"", "text/plain")

    def gateway(self, path):
        """A host gateway's address of a host's datastore file."""
        if not self.mgmt.dsfiles.serve(self, path, self.split()[1]):
            self.send(404, "not found\n", "text/plain")

    def download(self, path):
        e = self.entry("http", path, b"")
        if self.transfer_rule(e, path):
            return
        got = self.mgmt.files.pieces(path)
        if got is None:
            e["status"] = 404
            self.mgmt.record(e)
            return self.send(404, "not found\n", "text/plain")
        self.send_file(e, *got)

    def send_file(self, e, size, pieces):
        """Answers 200 with a body streamed from PIECES, logged with its size."""
        e["status"] = 200
        e["bytes"] = size
        self.mgmt.record(e)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        if self.command != "HEAD":
            with self.corked():
                for p in pieces:
                    self.wfile.write(p)

    do_HEAD = do_GET

    # --- injected faults

    def injected(self, rule, e, soap=True, s=None):
        """Applies a rule; True when it answered the request itself."""
        if rule.delay:
            time.sleep(rule.delay)
        if rule.expire and s is not None:
            self.mgmt.sessions.expire(s.key)
        e["injected"] = True
        if rule.body is not None:
            e["status"] = rule.status or 200
            self.mgmt.record(e)
            self.send(e["status"], rule.body, rule.content_type or "text/xml; charset=utf-8",
                      list(rule.headers.items()))
            return True
        if rule.reply is not None and soap:
            e["status"] = 200
            self.mgmt.record(e)
            self.send(200, "%s<%sResponse xmlns=\"%s\">%s</%sResponse>%s" % (
                ENVELOPE_OPEN, e["method"], NS, rule.reply, e["method"], ENVELOPE_CLOSE),
                "text/xml; charset=utf-8")
            return True
        if rule.json_reply is not None and not soap:
            e["status"] = 200
            self.mgmt.record(e)
            self.send(200, json.dumps(rule.json_reply), "application/json")
            return True
        if rule.status:
            e["status"] = rule.status
            self.mgmt.record(e)
            text = "%d %s\n" % (rule.status, self.responses.get(rule.status, ("",))[0])
            self.send(rule.status, rule.message or text, "text/plain")
            return True
        if rule.fault:
            f = tasks_mod.fault_of(rule.__dict__)
            e["status"] = 500
            e["fault"] = f.type
            self.mgmt.record(e)
            if soap:
                self.send(500, soap_fault(f), "text/xml; charset=utf-8")
            else:
                self.send(500, _json_fault(f), "application/json")
            return True
        return False

    # --- SOAP

    def parse_soap(self, path, body, ns=NS):
        """(log entry, method, header, arguments, object) of a SOAP request; None
        when the body is no envelope, which is answered here."""
        e = self.entry("soap", path, body)
        try:
            method, header, args = parse_envelope(body)
        except BadRequest as err:
            e["status"] = 500
            e["fault"] = "InvalidRequest"
            self.mgmt.record(e)
            self.send(500, soap_fault(Fault("InvalidRequest", str(err)), "soapenv:Client", ns),
                      "text/xml; charset=utf-8")
            return None
        this = args.ref("_this") or Ref("", "")
        e["method"] = method
        e["this"] = {"type": this.type, "value": this.value}
        return e, method, header, args, this

    def soap(self, path, body):
        parsed = self.parse_soap(path, body)
        if parsed is None:
            return
        e, method, header, args, this = parsed
        cookie = self.cookie() or header.str("vqSessionCookie")
        self.call("soap", e, path, method, this, args, cookie)

    def service_soap(self, path, body, ns, methods):
        """A call of a service beside the management API: its own methods,
        replies and fault details in its own namespace."""
        parsed = self.parse_soap(path, body, ns)
        if parsed is None:
            return
        e, method, header, args, this = parsed
        rule = self.mgmt.rule_for(method, path)
        if rule is not None and self.injected(rule, e, True, None):
            return
        entry = methods.get(method)
        call = Call(self.mgmt, method, this, args, None, self.client_address[0]
                    if self.client_address else "unix", self.headers.get("User-Agent"))
        call.header = header
        call.body = body
        call.path = path
        call.cookie = self.cookie()
        try:
            if entry is None or entry[0] != this.type:
                raise Fault("MethodNotFound", "Method %s does not exist on %s." % (
                    method, this.type), receiver=this, method=method)
            result = entry[1](call)
        except Fault as f:
            e["status"] = 500
            e["fault"] = f.type
            self.mgmt.record(e)
            return self.send(500, soap_fault(f, ns=ns), "text/xml; charset=utf-8")
        e["status"] = 200
        self.mgmt.record(e)
        headers = [self.session_cookie_header(call.new_session)] if call.new_session else []
        self.send(200, soap_response(method, result, ns), "text/xml; charset=utf-8", headers)

    def call(self, transport, e, path, method, this, args, cookie):
        s = self.mgmt.sessions.lookup(cookie)
        e["session"] = s.key if s is not None else None
        rule = self.mgmt.rule_for(method, path)
        soap = transport == "soap"
        if rule is not None and self.injected(rule, e, soap, s):
            return
        try:
            call, result = self.mgmt.dispatch(method, this, args, cookie,
                                              self.client_address[0] if self.client_address
                                              else "unix", self.headers.get("User-Agent"))
        except Fault as f:
            e["status"] = 500
            e["fault"] = f.type
            self.mgmt.record(e)
            if soap:
                return self.send(500, soap_fault(f), "text/xml; charset=utf-8")
            return self.send(500, _json_fault(f), "application/json")
        headers = []
        if call.new_session is not None:
            headers.append(self.session_cookie_header(call.new_session))
            if not soap:
                headers.append((SESSION_HEADER, call.new_session.cookie))
            e["session"] = call.new_session.key
        e["status"] = 200
        self.mgmt.record(e)
        if soap:
            return self.send(200, soap_response(method, result), "text/xml; charset=utf-8",
                             headers)
        if result is None:
            return self.send(204, b"", "", headers)
        return self.send(200, json.dumps(to_json(result), separators=(",", ":")),
                         "application/json", headers)

    # --- JSON

    def json_call(self, path, body):
        e = self.entry("json", path, body)
        parts = path[len("/sdk/"):].split("/")
        if len(parts) != 5 or parts[0] != "tarn25":
            e["status"] = 404
            self.mgmt.record(e)
            return self.send(404, "not found\n", "text/plain")
        _, _, type_, value, method = parts
        this = Ref(urllib.parse.unquote(type_), urllib.parse.unquote(value))
        e["method"] = method
        e["this"] = {"type": this.type, "value": this.value}
        try:
            args = parse_json_request(body)
        except BadRequest as err:
            e["status"] = 500
            e["fault"] = "InvalidRequest"
            self.mgmt.record(e)
            return self.send(500, _json_fault(Fault("InvalidRequest", str(err))),
                             "application/json")
        args.members["_this"] = [Node("ManagedObjectReference", {"type": this.type},
                                      this.value)]
        cookie = self.headers.get(SESSION_HEADER) or self.cookie()
        self.call("json", e, path, method, this, args, cookie)

    # --- control API

    def control(self, path, body):
        from .control import handle
        if self.mgmt.control_token is not None:
            if self.headers.get("Authorization") != "Bearer " + self.mgmt.control_token:
                return self.send(401, json.dumps({"error": "unauthorized"}),
                                 "application/json")
        try:
            data = json.loads(body) if body.strip() else None
        except ValueError as err:
            return self.send(400, json.dumps({"error": "malformed JSON: %s" % err}),
                             "application/json")
        code, reply = handle(self.mgmt, self.command, path, urllib.parse.urlsplit(self.path)
                             .query, data)
        self.send(code, json.dumps(reply), "application/json")


def _json_fault(f):
    out = {"_typeName": f.type, "faultstring": f.message}
    for k, v in f.fields.items():
        if v is not None:
            out[k] = to_json(v)
    return json.dumps(out, separators=(",", ":"))


