"""Settling on demand: before a request is served, the controllers run until the objects stop
changing, so every read finds the work of the writes before it done. Tests use it to run
commands that wait for the cluster lifecycle without waiting themselves."""

import threading

# A bound on the steps before one request; a settled demo takes a few dozen after a change.
LIMIT = 400


class Settler:
    def __init__(self, ctl):
        self.ctl = ctl
        self.lock = threading.Lock()
        self.settled = None

    def _mark(self):
        ctl = self.ctl
        return (ctl.inst.store.rv,) + tuple((k, w.store.rv) for k, w in list(ctl.workloads.items()))

    def __call__(self):
        with self.lock:
            for _ in range(LIMIT):
                before = self._mark()
                if before == self.settled:
                    return
                self.ctl.tick()
                if self._mark() == before:
                    self.settled = before
                    return
