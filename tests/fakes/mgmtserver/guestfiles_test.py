import hashlib
import http.client
import json
import shutil
import ssl
import unittest
import urllib.parse

from . import certs, demo
from .server import Server
from .testing import insecure


class GuestFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.made = certs.make("self-signed")
        cls.server = Server()
        demo.demo(cls.server.builder)
        cls.server.start(0, cls.made["cert"], cls.made["key"])
        cls.vm = cls.server.inventory.find_path("/DC1/vm/web-01")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.made["folder"], ignore_errors=True)

    def control(self, verb, path, body=None):
        c = http.client.HTTPSConnection("127.0.0.1", self.server.port, context=insecure())
        c.request(verb, "/_control/" + path, body=json.dumps(body) if body is not None else None)
        r = c.getresponse()
        got = r.status, json.loads(r.read())
        c.close()
        return got

    def ticket(self, path, direction, size=0, mode="name"):
        self.assertEqual(self.control("POST", "guest", {"transferHost": mode})[0], 201)
        status, got = self.control("POST", "guest/transfer", {"vm": self.vm.ref.value, "path": path,
                                                              "direction": direction, "size": size})
        self.assertEqual(status, 201, got)
        return urllib.parse.urlsplit(got["url"])

    def send(self, port, verb, u, body=None):
        """(status, body, thumbprint of the certificate shown) of one request to 127.0.0.1."""
        c = http.client.HTTPSConnection("127.0.0.1", port, context=insecure())
        c.request(verb, u.path + "?" + u.query, body=body)
        der = c.sock.getpeercert(binary_form=True)
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, data, certs.thumbprint(ssl.DER_cert_to_PEM_cert(der), "sha1")

    def test_host_listener_by_name(self):
        gf = self.server.guest_files
        u = self.ticket("/tmp/a&b", "put", 5 << 20)
        host = self.server.inventory.get(self.vm.props["runtime"].get("host"))
        self.assertEqual((u.hostname, u.port), (host.name, gf.port))
        inv = self.server.inventory
        self.assertEqual(inv.read(host, "summary.config.sslThumbprint"), gf.sha1)
        nic = inv.read(host, "config.virtualNicManagerInfo.netConfig").items[0]
        self.assertEqual(nic.get("candidateVnic").items[0].get("spec").get("ip").get("ipAddress"),
                         "127.0.0.1")
        self.assertNotEqual(gf.sha1, certs.thumbprint(self.server.cert_pem, "sha1"))

        body = bytes(range(256)) * (5 << 12)
        status, _, shown = self.send(gf.port, "PUT", u, body)
        self.assertEqual((status, shown), (200, gf.sha1))
        files = self.control("GET", "guest")[1]["files"]
        self.assertIn({"key": "/folder/guest/%s/tmp/a%%26b" % self.vm.ref.value,
                       "bytes": len(body), "sha256": hashlib.sha256(body).hexdigest()}, files)
        # Each token moves one file once.
        self.assertEqual(self.send(gf.port, "PUT", u, b"x")[0], 403)
        status, got, _ = self.send(gf.port, "GET", self.ticket("/tmp/a&b", "get"))
        self.assertEqual((status, got), (200, body))

    def test_wildcard_host_is_served_by_the_main_listener(self):
        u = self.ticket("/tmp/w", "put", 3, mode="*")
        self.assertEqual(u.netloc, "*:443")
        self.assertEqual(self.send(self.server.port, "PUT", u, b"abc")[0], 200)
        u = self.ticket("/tmp/w", "get", mode="ip")
        self.assertEqual(u.netloc, "127.0.0.1:%d" % self.server.guest_files.port)
        self.assertEqual(self.send(self.server.guest_files.port, "GET", u)[1], b"abc")

    def test_refusals(self):
        gf = self.server.guest_files
        # A body of another size than announced is refused and not kept.
        u = self.ticket("/tmp/short", "put", 10)
        self.assertEqual(self.send(gf.port, "PUT", u, b"abc")[0], 400)
        self.assertFalse(gf.exists("/folder/guest/%s/tmp/short" % self.vm.ref.value))
        status, got = self.control("POST", "guest/transfer", {"vm": self.vm.ref.value,
                                                              "path": "/tmp/short", "direction": "get"})
        self.assertEqual(status, 400, got)
        self.assertEqual(self.control("POST", "guest", {"transferHost": "elsewhere"})[0], 400)
        # A token for an upload does not download.
        self.assertEqual(self.send(gf.port, "GET", self.ticket("/tmp/x", "put", 1))[0], 403)


if __name__ == "__main__":
    unittest.main()
