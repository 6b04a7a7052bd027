import unittest

from emulator.controllers_test import EmulatorCase, cluster
from emulator.settle import Settler


class SettleTest(EmulatorCase):
    def test_a_request_after_a_write_finds_the_lifecycle_done(self):
        self.addCleanup(self.ctl.stop)
        clusters = self.reg.lookup("cluster.x-k8s.io", "v1beta1", "clusters")
        settle = Settler(self.ctl)
        ticks = []
        tick = self.ctl.tick
        self.ctl.tick = lambda: (ticks.append(1), tick())
        self.store.create(clusters, "v1beta1", "default", cluster("c1", "v1.30.1", pools=[("p", 2)]))
        settle()
        got = self.store.get(clusters, "v1beta2", "default", "c1")
        ready = {c["type"]: c["status"] for c in got["status"]["conditions"]}
        self.assertEqual((got["status"]["phase"], ready["Ready"]), ("Provisioned", "True"))
        self.assertIn(("default", "c1"), self.ctl.workloads)
        # Nothing changed since: the next request runs no step.
        done = len(ticks)
        settle()
        self.assertEqual(len(ticks), done)


if __name__ == "__main__":
    unittest.main()
