"""HTTPS front of one emulated cluster: authentication, routing, faults, request log."""

import base64
import datetime
import json
import secrets
import ssl
import threading
import time
import urllib.parse

import fakehttp

from . import conversion, errors, openapi, registry as registries
from .kubeconfig import config as kubeconfig_config
from .selection import field_value, parse_fields, parse_labels
from .store import Store

SERVER_VERSION = {"major": "1", "minor": "31", "gitVersion": "v1.31.4",
                  "gitCommit": "0000000000000000000000000000000000000000",
                  "gitTreeState": "clean", "buildDate": "2026-01-01T00:00:00Z",
                  "goVersion": "go1.22.0", "compiler": "gc", "platform": "linux/amd64"}
LOG_LIMIT = 50000
AUTH_INFO = "gravotel-info"
# Configmaps of kube-public are readable without credentials, as a real cluster grants them.
PUBLIC_CONFIGMAPS = "/api/v1/namespaces/kube-public/configmaps/"


# What a fault rule's "endless" may be: a list whose items never end, in chunks or under a
# Content-Length the body never reaches; or list pages that never end, each with a continue
# token of its own ("pages") or all with the same one ("same-page").
ENDLESS_FORMS = ("chunked", "length", "pages", "same-page")
PAGE_FORMS = ("pages", "same-page")
# What a fault rule's "big" answer fills its object's annotations with: distinct keys with
# empty values, or one annotation holding an array of zeros.
BIG_SHAPES = ("members", "zeros")
# The longest an endless answer goes on: it stops by itself.
ENDLESS_SECONDS = 600


class Fault:
    """A rule that makes the next `count` matching requests fail or wait."""

    def __init__(self, d):
        self.path = d.get("path", "*")
        self.method = (d.get("method") or "").upper()
        self.count = int(d.get("count", 1))
        self.status = d.get("status")
        self.reason = d.get("reason")
        self.message = d.get("message")
        self.delay = float(d.get("delay", 0))
        self.admission = d.get("admission")
        self.retry_after = d.get("retryAfter")
        # {"status": S, "headers": {...}, "body": TEXT}: sent as it stands.
        self.answer = d.get("answer")
        self.endless = d.get("endless")
        if self.endless not in (None,) + ENDLESS_FORMS:
            raise ValueError("unknown endless %r (want one of %s)" % (self.endless, ", ".join(ENDLESS_FORMS)))
        self.page_items = int(d.get("pageItems", 1))
        self.pages_sent = 0
        # {"object": OBJ, "shape": S, "bytes": N, "list": B}: a valid answer of N bytes.
        self.big = d.get("big")
        # {"items": N, "bytes": B, "pages": P}: a list of N distinct Clusters of about B bytes in
        # all, in P pages; with "labels": L instead of "bytes", each Cluster has L short labels.
        self.rows = d.get("rows")
        if self.big is not None and self.big.get("shape") not in BIG_SHAPES:
            raise ValueError("unknown big shape %r (want one of %s)" % (self.big.get("shape"), ", ".join(BIG_SHAPES)))
        if self.admission is not None and self.status is None:
            self.status = int(self.admission.get("code", 400))

    def matches(self, method, path):
        if self.count == 0 or (self.method and self.method != method):
            return False
        if self.path.endswith("*"):
            return path.startswith(self.path[:-1])
        return path == self.path

    def describe(self):
        return {"path": self.path, "method": self.method, "count": self.count,
                "status": self.status, "delay": self.delay}


class Instance:
    """One emulated cluster: its types, objects, credentials and HTTPS server."""

    def __init__(self, name, authority, types=None):
        self.name = name
        self.authority = authority
        self.registry = registries.Registry(types)
        self.store = Store(self.registry)
        self.tokens = {}               # token -> (user, groups)
        self.admin_token = secrets.token_hex(16)
        self.control_token = secrets.token_hex(16)
        self.tokens[self.admin_token] = ("admin", ["system:masters", "system:authenticated"])
        self.lock = threading.Lock()
        self.faults = []
        self.log = []
        self.log_seq = 0
        self.httpd = None
        self.port = 0
        self.stopping = False
        self.control_extra = None      # callable(handler, method, parts, body) for /_fake
        self.before_request = None     # callable() run before each API request is served
        self.client_cert = None
        self.version = dict(SERVER_VERSION)   # what /version answers

    # --- lifecycle

    def start(self, port=0):
        cert, key = self.authority.issue(self.name + "-server", self.name,
                                         server_names=["127.0.0.1", "localhost", "kubernetes",
                                                       self.name])
        self.client_cert = self.authority.issue(self.name + "-admin-cert", "kubernetes-admin",
                                                ["system:masters"])
        ctx = fakehttp.server_context(cert, key)
        ctx.load_verify_locations(self.authority.cert)
        ctx.verify_mode = ssl.CERT_OPTIONAL
        self.httpd = fakehttp.Listener(("127.0.0.1", port), Handler, ctx, self)
        self.port = self.httpd.server_address[1]
        t = threading.Thread(target=self.httpd.serve_forever, name="serve-" + self.name,
                             daemon=True)
        t.start()
        return self.port

    def stop(self):
        self.stopping = True
        if self.httpd:
            self.httpd.shutdown()
            self.httpd.server_close()

    @property
    def url(self):
        return "https://127.0.0.1:%d" % self.port

    def kubeconfig(self, cluster_name=None, context_name=None, user_name=None, namespace=None):
        """A kubeconfig for this instance: a token context and a client-certificate context
        ("<context>-cert"), plus the control API's token as the user "fake-control"."""
        cluster = cluster_name or self.name
        ctx = context_name or self.name
        user = user_name or "admin"
        with open(self.client_cert[0], "rb") as f:
            crt = base64.b64encode(f.read()).decode()
        with open(self.client_cert[1], "rb") as f:
            key = base64.b64encode(f.read()).decode()
        users = {user: {"token": self.admin_token},
                 user + "-cert": {"client-certificate-data": crt, "client-key-data": key},
                 "fake-control": {"token": self.control_token}}
        return kubeconfig_config(cluster, self.url,
                                 base64.b64encode(self.authority.pem()).decode(), users,
                                 [(ctx, user, namespace), (ctx + "-cert", user + "-cert",
                                                           namespace)], ctx)

    def publish_auth_info(self):
        """The public configmap kube-public/gravotel-info with this instance's login
        parameters; anyone may read it, without credentials."""
        t = self.registry.lookup("", "v1", "configmaps")
        self.store.seed(t, {"metadata": {"name": AUTH_INFO, "namespace": "kube-public"},
                            "data": {"cluster_name": self.name,
                                     "issuer": self.url + "/oidc",
                                     "issuer_ca_bundle_data":
                                         base64.b64encode(self.authority.pem()).decode(),
                                     "concierge_endpoint": self.url}})

    # --- faults and log

    def add_fault(self, d):
        with self.lock:
            self.faults.append(Fault(d))

    def take_fault(self, method, path):
        with self.lock:
            for f in self.faults:
                if f.matches(method, path):
                    if f.count > 0:
                        f.count -= 1
                    self.faults = [x for x in self.faults if x.count != 0]
                    return f
        return None

    def record(self, entry):
        with self.lock:
            self.log_seq += 1
            entry["seq"] = self.log_seq
            self.log.append(entry)
            if len(self.log) > LOG_LIMIT:
                del self.log[:len(self.log) - LOG_LIMIT]

    def authenticate(self, handler):
        auth = handler.headers.get("Authorization", "")
        if auth.startswith("Bearer "):
            who = self.tokens.get(auth[7:].strip())
            return who
        try:
            cert = handler.connection.getpeercert()
        except (ValueError, AttributeError):
            cert = None
        if cert:
            cn, orgs = "", []
            for rdn in cert.get("subject", ()):
                for k, v in rdn:
                    if k == "commonName":
                        cn = v
                    elif k == "organizationName":
                        orgs.append(v)
            return (cn, orgs + ["system:authenticated"])
        return None


def _accepts_table(accept):
    return "as=Table" in (accept or "")


def _age(ts):
    try:
        then = datetime.datetime.strptime(ts, "%Y-%m-%dT%H:%M:%SZ").replace(
            tzinfo=datetime.timezone.utc)
    except (TypeError, ValueError):
        return "<unknown>"
    s = int((datetime.datetime.now(datetime.timezone.utc) - then).total_seconds())
    if s < 120:
        return "%ds" % max(s, 0)
    if s < 7200:
        return "%dm" % (s // 60)
    if s < 172800:
        return "%dh" % (s // 3600)
    return "%dd" % (s // 86400)


def table(rtype, objects, list_meta, include):
    cols = [{"name": "Name", "type": "string", "format": "name", "description": "Name",
             "priority": 0}]
    cols += [{"name": h, "type": "string", "format": "", "description": p, "priority": 0}
             for h, p in rtype.columns]
    cols.append({"name": "Age", "type": "string", "format": "", "description": "Age",
                 "priority": 0})
    rows = []
    for obj in objects:
        cells = [obj["metadata"]["name"]] + [field_value(obj, p) for _, p in rtype.columns]
        cells.append(_age(obj["metadata"].get("creationTimestamp")))
        if include == "Object":
            ref = obj
        elif include == "None":
            ref = None
        else:
            ref = {"kind": "PartialObjectMetadata", "apiVersion": "meta.k8s.io/v1",
                   "metadata": obj["metadata"]}
        row = {"cells": cells}
        if ref is not None:
            row["object"] = ref
        rows.append(row)
    return {"kind": "Table", "apiVersion": "meta.k8s.io/v1", "metadata": list_meta,
            "columnDefinitions": cols, "rows": rows}


class Handler(fakehttp.Handler):
    server_version = "fake-supervisor"

    @property
    def inst(self):
        return self.server.owner

    # --- plumbing

    def send_json(self, code, obj, headers=None):
        self.send_raw(code, json.dumps(obj).encode(), headers)

    def send_raw(self, code, data, headers=None):
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        self.status_sent = code

    def send_answer(self, a):
        """An answer as a fault rule gives it: status, headers and body, nothing added but
        the length."""
        data = a.get("body", "").encode()
        code = int(a.get("status", 200))
        self.send_response(code)
        for k, v in (a.get("headers") or {}).items():
            self.send_header(k, v)
        if code != 204:  # a 204 has no body, and says no length
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        self.status_sent = code

    def send_endless(self, form):
        """A list answer without end, in one of ENDLESS_FORMS; the connection is closed after it."""
        self.close_connection = True
        self.status_sent = 200
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        chunked = form == "chunked"
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(10 ** 15))
        self.end_headers()
        end = time.monotonic() + ENDLESS_SECONDS
        try:
            piece = b'{"apiVersion":"v1","kind":"List","metadata":{},"items":['
            n = 0
            while time.monotonic() < end:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
                piece = b"".join(b'{"metadata":{"name":"endless-%012d","namespace":"endless"}},' % i
                                 for i in range(n, n + 1000))
                n += 1000
        except (OSError, ssl.SSLError):
            pass

    def list_head(self):
        """The apiVersion and kind of the list the request asks for, as the store answers
        it; "v1" "List" where the path names no resource type."""
        try:
            t, version, _, _, _ = self.parse_resource(urllib.parse.urlsplit(self.path).path)
        except (errors.APIError, IndexError):
            return "v1", "List"
        return t.api_version(version), t.kind + "List"

    def send_page(self, fault):
        """One page of a list whose pages never end: fresh items and a continue token, a new
        one for each page or the same one for all."""
        with self.inst.lock:
            n = fault.pages_sent
            fault.pages_sent += 1
        token = "page-%d" % (n + 1) if fault.endless == "pages" else "page-again"
        items = [{"metadata": {"name": "endless-%012d" % (n * fault.page_items + i), "namespace": "endless"}}
                 for i in range(fault.page_items)]
        api_version, kind = self.list_head()
        self.send_json(200, {"apiVersion": api_version, "kind": kind, "metadata": {"continue": token},
                             "items": items})

    def send_big(self, spec):
        """A valid answer of spec["bytes"] bytes, written as it is made: spec["object"]
        with its annotations filled to that size in one of BIG_SHAPES, alone or as the one item
        of a list (spec["list"])."""
        obj = json.loads(json.dumps(spec.get("object") or {}))
        obj.setdefault("metadata", {})["annotations"] = "@fill@"
        text = json.dumps(obj, separators=(",", ":"))
        if spec.get("list"):
            text = '{"apiVersion":%s,"kind":%s,"metadata":{},"items":[%s]}' % (
                tuple(json.dumps(t) for t in self.list_head()) + (text,))
        head, tail = (t.encode() for t in text.split('"@fill@"'))
        room = int(spec["bytes"]) - len(head) - len(tail)
        if spec["shape"] == "members":
            # '"0123456789ab":""' and a comma between: distinct keys, so no member replaces another.
            count, unit = max((room - 2 + 1) // 18, 1), 18
            fill_head, fill_tail = b"{", b"}"
            rows = 4096

            def piece(start, n):
                return b",".join(b'"%012x":""' % i for i in range(start, start + n))
        else:
            fill_head, fill_tail = b'{"zeros":[', b"]}"
            count, unit = max((room - len(fill_head) - len(fill_tail) + 1) // 2, 1), 2
            rows = 1 << 16
            zeros = b",".join([b"0"] * rows)

            def piece(start, n):
                return zeros if n == rows else b",".join([b"0"] * n)
        # White space makes up the rest, so the answer has the size asked for.
        length = len(head) + len(fill_head) + count * unit - 1 + len(fill_tail) + len(tail)
        fill_tail += b" " * max(int(spec["bytes"]) - length, 0)
        length = max(length, int(spec["bytes"]))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(length))
        self.end_headers()
        self.status_sent = 200
        try:
            self.wfile.write(head + fill_head)
            for start in range(0, count, rows):
                n = min(rows, count - start)
                self.wfile.write((b"," if start else b"") + piece(start, n))
            self.wfile.write(fill_tail + tail)
        except (OSError, ssl.SSLError):
            self.close_connection = True

    def send_rows(self, spec):
        """A valid list of spec["items"] distinct Clusters, all alike long, in spec["pages"] pages
        linked by continue tokens; written as it is made. Each Cluster is all table fields (a long
        name, namespace and labels, one of them the release), about spec["bytes"] bytes in all
        (pages of one list count together), or, with spec["labels"], a short name and namespace
        and that many short labels, the release first."""
        total, pages = int(spec["items"]), max(int(spec.get("pages", 1)), 1)
        token = self.q.get("continue", "")
        page = int(token[len("rows-"):]) if token.startswith("rows-") else 0
        first, last = total * page // pages, total * (page + 1) // pages
        if spec.get("labels") is not None:
            count = int(spec["labels"])
            labels = b"".join(b',"k%03d":"v%07d"' % (j, j) for j in range(1, count))

            def item(i):
                return (b'{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster","metadata":{"name":"wc-%07d",'
                        b'"namespace":"ns-%03d","labels":{"run.orrin.halvex.com/okr":"v1.30.1---r%07d"%s}}}' % (i, i % 1000, i, labels))
            unit = len(item(0))
        else:
            # Every item as long as the others: the fields share what the fixed text leaves. Each
            # names its apiVersion, so that a real client reads the list too.
            fixed = (b'{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster","metadata":{"name":"wc-0000000-",'
                     b'"namespace":"ns-000-",'
                     b'"labels":{"run.orrin.halvex.com/okr":"v1.30.1---","team":"","owner":"","cost-center":""}}}')
            unit = max(int(spec["bytes"]) // max(total, 1) - 1, len(fixed) + 6)
            room = unit - len(fixed)
            name, ns, kr = room // 4, room // 8, room // 8
            rest = room - name - ns - kr
            team, owner = rest // 3, rest // 3
            cost = rest - team - owner

            def item(i):
                return (b'{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster","metadata":{"name":"wc-%07d-%s",'
                        b'"namespace":"ns-%03d-%s",'
                        b'"labels":{"run.orrin.halvex.com/okr":"v1.30.1---%s","team":"%s","owner":"%s",'
                        b'"cost-center":"%s"}}}' % (i, b"n" * name, i % 1000, b"s" * ns, b"r" * kr, b"t" * team,
                                                      b"o" * owner, b"c" * cost))
        more = b'"continue":"rows-%d"' % (page + 1) if page + 1 < pages else b""
        head = b'{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"ClusterList","metadata":{%s},"items":[' % more
        tail = b"]}"
        n = last - first
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(head) + n * (unit + 1) - (1 if n else 0) + len(tail)))
        self.end_headers()
        self.status_sent = 200
        try:
            self.wfile.write(head)
            for start in range(first, last, 4096):
                piece = b",".join(item(i) for i in range(start, min(start + 4096, last)))
                self.wfile.write((b"," if start > first else b"") + piece)
            self.wfile.write(tail)
        except (OSError, ssl.SSLError):
            self.close_connection = True

    def send_error_status(self, err, headers=None):
        self.send_json(err.code, err.status(), headers)

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def do_PUT(self):
        self.dispatch("PUT")

    def do_PATCH(self):
        self.dispatch("PATCH")

    def do_DELETE(self):
        self.dispatch("DELETE")

    def do_HEAD(self):
        self.dispatch("HEAD")

    def dispatch(self, method):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        self.q = {k: v[-1] for k, v in query.items()}
        body = self.read_body()
        self.status_sent = 0
        if path.startswith("/_fake/") or path == "/_fake":
            self.control(method, path, body)
            return
        if path in ("/healthz", "/livez", "/readyz"):
            data = b"ok"
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(data)
            return
        who = self.inst.authenticate(self)
        entry = {"method": method, "path": path, "query": url.query,
                 "contentType": self.headers.get("Content-Type", ""),
                 "accept": self.headers.get("Accept", ""),
                 "user": who[0] if who else "",
                 "body": body.decode("utf-8", "replace")}
        if who is None and method == "GET" and path.startswith(PUBLIC_CONFIGMAPS):
            who = ("system:anonymous", ["system:unauthenticated"])
            entry["user"] = who[0]
        try:
            if who is None:
                raise errors.APIError(401, "Unauthorized", "Unauthorized")
            self.user = who[0]
            fault = self.inst.take_fault(method, path)
            if fault is not None:
                if fault.delay:
                    time.sleep(fault.delay)
                if fault.answer is not None:
                    self.send_answer(fault.answer)
                    entry["code"] = self.status_sent
                    self.inst.record(entry)
                    return
                if fault.status:
                    raise self.fault_error(fault, method, path)
                if fault.endless in PAGE_FORMS:
                    self.send_page(fault)
                    entry["code"] = self.status_sent
                    self.inst.record(entry)
                    return
                if fault.endless:
                    entry["code"] = 200
                    self.inst.record(entry)
                    self.send_endless(fault.endless)
                    return
                if fault.big is not None:
                    entry["code"] = 200
                    self.inst.record(entry)
                    self.send_big(fault.big)
                    return
                if fault.rows is not None:
                    entry["code"] = 200
                    self.inst.record(entry)
                    self.send_rows(fault.rows)
                    return
            # The version holds no state to settle, and clients ask it under a short time limit.
            if self.inst.before_request is not None and path != "/version":
                self.inst.before_request()
            self.route(method, path, body)
        except errors.APIError as e:
            headers = {}
            if getattr(e, "retry_after", None) is not None:
                headers["Retry-After"] = str(e.retry_after)
            self.send_error_status(e, headers)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        except Exception as e:   # a bug here should reach the client as a 500, not hang it
            self.send_error_status(errors.generic(500, "Internal error occurred: %r" % e))
        entry["code"] = self.status_sent
        self.inst.record(entry)

    def fault_error(self, fault, method, path):
        code = int(fault.status)
        if fault.admission is not None:
            name = fault.admission.get("webhook", "validation.webhook")
            msg = fault.admission.get("message", "")
            text = 'admission webhook "%s" denied the request' % name
            text += ": " + msg if msg else " without explanation"
            e = errors.APIError(code, fault.admission.get("reason", ""), text)
        elif code == 403 and not fault.message:
            e = self.forbidden_for(method, path)
        else:
            reason = fault.reason if fault.reason is not None else errors.REASONS.get(code, "")
            e = errors.APIError(code, reason, fault.message or _default_message(code))
        e.retry_after = fault.retry_after
        return e

    def forbidden_for(self, method, path):
        try:
            rtype, _, ns, name, _ = self.parse_resource(path)
        except errors.APIError:
            return errors.APIError(403, "Forbidden", 'forbidden: User "%s" cannot %s path "%s"'
                                   % (self.user, method.lower(), path))
        verb = {"GET": "get" if name else ("watch" if self.q.get("watch") else "list"),
                "POST": "create", "PUT": "update", "PATCH": "patch",
                "DELETE": "delete" if name else "deletecollection"}.get(method, "get")
        return errors.forbidden(rtype, name, self.user, verb, ns)

    # --- routing

    def route(self, method, path, body):
        parts = [p for p in path.split("/") if p]
        if method not in ("GET", "HEAD") and not (parts and parts[0] in ("api", "apis")
                                                   and len(parts) > 2):
            raise errors.generic(405, "the server does not allow this method on the "
                                      "requested resource")
        if path == "/version":
            return self.send_json(200, self.inst.version)
        if path == "/api":
            return self.send_json(200, {"kind": "APIVersions", "versions": ["v1"],
                                        "serverAddressByClientCIDRs": [
                                            {"clientCIDR": "0.0.0.0/0",
                                             "serverAddress": "127.0.0.1:%d" % self.inst.port}]})
        if path == "/apis":
            return self.send_json(200, {"kind": "APIGroupList", "apiVersion": "v1",
                                        "groups": [self.group_doc(g, vs) for g, vs in
                                                   self.inst.registry.groups().items()]})
        if path == "/openapi/v2":
            accept = self.headers.get("Accept", "")
            if "json" not in accept and "*/*" not in accept and accept:
                raise errors.generic(406, "only application/json is served")
            return self.send_json(200, openapi.v2_document(self.inst.registry))
        if path == "/openapi/v3":
            return self.send_json(200, openapi.v3_root(self.inst.registry))
        if parts[:2] == ["openapi", "v3"] and len(parts) > 2:
            rest = parts[2:]
            if rest == ["api", "v1"]:
                return self.send_json(200, openapi.v3_document(self.inst.registry, "", "v1"))
            if len(rest) == 3 and rest[0] == "apis" and \
                    self.inst.registry.in_group_version(rest[1], rest[2]):
                return self.send_json(200, openapi.v3_document(self.inst.registry, rest[1],
                                                               rest[2]))
            raise errors.generic(404, "the server could not find the requested resource")
        if parts == ["api", "v1"]:
            return self.send_json(200, self.resource_list("", "v1"))
        if len(parts) == 2 and parts[0] == "apis":
            groups = self.inst.registry.groups()
            if parts[1] in groups:
                doc = self.group_doc(parts[1], groups[parts[1]])
                doc.update({"kind": "APIGroup", "apiVersion": "v1"})
                return self.send_json(200, doc)
        if len(parts) == 3 and parts[0] == "apis":
            if self.inst.registry.in_group_version(parts[1], parts[2]):
                return self.send_json(200, self.resource_list(parts[1], parts[2]))
        if (parts[:1] == ["api"] and len(parts) > 2) or (parts[:1] == ["apis"] and len(parts) > 3):
            return self.resource(method, path, body)
        raise errors.generic(404, "the server could not find the requested resource")

    def group_doc(self, group, versions):
        vs = [{"groupVersion": group + "/" + v, "version": v} for v in versions]
        return {"name": group, "versions": vs, "preferredVersion": vs[0]}

    def resource_list(self, group, version):
        resources = []
        for t in sorted(self.inst.registry.in_group_version(group, version),
                        key=lambda t: t.plural):
            r = {"name": t.plural, "singularName": t.singular, "namespaced": t.namespaced,
                 "kind": t.kind, "verbs": list(registries.VERBS),
                 "storageVersionHash": base64.b64encode(
                     (t.group + t.plural).encode()).decode()[:11]}
            if t.short_names:
                r["shortNames"] = t.short_names
            if t.categories:
                r["categories"] = t.categories
            resources.append(r)
            if t.status:
                resources.append({"name": t.plural + "/status", "singularName": "",
                                  "namespaced": t.namespaced, "kind": t.kind,
                                  "verbs": ["get", "patch", "update"]})
            if t.scale:
                resources.append({"name": t.plural + "/scale", "singularName": "",
                                  "namespaced": t.namespaced, "group": "autoscaling",
                                  "version": "v1", "kind": "Scale",
                                  "verbs": ["get", "patch", "update"]})
        return {"kind": "APIResourceList", "apiVersion": "v1",
                "groupVersion": group + "/" + version if group else version,
                "resources": resources}

    def parse_resource(self, path):
        """Returns (type, version, namespace, name, subresource) for a resource path; the
        segments are percent-decoded, as the real server reads them."""
        parts = [urllib.parse.unquote(p) for p in path.split("/") if p]
        if parts[0] == "api":
            group, version, rest = "", parts[1], parts[2:]
        else:
            group, version, rest = parts[1], parts[2], parts[3:]
        reg = self.inst.registry
        ns = ""
        if rest[0] == "namespaces" and len(rest) >= 3:
            t = reg.lookup(group, version, rest[2])
            if t is not None and t.namespaced:
                ns, rest = rest[1], rest[2:]
        t = reg.lookup(group, version, rest[0])
        not_found = errors.generic(404, "the server could not find the requested resource")
        if t is None or len(rest) > 3:
            raise not_found
        name = rest[1] if len(rest) > 1 else ""
        sub = rest[2] if len(rest) > 2 else ""
        if sub and not ((sub == "status" and t.status) or (sub == "scale" and t.scale)
                        or (sub == "finalize" and t.key == ("", "namespaces"))):
            raise not_found
        return t, version, ns, name, sub

    def resource(self, method, path, body):
        t, version, ns, name, sub = self.parse_resource(path)
        store = self.inst.store
        q = self.q
        dry = q.get("dryRun") == "All"
        if t.namespaced and not ns and method not in ("GET", "HEAD") and not name and \
                method != "POST":
            raise errors.generic(404, "the server could not find the requested resource")
        if not name:
            if method in ("GET", "HEAD"):
                if q.get("watch") in ("true", "1"):
                    return self.watch(t, version, ns)
                args = (t, version, ns, q.get("labelSelector", ""), q.get("fieldSelector", ""),
                        self.int_param("limit"), q.get("continue", ""))
                if _accepts_table(self.headers.get("Accept")):
                    listed = store.list(*args)
                    return self.send_json(200, table(t, listed["items"], listed["metadata"],
                                                     q.get("includeObject", "Metadata")))
                return self.send_raw(200, store.list(*args, raw=True))
            if method == "POST":
                if t.namespaced and not ns:
                    raise errors.generic(404, "the server could not find the requested resource")
                obj = store.create(t, version, ns, self.json_body(body), dry_run=dry)
                if t.key == ("apiextensions.k8s.io", "customresourcedefinitions") and not dry:
                    obj = self.establish_crd(t, version, obj)
                return self.send_json(201, obj)
            if method == "DELETE":
                opts = self.delete_options(body)
                return self.send_json(200, store.delete_collection(
                    t, version, ns, q.get("labelSelector", ""), q.get("fieldSelector", ""),
                    opts))
            raise errors.generic(405, "the server does not allow this method on the requested "
                                      "resource")
        if method in ("GET", "HEAD"):
            if sub == "scale":
                return self.send_json(200, store.scale(t, version, ns, name))
            obj = store.get(t, version, ns, name)
            if _accepts_table(self.headers.get("Accept")):
                obj = table(t, [obj], {"resourceVersion": obj["metadata"]["resourceVersion"]},
                            q.get("includeObject", "Metadata"))
            return self.send_json(200, obj)
        if method == "PUT":
            if sub == "scale":
                return self.send_json(200, store.update_scale(t, version, ns, name,
                                                              self.json_body(body)))
            return self.send_json(200, store.update(t, version, ns, name, self.json_body(body),
                                                    sub if sub != "finalize" else "",
                                                    dry_run=dry))
        if method == "PATCH":
            ctype = self.headers.get("Content-Type", "")
            if ctype.startswith("application/apply-patch") and not sub:
                obj, created = store.apply(t, version, ns, name, body, q.get("fieldManager", ""),
                                           q.get("force") == "true", dry_run=dry)
                return self.send_json(201 if created else 200, obj)
            return self.send_json(200, store.patch(t, version, ns, name, ctype, body, sub,
                                                   dry_run=dry))
        if method == "DELETE":
            return self.send_json(200, store.delete(t, version, ns, name,
                                                    self.delete_options(body), dry_run=dry))
        raise errors.generic(405, "the server does not allow this method on the requested "
                                  "resource")

    def int_param(self, name):
        text = self.q.get(name) or "0"
        if not text.isdigit():
            raise errors.bad_request('%s: Invalid value: "%s": must be a non-negative integer'
                                     % (name, text))
        return int(text)

    def json_body(self, body):
        try:
            return json.loads(body or b"null")
        except ValueError as e:
            raise errors.bad_request("the body of the request was in an unknown format: %s" % e)

    def delete_options(self, body):
        opts = {}
        if body.strip():
            opts = self.json_body(body) or {}
        if self.q.get("propagationPolicy"):
            opts["propagationPolicy"] = self.q["propagationPolicy"]
        return opts

    def establish_crd(self, t, version, obj):
        rt = registries.from_crd(obj)
        if rt.plural and rt.versions:
            self.inst.registry.add(rt)
        status = {"acceptedNames": obj.get("spec", {}).get("names", {}),
                  "conditions": [{"type": "NamesAccepted", "status": "True",
                                  "reason": "NoConflicts", "message": "no conflicts found"},
                                 {"type": "Established", "status": "True",
                                  "reason": "InitialNamesAccepted",
                                  "message": "the initial names have been accepted"}],
                  "storedVersions": rt.versions[:1]}
        stored = dict(obj, status=status)
        return self.inst.store.update(t, version, "", obj["metadata"]["name"], stored,
                                      subresource="status")

    def watch(self, t, version, ns):
        timeout = self.int_param("timeoutSeconds") or 1800
        as_table = _accepts_table(self.headers.get("Accept"))
        include = self.q.get("includeObject", "Metadata")
        events = self.inst.store.watch(t, version, ns, self.q.get("labelSelector", ""),
                                       self.q.get("fieldSelector", ""),
                                       self.q.get("resourceVersion", ""),
                                       time.monotonic() + timeout,
                                       lambda: self.inst.stopping)
        # Selector errors must surface before the headers go out.
        parse_labels(self.q.get("labelSelector", ""))
        parse_fields(self.q.get("fieldSelector", ""), t.field_selectors)
        since = self.q.get("resourceVersion", "")
        if since and not since.isdigit():
            raise errors.bad_request('resourceVersion: Invalid value: "%s": must be an integer'
                                     % since)
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.status_sent = 200
        self.wfile.flush()

        def chunk(data):
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()

        def encode(ev):
            if as_table and ev["type"] != "ERROR":
                ev = {"type": ev["type"], "object": table(t, [ev["object"]], {
                    "resourceVersion": ev["object"]["metadata"].get("resourceVersion", "")},
                    include)}
            return json.dumps(ev).encode() + b"\n"

        for ev in events:
            chunk(encode(ev))
        chunk(b"")

    # --- control API

    def control(self, method, path, body):
        if self.headers.get("Authorization", "") != "Bearer " + self.inst.control_token:
            return self.send_error_status(errors.APIError(401, "Unauthorized", "Unauthorized"))
        parts = [p for p in path.split("/") if p][1:]
        try:
            data = json.loads(body) if body.strip() else None
        except ValueError:
            return self.send_error_status(errors.bad_request("body is not JSON"))
        try:
            result = control_request(self.inst, method, parts, data, self.q)
            if result is None and self.inst.control_extra is not None:
                result = self.inst.control_extra(self.inst, method, parts, data, self.q)
            if result is None:
                raise errors.generic(404, "no such control endpoint: %s %s" % (method, path))
            self.send_json(200, result)
        except errors.APIError as e:
            self.send_error_status(e)
        except (KeyError, TypeError, ValueError) as e:
            self.send_error_status(errors.bad_request("bad control request: %r" % e))


def _default_message(code):
    return {500: "Internal error occurred: injected fault",
            503: "the server is currently unable to handle the request",
            429: "the server has received too many requests and has asked us to try again "
                 "later",
            504: "the server was unable to return a response in the time allotted, but may "
                 "still be processing the request",
            401: "Unauthorized", 404: "the server could not find the requested resource",
            409: "the server reported a conflict"}.get(code, "injected fault")


def control_request(inst, method, parts, data, q):
    """The /_fake endpoints that every instance has; None when the path is not one of them."""
    if parts == ["faults"]:
        if method == "POST":
            for d in data if isinstance(data, list) else [data]:
                inst.add_fault(d)
            return {"faults": [f.describe() for f in inst.faults]}
        if method == "DELETE":
            with inst.lock:
                inst.faults = []
            return {"faults": []}
        if method == "GET":
            return {"faults": [f.describe() for f in inst.faults]}
    if parts == ["requests"]:
        if method == "GET":
            since = int(q.get("since") or 0)
            with inst.lock:
                items = [e for e in inst.log if e["seq"] > since]
                nxt = inst.log_seq
            return {"items": items, "next": nxt}
        if method == "DELETE":
            with inst.lock:
                inst.log = []
            return {"items": [], "next": inst.log_seq}
    if parts == ["tokens"] and method == "POST":
        token = data.get("token") or secrets.token_hex(16)
        inst.tokens[token] = (data.get("user", "user"), data.get("groups", []))
        return {"token": token}
    if parts == ["certificates"] and method == "POST":
        user = data.get("user", "user")
        crt, key = inst.authority.issue("client-" + secrets.token_hex(4), user,
                                        data.get("groups", []))
        with open(crt) as f, open(key) as g:
            return {"certificate": f.read(), "key": g.read()}
    if parts == ["resources"]:
        if method == "POST":
            added = [inst.registry.add(registries.from_description(d)).describe()
                     for d in (data if isinstance(data, list) else [data])]
            return {"resources": added}
        if method == "GET":
            return {"resources": [t.describe() for t in inst.registry.all()]}
    if parts == ["objects"] and method == "POST":
        out = []
        for obj in data if isinstance(data, list) else [data]:
            group, _, version = obj["apiVersion"].rpartition("/")
            t = inst.registry.by_kind(group, obj["kind"])
            if t is None:
                raise errors.bad_request("no resource registered for %s %s"
                                         % (obj["apiVersion"], obj["kind"]))
            stored = inst.store.seed(t, conversion.to_storage(t, version, obj))
            out.append(inst.store.present(t, version, stored))
        return {"items": out}
    if parts == ["kubeconfig"] and method == "GET":
        return inst.kubeconfig()
    if parts == ["health"] and method == "GET":
        return {"name": inst.name, "port": inst.port}
    return None
