#!/usr/bin/env python3
"""An HTTPS server answering the Kubernetes discovery paths for a fixed set of
groups. Takes the flags of src/http/testing/tls_server.py (--cert, --key;
the others are ignored), prints "PORT <n>" and "PROXY 0", serves until killed.
An unserved group version answers 404 with a NotFound Status.
"""
import os
import json
import sys
from http.server import BaseHTTPRequestHandler

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "http", "testing"))
from tls_server import run_tls_server  # noqa: E402

GROUPS = {
    "": {"v1": ["configmaps", "secrets"]},
    "run.orrin.halvex.com": {"v1alpha3": ["osimages", "orrinkubernetesreleases"], "v1alpha2": ["orrinkubernetesclusters"]},
    "cluster.x-k8s.io": {"v1beta1": ["clusters", "machines"]},
}


def resource_list(gv, names):
    return {"kind": "APIResourceList", "groupVersion": gv,
            "resources": [{"name": n, "kind": n.capitalize(), "namespaced": True, "verbs": ["get", "list"]} for n in names]}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, obj):
        data = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        parts = [p for p in self.path.split("?")[0].split("/") if p]
        if parts == ["api"]:
            return self._send(200, {"kind": "APIVersions", "versions": list(GROUPS[""])})
        if parts == ["apis"]:
            groups = []
            for name, versions in GROUPS.items():
                if name:
                    vs = [{"groupVersion": name + "/" + v, "version": v} for v in versions]
                    groups.append({"name": name, "versions": vs, "preferredVersion": vs[0]})
            return self._send(200, {"kind": "APIGroupList", "apiVersion": "v1", "groups": groups})
        group, version = None, None
        if len(parts) == 2 and parts[0] == "api":
            group, version = "", parts[1]
        elif len(parts) == 3 and parts[0] == "apis":
            group, version = parts[1], parts[2]
        if group is not None and version in GROUPS.get(group, {}):
            gv = group + "/" + version if group else version
            return self._send(200, resource_list(gv, GROUPS[group][version]))
        self._send(404, {"kind": "Status", "apiVersion": "v1", "status": "Failure",
                         "message": "the server could not find the requested resource", "reason": "NotFound", "code": 404})


if __name__ == "__main__":
    sys.exit(run_tls_server(Handler))
