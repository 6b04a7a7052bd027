#!/usr/bin/env python3
"""Record generator: definition files in, C++ records plus rt descriptors out.

Usage: gen.py --out DIR --name NAME [--chunks N] [--include-prefix P] FILE...

Writes DIR/NAME.h (the records, interfaces and named scalars, with their
descriptor declarations), DIR/NAME_0.cpp .. DIR/NAME_{N-1}.cpp (descriptors,
split evenly) and DIR/NAME_table.cpp (the sorted name table). A file whose
content is unchanged is not rewritten. The definition format is described in
tools/gen/README.md.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from definitions import (  # noqa: E402  (the definition-file reader)
    SCALAR_KINDS,
    SCALARS,
    DefError,
    DefSet,
    Extern,
    Interface,
    Record,
    Scalar,
    exported,
    lookup_tag,
    parse_file,
)


class Gen:
    def __init__(self, ds, name, chunks, include_prefix):
        self.ds = ds
        self.name = name
        self.chunks = chunks
        self.include_prefix = include_prefix
        if not ds.package:
            raise DefError("no 'package' line")
        self.ns = ds.namespace or ds.package
        self.uses_time = False
        self.boxed = set()  # (record name, field name) of pointers held in rt::Box
        self.impls = None  # base record -> implementing records, built on first use
        self.check()
        self.order = self.sort_records()

    def resolve(self, name, where):
        if name in self.ds.by_name:
            return self.ds.by_name[name]
        if name in self.ds.externs:
            return self.ds.externs[name]
        raise DefError(f"{where}: unknown type {name}")

    def is_record(self, name):
        item = self.ds.by_name.get(name) or self.ds.externs.get(name)
        return isinstance(item, Record) or (isinstance(item, Extern) and item.kind == "record")

    def check_type(self, t, where):
        k = t[0]
        if k == "scalar":
            if t[1] == "time":
                self.uses_time = True
        elif k == "named":
            self.resolve(t[1], where)
        elif k in ("ptr", "slice"):
            self.check_type(t[1], where)
        elif k == "array":
            self.check_type(t[2], where)
        elif k == "map":
            key = t[1]
            if not (key[0] == "scalar" and key[1] in SCALAR_KINDS and key[1] not in ("bool", "float32", "float64")) and not (
                    key[0] == "named" and isinstance(self.ds.by_name.get(key[1]), Scalar)):
                raise DefError(f"{where}: map keys are strings or integers")
            self.check_type(t[2], where)

    def check(self):
        for item in self.ds.items:
            if isinstance(item, Record):
                seen = set()
                for f in item.fields:
                    if f.member == item.name:
                        f.member += "_"  # a member may not share its class's name
                    if f.name in seen:
                        raise DefError(f"{f.where}: field {f.name} declared twice")
                    seen.add(f.name)
                    self.check_type(f.typ, f.where)
                    if f.embedded and f.typ[0] == "named" and self.is_record(f.typ[1]):
                        f.as_base = True
            elif isinstance(item, Interface):
                if not self.is_record(item.base):
                    raise DefError(f"{item.where}: interface base {item.base} is not a record")
        for wire, tname, where in self.ds.aliases:
            self.resolve(tname, where)
        seen = set()
        for rec, group, version, lst, where in self.ds.kinds:
            for name in (rec, lst):
                if name is not None and not isinstance(self.ds.by_name.get(name), Record):
                    raise DefError(f"{where}: kind {name} is not a record of this run")
            if (group, version, rec) in seen:
                raise DefError(f"{where}: kind {rec} registered twice in {group}/{version}")
            seen.add((group, version, rec))

    # Edges that need the target complete: bases, direct members, arrays,
    # optionals and map values. Slices, boxes and interfaces do not.
    def hard_deps(self, rec, with_ptrs=True):
        deps = []

        def walk(t, f):
            k = t[0]
            if k == "named" and isinstance(self.ds.by_name.get(t[1]), Record):
                deps.append((t[1], f))
            elif k == "ptr":
                boxed = t[1][0] == "named" and self.is_record(t[1][1])
                if with_ptrs and not boxed and (rec.name, f.name) not in self.boxed:
                    walk(t[1], f)
            elif k == "array":
                walk(t[2], f)
            elif k == "map":
                walk(t[2], f)

        for f in rec.fields:
            walk(f.typ, f)
        return deps

    # Headers of the externs a record holds by value (boxes and lists need
    # them declared only).
    def extern_headers(self, rec):
        headers = set()

        def walk(t):
            k = t[0]
            if k == "named":
                item = self.ds.externs.get(t[1])
                if item is not None and item.header:
                    headers.add(item.header)
            elif k == "ptr" and not (t[1][0] == "named" and self.is_record(t[1][1])):
                walk(t[1])
            elif k == "array":
                walk(t[2])
            elif k == "map":
                walk(t[2])

        for f in rec.fields:
            walk(f.typ)
        return sorted(headers)

    def sort_records(self):
        records = [i for i in self.ds.items if isinstance(i, Record)]
        # Pointers that close a cycle become boxes.
        for _ in range(len(records) + 1):
            cycle = self.find_cycle(records)
            if cycle is None:
                break
            changed = False
            for a, b, f in cycle:
                if f.typ[0] == "ptr" and (a, f.name) not in self.boxed:
                    self.boxed.add((a, f.name))
                    changed = True
                    break
            if not changed:
                names = " -> ".join(a for a, _, _ in cycle)
                raise DefError(f"records contain each other by value: {names}")
        order = []
        state = {}

        def visit(r):
            if state.get(r.name) == 2:
                return
            state[r.name] = 1
            for dep, _ in self.hard_deps(r):
                visit(self.ds.by_name[dep])
            state[r.name] = 2
            order.append(r)

        for r in records:
            visit(r)
        return order

    def find_cycle(self, records):
        state = {}
        stack = []

        def dfs(r):
            state[r.name] = 1
            for dep, f in self.hard_deps(r):
                stack.append((r.name, dep, f))
                if state.get(dep) == 1:
                    # The cycle is the part of the stack from dep on.
                    i = next(i for i, (a, _, _) in enumerate(stack) if a == dep)
                    return stack[i:]
                if state.get(dep) is None:
                    c = dfs(self.ds.by_name[dep])
                    if c:
                        return c
                stack.pop()
            state[r.name] = 2
            return None

        for r in records:
            if state.get(r.name) is None:
                c = dfs(r)
                if c:
                    return c
        return None

    def cpp_type(self, t, rec=None, f=None):
        k = t[0]
        if k == "scalar":
            if t[1] == "bool" and rec == "elem":
                return "::rt::Bool"
            return SCALARS[t[1]]
        if k == "named":
            item = self.resolve(t[1], "")
            if isinstance(item, Extern):
                return item.cpp
            # Qualified, so that a member may share its type's name.
            return f"::{self.ns}::{t[1]}"
        if k == "ptr":
            inner = self.cpp_type(t[1])
            # A record behind a pointer lives on the heap: held by value it
            # would make every holder as large as all it may reach.
            if t[1][0] == "named" and self.is_record(t[1][1]):
                return f"::rt::Box<{inner}>"
            if rec is not None and rec != "elem" and (rec, f) in self.boxed:
                return f"::rt::Box<{inner}>"
            return f"std::optional<{inner}>"
        if k == "slice":
            # Named elements go in rt::List, whose copy and compare need the
            # element declared only (a record's unit then includes just what
            # it holds by value) and are one set of functions for all lists.
            if t[1][0] == "named" and (self.is_record(t[1][1]) or isinstance(self.ds.by_name.get(t[1][1]), Scalar)):
                return f"::rt::List<{self.cpp_type(t[1])}>"
            return f"std::vector<{self.cpp_type(t[1], 'elem')}>"
        if k == "array":
            return f"std::array<{self.cpp_type(t[2])}, {t[1]}>"
        if k == "map":
            return f"std::map<{self.cpp_type(t[1])}, {self.cpp_type(t[2])}>"
        raise AssertionError(t)

    def type_expr(self, t, rec=None, f=None):
        if t == ("scalar", "uintptr"):
            return "&::rt::kUintptrType"
        return f"::rt::TypeOf<{self.cpp_type(t, rec, f)}>()"

    # ---- header ----

    def header(self):
        """The whole run: the declarations and every record."""
        out = ["// Generated by tools/gen/gen.py from definition files. Do not edit.", "#pragma once", ""]
        out.append(f'#include "{self.include_path(self.name + "_fwd.h")}"')
        for rec in self.order:
            out.append(f'#include "{self.record_include(rec.name)}"')
        return "\n".join(out) + "\n"

    def fwd_header(self):
        """Declarations only: records declared, named scalars and interfaces
        defined, descriptors, the name table and the hooks."""
        ds = self.ds
        out = []
        w = out.append
        w("// Generated by tools/gen/gen.py from definition files. Do not edit.")
        w("#pragma once")
        w("")
        for inc in ("compare", "cstdint", "span", "string", "string_view"):
            w(f"#include <{inc}>")
        w("")
        w('#include "base/error.h"')
        w('#include "base/result.h"')
        w('#include "rt/type.h"')
        if self.uses_time:
            w('#include "rt/time_type.h"')
        if ds.kinds:
            w('#include "rt/scheme.h"')
        for inc in ds.includes:
            w(f'#include "{inc}"')
        w("")
        w(f"namespace {self.ns} {{")
        w("")
        for item in ds.items:
            if isinstance(item, Record):
                w(f"struct {item.name};")
        for item in ds.items:
            if isinstance(item, Interface):
                w(f"using {item.name} = ::rt::Poly<{self.cpp_type(('named', item.base))}>;")
        w("")
        for item in ds.items:
            w(f"extern constinit ::rt::Type k{item.name}Type;")
        w(f"extern constinit const ::rt::TypeTable {ds.table};")
        w(f"// Records' first versions (`since=`), sorted by registered name.")
        w(f"extern constinit const std::span<const ::rt::TypeVersion> {ds.table}Versions;")
        if ds.kinds:
            w(f"extern constinit const ::rt::SchemeTable {ds.scheme};")
            self.emit_kind_constants(w)
        for item in ds.items:
            if isinstance(item, Scalar):
                w("")
                self.emit_scalar(w, item)
        hooks = [i for i in ds.items if isinstance(i, (Record, Scalar)) and i.hooks]
        if hooks:
            w("")
            w("// Hooks: defined by hand next to the code that uses these types.")
            for item in hooks:
                self.emit_hook_decls(w, item)
        w("")
        w(f"}}  // namespace {self.ns}")
        w("")
        w("namespace rt {")
        for item in ds.items:
            if isinstance(item, Interface):
                cpp = f"::rt::Poly<{self.qual(item.base)}>"
            else:
                cpp = f"::{self.ns}::{item.name}"
            w(f"template <>\nstruct TypeOfT<{cpp}> {{\n"
              f"  static constexpr const Type* value = &::{self.ns}::k{item.name}Type;\n}};")
        w("}  // namespace rt")
        return "\n".join(out) + "\n"

    def group_versions(self):
        """The run's (group, version) pairs in the order of their first `kind` line."""
        out = []
        for _, group, version, _, _ in self.ds.kinds:
            if (group, version) not in out:
                out.append((group, version))
        return out

    def emit_kind_constants(self, w):
        """Every run names its kinds; a run of one group-version also names
        the group-version and lists its kinds in the order of its `kind` lines,
        each followed by its list kind: the order a scheme registers them in."""
        ds = self.ds
        gvs = self.group_versions()
        seen = set()
        for rec, _, _, lst, _ in ds.kinds:
            for name in (rec, lst):
                if name is not None and name not in seen:
                    seen.add(name)
                    w(f"inline constexpr std::string_view k{name}Kind = {cpp_string(name)};")
        if len(gvs) == 1:
            group, version = gvs[0]
            w(f"inline constexpr std::string_view kGroup = {cpp_string(group)};")
            w(f"inline constexpr std::string_view kVersion = {cpp_string(version)};")
            gv = f"{group}/{version}" if group else version
            w(f"inline constexpr std::string_view kGroupVersion = {cpp_string(gv)};")
            w(f"extern constinit const std::span<const ::rt::KnownType> {ds.scheme}Kinds;")

    def record_header(self, rec):
        """One record: its definition after those of what it holds by value."""
        out = []
        w = out.append
        w("// Generated by tools/gen/gen.py from definition files. Do not edit.")
        w("#pragma once")
        w("")
        std = set()
        for f in rec.fields:
            std |= self.std_headers(f.typ)
        for inc in sorted(std):
            w(f"#include <{inc}>")
        w("")
        w(f'#include "{self.include_path(self.name + "_fwd.h")}"')
        for dep in sorted({d for d, _ in self.hard_deps(rec)} | {f.typ[1] for f in rec.fields if f.as_base}):
            if isinstance(self.ds.by_name.get(dep), Record) and dep != rec.name:
                w(f'#include "{self.record_include(dep)}"')
        for header in self.extern_headers(rec):
            w(f'#include "{header}"')
        w("")
        w(f"namespace {self.ns} {{")
        w("")
        self.emit_record(w, rec)
        w("")
        w(f"}}  // namespace {self.ns}")
        return "\n".join(out) + "\n"

    def std_headers(self, t):
        k = t[0]
        if k == "scalar":
            return {"vector"} if t[1] == "bytes" else set()
        if k == "ptr":
            return {"optional"} | self.std_headers(t[1])
        if k == "slice":
            return {"vector"} | self.std_headers(t[1])
        if k == "array":
            return {"array"} | self.std_headers(t[2])
        if k == "map":
            return {"map"} | self.std_headers(t[1]) | self.std_headers(t[2])
        return set()

    def include_path(self, file):
        return f"{self.include_prefix}/{file}" if self.include_prefix else file

    def record_include(self, name):
        return self.include_path(f"{self.name}/{name}.h")

    def qual(self, name):
        item = self.resolve(name, "")
        if isinstance(item, Extern):
            return item.cpp
        return f"::{self.ns}::{name}"

    def emit_scalar(self, w, s):
        cpp = SCALARS[s.base]
        w(f"struct {s.name} {{")
        if s.base == "string":
            w("  std::string value;")
            w(f"  {s.name}() = default;")
            w(f"  {s.name}(std::string v) : value(std::move(v)) {{}}  // NOLINT: implicit by design")
            w(f"  {s.name}(const char* v) : value(v) {{}}  // NOLINT")
            w(f"  {s.name}(std::string_view v) : value(v) {{}}  // NOLINT")
        else:
            w(f"  {cpp} value{{}};")
            w(f"  {s.name}() = default;")
            w(f"  {s.name}({cpp} v) : value(v) {{}}  // NOLINT: implicit by design")
        w(f"  bool operator==(const {s.name}&) const = default;")
        w(f"  auto operator<=>(const {s.name}&) const = default;")
        w("};")

    def emit_record(self, w, rec):
        bases = [f for f in rec.fields if f.as_base]
        inherit = ""
        if bases:
            inherit = " : " + ", ".join("public " + self.cpp_type(f.typ) for f in bases)
        w(f"struct {rec.name}{inherit} {{")
        for f in rec.fields:
            if f.as_base:
                continue
            # Builtin scalars and arrays need a zero initialiser; another
            # class-type member's default constructor is its zero value, and
            # `{}` on it would instantiate it where its element is declared only.
            init = "{}" if self.needs_init(f.typ) else ""
            w(f"  {self.cpp_type(f.typ, rec.name, f.name)} {f.member}{init};")
        # Special members are defined out of line, in the record's own
        # descriptor unit: inline ones would make every unit that copies a
        # record instantiate the copy of everything it reaches.
        n = rec.name
        w("")
        w(f"  {n}();")
        w(f"  {n}(const {n}&);")
        w(f"  {n}({n}&&) noexcept;")
        w(f"  {n}& operator=(const {n}&);")
        w(f"  {n}& operator=({n}&&) noexcept;")
        w(f"  ~{n}();")
        w(f"  bool operator==(const {n}&) const;")
        w("};")

    @staticmethod
    def needs_init(t):
        return (t[0] == "scalar" and t[1] in SCALAR_KINDS and t[1] != "string") or t[0] == "array"

    def emit_hook_decls(self, w, item):
        n = item.name
        hooks = {h.rstrip("*") for h in item.hooks}
        if "marshal_json" in hooks:
            w(f"base::Result<std::string> MarshalJSON(const {n}& v);")
        if "unmarshal_json" in hooks:
            w(f"base::Error UnmarshalJSON({n}& v, std::string_view json);")
        if "marshal_text" in hooks:
            w(f"base::Result<std::string> MarshalText(const {n}& v);")
        if "unmarshal_text" in hooks:
            w(f"base::Error UnmarshalText({n}& v, std::string_view text);")

    # ---- descriptors ----

    def impls_of(self, base):
        if self.impls is None:
            self.impls = {}
            for item in self.ds.items:
                if isinstance(item, Record):
                    for b in self.ancestors(item.name):
                        self.impls.setdefault(b, []).append(item.name)
            for v in self.impls.values():
                v.sort()
        return self.impls.get(base, [])

    # The record itself and every record it embeds as a base, transitively.
    def ancestors(self, name):
        seen = []
        todo = [name]
        while todo:
            n = todo.pop()
            if n in seen:
                continue
            seen.append(n)
            item = self.ds.by_name.get(n)
            if isinstance(item, Record):
                todo.extend(f.typ[1] for f in item.fields if f.as_base)
        return seen

    def embeds(self, name, base):
        if name == base:
            return True
        item = self.ds.by_name.get(name)
        if not isinstance(item, Record):
            return False
        return any(f.as_base and self.embeds(f.typ[1], base) for f in item.fields)

    def emit_hooks(self, w, item):
        """Writes the codec tables of an item; returns the .hooks/.num_hooks initialisers."""
        if not item.hooks and not item.tables:
            return ".hooks = nullptr"
        n = item.name
        hooks = {h.rstrip("*") for h in item.hooks}
        entries = []
        for codec, fn in (("json", "JSON"), ("text", "Text")):
            parts = []
            if "marshal_" + codec in hooks:
                parts.append(f".marshal = [](const void* v) {{ return Marshal{fn}(*static_cast<const {n}*>(v)); }}")
            if "unmarshal_" + codec in hooks:
                parts.append(f".unmarshal = [](void* v, std::string_view s) {{ return Unmarshal{fn}(*static_cast<{n}*>(v), s); }}")
            if f"marshal_{codec}*" in item.hooks:
                parts.append(".on_pointer = true")
            if f"never_empty_{codec}" in item.hooks:
                parts.append(".never_empty = true")
            if parts:
                w(f"constinit const ::rt::MarshalHooks k{n}{fn}Hooks{{")
                for p in parts:
                    w(f"    {p},")
                w("};")
                entries.append(f'{{"{codec}", &k{n}{fn}Hooks}}')
        for codec, sym in item.tables:
            entries.append(f'{{"{codec}", static_cast<const void*>(&{sym})}}')
        w(f"constinit const ::rt::CodecHooks k{n}Hooks[] = {{{', '.join(entries)}}};")
        return f".hooks = k{n}Hooks, .num_hooks = {len(entries)}"

    def emit_descriptor(self, w, item):
        ds = self.ds
        n = item.name
        pkg = ds.package.split("::")[-1]
        if isinstance(item, Scalar):
            w("namespace {")
            hooks = self.emit_hooks(w, item)
            w("}  // namespace")
            w(f"constinit ::rt::Type k{n}Type{{.kind = ::rt::Kind::{SCALAR_KINDS[item.base]}, .size = sizeof({n}), "
              f".align = alignof({n}), .name = \"{item.wire}\", .pkg = \"{pkg}\", .ops = &::rt::ops::kValue<{n}>, "
              f"{hooks}}};")
            w(f"static_assert(sizeof({n}) == sizeof({SCALARS[item.base]}));")
            return
        if isinstance(item, Interface):
            impls = self.impls_of(item.base)
            cpp = f"::rt::Poly<{self.cpp_type(('named', item.base))}>"
            w("namespace {")
            if impls:
                w(f"constinit const ::rt::Type* const k{n}Impls[] = {{")
                for i in impls:
                    w(f"    &k{i}Type,")
                w("};")
            w("}  // namespace")
            impl_ptr = f"k{n}Impls" if impls else "nullptr"
            w(f"constinit ::rt::Type k{n}Type{{.kind = ::rt::Kind::kInterface, .size = sizeof({cpp}), "
              f".align = alignof({cpp}), .name = \"{n}\", .pkg = \"{pkg}\", .ops = &::rt::ops::kValue<{cpp}>, "
              f".elem = ::rt::TypeOf<{self.cpp_type(('named', item.base))}>(), .num_impls = {len(impls)}, "
              f".impls = {impl_ptr}}};")
            return
        rec = item
        w(f"{n}::{n}() = default;")
        w(f"{n}::{n}(const {n}&) = default;")
        w(f"{n}::{n}({n}&&) noexcept = default;")
        w(f"{n}& {n}::operator=(const {n}&) = default;")
        w(f"{n}& {n}::operator=({n}&&) noexcept = default;")
        w(f"{n}::~{n}() = default;")
        terms = []
        for f in rec.fields:
            if f.as_base:
                b = self.cpp_type(f.typ)
                terms.append(f"static_cast<const {b}&>(*this) == static_cast<const {b}&>(o)")
            else:
                terms.append(f"{f.member} == o.{f.member}")
        if terms:
            w(f"bool {n}::operator==(const {n}& o) const {{")
            w("  return " + " &&\n         ".join(terms) + ";")
            w("}")
        else:
            w(f"bool {n}::operator==(const {n}&) const {{ return true; }}")
        w("namespace {")
        for i, f in enumerate(rec.fields):
            if f.as_base:
                base = self.cpp_type(f.typ)
                w(f"void* Upcast{n}_{i}(void* p) {{ return static_cast<{base}*>(static_cast<{n}*>(p)); }}")
        hooks = self.emit_hooks(w, rec)
        if rec.fields:
            w(f"constinit const ::rt::Field k{n}Fields[] = {{")
            for i, f in enumerate(rec.fields):
                flags = []
                if exported(f.name):
                    flags.append("::rt::kExported")
                if f.embedded:
                    flags.append("::rt::kEmbedded")
                flag = " | ".join(flags) if flags else "0"
                tag = cpp_string(f.tag)
                split = "".join(", " + p for p in split_tag(f.tag))
                if f.as_base:
                    w(f"    {{.name = \"{f.name}\", .tag = {tag}{split}, .type = {self.type_expr(f.typ)}, .offset = 0, "
                      f".flags = {flag}, .base = &Upcast{n}_{i}}},")
                else:
                    w(f"    {{.name = \"{f.name}\", .tag = {tag}{split}, .type = {self.type_expr(f.typ, n, f.name)}, "
                      f".offset = offsetof({n}, {f.member}), .flags = {flag}}},")
            w("};")
        w("}  // namespace")
        fields = f"k{n}Fields" if rec.fields else "nullptr"
        w(f"constinit ::rt::Type k{n}Type{{.kind = ::rt::Kind::kStruct, .size = sizeof({n}), .align = alignof({n}), "
          f".name = \"{rec.wire}\", .pkg = \"{pkg}\", .ops = &::rt::ops::kValue<{n}>, .fields = {fields}, "
          f".num_fields = {len(rec.fields)}, {hooks}}};")

    def source(self, items):
        out = []
        w = out.append
        w("// Generated by tools/gen/gen.py from definition files. Do not edit.")
        w("#include <cstddef>")
        w("")
        w(f'#include "{self.include_path(self.name + "_fwd.h")}"')
        for item in items:
            if isinstance(item, Record):
                w(f'#include "{self.record_include(item.name)}"')
        w("")
        w("// Records with base classes are not standard-layout; offsetof of their")
        w("// own members is still exact (no virtual bases).")
        w("#pragma GCC diagnostic ignored \"-Winvalid-offsetof\"")
        w("")
        w(f"namespace {self.ns} {{")
        for item in items:
            w("")
            self.emit_descriptor(w, item)
        w("")
        w(f"}}  // namespace {self.ns}")
        return "\n".join(out) + "\n"

    def table_source(self):
        entries = [(getattr(i, "wire", i.name), f"&k{i.name}Type") for i in self.ds.items
                   if getattr(i, "registered", True)]
        for wire, tname, _ in self.ds.aliases:
            item = self.resolve(tname, "")
            if isinstance(item, Extern):
                entries.append((wire, f"::rt::TypeOf<{item.cpp}>()"))
            else:
                entries.append((wire, f"&k{tname}Type"))
        entries.sort(key=lambda e: e[0].encode())
        for a, b in zip(entries, entries[1:]):
            if a[0] == b[0]:
                raise DefError(f"name {a[0]} registered twice")
        out = []
        w = out.append
        w("// Generated by tools/gen/gen.py from definition files. Do not edit.")
        w(f'#include "{self.include_path(self.name + "_fwd.h")}"')
        w("")
        w(f"namespace {self.ns} {{")
        w("namespace {")
        if entries:
            w("constinit const ::rt::TypeEntry kEntries[] = {")
            for name, expr in entries:
                w(f"    {{\"{name}\", {expr}}},")
            w("};")
        gvs = {}
        for rec, group, version, lst, _ in self.ds.kinds:
            gvs.setdefault((group, version), []).append((rec, lst))
        for i, key in enumerate(sorted(gvs, key=lambda k: (k[0].encode(), k[1].encode()))):
            w(f"constinit const ::rt::KindEntry kKinds{i}[] = {{")
            for rec, lst in sorted(gvs[key], key=lambda e: e[0].encode()):
                list_part = f'"{lst}", &k{lst}Type' if lst else '"", nullptr'
                w(f'    {{"{rec}", &k{rec}Type, {list_part}}},')
            w("};")
        single = len(self.group_versions()) == 1
        if single:
            w("constinit const ::rt::KnownType kRegistration[] = {")
            for rec, _, _, lst, _ in self.ds.kinds:
                w(f'    {{"{rec}", &k{rec}Type}},')
                if lst:
                    w(f'    {{"{lst}", &k{lst}Type}},')
            w("};")
        if gvs:
            w("constinit const ::rt::GroupVersionKinds kVersions[] = {")
            for i, (group, version) in enumerate(sorted(gvs, key=lambda k: (k[0].encode(), k[1].encode()))):
                w(f'    {{"{group}", "{version}", kKinds{i}, {len(gvs[(group, version)])}}},')
            w("};")
        versions = sorted(((i.wire, i.since) for i in self.ds.items
                           if isinstance(i, Record) and i.since and i.registered),
                          key=lambda v: v[0].encode())
        if versions:
            w("constinit const ::rt::TypeVersion kVersionRows[] = {")
            for name, version in versions:
                w(f"    {{\"{name}\", \"{version}\"}},")
            w("};")
        w("}  // namespace")
        w(f"constinit const ::rt::TypeTable {self.ds.table}{{{'kEntries' if entries else 'nullptr'}, {len(entries)}}};")
        w(f"constinit const std::span<const ::rt::TypeVersion> {self.ds.table}Versions"
          f"{{{'kVersionRows' if versions else 'static_cast<const ::rt::TypeVersion*>(nullptr)'}, {len(versions)}}};")
        if gvs:
            w(f"constinit const ::rt::SchemeTable {self.ds.scheme}{{kVersions, {len(gvs)}}};")
        if single:
            w(f"constinit const std::span<const ::rt::KnownType> {self.ds.scheme}Kinds{{kRegistration}};")
        w(f"}}  // namespace {self.ns}")
        return "\n".join(out) + "\n"

    def files(self):
        result = {f"{self.name}.h": self.header(), f"{self.name}_fwd.h": self.fwd_header(),
                  f"{self.name}_table.cpp": self.table_source()}
        for rec in self.order:
            result[f"{self.name}/{rec.name}.h"] = self.record_header(rec)
        items = list(self.ds.items)
        n = self.chunks
        for c in range(n):
            lo = len(items) * c // n
            hi = len(items) * (c + 1) // n
            result[f"{self.name}_{c}.cpp"] = self.source(items[lo:hi])
        return result


# Tag options each codec reads, as rt::TagFlags.
TAG_OPTIONS = {
    "json": ("::rt::kJsonTag", "::rt::kJsonSkip",
             {"omitempty": "::rt::kJsonOmitEmpty", "string": "::rt::kJsonString", "inline": "::rt::kJsonInline",
              "omitzero": "::rt::kJsonOmitZero"}),
    "xml": ("::rt::kXmlTag", "::rt::kXmlSkip",
            {"omitempty": "::rt::kXmlOmitEmpty", "attr": "::rt::kXmlAttr", "chardata": "::rt::kXmlCharData",
             "typeattr": "::rt::kXmlTypeAttr"}),
}


def split_tag(tag):
    """The field initialisers of a tag: names and TagFlags."""
    parts = []
    flags = []
    for key, (present, skip, options) in TAG_OPTIONS.items():
        value = lookup_tag(tag, key)
        if value is None:
            continue
        flags.append(present)
        if value == "-":
            flags.append(skip)
            continue
        name, _, opts = value.partition(",")
        if name:
            parts.append(f".{key}_name = {cpp_string(name)}")
        for opt in opts.split(","):
            if opt in options and options[opt] not in flags:
                flags.append(options[opt])
    if lookup_tag(tag, "mask") == "secret":
        flags.append("::rt::kSecret")
    if flags:
        parts.append(".tags = " + " | ".join(flags))
    return parts


def cpp_string(s):
    out = ['"']
    for ch in s:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20:
            out.append(f"\\x{ord(ch):02x}")
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--name", required=True)
    ap.add_argument("--chunks", type=int, default=1)
    ap.add_argument("--include-prefix", default="")
    ap.add_argument("defs", nargs="+")
    args = ap.parse_args(argv)
    try:
        ds = DefSet()
        for path in args.defs:
            parse_file(path, ds)
        gen = Gen(ds, args.name, max(1, args.chunks), args.include_prefix)
        files = gen.files()
    except (DefError, OSError) as e:
        print(f"gen: {e}", file=sys.stderr)
        return 1
    os.makedirs(os.path.join(args.out, args.name), exist_ok=True)
    for name, text in files.items():
        write_if_changed(os.path.join(args.out, name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
