import json
import time
import unittest

from emulator.conversion import format_duration, parse_duration
from emulator.registry import Registry
from emulator.store import Store

# The same health check in both forms.
HEALTH_V1BETA2 = {"enabled": True,
                  "checks": {"nodeStartupTimeoutSeconds": 1200,
                             "unhealthyNodeConditions": [
                                 {"type": "Ready", "status": "False", "timeoutSeconds": 300}]},
                  "remediation": {"triggerIf": {"unhealthyLessThanOrEqualTo": "40%"},
                                  "maxInFlight": 1}}
HEALTH_V1BETA1 = {"enable": True, "nodeStartupTimeout": "20m0s",
                  "unhealthyConditions": [{"type": "Ready", "status": "False", "timeout": "5m0s"}],
                  "maxUnhealthy": "40%", "remediation": {"maxInFlight": 1}}


def cluster(topology, name="c1"):
    return {"metadata": {"name": name, "namespace": "default"}, "spec": {"topology": topology}}


class ConversionTest(unittest.TestCase):
    def setUp(self):
        self.reg = Registry()
        self.store = Store(self.reg)
        self.clusters = self.reg.lookup("cluster.x-k8s.io", "v1beta2", "clusters")
        self.classes = self.reg.lookup("cluster.x-k8s.io", "v1beta2", "clusterclasses")
        self.mhcs = self.reg.lookup("cluster.x-k8s.io", "v1beta2", "machinehealthchecks")

    def topology(self, version, name="c1"):
        return self.store.get(self.clusters, version, "default", name)["spec"]["topology"]

    def test_durations(self):
        for seconds, text in [(0, "0s"), (59, "59s"), (300, "5m0s"), (1200, "20m0s"),
                              (3700, "1h1m40s"), (-90, "-1m30s")]:
            self.assertEqual(format_duration(seconds), text)
            self.assertEqual(parse_duration(text), seconds)
        for text, seconds in [("5m", 300), ("1.5h", 5400), ("90s", 90), ("1500ms", 1), ("0", 0)]:
            self.assertEqual(parse_duration(text), seconds, text)
        for bad in ["", "5", "m", "5x", "1h 2m", None, 30]:
            self.assertIsNone(parse_duration(bad), bad)

    def test_class_reference_between_versions(self):
        cases = [
            # written at, topology as written, v1beta2 view, v1beta1 view
            ("v1beta1", {"class": "cc", "version": "v1"},
             {"classRef": {"name": "cc"}, "version": "v1"}, {"class": "cc", "version": "v1"}),
            ("v1beta1", {"class": "cc", "classNamespace": "shared"},
             {"classRef": {"name": "cc", "namespace": "shared"}},
             {"class": "cc", "classNamespace": "shared"}),
            ("v1beta2", {"classRef": {"name": "cc", "namespace": "shared"}, "version": "v1"},
             {"classRef": {"name": "cc", "namespace": "shared"}, "version": "v1"},
             {"class": "cc", "version": "v1", "classNamespace": "shared"}),
            # the older field written at the current version, and both fields at once
            ("v1beta2", {"class": "old"}, {"classRef": {"name": "old"}}, {"class": "old"}),
            ("v1beta2", {"class": "old", "classRef": {"name": "new"}},
             {"classRef": {"name": "new"}}, {"class": "new"}),
        ]
        for i, (written, topo, v1beta2, v1beta1) in enumerate(cases):
            name = "c%d" % i
            self.store.create(self.clusters, written, "default", cluster(topo, name))
            self.assertEqual(self.topology("v1beta2", name), v1beta2, (written, topo))
            self.assertEqual(self.topology("v1beta1", name), v1beta1, (written, topo))
        listed = self.store.list(self.clusters, "v1beta2", "default")["items"]
        self.assertEqual(listed[0]["spec"]["topology"]["classRef"], {"name": "cc"})
        raw = json.loads(self.store.list(self.clusters, "v1beta2", "default", raw=True))
        self.assertEqual(raw["items"], listed)

    def test_health_checks_round_trip(self):
        topo = {"classRef": {"name": "cc"}, "version": "v1",
                "controlPlane": {"replicas": 1, "healthCheck": HEALTH_V1BETA2},
                "workers": {"machineDeployments": [
                    {"class": "w", "name": "np1", "healthCheck": {"enabled": False}}]}}
        self.store.create(self.clusters, "v1beta2", "default", cluster(topo))
        # Read back member for member, in the order written.
        self.assertEqual(json.dumps(self.topology("v1beta2")), json.dumps(topo))
        old = self.topology("v1beta1")
        self.assertEqual(old["controlPlane"]["machineHealthCheck"], HEALTH_V1BETA1)
        self.assertEqual(old["workers"]["machineDeployments"][0]["machineHealthCheck"],
                         {"enable": False})
        # A JSON patch at the current version applies to the current form.
        self.store.patch(self.clusters, "v1beta2", "default", "c1", "application/json-patch+json",
                         json.dumps([{"op": "replace", "path": "/spec/topology/controlPlane/"
                                      "healthCheck/checks/nodeStartupTimeoutSeconds",
                                      "value": 90}]).encode())
        self.assertEqual(self.topology("v1beta1")["controlPlane"]["machineHealthCheck"]
                         ["nodeStartupTimeout"], "1m30s")
        # A write at the older version reads back in the current form.
        obj = self.store.get(self.clusters, "v1beta1", "default", "c1")
        obj["spec"]["topology"]["controlPlane"]["machineHealthCheck"]["maxUnhealthy"] = 2
        self.store.update(self.clusters, "v1beta1", "default", "c1", obj)
        cp = self.topology("v1beta2")["controlPlane"]["healthCheck"]
        self.assertEqual(cp["remediation"], {"triggerIf": {"unhealthyLessThanOrEqualTo": 2},
                                             "maxInFlight": 1})
        self.assertEqual(cp["checks"]["nodeStartupTimeoutSeconds"], 90)

    def test_class_and_health_check_objects(self):
        cc = {"metadata": {"name": "cc", "namespace": "default"},
              "spec": {"infrastructure": {"templateRef": {"kind": "T", "name": "t"}},
                       "controlPlane": {"templateRef": {"kind": "K", "name": "k"},
                                        "healthCheck": {"checks": HEALTH_V1BETA2["checks"]}},
                       "workers": {"machineDeployments": [
                           {"class": "w", "healthCheck": {"remediation": {
                               "triggerIf": {"unhealthyInRange": "[1-3]"}}}}]}}}
        self.store.create(self.classes, "v1beta2", "default", cc)
        self.assertEqual(self.store.get(self.classes, "v1beta2", "default", "cc")["spec"],
                         cc["spec"])
        old = self.store.get(self.classes, "v1beta1", "default", "cc")["spec"]
        self.assertEqual(old["infrastructure"], {"ref": {"kind": "T", "name": "t"}})
        self.assertEqual(old["controlPlane"]["machineHealthCheck"],
                         {"nodeStartupTimeout": "20m0s",
                          "unhealthyConditions": HEALTH_V1BETA1["unhealthyConditions"]})
        self.assertEqual(old["workers"]["machineDeployments"][0]["machineHealthCheck"],
                         {"unhealthyRange": "[1-3]"})
        mhc = {"metadata": {"name": "m", "namespace": "default"},
               "spec": {"clusterName": "c1", "selector": {"matchLabels": {"a": "b"}},
                        "nodeStartupTimeout": "10m", "maxUnhealthy": 3,
                        "unhealthyConditions": [{"type": "Ready", "status": "Unknown",
                                                 "timeout": "1m"}]}}
        self.store.create(self.mhcs, "v1beta1", "default", mhc)
        ordered = {"clusterName": "c2", "checks": HEALTH_V1BETA2["checks"],
                   "remediation": HEALTH_V1BETA2["remediation"], "selector": {}}
        self.store.create(self.mhcs, "v1beta2", "default",
                          {"metadata": {"name": "m2", "namespace": "default"}, "spec": ordered})
        self.assertEqual(json.dumps(self.store.get(self.mhcs, "v1beta2", "default", "m2")["spec"]),
                         json.dumps(ordered))
        self.assertEqual(self.store.get(self.mhcs, "v1beta2", "default", "m")["spec"], {
            "clusterName": "c1", "selector": {"matchLabels": {"a": "b"}},
            "checks": {"nodeStartupTimeoutSeconds": 600, "unhealthyNodeConditions": [
                {"type": "Ready", "status": "Unknown", "timeoutSeconds": 60}]},
            "remediation": {"triggerIf": {"unhealthyLessThanOrEqualTo": 3}}})

    def test_watch_shows_the_version_asked_for(self):
        since = str(self.store.rv)
        self.store.create(self.clusters, "v1beta1", "default", cluster({"class": "cc"}))
        for version, want in [("v1beta1", {"class": "cc"}),
                              ("v1beta2", {"classRef": {"name": "cc"}})]:
            events = list(self.store.watch(self.clusters, version, "default", "", "", since,
                                           time.monotonic() + 0.1, lambda: False))
            self.assertEqual([e["object"]["spec"]["topology"] for e in events], [want])
            self.assertEqual(events[0]["object"]["apiVersion"], "cluster.x-k8s.io/" + version)


if __name__ == "__main__":
    unittest.main()
