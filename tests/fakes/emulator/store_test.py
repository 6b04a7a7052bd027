import unittest

from emulator import errors, validation
from emulator.registry import Registry
from emulator.store import Store

CLUSTER = ("cluster.x-k8s.io", "v1beta1", "clusters")


def obj(name, ns="default", labels=None, **rest):
    meta = {"name": name, "namespace": ns}
    if labels:
        meta["labels"] = labels
    return dict({"metadata": meta}, **rest)


class StoreTest(unittest.TestCase):
    def setUp(self):
        self.reg = Registry()
        self.store = Store(self.reg)
        self.cm = self.reg.lookup("", "v1", "configmaps")
        self.cl = self.reg.lookup(*CLUSTER)

    def err(self, fn, *args, **kw):
        with self.assertRaises(errors.APIError) as ctx:
            fn(*args, **kw)
        return ctx.exception

    def test_create_errors(self):
        s = self.store
        s.create(self.cm, "v1", "default", obj("a"))
        cases = [
            (obj("a"), "default", 409, "AlreadyExists", 'configmaps "a" already exists'),
            (obj("b", ns="nowhere"), "nowhere", 404, "NotFound", 'namespaces "nowhere" not found'),
            (obj("Bad_Name"), "default", 422, "Invalid",
             'ConfigMap "Bad_Name" is invalid: metadata.name: Invalid value: "Bad_Name"'),
            ({"metadata": {}}, "default", 422, "Invalid",
             "metadata.name: Required value: name or generateName is required"),
            (dict(obj("c"), apiVersion="v2"), "default", 400, "BadRequest",
             "the API version in the data (v2) does not match the expected API version (v1)"),
            (obj("d", ns="kube-system"), "default", 400, "BadRequest",
             "does not match the namespace sent on the request"),
        ]
        for body, ns, code, reason, text in cases:
            with self.subTest(body=body):
                e = self.err(s.create, self.cm, "v1", ns, body)
                self.assertEqual((e.code, e.reason), (code, reason))
                self.assertIn(text, e.message)
                self.assertEqual(e.status()["kind"], "Status")

    def test_object_names(self):
        s = self.store
        ns = self.reg.lookup("", "v1", "namespaces")
        s.create(ns, "v1", "", obj("team-a", ns=""))
        svc = self.reg.lookup("", "v1", "services")
        role = self.reg.lookup("rbac.authorization.k8s.io", "v1", "clusterroles")
        subdomain, label = "a lowercase RFC 1123 subdomain", "a lowercase RFC 1123 label"
        cases = [  # type, name, the problems of its metadata.name ([] when accepted)
            (self.cm, "pool-1.team-a", []),
            (self.cm, "a" * 253, []),
            (self.cm, "", ["Required value: name or generateName is required"]),
            (self.cm, "x\x1b[31mRED", ['Invalid value: "x\\x1b[31mRED": ' + subdomain]),
            (self.cm, "bell\a", ['Invalid value: "bell\\a": ' + subdomain]),
            (self.cm, "cr\r", ['Invalid value: "cr\\r": ' + subdomain]),
            (self.cm, "lf\n", ['Invalid value: "lf\\n": ' + subdomain]),
            (self.cm, "rtl\u202e", ['Invalid value: "rtl\\u202e": ' + subdomain]),
            (self.cm, "Upper", ['Invalid value: "Upper": ' + subdomain]),
            (self.cm, "a" * 254,
             ['Invalid value: "%s": must be no more than 253 characters' % ("a" * 254)]),
            (self.cm, "-a" * 127, ["must be no more than 253 characters", subdomain]),
            (ns, "team-b", []),
            (ns, "team.b", ['Invalid value: "team.b": ' + label]),
            (ns, "a" * 64, ["must be no more than 63 characters"]),
            (svc, "web", []),
            (svc, "1web", ['Invalid value: "1web": a DNS-1035 label']),
            (role, "system:reader", []),
            (role, "..", ['Invalid value: "..": may not be \'..\'']),
        ]
        for rtype, name, problems in cases:
            with self.subTest(kind=rtype.kind, name=name):
                body = obj(name, ns="" if not rtype.namespaced else "team-a")
                if not problems:
                    self.assertEqual(s.create(rtype, "v1", body["metadata"]["namespace"], body,
                                              dry_run=True)["metadata"]["name"], name)
                    continue
                e = self.err(s.create, rtype, "v1", body["metadata"]["namespace"], body)
                self.assertEqual((e.code, e.reason), (422, "Invalid"))
                causes = e.details["causes"]
                self.assertEqual([c["field"] for c in causes], ["metadata.name"] * len(problems))
                for cause, want in zip(causes, problems):
                    self.assertIn(want, cause["message"])
                    self.assertIn("metadata.name: " + cause["message"], e.message)
        e = self.err(s.create, self.cm, "v1", "team-a", obj("x\x1b", ns="team-a"))
        self.assertEqual(e.message, 'ConfigMap "x\\x1b" is invalid: metadata.name: Invalid value: '
                                    '"x\\x1b": ' + validation.SUBDOMAIN_MESSAGE)
        self.assertEqual(e.details["causes"][0]["reason"], "FieldValueInvalid")

    def test_topology_names(self):
        s = self.store
        okc = self.reg.lookup("run.orrin.halvex.com", "v1alpha2", "orrinkubernetesclusters")

        def cluster(*names):
            pools = [{"class": "node-pool"} if n is None else {"class": "node-pool", "name": n}
                     for n in names]
            return obj("prod-1", spec={"topology": {"workers": {"machineDeployments": pools}}})

        def okc_with(*names):
            return obj("legacy", spec={"topology": {"nodePools": [{"name": n} for n in names]}})

        mds = "spec.topology.workers.machineDeployments"
        webhook = 'admission webhook "validation.cluster.cluster.x-k8s.io" denied the request: '
        cases = [  # type, body, the message (empty when accepted)
            (self.cl, cluster("pool-1", "Pool_2.x"), ""),
            (self.cl, cluster("pool-1", ""),
             'Cluster.cluster.x-k8s.io "prod-1" is invalid: %s[1].name: Invalid value: "": '
             "%s[1].name in body should be at least 1 chars long" % (mds, mds)),
            (self.cl, cluster(None), 'Cluster.cluster.x-k8s.io "prod-1" is invalid: '
                                     "%s[0].name: Required value" % mds),
            (self.cl, cluster("p" * 64), 'Cluster.cluster.x-k8s.io "prod-1" is invalid: '
                                         "%s[0].name: Too long: may not be longer than 63" % mds),
            (self.cl, cluster(7), 'Cluster.cluster.x-k8s.io "prod-1" is invalid: %s[0].name: '
                                  'Invalid value: "integer": %s[0].name in body must be of type '
                                  'string: "integer"' % (mds, mds)),
            (self.cl, cluster("pool\x1b[31m"),
             webhook + 'Cluster.cluster.x-k8s.io "prod-1" is invalid: %s[0].name: Invalid value: '
             '"pool\\x1b[31m": must be a valid label value %s'
             % (mds, validation.LABEL_VALUE_MESSAGE)),
            (self.cl, cluster("a", "a"),
             webhook + 'Cluster.cluster.x-k8s.io "prod-1" is invalid: %s[1].name: Invalid value: '
             '"a": name must be unique. MachineDeployment with name "a" is defined more than once'
             % mds),
            (okc, okc_with("np-1"), ""),
            (okc, okc_with("np-1", "np\u202e"),
             'OrrinKubernetesCluster.run.orrin.halvex.com "legacy" is invalid: '
             'spec.topology.nodePools[1].name: Invalid value: "np\\u202e": '
             + validation.LABEL_MESSAGE),
            (okc, okc_with(""), 'OrrinKubernetesCluster.run.orrin.halvex.com "legacy" is invalid: '
                                "spec.topology.nodePools[0].name: Required value"),
        ]
        for rtype, body, message in cases:
            with self.subTest(body=body):
                if not message:
                    s.create(rtype, rtype.versions[0], "default", body, dry_run=True)
                    continue
                e = self.err(s.create, rtype, rtype.versions[0], "default", body)
                self.assertEqual((e.code, e.reason, e.message), (422, "Invalid", message))
        # An update is checked the same way; a name the object holds already stays accepted.
        held = cluster("pool-1")
        held["spec"]["topology"]["workers"]["machineDeployments"][0]["name"] = "pool\x1b"
        s.seed(self.cl, held)
        stored = s.get(self.cl, "v1beta1", "default", "prod-1")
        stored["spec"]["topology"]["workers"]["machineDeployments"].append({"name": "\a"})
        e = self.err(s.update, self.cl, "v1beta1", "default", "prod-1", stored)
        self.assertEqual([c["field"] for c in e.details["causes"]], [mds + "[1].name"])
        stored["spec"]["topology"]["workers"]["machineDeployments"][1]["name"] = "pool-2"
        self.assertEqual(len(s.update(self.cl, "v1beta1", "default", "prod-1", stored)
                             ["spec"]["topology"]["workers"]["machineDeployments"]), 2)

    def test_versions_and_conflict(self):
        s = self.store
        created = s.create(self.cl, "v1beta1", "default", obj("c1", spec={"x": 1},
                                                              status={"phase": "ignored"}))
        self.assertEqual(s.get(self.cl, "v1beta2", "default", "c1")["apiVersion"],
                         "cluster.x-k8s.io/v1beta2")
        self.assertNotIn("status", created, "a create drops the status of a kind with a "
                                            "status subresource")
        self.assertEqual(created["metadata"]["generation"], 1)
        stale = dict(created)
        updated = s.update(self.cl, "v1beta1", "default", "c1", dict(created, spec={"x": 2}))
        self.assertEqual(updated["metadata"]["generation"], 2)
        self.assertNotEqual(updated["metadata"]["resourceVersion"],
                            created["metadata"]["resourceVersion"])
        e = self.err(s.update, self.cl, "v1beta1", "default", "c1", dict(stale, spec={"x": 3}))
        self.assertEqual((e.code, e.reason), (409, "Conflict"))
        self.assertEqual(e.message, 'Operation cannot be fulfilled on clusters.cluster.x-k8s.io '
                                    '"c1": the object has been modified; please apply your '
                                    'changes to the latest version and try again')
        # status writes keep the spec and the generation; main writes keep the status
        st = s.update(self.cl, "v1beta1", "default", "c1",
                      dict(updated, spec={"x": 9}, status={"phase": "Provisioned"}), "status")
        self.assertEqual((st["spec"], st["status"], st["metadata"]["generation"]),
                         ({"x": 2}, {"phase": "Provisioned"}, 2))
        main = s.update(self.cl, "v1beta1", "default", "c1", dict(st, status={}))
        self.assertEqual(main["status"], {"phase": "Provisioned"})
        bare = {"metadata": {"name": "c1"}, "spec": {"x": 4}}
        e = self.err(s.update, self.cl, "v1beta1", "default", "c1", bare)
        self.assertEqual(e.message, 'Cluster.cluster.x-k8s.io "c1" is invalid: '
                                    'metadata.resourceVersion: Invalid '
                                    'value: 0x0: must be specified for an update')
        s.create(self.cm, "v1", "default", obj("free"))
        self.assertEqual(s.update(self.cm, "v1", "default", "free",
                                  {"metadata": {"name": "free"}, "data": {"k": "v"}})["data"],
                         {"k": "v"}, "built-in kinds take unconditional updates")
        e = self.err(s.get, self.cl, "v1beta1", "default", "missing")
        self.assertEqual(e.message, 'clusters.cluster.x-k8s.io "missing" not found')

    def test_patch_kinds(self):
        s = self.store
        s.create(self.cl, "v1beta1", "default", obj("p", spec={"a": 1, "list": [1, 2]}))
        cases = [
            ("application/merge-patch+json", b'{"spec":{"a":null,"b":2}}', {"b": 2, "list": [1, 2]}),
            ("application/json-patch+json", b'[{"op":"add","path":"/spec/list/-","value":3}]',
             {"b": 2, "list": [1, 2, 3]}),
            ("application/strategic-merge-patch+json", b'{"spec":{"c":{"d":1}}}',
             {"b": 2, "list": [1, 2, 3], "c": {"d": 1}}),
        ]
        for ctype, body, want in cases:
            with self.subTest(ctype=ctype):
                self.assertEqual(s.patch(self.cl, "v1beta1", "default", "p", ctype, body)["spec"],
                                 want)
        failures = [
            ("application/json-patch+json",
             b'[{"op":"test","path":"/spec/b","value":3}]', 422, "Invalid"),
            ("application/merge-patch+json", b'{"metadata":{"resourceVersion":"1"}}', 409,
             "Conflict"),
            ("application/merge-patch+json", b'{not json', 400, "BadRequest"),
            ("text/plain", b'{}', 415, "UnsupportedMediaType"),
        ]
        for ctype, body, code, reason in failures:
            with self.subTest(ctype=ctype, body=body):
                e = self.err(s.patch, self.cl, "v1beta1", "default", "p", ctype, body)
                self.assertEqual((e.code, e.reason), (code, reason))
        e = self.err(s.patch, self.cl, "v1beta1", "default", "p", "application/json-patch+json",
                     b'[{"op":"test","path":"/spec/b","value":3}]')
        self.assertIn("test failed", e.status()["details"]["causes"][0]["message"])

    def test_finalizers_and_owners(self):
        s = self.store
        owner = s.create(self.cl, "v1beta1", "default",
                         {"metadata": {"name": "o", "finalizers": ["keep"]}})
        ref = {"apiVersion": "cluster.x-k8s.io/v1beta1", "kind": "Cluster", "name": "o",
               "uid": owner["metadata"]["uid"]}
        s.create(self.cm, "v1", "default", {"metadata": {"name": "dep", "ownerReferences": [ref]}})
        pending = s.delete(self.cl, "v1beta1", "default", "o")
        self.assertTrue(pending["metadata"].get("deletionTimestamp"))
        self.assertTrue(s.get(self.cl, "v1beta1", "default", "o")["metadata"]["deletionTimestamp"])
        self.assertEqual(s.get(self.cm, "v1", "default", "dep")["metadata"]["name"], "dep")
        current = s.get(self.cl, "v1beta1", "default", "o")
        current["metadata"]["finalizers"] = []
        s.update(self.cl, "v1beta1", "default", "o", current)
        for t, name in ((self.cl, "o"), (self.cm, "dep")):
            e = self.err(s.get, t, t.versions[0], "default", name)
            self.assertEqual(e.code, 404)
        # an orphaning delete keeps the dependent and drops its owner reference
        owner = s.create(self.cl, "v1beta1", "default", {"metadata": {"name": "o2"}})
        ref["uid"] = owner["metadata"]["uid"]
        s.create(self.cm, "v1", "default", {"metadata": {"name": "dep2", "ownerReferences": [ref]}})
        s.delete(self.cl, "v1beta1", "default", "o2", {"propagationPolicy": "Orphan"})
        self.assertNotIn("ownerReferences", s.get(self.cm, "v1", "default", "dep2")["metadata"])

    def test_foreground_deletion_waits_for_dependents(self):
        s = self.store
        owner = s.create(self.cl, "v1beta1", "default", {"metadata": {"name": "fg"}})
        ref = {"apiVersion": "cluster.x-k8s.io/v1beta1", "kind": "Cluster", "name": "fg",
               "uid": owner["metadata"]["uid"]}
        s.create(self.cm, "v1", "default", {"metadata": {"name": "slow", "finalizers": ["f"],
                                                         "ownerReferences": [ref]}})
        s.create(self.cm, "v1", "default", {"metadata": {"name": "quick",
                                                         "ownerReferences": [ref]}})
        s.delete(self.cl, "v1beta1", "default", "fg", {"propagationPolicy": "Foreground"})
        meta = s.get(self.cl, "v1beta1", "default", "fg")["metadata"]
        self.assertEqual(meta["finalizers"], ["foregroundDeletion"])
        self.assertTrue(meta["deletionTimestamp"])
        self.assertEqual(self.err(s.get, self.cm, "v1", "default", "quick").code, 404)
        slow = s.get(self.cm, "v1", "default", "slow")
        self.assertTrue(slow["metadata"]["deletionTimestamp"])
        slow["metadata"]["finalizers"] = []
        s.update(self.cm, "v1", "default", "slow", slow)
        self.assertEqual(self.err(s.get, self.cl, "v1beta1", "default", "fg").code, 404)
        # without dependents a foreground delete is immediate
        s.create(self.cl, "v1beta1", "default", {"metadata": {"name": "alone"}})
        s.delete(self.cl, "v1beta1", "default", "alone", {"propagationPolicy": "Foreground"})
        self.assertEqual(self.err(s.get, self.cl, "v1beta1", "default", "alone").code, 404)

    def test_namespace_deletion_sweeps_content(self):
        s = self.store
        ns = self.reg.lookup("", "v1", "namespaces")
        s.create(ns, "v1", "", {"metadata": {"name": "tmp"}})
        s.create(self.cm, "v1", "tmp", {"metadata": {"name": "x", "finalizers": ["f"]}})
        s.delete(ns, "v1", "", "tmp")
        self.assertEqual(s.get(ns, "v1", "", "tmp")["status"]["phase"], "Terminating")
        e = self.err(s.create, self.cm, "v1", "tmp", {"metadata": {"name": "y"}})
        self.assertIn("because it is being terminated", e.message)
        x = s.get(self.cm, "v1", "tmp", "x")
        x["metadata"]["finalizers"] = []
        s.update(self.cm, "v1", "tmp", "x", x)
        self.assertEqual(self.err(s.get, ns, "v1", "", "tmp").code, 404)

    def test_selectors(self):
        s = self.store
        for name, labels in (("a", {"env": "prod", "tier": "web"}), ("b", {"env": "dev"}),
                             ("c", {"tier": "db"}), ("d", None)):
            s.create(self.cm, "v1", "default", obj(name, labels=labels))
        cases = [
            ("env=prod", "", ["a"]), ("env==prod", "", ["a"]), ("env!=prod", "", ["b", "c", "d"]),
            ("env in (prod,dev)", "", ["a", "b"]), ("env notin (prod)", "", ["b", "c", "d"]),
            ("tier", "", ["a", "c"]), ("!tier", "", ["b", "d"]), ("env=prod,tier=db", "", []),
            ("", "metadata.name=c", ["c"]), ("", "metadata.name!=c", ["a", "b", "d"]),
            ("tier", "metadata.name!=a", ["c"]),
        ]
        for labels, fields, want in cases:
            with self.subTest(labels=labels, fields=fields):
                got = s.list(self.cm, "v1", "default", labels, fields)["items"]
                self.assertEqual([i["metadata"]["name"] for i in got], want)
                self.assertNotIn("kind", got[0] if got else {}, "built-in list items are bare")
        for labels, fields in (("env=(", ""), ("a b", ""), ("", "spec.x=1"), ("", "nonsense")):
            with self.subTest(labels=labels, fields=fields):
                self.assertEqual(self.err(s.list, self.cm, "v1", "default", labels, fields).code,
                                 400)

    def test_pages(self):
        s = self.store
        for i in range(5):
            s.create(self.cl, "v1beta1", "default", obj("c%d" % i))
        names, cont, counts = [], "", []
        while True:
            page = s.list(self.cl, "v1beta1", "", limit=2, cont=cont)
            names += [i["metadata"]["name"] for i in page["items"]]
            self.assertEqual(page["items"][0]["kind"], "Cluster")
            counts.append(page["metadata"].get("remainingItemCount"))
            cont = page["metadata"].get("continue", "")
            if not cont:
                break
        self.assertEqual(names, ["c0", "c1", "c2", "c3", "c4"])
        self.assertEqual(counts, [3, 1, None])
        self.assertEqual(self.err(s.list, self.cl, "v1beta1", "", cont="!!").code, 400)

    def test_encoded_list_follows_every_write(self):
        s = self.store
        ns = self.reg.lookup("", "v1", "namespaces")
        steps = [
            lambda: s.create(self.cl, "v1beta1", "default", {"metadata": {
                "name": "e", "finalizers": ["f"]}, "spec": {"a": 1}}),
            lambda: s.patch(self.cl, "v1beta1", "default", "e", "application/merge-patch+json",
                            b'{"spec":{"a":2}}'),
            lambda: s.delete(self.cl, "v1beta1", "default", "e"),
            lambda: s.delete(ns, "v1", "", "kube-public"),
        ]
        import json
        for n, step in enumerate(steps):
            step()
            for t, v in ((self.cl, "v1beta2"), (ns, "v1")):
                with self.subTest(step=n, type=t.kind):
                    self.assertEqual(json.loads(s.list(t, v, "", raw=True)), s.list(t, v, ""))

    def test_secret_string_data_and_watch(self):
        s = self.store
        secret = self.reg.lookup("", "v1", "secrets")
        since = str(s.rv)
        got = s.create(secret, "v1", "default", {"metadata": {"name": "s"},
                                                 "stringData": {"k": "v"}})
        self.assertEqual((got["data"], got["type"]), ({"k": "dg=="}, "Opaque"))
        self.assertNotIn("stringData", got)
        s.delete(secret, "v1", "default", "s")
        import time
        events = list(s.watch(secret, "v1", "default", "", "metadata.name=s", since,
                              time.monotonic() + 0.2, lambda: False))
        self.assertEqual([e["type"] for e in events], ["ADDED", "DELETED"])


if __name__ == "__main__":
    unittest.main()
