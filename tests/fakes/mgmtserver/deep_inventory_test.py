import base64
import json
import unittest
import xml.etree.ElementTree as ET

from . import deep_inventory
from .server import Server
from .testing import Client, XSI, props, q


class DeepInventoryCase(unittest.TestCase):
    def setUp(self):
        self.server = Server(task_interval=0)
        deep_inventory.build(self.server, vms=12)
        self.port = self.server.start()
        self.addCleanup(self.server.stop)
        self.client = Client(self.port)
        self.addCleanup(self.client.close)
        self.client.login()

    def read(self, ref, path):
        spec = ('<specSet><propSet><type>%s</type><pathSet>%s</pathSet></propSet><objectSet>'
                '<obj type="%s">%s</obj></objectSet></specSet>' % (ref.type, path, ref.type,
                                                                   ref.value))
        r = self.client.call("RetrievePropertiesEx", "PropertyCollector", "propertyCollector",
                             spec)
        return props(r.find(q("returnval")).find(q("objects")))[path]

    def test_tree(self):
        inv = self.server.inventory
        for path in ("/Region-East/dc1/host/edge/cluster2", "/mydc1",
                     "/Region-East/dc1/datastore/pod1/ds-c",
                     "/Region-West/dc2/vm/zones/cluster3/zvm-00002"):
            self.assertIsNotNone(inv.find_path(path), path)
        named = {inv.inventory_path(o) for o in inv.objects.values() if o.name == "web/01"}
        self.assertEqual(named, {"/Region-East/dc1/vm/k8s/web/01"})
        zvms = [o for o in inv.objects.values() if (o.name or "").startswith("zvm-")]
        self.assertEqual(len(zvms), 12)

    def test_groups_and_rules_travel_with_their_types(self):
        c1 = self.server.inventory.find_path("/Region-East/dc1/host/cluster1")
        val = self.read(c1.ref, "configurationEx")
        self.assertEqual(val.get("{%s}type" % XSI), "ClusterConfigInfoEx")
        groups = [(g.get("{%s}type" % XSI), g.findtext(q("name"))) for g in val.findall(q("group"))]
        self.assertIn(("ClusterHostGroup", "hg-a"), groups)
        self.assertIn(("ClusterVmGroup", "vmg-2"), groups)
        rules = {r.findtext(q("name")): r for r in val.findall(q("rule"))}
        self.assertEqual(rules["r-anti"].findtext(q("antiAffineHostGroupName")), "hg-a")
        self.assertIsNone(rules["r-anti"].find(q("affineHostGroupName")))

    def test_ova_properties(self):
        vm = self.server.inventory.find_path("/Region-East/dc1/vm/k8s/zephrin-6-v1.29")
        config = self.read(vm.ref, "config")
        self.assertEqual(config.findtext(q("template")), "true")
        lumbox = config.find(q("lumboxConfig"))
        self.assertEqual(lumbox.get("{%s}type" % XSI), "VmConfigInfo")
        ids = {p.findtext(q("id")): p.findtext(q("defaultValue")) for p in lumbox.findall(q("property"))}
        self.assertEqual(ids["VERSION"], "v1.29.1+orrin.1")

    def rest(self, verb, path, session=None, body=b""):
        h = {"halvex-api-session-id": session} if session else {}
        status, _, data = self.client.raw(verb, path, body, h)
        return status, json.loads(data) if data else None

    def test_supervisor_clusters_and_tags(self):
        auth = base64.b64encode(b"admin:secret").decode()
        status, _, data = self.client.raw("POST", "/rest/com/halvex/wendrel/session", b"", {
            "halvex-use-header-authn": "true", "Authorization": "Basic " + auth})
        self.assertEqual(status, 200)
        sid = json.loads(data)["value"]
        path = deep_inventory.SUPERVISOR_CLUSTERS
        self.assertEqual(self.rest("GET", path)[0], 401)
        status, answer = self.rest("GET", path, sid)
        self.assertEqual(status, 200)
        self.assertEqual(answer[0]["cluster_name"], "cluster1")
        self.assertEqual(self.rest("GET", "/api/nothing", sid)[0], 404)
        c1 = self.server.inventory.find_path("/Region-East/dc1/host/cluster1")
        status, answer = self.rest(
            "POST", "/rest/com/halvex/wendrel/tagging/tag-association?~action=list-attached-tags",
            sid, json.dumps({"object_id": {"type": "ClusterComputeResource",
                                           "id": c1.ref.value}}).encode())
        names = {self.server.rest.tagging.tags[t]["name"] for t in answer["value"]}
        self.assertEqual(names, {"zone-a", "zone-mixed", "prod"})


if __name__ == "__main__":
    unittest.main()
