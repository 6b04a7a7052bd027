"""Object storage with the semantics of an API server: versions, finalizers, selectors, pages."""

import base64
import bisect
import datetime
import json
import threading
import time
import uuid

from . import apply as applying, conversion, errors, patch as patches, validation
from .selection import field_value, parse_fields, parse_labels
from .fastcopy import clone

# Groups whose lists carry items without a type header, as the real server sends them.
BUILTIN_GROUPS = {"", "apps", "rbac.authorization.k8s.io", "apiextensions.k8s.io",
                  "storage.k8s.io"}
HISTORY = 20000
FOREGROUND = "foregroundDeletion"


def now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


# Cluster API groups whose v1beta2 form moves the v1beta1 conditions (with severities) under
# status.deprecated.v1beta1 and carries conditions without severities in status.conditions.
CAPI_GROUPS = {"cluster.x-k8s.io", "controlplane.cluster.x-k8s.io", "bootstrap.cluster.x-k8s.io",
               "addons.cluster.x-k8s.io"}
_V1BETA2_CONDITION = ("type", "status", "observedGeneration", "lastTransitionTime", "reason",
                      "message")


def version_view(rtype, version, obj):
    """The stored object as `version` shows it: the object itself unless a v1beta2 Cluster API
    view must convert its spec or move its conditions; a new object then, sharing the
    untouched members."""
    if version != "v1beta2" or rtype.group not in CAPI_GROUPS:
        return obj
    obj = conversion.from_storage(rtype, version, obj)
    status = obj.get("status")
    if not isinstance(status, dict) or "deprecated" in status:
        return obj
    conds = status.get("conditions")
    if not isinstance(conds, list):
        return obj
    new_status = dict(status)
    new_status["deprecated"] = {"v1beta1": {"conditions": conds}}
    new_status["conditions"] = [{k: c[k] for k in _V1BETA2_CONDITION if k in c}
                                for c in conds if isinstance(c, dict)]
    out = dict(obj)
    out["status"] = new_status
    return out


def _spec_part(obj):
    return {k: v for k, v in obj.items()
            if k not in ("metadata", "status", "apiVersion", "kind")}


class Store:
    """All objects of one emulated cluster. Every method is thread-safe."""

    def __init__(self, registry):
        self.registry = registry
        self.lock = threading.RLock()
        self.changed = threading.Condition(self.lock)
        self.rv = 1
        self.objects = {}          # (group, plural) -> {(namespace, name): object}
        self.history = []          # (rv, key, type, object), oldest first
        self.trimmed = False
        self.encoded = {}          # (type key, namespace, name) -> (object, JSON bytes)
        for ns in ("default", "kube-system", "kube-public"):
            self.seed(self.registry.lookup("", "v1", "namespaces"),
                      {"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": ns}})

    # --- helpers

    def _bucket(self, rtype):
        return self.objects.setdefault(rtype.key, {})

    def _next_rv(self):
        self.rv += 1
        return str(self.rv)

    def _record(self, rtype, kind, obj):
        """Keeps the stored form, which a watch shows at the version it asked for."""
        self.history.append((self.rv, rtype.key, kind, clone(obj)))
        if len(self.history) > 2 * HISTORY:
            del self.history[:HISTORY]
            self.trimmed = True
        self.changed.notify_all()

    def present(self, rtype, version, obj):
        out = clone(version_view(rtype, version, obj))
        out["apiVersion"] = rtype.api_version(version)
        out["kind"] = rtype.kind
        return out

    def _find(self, rtype, ns, name):
        obj = self._bucket(rtype).get((ns or "", name))
        if obj is None:
            raise errors.not_found(rtype, name)
        return obj

    def _check_namespace(self, rtype, ns, name, creating):
        if not rtype.namespaced:
            return
        nstype = self.registry.lookup("", "v1", "namespaces")
        nsobj = self._bucket(nstype).get(("", ns))
        if nsobj is None:
            raise errors.not_found(nstype, ns)
        if creating and nsobj["metadata"].get("deletionTimestamp"):
            raise errors.APIError(
                403, "Forbidden", '%s "%s" is forbidden: unable to create new content in '
                "namespace %s because it is being terminated" % (rtype.qualified(), name, ns),
                {"name": name, "group": rtype.group, "kind": rtype.plural})

    def _check_header(self, rtype, version, body):
        if not isinstance(body, dict):
            raise errors.bad_request("the body of the request was in an unknown format")
        api = body.get("apiVersion")
        if api and api != rtype.api_version(version):
            raise errors.bad_request("the API version in the data (%s) does not match the "
                                     "expected API version (%s)"
                                     % (api, rtype.api_version(version)))
        kind = body.get("kind")
        if kind and kind != rtype.kind:
            raise errors.bad_request("the kind in the data (%s) does not match the expected kind "
                                     "(%s)" % (kind, rtype.kind))

    @staticmethod
    def _normalise(rtype, obj):
        if rtype.key == ("", "secrets"):
            string_data = obj.pop("stringData", None) or {}
            data = obj.setdefault("data", {}) if string_data else obj.get("data")
            for k, v in string_data.items():
                data[k] = base64.b64encode(v.encode()).decode()
            obj.setdefault("type", "Opaque")
        if rtype.key == ("", "namespaces"):
            obj.setdefault("spec", {}).setdefault("finalizers", ["kubernetes"])
            obj.setdefault("status", {}).setdefault("phase", "Active")

    def _validate(self, rtype, obj, old=None, subresource=""):
        """The checks of a create (`old` None) or an update of `old`: the name (at creation,
        since it never changes), the schema, then the kind's validating webhook (which sees
        no status writes)."""
        meta = obj["metadata"]
        name = meta.get("name", "")
        for field in ("labels", "annotations", "finalizers"):
            value = meta.get(field)
            if value is not None and not isinstance(value, list if field == "finalizers" else dict):
                raise errors.bad_request("metadata.%s has the wrong type" % field)
        causes = validation.name_causes(rtype, name) if old is None else []
        causes += validation.schema_causes(rtype, obj, old)
        if causes:
            raise errors.invalid(rtype, name, causes)
        webhook = validation.webhook_causes(rtype, obj, old) if subresource != "status" else None
        if webhook and webhook[1]:
            raise errors.invalid(rtype, name, webhook[1], webhook=webhook[0])

    # --- reads

    def get(self, rtype, version, ns, name):
        with self.lock:
            return self.present(rtype, version, self._find(rtype, ns, name))

    def list(self, rtype, version, ns, label_selector="", field_selector="", limit=0,
             cont="", raw=False):
        """A list object; with raw=True the list encoded as JSON bytes instead."""
        labels = parse_labels(label_selector)
        fields = parse_fields(field_selector, rtype.field_selectors)
        start = None
        if cont:
            try:
                token = json.loads(base64.urlsafe_b64decode(cont.encode() + b"==="))
                start = tuple(token["start"])
            except (ValueError, KeyError, TypeError):
                raise errors.bad_request("continue key is not valid: illegal base64 data")
        with self.lock:
            keys = sorted(k for k in self._bucket(rtype) if not ns or k[0] == ns)
            items, last = [], None
            more = 0
            for k in keys:
                if start is not None and k <= start:
                    continue
                obj = self._bucket(rtype)[k]
                if not labels(obj["metadata"].get("labels")) or not fields(obj):
                    continue
                if limit and len(items) >= limit:
                    more += 1
                    continue
                items.append(obj)
                last = k
            if raw:
                return self._list_bytes(rtype, version, items, more, last)
            out_items = []
            for obj in items:
                item = self.present(rtype, version, obj)
                if rtype.group in BUILTIN_GROUPS:
                    item.pop("apiVersion")
                    item.pop("kind")
                out_items.append(item)
            return {"kind": rtype.kind + "List", "apiVersion": rtype.api_version(version),
                    "metadata": self._list_meta(more, last), "items": out_items}

    def _list_meta(self, more, last):
        meta = {"resourceVersion": str(self.rv)}
        if more:
            meta["continue"] = base64.urlsafe_b64encode(json.dumps(
                {"rv": self.rv, "start": list(last)}).encode()).decode().rstrip("=")
            meta["remainingItemCount"] = more
        return meta

    def _encoded(self, rtype, version, obj):
        # Objects are replaced, never changed in place, so identity keys the cache.
        key = (rtype.key, obj["metadata"].get("namespace", ""), obj["metadata"]["name"], version)
        hit = self.encoded.get(key)
        if hit is not None and hit[0] is obj:
            return hit[1]
        data = json.dumps(version_view(rtype, version, obj), separators=(",", ":")).encode()
        self.encoded[key] = (obj, data)
        return data

    def _forget(self, rtype, ns, name):
        for v in rtype.versions:
            self.encoded.pop((rtype.key, ns, name, v), None)

    def _list_bytes(self, rtype, version, items, more, last):
        # Large lists are the hot path of benchmarks: join cached encodings.
        bare = rtype.group in BUILTIN_GROUPS
        head = ('{"apiVersion":%s,"kind":%s,' % (json.dumps(rtype.api_version(version)),
                                                 json.dumps(rtype.kind))).encode()
        parts = []
        for obj in items:
            data = self._encoded(rtype, version, obj)
            if bare:
                parts.append(data)
            elif data == b"{}":
                parts.append(head[:-1] + b"}")
            else:
                parts.append(head + data[1:])
        return b"".join([
            ('{"kind":%s,"apiVersion":%s,"metadata":%s,"items":['
             % (json.dumps(rtype.kind + "List"), json.dumps(rtype.api_version(version)),
                json.dumps(self._list_meta(more, last)))).encode(),
            b",".join(parts), b"]}"])

    # --- writes

    def seed(self, rtype, obj, bulk=False):
        """Stores an object as given (status included), filling what the server fills.

        `bulk` is for loading at start: the store takes the object itself, and no watch
        event is recorded."""
        with self.lock:
            if not bulk:
                obj = clone(obj)
            meta = obj.setdefault("metadata", {})
            ns = meta.get("namespace", "") if rtype.namespaced else ""
            if rtype.namespaced and not ns:
                ns = meta["namespace"] = "default"
            meta.setdefault("uid", str(uuid.uuid4()))
            meta.setdefault("creationTimestamp", now())
            if rtype.group or rtype.status:
                meta.setdefault("generation", 1)
            meta["resourceVersion"] = self._next_rv()
            self._normalise(rtype, obj)
            obj.pop("apiVersion", None)
            obj.pop("kind", None)
            self._bucket(rtype)[(ns, meta["name"])] = obj
            if not bulk:
                self._record(rtype, "ADDED", obj)
            return obj

    def create(self, rtype, version, ns, body, dry_run=False):
        self._check_header(rtype, version, body)
        obj = clone(conversion.to_storage(rtype, version, body))
        meta = obj.setdefault("metadata", {})
        if not isinstance(meta, dict):
            raise errors.bad_request("metadata must be an object")
        with self.lock:
            if rtype.namespaced:
                body_ns = meta.get("namespace")
                if body_ns and ns and body_ns != ns:
                    raise errors.bad_request("the namespace of the provided object does not "
                                             "match the namespace sent on the request")
                ns = ns or body_ns or "default"
                meta["namespace"] = ns
            else:
                meta.pop("namespace", None)
                ns = ""
            if not meta.get("name"):
                if meta.get("generateName"):
                    meta["name"] = meta["generateName"] + uuid.uuid4().hex[:5]
                else:
                    raise errors.invalid(rtype, "", [
                        ("metadata.name", "Required value: name or generateName is required")])
            name = meta["name"]
            self._validate(rtype, obj)
            self._check_namespace(rtype, ns, name, creating=True)
            if (ns, name) in self._bucket(rtype):
                raise errors.already_exists(rtype, name)
            if rtype.status and rtype.group not in BUILTIN_GROUPS:
                obj.pop("status", None)
            for k in ("resourceVersion", "deletionTimestamp", "deletionGracePeriodSeconds"):
                meta.pop(k, None)
            meta["uid"] = str(uuid.uuid4())
            meta["creationTimestamp"] = now()
            if rtype.group or rtype.status:
                meta["generation"] = 1
            self._normalise(rtype, obj)
            obj.pop("apiVersion", None)
            obj.pop("kind", None)
            if dry_run:
                return self.present(rtype, version, obj)
            meta["resourceVersion"] = self._next_rv()
            self._bucket(rtype)[(ns, name)] = obj
            self._record(rtype, "ADDED", obj)
            return self.present(rtype, version, obj)

    def update(self, rtype, version, ns, name, body, subresource="", dry_run=False):
        self._check_header(rtype, version, body)
        with self.lock:
            old = self._find(rtype, ns, name)
            new = clone(conversion.to_storage(rtype, version, body))
            meta = new.setdefault("metadata", {})
            if meta.get("name") and meta["name"] != name:
                raise errors.bad_request("the name of the object (%s) does not match the name "
                                         "on the URL (%s)" % (meta["name"], name))
            if rtype.namespaced and meta.get("namespace") and meta["namespace"] != ns:
                raise errors.bad_request("the namespace of the provided object does not match "
                                         "the namespace sent on the request")
            rv = meta.get("resourceVersion")
            if not rv and rtype.group not in BUILTIN_GROUPS:
                # Custom kinds take no unconditional update.
                raise errors.invalid(rtype, name, [("metadata.resourceVersion",
                                                    "Invalid value: 0x0: must be specified for "
                                                    "an update")])
            if rv and rv != old["metadata"]["resourceVersion"]:
                raise errors.conflict(rtype, name)
            return self._commit(rtype, version, old, new, subresource, dry_run)

    def _commit(self, rtype, version, old, new, subresource, dry_run):
        """Writes `new` over `old`, keeping what a client may not change."""
        old_meta = old["metadata"]
        new.pop("apiVersion", None)
        new.pop("kind", None)
        if subresource == "status":
            merged = clone(old)
            if "status" in new:
                merged["status"] = new["status"]
            else:
                merged.pop("status", None)
            new = merged
        elif subresource == "scale":
            raise errors.generic(405, "the scale subresource takes updates through its own form")
        else:
            if rtype.status and rtype.group not in BUILTIN_GROUPS:
                if "status" in old:
                    new["status"] = clone(old["status"])
                else:
                    new.pop("status", None)
        meta = new.setdefault("metadata", {})
        for k in ("uid", "creationTimestamp", "name", "namespace", "deletionTimestamp",
                  "deletionGracePeriodSeconds"):
            if k in old_meta:
                meta[k] = old_meta[k]
            else:
                meta.pop(k, None)
        if "managedFields" in old_meta and "managedFields" not in meta:
            meta["managedFields"] = clone(old_meta["managedFields"])
        if "generation" in old_meta:
            meta["generation"] = old_meta["generation"]
            if subresource != "status" and _spec_part(new) != _spec_part(old):
                meta["generation"] = old_meta["generation"] + 1
        self._normalise(rtype, new)
        self._validate(rtype, new, old, subresource)
        if new == old:
            return self.present(rtype, version, old)
        if dry_run:
            return self.present(rtype, version, new)
        ns = old_meta.get("namespace", "")
        meta["resourceVersion"] = self._next_rv()
        if meta.get("deletionTimestamp") and not meta.get("finalizers"):
            self._remove(rtype, ns, meta["name"], new, "Background")
            return self.present(rtype, version, new)
        self._bucket(rtype)[(ns, meta["name"])] = new
        self._record(rtype, "MODIFIED", new)
        return self.present(rtype, version, new)

    def patch(self, rtype, version, ns, name, content_type, body, subresource="",
              dry_run=False):
        try:
            doc = json.loads(body or b"null")
        except ValueError as e:
            raise errors.bad_request("error decoding patch: %s" % e)
        ctype = (content_type or "").split(";")[0].strip()
        with self.lock:
            old = self._find(rtype, ns, name)
            current = self.present(rtype, version, old)
            if subresource == "scale":
                return self._patch_scale(rtype, version, old, ctype, doc, dry_run)
            try:
                if ctype == "application/json-patch+json":
                    new = patches.json_patch(current, doc)
                elif ctype == "application/merge-patch+json":
                    if not isinstance(doc, dict):
                        raise patches.PatchError("the patch is not a JSON object")
                    new = patches.merge_patch(current, doc)
                elif ctype == "application/strategic-merge-patch+json":
                    if not isinstance(doc, dict):
                        raise patches.PatchError("the patch is not a JSON object")
                    new = patches.strategic_merge(current, doc)
                else:
                    raise errors.APIError(
                        415, "UnsupportedMediaType",
                        "the body of the request was in an unknown format - accepted media "
                        "types include: application/json-patch+json, "
                        "application/merge-patch+json, application/strategic-merge-patch+json")
            except patches.PatchError as e:
                raise errors.APIError(422, "Invalid", "the server rejected our request due to "
                                      "an error in our request",
                                      {"causes": [{"reason": "UnexpectedServerResponse",
                                                   "message": str(e)}]})
            if not isinstance(new, dict):
                raise errors.bad_request("the patch made the object something other than an "
                                         "object")
            self._check_header(rtype, version, new)
            new = conversion.to_storage(rtype, version, new)
            rv = (new.get("metadata") or {}).get("resourceVersion")
            if rv and rv != old["metadata"]["resourceVersion"]:
                raise errors.conflict(rtype, name)
            return self._commit(rtype, version, old, new, subresource, dry_run)

    def apply(self, rtype, version, ns, name, body, manager, force, dry_run=False):
        """Server-side apply of the configuration in `body` (its JSON form) by `manager`;
        creates the object when it does not exist. Returns the object and whether it is new."""
        if not manager:
            raise errors.APIError(422, "Invalid", 'PatchOptions.meta.k8s.io "" is invalid: '
                                  "fieldManager: Required value: is required for apply patch")
        try:
            config = json.loads(body or b"null")
        except ValueError as e:
            raise errors.bad_request("error decoding YAML: %s" % e)
        if not isinstance(config, dict) or not config.get("apiVersion") or not config.get("kind"):
            raise errors.bad_request("the applied configuration needs apiVersion and kind")
        self._check_header(rtype, version, config)
        meta = config.get("metadata") or {}
        if meta.get("name") != name:
            raise errors.bad_request("the name of the object (%s) does not match the name on "
                                     "the URL (%s)" % (meta.get("name", ""), name))
        if meta.get("managedFields") is not None:
            raise errors.bad_request("metadata.managedFields must be nil")
        with self.lock:
            old = self._bucket(rtype).get((ns or "", name))
            live = self.present(rtype, version, old) if old is not None else None
            with_status = not (rtype.status and rtype.group not in BUILTIN_GROUPS)
            new = applying.merge(live, config, manager, force, rtype.api_version(version), now(),
                                 with_status)
            new["apiVersion"], new["kind"] = rtype.api_version(version), rtype.kind
            if old is None:
                return self.create(rtype, version, ns, new, dry_run=dry_run), True
            new = conversion.to_storage(rtype, version, new)
            rv = meta.get("resourceVersion")
            if rv and rv != old["metadata"]["resourceVersion"]:
                raise errors.conflict(rtype, name)
            return self._commit(rtype, version, old, new, "", dry_run), False

    def scale(self, rtype, version, ns, name):
        with self.lock:
            obj = self._find(rtype, ns, name)
            return self._scale_of(rtype, obj)

    def _scale_of(self, rtype, obj):
        spec_path, status_path = rtype.scale
        meta = obj["metadata"]
        return {"kind": "Scale", "apiVersion": "autoscaling/v1",
                "metadata": {k: meta[k] for k in ("name", "namespace", "uid", "resourceVersion",
                                                  "creationTimestamp") if k in meta},
                "spec": {"replicas": int(field_value(obj, spec_path) or 0)},
                "status": {"replicas": int(field_value(obj, status_path) or 0)}}

    def _set_replicas(self, obj, path, value):
        node = obj
        parts = path.split(".")
        for p in parts[:-1]:
            node = node.setdefault(p, {})
        node[parts[-1]] = value

    def update_scale(self, rtype, version, ns, name, body):
        with self.lock:
            old = self._find(rtype, ns, name)
            rv = (body.get("metadata") or {}).get("resourceVersion")
            if rv and rv != old["metadata"]["resourceVersion"]:
                raise errors.conflict(rtype, name)
            new = clone(old)
            self._set_replicas(new, rtype.scale[0], int((body.get("spec") or {}).get("replicas", 0)))
            self._commit(rtype, version, old, new, "", False)
            return self._scale_of(rtype, self._find(rtype, ns, name))

    def _patch_scale(self, rtype, version, old, ctype, doc, dry_run):
        current = self._scale_of(rtype, old)
        if ctype == "application/json-patch+json":
            new = patches.json_patch(current, doc)
        else:
            new = patches.merge_patch(current, doc)
        obj = clone(old)
        self._set_replicas(obj, rtype.scale[0], int(new.get("spec", {}).get("replicas", 0)))
        self._commit(rtype, version, old, obj, "", dry_run)
        ns = old["metadata"].get("namespace", "")
        return self._scale_of(rtype, self._bucket(rtype).get((ns, old["metadata"]["name"]), obj))

    def delete(self, rtype, version, ns, name, options=None, dry_run=False):
        options = options or {}
        with self.lock:
            obj = self._find(rtype, ns, name)
            pre = options.get("preconditions") or {}
            if pre.get("uid") and pre["uid"] != obj["metadata"]["uid"]:
                raise errors.APIError(409, "Conflict", "Precondition failed: UID in precondition:"
                                      " %s, UID in object meta: %s"
                                      % (pre["uid"], obj["metadata"]["uid"]),
                                      {"name": name, "group": rtype.group, "kind": rtype.plural})
            if pre.get("resourceVersion") and pre["resourceVersion"] != obj["metadata"]["resourceVersion"]:
                raise errors.conflict(rtype, name)
            if dry_run:
                return self.present(rtype, version, obj)
            policy = options.get("propagationPolicy") or "Background"
            meta = obj["metadata"]
            if rtype.key == ("", "namespaces"):
                if not meta.get("deletionTimestamp"):
                    self._forget(rtype, "", name)
                    meta["deletionTimestamp"] = now()
                    obj.setdefault("status", {})["phase"] = "Terminating"
                    meta["resourceVersion"] = self._next_rv()
                    self._record(rtype, "MODIFIED", obj)
                self._sweep_namespace(name)
                found = self._bucket(rtype).get(("", name))
                return self.present(rtype, version, found or obj)
            if policy == "Foreground" and self._dependents(meta["uid"], ns):
                if FOREGROUND not in (meta.get("finalizers") or []):
                    self._forget(rtype, ns or "", name)
                    meta["finalizers"] = (meta.get("finalizers") or []) + [FOREGROUND]
                    meta["resourceVersion"] = self._next_rv()
                for t, key, _ in self._dependents(meta["uid"], ns):
                    self.delete(t, t.versions[0], key[0], key[1],
                                {"propagationPolicy": "Foreground"})
                found = self._bucket(rtype).get((ns or "", name))
                if found is None:
                    return self.present(rtype, version, obj)
                obj = found
                meta = obj["metadata"]
            if meta.get("finalizers"):
                if not meta.get("deletionTimestamp"):
                    self._forget(rtype, ns or "", name)
                    meta["deletionTimestamp"] = now()
                    meta["deletionGracePeriodSeconds"] = 0
                    meta["resourceVersion"] = self._next_rv()
                    self._record(rtype, "MODIFIED", obj)
                return self.present(rtype, version, obj)
            self._remove(rtype, ns, name, obj, policy)
            return self.present(rtype, version, obj)

    def delete_collection(self, rtype, version, ns, label_selector="", field_selector="",
                          options=None):
        listed = self.list(rtype, version, ns, label_selector, field_selector)
        with self.lock:
            for item in listed["items"]:
                m = item["metadata"]
                try:
                    self.delete(rtype, version, m.get("namespace", ""), m["name"], options)
                except errors.APIError:
                    pass
        return listed

    def _remove(self, rtype, ns, name, obj, policy):
        self._bucket(rtype).pop((ns, name), None)
        self._forget(rtype, ns, name)
        meta = obj["metadata"]
        meta["resourceVersion"] = self._next_rv()
        self._record(rtype, "DELETED", obj)
        self._collect_dependents(meta["uid"], ns, policy)
        self._release_owners(obj)
        if ns:
            nsobj = self._bucket(self.registry.lookup("", "v1", "namespaces")).get(("", ns))
            if nsobj and nsobj["metadata"].get("deletionTimestamp"):
                self._sweep_namespace(ns)
        if rtype.key == ("apiextensions.k8s.io", "customresourcedefinitions"):
            spec = obj.get("spec", {})
            self.registry.remove(spec.get("group", ""), spec.get("names", {}).get("plural", ""))

    def _dependents(self, uid, ns):
        out = []
        for t in self.registry.all():
            for key, dep in list(self._bucket(t).items()):
                owners = dep["metadata"].get("ownerReferences") or []
                if any(o.get("uid") == uid for o in owners) and \
                        not (t.namespaced and ns and key[0] != ns):
                    out.append((t, key, dep))
        return out

    def _release_owners(self, obj):
        """Finishes a foreground deletion whose last dependent is gone."""
        for ref in obj["metadata"].get("ownerReferences") or []:
            for t in self.registry.all():
                for key, owner in list(self._bucket(t).items()):
                    m = owner["metadata"]
                    if m["uid"] != ref.get("uid") or FOREGROUND not in (m.get("finalizers") or []):
                        continue
                    if not self._dependents(m["uid"], key[0]):
                        new = clone(owner)
                        new["metadata"]["finalizers"] = [f for f in m["finalizers"]
                                                         if f != FOREGROUND]
                        self._commit(t, t.versions[0], owner, new, "", False)

    def _collect_dependents(self, uid, ns, policy):
        for t, key, dep in self._dependents(uid, ns):
            owners = dep["metadata"].get("ownerReferences") or []
            rest = [o for o in owners if o.get("uid") != uid]
            if policy == "Orphan" or rest:
                new = clone(dep)
                if rest:
                    new["metadata"]["ownerReferences"] = rest
                else:
                    new["metadata"].pop("ownerReferences", None)
                self._commit(t, t.versions[0], dep, new, "", False)
            else:
                self.delete(t, t.versions[0], key[0], key[1])

    def _sweep_namespace(self, ns):
        remaining = 0
        for t in self.registry.all():
            if not t.namespaced:
                continue
            for key in [k for k in self._bucket(t) if k[0] == ns]:
                obj = self._bucket(t).get(key)
                if obj is None:
                    continue
                self.delete(t, t.versions[0], ns, key[1])
                if key in self._bucket(t):
                    remaining += 1
        nstype = self.registry.lookup("", "v1", "namespaces")
        nsobj = self._bucket(nstype).get(("", ns))
        if nsobj is not None and not remaining:
            self._remove(nstype, "", ns, nsobj, "Background")

    # --- watch

    def watch(self, rtype, version, ns, label_selector, field_selector, since, deadline,
              stopped):
        """Yields watch events (dicts) until `deadline` (monotonic) or `stopped()`."""
        labels = parse_labels(label_selector)
        fields = parse_fields(field_selector, rtype.field_selectors)

        def wanted(obj):
            meta = obj["metadata"]
            if ns and meta.get("namespace", "") != ns:
                return False
            return labels(meta.get("labels")) and fields(obj)

        with self.lock:
            if since in ("", "0", None):
                pos = self.rv
                initial = [self.present(rtype, version, o) for o in
                           self._bucket(rtype).values() if wanted(o)]
            else:
                try:
                    pos = int(since)
                except ValueError:
                    raise errors.bad_request("resourceVersion: Invalid value: \"%s\"" % since)
                oldest = self.history[0][0] if self.history else self.rv
                if pos < oldest - 1 and self.trimmed:
                    yield {"type": "ERROR", "object": errors.APIError(
                        410, "Expired", "too old resource version: %d (%d)" % (pos, oldest)
                    ).status()}
                    return
                initial = []
        for obj in initial:
            yield {"type": "ADDED", "object": obj}
        while not stopped():
            batch = []
            with self.lock:
                start = bisect.bisect_right(self.history, pos, key=lambda e: e[0])
                for rv, key, kind, obj in self.history[start:]:
                    if key == rtype.key and wanted(obj):
                        batch.append({"type": kind, "object": self.present(rtype, version, obj)})
                if self.rv > pos:
                    pos = self.rv
                elif not batch:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return
                    self.changed.wait(min(left, 1.0))
            for ev in batch:
                yield ev
            if time.monotonic() >= deadline:
                return
