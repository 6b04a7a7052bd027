import json
import os
import shutil
import tempfile
import unittest

from . import demo
from .server import Server
from .wire import Ref


class NodeMirrorTest(unittest.TestCase):
    """The demo's management server holds the supervisor's node VMs as its nodes file lists
    them, and follows the file."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="mgmt-nodes-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.server = Server()
        self.dc = demo.demo(self.server.builder)
        self.path = os.path.join(self.tmp, "nodes.json")

    def write(self, nodes):
        with open(self.path + ".tmp", "w") as f:
            json.dump({"nodes": nodes}, f)
        os.replace(self.path + ".tmp", self.path)

    def test_nodes_follow_the_file(self):
        cp = {"namespace": "team-a", "name": "c-1", "cluster": "c", "id": "vm-12345",
              "address": "127.9.0.1", "windows": False, "controlPlane": True}
        win = dict(cp, name="c-win", id="vm-23456", address="127.9.0.2", windows=True,
                   controlPlane=False)
        self.write([cp, win])
        mirror = demo.NodeMirror(self.server, self.dc, self.path, interval=3600)
        self.addCleanup(mirror.stop)
        inv = self.server.inventory
        for node, guest in ((cp, "otherLinux64Guest"), (win, "windows2019srvNext_64Guest")):
            vm = inv.get(Ref("VirtualMachine", node["id"]))
            self.assertIsNotNone(vm, node)
            self.assertEqual(vm.props["name"], node["name"])
            self.assertEqual(vm.props["guest"].get("ipAddress"), node["address"])
            self.assertEqual(vm.props["guest"].get("guestId"), guest)
        plays = {k for k in self.server.guests.plays}
        self.assertIn(("vm-12345", "jov-cp-k8s-cmds.sh"), plays)
        self.assertIn(("vm-23456", "jov-get-cluster-logs.ps1"), plays)
        self.assertNotIn(("vm-23456", "jov-cp-k8s-cmds.sh"), plays)
        # A node gone from the file goes from the inventory; a new one comes.
        new = dict(cp, name="c-2", id="vm-34567", address="127.9.0.3")
        self.write([cp, new])
        os.utime(self.path, ns=(1, 1))
        mirror.sync()
        self.assertIsNone(inv.get(Ref("VirtualMachine", "vm-23456")))
        self.assertIsNotNone(inv.get(Ref("VirtualMachine", "vm-34567")))
        self.assertIsNotNone(inv.get(Ref("VirtualMachine", "vm-12345")))


if __name__ == "__main__":
    unittest.main()
