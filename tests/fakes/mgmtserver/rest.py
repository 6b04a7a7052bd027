"""The automation REST API under /rest: its session (header halvex-api-session-id, basic
authentication or a token of the token service at login) and the tagging service's
categories, tags and associations."""

import base64
import json
import threading
import urllib.parse
import uuid

from .wire import timestamp

SESSION = "/com/halvex/wendrel/session"
TAGGING = "/com/halvex/wendrel/tagging/"
HEADER = "halvex-api-session-id"


class Error(Exception):
    def __init__(self, code, text):
        super().__init__(text)
        self.code = code
        self.text = text


def bad_request(kind, message):
    return Error(400, json.dumps({"type": kind, "value": {"messages": [
        {"id": kind, "default_message": message}]}}))


class Tagging:
    """Categories, tags and which objects carry each tag."""

    def __init__(self):
        self.lock = threading.Lock()
        self.categories = {}   # id -> record, in creation order
        self.tags = {}         # id -> record
        self.attached = {}     # tag id -> list of {"type", "id"}

    def _urn(self, kind):
        return "urn:halvex:com.halvex.wendrel.tagging.%s:%s:GLOBAL" % (kind, uuid.uuid4())

    def _category(self, cid):
        c = self.categories.get(cid)
        if c is None:
            raise Error(404, "")
        return c

    def _tag(self, tid):
        t = self.tags.get(tid)
        if t is None:
            raise Error(404, "")
        return t

    def category(self, method, cid, action, body):
        with self.lock:
            if cid is None and method == "GET":
                return list(self.categories)
            if cid is None and method == "POST":
                spec = (body or {}).get("create_spec") or {}
                if not spec.get("name"):
                    raise bad_request("invalid_argument", "a category needs a name")
                if any(c["name"] == spec["name"] for c in self.categories.values()):
                    raise bad_request("already_exists", "category %s exists" % spec["name"])
                if not isinstance(spec.get("associable_types"), list):
                    raise bad_request("invalid_argument", "associable_types must be a list")
                cid = self._urn("Category")
                self.categories[cid] = {"id": cid, "name": spec["name"],
                                        "description": spec.get("description", ""),
                                        "cardinality": spec.get("cardinality", "SINGLE"),
                                        "associable_types": spec["associable_types"],
                                        "used_by": []}
                return cid
            c = self._category(cid)
            if method == "GET":
                return dict(c)
            if method == "PATCH":
                for k, v in ((body or {}).get("update_spec") or {}).items():
                    if k in ("name", "description", "cardinality", "associable_types"):
                        c[k] = v
                return None
            if method == "DELETE":
                for tid in [t for t, r in self.tags.items() if r["category_id"] == cid]:
                    del self.tags[tid]
                    self.attached.pop(tid, None)
                del self.categories[cid]
                return None
        raise Error(405, "")

    def tag(self, method, tid, action, body):
        with self.lock:
            if action == "list-tags-for-category":
                self._category(tid)
                return [t for t, r in self.tags.items() if r["category_id"] == tid]
            if tid is None and method == "GET":
                return list(self.tags)
            if tid is None and method == "POST":
                spec = (body or {}).get("create_spec") or {}
                cid = spec.get("category_id", "")
                if cid not in self.categories:
                    raise bad_request("not_found", "no category %s" % cid)
                if any(t["name"] == spec.get("name") and t["category_id"] == cid
                       for t in self.tags.values()):
                    raise bad_request("already_exists", "tag %s exists" % spec.get("name"))
                tid = self._urn("Tag")
                self.tags[tid] = {"id": tid, "name": spec.get("name", ""),
                                  "description": spec.get("description", ""),
                                  "category_id": cid, "used_by": []}
                return tid
            t = self._tag(tid)
            if method == "GET":
                return dict(t)
            if method == "PATCH":
                for k, v in ((body or {}).get("update_spec") or {}).items():
                    if k in ("name", "description"):
                        t[k] = v
                return None
            if method == "DELETE":
                del self.tags[tid]
                self.attached.pop(tid, None)
                return None
        raise Error(405, "")

    def association(self, method, tid, action, body):
        if method != "POST":
            raise Error(405, "")
        body = body or {}
        with self.lock:
            if action in ("attach", "detach"):
                self._tag(tid)
                obj = body.get("object_id")
                if not isinstance(obj, dict):
                    raise bad_request("invalid_argument", "object_id is required")
                objs = self.attached.setdefault(tid, [])
                if action == "attach" and obj not in objs:
                    objs.append({"type": obj.get("type"), "id": obj.get("id")})
                if action == "detach":
                    self.attached[tid] = [o for o in objs if o != obj]
                return None
            if action == "list-attached-tags":
                obj = body.get("object_id")
                return [t for t in self.tags if obj in self.attached.get(t, [])]
            if action == "list-attached-objects":
                self._tag(tid)
                return list(self.attached.get(tid, []))
            if action == "list-attached-objects-on-tags":
                return [{"tag_id": t, "object_ids": list(self.attached.get(t, []))}
                        for t in body.get("tag_ids") or [] if t in self.tags]
            if action == "list-attached-tags-on-objects":
                return [{"object_id": o, "tag_ids": [t for t in self.tags
                                                     if o in self.attached.get(t, [])]}
                        for o in body.get("object_ids") or []]
        raise Error(404, "")


class Automation:
    """The REST front; sessions are the server's own, so the control API expires them."""

    def __init__(self, server):
        self.server = server
        self.tagging = Tagging()
        # Resources under /api answered to a GET as they stand (no "value" wrapper).
        self.apis = {"/api/moltrix/namespace-management/software/clusters": []}

    def handle(self, method, path, query, headers, body):
        """(status, answer object or None, extra headers)."""
        q = urllib.parse.parse_qs(query)
        action = (q.get("~action") or [None])[0]
        try:
            data = json.loads(body) if body.strip() else None
        except ValueError:
            return 400, "malformed JSON", []
        if path.startswith("/api/"):
            return self.api(method, path, headers)
        rest = path[len("/rest"):]
        try:
            if rest == SESSION:
                return self.session(method, path, action, headers, body)
            s = self.server.sessions.lookup(headers.get(HEADER))
            if s is None:
                return 401, None, []
            s.last_active = self.server.clock.now()
            s.calls += 1
            if not rest.startswith(TAGGING):
                return 404, None, []
            kind, _, tail = rest[len(TAGGING):].partition("/")
            rid = urllib.parse.unquote(tail[len("id:"):]) if tail.startswith("id:") else None
            fn = {"category": self.tagging.category, "tag": self.tagging.tag,
                  "tag-association": self.tagging.association}.get(kind)
            if fn is None:
                return 404, None, []
            value = fn(method, rid, action, data)
        except Error as err:
            return err.code, err.text or None, []
        return 200, {"value": value} if value is not None else None, []

    def api(self, method, path, headers):
        s = self.server.sessions.lookup(headers.get(HEADER))
        if s is None:
            return 401, None, []
        s.last_active = self.server.clock.now()
        if path not in self.apis:
            return 404, None, []
        if method != "GET":
            return 405, None, []
        return 200, self.apis[path], []

    def session(self, method, path, action, headers, body):
        if method == "POST" and action is None:
            if headers.get("halvex-use-header-authn") != "true":
                return 400, "header authentication required", []
            auth = headers.get("Authorization") or ""
            if auth.startswith("SIGN "):
                user = self.server.sts.request_subject(auth, method, path, headers.get("Host") or "",
                                                       body.encode("utf-8"))
                if user is None:
                    return 401, None, []
                s = self.server.sessions._new(user, None, "127.0.0.1", headers.get("User-Agent"))
                return 200, {"value": s.cookie}, []
            if not auth.startswith("Basic "):
                return 401, None, []
            try:
                user, _, password = base64.b64decode(auth[6:]).decode().partition(":")
            except ValueError:
                return 401, None, []
            if self.server.sessions.users.get(user) != password:
                return 401, None, []
            s = self.server.sessions._new(user, None, "127.0.0.1", headers.get("User-Agent"))
            return 200, {"value": s.cookie}, []
        s = self.server.sessions.lookup(headers.get(HEADER))
        if s is None:
            return 401, None, []
        if method == "POST" and action == "get":
            s.last_active = self.server.clock.now()
            return 200, {"value": {"user": s.user, "created_time": timestamp(s.login_time),
                                   "last_accessed_time": timestamp(s.last_active)}}, []
        if method == "DELETE":
            self.server.sessions.end(s)
            return 200, None, []
        return 405, None, []
