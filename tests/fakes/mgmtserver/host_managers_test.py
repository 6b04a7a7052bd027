import unittest

from . import demo
from .server import Server
from .testing import Client, SoapError, q


class HostManagersCase(unittest.TestCase):
    def setUp(self):
        self.server = Server(task_interval=0)
        demo.demo(self.server.builder)
        self.port = self.server.start()
        self.addCleanup(self.server.stop)
        self.client = Client(self.port)
        self.addCleanup(self.client.close)
        self.client.login()

    def call(self, method, type_, value, inner=""):
        return self.client.call(method, type_, value, inner).find(q("returnval"))

    def test_every_host_names_its_managers(self):
        inv = self.server.inventory
        for value in ("host-1", "host-2", "host-3"):
            cm = inv.get(inv.objects[value].ref).props["configManager"]
            for member, type_, _ in (("networkSystem", "HostNetworkSystem", 0),
                                     ("dorselSystem", "HostDorselSystem", 0),
                                     ("certificateManager", "HostCertificateManager", 0)):
                ref = cm.get(member)
                self.assertEqual(ref.type, type_)
                self.assertIsNotNone(inv.get(ref), member)

    def test_network_names_new_nics_and_refuses_unknown_groups(self):
        got = self.call("AddVirtualNic", "HostNetworkSystem", "networkSystem-host-1",
                        "<portgroup>Management Network</portgroup><nic><mtu>1500</mtu></nic>")
        self.assertEqual(got.text, "vnic3")
        with self.assertRaises(SoapError) as err:
            self.call("AddVirtualNic", "HostNetworkSystem", "networkSystem-host-1",
                      "<portgroup>nope</portgroup><nic></nic>")
        self.assertEqual(err.exception.type, "NotFound")

    def test_accounts_need_a_named_spec_type(self):
        with self.assertRaises(SoapError) as err:
            self.call("CreateUser", "HostLocalAccountManager", "accountManager-host-1",
                      "<user><id>x</id></user>")
        self.assertEqual(err.exception.type, "InvalidArgument")
        self.call("CreateUser", "HostLocalAccountManager", "accountManager-host-1",
                  '<user xsi:type="HostAccountSpec"><id>x</id><password>p</password></user>')
        with self.assertRaises(SoapError) as err:
            self.call("RemoveUser", "HostLocalAccountManager", "accountManager-host-1",
                      "<userName>nobody</userName>")
        self.assertEqual(err.exception.type, "UserNotFound")

    def test_service_content_names_an_account_manager(self):
        content = self.server.content.fields
        self.assertEqual(content["accountManager"].type, "HostLocalAccountManager")
        keys = list(content)
        self.assertLess(keys.index("customFieldsManager"), keys.index("accountManager"))
        self.assertLess(keys.index("accountManager"), keys.index("licenseManager"))


if __name__ == "__main__":
    unittest.main()
