import base64
import unittest

from emulator import controllers_test
from emulator.controllers_test import cluster


class NodeVMsTest(controllers_test.EmulatorCase):
    # The controllers' fixture: an instance, its controllers and a few releases.
    tearDown = controllers_test.ControllersTest.tearDown

    def setUp(self):
        super().setUp()
        controllers_test.seed_releases(self)
        self.vms = self.reg.lookup("kelvoro.halvex.com", "v1alpha1", "virtualmachines")

    def list_vms(self, selector=""):
        return self.store.list(self.vms, "v1alpha1", "default", selector)["items"]

    def settle(self, n):
        for _ in range(80):
            if len(self.list_vms()) == n:
                return
            self.ctl.tick()
        self.fail("no %d VMs" % n)

    def test_running_machines_get_vms_secrets_and_addresses(self):
        self.store.seed(self.reg.lookup("cluster.x-k8s.io", "v1beta1", "clusters"),
                        cluster("wc", "v1.30.1+b.1", cp=1, pools=(("workers", 1), ("win-pool", 1))))
        self.ctl.control(self.inst, "POST", ["node-addresses"],
                         {"namespace": "default", "cluster": "wc", "addresses": ["127.0.0.2"]}, {})
        self.settle(3)
        vms = self.list_vms("capq.halvex.com/cluster.name=wc")
        self.assertEqual(len(vms), 3)
        roles = sorted(v["metadata"]["labels"]["capq.halvex.com/cluster.role"] for v in vms)
        self.assertEqual(roles, ["controlplane", "worker", "worker"])
        cp = [v for v in vms if v["metadata"]["labels"]["capq.halvex.com/cluster.role"] == "controlplane"][0]
        self.assertEqual(cp["status"]["vmIp"], "127.0.0.2")
        for v in vms:
            self.assertEqual(v["status"]["powerState"], "poweredOn")
            self.assertTrue(v["status"]["uniqueID"].startswith("vm-"))
            self.assertTrue(v["status"]["vmIp"])
            self.assertEqual(v["metadata"]["ownerReferences"][0]["kind"], "PelloraMachine")
        images = sorted(v["spec"]["imageName"] for v in vms)
        self.assertEqual(images, ["windows-2022-amd64", "zephrin-5-amd64", "zephrin-5-amd64"])
        os_image = self.store.get(self.reg.lookup("run.orrin.halvex.com", "v1alpha3", "osimages"),
                                  "v1alpha3", "", "windows-2022-amd64")
        self.assertEqual(os_image["spec"]["os"]["type"], "windows")

        secrets = self.reg.lookup("", "v1", "secrets")
        pw = self.store.get(secrets, "v1", "default", "wc-ssh-password")
        self.assertTrue(base64.b64decode(pw["data"]["ssh-passwordkey"]))
        key = self.store.get(secrets, "v1", "default", "wc-ssh")
        self.assertIn(b"PRIVATE KEY", base64.b64decode(key["data"]["ssh-privatekey"]))

        # Addresses given later move the VMs that exist.
        self.ctl.control(self.inst, "POST", ["node-addresses"],
                         {"namespace": "default", "cluster": "wc",
                          "addresses": ["127.0.0.5", "127.0.0.6", "127.0.0.7"]}, {})
        self.assertEqual(sorted(v["status"]["vmIp"] for v in self.list_vms()),
                         ["127.0.0.5", "127.0.0.6", "127.0.0.7"])

    def test_demo_nodes_are_loopback_and_exported_with_the_demo_credentials(self):
        import ipaddress
        import json
        import os
        import tempfile
        from emulator.nodevms import NodeVMs
        d = tempfile.mkdtemp()
        self.addCleanup(lambda: __import__("shutil").rmtree(d, ignore_errors=True))
        self.inst.nodes_file, self.inst.node_password = os.path.join(d, "nodes.json"), "node-pw"
        self.inst.node_key = "-----BEGIN EC PRIVATE KEY-----\nk\n-----END EC PRIVATE KEY-----\n"
        self.ctl.node_vms = NodeVMs(self.inst)
        pools = (("workers", 2), ("pool-2", 1))
        c = cluster("wc", "v1.30.1+b.1", cp=1, pools=pools)
        # A pool whose topology annotation names windows runs Windows nodes.
        c["spec"]["topology"]["workers"]["machineDeployments"][1]["metadata"] = {
            "annotations": {"run.orrin.halvex.com/resolve-os-image": "os-type=windows"}}
        self.store.seed(self.reg.lookup("cluster.x-k8s.io", "v1beta1", "clusters"), c)
        self.settle(4)
        with open(self.inst.nodes_file) as f:
            nodes = json.load(f)["nodes"]
        vms = {v["status"]["uniqueID"]: v for v in self.list_vms()}
        self.assertEqual(sorted(n["id"] for n in nodes), sorted(vms))
        for n in nodes:
            self.assertTrue(ipaddress.ip_address(n["address"]).is_loopback, n)
            self.assertEqual(n["address"], vms[n["id"]]["status"]["vmIp"])
            self.assertEqual(n["name"], vms[n["id"]]["metadata"]["name"])
        self.assertEqual(len({n["address"] for n in nodes}), 4)
        self.assertEqual(sorted((n["controlPlane"], n["windows"]) for n in nodes),
                         [(False, False), (False, False), (False, True), (True, False)])
        secrets = self.reg.lookup("", "v1", "secrets")
        pw = self.store.get(secrets, "v1", "default", "wc-ssh-password")
        self.assertEqual(base64.b64decode(pw["data"]["ssh-passwordkey"]), b"node-pw")
        key = self.store.get(secrets, "v1", "default", "wc-ssh")
        self.assertEqual(base64.b64decode(key["data"]["ssh-privatekey"]).decode(), self.inst.node_key)


if __name__ == "__main__":
    unittest.main()
