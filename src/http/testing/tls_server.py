#!/usr/bin/env python3
"""A small HTTPS server for the HTTP client's tests.

Prints "PORT <n>" once it listens on 127.0.0.1 (or the --listen address),
then serves until killed.
  /echo            the request as JSON (method, path, headers, body, client
                   certificate subject, client port for connection reuse)
  /sleep?ms=N      answers after N milliseconds
  /status/N        answers with status N and a short body
  /count           how many requests it received before this one
  /cookie?v=V      sets the cookie "c" to V (and echoes like /echo)

With --proxy it also runs a plain-HTTP CONNECT proxy and prints
"PROXY <n>"; GET /count on the proxy answers how many tunnels it opened.
"""
import argparse
import json
import select
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    requests = 0
    count_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def _read_chunked(self):
        out = b""
        while True:
            size = int(self.rfile.readline().strip().split(b";")[0], 16)
            if size == 0:
                self.rfile.readline()
                return out
            out += self.rfile.read(size)
            self.rfile.readline()

    def _send(self, status, body, ctype="application/json"):
        data = body.encode()
        self.send_response(status)
        for k, v in getattr(self, "extra_headers", []):
            self.send_header(k, v)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _handle(self):
        url = urlparse(self.path)
        with Handler.count_lock:
            seen = Handler.requests
            if url.path != "/count":
                Handler.requests += 1
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = self._read_chunked().decode()
        else:
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode() if length else ""
        self.extra_headers = []
        if url.path == "/count":
            self._send(200, json.dumps({"requests": seen}))
            return
        if url.path == "/cookie":
            v = parse_qs(url.query).get("v", [""])[0]
            self.extra_headers.append(("Set-Cookie", "c=%s; Path=/" % v))
            url = urlparse("/echo")
        if url.path == "/echo":
            cert = self.connection.getpeercert() if hasattr(self.connection, "getpeercert") else None
            subject = ""
            if cert:
                for rdn in cert.get("subject", ()):
                    for k, v in rdn:
                        if k == "commonName":
                            subject = v
            self._send(200, json.dumps({
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body,
                "client_cn": subject,
                "client_port": self.client_address[1],
            }))
        elif url.path == "/sleep":
            ms = int(parse_qs(url.query).get("ms", ["0"])[0])
            time.sleep(ms / 1000.0)
            self._send(200, "{}")
        elif url.path.startswith("/status/"):
            self._send(int(url.path.rsplit("/", 1)[1]), '{"kind":"Status"}')
        else:
            self._send(404, "{}")

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = _handle


class Proxy(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    tunnels = 0
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_CONNECT(self):
        host, port = self.path.rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)))
        with Proxy.lock:
            Proxy.tunnels += 1
        self.send_response(200, "Connection established")
        self.end_headers()
        conns = [self.connection, upstream]
        while True:
            ready, _, _ = select.select(conns, [], [], 10)
            if not ready:
                break
            for c in ready:
                data = c.recv(65536)
                if not data:
                    upstream.close()
                    self.close_connection = True
                    return
                (upstream if c is self.connection else self.connection).sendall(data)

    def do_GET(self):
        body = json.dumps({"tunnels": Proxy.tunnels}).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def run_tls_server(handler, with_proxy=None):
    """Serves `handler` over TLS on loopback with the command-line flags
    above until killed; other test servers reuse it with their own handler.
    Prints "PORT <n>", then "PROXY <n>" (0 when no proxy runs)."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--client-ca")
    ap.add_argument("--proxy", action="store_true")
    ap.add_argument("--listen", default="127.0.0.1")
    args = ap.parse_args()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    if args.client_ca:
        ctx.load_verify_locations(args.client_ca)
        ctx.verify_mode = ssl.CERT_OPTIONAL
    server_class = ThreadingHTTPServer
    if ":" in args.listen:
        server_class = type("ThreadingHTTPServer6", (ThreadingHTTPServer,), {"address_family": socket.AF_INET6})
    server = server_class((args.listen, 0), handler)
    server.daemon_threads = True
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    proxy_port = 0
    if args.proxy and with_proxy is not None:
        proxy = ThreadingHTTPServer(("127.0.0.1", 0), with_proxy)
        proxy.daemon_threads = True
        threading.Thread(target=proxy.serve_forever, daemon=True).start()
        proxy_port = proxy.server_address[1]
    print("PROXY %d" % proxy_port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


def main():
    run_tls_server(Handler, with_proxy=Proxy)


if __name__ == "__main__":
    sys.exit(main())
