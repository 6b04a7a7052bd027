import json
import unittest

from emulator.controllers_test import EmulatorCase
from emulator.healthchecks import remediations_allowed

V = "v1beta2"
CHECK = {"checks": {"nodeStartupTimeoutSeconds": 600, "unhealthyNodeConditions": [
    {"type": "Ready", "status": "False", "timeoutSeconds": 300}]}}


class HealthChecksTest(EmulatorCase):
    def setUp(self):
        super().setUp()
        self.addCleanup(self.ctl.stop)
        reg = self.reg
        self.clusters = reg.lookup("cluster.x-k8s.io", V, "clusters")
        self.mhcs = reg.lookup("cluster.x-k8s.io", V, "machinehealthchecks")
        self.store.create(reg.lookup("cluster.x-k8s.io", V, "clusterclasses"), V, "default", {
            "metadata": {"name": "cc"},
            "spec": {"controlPlane": {"healthCheck": CHECK},
                     "workers": {"machineDeployments": [{"class": "with", "healthCheck": CHECK},
                                                        {"class": "without"}]}}})
        self.store.create(self.clusters, V, "default", {
            "metadata": {"name": "c1"},
            "spec": {"topology": {"classRef": {"name": "cc"}, "version": "v1.31.0",
                                  "controlPlane": {"replicas": 1},
                                  "workers": {"machineDeployments": [
                                      {"class": "with", "name": "a", "replicas": 1},
                                      {"class": "without", "name": "b", "replicas": 1}]}}}})

    def tick(self, n=12):
        for _ in range(n):
            self.ctl.tick()

    def checks(self):
        """{selected pool, or "cp"}: the v1beta2 spec of every health check of c1."""
        out = {}
        for m in self.store.list(self.mhcs, V, "default")["items"]:
            labels = m["spec"]["selector"]["matchLabels"]
            self.assertEqual(labels["cluster.x-k8s.io/cluster-name"], "c1")
            key = labels.get("topology.cluster.x-k8s.io/deployment-name", "cp")
            out[key] = {k: v for k, v in m["spec"].items() if k not in ("clusterName", "selector")}
            self.assertEqual(m["spec"]["clusterName"], "c1")
        return out

    def patch(self, ops):
        self.store.patch(self.clusters, V, "default", "c1", "application/json-patch+json",
                         json.dumps(ops).encode())
        self.tick(3)

    def test_checks_follow_the_topology_and_its_class(self):
        self.tick()
        # Nothing in the topology: the class's definitions, where it has one.
        self.assertEqual(self.checks(), {"cp": CHECK, "a": CHECK})
        cp = [m for m in self.store.list(self.mhcs, V, "default")["items"]
              if "cluster.x-k8s.io/control-plane" in m["spec"]["selector"]["matchLabels"]][0]
        self.assertEqual(cp["metadata"]["ownerReferences"][0]["kind"], "KubeadmControlPlane")
        self.assertEqual((cp["status"]["expectedMachines"], cp["status"]["currentHealthy"],
                          len(cp["status"]["targets"])), (1, 1, 1))
        own = {"enabled": True, "checks": {"nodeStartupTimeoutSeconds": 60},
               "remediation": {"triggerIf": {"unhealthyLessThanOrEqualTo": 2}}}
        pools = "/spec/topology/workers/machineDeployments/"
        self.patch([{"op": "add", "path": pools + "1/healthCheck", "value": own},
                    {"op": "add", "path": "/spec/topology/controlPlane/healthCheck",
                     "value": {"enabled": False}}])
        self.assertEqual(self.checks(), {"a": CHECK, "b": {k: own[k] for k in ("checks",
                                                                              "remediation")}})
        # Enabled without a definition anywhere: nothing to check with.
        self.patch([{"op": "replace", "path": pools + "1/healthCheck", "value": {"enabled": True}},
                    {"op": "remove", "path": "/spec/topology/controlPlane/healthCheck"}])
        self.assertEqual(sorted(self.checks()), ["a", "cp"])
        # A pool that goes takes its check with it.
        self.patch([{"op": "remove", "path": pools + "0"}])
        self.tick()
        self.assertEqual(sorted(self.checks()), ["cp"])

    def test_remediations_allowed(self):
        for limit, expected, unhealthy, want in [(None, 3, 1, 2), ("40%", 5, 1, 1), (2, 4, 3, 0),
                                                 ("x%", 3, 0, 0), ("100%", 0, 0, 0)]:
            self.assertEqual(remediations_allowed(limit, expected, unhealthy), want,
                             (limit, expected, unhealthy))


if __name__ == "__main__":
    unittest.main()
