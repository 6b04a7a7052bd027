from .server_test import ServerCase
from .testing import SoapError, q


class LeaseTest(ServerCase):
    def lease_state(self, value):
        return self.server.inventory.objects[value].props["state"].value

    def test_export_lease_lifecycle(self):
        self.client.login()
        on = self.server.inventory.find_path("/DC1/vm/web-01").ref.value
        with self.assertRaises(SoapError) as e:
            self.client.call("ExportVm", "VirtualMachine", on)
        self.assertEqual(e.exception.type, "InvalidPowerState")
        off = self.server.inventory.find_path("/DC1/vm/apps/app-01").ref.value
        lease = self.client.call("ExportVm", "VirtualMachine", off).findtext(q("returnval"))
        self.assertEqual(self.lease_state(lease), "initializing")   # steps only on demand here
        with self.assertRaises(SoapError) as e:
            self.client.call("HttpNfcLeaseProgress", "HttpNfcLease", lease, "<percent>5</percent>")
        self.assertEqual(e.exception.type, "InvalidState")
        self.assertEqual(self.control("POST", "leases/" + lease, {"state": "ready"}),
                         (200, {"state": "ready"}))
        info = self.server.inventory.objects[lease].props["info"]
        (device,) = info.get("deviceUrl").items
        self.assertEqual(device.get("url"), "http://*/folder/nfc/%s/app-01-disk-0.vdisk" % lease)
        self.assertEqual(device.get("fileSize").value, 1 << 20)
        self.client.call("HttpNfcLeaseProgress", "HttpNfcLease", lease, "<percent>50</percent>")
        self.assertEqual(self.server.inventory.objects[lease].props["transferProgress"].value, 50)
        status, _, body = self.client.raw("GET", "/folder/nfc/%s/app-01-disk-0.vdisk" % lease)
        self.assertEqual((status, len(body)), (200, 1 << 20))
        self.client.call("HttpNfcLeaseComplete", "HttpNfcLease", lease)
        self.assertEqual(self.lease_state(lease), "done")
        with self.assertRaises(SoapError):
            self.client.call("HttpNfcLeaseAbort", "HttpNfcLease", lease)

    def test_import_makes_the_machine_and_its_disk_urls(self):
        self.client.login()
        pool = self.server.inventory.find_path("/DC1/host/Cluster1/Resources").ref.value
        disk = ('<deviceChange xsi:type="VirtualDeviceConfigSpec"><operation>add</operation>'
                '<device xsi:type="VirtualDisk"><key>-1</key><capacityInKB>64</capacityInKB>'
                '</device></deviceChange>')
        spec = ('<spec xsi:type="VirtualMachineImportSpec"><configSpec><name>imp</name>%s%s'
                '</configSpec></spec>' % (disk, disk))
        lease = self.client.call("ImportLumbox", "ResourcePool", pool, spec).findtext(
            q("returnval"))
        self.control("POST", "leases/" + lease, {"state": "ready"})
        info = self.server.inventory.objects[lease].props["info"]
        keys = [d.get("importKey") for d in info.get("deviceUrl").items]
        self.assertEqual(keys, ["/imp/disk-0", "/imp/disk-1"])
        self.assertEqual(info.get("totalDiskCapacityInKB").value, 128)
        vm = self.server.inventory.get(info.get("entity"))
        self.assertEqual(self.server.inventory.inventory_path(vm), "/DC1/vm/imp")
        self.client.call("HttpNfcLeaseAbort", "HttpNfcLease", lease)
        self.assertEqual(self.lease_state(lease), "error")
