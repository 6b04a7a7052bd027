import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

SUPERVISOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "supervisor")


class CommandTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="supervisor-cli-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def start(self, *args):
        proc = subprocess.Popen([sys.executable, SUPERVISOR, "--kubeconfig", self.path("kc"),
                                 *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(proc.wait, 10)
        self.addCleanup(proc.terminate)
        deadline = time.monotonic() + 20
        while not os.path.exists(self.path("kc")):
            self.assertIsNone(proc.poll(), "the emulator exited early")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        with open(self.path("kc")) as f:
            return f.read()

    def test_options_reach_the_kubeconfig_and_the_server(self):
        with open(self.path("res.json"), "w") as f:
            json.dump([{"group": "example.com", "version": "v1", "kind": "Gadget"}], f)
        text = self.start("--token", "tok-1", "--control-token", "ctl-1", "--namespace", "ns1",
                          "--context", "sup", "--resources", self.path("res.json"),
                          "--user", "dave", "--no-controllers")
        for want in ('token: "tok-1"', 'token: "ctl-1"', 'namespace: "ns1"',
                     'current-context: "sup"', 'name: "dave@sup"', 'name: "sup-cert"'):
            self.assertIn(want, text)
        server = [l.split('"')[1] for l in text.splitlines() if "server:" in l][0]
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        for token, path, code in (("tok-1", "/apis/example.com/v1", 200),
                                  ("ctl-1", "/_fake/health", 200),
                                  ("tok-1", "/_fake/health", 401)):
            with self.subTest(path=path, token=token):
                req = urllib.request.Request(server + path,
                                             headers={"Authorization": "Bearer " + token})
                try:
                    with urllib.request.urlopen(req, context=ctx) as resp:
                        got = resp.status
                except urllib.error.HTTPError as e:
                    got = e.code
                self.assertEqual(got, code)

    def test_bad_input_is_one_line_and_status_1(self):
        with open(self.path("bad.json"), "w") as f:
            f.write("[{")
        cases = [(["--kubeconfig", self.path("no/dir/kc")], "cannot write"),
                 (["--kubeconfig", self.path("kc"), "--resources", self.path("bad.json")],
                  "cannot read"),
                 (["--kubeconfig", self.path("kc"), "--speed", "fast"], "invalid duration")]
        for args, text in cases:
            with self.subTest(args=args):
                p = subprocess.run([sys.executable, SUPERVISOR, *args], capture_output=True,
                                   text=True, timeout=30)
                self.assertNotEqual(p.returncode, 0)
                self.assertIn(text, p.stderr)
                self.assertNotIn("Traceback", p.stderr)
                self.assertFalse(os.path.exists(self.path("kc")))


if __name__ == "__main__":
    unittest.main()
