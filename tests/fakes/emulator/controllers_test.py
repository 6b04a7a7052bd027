import base64
import shutil
import unittest

from emulator import errors
from emulator.certs import Authority
from emulator.controllers import Controllers
from emulator.server import Instance


def cluster(name, version, cp=1, pools=(("p", 2),)):
    return {"metadata": {"name": name, "namespace": "default"},
            "spec": {"topology": {"class": "c", "version": version,
                                  "controlPlane": {"replicas": cp},
                                  "workers": {"machineDeployments": [
                                      {"class": "w", "name": n, "replicas": r}
                                      for n, r in pools]}}}}


class EmulatorCase(unittest.TestCase):
    """An instance with its controllers, stepped by the test; one authority per class."""

    @classmethod
    def setUpClass(cls):
        cls.ca = Authority()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.ca.folder, ignore_errors=True)

    def setUp(self):
        self.inst = Instance("sup", self.ca)
        self.ctl = Controllers(self.inst, 0.01)
        self.reg = self.inst.registry
        self.store = self.inst.store


def seed_releases(case):
    """The fixture's clusters, machines and a few releases on an EmulatorCase."""
    case.clusters = case.reg.lookup("cluster.x-k8s.io", "v1beta1", "clusters")
    case.machines = case.reg.lookup("cluster.x-k8s.io", "v1beta1", "machines")
    krs = case.reg.lookup("kubernetes.halvex.com", "v1alpha1", "kubernetesreleases")
    for v in ("v1.30.1+b.1", "v1.31.0+b.1", "v1.29.0+b.1"):
        case.store.seed(krs, {"metadata": {"name": v.replace("+", "---")},
                              "spec": {"version": v}})


class ControllersTest(EmulatorCase):
    def setUp(self):
        super().setUp()
        seed_releases(self)

    def tearDown(self):
        self.ctl.stop()

    def get(self, name):
        return self.store.get(self.clusters, "v1beta1", "default", name)

    def condition(self, name, ctype):
        for c in self.get(name).get("status", {}).get("conditions", []):
            if c["type"] == ctype:
                return c
        return None

    def settle(self, done, limit=60):
        for n in range(limit):
            if done():
                return n
            self.ctl.tick()
        self.fail("not settled after %d ticks" % limit)

    def machine_versions(self, name):
        items = self.store.list(self.machines, "v1beta1", "default",
                                "cluster.x-k8s.io/cluster-name=" + name)["items"]
        return sorted(m["spec"]["version"] for m in items)

    def ready(self, name):
        c = self.condition(name, "Ready")
        return c is not None and c["status"] == "True"

    def test_lifecycle(self):
        self.store.create(self.clusters, "v1beta1", "default", cluster("c1", "v1.30.1+b.1"))
        phases = []
        def track():
            phases.append(self.get("c1").get("status", {}).get("phase"))
            return self.ready("c1")
        self.settle(track)
        self.assertEqual([p for i, p in enumerate(phases) if i == 0 or phases[i - 1] != p],
                         [None, "Pending", "Provisioning", "Provisioned"])
        self.assertEqual(self.machine_versions("c1"), ["v1.30.1+b.1"] * 3)
        self.assertEqual(self.condition("c1", "UpdatesAvailable")["message"], "[v1.31.0+b.1]")

        # the kubeconfig secret reaches a second instance that lists the machines as nodes
        secret = self.store.get(self.reg.lookup("", "v1", "secrets"), "v1", "default",
                                "c1-kubeconfig")
        text = base64.b64decode(secret["data"]["value"]).decode()
        w = self.ctl.workloads[("default", "c1")]
        self.assertIn('server: "%s"' % w.url, text)
        self.assertIn('name: "c1-admin@c1"', text)
        nodes = w.store.list(w.registry.lookup("", "v1", "nodes"), "v1", "")["items"]
        self.assertEqual(len(nodes), 3)

        # core packages: the bootstrap names them, and each install reports success
        self.ctl.tick()
        boot = self.store.get(self.reg.lookup("run.orrin.halvex.com", "v1alpha3",
                                              "clusterbootstraps"), "v1alpha3", "default", "c1")
        self.assertEqual(sorted(boot["spec"]), ["cni", "cpi", "csi", "dorv"])
        self.assertIn("providerRef", boot["spec"]["cni"]["valuesFrom"])
        where = [(self.inst, "default", "c1-dorv-controller"),
                 (w, "halvex-system-zel", "c1-mivost"), (w, "halvex-system-zel", "c1-pellora-csi"),
                 (w, "halvex-system-zel", "c1-pellora-cpi")]
        for inst, ns, name in where:
            with self.subTest(install=name):
                t = inst.registry.lookup("packaging.brisko.dev", "v1alpha1", "packageinstalls")
                pkgi = inst.store.get(t, "v1alpha1", ns, name)
                self.assertEqual(pkgi["status"]["conditions"][0]["type"], "ReconcileSucceeded")
        pkg = self.store.get(self.reg.lookup("data.packaging.brisko.dev", "v1alpha1", "packages"),
                             "v1alpha1", "default", boot["spec"]["dorv"]["refName"])
        self.assertEqual(pkg["spec"]["refName"], "dorv-controller.orrin.halvex.com")

        # upgrade and scale: machines roll to the new version, one at a time
        c = self.get("c1")
        c["spec"]["topology"]["version"] = "v1.31.0+b.1"
        c["spec"]["topology"]["workers"]["machineDeployments"][0]["replicas"] = 1
        self.store.update(self.clusters, "v1beta1", "default", "c1", c)
        self.ctl.tick()
        self.assertFalse(self.ready("c1"))
        self.assertEqual(self.condition("c1", "ControlPlaneAvailable")["status"], "False")
        self.assertEqual(w.version["gitVersion"], "v1.30.1+b.1")
        self.assertEqual(self.condition("c1", "Ready")["reason"], "RollingUpdateInProgress")
        self.settle(lambda: self.ready("c1") and
                    self.machine_versions("c1") == ["v1.31.0+b.1"] * 2)
        self.assertEqual(self.condition("c1", "UpdatesAvailable")["status"], "False")
        self.assertEqual([self.condition("c1", t)["status"] for t in
                          ("Available", "ControlPlaneAvailable", "ControlPlaneInitialized")],
                         ["True"] * 3)
        self.assertEqual(w.version["gitVersion"], "v1.31.0+b.1")
        self.assertEqual(self.get("c1")["metadata"]["labels"]["run.orrin.halvex.com/okr"],
                         "v1.31.0---b.1")

        # deletion drains machines over several ticks before the object goes
        self.store.delete(self.clusters, "v1beta1", "default", "c1")
        self.ctl.tick()
        self.assertEqual(self.get("c1")["status"]["phase"], "Deleting")

        def gone():
            try:
                self.get("c1")
                return False
            except errors.APIError as e:
                return e.code == 404
        self.assertGreaterEqual(self.settle(gone), 4)
        self.assertEqual(self.machine_versions("c1"), [])
        self.assertNotIn(("default", "c1"), self.ctl.workloads)

    def test_pool_name_that_cannot_name_a_deployment(self):
        # "Big" is a label value the topology takes, but no part of a deployment's name: the
        # Cluster says so, and the next Cluster still gets its machines.
        self.store.create(self.clusters, "v1beta1", "default",
                          cluster("c1", "v1.30.1+b.1", pools=(("Big", 1), ("p", 1))))
        self.store.create(self.clusters, "v1beta1", "default", cluster("c2", "v1.30.1+b.1"))
        self.settle(lambda: self.ready("c2"))
        self.settle(lambda: len(self.machine_versions("c1")) == 2)
        self.assertFalse(self.ready("c1"))
        c = self.condition("c1", "TopologyReconciled")
        self.assertEqual((c["status"], c["reason"]), ("False", "TopologyReconcileFailed"))
        self.assertTrue(c["message"].startswith('failed to create the MachineDeployment of "Big": '
                                                'MachineDeployment.cluster.x-k8s.io "c1-Big-'),
                        c["message"])

    def test_orrin_cluster_mirrors_its_cluster(self):
        okcs = self.reg.lookup("run.orrin.halvex.com", "v1alpha2", "orrinkubernetesclusters")
        self.store.create(okcs, "v1alpha2", "default", {
            "metadata": {"name": "o1"},
            "spec": {"topology": {"controlPlane": {"replicas": 1, "okr": {
                "reference": {"name": "v1.29.0---b.1"}}},
                "nodePools": [{"name": "np", "replicas": 2}]}}})

        def okc():
            return self.store.get(okcs, "v1alpha2", "default", "o1")
        self.settle(lambda: okc().get("status", {}).get("phase") == "running")
        status = okc()["status"]
        self.assertEqual((status["totalWorkerReplicas"], status["version"]), (2, "v1.29.0"))
        self.assertEqual(status["apiEndpoints"][0]["host"], "127.0.0.1")
        upd = [c for c in status["conditions"] if c["type"] == "UpdatesAvailable"][0]
        self.assertEqual(upd["message"], "[v1.30.1+b.1 v1.31.0+b.1]")
        self.assertEqual(self.get("o1")["metadata"]["labels"]["run.orrin.halvex.com/okr"],
                         "v1.29.0---b.1")
        self.store.delete(okcs, "v1alpha2", "default", "o1")
        self.ctl.tick()
        self.assertEqual(okc()["status"]["phase"], "deleting")

        def gone():
            try:
                okc()
                return False
            except errors.APIError:
                return True
        self.settle(gone)
        self.assertEqual(self.machine_versions("o1"), [])


if __name__ == "__main__":
    unittest.main()

    # What a tree of the cluster's objects is read from: references and owners.
    def test_references_and_owners_lead_from_the_cluster_to_every_machine(self):
        self.store.seed(self.clusters, cluster("wc", "v1.30.1+b.1", cp=1, pools=(("p", 3),)))
        self.settle(lambda: self.condition("wc", "Ready") and
                    self.condition("wc", "Ready")["status"] == "True")
        c = self.get("wc")
        def read(group, plural, name):
            t = self.reg.by_key(group, plural)
            return self.store.get(t, t.versions[0], "default", name)
        kcp = read("controlplane.cluster.x-k8s.io", "kubeadmcontrolplanes",
                   c["spec"]["controlPlaneRef"]["name"])
        self.assertEqual(read("infrastructure.cluster.x-k8s.io", "pelloraclusters",
                              c["spec"]["infrastructureRef"]["name"])["status"]["ready"], True)
        machines = self.store.list(self.machines, "v1beta1", "default")["items"]
        kinds = sorted(m["metadata"]["ownerReferences"][0]["kind"] for m in machines)
        self.assertEqual(kinds, ["KubeadmControlPlane"] + ["MachineSet"] * 3)
        for m in machines:
            owner = m["metadata"]["ownerReferences"][0]
            if owner["kind"] == "KubeadmControlPlane":
                self.assertEqual(owner["uid"], kcp["metadata"]["uid"])
            else:
                ms = read("cluster.x-k8s.io", "machinesets", owner["name"])
                self.assertEqual(ms["metadata"]["ownerReferences"][0]["kind"],
                                 "MachineDeployment")
                self.assertEqual(ms["status"]["readyReplicas"], 3)
            infra = read("infrastructure.cluster.x-k8s.io", "pelloramachines",
                         m["spec"]["infrastructureRef"]["name"])
            boot = read("bootstrap.cluster.x-k8s.io", "kubeadmconfigs",
                        m["spec"]["bootstrap"]["configRef"]["name"])
            for o in (infra, boot):
                self.assertEqual(o["metadata"]["ownerReferences"][0]["uid"],
                                 m["metadata"]["uid"])


class FleetTest(unittest.TestCase):
    def test_counts_spread_and_namespaces(self):
        from emulator import fleet
        objs = fleet.fleet("c", 7, 50, namespaces=3)
        by_kind = {}
        for o in objs:
            by_kind.setdefault(o["kind"], []).append(o)
        self.assertEqual(len(by_kind["Namespace"]), 3)
        self.assertEqual(len(by_kind["Cluster"]), 7)
        self.assertEqual(len(by_kind["Machine"]), 50)
        self.assertEqual(len(by_kind["PelloraMachine"]), 50)
        per_cluster = {}
        for m in by_kind["Machine"]:
            c = m["metadata"]["labels"]["cluster.x-k8s.io/cluster-name"]
            per_cluster[c] = per_cluster.get(c, 0) + 1
        self.assertEqual(sorted(per_cluster.values()), [7, 7, 7, 7, 7, 7, 8])
        for md in by_kind["MachineDeployment"]:
            name = md["metadata"]["labels"]["cluster.x-k8s.io/cluster-name"]
            self.assertEqual(md["spec"]["replicas"], per_cluster[name] - 3)
        self.assertEqual([o["metadata"]["name"] for o in fleet.fleet("big", 1, 4)
                          if o["kind"] == "Cluster"], ["big"])
