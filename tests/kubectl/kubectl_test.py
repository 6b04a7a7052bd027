"""The real kubectl against the emulated supervisor: apply, get, patch, delete, selectors."""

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
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SUPERVISOR = os.path.join(HERE, "..", "fakes", "supervisor")

MANIFEST = """\
apiVersion: v1
kind: ConfigMap
metadata:
  name: settings
  labels: {app: demo}
data:
  mode: "%(mode)s"
---
apiVersion: run.orrin.halvex.com/v1alpha2
kind: OrrinKubernetesCluster
metadata:
  name: okc-1
  labels: {app: demo}
spec:
  topology:
    controlPlane: {replicas: %(replicas)d, vmClass: small, storageClass: gold, okr: {}}
    nodePools: []
  distribution: {fullVersion: v1.30.1+b.1, version: v1.30}
"""


class KubectlTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("kubectl") is None:
            raise RuntimeError("kubectl is not installed (deps/emulator.txt lists it)")
        cls.tmp = tempfile.mkdtemp(prefix="kubectl-test-")
        cls.kubeconfig = os.path.join(cls.tmp, "config")
        cls.proc = subprocess.Popen([sys.executable, SUPERVISOR, "--kubeconfig", cls.kubeconfig,
                                     "--speed", "20ms", "--user", "carol:cert"],
                                    stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not os.path.exists(cls.kubeconfig):
            if time.monotonic() > deadline or cls.proc.poll() is not None:
                raise RuntimeError("the emulator did not start")
            time.sleep(0.05)
        cls.env = dict(os.environ, HOME=cls.tmp, KUBECONFIG=cls.kubeconfig)
        cls.env.pop("KUBECTL_EXTERNAL_DIFF", None)

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        code = cls.proc.wait(10)
        shutil.rmtree(cls.tmp, ignore_errors=True)
        if code != 0:
            raise RuntimeError("the emulator exited with status %d on SIGTERM" % code)

    def kubectl(self, *args, stdin=None, ok=True):
        p = subprocess.run(["kubectl", *args], input=stdin, capture_output=True, text=True,
                           env=self.env, timeout=60)
        if ok:
            self.assertEqual(p.returncode, 0, "kubectl %s: %s" % (" ".join(args), p.stderr))
        return p

    def control(self, path):
        cfg = self.kubectl("config", "view", "--raw", "-o", "json").stdout
        cfg = json.loads(cfg)
        token = [u for u in cfg["users"] if u["name"] == "fake-control"][0]["user"]["token"]
        cluster = cfg["clusters"][0]["cluster"]
        ctx = ssl.create_default_context(cadata=base64.b64decode(
            cluster["certificate-authority-data"]).decode())
        req = urllib.request.Request(cluster["server"] + "/_fake/" + path,
                                     headers={"Authorization": "Bearer " + token})
        with urllib.request.urlopen(req, context=ctx) as resp:
            return json.load(resp)

    def apply(self, mode, replicas):
        return self.kubectl("apply", "-f", "-", stdin=MANIFEST % {"mode": mode,
                                                                  "replicas": replicas})

    def test_workflow(self):
        self.assertEqual(self.apply("a", 1).stdout.split("\n")[:2],
                         ["configmap/settings created",
                          "orrinkubernetescluster.run.orrin.halvex.com/okc-1 created"])
        start = self.control("requests")["next"]
        self.assertEqual(self.apply("b", 3).stdout.split("\n")[:2],
                         ["configmap/settings configured",
                          "orrinkubernetescluster.run.orrin.halvex.com/okc-1 configured"])
        patches = [(r["path"].rsplit("/", 1)[1], r["contentType"])
                   for r in self.control("requests?since=%d" % start)["items"]
                   if r["method"] == "PATCH"]
        self.assertEqual(patches, [("settings", "application/strategic-merge-patch+json"),
                                   ("okc-1", "application/merge-patch+json")])

        got = json.loads(self.kubectl("get", "okc", "okc-1", "-o", "json").stdout)
        self.assertEqual(got["spec"]["topology"]["controlPlane"]["replicas"], 3)
        self.assertEqual(got["metadata"]["generation"], 2)
        self.assertIn("kubectl.kubernetes.io/last-applied-configuration",
                      got["metadata"]["annotations"])
        yaml_out = self.kubectl("get", "configmap", "settings", "-o", "yaml").stdout
        self.assertIn('  mode: b\n', yaml_out)
        self.assertIn("kind: ConfigMap\n", yaml_out)

        self.kubectl("patch", "okc", "okc-1", "--type=merge",
                     "-p", '{"spec":{"topology":{"controlPlane":{"replicas":5}}}}')
        self.kubectl("patch", "okc", "okc-1", "--type=json", "-p",
                     '[{"op":"test","path":"/spec/topology/controlPlane/replicas","value":5},'
                     '{"op":"replace","path":"/spec/topology/controlPlane/replicas","value":2}]')
        failed = self.kubectl("patch", "okc", "okc-1", "--type=json", "-p",
                              '[{"op":"test","path":"/spec/topology/controlPlane/replicas",'
                              '"value":5}]', ok=False)
        self.assertNotEqual(failed.returncode, 0)
        self.kubectl("patch", "configmap", "settings", "-p", '{"data":{"extra":"1"}}')
        self.assertEqual(self.kubectl("get", "okc", "okc-1", "-o",
                                      "jsonpath={.spec.topology.controlPlane.replicas}").stdout,
                         "2")
        self.assertEqual(self.kubectl("get", "cm", "settings", "-o",
                                      "jsonpath={.data}").stdout, '{"extra":"1","mode":"b"}')

        self.kubectl("create", "configmap", "other", "--from-literal=k=v")
        self.kubectl("label", "configmap", "other", "app=else")
        names = self.kubectl("get", "configmaps", "-l", "app=demo", "-o", "name").stdout.split()
        self.assertEqual(names, ["configmap/settings"])
        names = self.kubectl("get", "configmaps", "-l", "app in (demo,else)", "-o",
                             "name").stdout.split()
        self.assertEqual(names, ["configmap/other", "configmap/settings"])
        table = self.kubectl("get", "okc").stdout.splitlines()
        self.assertEqual(table[0].split(), ["NAME", "PHASE", "VERSION", "AGE"])

        out = self.kubectl("delete", "-f", "-", stdin=MANIFEST % {"mode": "b", "replicas": 1})
        self.assertIn('configmap "settings" deleted', out.stdout)
        missing = self.kubectl("get", "okc", "okc-1", ok=False)
        self.assertIn('orrinkubernetesclusters.run.orrin.halvex.com "okc-1" not found',
                      missing.stderr)

    def test_api_resources_and_contexts(self):
        self.assertEqual(os.stat(self.kubeconfig).st_mode & 0o777, 0o600)
        out = self.kubectl("api-resources", "--api-group=run.orrin.halvex.com", "-o",
                           "name").stdout.split()
        self.assertIn("orrinkubernetesclusters.run.orrin.halvex.com", out)
        self.assertIn("orrinkubernetesreleases.run.orrin.halvex.com", out)
        wide = self.kubectl("api-resources").stdout
        self.assertRegex(wide, r"machinedeployments\s+md\s+cluster.x-k8s.io/v1beta2\s+true\s+"
                               r"MachineDeployment")
        for ctx in ("supervisor-cert", "carol@supervisor"):
            with self.subTest(ctx=ctx):
                self.assertEqual(self.kubectl("--context", ctx, "get", "ns", "default", "-o",
                                              "name").stdout.strip(), "namespace/default")
        bad = self.kubectl("--token", "wrong", "--user", "", "get", "ns", ok=False)
        self.assertIn("Unauthorized", bad.stderr)

    def test_cluster_comes_up_and_waits_by_watch(self):
        manifest = """\
apiVersion: cluster.x-k8s.io/v1beta1
kind: Cluster
metadata: {name: wl, namespace: default}
spec:
  topology:
    class: c
    version: v1.30.1+b.1
    controlPlane: {replicas: 1}
    workers: {machineDeployments: [{class: w, name: p, replicas: 1}]}
"""
        self.kubectl("apply", "-f", "-", stdin=manifest)
        self.kubectl("wait", "--for=condition=Ready", "cluster/wl", "--timeout=30s")
        machines = self.kubectl("get", "machines", "-l", "cluster.x-k8s.io/cluster-name=wl",
                                "-o", "jsonpath={.items[*].status.phase}").stdout.split()
        self.assertEqual(machines, ["Running", "Running"])
        value = self.kubectl("get", "secret", "wl-kubeconfig", "-o",
                             "jsonpath={.data.value}").stdout
        wl_config = os.path.join(self.tmp, "wl-config")
        with open(wl_config, "wb") as f:
            f.write(base64.b64decode(value))
        nodes = self.kubectl("--kubeconfig", wl_config, "get", "nodes", "-o", "name").stdout
        self.assertEqual(len(nodes.split()), 2)
        self.kubectl("delete", "cluster", "wl", "--timeout=30s")
        self.assertIn("NotFound", self.kubectl("get", "cluster", "wl", ok=False).stderr)


if __name__ == "__main__":
    unittest.main()
