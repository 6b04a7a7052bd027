#!/usr/bin/env python3
"""The package-management codecs against protoc and python3-protobuf.

Random messages of every registered type are built from the schema files in
proto/ (written from the message tables): python's deterministic encoding
must come back byte for byte from our decode and re-encode, protoc --encode
of their text form must give the same bytes, and protoc --decode must read
our bytes back to the same message. Our compressed descriptors must describe
what protoc makes of the schema files.
"""
import argparse
import gzip
import os
import random
import struct
import subprocess
import sys

try:
    from google.protobuf import descriptor_pb2, descriptor_pool, message_factory, text_format
except ImportError:
    sys.exit("oracle_test: python3-protobuf is missing (a missing peer is a failed comparison)")

SCHEMAS = [
    "qel.dev/cluster/pkg/lodmir/versions/v1alpha1/generated.proto",
    "qel.dev/cluster/pkg/apis/dorvctrl/v1alpha1/generated.proto",
    "qel.dev/cluster/pkg/apiserver/apis/datapackaging/v1alpha1/generated.proto",
]
META = "k8s.io.apimachinery.pkg.apis.meta.v1"
DP = "qel.dev.cluster.pkg.apiserver.apis.datapackaging.v1alpha1"
# Singular message fields held by value (always written); all others are optional.
BY_VALUE_EXCEPT = {(f"{DP}.AppTemplateSpec", "spec"), (f"{DP}.PackageSpec", "dorvControllerVersionSelection"),
                   (f"{DP}.PackageSpec", "kubernetesVersionSelection")}
TEXT = ["", "a", "x y", "<&>", "k,:{}", "ü", "名前", "\t\n", "a" * 130]


def by_value(msg_desc, field):
    full = msg_desc.full_name
    if full.startswith(DP):
        return (full, field.name) not in BY_VALUE_EXCEPT
    return full == f"{META}.ObjectMeta" and field.name == "creationTimestamp"


def fill(msg, rng, depth):
    d = msg.DESCRIPTOR
    if d.full_name == f"{META}.Time":
        s = rng.choice([0, rng.randint(-62135596799, 253402300799)])
        n = rng.choice([0, rng.randint(1, 999999999)])
        if s:
            msg.seconds = s
        if n:
            msg.nanos = n
        return
    if d.full_name == "k8s.io.apimachinery.pkg.runtime.RawExtension":
        raw = bytes(rng.randint(0, 255) for _ in range(rng.randint(0, 6)))
        if raw:
            msg.raw = raw
        return
    if d.full_name == f"{META}.Duration":
        msg.duration = rng.randint(-10**15, 10**15)
        return
    for f in d.fields:
        T = f.type
        if f.label == f.LABEL_REPEATED:
            n = rng.randint(0, 3 if depth < 5 else 0)
            if f.message_type is not None and f.message_type.GetOptions().map_entry:
                m = getattr(msg, f.name)
                for _ in range(n):
                    m[rng.choice(TEXT)] = rng.choice(TEXT)
            elif T == f.TYPE_MESSAGE:
                for _ in range(n):
                    fill(getattr(msg, f.name).add(), rng, depth + 1)
            else:
                getattr(msg, f.name).extend(rng.choice(TEXT) for _ in range(n))
            continue
        if T == f.TYPE_MESSAGE:
            if by_value(d, f) or (depth < 5 and rng.random() < 0.6):
                sub = getattr(msg, f.name)
                sub.SetInParent()
                fill(sub, rng, depth + 1)
            continue
        optional_scalar = d.full_name.startswith(META) and f.name in (
            "deletionGracePeriodSeconds", "remainingItemCount", "controller", "blockOwnerDeletion")
        if optional_scalar and rng.random() < 0.5:
            continue
        if T == f.TYPE_STRING:
            setattr(msg, f.name, rng.choice(TEXT))
        elif T == f.TYPE_BOOL:
            setattr(msg, f.name, rng.random() < 0.5)
        elif T == f.TYPE_INT64:
            setattr(msg, f.name, rng.choice([0, 1, -1, 2**63 - 1, -2**63, rng.randint(-2**63, 2**63 - 1)]))
        else:
            raise AssertionError(f"{d.full_name}.{f.name}: type {T}")


def roundtrip(tool, frames):
    data = b"".join(struct.pack("<I", len(n)) + n + struct.pack("<I", len(b)) + b for n, b in frames)
    out = subprocess.run([tool, "roundtrip"], input=data, capture_output=True, check=True).stdout
    res, p = [], 0
    while p < len(out):
        status, n = out[p], struct.unpack("<I", out[p + 1:p + 5])[0]
        res.append((status, out[p + 5:p + 5 + n]))
        p += 5 + n
    return res


def compare_descriptors(ours, theirs, failures):
    def fields(fs):
        return [(f.name, f.number, f.label, f.type, f.type_name, f.json_name, f.options.SerializeToString())
                for f in fs]

    def messages(ms):
        return [(m.name, fields(m.field), m.options.SerializeToString(), messages(m.nested_type)) for m in ms]

    for what, a, b in [
        ("name", ours.name, theirs.name), ("package", ours.package, theirs.package),
        ("imports", list(ours.dependency), list(theirs.dependency)), ("syntax", ours.syntax, theirs.syntax),
        ("file options", ours.options.SerializeToString(), theirs.options.SerializeToString()),
    ]:
        if a != b:
            failures.append(f"descriptor {theirs.name}: {what}: ours {a!r}, protoc {b!r}")
    ma, mb = messages(ours.message_type), messages(theirs.message_type)
    if ma != mb:
        for x, y in zip(ma, mb):
            if x != y:
                failures.append(f"descriptor {theirs.name}: message ours {x!r}\n  protoc {y!r}")
                break
        if len(ma) != len(mb):
            failures.append(f"descriptor {theirs.name}: {len(ma)} messages, protoc {len(mb)}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--protoc", required=True)
    ap.add_argument("--proto", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--seed", type=int, default=17)
    ap.add_argument("--count", type=int, default=40)
    a = ap.parse_args()
    if not a.protoc or not os.path.exists(a.protoc):
        sys.exit("oracle_test: protoc is missing (a missing peer is a failed comparison)")
    os.makedirs(a.work, exist_ok=True)
    include = ["-I", a.proto]  # protoc finds its own descriptor.proto
    desc_path = os.path.join(a.work, "schemas.desc")
    subprocess.run([a.protoc, *include, "--include_imports", f"--descriptor_set_out={desc_path}", *SCHEMAS],
                   check=True, capture_output=True)
    fds = descriptor_pb2.FileDescriptorSet.FromString(open(desc_path, "rb").read())
    pool = descriptor_pool.DescriptorPool()
    for fd in fds.file:
        pool.Add(fd)
    failures = []

    # Descriptors.
    by_name = {fd.name: fd for fd in fds.file}
    for path in SCHEMAS:
        gz = subprocess.run([a.tool, "descriptor", path], capture_output=True, check=True).stdout
        ours = descriptor_pb2.FileDescriptorProto.FromString(gzip.decompress(gz))
        compare_descriptors(ours, by_name[path], failures)

    # Registered names, in order: every schema message and the map type.
    names = subprocess.run([a.tool, "names"], capture_output=True, check=True, text=True).stdout.split("\n")
    names = [n.split()[0] for n in names if n and not n.endswith(" map")]
    expected = [m.full_name for path in SCHEMAS for m in pool.FindFileByName(path).message_types_by_name.values()]
    if names != expected:
        failures.append(f"registered messages differ:\n  ours {names}\n  schema {expected}")

    # Random messages both ways.
    rng = random.Random(a.seed)
    factory = message_factory.MessageFactory(pool)
    cases = []
    for name in expected:
        cls = factory.GetPrototype(pool.FindMessageTypeByName(name))
        for _ in range(a.count):
            m = cls()
            fill(m, rng, 0)
            cases.append((name, m, m.SerializeToString(deterministic=True)))
    results = roundtrip(a.tool, [(n.encode(), b) for n, _, b in cases])
    for (name, m, want), (status, got) in zip(cases, results):
        if status != 0 or got != want:
            failures.append(f"{name}: our decode and encode of python's bytes differ\n  python {want.hex()}\n"
                            f"  ours   {got.hex() if status == 0 else got.decode()}\n  message {m}")
            if len(failures) > 10:
                break

    # protoc --encode of the text form and --decode of our bytes, a few per type.
    seen = {}
    for (name, m, want), (status, got) in zip(cases, results):
        if seen.get(name, 0) >= 3 or status != 0:
            continue
        seen[name] = seen.get(name, 0) + 1
        schema = next(p for p in SCHEMAS if name.startswith(pool.FindFileByName(p).package + "."))
        text = text_format.MessageToString(m, as_utf8=True)
        enc = subprocess.run([a.protoc, *include, f"--encode={name}", schema], input=text.encode(),
                             capture_output=True)
        if enc.returncode != 0 or enc.stdout != got:
            failures.append(f"{name}: protoc --encode gives {enc.stdout.hex()} {enc.stderr.decode()}\n"
                            f"  ours {got.hex()}")
        dec = subprocess.run([a.protoc, *include, f"--decode={name}", schema], input=got, capture_output=True)
        back = type(m)()
        try:
            text_format.Parse(dec.stdout.decode(), back)
        except text_format.ParseError as e:
            failures.append(f"{name}: protoc --decode of our bytes: {e} {dec.stderr.decode()}")
            continue
        if dec.returncode != 0 or back != m:
            failures.append(f"{name}: protoc --decode of our bytes reads {back}, not {m}")

    for f in failures[:20]:
        print("FAIL", f)
    print(f"oracle_test: {len(cases)} random messages of {len(expected)} types, "
          f"{sum(seen.values())} through protoc, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
