"""A user's session on the supervisor emulator: the emulator in a private folder,
a private home whose client configuration makes it the active context, and
the plug-in run as a fresh process with what it cost.

    with Session(CLUSTER_BINARY, ["--demo", "--speed", "20ms"]) as s:
        run = s.cluster(["list", "-A"])          # Run: status, out, err, wall, cpu, peak_kib
        cluster = s.get_object("cluster.x-k8s.io/v1beta2", "clusters", "team-a", "prod-1")
        sent = s.requests()                      # every instance's request log since the last clear
"""

import base64
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SUPERVISOR = os.path.join(TOP, "tests", "fakes", "supervisor")


# A VM class that fits the demo's cluster class, for the namespace team-a.
VM_CLASS = {"apiVersion": "kelvoro.halvex.com/v1alpha2", "kind": "VirtualMachineClass",
            "metadata": {"name": "best-effort-medium", "namespace": "team-a"},
            "spec": {"hardware": {"cpus": 2, "memory": "8Gi"}}}


def cluster_manifest(name, version):
    """A ClusterClass-based Cluster in team-a: one control-plane machine, one pool np-1 of one."""
    return """apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata:
  name: %s
  namespace: team-a
spec:
  topology:
    classRef:
      name: orrin-cluster-class
    version: %s
    variables:
      - name: vmClass
        value: best-effort-medium
    controlPlane:
      replicas: 1
    workers:
      machineDeployments:
        - class: node-pool
          name: np-1
          replicas: 1
""" % (name, version)


class Failed(Exception):
    """A check of a session that did not hold."""


def expect(cond, what):
    if not cond:
        raise Failed(what)


def run(main):
    """Runs a session script: its status, or 1 with the check that failed."""
    try:
        sys.exit(main())
    except Failed as f:
        print("FAIL %s" % f)
        sys.exit(1)


class Run:
    def __init__(self, status, out, err, wall, cpu, peak_kib):
        self.status, self.out, self.err = status, out, err
        self.wall, self.cpu, self.peak_kib = wall, cpu, peak_kib


def _quoted(text, key, after=0):
    """The JSON-quoted value of the first `key:` line at or after `after`."""
    at = text.find(key + ': "', after)
    if at < 0:
        return ""
    at += len(key) + 3
    return json.loads('"' + text[at:text.index('"', at)] + '"')


class Session:
    def __init__(self, binary, emulator_args):
        self.binary = binary
        self.dir = tempfile.mkdtemp(prefix="qel-session-")
        self.kubeconfig = os.path.join(self.dir, "kubeconfig")
        self.log = open(os.path.join(self.dir, "supervisor.log"), "w")
        self.proc = subprocess.Popen(
            [sys.executable, SUPERVISOR, "--kubeconfig", self.kubeconfig] + emulator_args,
            stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 120
        while not os.path.exists(self.kubeconfig):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("the supervisor emulator did not start")
            time.sleep(0.02)
        with open(self.kubeconfig) as f:
            text = f.read()
        self.server = _quoted(text, "server")
        ca = base64.b64decode(_quoted(text, "certificate-authority-data"))
        self.tls = ssl.create_default_context(cadata=ca.decode())
        self.tls.check_hostname = False
        self.admin_token = _quoted(text, "token", text.find('name: "admin"'))
        self.control_token = _quoted(text, "token", text.find('name: "fake-control"'))
        self.home = os.path.join(self.dir, "home")
        cfg = os.path.join(self.home, ".config", "qel", "config.yaml")
        os.makedirs(os.path.dirname(cfg))
        with open(cfg, "w") as f:
            f.write("contexts:\n  - name: sup\n    contextType: kubernetes\n"
                    "    clusterOpts:\n      endpoint: %s\n      path: %s\n"
                    "      context: supervisor\ncurrentContext:\n  kubernetes: sup\n"
                    % (self.server, self.kubeconfig))
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "KUBECONFIG": self.kubeconfig,
                    "NO_COLOR": "1"}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def cluster(self, args, stdin=subprocess.DEVNULL):
        """The plug-in as a fresh process: its status, output, wall and CPU seconds, peak memory."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            start = time.monotonic()
            proc = subprocess.Popen([self.binary] + args, env=self.env, cwd=self.dir,
                                    stdin=stdin, stdout=out, stderr=err)
            _, status, usage = os.wait4(proc.pid, 0)
            wall = time.monotonic() - start
            out.seek(0)
            err.seek(0)
            return Run(os.waitstatus_to_exitcode(status), out.read().decode(), err.read().decode(),
                       wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss)

    def _call(self, method, path, token, body=None, server=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request((server or self.server) + path, data=data, method=method)
        req.add_header("Authorization", "Bearer " + token)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req, context=self.tls, timeout=30) as resp:
                text = resp.read()
        except urllib.error.HTTPError as e:
            if e.code == 404:
                return None
            raise
        return json.loads(text) if text else None

    def control(self, method, path, body=None, server=None):
        return self._call(method, "/_fake/" + path, self.control_token, body, server)

    def get_object(self, api_version, plural, namespace, name):
        """The object as the emulator holds it, or None."""
        base = "/api/" if "/" not in api_version else "/apis/"
        return self._call("GET", "%s%s/namespaces/%s/%s/%s" % (base, api_version, namespace, plural, name),
                          self.admin_token)

    def _servers(self):
        return [None] + [w["server"] for w in self.control("GET", "workloads")["items"]]

    def clear_requests(self):
        """Clears the request logs of the supervisor and of every workload cluster."""
        for server in self._servers():
            self.control("DELETE", "requests", server=server)

    def requests(self):
        """The requests logged since the last clear, the supervisor's and every workload
        cluster's, each with the "server" it reached (None for the supervisor)."""
        out = []
        for server in self._servers():
            for item in self.control("GET", "requests", server=server)["items"]:
                item["server"] = server
                out.append(item)
        return out
