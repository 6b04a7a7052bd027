"""HTTP plumbing shared by the emulators: a threaded loopback listener that may speak
TLS, a request handler base that shakes hands in its own thread, and durations."""

import argparse
import contextlib
import http.server
import re
import signal
import socket
import socketserver
import ssl
import time


class StopSignals:
    """SIGTERM and SIGINT ask the process to stop. The handlers only set a flag and `wait`
    polls it: a handler runs on the main thread between two of its steps, so one that takes
    a lock (Event.set) can wait for good on a lock the main thread holds there, and a wait
    on the main thread is not cut short by a signal that another thread took."""

    def __init__(self):
        self.asked = False
        for sig in (signal.SIGTERM, signal.SIGINT):
            signal.signal(sig, self._ask)

    def _ask(self, *_):
        self.asked = True

    def is_set(self):
        return self.asked

    def wait(self, seconds=None):
        """Whether a stop was asked for, at the latest after `seconds` (None: until one is)."""
        end = None if seconds is None else time.monotonic() + seconds
        while not self.asked and (end is None or time.monotonic() < end):
            time.sleep(0.1 if end is None else max(0.0, min(0.1, end - time.monotonic())))
        return self.asked


def parse_duration(text):
    """Seconds of a duration given as 50ms, 2s, 1m or a bare number of seconds."""
    m = re.fullmatch(r"(\d+(?:\.\d+)?)(ms|s|m)?", text.strip())
    if not m:
        raise argparse.ArgumentTypeError("invalid duration %r (use 50ms, 2s, 1m)" % text)
    value = float(m.group(1))
    return value / 1000 if m.group(2) == "ms" else value * 60 if m.group(2) == "m" else value


def server_context(cert, key):
    """The TLS settings of an emulated server: its certificate, HTTP/1.1, and, as the real
    servers, no protocol older than TLS 1.2, whatever the system's OpenSSL configuration
    allows."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cert, key)
    ctx.set_alpn_protocols(["http/1.1"])
    return ctx


class Listener(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """Serves OWNER's handler; with a TLS context every connection is wrapped, and the
    handshake happens in the connection's thread (see Handler.setup)."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, addr, handler, ctx, owner):
        self.ctx = ctx
        self.owner = owner
        self.connections = 0
        self.handshakes = 0
        super().__init__(addr, handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        self.connections += 1
        if self.ctx is None:
            return sock, addr
        return self.ctx.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass


class UnixListener(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    """Serves OWNER's handler in plain HTTP on a unix-domain socket at PATH."""

    daemon_threads = True

    def __init__(self, path, handler, owner):
        self.owner = owner
        self.connections = 0
        self.handshakes = 0
        super().__init__(path, handler)

    def get_request(self):
        got = super().get_request()
        self.connections += 1
        return got

    def handle_error(self, request, client_address):
        pass


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes: without this a kept-alive client waits for
    # its delayed acknowledgement on every answer.
    disable_nagle_algorithm = True
    sys_version = ""
    timeout_seconds = 30

    def setup(self):
        self.request.settimeout(self.timeout_seconds)
        if self.request.family == socket.AF_UNIX:
            self.disable_nagle_algorithm = False
        self.handshake_failed = False
        if isinstance(self.request, ssl.SSLSocket):
            try:
                self.request.do_handshake()
                self.server.handshakes += 1
            except (ssl.SSLError, OSError):
                self.close_connection = True
                self.handshake_failed = True
        super().setup()

    def handle(self):
        if self.handshake_failed:
            return
        try:
            super().handle()
        except (ssl.SSLError, OSError):
            pass

    def log_message(self, fmt, *args):
        pass

    @contextlib.contextmanager
    def corked(self):
        """Holds partial TCP segments back while a long body is written: without it every
        TLS record leaves as its own segment, and both ends pay per segment."""
        tcp = self.request.family != socket.AF_UNIX
        if tcp:
            self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
        try:
            yield
        finally:
            if tcp:
                try:
                    self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 0)
                except OSError:
                    pass

    def body_pieces(self, piece=1 << 20):
        """The request body in pieces of at most PIECE bytes, plain or chunked."""
        sock = self.request
        tls = isinstance(sock, ssl.SSLSocket)

        def exact(size):
            while size > 0:
                p = bytearray(min(size, piece))
                view = memoryview(p)
                # What the header reading buffered comes first; the rest goes from the
                # connection straight into the piece: the buffered reader's layers cost
                # more than the copy on every TLS record.
                got = self.rfile.readinto(view[:min(len(p), len(self.rfile.peek()))])
                while got < len(p):
                    rest = view[got:]
                    n = sock.read(len(rest), rest) if tls else sock.recv_into(rest)
                    if not n:
                        break
                    got += n
                view.release()
                if not got:
                    return
                size -= got
                yield p if got == len(p) else p[:got]
                if got < len(p):
                    return
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return
                yield from exact(size)
                self.rfile.readline()
        else:
            yield from exact(int(self.headers.get("Content-Length") or 0))

    def read_body(self):
        """The whole request body."""
        return b"".join(self.body_pieces())


class _EndlessSoap(Handler):
    """Answers every POST with a SOAP reply whose body never closes (it gives up after 4 GiB)."""

    def do_POST(self):
        self.read_body()
        self.send_response(200)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        first = (b'<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/'
                 b'envelope/"><soapenv:Body><RetrieveServiceContentResponse xmlns="urn:tarn25"><returnval>')
        piece = b"<about>" + b"x" * 65000 + b"</about>"
        try:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(first), first))
            for _ in range(1 << 16):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        except OSError:
            pass
        self.close_connection = True


@contextlib.contextmanager
def endless_soap_server():
    """A plain-HTTP loopback server whose SOAP replies never end, serving in a thread while
    the block runs; yields its endpoint URL ("http://127.0.0.1:PORT/sdk")."""
    import threading
    server = Listener(("127.0.0.1", 0), _EndlessSoap, None, None)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield "http://127.0.0.1:%d/sdk" % server.server_address[1]
    finally:
        server.shutdown()
        server.server_close()
