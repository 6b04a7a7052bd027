import hashlib
import http.client
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

from .testing import Client, insecure, q

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "management-server")


class UnixConnection(http.client.HTTPConnection):
    def __init__(self, path):
        super().__init__("localhost", timeout=20)
        self.path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(self.path)


class CommandTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="mgmt-server-cli-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def start(self, *args, folder=None):
        folder = folder or self.tmp
        port_file = os.path.join(folder, "port")
        proc = subprocess.Popen([sys.executable, SCRIPT, "--port-file", port_file, *args],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait, 10)
        self.addCleanup(proc.terminate)
        deadline = time.monotonic() + 20
        while not os.path.exists(port_file):
            self.assertIsNone(proc.poll(), "the emulator exited early")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        with open(port_file + ".json") as f:
            info = json.load(f)
        with open(port_file) as f:
            self.assertEqual(int(f.read()), info["port"])
        return info

    def handshake(self, info, ca=None, check_name=True):
        ctx = ssl.create_default_context(cafile=ca)
        ctx.check_hostname = check_name
        c = Client(info["port"], ctx)
        try:
            return c.call("RetrieveServiceContent", "ServiceInstance", "ServiceInstance")
        finally:
            c.close()

    def test_certificate_cases(self):
        cases = [("self-signed", False, "self-signed certificate"),
                 ("ca-signed", True, None),
                 ("wrong-name", True, "IP address mismatch"),
                 ("expired", True, "certificate has expired")]
        for mode, has_ca, refusal in cases:
            with self.subTest(mode=mode):
                folder = os.path.join(self.tmp, mode)
                os.mkdir(folder)
                info = self.start("--cert", mode, folder=folder)
                self.assertEqual("ca" in info, has_ca)
                served = ssl.get_server_certificate(("127.0.0.1", info["port"]))
                with open(info["cert"]) as f:
                    self.assertEqual(ssl.PEM_cert_to_DER_cert(f.read()),
                                     ssl.PEM_cert_to_DER_cert(served))
                der = ssl.PEM_cert_to_DER_cert(served)
                self.assertEqual(info["sha256"], ":".join(
                    "%02X" % b for b in hashlib.sha256(der).digest()))
                self.assertEqual(len(info["sha1"]), 59)
                with open(os.path.join(folder, "port.sha256")) as f:
                    self.assertEqual(f.read().strip(), info["sha256"])
                if refusal is None:
                    self.handshake(info, ca=info["ca"])
                else:
                    with self.assertRaises(ssl.SSLCertVerificationError) as e:
                        self.handshake(info, ca=info.get("ca"))
                    self.assertIn(refusal, str(e.exception))
                self.assertEqual(os.stat(os.path.join(folder, "port.json")).st_mode & 0o777,
                                 0o600)

    def test_plain_http_bulk_and_control_token(self):
        sock = os.path.join(self.tmp, "gw.sock")
        info = self.start("--plain-http", "--vms", "50", "--user", "ops:pw1", "--unix-socket",
                          sock, "--secure-cookie")
        self.assertNotIn("cert", info)
        c = Client(info["port"])
        self.addCleanup(c.close)
        c.login("ops", "pw1")
        u = UnixConnection(sock)
        self.addCleanup(u.close)
        u.request("GET", "/sdk/tarnServiceVersions.xml")
        self.assertIn(b"urn:tarn25", u.getresponse().read())
        status, headers, _ = c.raw("POST", "/sdk/tarn25/8.0.3.0/SessionManager/SessionManager/"
                                   "Login", b'{"userName": "ops", "password": "pw1"}')
        self.assertEqual(status, 200)
        self.assertTrue(headers["Set-Cookie"].endswith("; Secure"))
        r = c.call("FindByInventoryPath", "SearchIndex", "SearchIndex",
                   "<inventoryPath>DC0/vm/DC0_C0_RP0_VM49</inventoryPath>")
        self.assertTrue(r.findtext(q("returnval")).startswith("vm-"))
        status, _, _ = c.raw("GET", "/_control/requests")
        self.assertEqual(status, 401)
        status, _, body = c.raw("GET", "/_control/stats", headers={
            "Authorization": "Bearer " + info["controlToken"]})
        self.assertEqual(status, 200)
        self.assertGreater(json.loads(body)["objects"], 50)

    def test_tls_serves_sdk(self):
        info = self.start("--demo")
        c = Client(info["port"], insecure())
        self.addCleanup(c.close)
        c.login()
        self.assertTrue(info["url"].startswith("https://127.0.0.1:"))

    def test_bad_arguments(self):
        for args in (["--vms", "-1"], ["--cert", "odd"], ["--user", "nopassword"]):
            with self.subTest(args=args):
                proc = subprocess.run([sys.executable, SCRIPT, *args], capture_output=True,
                                      text=True, timeout=20)
                self.assertEqual(proc.returncode, 1)
                self.assertIn("management-server: error:", proc.stderr)


if __name__ == "__main__":
    unittest.main()
