import json
import threading
import time
import unittest

from . import demo
from .guest import file_key
from .server import Server
from .testing import ENV, Client, SoapError, props, q
from .wire import Ref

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
        self.assertEqual(sorted(names), ["app-01", "app-02", "db-01", "lumbox-vm-01", "web-01",
                                        "web-02"])
        with self.assertRaises(SoapError) as e:
            self.client.call("ContinueRetrievePropertiesEx", "PropertyCollector",
                             "propertyCollector", "<token>%s</token>" % first.findtext(
                                 q("token")))
        self.assertEqual(e.exception.type, "InvalidArgument")

    def test_envelope_with_its_own_prefixes(self):
        # Type attributes under another prefix, the schema namespaces declared on the root.
        view = self.view()
        body = ('<?xml version="1.0" encoding="UTF-8"?>\n<Envelope xmlns="http://schemas.'
                'xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema">'
                '<Body><RetrievePropertiesEx xmlns="urn:tarn25"><_this type="PropertyCollector">'
                'propertyCollector</_this><specSet><propSet><type>VirtualMachine</type><pathSet>'
                'name</pathSet></propSet><objectSet><obj type="ContainerView">%s</obj><skip>true'
                '</skip><selectSet xmlns:XMLSchema-instance="http://www.w3.org/2001/XMLSchema-'
                'instance" XMLSchema-instance:type="TraversalSpec"><type>ContainerView</type>'
                '<path>view</path><skip>false</skip></selectSet></objectSet></specSet><options>'
                '<maxObjects>100</maxObjects></options></RetrievePropertiesEx></Body></Envelope>'
                % view)
        status, _, data = self.client.raw("POST", "/sdk", body.encode(), {
            "SOAPAction": "urn:tarn25/8.0.3.0"})
        self.assertEqual(status, 200)
        self.assertEqual(data.count(b"<objects "), 6)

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

    def test_references_only(self):
        got = self.retrieve(FOLDER_SPEC % ("Folder", "", "false", ""))
        o = got.find(q("objects"))
        self.assertEqual(o.find(q("obj")).text, "group-d1")
        self.assertEqual(props(o), {})

    def test_faults_of_a_retrieval(self):
        cases = [(FOLDER_SPEC % ("Folder", "<pathSet>nosuch</pathSet>", "false", ""),
                  "InvalidProperty"),
                 (FOLDER_SPEC % ("NoSuchType", "", "false", ""), "InvalidType"),
                 (FOLDER_SPEC % ("Folder", "", "false", WALK.replace(
                     "<path>vmFolder</path>", "<path>childEntity</path>")), "InvalidProperty"),
                 (FOLDER_SPEC.replace("group-d1", "group-404") % ("Folder", "", "false", ""),
                  "ManagedObjectNotFound")]
        for spec, fault in cases:
            with self.subTest(fault=fault):
                with self.assertRaises(SoapError) as e:
                    self.retrieve(spec)
                self.assertEqual(e.exception.type, fault)

    def test_virtual_app_properties(self):
        app = self.server.inventory.find_path("/DC1/vm/lumbox-1")
        spec = ('<specSet><propSet><type>VirtualApp</type><pathSet>lumboxConfig</pathSet>'
                '<pathSet>parentLumbox</pathSet></propSet><objectSet><obj type="VirtualApp">%s'
                '</obj></objectSet></specSet>' % app.ref.value)
        o = self.retrieve(spec).find(q("objects"))
        self.assertEqual(o.find(q("obj")).text, app.ref.value)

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


class ConcurrencyTest(ServerCase):
    def test_parallel_sessions_page_apart(self):
        results = []

        def worker():
            c = self.new_client()
            c.login()
            r = c.call("CreateContainerView", "ViewManager", "ViewManager",
                       '<container type="Folder">group-d1</container><type>VirtualMachine'
                       '</type><recursive>true</recursive>')
            spec = view_spec(r.find(q("returnval")).text, ["name"])
            page = self.retrieve(spec, "<options><maxObjects>2</maxObjects></options>", c)
            names = []
            while True:
                names += [props(o)["name"].text for o in page.findall(q("objects"))]
                token = page.findtext(q("token"))
                if not token:
                    break
                page = c.call("ContinueRetrievePropertiesEx", "PropertyCollector",
                              "propertyCollector", "<token>%s</token>" % token).find(
                    q("returnval"))
            results.append(sorted(names))
        threads = [threading.Thread(target=worker) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(20)
        want = ["app-01", "app-02", "db-01", "lumbox-vm-01", "web-01", "web-02"]
        self.assertEqual(results, [want] * 8)
        self.assertEqual(len(self.server.sessions.live()), 8)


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

    def second_client(self):
        """Another connection in the same session."""
        c = self.new_client()
        c.cookie = self.client.cookie
        return c

    def until_waiting(self, n, collector="propertyCollector"):
        """Returns once N waits are in progress on the collector of this session."""
        pcs = self.server.collectors
        deadline = time.monotonic() + 10
        while True:
            st = [s for (_, v), s in pcs.states.items() if v == collector]
            if st and st[0].waiting >= n:
                return
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)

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
        # An earlier version still stands for its state: the same change again.
        again = self.wait(version, "<options><maxWaitSeconds>0</maxWaitSeconds></options>")
        self.assertEqual(again.findtext("/".join(q(x) for x in (
            "filterSet", "objectSet", "changeSet", "val"))), "poweredOff")
        with self.assertRaises(SoapError) as e:
            self.wait("999")
        self.assertEqual(e.exception.type, "InvalidCollectorVersion")

    def test_two_waiters_see_one_change(self):
        self.filter()
        version = self.wait().findtext(q("version"))
        got = []

        def waiter():
            u = self.wait(version, "<options><maxWaitSeconds>10</maxWaitSeconds></options>",
                          client=self.second_client())
            got.append(u.findtext("/".join(q(x) for x in ("filterSet", "objectSet",
                                                           "changeSet", "name"))))
        waiters = [threading.Thread(target=waiter) for _ in range(2)]
        for t in waiters:
            t.start()
        self.until_waiting(2)
        self.control("POST", "properties", {"obj": "VirtualMachine:" + self.vm, "path": "name",
                                            "value": "renamed"})
        for t in waiters:
            t.join(10)
        self.assertEqual(got, ["name", "name"])

    def test_wait_time_on_the_clock(self):
        self.filter()
        version = self.wait().findtext(q("version"))
        got = []
        t = threading.Thread(target=lambda: got.append(self.wait(
            version, "<options><maxWaitSeconds>600</maxWaitSeconds></options>",
            client=self.second_client())))
        start = time.monotonic()
        t.start()
        self.until_waiting(1)
        self.control("POST", "clock", {"advance": 601})
        t.join(10)
        self.assertEqual(got, [None])
        self.assertLess(time.monotonic() - start, 5)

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
                self.wait(version, collector=pc, client=self.second_client())
            except SoapError as e:
                errors.append(e.type)
        waiters = [threading.Thread(target=waiter) for _ in range(2)]
        for t in waiters:
            t.start()
        self.until_waiting(2, pc)
        self.client.call("CancelWaitForUpdates", "PropertyCollector", pc)
        for t in waiters:
            t.join(10)
        self.assertEqual(errors, ["RequestCanceled", "RequestCanceled"])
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


class EntityTest(ServerCase):
    def test_make_move_and_remove(self):
        self.client.login()
        inv = self.server.inventory
        vm_folder = inv.find_path("/DC1/vm").ref.value
        made = self.client.call("CreateFolder", "Folder", vm_folder, "<name>moved</name>").find(
            q("returnval")).text
        with self.assertRaises(SoapError) as e:
            self.client.call("CreateFolder", "Folder", vm_folder, "<name>moved</name>")
        self.assertEqual(e.exception.type, "DuplicateName")
        with self.assertRaises(SoapError) as e:
            self.client.call("CreateDatacenter", "Folder", vm_folder, "<name>x</name>")
        self.assertEqual(e.exception.type, "NotSupported")
        self.client.call("CreateDatacenter", "Folder", "group-d1", "<name>DC9</name>")
        self.client.call("CreateClusterEx", "Folder", inv.find_path("/DC9/host").ref.value,
                         "<name>C9</name><spec/>")
        pool = inv.find_path("/DC9/host/C9/Resources").ref.value
        self.client.call("CreateResourcePool", "ResourcePool", pool, "<name>p</name><spec/>")
        self.assertIsNotNone(inv.find_path("/DC9/host/C9/Resources/p"))
        self.client.call("DestroyChildren", "ResourcePool", pool)
        self.assertIsNone(inv.find_path("/DC9/host/C9/Resources/p"))
        web = inv.find_path("/DC1/vm/web-01").ref.value
        task = self.client.call("MoveIntoFolder_Task", "Folder", made,
                                '<list type="VirtualMachine">%s</list>' % web).find(
            q("returnval")).text
        self.control("POST", "tasks/%s/step" % task, {"count": 5})
        self.assertEqual(inv.inventory_path(inv.find_path("/DC1/vm/moved/web-01")),
                         "/DC1/vm/moved/web-01")
        self.assertIsNone(inv.find_path("/DC1/vm/web-01"))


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


class OptionTest(ServerCase):
    def test_query_and_update(self):
        self.client.login()
        self.client.call("UpdateOptions", "OptionManager", "HalvexSettings",
                         '<changedValue xsi:type="OptionValue"><key>log.level</key>'
                         '<value xsi:type="xsd:string">debug</value></changedValue>')
        cases = [("instance.", ["instance.name", "instance.fqdn", "instance.id"]),
                 ("log.level", ["log.level"])]
        for name, keys in cases:
            with self.subTest(name=name):
                r = self.client.call("QueryOptions", "OptionManager", "HalvexSettings",
                                     "<name>%s</name>" % name)
                got = r.findall(q("returnval"))
                self.assertEqual([g.findtext(q("key")) for g in got], keys)
        self.assertEqual(got[0].findtext(q("value")), "debug")
        with self.assertRaises(SoapError) as e:
            self.client.call("QueryOptions", "OptionManager", "HalvexSettings",
                             "<name>nosuch</name>")
        self.assertEqual(e.exception.type, "InvalidName")


class GuestTest(ServerCase):
    AUTH = ('<auth xsi:type="NamePasswordAuthentication"><interactiveSession>false'
            '</interactiveSession><username>root</username><password>pw</password></auth>')

    def call(self, method, this_type, inner=""):
        vm = self.server.inventory.find_path("/DC1/vm/web-01").ref.value
        value = {"GuestProcessManager": "guestOperationsProcessManager",
                 "GuestFileManager": "guestOperationsFileManager"}[this_type]
        return self.client.call(method, this_type, value,
                                '<vm type="VirtualMachine">%s</vm>%s%s' % (vm, self.AUTH, inner))

    def test_programs_end_after_their_polls(self):
        self.client.login()
        vm = self.server.inventory.find_path("/DC1/vm/web-01").ref.value
        self.assertEqual(self.control("POST", "guest", {"vm": vm, "program": "/bin/x",
                                                        "exitCode": 4, "polls": 1})[0], 201)
        spec = ('<spec xsi:type="GuestProgramSpec"><programPath>/bin/x</programPath>'
                '<arguments>a</arguments></spec>')
        pid = self.call("StartProgramInGuest", "GuestProcessManager", spec).findtext(q("returnval"))
        listing = "<pids>%s</pids>" % pid
        first = self.call("ListProcessesInGuest", "GuestProcessManager", listing)
        self.assertIsNone(first.find(q("returnval")).find(q("endTime")))
        second = self.call("ListProcessesInGuest", "GuestProcessManager", listing)
        self.assertEqual(second.find(q("returnval")).findtext(q("exitCode")), "4")
        with self.assertRaises(SoapError) as e:
            self.call("StartProgramInGuest", "GuestProcessManager",
                      spec.replace("/bin/x", "/bin/none"))
        self.assertEqual(e.exception.type, "FileNotFound")

    def test_files_move_and_go(self):
        self.client.login()
        url = self.call("InitiateFileTransferToGuest", "GuestFileManager",
                        "<guestFilePath>/tmp/a b</guestFilePath><fileAttributes "
                        'xsi:type="GuestFileAttributes"/><fileSize>0</fileSize>'
                        "<overwrite>true</overwrite>").findtext(q("returnval"))
        # Without TLS there is no host listener: the URL names the connection's host.
        self.assertTrue(url.startswith("http://*:443/guestFile?id="), url)
        path = url[len("http://*:443"):]
        self.assertEqual(self.client.raw("PUT", path, b"abc")[0], 400)   # announced 0 bytes
        url = self.call("InitiateFileTransferToGuest", "GuestFileManager",
                        "<guestFilePath>/tmp/a b</guestFilePath><fileAttributes "
                        'xsi:type="GuestFileAttributes"/><fileSize>3</fileSize>'
                        "<overwrite>true</overwrite>").findtext(q("returnval"))
        path = url[len("http://*:443"):]
        self.assertEqual(self.client.raw("PUT", path, b"abc")[0], 200)
        self.assertEqual(self.client.raw("PUT", path, b"abc")[0], 403)   # a token is good once
        self.client.close()
        self.call("MoveFileInGuest", "GuestFileManager", "<srcFilePath>/tmp/a b</srcFilePath>"
                  "<dstFilePath>/tmp/c</dstFilePath><overwrite>true</overwrite>")
        info = self.call("InitiateFileTransferFromGuest", "GuestFileManager",
                         "<guestFilePath>/tmp/c</guestFilePath>").find(q("returnval"))
        self.assertEqual(info.findtext(q("size")), "3")
        self.call("DeleteFileInGuest", "GuestFileManager", "<filePath>/tmp/c</filePath>")
        with self.assertRaises(SoapError) as e:
            self.call("InitiateFileTransferFromGuest", "GuestFileManager",
                      "<guestFilePath>/tmp/c</guestFilePath>")
        self.assertEqual(e.exception.type, "FileNotFound")


    def test_node_programs_are_played_on_the_guest_files(self):
        g = self.server.guests
        vm = self.server.inventory.find_path("/DC1/vm/web-01").ref.value
        self.control("POST", "guest", {"vm": "*", "script": "s.sh", "exitCode": 3,
                                       "writes": {"/home/u/out.tgz": "b3V0"}})
        self.server.files.files[file_key(vm, "/tmp/d/s.sh")] = {"data": b"#!"}
        self.server.files.files[file_key(vm, "C:\\T\\w.ps1")] = {"data": b"#"}

        def run(program, arguments):
            pid = g.start(vm, program, arguments)
            return g.list(vm, [pid])[0].get("exitCode").value

        steps = [
            ("/usr/bin/mkdir", "'-m' '0700' '/tmp/x' ", 0),
            ("/usr/bin/mkdir", "'-m' '0700' '/tmp/x' ", 1),        # it exists
            ("/usr/bin/bash", "'/tmp/d/s.sh' ", 3),                 # played, leaves its file
            ("/usr/bin/cat", "'/home/u/out.tgz' ", 0),
            ("/usr/bin/bash", "'/tmp/d/missing.sh' ", 127),
            ("/usr/bin/rm", "'/home/u/out.tgz' ", 0),
            ("/usr/bin/cat", "'/home/u/out.tgz' ", 1),
            ("/usr/bin/rmdir", "'/tmp/x' ", 0),
            ("/usr/bin/rmdir", "'/tmp/x' ", 1),
            ("C:\\ps\\powershell.exe", "New-Item -ItemType Directory -Path 'C:\\T\\it''s' -ErrorAction Stop", 0),
            ("C:\\ps\\powershell.exe", "if (Test-Path 'C:\\T\\it''s') { exit 0 } else { exit 1 }", 0),
            ("C:\\ps\\powershell.exe", "Remove-Item -Path 'C:\\T\\it''s','C:\\T\\w.ps1' -Force", 0),
            ("C:\\ps\\powershell.exe", "if (Test-Path 'C:\\T\\it''s') { exit 0 } else { exit 1 }", 1),
            ("C:\\ps\\powershell.exe", "C:\\T\\w.ps1 -HoursAgo '12'", 127),   # removed above
            # Folders with what they hold, and missing paths with -f.
            ("/usr/bin/mkdir", "'-m' '0700' '/tmp/d' ", 0),
            ("/usr/bin/rmdir", "'/tmp/d' ", 1),                     # it holds s.sh
            ("/usr/bin/rm", "'/tmp/d' '/tmp/none' ", 1),
            ("/usr/bin/rm", "'-rf' '/tmp/d' '/tmp/none' ", 0),
            ("/usr/bin/bash", "'/tmp/d/s.sh' ", 127),
            ("/usr/bin/rm", "'-r' '/tmp/none' ", 1),
            ("C:\\ps\\powershell.exe", "New-Item -ItemType Directory -Path 'C:\\T\\f' -ErrorAction Stop", 0),
            ("C:\\ps\\powershell.exe", "Remove-Item -Path 'C:\\T' -Force", 0),
            ("C:\\ps\\powershell.exe", "if (Test-Path 'C:\\T\\f') { exit 0 } else { exit 1 }", 0),
            ("C:\\ps\\powershell.exe", "Remove-Item -Path 'C:\\T' -Recurse -Force", 0),
            ("C:\\ps\\powershell.exe", "if (Test-Path 'C:\\T\\f') { exit 0 } else { exit 1 }", 1),
        ]
        for program, arguments, want in steps:
            self.assertEqual(run(program, arguments), want, (program, arguments))

    def test_a_guest_with_accounts_takes_only_those(self):
        self.client.login()
        vm = self.server.inventory.find_path("/DC1/vm/web-01").ref.value
        self.control("POST", "guest", {"vm": vm, "program": "/bin/x"})
        spec = '<spec xsi:type="GuestProgramSpec"><programPath>/bin/x</programPath></spec>'

        def start(user, password):
            self.AUTH = GuestTest.AUTH.replace("root", user).replace(">pw<", ">%s<" % password)
            try:
                return self.call("StartProgramInGuest", "GuestProcessManager", spec).findtext(q("returnval"))
            except SoapError as e:
                return e.type
            finally:
                del self.AUTH

        self.assertTrue(start("root", "pw").isdigit())        # no accounts of its own: any user name
        self.assertEqual(start("", "pw"), "InvalidGuestLogin")
        self.assertEqual(self.control("POST", "guest", {"vm": vm, "accounts": {"Administrator": "Win-1"}})[0], 201)
        for user, password, want in (("Administrator", "Win-1", None), ("Administrator", "pw", "InvalidGuestLogin"),
                                     ("halvex-system-user", "Win-1", "InvalidGuestLogin"),
                                     ("root", "pw", "InvalidGuestLogin")):
            got = start(user, password)
            self.assertEqual(None if got.isdigit() else got, want, (user, password))

    def test_directory_users_need_guest_privileges(self):
        self.server.sso.users["temp"] = {"details": {}, "password": "Pw-1234567"}
        with self.assertRaises(SoapError):
            self.client.login("temp@wendrel.local", "wrong")
        self.client.login("temp@wendrel.local", "Pw-1234567")
        spec = ('<spec xsi:type="GuestProgramSpec"><programPath>/usr/bin/cat</programPath>'
                "<arguments>'/x'</arguments></spec>")
        with self.assertRaises(SoapError) as e:
            self.call("StartProgramInGuest", "GuestProcessManager", spec)
        self.assertEqual(e.exception.type, "NoPermission")
        role = self.server.roles.add("guest", ["VirtualMachine.GuestOperations.Execute"])
        self.server.roles.set(Ref("Folder", "group-d1"), [{"principal": "temp@wendrel.local", "group": False,
                                                          "roleId": role, "propagate": True}])
        self.assertIsNotNone(self.call("StartProgramInGuest", "GuestProcessManager", spec).findtext(q("returnval")))
        with self.assertRaises(SoapError) as e:     # listing needs Query, which the role lacks
            self.call("ListProcessesInGuest", "GuestProcessManager", "<pids>1000</pids>")
        self.assertEqual(e.exception.type, "NoPermission")


class AuthorizationTest(ServerCase):
    def call(self, method, inner=""):
        return self.client.call(method, "AuthorizationManager", "AuthorizationManager", inner)

    def roles(self):
        spec = ('<specSet><propSet><type>AuthorizationManager</type><pathSet>roleList</pathSet>'
                '</propSet><objectSet><obj type="AuthorizationManager">AuthorizationManager'
                '</obj></objectSet></specSet>')
        val = props(self.retrieve(spec).find(q("objects")))["roleList"]
        return {r.findtext(q("name")): r.findtext(q("roleId")) for r in val}

    def test_roles_and_permissions(self):
        self.client.login()
        role = self.call("AddAuthorizationRole", "<name>bundle</name><privIds>VirtualMachine."
                         "GuestOperations.Execute</privIds>").findtext(q("returnval"))
        self.assertEqual(self.roles()["bundle"], role)
        grant = ('<entity type="Folder">group-d1</entity><permission><principal>tmp@local'
                 '</principal><group>false</group><roleId>%s</roleId><propagate>true'
                 '</propagate></permission>' % role)
        self.call("SetEntityPermissions", grant)
        got = self.call("RetrieveEntityPermissions", '<entity type="Folder">group-d1</entity>'
                        '<inherited>false</inherited>').findall(q("returnval"))
        self.assertEqual([g.findtext(q("principal")) for g in got], ["tmp@local"])
        faults = [("AddAuthorizationRole", "<name>bundle</name>", "AlreadyExists"),
                  ("RemoveAuthorizationRole", "<roleId>%s</roleId><failIfUsed>true"
                   "</failIfUsed>" % role, "ResourceInUse"),
                  ("RemoveAuthorizationRole", "<roleId>999</roleId><failIfUsed>false"
                   "</failIfUsed>", "NotFound"),
                  ("RemoveEntityPermission", '<entity type="Folder">group-d1</entity><user>'
                   'nobody</user><isGroup>false</isGroup>', "NotFound")]
        for method, inner, fault in faults:
            with self.subTest(method=method, fault=fault):
                with self.assertRaises(SoapError) as e:
                    self.call(method, inner)
                self.assertEqual(e.exception.type, fault)
        self.call("RemoveEntityPermission", '<entity type="Folder">group-d1</entity><user>'
                  'tmp@local</user><isGroup>false</isGroup>')
        self.call("RemoveAuthorizationRole", "<roleId>%s</roleId><failIfUsed>true</failIfUsed>"
                  % role)
        self.assertNotIn("bundle", self.roles())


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

    def test_made_objects(self):
        status, made = self.control("POST", "objects", [
            {"kind": "Datacenter", "name": "DC2", "parent": "/Archive"},
            {"kind": "Folder", "name": "vm", "parent": "/Archive/DC2/vm"},
            {"kind": "VirtualMachine", "name": "deep", "parent": "/Archive/DC2/vm/vm",
             "poweredOn": False}])
        self.assertEqual(status, 201)
        self.assertTrue(made["items"][2].startswith("VirtualMachine:vm-"))
        self.client.login()
        r = self.client.call("FindByInventoryPath", "SearchIndex", "SearchIndex",
                             "<inventoryPath>Archive/DC2/vm/vm/deep</inventoryPath>")
        self.assertEqual("VirtualMachine:" + r.findtext(q("returnval")), made["items"][2])
        for body in ({"kind": "HostSystem", "name": "h", "parent": "/Archive"},
                     {"kind": "Network", "name": "n", "parent": "/Archive"},
                     {"kind": "Robot", "name": "r"}, {"kind": "Folder", "parent": "/"}):
            with self.subTest(body=body):
                self.assertEqual(self.control("POST", "objects", body)[0], 400)
        _, log = self.control("GET", "requests?method=FindByInventoryPath")
        self.assertEqual([e["method"] for e in log["items"]], ["FindByInventoryPath"])

    def test_objects_of_any_type(self):
        status, made = self.control("POST", "objects", {
            "kind": "Object", "type": "CryptoManagerKmip", "value": "CryptoManager",
            "props": {"enabled": True, "kmipServers": {"array": "KmipClusterInfo", "items": [
                {"type": "KmipClusterInfo", "useAsDefault": True}]}}})
        self.assertEqual((status, made["items"]), (201, ["CryptoManagerKmip:CryptoManager"]))
        self.client.login()
        spec = ('<specSet><propSet><type>CryptoManagerKmip</type><all>true</all></propSet>'
                '<objectSet><obj type="CryptoManagerKmip">CryptoManager</obj></objectSet>'
                '</specSet>')
        p = props(self.retrieve(spec).find(q("objects")))
        self.assertEqual(p["enabled"].text, "true")
        self.assertEqual(p["kmipServers"].get(
            "{http://www.w3.org/2001/XMLSchema-instance}type"), "ArrayOfKmipClusterInfo")
        self.assertEqual(self.control("POST", "objects", {
            "kind": "Object", "type": "X", "value": "CryptoManager"})[0], 400)

    def test_removal_takes_the_subtree(self):
        inv = self.server.inventory
        apps = inv.find_path("/DC1/vm/apps")
        host = inv.find_path("/DC1/host/Cluster1/host-01.example.test")
        status, _ = self.control("DELETE", "objects/Folder:" + apps.ref.value)
        self.assertEqual(status, 200)
        self.assertIsNone(inv.find_path("/DC1/vm/apps/app-01"))
        self.assertEqual(sorted(inv.get(r).name for r in host.props["vm"].items),
                         ["lumbox-vm-01", "web-01"])
        self.assertEqual(self.control("DELETE", "objects/Folder:" + apps.ref.value)[0], 404)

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

    def test_upload_bodies_on_the_wire(self):
        """A body counts exactly what its request announces: the rest of the same write
        is the next request, and a body cut short keeps what arrived."""
        import hashlib
        import socket
        big = bytes(range(256)) * 8193      # over one piece, not a multiple of it
        plain = b"PUT /folder/%s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s"
        cases = [
            ("two requests in one write",
             plain % (b"a.bin", 5, b"hello") + plain % (b"b.bin", 3, b"bye"), 2,
             [("/folder/a.bin", b"hello"), ("/folder/b.bin", b"bye")]),
            ("a large body, then a small one", plain % (b"c.bin", len(big), big)
             + plain % (b"d.bin", 2, b"ok"), 2, [("/folder/c.bin", big), ("/folder/d.bin", b"ok")]),
            ("chunks in one write",
             b"PUT /folder/e.bin HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
             b"3\r\nabc\r\n2;x=y\r\nde\r\n0\r\nTrailer: z\r\n\r\n" + plain % (b"f.bin", 1, b"!"), 2,
             [("/folder/e.bin", b"abcde"), ("/folder/f.bin", b"!")]),
            ("a body cut short", plain % (b"g.bin", 1000, b"only ten.."), 1, [("/folder/g.bin", b"only ten..")]),
        ]
        for name, wire, answers, want in cases:
            with self.subTest(name), socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
                s.sendall(wire)
                s.shutdown(socket.SHUT_WR)
                got = b""
                while got.count(b"HTTP/1.1 201") < answers:
                    more = s.recv(65536)
                    if not more:
                        break
                    got += more
                self.assertEqual(got.count(b"HTTP/1.1 201"), answers, got)
                _, files = self.control("GET", "files")
                seen = {u["path"]: (u["bytes"], u["sha256"]) for u in files["uploads"]}
                for path, data in want:
                    self.assertEqual(seen.get(path), (len(data), hashlib.sha256(data).hexdigest()))
                    self.assertEqual(self.client.raw("GET", path)[2], data)


class TaskWaitTest(WaitTest):
    def test_a_task_that_is_gone(self):
        _, made = self.control("POST", "tasks", {"entity": "VirtualMachine:" + self.vm,
                                                 "interval": 0})
        task = made["task"]
        spec = ('<spec><propSet><type>Task</type><pathSet>info</pathSet></propSet><objectSet>'
                '<obj type="Task">%s</obj></objectSet></spec>' % task)
        self.client.call("CreateFilter", "PropertyCollector", "propertyCollector", spec)
        version = self.wait().findtext(q("version"))
        self.assertEqual(self.control("DELETE", "objects/Task:" + task)[0], 200)
        got = self.wait(version, "<options><maxWaitSeconds>5</maxWaitSeconds></options>")
        update = got.find(q("filterSet"))
        obj = update.find(q("objectSet"))
        self.assertEqual(obj.findtext(q("kind")), "leave")
        missing = obj.find(q("missingSet"))
        self.assertEqual(missing.findtext(q("path")), "info")
        self.assertEqual(missing.find(q("fault") + "/" + q("fault")).get(
            "{http://www.w3.org/2001/XMLSchema-instance}type"), "ManagedObjectNotFound")
        self.assertEqual(update.find(q("missingSet") + "/" + q("obj")).text, task)
        self.assertIsNone(self.wait(got.findtext(q("version")),
                                    "<options><maxWaitSeconds>0</maxWaitSeconds></options>"))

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


def L(name):
    return "{urn:lookup}" + name


class IdentityServicesTest(ServerCase):
    def lookup(self):
        c = Client(self.port, path="/lookupservice/sdk", ns="urn:lookup")
        self.addCleanup(c.close)
        return c

    def test_lookup_filters_registrations(self):
        c = self.lookup()
        content = c.call("RetrieveServiceContent", "LookupServiceInstance", "ServiceInstance")
        self.assertEqual(content.tag, "{urn:lookup}RetrieveServiceContentResponse")
        everything = c.call("List", "LookupServiceRegistration", "ServiceRegistration")
        self.assertEqual(len(everything.findall(L("returnval"))), 2)
        sts = c.call("List", "LookupServiceRegistration", "ServiceRegistration",
                     "<filterCriteria><endpointType><protocol>wsTrust</protocol></endpointType>"
                     "</filterCriteria>")
        urls = [e.text for e in sts.iter(L("url"))]
        self.assertEqual(urls, ["http://localhost:%d/sts/STSService" % self.port])
        # Replaced registrations, listed whatever the filter.
        self.control("POST", "lookup", {"registrations": [{"serviceId": "x"}], "unfiltered": True})
        got = c.call("List", "LookupServiceRegistration", "ServiceRegistration",
                     "<filterCriteria><endpointType><protocol>wsTrust</protocol></endpointType>"
                     "</filterCriteria>")
        self.assertEqual([e.text for e in got.iter(L("serviceId"))], ["x"])
        with self.assertRaises(SoapError) as err:
            c.call("Get", "LookupServiceRegistration", "ServiceRegistration",
                   "<serviceId>nope</serviceId>")
        self.assertEqual(err.exception.type, "LookupFaultEntryNotFoundFault")

    def test_sso_needs_a_token_login(self):
        c = Client(self.port, path="/sso-adminserver/sdk/wendrel.local", ns="urn:sso")
        self.addCleanup(c.close)
        c.call("SsoAdminServiceInstance", "SsoAdminServiceInstance", "SsoAdminServiceInstance")
        with self.assertRaises(SoapError) as err:
            c.call("CreateLocalPersonUser", "SsoAdminPrincipalManagementService",
                   "principalManagementService", "<userName>u</userName><password>x</password>")
        self.assertEqual(err.exception.type, "SsoFaultNotAuthenticated")
        with self.assertRaises(SoapError) as err:
            c.call("Login", "SsoAdminSessionManager", "sessionManager")
        self.assertEqual(err.exception.type, "SsoFaultNotAuthenticated")
