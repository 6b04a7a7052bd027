import json
import threading
import time
import unittest

from . import demo
from .server import Server
from .testing import ENV, Client, SoapError, props, q

FOLDER_SPEC = ('<specSet><propSet><type>%s</type>%s</propSet><objectSet><obj type="Folder">'
               'group-d1</obj><skip>%s</skip>%s</objectSet></specSet>')
# Every entity below the root: folders, datacenters' folders, clusters' hosts and pools.
WALK = ('<selectSet xsi:type="TraversalSpec"><name>folders</name><type>Folder</type>'
        '<path>childEntity</path><skip>false</skip>'
        '<selectSet><name>folders</name></selectSet><selectSet><name>dc</name></selectSet>'
        '</selectSet>'
        '<selectSet xsi:type="TraversalSpec"><name>dc</name><type>Datacenter</type>'
        '<path>vmFolder</path><skip>false</skip><selectSet><name>folders</name></selectSet>'
        '</selectSet>')


def view_spec(view, paths, type_="VirtualMachine"):
    return ('<specSet><propSet><type>%s</type>%s</propSet><objectSet><obj type="ContainerView">'
            '%s</obj><skip>true</skip><selectSet xsi:type="TraversalSpec"><type>ContainerView'
            '</type><path>view</path></selectSet></objectSet></specSet>' % (
                type_, "".join("<pathSet>%s</pathSet>" % p for p in paths), view))


class ServerCase(unittest.TestCase):
    vms = 0

    def setUp(self):
        self.server = Server(task_interval=0, page_size=100)
        dc = demo.demo(self.server.builder)
        if self.vms:
            demo.bulk(self.server.builder, self.vms, dc)
        self.port = self.server.start()
        self.addCleanup(self.server.stop)
        self.client = self.new_client()

    def new_client(self):
        c = Client(self.port)
        self.addCleanup(c.close)
        return c

    def retrieve(self, spec, options="", client=None):
        r = (client or self.client).call("RetrievePropertiesEx", "PropertyCollector",
                                         "propertyCollector", spec + options)
        return r.find(q("returnval"))

    def view(self, kinds=("VirtualMachine",), container="group-d1", recursive=True):
        r = self.client.call("CreateContainerView", "ViewManager", "ViewManager",
                             '<container type="Folder">%s</container>%s<recursive>%s'
                             '</recursive>' % (container, "".join(
                                 "<type>%s</type>" % k for k in kinds),
                                 "true" if recursive else "false"))
        return r.find(q("returnval")).text

    def control(self, verb, path, body=None):
        c = Client(self.port)
        try:
            status, _, data = c.raw(verb, "/_control/" + path,
                                    json.dumps(body).encode() if body is not None else b"")
        finally:
            c.close()
        return status, json.loads(data)


class SessionTest(ServerCase):
    def test_service_content_needs_no_session(self):
        r = self.client.call("RetrieveServiceContent", "ServiceInstance", "ServiceInstance")
        sc = r.find(q("returnval"))
        self.assertEqual(sc.find(q("rootFolder")).get("type"), "Folder")
        self.assertEqual(sc.findtext(q("about") + "/" + q("apiType")), "Fernwald")
        self.assertEqual(sc.find(q("sessionManager")).text, "SessionManager")

    def test_calls_need_a_login(self):
        cases = [("RetrievePropertiesEx", "PropertyCollector", "propertyCollector",
                  FOLDER_SPEC % ("Folder", "", "false", "")),
                 ("CurrentTime", "ServiceInstance", "ServiceInstance", ""),
                 ("Logout", "SessionManager", "SessionManager", "")]
        for method, t, v, inner in cases:
            with self.subTest(method=method):
                with self.assertRaises(SoapError) as e:
                    self.client.call(method, t, v, inner)
                self.assertEqual((e.exception.status, e.exception.type), (500,
                                                                          "NotAuthenticated"))

    def test_extension_login(self):
        self.server.sessions.extensions.add("com.example.ext")
        with self.assertRaises(SoapError) as e:
            self.client.call("LoginExtensionByCertificate", "SessionManager", "SessionManager",
                             "<extensionKey>com.other</extensionKey>")
        self.assertEqual(e.exception.type, "InvalidLogin")
        s = self.client.call("LoginExtensionByCertificate", "SessionManager", "SessionManager",
                             "<extensionKey>com.example.ext</extensionKey>").find(q("returnval"))
        self.assertEqual(s.findtext(q("userName")), "com.example.ext")
        self.assertTrue(self.client.cookie)

    def test_login_logout_and_activity(self):
        with self.assertRaises(SoapError) as e:
            self.client.login(password="wrong")
        self.assertEqual(e.exception.type, "InvalidLogin")
        self.assertIsNone(self.client.cookie)
        s = self.client.login().find(q("returnval"))
        self.assertEqual(s.findtext(q("userName")), "admin")
        key = s.findtext(q("key"))
        self.assertTrue(self.client.cookie)
        active = self.client.call("SessionIsActive", "SessionManager", "SessionManager",
                                  "<sessionID>%s</sessionID><userName>admin</userName>" % key)
        self.assertEqual(active.findtext(q("returnval")), "true")
        self.client.call("CurrentTime", "ServiceInstance", "ServiceInstance")
        self.client.call("Logout", "SessionManager", "SessionManager")
        with self.assertRaises(SoapError) as e:
            self.client.call("CurrentTime", "ServiceInstance", "ServiceInstance")
        self.assertEqual(e.exception.type, "NotAuthenticated")

    def test_idle_expiry_on_the_clock(self):
        self.server.sessions.idle = 600
        self.client.login()
        self.control("POST", "clock", {"advance": 590})
        self.client.call("CurrentTime", "ServiceInstance", "ServiceInstance")
        self.control("POST", "clock", {"advance": 590})  # a call in between keeps it
        self.client.call("CurrentTime", "ServiceInstance", "ServiceInstance")
        self.control("POST", "clock", {"advance": 601})
        with self.assertRaises(SoapError) as e:
            self.client.call("CurrentTime", "ServiceInstance", "ServiceInstance")
        self.assertEqual(e.exception.type, "NotAuthenticated")
        self.client.login()
        self.client.call("CurrentTime", "ServiceInstance", "ServiceInstance")

    def test_current_session_property(self):
        self.client.login()
        spec = ('<specSet><propSet><type>SessionManager</type><pathSet>currentSession'
                '</pathSet></propSet><objectSet><obj type="SessionManager">SessionManager'
                '</obj></objectSet></specSet>')
        val = props(self.retrieve(spec).find(q("objects")))["currentSession"]
        self.assertEqual(val.findtext(q("userName")), "admin")

    def test_wrong_object_and_method(self):
        self.client.login()
        for method, t, v, fault in [("Login", "Folder", "group-d1", "MethodNotFound"),
                                    ("NoSuchMethod", "Folder", "group-d1", "MethodNotFound"),
                                    ("FindChild", "SearchIndex", "nope", "ManagedObjectNotFound")]:
            with self.subTest(method=method):
                with self.assertRaises(SoapError) as e:
                    self.client.call(method, t, v)
                self.assertEqual(e.exception.type, fault)


class RetrieveTest(ServerCase):
    def setUp(self):
        super().setUp()
        self.client.login()

    def test_traversal_with_named_specs(self):
        got = self.retrieve(FOLDER_SPEC % ("ManagedEntity", "<pathSet>name</pathSet>", "true",
                                           WALK))
        names = {o.find(q("obj")).get("type") + ":" + props(o)["name"].text
                 for o in got.findall(q("objects"))}
        self.assertIn("Datacenter:DC1", names)
        self.assertIn("Folder:apps", names)
        self.assertIn("VirtualMachine:app-02", names)
        self.assertIn("Folder:Archive", names)
        self.assertNotIn("Folder:Datacenters", names)   # the root is skipped
        self.assertNotIn("ClusterComputeResource:Cluster1", names)  # hostFolder not walked

    def test_container_view_pages(self):
        view = self.view()
        first = self.retrieve(view_spec(view, ["name", "runtime.powerState"]),
                              "<options><maxObjects>2</maxObjects></options>")
        names = [props(o)["name"].text for o in first.findall(q("objects"))]
        token = first.findtext(q("token"))
        while token:
            r = self.client.call("ContinueRetrievePropertiesEx", "PropertyCollector",
                                 "propertyCollector", "<token>%s</token>" % token)
            page = r.find(q("returnval"))
            self.assertLessEqual(len(page.findall(q("objects"))), 2)
            names += [props(o)["name"].text for o in page.findall(q("objects"))]
            token = page.findtext(q("token"))
        self.assertEqual(sorted(names), ["app-01", "app-02", "db-01", "vapp-vm-01", "web-01",
                                        "web-02"])
        with self.assertRaises(SoapError) as e:
            self.client.call("ContinueRetrievePropertiesEx", "PropertyCollector",
                             "propertyCollector", "<token>%s</token>" % first.findtext(
                                 q("token")))
        self.assertEqual(e.exception.type, "InvalidArgument")

    def test_values_and_types(self):
        view = self.view()
        got = self.retrieve(view_spec(view, ["name", "runtime.powerState",
                                             "config.hardware.numCPU", "parent", "datastore",
                                             "config.annotation"]))
        o = [o for o in got.findall(q("objects")) if props(o)["name"].text == "app-01"][0]
        p = props(o)
        xsi = "{http://www.w3.org/2001/XMLSchema-instance}type"
        self.assertEqual((p["runtime.powerState"].get(xsi), p["runtime.powerState"].text),
                         ("VirtualMachinePowerState", "poweredOff"))
        self.assertEqual(p["config.hardware.numCPU"].get(xsi), "xsd:int")
        self.assertEqual(p["parent"].get(xsi), "ManagedObjectReference")
        self.assertEqual(p["datastore"].get(xsi), "ArrayOfManagedObjectReference")
        self.assertEqual(p["datastore"][0].get("type"), "Datastore")
        self.assertNotIn("config.annotation", p)   # unset properties are left out

    def test_faults_of_a_retrieval(self):
        cases = [(FOLDER_SPEC % ("Folder", "<pathSet>nosuch</pathSet>", "false", ""),
                  "InvalidProperty"),
                 (FOLDER_SPEC % ("NoSuchType", "", "false", ""), "InvalidType"),
                 (FOLDER_SPEC.replace("group-d1", "group-404") % ("Folder", "", "false", ""),
                  "ManagedObjectNotFound")]
        for spec, fault in cases:
            with self.subTest(fault=fault):
                with self.assertRaises(SoapError) as e:
                    self.retrieve(spec)
                self.assertEqual(e.exception.type, fault)

    def test_missing_property_and_all(self):
        vm = self.server.inventory.find_path("/DC1/vm/web-01")
        status, _ = self.control("POST", "properties", {
            "obj": "VirtualMachine:" + vm.ref.value, "path": "config", "missing": "NoPermission",
            "message": "no access"})
        self.assertEqual(status, 200)
        spec = ('<specSet><propSet><type>VirtualMachine</type><all>true</all></propSet>'
                '<objectSet><obj type="VirtualMachine">%s</obj></objectSet></specSet>'
                % vm.ref.value)
        o = self.retrieve(spec).find(q("objects"))
        self.assertIn("runtime", props(o))
        self.assertNotIn("config", props(o))
        missing = o.find(q("missingSet"))
        self.assertEqual(missing.findtext(q("path")), "config")
        self.assertEqual(missing.find(q("fault") + "/" + q("fault")).get(
            "{http://www.w3.org/2001/XMLSchema-instance}type"), "NoPermission")

    def test_no_result_and_destroyed_view(self):
        folder = self.server.inventory.find_path("/Archive").ref.value
        view = self.view(kinds=("Datastore",), container=folder, recursive=False)
        self.assertIsNone(self.retrieve(view_spec(view, ["name"], "Datastore")))
        self.client.call("DestroyView", "ContainerView", view)
        with self.assertRaises(SoapError) as e:
            self.client.call("DestroyView", "ContainerView", view)
        self.assertEqual(e.exception.type, "ManagedObjectNotFound")


class BulkTest(ServerCase):
    vms = 2000

    def test_many_vms_list_fast(self):
        self.client.login()
        view = self.view()
        start = time.monotonic()
        page = self.retrieve(view_spec(view, ["name", "runtime.powerState",
                                              "config.hardware.numCPU"]),
                             "<options><maxObjects>1000</maxObjects></options>")
        count = 0
        while True:
            count += len(page.findall(q("objects")))
            token = page.findtext(q("token"))
            if not token:
                break
            page = self.client.call("ContinueRetrievePropertiesEx", "PropertyCollector",
                                    "propertyCollector", "<token>%s</token>" % token).find(
                q("returnval"))
        self.assertEqual(count, 2006)   # and the demo's six
        self.assertLess(time.monotonic() - start, 5)


class WaitTest(ServerCase):
    def setUp(self):
        super().setUp()
        self.client.login()
        self.vm = self.server.inventory.find_path("/DC1/vm/web-01").ref.value

    def filter(self, client=None, collector="propertyCollector"):
        spec = ('<spec><propSet><type>VirtualMachine</type><pathSet>runtime.powerState'
                '</pathSet><pathSet>name</pathSet></propSet><objectSet><obj type='
                '"VirtualMachine">%s</obj></objectSet></spec><partialUpdates>false'
                '</partialUpdates>' % self.vm)
        return (client or self.client).call("CreateFilter", "PropertyCollector", collector,
                                            spec).find(q("returnval")).text

    def wait(self, version="", options="", client=None, collector="propertyCollector"):
        r = (client or self.client).call(
            "WaitForUpdatesEx", "PropertyCollector", collector,
            ("<version>%s</version>" % version if version else "") + options)
        return r.find(q("returnval"))

    def test_versions_and_changes(self):
        f = self.filter()
        first = self.wait()
        version = first.findtext(q("version"))
        update = first.find(q("filterSet"))
        self.assertEqual(update.find(q("filter")).text, f)
        obj = update.find(q("objectSet"))
        self.assertEqual(obj.findtext(q("kind")), "enter")
        self.assertEqual(len(obj.findall(q("changeSet"))), 2)
        none = self.wait(version, "<options><maxWaitSeconds>0</maxWaitSeconds></options>")
        self.assertIsNone(none)
        self.control("POST", "properties", {"obj": "VirtualMachine:" + self.vm,
                                            "path": "runtime.powerState",
                                            "value": {"enum": "VirtualMachinePowerState",
                                                      "value": "poweredOff"}})
        later = self.wait(version, "<options><maxWaitSeconds>5</maxWaitSeconds></options>")
        change = later.find(q("filterSet") + "/" + q("objectSet"))
        self.assertEqual(change.findtext(q("kind")), "modify")
        self.assertEqual([c.findtext(q("name")) for c in change.findall(q("changeSet"))],
                         ["runtime.powerState"])
        self.assertEqual(change.findtext(q("changeSet") + "/" + q("val")), "poweredOff")
        self.assertNotEqual(later.findtext(q("version")), version)
        with self.assertRaises(SoapError) as e:
            self.wait(version)
        self.assertEqual(e.exception.type, "InvalidCollectorVersion")

    def test_truncation(self):
        spec = ('<spec><propSet><type>VirtualMachine</type><pathSet>name</pathSet></propSet>'
                '<objectSet><obj type="Folder">group-d1</obj><skip>true</skip>%s</objectSet>'
                '</spec>' % WALK)
        self.client.call("CreateFilter", "PropertyCollector", "propertyCollector", spec)
        seen = []
        version = ""
        truncated = "true"
        while truncated == "true":
            got = self.wait(version, "<options><maxWaitSeconds>0</maxWaitSeconds>"
                            "<maxObjectUpdates>2</maxObjectUpdates></options>")
            seen += got.findall(q("filterSet") + "/" + q("objectSet"))
            self.assertLessEqual(len(got.findall(q("filterSet") + "/" + q("objectSet"))), 2)
            version = got.findtext(q("version"))
            truncated = got.findtext(q("truncated"))
        self.assertEqual(len(seen), 5)

    def test_cancel_from_another_client_session(self):
        pc = self.client.call("CreatePropertyCollector", "PropertyCollector",
                              "propertyCollector").find(q("returnval")).text
        self.filter(collector=pc)
        version = self.wait(collector=pc).findtext(q("version"))
        errors = []

        def waiter():
            try:
                self.wait(version, collector=pc)
            except SoapError as e:
                errors.append(e.type)
        t = threading.Thread(target=waiter)
        t.start()
        time.sleep(0.2)
        other = self.new_client()
        other.cookie = self.client.cookie      # the same session on a second connection
        other.call("CancelWaitForUpdates", "PropertyCollector", pc)
        t.join(10)
        self.assertEqual(errors, ["RequestCanceled"])
        self.client.call("DestroyPropertyCollector", "PropertyCollector", pc)
        with self.assertRaises(SoapError) as e:
            self.wait(collector=pc)
        self.assertEqual(e.exception.type, "ManagedObjectNotFound")


class TaskTest(ServerCase):
    def setUp(self):
        super().setUp()
        self.client.login()
        self.vm = self.server.inventory.find_path("/DC1/vm/apps/app-01").ref

    def info(self, task):
        spec = ('<specSet><propSet><type>Task</type><pathSet>info</pathSet></propSet>'
                '<objectSet><obj type="Task">%s</obj></objectSet></specSet>' % task)
        return props(self.retrieve(spec).find(q("objects")))["info"]

    def test_scripted_progress_and_effect(self):
        status, _ = self.control("POST", "task-scripts", {"method": "PowerOnVM_Task", "steps": [
            {"state": "queued"}, {"state": "running", "progress": 10},
            {"state": "running", "progress": 55}, {"state": "success"}], "interval": 0})
        self.assertEqual(status, 201)
        task = self.client.call("PowerOnVM_Task", "VirtualMachine", self.vm.value).find(
            q("returnval")).text
        seen = [(self.info(task).findtext(q("state")), self.info(task).findtext(q("progress")))]
        for _ in range(3):
            self.control("POST", "tasks/%s/step" % task)
            i = self.info(task)
            seen.append((i.findtext(q("state")), i.findtext(q("progress"))))
        self.assertEqual(seen, [("queued", None), ("running", "10"), ("running", "55"),
                                ("success", None)])
        self.assertEqual(self.server.inventory.read(
            self.server.inventory.get(self.vm), "runtime.powerState").value, "poweredOn")

    def test_fault_and_cancel(self):
        _, made = self.control("POST", "tasks", {"entity": "VirtualMachine:" + self.vm.value,
                                                 "steps": [{"state": "running"}, {
                                                     "state": "error", "fault": "InvalidState",
                                                     "message": "bad state"}],
                                                 "interval": 0})
        task = made["task"]
        self.control("POST", "tasks/%s/step" % task)
        err = self.info(task).find(q("error"))
        self.assertEqual(err.findtext(q("localizedMessage")), "bad state")
        self.assertEqual(err.find(q("fault")).get(
            "{http://www.w3.org/2001/XMLSchema-instance}type"), "InvalidState")
        with self.assertRaises(SoapError) as e:
            self.client.call("CancelTask", "Task", task)
        self.assertEqual(e.exception.type, "InvalidState")
        _, made = self.control("POST", "tasks", {"entity": "VirtualMachine:" + self.vm.value,
                                                 "interval": 0})
        self.client.call("CancelTask", "Task", made["task"])
        i = self.info(made["task"])
        self.assertEqual((i.findtext(q("state")), i.findtext(q("cancelled"))), ("error",
                                                                               "true"))

    def test_timed_steps(self):
        self.server.tasks.interval = 0.01
        task = self.client.call("Rename_Task", "VirtualMachine", self.vm.value,
                                "<newName>renamed</newName>").find(q("returnval")).text
        deadline = time.monotonic() + 5
        while self.info(task).findtext(q("state")) != "success":
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        self.assertEqual(self.server.inventory.get(self.vm).name, "renamed")


class SearchTest(ServerCase):
    def setUp(self):
        super().setUp()
        self.client.login()

    def find(self, method, inner):
        return self.client.call(method, "SearchIndex", "SearchIndex", inner).find(
            q("returnval"))

    def test_lookups(self):
        inv = self.server.inventory
        vm = inv.find_path("/DC1/vm/apps/app-02")
        dc = inv.find_path("/DC1")
        uuid = vm.props["config"].get("uuid")
        cases = [("FindByInventoryPath", "<inventoryPath>DC1/vm/apps/app-02</inventoryPath>",
                  vm.ref.value),
                 ("FindByInventoryPath", "<inventoryPath>/DC1/host/Cluster1/Resources/prod"
                  "</inventoryPath>", inv.find_path("/DC1/host/Cluster1/Resources/prod")
                  .ref.value),
                 ("FindByInventoryPath", "<inventoryPath>DC1/vm/nope</inventoryPath>", None),
                 ("FindChild", '<entity type="Datacenter">%s</entity><name>vm</name>' %
                  dc.ref.value, dc.props["vmFolder"].value),
                 ("FindByUuid", "<uuid>%s</uuid><vmSearch>true</vmSearch>" % uuid.upper(),
                  vm.ref.value),
                 ("FindByIp", "<ip>10.0.0.15</ip><vmSearch>true</vmSearch>", vm.ref.value),
                 ("FindByDnsName", '<datacenter type="Datacenter">%s</datacenter><dnsName>'
                  'app-02</dnsName><vmSearch>true</vmSearch>' % dc.ref.value, vm.ref.value)]
        for method, inner, want in cases:
            with self.subTest(method=method, inner=inner):
                got = self.find(method, inner)
                self.assertEqual(got.text if got is not None else None, want)


class JsonTest(ServerCase):
    def test_login_retrieve_and_fault(self):
        c = self.client
        status, headers, body = c.json_call("Login", "SessionManager", "SessionManager", {
            "_typeName": "Login", "userName": "admin", "password": "secret"})
        self.assertEqual(status, 200)
        self.assertEqual(body["userName"], "admin")
        self.assertTrue(c.session_id)
        c.cookie = None         # the header alone carries the session
        status, _, body = c.json_call("RetrievePropertiesEx", "PropertyCollector",
                                      "propertyCollector", {
                                          "_typeName": "RetrievePropertiesEx", "specSet": [{
                                              "_typeName": "PropertyFilterSpec",
                                              "propSet": [{"_typeName": "PropertySpec",
                                                           "type": "Folder",
                                                           "pathSet": ["name", "childType"]}],
                                              "objectSet": [{"_typeName": "ObjectSpec", "obj": {
                                                  "_typeName": "ManagedObjectReference",
                                                  "type": "Folder", "value": "group-d1"}}]}],
                                          "options": {"_typeName": "RetrieveOptions"}})
        self.assertEqual(status, 200)
        vals = {p["name"]: p["val"] for p in body["objects"][0]["propSet"]}
        self.assertEqual(vals["name"], {"_typeName": "string", "_value": "Datacenters"})
        self.assertEqual(vals["childType"]["_typeName"], "ArrayOfString")
        status, _, body = c.json_call("Logout", "SessionManager", "SessionManager")
        self.assertEqual((status, body), (204, None))
        status, headers, body = c.json_call("CurrentTime", "ServiceInstance", "ServiceInstance")
        self.assertEqual(status, 500)
        self.assertEqual(headers["Content-Type"], "application/json")
        self.assertEqual(body["_typeName"], "NotAuthenticated")
        self.assertTrue(body["faultstring"])


class ControlTest(ServerCase):
    def test_injected_faults_and_log(self):
        rules = [{"method": "Login", "fault": "InvalidLogin", "message": "nope"},
                 {"method": "CurrentTime", "status": 503},
                 {"method": "CurrentTime", "expireSession": True}]
        self.assertEqual(self.control("POST", "faults", rules)[0], 201)
        with self.assertRaises(SoapError) as e:
            self.client.login()
        self.assertEqual((e.exception.type, e.exception.text), ("InvalidLogin", "nope"))
        self.client.login()
        status, _, _ = self.client.raw("POST", "/sdk", b"<x/>", {})
        self.assertEqual(status, 500)   # not an envelope: no rule consumed
        with self.assertRaises(Exception):
            self.client.call("CurrentTime", "ServiceInstance", "ServiceInstance")
        self.client.close()
        with self.assertRaises(SoapError) as e:
            self.client.call("CurrentTime", "ServiceInstance", "ServiceInstance")
        self.assertEqual(e.exception.type, "NotAuthenticated")
        _, log = self.control("GET", "requests")
        got = [(x["method"], x["status"], x["fault"], x["injected"]) for x in log["items"]]
        self.assertEqual(got, [("Login", 500, "InvalidLogin", True), ("Login", 200, None, False),
                               (None, 500, "InvalidRequest", False),
                               ("CurrentTime", 503, None, True),
                               ("CurrentTime", 500, "NotAuthenticated", True)])
        login = log["items"][1]
        self.assertIn("<password>secret</password>", login["body"])
        self.assertEqual(login["this"], {"type": "SessionManager", "value": "SessionManager"})
        self.assertEqual(login["headers"]["SOAPAction"], "urn:tarn25/8.0.3.0")
        _, later = self.control("GET", "requests?since=%d" % log["next"])
        self.assertEqual(later["items"], [])

    def test_canned_replies(self):
        self.control("POST", "faults", [
            {"method": "QueryOptions", "reply": '<returnval xsi:type="OptionValue"><key>a</key>'
             '<value xsi:type="xsd:string">b</value></returnval>'},
            {"method": "CurrentTime", "body": "<odd/>", "status": 200},
            {"method": "Logout", "jsonReply": {"x": 1}}])
        r = self.client.call("QueryOptions", "OptionManager", "HalvexSettings")
        self.assertEqual(r.findtext(q("returnval") + "/" + q("key")), "a")
        status, _, body = self.client.raw("POST", "/sdk", b"<x/>", {})
        self.assertEqual(status, 500)      # the rule waits for its method
        status, _, body = self.client.raw(
            "POST", "/sdk", (ENV % '<CurrentTime xmlns="urn:tarn25"><_this type="ServiceInstance"'
                             '>ServiceInstance</_this></CurrentTime>').encode(), {})
        self.assertEqual((status, body), (200, b"<odd/>"))
        status, _, body = self.client.json_call("Logout", "SessionManager", "SessionManager")
        self.assertEqual((status, body), (200, {"x": 1}))

    def test_delay_and_bad_input(self):
        self.control("POST", "faults", {"method": "RetrieveServiceContent", "delay": 0.2})
        start = time.monotonic()
        self.client.call("RetrieveServiceContent", "ServiceInstance", "ServiceInstance")
        self.assertGreaterEqual(time.monotonic() - start, 0.2)
        for path, body in [("faults", {"method": "Login"}), ("properties", {"obj": "x"}),
                           ("tasks", {"entity": "VirtualMachine:vm-999"})]:
            with self.subTest(path=path):
                self.assertEqual(self.control("POST", path, body)[0], 400)
        self.assertEqual(self.control("GET", "nothing")[0], 404)

    def test_control_token(self):
        self.server.control_token = "t0k"
        self.assertEqual(self.control("GET", "requests")[0], 401)
        c = self.new_client()
        status, _, _ = c.raw("GET", "/_control/requests", headers={
            "Authorization": "Bearer t0k"})
        self.assertEqual(status, 200)


if __name__ == "__main__":
    unittest.main()


class TransferTest(ServerCase):
    def test_upload_download_and_digests(self):
        import hashlib
        data = bytes(range(256)) * 5000
        status, _, _ = self.client.raw("PUT", "/folder/up.bin", data, {
            "Content-Type": "application/octet-stream"})
        self.assertEqual(status, 201)
        c = self.client._conn()     # the same file again, chunked
        c.putrequest("PUT", "/folder/chunked.bin")
        c.putheader("Transfer-Encoding", "chunked")
        c.endheaders()
        for piece in (data[:1000], data[1000:]):
            c.send(b"%x\r\n%s\r\n" % (len(piece), piece))
        c.send(b"0\r\n\r\n")
        r = c.getresponse()
        r.read()
        self.assertEqual(r.status, 201)
        _, got = self.control("GET", "files")
        want = hashlib.sha256(data).hexdigest()
        self.assertEqual([(u["path"], u["bytes"], u["sha256"]) for u in got["uploads"]],
                         [("/folder/up.bin", len(data), want),
                          ("/folder/chunked.bin", len(data), want)])
        status, _, back = self.client.raw("GET", "/folder/up.bin")
        self.assertEqual((status, back), (200, data))
        size = 3 * (1 << 20) + 5
        status, made = self.control("POST", "files", {"path": "/folder/big", "size": size,
                                                      "digest": True})
        self.assertEqual(status, 201)
        status, headers, body = self.client.raw("GET", "/folder/big")
        self.assertEqual((status, int(headers["Content-Length"]), len(body)),
                         (200, size, size))
        self.assertEqual(hashlib.sha256(body).hexdigest(), made["sha256"])
        self.assertEqual(self.client.raw("GET", "/folder/none")[0], 404)
        self.control("POST", "faults", {"method": "Transfer", "status": 503})
        self.assertEqual(self.client.raw("GET", "/folder/big")[0], 503)


class TaskWaitTest(WaitTest):
    def test_wait_follows_a_task(self):
        _, made = self.control("POST", "tasks", {"entity": "VirtualMachine:" + self.vm,
                                                 "steps": [{"state": "queued"}, {
                                                     "state": "running", "progress": 40}, {
                                                     "state": "success",
                                                     "result": {"ref": "VirtualMachine:"
                                                                + self.vm}}],
                                                 "interval": 0})
        task = made["task"]
        spec = ('<spec><propSet><type>Task</type><pathSet>info</pathSet></propSet><objectSet>'
                '<obj type="Task">%s</obj></objectSet></spec>' % task)
        self.client.call("CreateFilter", "PropertyCollector", "propertyCollector", spec)
        states = []
        version = ""
        while not states or states[-1][0] not in ("success", "error"):
            got = self.wait(version, "<options><maxWaitSeconds>5</maxWaitSeconds></options>")
            version = got.findtext(q("version"))
            info = got.find("/".join(q(x) for x in ("filterSet", "objectSet", "changeSet",
                                                     "val")))
            states.append((info.findtext(q("state")), info.findtext(q("progress"))))
            if states[-1][0] not in ("success", "error"):
                self.control("POST", "tasks/%s/step" % task)
        self.assertEqual(states, [("queued", None), ("running", "40"), ("success", None)])
        self.assertEqual(info.find(q("result")).text, self.vm)
        self.control("POST", "properties", {"obj": "Task:" + task, "path": "info",
                                            "missing": "ManagedObjectNotFound"})
        got = self.wait(version, "<options><maxWaitSeconds>5</maxWaitSeconds></options>")
        missing = got.find("/".join(q(x) for x in ("filterSet", "objectSet", "missingSet")))
        self.assertEqual(missing.findtext(q("path")), "info")
