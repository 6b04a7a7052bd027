#!/usr/bin/env python3
"""Answers without end: what a fresh process holds when a server never stops sending.

    run_bench.py CLUSTER_BINARY SOAP_PROBE [--runs N] [--only CASE,...]

--only runs the named groups of cases alone (all of them by default): endless (1 to 3), wide (4),
parsed (5 to 7), rows (8), labels (9), tags (10 and 11).

Each case runs N times as a fresh process against a fake server that streams without end,
and must end with status 1 and its one error line; it prints the median wall time and the
peak memory (RSS of the whole process), beside the limit that stopped it:
1. `cluster list -A` on the supervisor emulator whose Cluster list never ends (distinct items,
   in chunks, then under a Content-Length of 10^15): the list's item limit stops it.
2. `cluster get` whose Cluster answer never ends: the object limit stops it (the body is held).
3. `soap-probe about` whose SOAP reply never ends: the body limit stops it (held).
4. `cluster list -A` (table, -o json, -o yaml) over 200 clusters, one with a 16 MiB name: the
   table pads every row to that name, so its output is far larger than the answer (3 GiB); the
   goal is a peak of at most 6 times the answer, whatever the output's size (the rows are
   written as they are laid out). JSON and YAML hold the document and its text: at most 8
   times. The table is read as it comes (never held) and checked: every cluster in one row,
   the rows alike wide. kubectl meets the same list in each form, watched as the peers above.
A run that ends any other way fails the benchmark (status 1).

Then the largest answers the limits let through, in the shapes that take the most memory once
parsed, each run at least 5 times as a fresh process, with its wall time and peak memory (best
and median) beside the goal of 4 times the body limit:
5. `cluster get` whose Cluster just fits the object limit (and the document limit), its annotations
   tiny members or an array of zeros (the answer is taken: status 0).
6. `cluster list -A` whose one Cluster item just fits the object limit, in the same shapes.
7. `cluster node-pool list` whose list of machine deployments, held whole, is a body at the body
   limit of zeros: the document limit stops it (status 1).
8. `cluster list -A` (table, -o json, -o yaml) over one list of 2^20 Clusters (the item limit),
   535.8 MB (just under the body limit) of table fields, whole and over three pages: every row
   checked once, then the peak of each form against its goal of 2 GiB.
9. `cluster list -A` (table, -o json, -o yaml) over one list of 50,000 Clusters of 500 short
   labels each (458 MB) and one of 100,000 Clusters of 180 (339 MB): every row and label checked
   once, then the peak of each form against the same goal.

Then complete SOAP replies under the body limit whose bulk is one start tag, each run at least 5
times as a fresh process beside the same goal: `soap-probe about` must end with status 1 and the
one line naming the tokenizer's bound on what one start tag carries:
10. 41 million attributes;
11. 22.5 million namespace declarations.

The peers meet the same servers in the same run: kubectl for the two Kubernetes answers and
curl for the SOAP reply, each watched until it ends, holds more than PEER_CAP or has run
PEER_SECONDS (a peer without a limit is stopped there and shown as still running). A missing
peer fails the benchmark.
"""
import contextlib
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
import benchlib  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.TOP, "tests", "cluster"))
from user_session import Session  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.TOP, "tests", "fakes"))
import fakehttp  # noqa: E402

MIB = 1 << 20
BODY_LIMIT = 512 * MIB    # http::kMaxBodyBytes
ITEM_LIMIT = 1 << 20      # client::kMaxListItems
OBJECT_LIMIT = 32 * MIB   # kube::kMaxObjectBytes
DOCUMENT_LIMIT = 512 * MIB  # kube::kMaxDocumentBytes
PEAK_GOAL = 4 * BODY_LIMIT  # the most a parsed answer may hold at its peak
PEER_CAP = 2048 * MIB     # a peer holding more is stopped: it has no limit of its own below it
PEER_SECONDS = 20
CLUSTERS = "/apis/cluster.x-k8s.io/v1beta2/clusters"
BIG = "/apis/cluster.x-k8s.io/v1beta2/namespaces/fleet-0/clusters/big"


def measure(name, argv, env, cwd, want, limit, runs):
    """Runs argv `runs` times; Failed unless each ends with status 1 and the one line `want`."""
    walls, peak = [], 0
    for _ in range(runs):
        with tempfile.TemporaryFile(mode="w+") as err:
            wall, _, kib, status = benchlib.fresh(argv, env=env, cwd=cwd, stderr=err)
            err.seek(0)
            text = err.read()
        if status != 1 or text.count("\n") != 1 or not text.rstrip("\n").endswith(want):
            raise benchlib.Failed("%s: status %d, %r (want status 1 and one line ending %r)"
                                  % (name, status, text[-300:], want))
        walls.append(wall)
        peak = max(peak, kib)
    print("  %-46s %6.2f s   peak %7.1f MiB   (%s)" % (name, statistics.median(walls), peak / 1024.0, limit))
    return peak


def rss_kib(pid):
    """The resident set of a live process, in KiB (0 once it is gone)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def peer(name, argv, env=None, cwd=None):
    """Runs a peer against the same endless answer and watches it: how it ended (its status,
    or stopped at the memory cap or the time limit), its wall time and its peak RSS."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    peak, how = 0, None
    while proc.poll() is None:
        peak = max(peak, rss_kib(proc.pid))
        wall = time.monotonic() - start
        if peak * 1024 > PEER_CAP or wall > PEER_SECONDS:
            how = "still running, stopped at %s" % ("the memory cap" if peak * 1024 > PEER_CAP else
                                                     "%d s" % PEER_SECONDS)
            proc.send_signal(signal.SIGKILL)
            break
        time.sleep(0.05)
    proc.wait()
    wall = time.monotonic() - start
    if how is None:
        how = "ended with status %d" % proc.returncode
    print("  %-46s %6.2f s   peak %7.1f MiB   (%s)" % (name, wall, peak / 1024.0, how))
    return peak


def taken(name, argv, env, cwd, status_want, want, runs):
    """Runs argv at least 5 times; Failed unless each ends with `status_want` (and, for 1, the
    one line `want`). Prints wall and peak, best and median, against PEAK_GOAL; the worst peak."""
    walls, peaks = [], []
    for _ in range(max(runs, benchlib.ROUNDS)):
        with tempfile.TemporaryFile(mode="w+") as err:
            wall, _, kib, status = benchlib.fresh(argv, env=env, cwd=cwd, stderr=err)
            err.seek(0)
            text = err.read()
        if status != status_want or (status == 1 and (text.count("\n") != 1 or not text.rstrip("\n").endswith(want))):
            raise benchlib.Failed("%s: status %d, %r (want status %d%s)" % (
                name, status, text[-300:], status_want, ", one line ending %r" % want if status_want == 1 else ""))
        walls.append(wall)
        peaks.append(kib / 1024.0)
    worst = max(peaks)
    print("  %-46s wall %.2f s best, %.2f s median; peak %.1f MiB best, %.1f MiB median, %.1f MiB worst (%s)"
          % (name, min(walls), statistics.median(walls), min(peaks), statistics.median(peaks), worst,
             "goal %d MiB: %s" % (PEAK_GOAL // MIB, "met" if worst * MIB <= PEAK_GOAL else "not met")))
    return worst * 1024


def parsed_answers(s, cluster, kubectl, runs):
    """The largest answers the limits let through, in the shapes that cost the most once parsed,
    and kubectl on each."""
    obj = {"apiVersion": "cluster.x-k8s.io/v1beta2", "kind": "Cluster", "metadata": {"name": "big",
                                                                                        "namespace": "fleet-0"}}
    deployments = "/apis/cluster.x-k8s.io/v1beta2/namespaces/fleet-0/machinedeployments"
    cases = [
        ("cluster get, a Cluster of tiny members", BIG, "members", False, OBJECT_LIMIT,
         ["get", "big", "-n", "fleet-0"], ["clusters.cluster.x-k8s.io", "big", "-n", "fleet-0"], 0, ""),
        # Zeros of the whole object limit would take just past the document limit (16 bytes a zero,
        # and the parser's stack beside them): a MiB less is about the most of them let through.
        ("cluster get, a Cluster of an array of zeros", BIG, "zeros", False, OBJECT_LIMIT - MIB,
         ["get", "big", "-n", "fleet-0"], ["clusters.cluster.x-k8s.io", "big", "-n", "fleet-0"], 0, ""),
        ("cluster list -A, one item of tiny members", CLUSTERS, "members", True, OBJECT_LIMIT,
         ["list", "-A"], ["clusters.cluster.x-k8s.io", "-A"], 0, ""),
        ("cluster list -A, one item of an array of zeros", CLUSTERS, "zeros", True, OBJECT_LIMIT,
         ["list", "-A"], ["clusters.cluster.x-k8s.io", "-A"], 0, ""),
        ("cluster node-pool list, a held list of zeros", deployments, "zeros", True, BODY_LIMIT,
         ["node-pool", "list", "big", "-n", "fleet-0"], ["machinedeployments.cluster.x-k8s.io", "-n", "fleet-0"],
         1, "error retrieving node pools"),
    ]
    print("the largest answers let through (%d MiB an object, %d MiB a document), goal: a peak of %d MiB at most"
          % (OBJECT_LIMIT // MIB, DOCUMENT_LIMIT // MIB, PEAK_GOAL // MIB))
    for name, path, shape, as_list, size, args, kargs, status, want in cases:
        # An item of a list takes the whole answer less the list around it.
        s.control("DELETE", "faults")
        s.control("POST", "faults", {"path": path, "count": -1, "big": {"object": obj, "shape": shape,
                                                                         "bytes": size, "list": as_list}})
        ours = taken(name, [cluster] + args, s.env, s.dir, status, want, runs)
        theirs = peer("kubectl get, the same answer", [kubectl, "get"] + kargs, s.env, s.dir)
        print("  ours / peer peak: %.2f" % (ours / max(theirs, 1)))
        s.control("DELETE", "faults")


def endless_answers(args, cluster, probe, kubectl, curl):
    """Cases 1 to 3: answers without end, each beside its peer."""
    with Session(cluster, ["--no-controllers", "--fleet", "big:1:1"]) as s:
        for form in ("chunked", "length"):
            s.control("POST", "faults", {"path": CLUSTERS, "endless": form, "count": -1})
            ours = measure("cluster list -A, endless list (%s)" % form, [cluster, "list", "-A"], s.env, s.dir,
                           "the list holds more than %d items" % ITEM_LIMIT, "item limit", args.runs)
            theirs = peer("kubectl get clusters -A, the same list", [kubectl, "get", "clusters.cluster.x-k8s.io",
                          "-A"], s.env, s.dir)
            print("  ours / peer peak: %.2f" % (ours / max(theirs, 1)))
            s.control("DELETE", "faults")
        s.control("POST", "faults", {"path": BIG, "endless": "length", "count": -1})
        peak = measure("cluster get, endless answer (length)", [cluster, "get", "big", "-n", "fleet-0"], s.env, s.dir,
                       "body exceeds %d bytes" % OBJECT_LIMIT, "object limit", args.runs)
        print("  peak / object limit: %.2f" % (peak * 1024.0 / OBJECT_LIMIT))
        theirs = peer("kubectl get cluster big, the same answer", [kubectl, "get", "clusters.cluster.x-k8s.io",
                      "big", "-n", "fleet-0"], s.env, s.dir)
        print("  ours / peer peak: %.2f" % (peak / max(theirs, 1)))
    with fakehttp.endless_soap_server() as url:
        peak = measure("soap-probe about, reply without end", [probe, "--url", url, "about"], None, None,
                       "body exceeds %d bytes" % BODY_LIMIT, "body limit", args.runs)
        print("  peak / body limit: %.2f" % (peak * 1024.0 / BODY_LIMIT))
        # curl writes the reply out rather than holding it; --max-filesize is its limit.
        theirs = peer("curl --max-filesize 512M, the same reply", [curl, "-s", "-o", os.devnull, "--max-filesize",
                      str(BODY_LIMIT), "-H", "Content-Type: text/xml", "-d", "<x/>", url])
        print("  ours / peer peak: %.2f" % (peak / max(theirs, 1)))


def parsed_cases(args, cluster, kubectl):
    """Cases 5 to 7 on a supervisor emulator of their own."""
    with Session(cluster, ["--no-controllers", "--fleet", "big:1:1"]) as s:
        parsed_answers(s, cluster, kubectl, args.runs)


# Each group of cases: its name for --only, the peers it needs, and what runs it with
# (args, the cluster binary, the probe, the peers' paths by name).
CASES = [
    ("endless", ("kubectl", "curl"), lambda a, c, p, peers: endless_answers(a, c, p, peers["kubectl"], peers["curl"])),
    ("parsed", ("kubectl",), lambda a, c, p, peers: parsed_cases(a, c, peers["kubectl"])),
    ("tags", ("curl",), lambda a, c, p, peers: wide_tags(p, peers["curl"], a.runs)),
    ("wide", ("kubectl",), lambda a, c, p, peers: wide_table(a, c, peers["kubectl"])),
    ("rows", ("kubectl",), lambda a, c, p, peers: table_rows(a, c, peers["kubectl"])),
    ("labels", ("kubectl",), lambda a, c, p, peers: labelled_rows(a, c, peers["kubectl"])),
]


def body(args):
    cluster, probe = os.path.abspath(args.binary), os.path.abspath(args.soap_probe)
    names = [n for n, _, _ in CASES]
    only = args.only.split(",") if args.only else names
    unknown = [n for n in only if n not in names]
    if unknown:
        raise benchlib.Failed("no case named %s (the cases: %s)" % (", ".join(unknown), ", ".join(names)))
    chosen = [c for c in CASES if c[0] in only]
    peers = {p: benchlib.need(p, p) for _, needs, _ in chosen for p in needs}
    print("runs per case: %d; the limits: %d MiB a body, %d items a streamed list"
          % (args.runs, BODY_LIMIT // MIB, ITEM_LIMIT))
    for _, _, run in chosen:
        run(args, cluster, probe, peers)


MAX_TAG_ATTRS = 1 << 20   # xml::Decoder::kMaxAttrs


class _WideTagSoap(fakehttp.Handler):
    """Answers every POST with the server's one complete SOAP reply: a head, a piece repeated
    `count` times inside the ServiceContent's start tag, and a tail, under a Content-Length."""

    def do_POST(self):
        self.read_body()
        head, piece, count, tail = self.server.reply
        self.send_response(200)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(head) + len(piece) * count + len(tail)))
        self.end_headers()
        per = max(1, MIB // len(piece))
        block = piece * per
        try:
            with self.corked():
                self.wfile.write(head)
                for _ in range(count // per):
                    self.wfile.write(block)
                self.wfile.write(piece * (count % per))
                self.wfile.write(tail)
        except OSError:
            pass
        self.close_connection = True


@contextlib.contextmanager
def wide_tag_server(piece, count):
    """A plain-HTTP loopback server of one complete reply whose returnval start tag holds PIECE
    COUNT times; yields its endpoint URL and the reply's size."""
    import threading
    head = (b'<?xml version="1.0"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/">'
            b'<soapenv:Body><RetrieveServiceContentResponse xmlns="urn:tarn25"><returnval')
    tail = (b'><about><name>wide</name><apiVersion>8.0.3.0</apiVersion></about></returnval>'
            b'</RetrieveServiceContentResponse></soapenv:Body></soapenv:Envelope>')
    server = fakehttp.Listener(("127.0.0.1", 0), _WideTagSoap, None, None)
    server.reply = (head, piece, count, tail)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield "http://127.0.0.1:%d/sdk" % server.server_address[1], len(head) + len(piece) * count + len(tail)
    finally:
        server.shutdown()
        server.server_close()


def wide_tags(probe, curl, runs):
    """`soap-probe about` against complete replies whose bulk is one start tag, beside curl."""
    cases = [("41 M attributes", b' x="1234567"', 41000000),
             ("22.5 M namespace declarations", b' xmlns:p="urn:p:012345"', 22500000)]
    want = "element <returnval> has more than %d attributes" % MAX_TAG_ATTRS
    print("complete replies whose bulk is one start tag (at most %d attributes a tag), goal: a peak of %d MiB "
          "at most" % (MAX_TAG_ATTRS, PEAK_GOAL // MIB))
    for name, piece, count in cases:
        with wide_tag_server(piece, count) as (url, size):
            if size > BODY_LIMIT:
                raise benchlib.Failed("%s: the reply of %d bytes is over the body limit" % (name, size))
            label = "soap-probe about, %s (%.0f MiB)" % (name, size / MIB)
            ours = taken(label, [probe, "--url", url, "about"], None, None, 1, want, runs)
            theirs = peer("curl, the same reply", [curl, "-s", "-o", os.devnull, "--max-filesize", str(BODY_LIMIT),
                          "-H", "Content-Type: text/xml", "-d", "<x/>", url])
            print("  ours / peer peak: %.2f" % (ours / max(theirs, 1)))



WIDE_CLUSTERS = 200
WIDE_NAME_MIB = 16


def wide_name():
    return ("moltrix" * ((WIDE_NAME_MIB * MIB) // 7 + 1))[:WIDE_NAME_MIB * MIB]


def stream_rows(argv, env, cwd):
    """The lines argv writes, read as they come: (length, first blank-separated words) of each,
    a word over 64 bytes shown by its length. Failed unless it ends with status 0."""
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    rows, part = [], b""

    def words(line):
        return tuple(w if len(w) <= 64 else b"<%d bytes>" % len(w) for w in line.split()[:3])

    for chunk in iter(lambda: proc.stdout.read(1 << 20), b""):
        lines = (part + chunk).split(b"\n")
        part = lines.pop()
        rows += [(len(l), words(l)) for l in lines]
    if proc.wait() != 0:
        raise benchlib.Failed("%s: exit status %d" % (" ".join(argv[1:]), proc.returncode))
    if part:
        rows.append((len(part), words(part)))
    return rows


def list_runs(cluster, forms, runs, env, cwd):
    """`cluster list -A` with each form's flags (forms[i][1]) as a fresh process, `runs` rounds,
    the forms taking turns (in reverse every other round): the wall times and peaks (bytes) of
    each. Failed unless every run ends with status 0."""
    walls, peaks = [[] for _ in forms], [[] for _ in forms]
    for round_ in range(runs):
        order = list(range(len(forms)))
        if round_ % 2:
            order.reverse()
        for i in order:
            wall, _, kib, status = benchlib.fresh([cluster, "list", "-A"] + forms[i][1], env=env, cwd=cwd)
            if status != 0:
                raise benchlib.Failed("cluster list -A%s: exit status %d" % (forms[i][0], status))
            walls[i].append(wall)
            peaks[i].append(kib * 1024.0)
    return walls, peaks


def wide_table(args, cluster, kubectl):
    """`cluster list -A` over 200 clusters, one with a 16 MiB name, beside kubectl on the same server."""
    from emulator import fleet
    runs = max(args.runs, benchlib.ROUNDS)
    with Session(cluster, ["--no-controllers", "--fleet", "c:%d:0" % (WIDE_CLUSTERS - 1)]) as s:
        # The name once in the answer: the cluster's references keep the short one.
        wide = fleet.cluster_objects("fleet-0", "wide", 0)[0]
        wide["metadata"]["name"] = wide_name()
        s.control("POST", "objects", wide)
        req = urllib.request.Request(s.server + CLUSTERS, headers={"Authorization": "Bearer " + s.admin_token})
        with urllib.request.urlopen(req, context=s.tls, timeout=120) as r:
            answer = len(r.read())
        print("list -A over %d clusters, one named with %d MiB: the answer %.1f MiB, %d runs each, taking turns"
              % (WIDE_CLUSTERS, WIDE_NAME_MIB, answer / MIB, runs))
        big = b"<%d bytes>" % (WIDE_NAME_MIB * MIB)
        ours = stream_rows([cluster, "list", "-A"], s.env, s.dir)
        widths = {n for n, _ in ours}
        names = sorted(w[0] for _, w in ours[1:])
        if ours[0][1][:2] != (b"NAME", b"NAMESPACE") or len(ours) != WIDE_CLUSTERS + 1 or len(widths) != 1 or \
                big not in names:
            raise benchlib.Failed("list -A: %d lines of %d widths, the long name %s"
                                  % (len(ours), len(widths), "listed" if big in names else "missing"))
        print("  the table: %d rows of %.1f MiB each (%.2f GiB in all)"
              % (len(ours), widths.pop() / MIB, sum(n + 1 for n, _ in ours) / (1 << 30)))
        # (label, flags, goal: the peak at most this many times the answer)
        forms = [("", [], 6), (" -o json", ["-o", "json"], 8), (" -o yaml", ["-o", "yaml"], 8)]
        walls, peaks = list_runs(cluster, forms, runs, s.env, s.dir)
        for i, (label, flags, goal) in enumerate(forms):
            print("  %-46s wall %s s   peak MiB %s   peak / answer %.2f"
                  % ("cluster list -A" + label, benchlib.describe(walls[i]),
                     benchlib.describe(peaks[i], scale=1.0 / MIB, fmt="%.1f"), max(peaks[i]) / answer))
            # kubectl takes minutes over the wide table: it is watched as the endless answers' peers are.
            theirs = peer("kubectl get clusters -A%s, the same list" % label,
                          [kubectl, "get", "clusters.cluster.x-k8s.io", "-A"] + flags, s.env, s.dir)
            print("  ours / peer peak (our worst run): %.2f" % (max(peaks[i]) / 1024.0 / max(theirs, 1)))
            benchlib.goal("cluster list -A%s: peak at most %d times the answer" % (label, goal),
                          max(peaks[i]) <= goal * answer)


ROWS_BYTES = 535_800_000   # just under the body limit, all of it table fields
ROW_GOAL = 2048 * MIB      # the most any output form may hold at its peak


def count_in_output(argv, env, cwd, *patterns):
    """How often each of `patterns` occurs in what argv writes, read as it comes (a list, in
    their order); Failed unless argv ends with status 0."""
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    counts, tail = [0] * len(patterns), b""
    keep = max(len(p) for p in patterns) - 1
    for chunk in iter(lambda: proc.stdout.read(1 << 20), b""):
        text = tail + chunk
        # A match cut at the chunk's end is counted in the next one.
        tail = text[-keep:] if keep else b""
        for i, p in enumerate(patterns):
            counts[i] += text.count(p) - tail.count(p)
    for i, p in enumerate(patterns):
        counts[i] += tail.count(p)
    if proc.wait() != 0:
        raise benchlib.Failed("%s: exit status %d" % (" ".join(argv[1:]), proc.returncode))
    return counts


def against_row_goal(s, cluster, kubectl, forms, runs, what):
    """`cluster list -A` with each form's flags (label, flags) on the session's server, `runs`
    rounds taking turns, then kubectl on the same list in each form; each form's worst peak
    against ROW_GOAL."""
    walls, peaks = list_runs(cluster, forms, runs, s.env, s.dir)
    for i, (label, flags) in enumerate(forms):
        print("  %-46s wall %s s   peak MiB %s"
              % ("cluster list -A" + label, benchlib.describe(walls[i]),
                 benchlib.describe(peaks[i], scale=1.0 / MIB, fmt="%.1f")))
        theirs = peer("kubectl get clusters -A%s, the same list" % label,
                      [kubectl, "get", "clusters.cluster.x-k8s.io", "-A"] + flags, s.env, s.dir)
        print("  ours / peer peak (our worst run): %.2f" % (max(peaks[i]) / 1024.0 / max(theirs, 1)))
        benchlib.goal("cluster list -A%s, %s: peak at most %d MiB" % (label, what, ROW_GOAL // MIB),
                      max(peaks[i]) <= ROW_GOAL)


def table_rows(args, cluster, kubectl):
    """`cluster list -A` (table, -o json, -o yaml) over one list of ITEM_LIMIT Clusters (the
    item limit) whose answer is just under the body limit and all table fields: long names,
    namespaces and labels, one of them the release. Whole and over three pages; every row is
    checked once in each form, then each form runs at least 5 times, taking turns; the goal is
    a peak of at most ROW_GOAL."""
    runs = max(args.runs, benchlib.ROUNDS)
    forms = [("", [], b"  \n"), (" -o json", ["-o", "json"], b'"labels": {'),
             (" -o yaml", ["-o", "yaml"], b"\n- ")]
    with Session(cluster, ["--no-controllers"]) as s:
        for pages in (1, 3):
            s.control("DELETE", "faults")
            s.control("POST", "faults", {"path": CLUSTERS, "count": -1,
                                         "rows": {"items": ITEM_LIMIT, "bytes": ROWS_BYTES, "pages": pages}})
            print("list -A over %d Clusters of table fields, %.1f MB in %d page(s); goal: a peak of %d MiB at most"
                  % (ITEM_LIMIT, ROWS_BYTES / 1e6, pages, ROW_GOAL // MIB))
            for label, flags, pattern in forms:
                # The header line and each row end alike; a YAML document's first item has no line before it.
                want = ITEM_LIMIT + (1 if not flags else 0) - (1 if flags == ["-o", "yaml"] else 0)
                [got] = count_in_output([cluster, "list", "-A"] + flags, s.env, s.dir, pattern)
                if got != want:
                    raise benchlib.Failed("cluster list -A%s: %d rows written, want %d" % (label, got, want))
            against_row_goal(s, cluster, kubectl, [(l, f) for l, f, _ in forms], runs, "%d page(s)" % pages)
        s.control("DELETE", "faults")


# (items, labels each): one complete answer of each under the body limit.
LABEL_SHAPES = [(50_000, 500), (100_000, 180)]


def answer_length(s, path):
    """The Content-Length of the emulator's answer to GET path, its body left unread."""
    req = urllib.request.Request(s.server + path, headers={"Authorization": "Bearer " + s.admin_token})
    with urllib.request.urlopen(req, context=s.tls, timeout=120) as r:
        return int(r.headers["Content-Length"])


def labelled_rows(args, cluster, kubectl):
    """`cluster list -A` (table, -o json, -o yaml) over one list of Clusters of many short labels
    each (the release among them), in each of LABEL_SHAPES: every row and label is checked once
    in each form, then each form runs at least 5 times, taking turns; the goal is a peak of at
    most ROW_GOAL."""
    runs = max(args.runs, benchlib.ROUNDS)
    # The table's rows and its header end alike; a YAML document's first item has no line before it.
    forms = [("", [], (b"  \n",), lambda n, l: (n + 1,)),
             (" -o json", ["-o", "json"], (b'"labels": {', b'": "v0'), lambda n, l: (n, n * (l - 1))),
             (" -o yaml", ["-o", "yaml"], (b"\n- ", b": v0"), lambda n, l: (n - 1, n * (l - 1)))]
    with Session(cluster, ["--no-controllers"]) as s:
        for items, labels in LABEL_SHAPES:
            s.control("DELETE", "faults")
            s.control("POST", "faults", {"path": CLUSTERS, "count": -1, "rows": {"items": items, "labels": labels}})
            size = answer_length(s, CLUSTERS)
            if size > BODY_LIMIT:
                raise benchlib.Failed("the list of %d x %d labels is %d bytes, over the body limit" %
                                      (items, labels, size))
            print("list -A over %d Clusters of %d labels each, %.1f MB; goal: a peak of %d MiB at most"
                  % (items, labels, size / 1e6, ROW_GOAL // MIB))
            for label, flags, patterns, want in forms:
                got = count_in_output([cluster, "list", "-A"] + flags, s.env, s.dir, *patterns)
                if tuple(got) != want(items, labels):
                    raise benchlib.Failed("cluster list -A%s: %s rows and labels written, want %s"
                                          % (label, got, list(want(items, labels))))
            against_row_goal(s, cluster, kubectl, [(l, f) for l, f, _, _ in forms], runs,
                             "%d x %d labels" % (items, labels))
        s.control("DELETE", "faults")


if __name__ == "__main__":
    import argparse
    p = argparse.ArgumentParser()
    p.add_argument("binary")
    p.add_argument("soap_probe")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--only", default="")
    a = p.parse_args()
    benchlib.main(lambda: body(a))
