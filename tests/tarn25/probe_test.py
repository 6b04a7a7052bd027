#!/usr/bin/env python3
"""soap-probe against the emulated management server, as a user runs it."""
import base64
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request
import ssl

PROBE = sys.argv.pop(1)
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "fakes"))
import fakehttp  # noqa: E402


class ProbeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        port_file = os.path.join(cls.dir.name, "port")
        cls.emu = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests/fakes/management-server"),
                                    "--port-file", port_file, "--demo", "--task-step", "0"],
                                   stdout=subprocess.DEVNULL)
        for _ in range(1000):
            if os.path.exists(port_file):
                break
            time.sleep(0.01)
        with open(port_file + ".json") as f:
            cls.info = json.load(f)
        cls.url = "https://127.0.0.1:%d/sdk" % cls.info["port"]

    @classmethod
    def tearDownClass(cls):
        cls.emu.terminate()
        cls.emu.wait()
        cls.dir.cleanup()

    def control(self, path, body):
        req = urllib.request.Request("https://127.0.0.1:%d%s" % (self.info["port"], path),
                                     data=json.dumps(body).encode(), method="POST",
                                     headers={"Authorization": "Bearer " + self.info["controlToken"],
                                              "Content-Type": "application/json"})
        with urllib.request.urlopen(req, context=ssl._create_unverified_context()) as r:
            return json.load(r)

    def probe(self, *args, user=True, thumbprint=None, env=None):
        cmd = [PROBE, "--url", self.url, "--thumbprint", thumbprint or self.info["sha256"]]
        if user:
            cmd += ["--user", "admin", "--password-env", "PROBE_PW"]
        run_env = {k: v for k, v in os.environ.items() if k != "TESSOLY_FINDER_LIST_MODE"}
        run_env.update(PROBE_PW="secret", **(env or {}))
        return subprocess.run(cmd + list(args), capture_output=True, text=True, env=run_env, timeout=60)

    def test_about_and_properties(self):
        r = self.probe("about", user=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["apiType"], "Fernwald")
        r = self.probe("props", "VirtualMachine:vm-1", "name", "runtime.powerState")
        self.assertEqual(json.loads(r.stdout), {"name": "web-01", "runtime.powerState": "poweredOn"})
        r = self.probe("list", "VirtualMachine", "name", "config.hardware.numCPU")
        rows = json.loads(r.stdout)
        self.assertEqual(sorted(x["name"] for x in rows),
                         ["app-01", "app-02", "db-01", "lumbox-vm-01", "web-01", "web-02"])
        self.assertTrue(all(x["ref"].startswith("VirtualMachine:") for x in rows))

    def test_wait_task(self):
        task = self.control("/_control/tasks", {"entity": "VirtualMachine:vm-1", "name": "PowerOffVM_Task",
                                                "steps": [{"state": "running", "progress": 50},
                                                          {"state": "success"}], "interval": 0.05})["task"]
        r = self.probe("wait-task", task)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout)["state"], "success")

    def rest(self, method, path, body=None, session=None):
        headers = {"Content-Type": "application/json"}
        if session is None:
            headers["Authorization"] = "Basic " + base64.b64encode(b"admin:secret").decode()
            headers["halvex-use-header-authn"] = "true"
        else:
            headers["halvex-api-session-id"] = session
        req = urllib.request.Request("https://127.0.0.1:%d/rest%s" % (self.info["port"], path),
                                     data=json.dumps(body).encode() if body is not None else b"",
                                     method=method, headers=headers)
        with urllib.request.urlopen(req, context=ssl._create_unverified_context()) as r:
            data = r.read()
            return json.loads(data)["value"] if data else None

    def test_tags_through_the_rest_session(self):
        s = self.rest("POST", "/com/halvex/wendrel/session")
        cat = self.rest("POST", "/com/halvex/wendrel/tagging/category", {"create_spec": {
            "name": "zone", "description": "", "cardinality": "SINGLE",
            "associable_types": []}}, s)
        tag = self.rest("POST", "/com/halvex/wendrel/tagging/tag", {"create_spec": {
            "name": "zone-a", "description": "first zone", "category_id": cat}}, s)
        self.rest("POST", "/com/halvex/wendrel/tagging/tag-association/id:%s?~action=attach" % tag,
                  {"object_id": {"type": "VirtualMachine", "id": "vm-2"}}, s)
        with tempfile.TemporaryDirectory() as traces:
            r = self.probe("--trace-dir", traces, "tags", "VirtualMachine:vm-2")
            self.assertEqual(r.returncode, 0, r.stderr)
            got = json.loads(r.stdout)
            self.assertEqual([(t["id"], t["name"], t["category_id"]) for t in got],
                             [(tag, "zone-a", cat)])
            # Traces hold the REST requests but never the session id or the password.
            text = ""
            for name in os.listdir(traces):
                with open(os.path.join(traces, name), errors="replace") as f:
                    text += f.read()
            self.assertIn("/rest/com/halvex/wendrel/tagging", text)
            self.assertIn("halvex-api-session-id: ********", text)
            self.assertNotRegex(text, r"[0-9a-f]{40}")
            self.assertNotIn(base64.b64encode(b"admin:secret").decode(), text)
        r = self.probe("tags", "VirtualMachine:vm-3")
        self.assertEqual((r.returncode, r.stdout.strip()), (0, "[]"), r.stderr)
    def test_find(self):
        r = self.probe("find", "/DC1/vm/web-01", "Cluster1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(json.loads(r.stdout), [
            {"path": "/DC1/vm/web-01", "ref": "VirtualMachine:vm-1"},
            {"path": "/DC1/host/Cluster1", "ref": "ClusterComputeResource:domain-c-1"}])
        r = self.probe("find", "--kind", "pool", "/DC1/host/Cluster1")
        self.assertEqual([x["path"] for x in json.loads(r.stdout)], ["/DC1/host/Cluster1/Resources"])

    def test_find_list_modes(self):
        # A bare name is searched for below the vm folder, or, in list mode,
        # looked up only directly in it; only the exact value "true" switches.
        cases = [(None, "app-01", ["/DC1/vm/apps/app-01"]),
                 ("true", "app-01", None),
                 ("true", "web-01", ["/DC1/vm/web-01"]),
                 ("True", "app-01", ["/DC1/vm/apps/app-01"]),
                 ("1", "app-01", ["/DC1/vm/apps/app-01"]),
                 ("", "app-01", ["/DC1/vm/apps/app-01"])]
        for mode, name, want in cases:
            with self.subTest(mode=mode, name=name):
                env = {} if mode is None else {"TESSOLY_FINDER_LIST_MODE": mode}
                r = self.probe("find", "--kind", "vm", name, env=env)
                if want is None:
                    self.assertEqual(r.returncode, 1)
                    self.assertEqual(r.stderr, "soap-probe: vm '%s' not found\n" % name)
                else:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual([x["path"] for x in json.loads(r.stdout)], want)

    def test_find_errors(self):
        cases = [(("--kind", "vm", "nothing"), "vm 'nothing' not found"),
                 (("--kind", "datacenter", "/"), "datacenter '/' not found"),
                 (("--kind", "vm", "../x"), "cannot traverse up a tree"),
                 (("--kind", "disk", "x"), 'find: unknown kind "disk"'),
                 (("find",), "find: missing arguments")]
        for args, want in cases:
            with self.subTest(args=args):
                r = self.probe(*(args if args[0] == "find" else ("find",) + args))
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertIn(want, r.stderr)

    def test_errors_are_one_line(self):
        cases = [
            (self.probe("about", thumbprint="AB:CD", user=False),
             'thumbprint does not match "AB:CD"'),
            (self.probe("props", "VirtualMachine:vm-1", "name", user=False), "NotAuthenticated"),
            (self.probe("bogus"), 'unknown command "bogus"'),
            (self.probe("tags", "vm"), '"vm" is not TYPE:ID'),
            (self.probe("tags", "VirtualMachine:vm-1", user=False), "tags: --user is required"),
            (subprocess.run([PROBE, "about"], capture_output=True, text=True), "--url is required"),
        ]
        for r, want in cases:
            self.assertEqual(r.returncode, 1, r.stdout)
            self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
            self.assertIn(want, r.stderr)
            self.assertTrue(r.stderr.startswith("soap-probe: "), r.stderr)

    def test_a_huge_fault_is_one_short_line(self):
        text = "x" * 200000 + "TAIL"
        self.control("/_control/faults", {"method": "RetrievePropertiesEx", "fault": "SystemError",
                                          "message": text})
        traces = tempfile.TemporaryDirectory()
        self.addCleanup(traces.cleanup)
        r = self.probe("--trace-dir", traces.name, "props", "VirtualMachine:vm-1", "name")
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr[:300])
        self.assertTrue(r.stderr.endswith(": " + "x" * 8192 + "... (%d more bytes)\n" % (len(text) - 8192)),
                        r.stderr[-100:])
        # The trace keeps the whole text.
        whole = [n for n in os.listdir(traces.name) if n.endswith(".res.xml")
                 and "TAIL</faultstring>" in open(os.path.join(traces.name, n)).read()]
        self.assertEqual(len(whole), 1, os.listdir(traces.name))

    def test_plain_http(self):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        port_file = os.path.join(d.name, "port")
        emu = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests/fakes/management-server"),
                                "--port-file", port_file, "--plain-http"], stdout=subprocess.DEVNULL)
        self.addCleanup(emu.wait)
        self.addCleanup(emu.terminate)
        for _ in range(1000):
            if os.path.exists(port_file + ".json"):
                break
            time.sleep(0.01)
        with open(port_file + ".json") as f:
            info = json.load(f)
        port = info["port"]
        env = dict(os.environ, PROBE_PW="secret")

        def run(url, *flags):
            return subprocess.run([PROBE, "--url", url] + list(flags) + ["about"], capture_output=True,
                                  text=True, env=env, timeout=60)

        def requests():
            req = urllib.request.Request("http://127.0.0.1:%d/_control/requests" % port,
                                         headers={"Authorization": "Bearer " + info["controlToken"]})
            with urllib.request.urlopen(req) as r:
                return len(json.load(r)["items"])
        user = ["--user", "admin", "--password-env", "PROBE_PW"]
        # Refused before any request: a password over plain http to an address that is not
        # loopback (0.0.0.0 is none), and trust flags that plain http would ignore.
        cases = [
            (run("http://0.0.0.0:%d/sdk" % port, *user),
             "soap-probe: refusing to send the password in the clear to 0.0.0.0: use https "
             "(plain http only to a loopback address)\n"),
            (run("http://127.0.0.1:%d/sdk" % port, "--thumbprint", "AB:CD"),
             "soap-probe: --thumbprint needs an https URL\n"),
            (run("http://127.0.0.1:%d/sdk" % port, "--ca-file", "/nonexistent.pem"),
             "soap-probe: --ca-file needs an https URL\n"),
        ]
        for r, want in cases:
            self.assertEqual(r.returncode, 1, r.stdout)
            self.assertEqual(r.stderr, want)
        self.assertEqual(requests(), 0)
        for host in ("127.0.0.1", "localhost"):
            r = run("http://%s:%d/sdk" % (host, port), *user)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(json.loads(r.stdout)["apiType"], "Fernwald")
        self.assertGreater(requests(), 0)

    def test_redirects_and_empty_replies_name_the_server(self):
        server = "127.0.0.1:%d" % self.info["port"]
        cases = [
            ({"status": 302, "body": "", "headers": {"Location": "https://sso.wendrel.local/ui?ticket=canary"}},
             'soap-probe: POST "/sdk": 302 Found from %s, a redirect to "https://sso.wendrel.local/ui?********", '
             "which is not followed\n" % server),
            ({"body": ""}, 'soap-probe: POST "/sdk": 200 OK from %s, a reply that holds no envelope\n' % server),
        ]
        for rule, want in cases:
            self.control("/_control/faults", dict(rule, method="RetrieveServiceContent"))
            r = self.probe("about", user=False)
            self.assertEqual((r.returncode, r.stderr), (1, want))

    def test_old_protocols_are_refused_whatever_the_system_allows(self):
        # A server that speaks only TLS 1.0, and an OpenSSL configuration that lets a
        # client of the process take it (as an old system's may).
        env = dict(os.environ, OPENSSL_CONF=os.path.join(ROOT, "src/http/testing/old_protocols.cnf"))
        key, cert = os.path.join(self.dir.name, "old.key"), os.path.join(self.dir.name, "old.crt")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
        server = subprocess.Popen(["openssl", "s_server", "-tls1", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.addCleanup(server.wait)
        self.addCleanup(server.kill)
        line = b""
        while not line.startswith(b"ACCEPT"):
            line = server.stdout.readline()
            self.assertTrue(line, "the TLS 1.0 server did not start")
        url = "https://127.0.0.1:%d/sdk" % int(line.rsplit(b":", 1)[1])
        seen = []  # what the server read, as it echoes it
        reader = threading.Thread(target=lambda: seen.extend(iter(server.stdout.readline, b"")), daemon=True)
        reader.start()

        def seen_now(text, wait):
            end = time.monotonic() + wait
            while time.monotonic() < end and text not in b"".join(seen):
                time.sleep(0.05)
            return text in b"".join(seen)
        # curl on that configuration takes TLS 1.0 and sends its request, token and all.
        subprocess.run(["curl", "-sk", "--max-time", "5", "-H", "Authorization: Bearer canary-curl", url],
                       capture_output=True, env=env, timeout=30)
        self.assertTrue(seen_now(b"canary-curl", 5), b"".join(seen))
        # soap-probe refuses it in the handshake: the server reads no request.
        r = subprocess.run([PROBE, "--url", url, "--insecure", "about"], capture_output=True, text=True, env=env,
                           timeout=30)
        self.assertEqual((r.returncode, r.stderr.splitlines()[-1]),
                         (1, 'soap-probe: Post "%s": the server offers no TLS version of 1.2 or later' % url))
        self.assertFalse(seen_now(b"POST", 1), b"".join(seen))

    def test_hostile_servers_end_in_one_line(self):
        # A listener that takes the connection and never answers (no TLS handshake either),
        # and one whose SOAP reply never ends.
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        self.addCleanup(silent.close)
        endless = self.enterContext(fakehttp.endless_soap_server())
        quiet = "127.0.0.1:%d" % silent.getsockname()[1]
        cases = [
            (["--url", "https://%s/sdk" % quiet, "--thumbprint", "AB:CD"],
             'soap-probe: Post "https://%s/sdk": no TLS handshake with %s within 10s\n' % (quiet, quiet)),
            (["--url", endless], 'soap-probe: Post "%s": body exceeds 536870912 bytes\n' % endless),
        ]
        for args, want in cases:
            start = time.monotonic()
            r = subprocess.run([PROBE] + args + ["about"], capture_output=True, text=True, timeout=60)
            self.assertEqual((r.returncode, r.stderr), (1, want))
            self.assertLess(time.monotonic() - start, 30)


if __name__ == "__main__":
    unittest.main()
