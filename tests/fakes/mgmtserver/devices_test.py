"""Device changes of the emulated server, checked on the plan before it is stored."""

import unittest
import xml.etree.ElementTree as ET

from . import demo, devices
from .server import Server
from .wire import Fault, XSI, from_element


def changes(xml):
    """The deviceChange nodes of a spec written as XML."""
    root = ET.fromstring('<spec xmlns:xsi="%s">%s</spec>' % (XSI, xml))
    return from_element(root).all("deviceChange")


def change(op, device, file_op=""):
    f = "<fileOperation>%s</fileOperation>" % file_op if file_op else ""
    return "<deviceChange><operation>%s</operation>%s%s</deviceChange>" % (op, f, device)


class PlanTest(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        demo.demo(self.server.builder)
        self.vm = self.server.inventory.find_path("/DC1/vm/web-01")

    def keys(self, plan, type_):
        return [devices._int(d.get("key")) for d in plan.devices if d.type == type_]

    def test_controller_and_disk_added_together(self):
        plan = devices.Plan(self.vm)
        plan.apply(changes(
            change("add", '<device xsi:type="VirtualLsiLogicController"><key>-201</key>'
                          '<busNumber>1</busNumber><scsiCtlrUnitNumber>7</scsiCtlrUnitNumber>'
                          '</device>') +
            change("add", '<device xsi:type="VirtualDisk"><key>-5</key><controllerKey>-201'
                          '</controllerKey><capacityInKB>1024</capacityInKB><backing '
                          'xsi:type="VirtualDiskFlatVer2BackingInfo"><fileName></fileName>'
                          '</backing></device>', "create")))
        ctl = plan.by_key(self.keys(plan, "VirtualLsiLogicController")[0])
        disk = [d for d in plan.devices if d.type == "VirtualDisk"][-1]
        self.assertEqual(devices._int(disk.get("controllerKey")), devices._int(ctl.get("key")))
        self.assertEqual(devices._int(disk.get("unitNumber")), 0)
        self.assertEqual([devices._int(k) for k in ctl.get("device")],
                         [devices._int(disk.get("key"))])
        self.assertTrue(disk.get("backing").get("fileName").endswith(".dovik"))

    def test_refusals(self):
        for xml, fault in [
                (change("add", '<device xsi:type="VirtualDisk"><key>-1</key><controllerKey>1000'
                               '</controllerKey><unitNumber>0</unitNumber></device>'),
                 "InvalidDeviceSpec"),
                (change("add", '<device xsi:type="VirtualCdrom"><key>-1</key><controllerKey>77'
                               '</controllerKey></device>'), "InvalidController"),
                (change("remove", '<device xsi:type="VirtualCdrom"><key>5</key></device>'),
                 "InvalidDeviceSpec")]:
            with self.assertRaises(Fault) as got:
                devices.Plan(self.vm).apply(changes(xml))
            self.assertEqual(got.exception.type, fault)

    def test_remove_leaves_the_controller(self):
        plan = devices.Plan(self.vm)
        plan.apply(changes(change("remove", '<device xsi:type="VirtualDisk"><key>2000</key>'
                                            '</device>', "destroy")))
        self.assertEqual(self.keys(plan, "VirtualDisk"), [])
        self.assertEqual(plan.by_key(1000).get("device"), [])


if __name__ == "__main__":
    unittest.main()
