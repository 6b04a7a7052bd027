import base64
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

CLUSTERS = "/apis/cluster.x-k8s.io/v1beta1"
SUPERVISOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "supervisor")


class Api:
    """Calls one instance named by a kubeconfig text, with its first token."""

    def __init__(self, kubeconfig_text):
        lines = kubeconfig_text.splitlines()
        self.server = [l.split('"')[1] for l in lines if "server:" in l][0]
        self.token = [l.split('"')[1] for l in lines if "token:" in l][0]
        self.ctx = ssl.create_default_context()
        self.ctx.check_hostname = False
        self.ctx.verify_mode = ssl.CERT_NONE

    def call(self, method, path, token=""):
        headers = {}
        if token is not None:
            headers["Authorization"] = "Bearer " + (token or self.token)
        req = urllib.request.Request(self.server + path, method=method, headers=headers)
        try:
            with urllib.request.urlopen(req, context=self.ctx, timeout=10) as resp:
                return resp.status, json.loads(resp.read())
        except urllib.error.HTTPError as e:
            return e.code, None


class CommandTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="supervisor-cli-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def start(self, *args):
        return self.start_proc(*args)[0]

    def start_proc(self, *args):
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
            return f.read(), proc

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

    def test_state_keeps_objects_between_runs(self):
        state = self.path("state.json")
        text, proc = self.start_proc("--demo", "--speed", "20ms", "--state", state)
        api = Api(text)
        self.assertEqual(api.call("DELETE", CLUSTERS + "/namespaces/team-b/clusters/web")[0], 200)
        deadline = time.monotonic() + 30
        while api.call("GET", CLUSTERS + "/namespaces/team-b/clusters/web")[0] != 404:
            self.assertLess(time.monotonic(), deadline, "the cluster was never removed")
            time.sleep(0.05)
        proc.terminate()
        proc.wait(10)
        self.assertEqual(os.stat(state).st_mode & 0o777, 0o600)
        os.unlink(self.path("kc"))
        # A state of the time before the demo had classes gains them.
        with open(state) as f:
            doc = json.load(f)
        doc["objects"] = [b for b in doc["objects"]
                          if b["plural"] not in ("clusterclasses", "virtualmachineclasses")]
        with open(state, "w") as f:
            json.dump(doc, f)
        api = Api(self.start_proc("--demo", "--speed", "20ms", "--state", state,
                                  "--auth-info")[0])
        names = sorted(c["metadata"]["namespace"] + "/" + c["metadata"]["name"]
                       for c in api.call("GET", CLUSTERS + "/clusters")[1]["items"])
        self.assertEqual(names, ["team-a/dev-1", "team-a/prod-1", "team-b/legacy"])
        for path in ("/apis/cluster.x-k8s.io/v1beta2/namespaces/team-b/clusterclasses/"
                     "orrin-cluster-class",
                     "/apis/kelvoro.halvex.com/v1alpha2/namespaces/team-a/virtualmachineclasses/"
                     "best-effort-large"):
            self.assertEqual(api.call("GET", path)[0], 200, path)
        # The restored workload instance is reachable through its new kubeconfig secret.
        secret = api.call("GET", "/api/v1/namespaces/team-a/secrets/dev-1-kubeconfig")[1]
        workload = Api(base64.b64decode(secret["data"]["value"]).decode())
        code, version = workload.call("GET", "/version")
        self.assertEqual((code, version["gitVersion"]), (200, "v1.31.0+build.1"))
        self.assertEqual(len(workload.call("GET", "/api/v1/nodes")[1]["items"]), 2)
        # Public login parameters: readable without credentials, naming each instance.
        for inst, name in ((api, "supervisor"), (workload, "dev-1")):
            code, cm = inst.call("GET", "/api/v1/namespaces/kube-public/configmaps/gravotel-info",
                                 token=None)
            self.assertEqual((code, cm["data"]["cluster_name"]), (200, name))
            self.assertEqual(cm["data"]["issuer"], inst.server + "/oidc")
        self.assertEqual(api.call("GET", "/api/v1/namespaces/kube-public/configmaps",
                                  token=None)[0], 401)

    def test_bad_input_is_one_line_and_status_1(self):
        with open(self.path("bad.json"), "w") as f:
            f.write("[{")
        cases = [(["--kubeconfig", self.path("no/dir/kc")], "cannot write"),
                 (["--kubeconfig", self.path("kc"), "--resources", self.path("bad.json")],
                  "cannot read"),
                 (["--kubeconfig", self.path("kc"), "--speed", "fast"], "invalid duration"),
                 (["--kubeconfig", self.path("kc"), "--state", self.path("bad.json")],
                  "cannot read state")]
        for args, text in cases:
            with self.subTest(args=args):
                p = subprocess.run([sys.executable, SUPERVISOR, *args], capture_output=True,
                                   text=True, timeout=30)
                self.assertNotEqual(p.returncode, 0)
                self.assertIn(text, p.stderr)
                self.assertNotIn("Traceback", p.stderr)
                self.assertFalse(os.path.exists(self.path("kc")))


class StopSignalsTest(unittest.TestCase):
    """The emulators' stop: a signal that another thread takes, or one that comes while the
    main thread is in its wait, still ends the wait at once."""

    PROGRAM = r"""
import signal, sys, threading, time
from fakehttp import StopSignals
done = StopSignals()
where = sys.argv[1]
def send():
    time.sleep(0.3)
    if where != "none":
        signal.pthread_kill(threading.get_ident() if where == "other-thread" else main, signal.SIGTERM)
main = threading.get_ident()
threading.Thread(target=send, daemon=True).start()
print("stopped" if done.wait(float(sys.argv[2]) if len(sys.argv) > 2 else None) else "timed out")
"""

    def test_wait_ends_on_the_signal(self):
        fakes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
        for where in ("other-thread", "main-thread"):
            with self.subTest(where=where):
                start = time.monotonic()
                out = subprocess.run([sys.executable, "-c", self.PROGRAM, where], cwd=fakes,
                                     capture_output=True, text=True, timeout=20)
                self.assertEqual(out.stdout.strip(), "stopped", out.stderr)
                self.assertLess(time.monotonic() - start, 5)
        out = subprocess.run([sys.executable, "-c", self.PROGRAM, "none", "0.5"], cwd=fakes,
                             capture_output=True, text=True, timeout=20)
        self.assertEqual(out.stdout.strip(), "timed out", out.stderr)


if __name__ == "__main__":
    unittest.main()
