"""Command line of the emulated supervisor."""

import argparse
import base64
import json
import os
import secrets
import shutil
import subprocess
import sys

from fakehttp import StopSignals, parse_duration

from . import certs, kubeconfig, registry as registries, state as states
from .server import Instance


SETTLE_TICKS = 80


def parse_args(argv):
    p = argparse.ArgumentParser(prog="supervisor",
                                description="Emulated supervisor cluster for tests.")
    p.add_argument("--kubeconfig", required=True, help="kubeconfig file to write once listening")
    p.add_argument("--demo", action="store_true", help="start with demo workload clusters")
    p.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0 picks one)")
    p.add_argument("--speed", type=parse_duration, default=None,
                   help="controller step (50ms, 2s); default 100ms, 1s with --demo")
    p.add_argument("--context", default="supervisor", help="context and cluster name")
    p.add_argument("--namespace", default=None, help="namespace of the written contexts")
    p.add_argument("--token", default=None, help="bearer token of the admin user")
    p.add_argument("--control-token", default=None, help="token of the /_fake control API")
    p.add_argument("--user", action="append", default=[], metavar="NAME[:cert]",
                   help="write an extra user NAME (token, or client certificate with :cert) "
                        "and a context NAME@CONTEXT for it")
    p.add_argument("--resources", default=None,
                   help="JSON file with a list of extra resource registrations")
    p.add_argument("--no-controllers", action="store_true", help="run no scripted controllers")
    p.add_argument("--settle", action="store_true",
                   help="before serving a request, run the controllers until nothing changes")
    p.add_argument("--auth-info", action="store_true",
                   help="the supervisor too publishes kube-public/gravotel-info (workload "
                        "instances always do)")
    p.add_argument("--fleet", action="append", default=[], metavar="PREFIX:CLUSTERS:MACHINES",
                   help="add CLUSTERS running clusters named PREFIX-i with MACHINES machines in "
                        "all (PREFIX alone for one cluster); repeatable")
    p.add_argument("--state", default=None, metavar="FILE",
                   help="keep the objects in FILE: loaded at start (in place of the demo "
                        "content when it exists), written on every change and at exit")
    p.add_argument("--nodes-file", default=None, metavar="FILE",
                   help="keep the node VMs of the workload clusters in FILE (JSON), rewritten "
                        "on every change")
    p.add_argument("--node-key", default=None, metavar="FILE",
                   help="the PEM private key every cluster's node secret holds (made in FILE "
                        "when it is missing)")
    p.add_argument("--node-password-file", default=None, metavar="FILE",
                   help="the password every cluster's node secret holds, when FILE exists")
    args = p.parse_args(argv)
    from .fleet import parse
    try:
        args.fleet = [parse(f) for f in args.fleet]
    except ValueError:
        p.error("--fleet takes PREFIX:CLUSTERS:MACHINES")
    return args


def build_kubeconfig(inst, args):
    cfg = inst.kubeconfig(cluster_name=args.context, context_name=args.context,
                          namespace=args.namespace)
    for spec in args.user:
        name, _, form = spec.partition(":")
        if form == "cert":
            crt, key = inst.authority.issue("user-" + name, name)
            with open(crt, "rb") as f, open(key, "rb") as g:
                user = {"client-certificate-data": base64.b64encode(f.read()).decode(),
                        "client-key-data": base64.b64encode(g.read()).decode()}
        else:
            token = secrets.token_hex(16)
            inst.tokens[token] = (name, ["system:authenticated"])
            user = {"token": token}
        cfg["users"].append({"name": name, "user": user})
        ctx = {"cluster": args.context, "user": name}
        if args.namespace:
            ctx["namespace"] = args.namespace
        cfg["contexts"].append({"name": "%s@%s" % (name, args.context), "context": ctx})
    return cfg


def read_node_key(path):
    """The node key in `path`, made there (mode 0600) when the file is missing."""
    if not os.path.exists(path):
        from .nodevms import private_key_pem
        fd = os.open(path + ".tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(private_key_pem())
        os.replace(path + ".tmp", path)
    with open(path) as f:
        return f.read()


def main(argv):
    args = parse_args(argv)
    speed = args.speed if args.speed is not None else (1.0 if args.demo else 0.1)
    # A stop asked for while the emulator starts is taken once it serves, so the
    # authority's folder always goes.
    done = StopSignals()
    authority = certs.Authority()
    inst = Instance(args.context, authority)
    inst.nodes_file = args.nodes_file
    inst.node_key = inst.node_password = None
    try:
        if args.node_key:
            inst.node_key = read_node_key(args.node_key)
        if args.node_password_file and os.path.exists(args.node_password_file):
            with open(args.node_password_file) as f:
                inst.node_password = f.read().strip() or None
    except (OSError, subprocess.CalledProcessError) as e:
        print("supervisor: cannot read the node credentials: %s" % e, file=sys.stderr)
        shutil.rmtree(authority.folder, ignore_errors=True)
        return 1
    if args.token:
        inst.tokens.pop(inst.admin_token)
        inst.admin_token = args.token
        inst.tokens[args.token] = ("admin", ["system:masters", "system:authenticated"])
    if args.control_token:
        inst.control_token = args.control_token
    if args.resources:
        try:
            with open(args.resources) as f:
                for d in json.load(f):
                    inst.registry.add(registries.from_description(d))
        except (OSError, ValueError, KeyError) as e:
            print("supervisor: cannot read %s: %s" % (args.resources, e), file=sys.stderr)
            shutil.rmtree(authority.folder, ignore_errors=True)
            return 1
    try:
        inst.start(args.port)
    except OSError as e:
        print("supervisor: cannot listen on port %d: %s" % (args.port, e), file=sys.stderr)
        shutil.rmtree(authority.folder, ignore_errors=True)
        return 1
    crds = inst.registry.lookup("apiextensions.k8s.io", "v1", "customresourcedefinitions")
    for crd in registries.contract_crds(inst.registry):
        inst.store.seed(crds, crd)
    saved = None
    if args.state:
        try:
            saved = states.read(args.state)
        except (OSError, ValueError) as e:
            print("supervisor: cannot read state %s: %s" % (args.state, e), file=sys.stderr)
            inst.stop()
            shutil.rmtree(authority.folder, ignore_errors=True)
            return 1
    ctl = None
    if not args.no_controllers:
        from .controllers import Controllers
        ctl = Controllers(inst, speed)
    if saved is not None:
        states.load(saved, inst, ctl)
        if args.demo:
            from .demo import add_classes
            add_classes(inst)
        if ctl is not None:
            # Time passed while the emulator was down: what was under way has moved on.
            for _ in range(SETTLE_TICKS):
                ctl.tick()
    elif args.demo and ctl is not None:
        from .demo import populate
        populate(inst, ctl)
    if args.fleet:
        from . import fleet
        for prefix, clusters, machines in args.fleet:
            fleet.seed(inst, fleet.fleet(prefix, clusters, machines))
    if args.auth_info:
        inst.publish_auth_info()
    if ctl is not None:
        if args.settle:
            from .settle import Settler
            inst.before_request = Settler(ctl)
            for w in ctl.workloads.values():
                w.before_request = inst.before_request
        ctl.start()
    saver = None
    if args.state:
        saver = states.Saver(args.state, inst, ctl)
        saver.start()
    try:
        kubeconfig.write_atomic(args.kubeconfig,
                                kubeconfig.to_yaml(build_kubeconfig(inst, args)))
    except OSError as e:
        print("supervisor: cannot write %s: %s" % (args.kubeconfig, e.strerror), file=sys.stderr)
        if saver:
            saver.stop()
        if ctl:
            ctl.stop()
        inst.stop()
        shutil.rmtree(authority.folder, ignore_errors=True)
        return 1
    print("supervisor: serving %s, kubeconfig %s" % (inst.url, args.kubeconfig), flush=True)
    done.wait()
    if saver:
        saver.stop()
    if ctl:
        ctl.stop()
    inst.stop()
    shutil.rmtree(authority.folder, ignore_errors=True)
    return 0
