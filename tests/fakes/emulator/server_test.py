import http.client
import json
import shutil
import ssl
import threading
import time
import unittest
import urllib.parse

from emulator.certs import Authority
from emulator.server import Instance


class ServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ca = Authority()
        cls.inst = Instance("t", cls.ca)
        cls.inst.start(0)

    @classmethod
    def tearDownClass(cls):
        cls.inst.stop()
        shutil.rmtree(cls.ca.folder, ignore_errors=True)

    def setUp(self):
        self.call("DELETE", "/_fake/faults", token=self.inst.control_token)

    def call(self, method, path, body=None, token=None, ctype="application/json", cert=None,
             accept="application/json"):
        ctx = ssl.create_default_context(cafile=self.ca.cert)
        if cert:
            ctx.load_cert_chain(*cert)
        conn = http.client.HTTPSConnection("127.0.0.1", self.inst.port, context=ctx, timeout=10)
        headers = {"Content-Type": ctype, "Accept": accept}
        token = self.inst.admin_token if token is None else token
        if token:
            headers["Authorization"] = "Bearer " + token
        data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
        conn.request(method, path, body=data, headers=headers)
        resp = conn.getresponse()
        raw = resp.read()
        conn.close()
        return resp.status, json.loads(raw) if raw else None, resp

    def control(self, method, path, body=None):
        status, doc, _ = self.call(method, "/_fake/" + path, body, token=self.inst.control_token)
        self.assertEqual(status, 200, doc)
        return doc

    def test_authentication(self):
        user_cert = self.ca.issue("alice", "alice", ["devs"])
        cases = [
            ({}, 200), ({"token": ""}, 401), ({"token": "wrong"}, 401),
            ({"token": "", "cert": user_cert}, 200),
            ({"token": "", "cert": self.inst.client_cert}, 200),
        ]
        for kw, want in cases:
            with self.subTest(kw=kw):
                status, doc, _ = self.call("GET", "/api/v1/namespaces", **kw)
                self.assertEqual(status, want)
                if want == 401:
                    self.assertEqual((doc["kind"], doc["reason"], doc["message"]),
                                     ("Status", "Unauthorized", "Unauthorized"))
        tok = self.control("POST", "tokens", {"user": "bob"})["token"]
        self.assertEqual(self.call("GET", "/version", token=tok)[0], 200)
        self.assertEqual(self.call("GET", "/_fake/requests", token=self.inst.admin_token)[0], 401)

    def test_discovery(self):
        _, groups, _ = self.call("GET", "/apis")
        names = {g["name"]: g for g in groups["groups"]}
        self.assertEqual(names["cluster.x-k8s.io"]["preferredVersion"]["version"], "v1beta2")
        self.assertEqual([v["version"] for v in names["run.orrin.halvex.com"]["versions"]],
                         ["v1alpha3", "v1alpha2", "v1alpha1"])
        _, res, _ = self.call("GET", "/apis/run.orrin.halvex.com/v1alpha2")
        by_name = {r["name"]: r for r in res["resources"]}
        self.assertEqual(by_name["orrinkubernetesclusters"]["kind"], "OrrinKubernetesCluster")
        self.assertTrue(by_name["orrinkubernetesclusters"]["namespaced"])
        self.assertIn("orrinkubernetesclusters/status", by_name)
        _, core, _ = self.call("GET", "/api/v1")
        self.assertFalse({r["name"]: r for r in core["resources"]}["namespaces"]["namespaced"])
        _, root, _ = self.call("GET", "/openapi/v3")
        url = root["paths"]["apis/cluster.x-k8s.io/v1beta1"]["serverRelativeURL"]
        _, doc, _ = self.call("GET", url)
        patch = doc["paths"]["/apis/cluster.x-k8s.io/v1beta1/namespaces/{namespace}/clusters/"
                             "{name}"]["patch"]
        self.assertIn("fieldValidation", [p["name"] for p in patch["parameters"]])
        self.assertEqual(self.call("GET", "/apis/nope/v1")[0], 404)

    def test_faults(self):
        path = "/api/v1/namespaces/default/configmaps"
        self.control("POST", "faults", [
            {"path": path, "method": "POST", "count": 2, "status": 500},
            {"path": "/api/v1/namespaces/default/secrets/*", "status": 403},
            {"path": "/api/v1/namespaces/default/secrets", "admission": {
                "webhook": "policy.example.com", "message": "no secrets today"}},
            {"path": "/api/v1/namespaces/kube-system/configmaps", "status": 429, "retryAfter": 3},
        ])
        body = {"metadata": {"name": "f"}}
        codes = [self.call("POST", path, body)[0] for _ in range(3)]
        self.assertEqual(codes, [500, 500, 201])
        status, doc, _ = self.call("GET", "/api/v1/namespaces/default/secrets/x")
        self.assertEqual((status, doc["reason"]), (403, "Forbidden"))
        self.assertEqual(doc["message"], 'secrets "x" is forbidden: User "admin" cannot get '
                                         'resource "secrets" in API group "" in the namespace '
                                         '"default"')
        status, doc, _ = self.call("POST", "/api/v1/namespaces/default/secrets",
                                   {"metadata": {"name": "s"}})
        self.assertEqual((status, doc["message"]), (400, 'admission webhook "policy.example.com"'
                                                         ' denied the request: no secrets today'))
        status, _, resp = self.call("GET", "/api/v1/namespaces/kube-system/configmaps")
        self.assertEqual((status, resp.getheader("Retry-After")), (429, "3"))
        self.control("POST", "faults", {"path": "/version", "delay": 0.3})
        t0 = time.monotonic()
        self.assertEqual(self.call("GET", "/version")[0], 200)
        self.assertGreaterEqual(time.monotonic() - t0, 0.3)

    def test_answers_without_end(self):
        # The start of each: a list whose items keep coming, each named anew.
        for form, framing in (("chunked", "Transfer-Encoding"), ("length", "Content-Length")):
            self.control("POST", "faults", {"path": "/api/v1/configmaps", "endless": form})
            ctx = ssl.create_default_context(cafile=self.ca.cert)
            conn = http.client.HTTPSConnection("127.0.0.1", self.inst.port, context=ctx, timeout=10)
            conn.request("GET", "/api/v1/configmaps", headers={"Authorization": "Bearer " + self.inst.admin_token})
            resp = conn.getresponse()
            start = resp.read(1 << 20).decode()
            conn.close()
            self.assertEqual(resp.status, 200)
            self.assertIn(framing, [k for k, _ in resp.getheaders()])
            self.assertTrue(start.startswith('{"apiVersion":"v1","kind":"List","metadata":{},"items":['), start[:80])
            names = start.split('"name":"')[1:-1]
            self.assertGreater(len(names), 1000)
            self.assertEqual(len(set(names)), len(names))
        status, doc, _ = self.call("POST", "/_fake/faults", {"endless": "slow"}, token=self.inst.control_token)
        self.assertEqual((status, "unknown endless 'slow'" in doc["message"]), (400, True), doc)

    def test_pages_without_end(self):
        # Each page brings new items and a continue token: a new one each time, or the same.
        path = "/api/v1/configmaps"
        for form, want in (("pages", ["page-1", "page-2", "page-3"]), ("same-page", ["page-again"] * 3)):
            self.control("POST", "faults", {"path": path, "count": -1, "endless": form, "pageItems": 2})
            tokens, names = [], []
            for _ in range(3):
                status, doc, _ = self.call("GET", path)
                self.assertEqual(status, 200)
                tokens.append(doc["metadata"]["continue"])
                names += [i["metadata"]["name"] for i in doc["items"]]
            self.control("DELETE", "faults")
            self.assertEqual(tokens, want)
            self.assertEqual(len(set(names)), 6, names)

    def test_big_answers(self):
        # A valid answer of exactly the size asked for, alone or as a list's one item.
        path = "/api/v1/namespaces/default/configmaps/big"
        obj = {"apiVersion": "v1", "kind": "ConfigMap", "metadata": {"name": "big", "namespace": "default"}}
        for shape, size, as_list in (("members", 100000, False), ("zeros", 100001, False), ("members", 54321, True)):
            self.control("POST", "faults", {"path": path, "big": {"object": obj, "shape": shape, "bytes": size,
                                                                  "list": as_list}})
            ctx = ssl.create_default_context(cafile=self.ca.cert)
            conn = http.client.HTTPSConnection("127.0.0.1", self.inst.port, context=ctx, timeout=10)
            conn.request("GET", path, headers={"Authorization": "Bearer " + self.inst.admin_token})
            resp = conn.getresponse()
            raw = resp.read()
            conn.close()
            self.assertEqual((resp.status, len(raw), int(resp.getheader("Content-Length"))), (200, size, size))
            doc = json.loads(raw)
            got = doc["items"][0] if as_list else doc
            self.assertEqual((got["kind"], got["metadata"]["name"]), ("ConfigMap", "big"))
            annotations = got["metadata"]["annotations"]
            if shape == "members":
                self.assertGreater(len(annotations), size // 20)
            else:
                self.assertEqual(set(annotations["zeros"]), {0})
                self.assertGreater(len(annotations["zeros"]), size // 3)
        status, doc, _ = self.call("POST", "/_fake/faults", {"big": {"shape": "ones"}}, token=self.inst.control_token)
        self.assertEqual((status, "unknown big shape 'ones'" in doc["message"]), (400, True), doc)

    def test_row_lists(self):
        # N distinct Clusters over P pages, of long table fields or of L short labels.
        path = "/apis/cluster.x-k8s.io/v1beta2/clusters"
        release = "run.orrin.halvex.com/okr"
        for spec in ({"items": 10, "bytes": 20000}, {"items": 7, "bytes": 5000, "pages": 3},
                     {"items": 5, "labels": 40}, {"items": 8, "labels": 3, "pages": 3}):
            with self.subTest(spec=spec):
                self.control("POST", "faults", {"path": path, "count": -1, "rows": spec})
                items, query = [], ""
                for _ in range(spec.get("pages", 1)):
                    status, doc, _ = self.call("GET", path + query)
                    self.assertEqual((status, doc["kind"]), (200, "ClusterList"))
                    items += doc["items"]
                    token = doc["metadata"].get("continue")
                    query = "?continue=" + token if token else ""
                self.assertEqual(query, "")
                self.control("DELETE", "faults")
                self.assertEqual(len({(i["metadata"]["namespace"], i["metadata"]["name"]) for i in items}),
                                 spec["items"])
                self.assertEqual(len({len(json.dumps(i, separators=(",", ":"))) for i in items}), 1)
                self.assertEqual({(i["apiVersion"], i["kind"]) for i in items}, {("cluster.x-k8s.io/v1beta2", "Cluster")})
                labels = [i["metadata"]["labels"] for i in items]
                self.assertTrue(all(l[release] for l in labels))
                if "labels" in spec:
                    self.assertEqual({(len(l), next(iter(l))) for l in labels}, {(spec["labels"], release)})
                else:
                    size = sum(len(json.dumps(i, separators=(",", ":"))) + 1 for i in items)
                    self.assertLess(abs(size - spec["bytes"]), spec["items"])

    def test_request_log_keeps_exact_bodies(self):
        start = self.control("GET", "requests")["next"]
        body = b'{"metadata":{"name":"logged"},"data":{"k":"v"}}'
        self.call("POST", "/api/v1/namespaces/default/configmaps?fieldManager=me", body)
        items = self.control("GET", "requests?since=%d" % start)["items"]
        self.assertEqual([(i["method"], i["path"], i["query"], i["body"], i["code"])
                          for i in items],
                         [("POST", "/api/v1/namespaces/default/configmaps", "fieldManager=me",
                           body.decode(), 201)])

    def test_percent_escaped_names(self):
        name = "a\u001b[31m\u202e b"
        self.control("POST", "objects", {"apiVersion": "v1", "kind": "ConfigMap",
                                         "metadata": {"name": name, "namespace": "default"}})
        path = "/api/v1/namespaces/default/configmaps/"
        status, doc, _ = self.call("GET", path + urllib.parse.quote(name, safe=""))
        self.assertEqual((status, doc["metadata"]["name"]), (200, name))
        status, doc, _ = self.call("GET", path + "no%20such")
        self.assertEqual((status, doc["message"]), (404, 'configmaps "no such" not found'))

    def test_chunked_request_body(self):
        ctx = ssl.create_default_context(cafile=self.ca.cert)
        conn = http.client.HTTPSConnection("127.0.0.1", self.inst.port, context=ctx, timeout=10)
        parts = [b'{"metadata":', b'{"name":"chunked"}}']
        conn.request("POST", "/api/v1/namespaces/default/configmaps", body=iter(parts),
                     encode_chunked=True, headers={"Authorization": "Bearer " +
                                                   self.inst.admin_token})
        resp = conn.getresponse()
        doc = json.loads(resp.read())
        conn.close()
        self.assertEqual((resp.status, doc["metadata"]["name"]), (201, "chunked"))

    def test_watch_and_table(self):
        path = "/apis/cluster.x-k8s.io/v1beta1/namespaces/default/clusters"
        _, listed, _ = self.call("GET", path)
        rv = listed["metadata"]["resourceVersion"]

        def later():
            time.sleep(0.2)
            self.call("POST", path, {"metadata": {"name": "w", "labels": {"a": "b"}}})
            self.call("DELETE", path + "/w")
        threading.Thread(target=later).start()
        status, _, resp = None, None, None
        ctx = ssl.create_default_context(cafile=self.ca.cert)
        conn = http.client.HTTPSConnection("127.0.0.1", self.inst.port, context=ctx, timeout=10)
        conn.request("GET", path + "?watch=true&labelSelector=a%3Db&timeoutSeconds=1&"
                     "resourceVersion=" + rv,
                     headers={"Authorization": "Bearer " + self.inst.admin_token})
        resp = conn.getresponse()
        events = [json.loads(line) for line in resp.read().splitlines() if line.strip()]
        conn.close()
        self.assertEqual([(e["type"], e["object"]["metadata"]["name"]) for e in events],
                         [("ADDED", "w"), ("DELETED", "w")])
        self.call("POST", path, {"metadata": {"name": "tab"}})
        _, tab, _ = self.call("GET", path, accept="application/json;as=Table;v=v1;g=meta.k8s.io")
        self.assertEqual(tab["kind"], "Table")
        self.assertEqual([c["name"] for c in tab["columnDefinitions"]],
                         ["Name", "Phase", "Version", "Age"])
        self.assertEqual(tab["rows"][0]["cells"][0], "tab")
        conn = http.client.HTTPSConnection("127.0.0.1", self.inst.port, context=ctx, timeout=10)
        conn.request("GET", path + "?watch=1&timeoutSeconds=1&resourceVersion=0", headers={
            "Authorization": "Bearer " + self.inst.admin_token,
            "Accept": "application/json;as=Table;v=v1;g=meta.k8s.io"})
        events = [json.loads(line) for line in conn.getresponse().read().splitlines() if line]
        conn.close()
        self.assertEqual([(e["type"], e["object"]["kind"], e["object"]["rows"][0]["cells"][0])
                          for e in events], [("ADDED", "Table", "tab")])
        status, doc, _ = self.call("GET", path + "?limit=x")
        self.assertEqual((status, doc["reason"]), (400, "BadRequest"))

    def test_scale_and_registration(self):
        self.control("POST", "resources", {"group": "example.com", "version": "v1",
                                           "kind": "Widget", "namespaced": False})
        status, doc, _ = self.call("POST", "/apis/example.com/v1/widgets",
                                   {"metadata": {"name": "w1"}})
        self.assertEqual((status, doc["kind"], doc["apiVersion"]),
                         (201, "Widget", "example.com/v1"))
        md = "/apis/cluster.x-k8s.io/v1beta1/namespaces/default/machinedeployments"
        self.call("POST", md, {"metadata": {"name": "md"}, "spec": {"replicas": 1}})
        status, scale, _ = self.call("PATCH", md + "/md/scale", {"spec": {"replicas": 4}},
                                     ctype="application/merge-patch+json")
        self.assertEqual((status, scale["kind"], scale["spec"]["replicas"]), (200, "Scale", 4))
        self.assertEqual(self.call("GET", md + "/md")[1]["spec"]["replicas"], 4)


if __name__ == "__main__":
    unittest.main()
