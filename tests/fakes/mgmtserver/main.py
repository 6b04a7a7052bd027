"""Command line of the emulated management server."""

import argparse
import json
import os
import secrets
import shutil
import stat
import sys

from fakehttp import StopSignals, parse_duration

from . import certs, deep_inventory, demo
from .server import Server


def parse_user(text):
    name, sep, password = text.partition(":")
    if not sep or not name:
        raise argparse.ArgumentTypeError("--user takes NAME:PASSWORD")
    return name, password


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(1, "%s: error: %s\n" % (self.prog, message))


def parse_args(argv):
    p = _Parser(prog="management-server",
                                description="Emulated management server for tests.")
    p.add_argument("--port-file", metavar="FILE",
                   help="write the port here once listening (the other files go beside it)")
    p.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0 picks one)")
    p.add_argument("--cert", choices=certs.MODES, default="self-signed",
                   help="the server certificate's trust case (default self-signed)")
    p.add_argument("--plain-http", action="store_true", help="serve plain HTTP, no TLS")
    p.add_argument("--unix-socket", metavar="PATH",
                   help="serve plain HTTP on a unix-domain socket at PATH as well")
    p.add_argument("--secure-cookie", action="store_true",
                   help="mark the session cookie Secure also over plain HTTP")
    p.add_argument("--demo", action="store_true", help="start with the demo inventory")
    p.add_argument("--deep", action="store_true",
                   help="add the deeper inventory of the inventory client (regions, zones, "
                        "groups, images); --vms then spreads over its zone clusters")
    p.add_argument("--vms", type=int, default=0, metavar="N",
                   help="add N virtual machines (benchmarks)")
    p.add_argument("--user", type=parse_user, action="append", metavar="NAME:PASSWORD",
                   help="an account that may log in (default admin:secret); repeatable")
    p.add_argument("--user-file", metavar="FILE",
                   help="accounts that may log in, one NAME:PASSWORD a line (keeps passwords "
                        "off the command line); beside --user")
    p.add_argument("--nodes", metavar="FILE",
                   help="with --demo: hold the node VMs of the supervisor emulator's nodes "
                        "file, following it while it changes")
    p.add_argument("--extension", action="append", default=[], metavar="KEY",
                   help="an extension key that may log in by certificate; repeatable")
    p.add_argument("--idle", type=parse_duration, default=1800.0,
                   help="a session ends after this long without a call (default 30m)")
    p.add_argument("--page-size", type=int, default=100,
                   help="objects per retrieval page when the client sets no maxObjects")
    p.add_argument("--task-step", type=parse_duration, default=0.05,
                   help="time between the steps of a task (default 50ms; 0: only when "
                        "the control API steps it)")
    p.add_argument("--verbose", action="store_true",
                   help="print one line per request on standard error")
    p.add_argument("--control-token", default=None,
                   help="token of the /_control/ API (random by default)")
    args = p.parse_args(argv)
    if args.vms < 0 or args.page_size < 1:
        p.error("--vms and --page-size take positive numbers")
    if args.nodes and not args.demo:
        p.error("--nodes needs --demo")
    if args.user_file:
        try:
            with open(args.user_file) as f:
                lines = [line.strip() for line in f if line.strip()]
            args.user = (args.user or []) + [parse_user(line) for line in lines]
        except OSError as e:
            p.error("cannot read %s: %s" % (args.user_file, e.strerror))
        except argparse.ArgumentTypeError:
            p.error("%s: every line takes NAME:PASSWORD" % args.user_file)
    return args


def write_atomic(path, text, mode=0o644):
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    args = parse_args(argv)
    users = dict(args.user or [("admin", "secret")])
    token = args.control_token or secrets.token_hex(16)
    server = Server(users=users, idle=args.idle, page_size=args.page_size,
                    task_interval=args.task_step, control_token=token,
                    extensions=args.extension)
    if args.deep:
        if args.demo:
            demo.demo(server.builder)
        deep_inventory.build(server, args.vms)
    elif args.demo:
        dc = demo.demo(server.builder)
        if args.vms:
            demo.bulk(server.builder, args.vms, dc)
        if args.nodes:
            demo.NodeMirror(server, dc, args.nodes)
    elif args.vms:
        demo.bulk(server.builder, args.vms)
    # A stop asked for while the certificates are made or the server starts
    # is taken once it serves, so the certificates' folder always goes.
    done = StopSignals()
    made = None
    try:
        if not args.plain_http:
            made = certs.make(args.cert)
        server.start(args.port, made["cert"] if made else None, made["key"] if made else None)
        server.secure_cookie = args.secure_cookie
        server.verbose = args.verbose
        if args.unix_socket:
            # A socket left by an earlier run goes; anything else there is an error.
            if os.path.exists(args.unix_socket) and stat.S_ISSOCK(
                    os.stat(args.unix_socket).st_mode):
                os.unlink(args.unix_socket)
            server.serve_unix(args.unix_socket)
    except (OSError, RuntimeError) as e:
        print("management-server: cannot start: %s" % e, file=sys.stderr)
        server.stop()
        if made:
            shutil.rmtree(made["folder"], ignore_errors=True)
        return 1
    info = {"port": server.port, "url": server.url, "controlToken": token,
            "users": [{"name": n, "password": p} for n, p in users.items()],
            "unixSocket": args.unix_socket}
    try:
        if args.port_file:
            base = args.port_file
            if made:
                with open(made["cert"]) as f:
                    pem = f.read()
                write_atomic(base + ".pem", pem)
                info["cert"] = base + ".pem"
                info["sha256"] = certs.thumbprint(pem, "sha256")
                info["sha1"] = certs.thumbprint(pem, "sha1")
                write_atomic(base + ".sha256", info["sha256"] + "\n")
                write_atomic(base + ".sha1", info["sha1"] + "\n")
                if made["ca"]:
                    with open(made["ca"]) as f:
                        write_atomic(base + ".ca.pem", f.read())
                    info["ca"] = base + ".ca.pem"
                if server.guest_files.listener:
                    write_atomic(base + ".guest.pem", server.guest_files.pem)
                    info["guestFiles"] = dict(server.guest_files.info(), cert=base + ".guest.pem")
            write_atomic(base + ".token", token + "\n", 0o600)
            write_atomic(base + ".json", json.dumps(info, indent=1) + "\n", 0o600)
            write_atomic(base, "%d\n" % server.port)
    except OSError as e:
        print("management-server: cannot write %s: %s" % (args.port_file, e.strerror),
              file=sys.stderr)
        server.stop()
        if made:
            shutil.rmtree(made["folder"], ignore_errors=True)
        return 1
    print("management-server: serving %s%s" % (
        server.url, ", port file " + args.port_file if args.port_file else ""), flush=True)
    done.wait()
    server.stop()
    if args.unix_socket:
        try:
            os.unlink(args.unix_socket)
        except OSError:
            pass
    if made:
        shutil.rmtree(made["folder"], ignore_errors=True)
    return 0
