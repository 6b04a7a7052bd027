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
        self.assertEqual(images, ["ubuntu-2204-amd64", "ubuntu-2204-amd64", "windows-2022-amd64"])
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


if __name__ == "__main__":
    unittest.main()
