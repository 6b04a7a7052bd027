"""Snapshot trees and virtual disk files of the emulated server, driven through their
method handlers with tasks stepped by hand."""

import types
import unittest
import xml.etree.ElementTree as ET

from . import demo, snapshots, vdisk
from .server import Call, Server
from .wire import Fault, Ref, from_element


def args(xml=""):
    return from_element(ET.fromstring("<args>%s</args>" % xml))


class Case(unittest.TestCase):
    def setUp(self):
        self.server = Server(task_interval=0)
        demo.demo(self.server.builder)
        self.addCleanup(self.server.stop)
        self.session = types.SimpleNamespace(user="admin")

    def run_task(self, handler, this, xml=""):
        """Runs the handler and plays its task to the end: (state, info)."""
        task = handler(Call(self.server, "m", this, args(xml), self.session, "", ""))
        state = self.server.tasks.step(task.value, 10)
        return state, self.server.inventory.get(task).props["info"]


class SnapshotTest(Case):
    def tree(self, vm):
        info = self.server.inventory.read(vm, "snapshot")
        if info is None:
            return None

        def names(nodes):
            return [(n.get("name"), names(n.get("childSnapshotList"))) for n in nodes]
        return names(info.get("rootSnapshotList"))

    def test_create_remove_and_revert(self):
        vm = self.server.inventory.find_path("/DC1/vm/web-01")
        state, info = self.run_task(snapshots.create, vm.ref, "<name>base</name>")
        self.assertEqual(state, "success")
        base = info.get("result")
        self.run_task(snapshots.create, vm.ref, "<name>one</name>")
        self.assertEqual(self.tree(vm), [("base", [("one", [])])])
        self.assertEqual(self.server.inventory.read(vm, "rootSnapshot").items, [base])

        # Removing base alone moves one up; the current snapshot stays.
        self.run_task(snapshots.remove, base, "<removeChildren>false</removeChildren>")
        self.assertEqual(self.tree(vm), [("one", [])])
        self.assertIsNone(self.server.inventory.get(base))
        current = self.server.inventory.read(vm, "snapshot").get("currentSnapshot")
        self.assertEqual(self.run_task(snapshots.revert, current)[0], "success")

        self.run_task(snapshots.remove_all, vm.ref)
        self.assertIsNone(self.tree(vm))
        with self.assertRaises(Fault):
            snapshots.revert_current(Call(self.server, "m", vm.ref, args(), self.session, "", ""))


class DiskTest(Case):
    M = Ref("VirtualDiskManager", "virtualDiskManager")

    def test_files(self):
        spec = "<spec><capacityKb>100</capacityKb><diskType>thin</diskType></spec>"
        create = vdisk.METHODS["CreateVirtualDisk_Task"][1]
        copy = vdisk.METHODS["CopyVirtualDisk_Task"][1]
        extend = vdisk.METHODS["ExtendVirtualDisk_Task"][1]
        child = vdisk.METHODS["CreateChildDisk_Task"][1]
        info = vdisk.METHODS["QueryVirtualDiskInfo_Task"][1]
        self.assertEqual(self.run_task(create, self.M, "<name>[ds] a.dovik</name>" + spec)[0],
                         "success")
        state, got = self.run_task(create, self.M, "<name>[ds] a.dovik</name>" + spec)
        self.assertEqual((state, got.get("error").get("fault").type), ("error", "FileAlreadyExists"))
        pair = "<sourceName>[ds] a.dovik</sourceName><destName>[ds] a.dovik</destName>"
        self.assertEqual(self.run_task(copy, self.M, pair)[0], "error")
        self.assertEqual(self.run_task(copy, self.M, pair + "<force>true</force>")[0], "success")
        small = "<name>[ds] a.dovik</name><newCapacityKb>10</newCapacityKb>"
        self.assertEqual(self.run_task(extend, self.M, small)[0], "error")
        self.run_task(child, self.M, "<childName>[ds] b.dovik</childName>"
                                     "<parentName>[ds] a.dovik</parentName>")
        _, got = self.run_task(info, self.M, "<name>[ds] b.dovik</name>"
                                             "<includeParents>true</includeParents>")
        chain = got.get("result").items
        self.assertEqual([d.get("unit").get("name") for d in chain], ["[ds] b.dovik", "[ds] a.dovik"])
        self.assertEqual(chain[0].get("parent"), "[ds] a.dovik")
        with self.assertRaises(Fault):
            vdisk.query_uuid(Call(self.server, "m", self.M, args("<name>[ds] none.dovik</name>"),
                                  self.session, "", ""))


if __name__ == "__main__":
    unittest.main()
