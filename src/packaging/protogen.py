#!/usr/bin/env python3
"""Writes the protocol-buffer codec of one package-management schema.

Reads the records of a definition file whose fields carry `protobuf:"..."`
tags and writes, for every such record (in file order, which is the schema's
message order): Size, MarshalToSizedBuffer, Unmarshal, String, Reset and
Descriptor, each written out per message, plus the serialized file
descriptor of the schema (our own writer; the program gzips it once).

    protogen.py --schema dorvctrl --out DIR defs/packaging_dorvctrl_v1alpha1.def
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "gen"))
import definitions  # noqa: E402  (the definition-file reader)
import gen  # noqa: E402  (the generator, for its file writer)

PREFIX_PATH = "qel.dev/cluster"
PREFIX_DOT = "qel.dev.cluster"
OPTIONS_FILE = "genproto/options.proto"
META = "k8s.io.apimachinery.pkg.apis.meta.v1"
META_FILE = "k8s.io/apimachinery/pkg/apis/meta/v1/generated.proto"
RUNTIME_FILE = "k8s.io/apimachinery/pkg/runtime/generated.proto"
SCHEMA_FILE = "k8s.io/apimachinery/pkg/runtime/schema/generated.proto"

SCHEMAS = {
    "versions": {
        "path": f"{PREFIX_PATH}/pkg/lodmir/versions/v1alpha1",
        "package": f"{PREFIX_DOT}.pkg.lodmir.versions.v1alpha1",
        "imports": [OPTIONS_FILE],
    },
    "dorvctrl": {
        "path": f"{PREFIX_PATH}/pkg/apis/dorvctrl/v1alpha1",
        "package": f"{PREFIX_DOT}.pkg.apis.dorvctrl.v1alpha1",
        "imports": [OPTIONS_FILE, f"{PREFIX_PATH}/pkg/lodmir/versions/v1alpha1/generated.proto",
                    META_FILE, RUNTIME_FILE, SCHEMA_FILE],
    },
    # Platform records: their codec only (their schema is the platform's own).
    "meta": {"path": None, "package": META, "imports": [], "platform": True},
    "datapackaging": {
        "path": f"{PREFIX_PATH}/pkg/apiserver/apis/datapackaging/v1alpha1",
        "package": f"{PREFIX_DOT}.pkg.apiserver.apis.datapackaging.v1alpha1",
        "imports": [OPTIONS_FILE, f"{PREFIX_PATH}/pkg/apis/dorvctrl/v1alpha1/generated.proto",
                    META_FILE, RUNTIME_FILE, SCHEMA_FILE],
    },
}

# Messages of other schemas: full proto name and the text-form rename.
EXTERN_MESSAGES = {
    "VersionSelection": (f".{PREFIX_DOT}.pkg.lodmir.versions.v1alpha1.VersionSelection",
                         ("VersionSelection", "v1alpha1.VersionSelection")),
    "AppSpec": (f".{PREFIX_DOT}.pkg.apis.dorvctrl.v1alpha1.AppSpec", ("AppSpec", "v1alpha1.AppSpec")),
    "Duration": (f".{META}.Duration", ("Duration", "v1.Duration")),
    "Time": (f".{META}.Time", ("Time", "v1.Time")),
    "ObjectMeta": (f".{META}.ObjectMeta", ("ObjectMeta", "v1.ObjectMeta")),
    "ListMeta": (f".{META}.ListMeta", ("ListMeta", "v1.ListMeta")),
    "RawExtension": (".k8s.io.apimachinery.pkg.runtime.RawExtension", ("RawExtension", "runtime.RawExtension")),
}
# Records whose codec is written by hand (platform messages held as text).
HAND_MESSAGES = {"Time", "Duration"}
CASTTYPES = {"ConditionType": "ConditionType", "ConditionStatus": "k8s.io/api/core/v1.ConditionStatus"}

# Field kinds: str, bool, int64, opt (optional message), val (message held by
# value), rstr (repeated text), rmsg (repeated message), map (text to text).


class PField:
    def __init__(self, f, tag, ds):
        parts = tag.split(",")
        self.name = f.name
        self.member = f.member
        self.number = int(parts[1])
        self.proto = [p[5:] for p in parts if p.startswith("name=")][0]
        t = f.typ
        self.scalar_value = False
        self.casttype = None
        self.held = True  # a list or map behind an optional holder
        if t[0] == "ptr" and t[1][0] in ("slice", "map"):
            t = t[1]
        elif t[0] in ("slice", "map"):
            self.held = False
        if t == ("scalar", "string"):
            self.kind = "str"
        elif t == ("scalar", "bool"):
            self.kind = "bool"
        elif t == ("scalar", "int64"):
            self.kind = "int64"
        elif t == ("scalar", "bytes"):
            self.kind = "bytes"
        elif t in (("ptr", ("scalar", "int64")), ("ptr", ("scalar", "bool"))):
            self.kind = "o" + t[1][1]
        elif t[0] == "named" and t[1] not in HAND_MESSAGES and isinstance(ds.by_name.get(t[1]), definitions.Scalar):
            self.kind = "str"
            self.scalar_value = True
            self.casttype = CASTTYPES.get(t[1])
        elif t[0] == "named":
            self.kind = "val"
            self.msg = t[1]
        elif t[0] == "ptr" and t[1][0] == "named":
            self.kind = "opt"
            self.msg = t[1][1]
        elif t == ("slice", ("scalar", "string")):
            self.kind = "rstr"
        elif t[0] == "slice" and t[1][0] == "named":
            self.kind = "rmsg"
            self.msg = t[1][1]
        elif t[0] == "map":
            self.kind = "map"
        else:
            raise definitions.DefError(f"{f.where}: no wire form for {t}")
        self.key = (self.number << 3) | (0 if self.kind in ("bool", "int64", "oint64", "obool") else 2)
        if self.key > 0x7f:
            raise definitions.DefError(f"{f.where}: field numbers stay below 16")

    def coll(self, m):
        """The list or map expression."""
        return f"(*{m})" if self.held else m

    def has(self, m):
        return f"if ({m}) " if self.held else ""


class Message:
    def __init__(self, rec, ds, index, overlay):
        self.name = rec.name
        self.index = index
        self.fields = []
        for f in rec.fields:
            tag = overlay.get((rec.name, f.name)) or definitions.lookup_tag(f.tag, "protobuf")
            if tag:
                pf = PField(f, tag, ds)
                if pf.member == rec.name:
                    pf.member += "_"  # as the record generator names it
                self.fields.append(pf)
        self.by_number = sorted(self.fields, key=lambda f: f.number)


def read(path, overlay_path):
    ds = definitions.DefSet()
    definitions.parse_file(path, ds)
    overlay = {}
    if overlay_path:
        # "Record Field tag" lines give wire tags to records defined elsewhere.
        with open(overlay_path, encoding="utf-8") as f:
            for line in f:
                line = line.split("#", 1)[0].split()
                if line:
                    overlay[(line[0], line[1])] = line[2]
    msgs = []
    for item in ds.items:
        if not isinstance(item, definitions.Record):
            continue
        if overlay_path:
            if any(r == item.name for r, _ in overlay):
                msgs.append(Message(item, ds, len(msgs), overlay))
        elif any("protobuf:" in f.tag for f in item.fields):
            msgs.append(Message(item, ds, len(msgs), overlay))
        elif not overlay_path and not item.fields:
            msgs.append(Message(item, ds, len(msgs), overlay))  # a field-less marker message
    return ds, msgs


# ---- file descriptor (serialized by hand) ----

def varint(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def fld(num, wire, payload):
    key = varint((num << 3) | wire)
    if wire == 0:
        return key + varint(payload)
    data = payload.encode() if isinstance(payload, str) else payload
    return key + varint(len(data)) + data


LABEL_OPTIONAL, LABEL_REPEATED = 1, 3
TYPE_INT64, TYPE_BOOL, TYPE_STRING, TYPE_MESSAGE = 3, 8, 9, 11


def field_descriptor(name, number, label, typ, type_name, options):
    b = fld(1, 2, name) + fld(3, 0, number) + fld(4, 0, label) + fld(5, 0, typ)
    if type_name:
        b += fld(6, 2, type_name)
    if options:
        b += fld(8, 2, options)
    b += fld(10, 2, name)  # JSON name: the field names are already lower camel case
    return b


def field_options(f, by_value):
    # 65001: never absent (false); 65004: the record's member name; 65007: cast type.
    b = b""
    if by_value:
        b += fld(65001, 0, 0)
    b += fld(65004, 2, f.name)
    if f.casttype:
        b += fld(65007, 2, f.casttype)
    return b


def descriptor(schema, msgs):
    cfg = SCHEMAS[schema]
    pkg = cfg["package"]
    own = {m.name for m in msgs}
    out = fld(1, 2, cfg["path"] + "/generated.proto") + fld(2, 2, pkg)
    for imp in cfg["imports"]:
        out += fld(3, 2, imp)
    for m in msgs:
        body = fld(1, 2, m.name)
        nested = b""
        for f in m.fields:
            label = LABEL_REPEATED if f.kind in ("rstr", "rmsg", "map") else LABEL_OPTIONAL
            type_name = None
            if f.kind in ("str", "rstr"):
                typ = TYPE_STRING
            elif f.kind == "bool":
                typ = TYPE_BOOL
            elif f.kind == "int64":
                typ = TYPE_INT64
            elif f.kind == "map":
                typ = TYPE_MESSAGE
                entry = f.name + "Entry"
                type_name = f".{pkg}.{m.name}.{entry}"
                kv = field_descriptor("key", 1, LABEL_OPTIONAL, TYPE_STRING, None, b"") + b""
                nested += fld(3, 2, fld(1, 2, entry) + fld(2, 2, kv)
                              + fld(2, 2, field_descriptor("value", 2, LABEL_OPTIONAL, TYPE_STRING, None, b""))
                              + fld(7, 2, fld(7, 0, 1)))
            else:
                typ = TYPE_MESSAGE
                type_name = f".{pkg}.{f.msg}" if f.msg in own else EXTERN_MESSAGES[f.msg][0]
            by_value = f.kind not in ("opt", "rstr")
            body += fld(2, 2, field_descriptor(f.proto, f.number, label, typ, type_name, field_options(f, by_value)))
        body += nested
        out += fld(4, 2, body)
    opts = fld(11, 2, cfg["path"])
    for num, val in ((63001, 0), (63002, 0), (63003, 0), (63008, 1), (63017, 1), (63018, 1), (63019, 1),
                     (63020, 1), (63026, 0)):
        opts += fld(num, 0, val)
    out += fld(8, 2, opts)
    return out


# ---- C++ ----

def cpp_bytes(data):
    lines = []
    for i in range(0, len(data), 20):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in data[i:i + 20]) + ",")
    return "\n".join(lines)


def size_expr(f):
    m = f"m.{f.member}"
    c = f.coll(m)
    if f.kind == "str":
        return f"  n += wire::Delimited({m}{'.value' if f.scalar_value else ''}.size());"
    if f.kind == "bytes":
        return f"  if (!{m}.empty()) n += wire::Delimited({m}.size());"
    if f.kind == "bool":
        return "  n += 2;"
    if f.kind == "obool":
        return f"  if ({m}) n += 2;"
    if f.kind == "int64":
        return f"  n += 1 + wire::SovGenerated(static_cast<uint64_t>({m}));"
    if f.kind == "oint64":
        return f"  if ({m}) n += 1 + wire::SovGenerated(static_cast<uint64_t>(*{m}));"
    if f.kind == "opt":
        return f"  if ({m}) n += wire::Delimited(Size(*{m}));"
    if f.kind == "val":
        return f"  n += wire::Delimited(Size({m}));"
    if f.kind == "rstr":
        return f"  {f.has(m)}for (const auto& e : {c}) n += wire::Delimited(e.size());"
    if f.kind == "rmsg":
        return f"  {f.has(m)}for (const auto& e : {c}) n += wire::Delimited(Size(e));"
    if f.kind == "map":
        return (f"  {f.has(m)}for (const auto& [k, v] : {c}) n += wire::Delimited(wire::Delimited(k.size()) + "
                "wire::Delimited(v.size()));")
    raise AssertionError(f.kind)


def nested(k, v, indent="  "):
    # The nested message writes itself in front, then its length and key.
    return (f"{{\n{indent}  const size_t before = f.written();\n{indent}  if (!Fill({v}, f)) return false;\n"
            f"{indent}  f.Varint(f.written() - before);\n{indent}  f.Byte({k});\n{indent}}}")


def fill_stmt(f):
    m = f"m.{f.member}"
    c = f.coll(m)
    k = f"0x{f.key:02x}"
    if f.kind == "str":
        return f"  f.String({k}, {m}{'.value' if f.scalar_value else ''});"
    if f.kind == "bytes":
        return f"  if (!{m}.empty()) f.String({k}, {{reinterpret_cast<const char*>({m}.data()), {m}.size()}});"
    if f.kind == "bool":
        return f"  f.Bool({k}, {m});"
    if f.kind == "obool":
        return f"  if ({m}) f.Bool({k}, *{m});"
    if f.kind == "int64":
        return f"  f.Int64({k}, {m});"
    if f.kind == "oint64":
        return f"  if ({m}) f.Int64({k}, *{m});"
    if f.kind == "opt":
        return f"  if ({m}) " + nested(k, f"*{m}")
    if f.kind == "val":
        return "  " + nested(k, m)
    if f.kind == "rstr":
        return f"  {f.has(m)}for (size_t i = {c}.size(); i-- > 0;) f.String({k}, {c}[i]);"
    if f.kind == "rmsg":
        return f"  {f.has(m)}for (size_t i = {c}.size(); i-- > 0;) " + nested(k, f"{c}[i]")
    if f.kind == "map":
        return f"  {f.has(m)}wire::FillMap(f, {k}, {c});"
    raise AssertionError(f.kind)


def decode_case(f):
    m = f"m.{f.member}"
    want = 0 if f.kind in ("bool", "int64", "obool", "oint64") else 2
    out = [f"      case {f.number}:",
           f"        if (wt != {want}) return wire::WrongWireType(wt, \"{f.name}\");",
           f"      field_{f.number}:"]
    simple = {"bool": f"r.Bool({m})", "obool": f"r.Bool(wire::Ensure({m}))",
              "int64": f"r.VarintInto({m})", "oint64": f"r.VarintInto(wire::Ensure({m}))"}
    if f.kind in simple:
        return out + [f"        BASE_RETURN_IF_ERROR({simple[f.kind]});", "        break;"]
    ens = f"wire::Ensure({m})" if f.held else m
    out.append("        BASE_RETURN_IF_ERROR(r.Length(end));")
    pay = "r.Payload(end)"
    if f.kind == "str":
        out.append(f"        r.Text(end, {m}{'.value' if f.scalar_value else ''});")
    elif f.kind == "bytes":
        out.append(f"        {m}.assign(r.data() + r.pos(), r.data() + end);")
    elif f.kind == "opt":
        out.append(f"        BASE_RETURN_IF_ERROR(Unmarshal(wire::Ensure({m}), {pay}));")
    elif f.kind == "val":
        out.append(f"        BASE_RETURN_IF_ERROR(Unmarshal({m}, {pay}));")
    elif f.kind in ("rstr", "rmsg"):
        # A full list makes room for the entries written together with this
        # one (counted once), so big records are not moved as it grows; a
        # lone entry is not followed by a count of the rest of the message.
        out.append(f"        {{\n          auto& l = {ens};")
        out.append(f"          if (l.size() == l.capacity()) l.reserve(l.size() + wire::EntriesAt(r, start, end, 0x{f.key:02x}));")
        if f.kind == "rstr":
            out.append("          r.Text(end, l.emplace_back());")
        else:
            out.append(f"          BASE_RETURN_IF_ERROR(Unmarshal(l.emplace_back(), {pay}));")
        out.append("        }")
    elif f.kind == "map":
        out.append(f"        BASE_RETURN_IF_ERROR(wire::MapEntry(r, end, {ens}));")
    out.append("        r.Seek(end);")
    out.append("        break;")
    return out


def text_stmt(f, own):
    m = f"m->{f.member}"
    label = f'  s += "{f.name}:";'
    if f.kind == "str":
        v = f"  s += {m}{'.value' if f.scalar_value else ''};"
    elif f.kind == "bytes":
        v = f"  s += wire::TextBytes({m});"
    elif f.kind == "bool":
        v = f'  s += {m} ? "true" : "false";'
    elif f.kind == "obool":
        v = f'  s += {m} ? (*{m} ? "*true" : "*false") : "nil";'
    elif f.kind == "int64":
        v = f"  s += std::to_string({m});"
    elif f.kind == "oint64":
        v = f'  s += {m} ? "*" + std::to_string(*{m}) : std::string("nil");'
    elif f.kind == "rstr":
        v = f"  s += wire::TextList({m});"
    elif f.kind == "map":
        v = f"  s += wire::TextMap({m});"
    elif f.kind == "rmsg":
        c = f.coll(m)
        v = (f'  s += "[]{f.msg}{{";\n  {f.has(m)}for (const auto& e : {c}) s += wire::StripAmp(String(&e)) + ",";\n'
             '  s += "}";')
    else:
        inner = f"String(wire::Ptr({m}))" if f.kind == "opt" else f"String(&{m})"
        if f.msg not in own and f.msg in EXTERN_MESSAGES:
            frm, to = EXTERN_MESSAGES[f.msg][1]
            inner = f'wire::ReplaceFirst({inner}, "{frm}", "{to}")'
        if f.kind == "val":
            inner = f"wire::StripAmp({inner})"
        v = f"  s += {inner};"
    return f'{label}\n{v}\n  s += ",";'


def cpp(schema, ds, msgs, name, header_name, includes):
    ns = ds.namespace or ds.package
    own = {m.name for m in msgs}
    h = [f"// Protocol-buffer codec of {ns}: generated by src/packaging/protogen.py.", "#pragma once", "",
         '#include "packaging/pb.h"']
    for inc in includes:
        h.append(f'#include "{inc}"')
    h += ["", "namespace packaging::pb {", ""]
    platform = SCHEMAS[schema].get("platform")
    for m in msgs:
        h.append(f"QEL_PB_DECLARE_CODEC(::{ns}::{m.name})" if platform else f"QEL_PB_DECLARE(::{ns}::{m.name})")
    if platform:
        h += ["", "}  // namespace packaging::pb", ""]
    else:
      h += ["", f"// The messages of this schema in index order, and its file.",
          f"extern const MessageType k{schema.capitalize()}Messages[{len(msgs) + sum(1 for m in msgs for f in m.fields if f.kind == 'map')}];",
          f"const FileDescriptor& {schema.capitalize()}File();", "", "}  // namespace packaging::pb", ""]

    c = [f"// Generated by src/packaging/protogen.py from the definition file; do not edit.",
         f'#include "{header_name}"', "", "#include <string>", "",
         "namespace packaging::pb {", "namespace {", "",
         f"using M = void;", "",
         # A schema without map fields never reaches the end-of-group error: the
         # message loop refuses wire type 4 before skipping. It still gets a value.
         "[[gnu::always_inline]] inline const wire::Errors& Errs() {",
         "  static const wire::Errors e = wire::NewErrors();",
         "  return e;", "}", "",
         "}  // namespace", ""]
    if not platform:
      c += ["namespace {", f"constexpr uint8_t kRawDescriptor[] = {{", cpp_bytes(descriptor(schema, msgs)), "};",
            "}  // namespace", ""]
      c.append(f"const FileDescriptor& {schema.capitalize()}File() {{")
      c.append(f'  static const FileDescriptor f{{"{SCHEMAS[schema]["path"]}/generated.proto", '
               f'wire::Gzip({{reinterpret_cast<const char*>(kRawDescriptor), sizeof(kRawDescriptor)}})}};')
      c.append("  return f;\n}\n")
    names = []
    for m in msgs:
        names.append(f'    Registered<::{ns}::{m.name}>("{SCHEMAS[schema]["package"]}.{m.name}"),')
        for f in m.fields:
            if f.kind == "map":
                names.append(f'    MapEntryType("{SCHEMAS[schema]["package"]}.{m.name}.{f.name}Entry"),')
    table = f"const MessageType k{schema.capitalize()}Messages[] = {{\n" + "\n".join(names) + "\n};\n"
    for m in msgs:
        t = f"::{ns}::{m.name}"
        c.append(f"size_t Size(const {t}& m) {{")
        if m.fields:
            c.append("  size_t n = 0;")
            c += [size_expr(f) for f in m.fields]
            c.append("  return n;\n}\n")
        else:
            c.append("  (void)m;\n  return 0;\n}\n")
        c.append(f"bool Fill(const {t}& m, wire::Filler& f) {{")
        if not m.fields:
            c.append("  (void)m;")
        c += [fill_stmt(f) for f in reversed(m.by_number)]
        c.append("  return f.ok();\n}\n")
        c.append(f"base::Result<size_t> MarshalToSizedBuffer(const {t}& m, std::span<uint8_t> buf) {{")
        c.append("  wire::Filler f(buf);")
        c.append("  if (!Fill(m, f)) return f.error();\n  return f.written();\n}\n")
        c.append(f"base::Error Unmarshal({t}& m, std::span<const uint8_t> in) {{")
        c.append("  wire::Reader r(in, Errs());")
        if not m.fields:
            c.append("  (void)m;")
        c.append("  while (!r.done()) {")
        c.append("    const size_t start = r.pos();")
        c.append("    int32_t field;  // both written by the key reading before any use\n    int wt;")
        if any(f.kind not in ("bool", "int64") for f in m.fields):
            c.append("    size_t end = 0;")
        if m.fields:
            # The one-byte key of a declared field with its own wire type (as
            # every encoder writes it) goes straight to the field; any other
            # key takes the general reading and its checks.
            c.append("    switch (r.data()[start]) {")
            for f in m.by_number:
                c.append(f"      case 0x{f.key:02x}:\n        r.Seek(start + 1);\n        goto field_{f.number};")
            c.append("      default:\n        break;\n    }")
        c.append("    BASE_RETURN_IF_ERROR(r.Key(field, wt));")
        c.append(f'    if (wt == 4) return wire::EndGroupForNonGroup("{m.name}");')
        c.append(f'    if (field <= 0) return wire::IllegalTag("{m.name}", field, wt);')
        c.append("    switch (field) {")
        for f in m.by_number:
            c += decode_case(f)
        c.append("      default:\n        BASE_RETURN_IF_ERROR(r.Skip(start, r.size()));\n    }\n  }\n  return {};\n}\n")
        c.append(f"std::string String(const {t}* m) {{")
        c.append('  if (m == nullptr) return "nil";')
        c.append(f'  std::string s = "&{m.name}{{";')
        c += [text_stmt(f, own) for f in m.by_number]
        c.append('  s += "}";\n  return s;\n}\n')
        if platform:
            continue
        c.append(f"void Reset({t}& m) {{ m = {t}{{}}; }}\n")
        c.append(f"DescriptorRef Describe(const {t}&) {{ return {{{schema.capitalize()}File().gz, {{{m.index}}}}}; }}\n")
        c.append(f"QEL_PB_DEFINE({t})\n")
    if not platform:
        c.append(table)
    c.append("}  // namespace packaging::pb")
    return "\n".join(h) + "\n", "\n".join(c).replace("using M = void;\n\n", "") + "\n"


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--schema", required=True, choices=sorted(SCHEMAS))
    ap.add_argument("--out", required=True)
    ap.add_argument("--name", required=True)
    ap.add_argument("--include", action="append", default=[])
    ap.add_argument("--descriptor", help="also write the raw serialized descriptor here")
    ap.add_argument("--overlay", help="wire tags for records of a definition file without them")
    ap.add_argument("def_file")
    a = ap.parse_args(argv)
    ds, msgs = read(a.def_file, a.overlay)
    header = f"packaging/{a.name}.h"
    h, c = cpp(a.schema, ds, msgs, a.name, header, a.include)
    os.makedirs(os.path.join(a.out, "packaging"), exist_ok=True)
    gen.write_if_changed(os.path.join(a.out, "packaging", a.name + ".h"), h)
    gen.write_if_changed(os.path.join(a.out, "packaging", a.name + ".cpp"), c)
    if a.descriptor:
        with open(a.descriptor, "wb") as f:
            f.write(descriptor(a.schema, msgs))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
