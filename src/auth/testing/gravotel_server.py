#!/usr/bin/env python3
"""An HTTPS server playing a cluster's public authentication-info configmap.

Takes the flags of src/http/testing/tls_server.py (--cert, --key; the others
are accepted and ignored), prints "PORT <n>" and "PROXY 0", serves until
killed. The first path segment picks the answer of
.../api/v1/namespaces/kube-public/configmaps/gravotel-info:
  /missing    404                /forbidden   403
  /big        200 with a 2 MiB body
  /nodata     200, a ConfigMap without data
  /garbled    200, a body that is not JSON
  anything else: 200 with a ConfigMap whose data echoes the request: the
  path as "cluster_name", the Authorization header (or "none") as "issuer".
"""
import os
import json
import sys
from http.server import BaseHTTPRequestHandler

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "http", "testing"))
from tls_server import run_tls_server  # noqa: E402

SUFFIX = "/api/v1/namespaces/kube-public/configmaps/gravotel-info"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, data):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if not self.path.endswith(SUFFIX):
            return self._send(404, b'{"kind":"Status","code":404}')
        first = self.path.lstrip("/").split("/", 1)[0]
        if first == "missing":
            return self._send(404, b'{"kind":"Status","code":404}')
        if first == "forbidden":
            return self._send(403, b'{"kind":"Status","code":403}')
        if first == "big":
            return self._send(200, b'{"data":{"issuer":"' + b"x" * (2 << 20) + b'"}}')
        if first == "nodata":
            return self._send(200, b'{"kind":"ConfigMap","metadata":{"name":"gravotel-info"}}')
        if first == "garbled":
            return self._send(200, b"<html>not json</html>")
        cm = {
            "apiVersion": "v1",
            "kind": "ConfigMap",
            "metadata": {"name": "gravotel-info", "namespace": "kube-public"},
            "data": {
                "Cluster_Name": self.path,
                "ISSUER": self.headers.get("Authorization") or "none",
                "issuer_ca_bundle_data": "Q0EK",
                "unknown": "ignored",
            },
        }
        self._send(200, json.dumps(cm).encode())


if __name__ == "__main__":
    sys.exit(run_tls_server(Handler))
