"""OpenAPI documents: enough for a client to see which kinds take server-side field validation.

Built-in kinds get operations but no schemas, so a client computes their strategic
merge patches from its own compiled-in types; other kinds get an open object schema."""

import hashlib
import json

from .store import BUILTIN_GROUPS

_PARAMS = [{"name": n, "in": "query", "schema": {"type": "string"}, "uniqueItems": True}
           for n in ("dryRun", "fieldManager", "fieldValidation")]


def _gv_path(group, version):
    return "api/v1" if not group else "apis/%s/%s" % (group, version)


def _schema_name(t, version):
    group = ".".join(reversed(t.group.split("."))) if t.group else "io.k8s.api.core"
    return "%s.%s.%s" % (group, version, t.kind)


def _operations(t, version, v2):
    gvk = {"group": t.group, "version": version, "kind": t.kind}
    base = "/" + _gv_path(t.group, version)
    prefix = base + ("/namespaces/{namespace}" if t.namespaced else "") + "/" + t.plural
    params = [dict(p) for p in _PARAMS]
    if v2:
        for p in params:
            p["type"] = p.pop("schema")["type"]
    op = {"x-kubernetes-group-version-kind": gvk, "parameters": params,
          "responses": {"200": {"description": "OK"}}}
    item = {a: dict(op, **{"x-kubernetes-action": a, "operationId": a + t.kind})
            for a in ("get", "put", "patch", "delete")}
    item = {"get": item["get"], "put": item["put"], "patch": item["patch"],
            "delete": item["delete"]}
    coll = {"get": dict(op, **{"x-kubernetes-action": "list", "operationId": "list" + t.kind}),
            "post": dict(op, **{"x-kubernetes-action": "post", "operationId": "create" + t.kind})}
    return {prefix: coll, prefix + "/{name}": item}


def _schema(t, version):
    return {"type": "object", "x-kubernetes-preserve-unknown-fields": True,
            "x-kubernetes-group-version-kind": [{"group": t.group, "version": version,
                                                 "kind": t.kind}],
            "properties": {"apiVersion": {"type": "string"}, "kind": {"type": "string"},
                           "metadata": {"type": "object",
                                        "x-kubernetes-preserve-unknown-fields": True}}}


def v3_document(registry, group, version):
    paths, schemas = {}, {}
    for t in registry.in_group_version(group, version):
        paths.update(_operations(t, version, v2=False))
        if t.group not in BUILTIN_GROUPS:
            schemas[_schema_name(t, version)] = _schema(t, version)
    return {"openapi": "3.0.0", "info": {"title": "Kubernetes", "version": "v1.31.0"},
            "paths": paths, "components": {"schemas": schemas}}


def v3_root(registry):
    paths = {}
    gvs = [("", "v1")] + [(g, v) for g, vs in registry.groups().items() for v in vs]
    for g, v in gvs:
        body = json.dumps(v3_document(registry, g, v), sort_keys=True).encode()
        digest = hashlib.sha512(body).hexdigest()[:64].upper()
        paths[_gv_path(g, v)] = {"serverRelativeURL": "/openapi/v3/%s?hash=%s"
                                                      % (_gv_path(g, v), digest)}
    return {"paths": paths}


def v2_document(registry):
    paths, definitions = {}, {}
    for t in registry.all():
        for v in t.versions:
            paths.update(_operations(t, v, v2=True))
            if t.group not in BUILTIN_GROUPS:
                definitions[_schema_name(t, v)] = _schema(t, v)
    return {"swagger": "2.0", "info": {"title": "Kubernetes", "version": "v1.31.0"},
            "paths": paths, "definitions": definitions}
