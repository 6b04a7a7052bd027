"""Definition-file reader: the items of defs/*.def files as a DefSet.

The format is described in tools/gen/README.md; gen.py writes C++ from what
this module reads, and src/packaging/protogen.py reads the same files.
"""

import ast
import re

SCALARS = {
    # name: (C++ storage, descriptor expression or None for TypeOf)
    "bool": "bool",
    "int": "long long",
    "int8": "int8_t",
    "int16": "int16_t",
    "int32": "int32_t",
    "int64": "int64_t",
    "uint": "unsigned long long",
    "uint8": "uint8_t",
    "byte": "uint8_t",
    "uint16": "uint16_t",
    "uint32": "uint32_t",
    "uint64": "uint64_t",
    "uintptr": "uintptr_t",
    "float32": "float",
    "float64": "double",
    "string": "std::string",
    "bytes": "std::vector<uint8_t>",
    "time": "base::Time",
    "any": "::rt::Any",
}
SCALAR_KINDS = {
    "bool": "kBool", "int": "kInt", "int8": "kInt8", "int16": "kInt16", "int32": "kInt32",
    "int64": "kInt64", "uint": "kUint", "uint8": "kUint8", "byte": "kUint8", "uint16": "kUint16",
    "uint32": "kUint32", "uint64": "kUint64", "uintptr": "kUintptr", "float32": "kFloat32",
    "float64": "kFloat64", "string": "kString",
}
ALIASES = {"[]byte": "bytes", "[]uint8": "bytes", "interface{}": "any", "time.Time": "time"}

CPP_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char
char8_t char16_t char32_t class compl concept const consteval constexpr constinit const_cast continue
co_await co_return co_yield decltype default delete do double dynamic_cast else enum explicit export
extern false float for friend goto if inline int long mutable namespace new noexcept not not_eq
nullptr operator or or_eq private protected public register reinterpret_cast requires return short
signed sizeof static static_assert static_cast struct switch template this thread_local throw true
try typedef typeid typename union unsigned using virtual void volatile wchar_t while xor xor_eq
""".split())

HOOK_WORDS = {"json", "text", "marshal_json", "unmarshal_json", "marshal_text", "unmarshal_text"}
# Flags of a codec's hook table rather than hand-written functions.
HOOK_FLAGS = {"never_empty_json"}


class DefError(Exception):
    pass


class Field:
    def __init__(self, name, typ, tag, embedded, where):
        self.name = name
        self.typ = typ  # parsed type tree
        self.tag = tag
        self.embedded = embedded
        self.where = where
        self.as_base = False  # embedded record modelled as a C++ base class
        self.member = cpp_member(name)


class Record:
    def __init__(self, name, where):
        self.name = name
        self.where = where
        self.fields = []
        self.hooks = set()
        self.tables = []  # (codec, C++ symbol) of hand-written codec tables
        self.wire = name  # registered and written name
        self.since = None  # first version that knows the type
        self.registered = True  # entered into the name table


class Scalar:
    def __init__(self, name, base, where):
        self.name = name
        self.base = base
        self.where = where
        self.hooks = set()
        self.tables = []
        self.wire = name  # registered and written name


class Interface:
    def __init__(self, name, base, where):
        self.name = name
        self.base = base
        self.where = where


class Extern:
    def __init__(self, name, cpp, kind, where, header=None):
        self.name = name
        self.cpp = cpp
        self.kind = kind  # "record" or "type"
        self.where = where
        self.header = header  # included by the record headers that hold it by value


def cpp_member(name):
    return name + "_" if name in CPP_KEYWORDS else name


def exported(name):
    return bool(name) and name[0].isupper()


# Type trees: ("scalar", name) ("named", name) ("ptr", t) ("slice", t)
# ("array", n, t) ("map", k, v)
def parse_type(text, where):
    text = ALIASES.get(text, text)
    if text in SCALARS:
        return ("scalar", text)
    if text.startswith("*"):
        return ("ptr", parse_type(text[1:], where))
    if text.startswith("[]"):
        inner = ALIASES.get(text, None)
        if inner:
            return ("scalar", inner)
        return ("slice", parse_type(text[2:], where))
    m = re.match(r"^\[(\d+)\](.+)$", text)
    if m:
        return ("array", int(m.group(1)), parse_type(m.group(2), where))
    if text.startswith("map["):
        depth = 0
        for i in range(3, len(text)):
            if text[i] == "[":
                depth += 1
            elif text[i] == "]":
                depth -= 1
                if depth == 0:
                    key = parse_type(text[4:i], where)
                    return ("map", key, parse_type(text[i + 1:], where))
        raise DefError(f"{where}: bad map type {text!r}")
    if re.match(r"^[A-Za-z_][A-Za-z0-9_]*$", text):
        return ("named", text)
    raise DefError(f"{where}: bad type {text!r}")


class DefSet:
    def __init__(self):
        self.package = None
        self.namespace = None
        self.table = "kTypes"
        self.includes = []
        self.items = []  # Records, Scalars, Interfaces in definition order
        self.by_name = {}
        self.externs = {}
        self.aliases = []  # (wire name, type name)
        self.kinds = []  # (record, group, version, list record or None, where)
        self.scheme = "kScheme"

    def add(self, item):
        if item.name in self.by_name or item.name in self.externs:
            raise DefError(f"{item.where}: {item.name} defined twice")
        self.by_name[item.name] = item
        self.items.append(item)


TAG_RE = re.compile(r"`([^`]*)`\s*$")


def strip_comment(line):
    # A '#' starts a comment unless it is inside a backquoted tag.
    out = []
    in_tag = False
    for ch in line:
        if ch == "`":
            in_tag = not in_tag
        if ch == "#" and not in_tag:
            break
        out.append(ch)
    return "".join(out).rstrip()


def parse_hooks(words, where, item):
    hooks = set()
    for w in words:
        for h in w.split(","):
            if not h:
                continue
            if "=" in h:
                # codec=symbol: a codec's own table for the type, defined by hand.
                codec, sym = h.split("=", 1)
                if not re.match(r"^[a-z][a-z0-9_]*$", codec) or not re.match(r"^[A-Za-z_:][A-Za-z0-9_:]*$", sym):
                    raise DefError(f"{where}: expected 'codec=symbol', not {h!r}")
                item.tables.append((codec, sym))
                continue
            if h in HOOK_FLAGS:
                hooks.add(h)
                continue
            base = h.rstrip("*")
            if base not in HOOK_WORDS:
                raise DefError(f"{where}: unknown hook {h!r}")
            on_ptr = h.endswith("*")
            names = [base] if base.startswith(("marshal", "unmarshal")) else ["marshal_" + base, "unmarshal_" + base]
            for n in names:
                hooks.add(n + ("*" if on_ptr and n.startswith("marshal") else ""))
    return hooks


def parse_file(path, ds):
    record = None
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for lineno, raw in enumerate(lines, 1):
        where = f"{path}:{lineno}"
        line = strip_comment(raw.rstrip("\n"))
        if not line.strip():
            continue
        indented = line[0] in " \t"
        words = line.split()
        if record is not None and indented:
            if words == ["end"]:
                record = None
                continue
            tag = ""
            m = TAG_RE.search(line)
            body = line
            if m:
                tag = m.group(1)
                body = line[: m.start()]
            parts = body.split()
            if len(parts) == 1:
                tname = parts[0]
                typ = parse_type(tname, where)
                base = typ[1] if typ[0] == "ptr" else typ
                if base[0] not in ("named", "scalar"):
                    raise DefError(f"{where}: an embedded field names a type")
                name = base[1]
                record.fields.append(Field(name, typ, tag, True, where))
            elif len(parts) == 2:
                record.fields.append(Field(parts[0], parse_type(parts[1], where), tag, False, where))
            else:
                raise DefError(f"{where}: expected 'Name Type [`tag`]'")
            continue
        if record is not None and words == ["end"]:
            record = None
            continue
        if record is not None:
            raise DefError(f"{record.where}: record {record.name} lacks 'end'")
        kw = words[0]
        if kw == "package" and len(words) == 2:
            ds.package = words[1]
        elif kw == "namespace" and len(words) == 2:
            ds.namespace = words[1]
        elif kw == "table" and len(words) == 2:
            ds.table = words[1]
        elif kw == "include" and len(words) == 2:
            if words[1].strip('"') not in ds.includes:
                ds.includes.append(words[1].strip('"'))
        elif kw == "record" and len(words) >= 2:
            record = Record(words[1], where)
            rest = words[2:]
            while rest and (rest[0].startswith(("wire=", "since=")) or rest[0] == "unregistered"):
                if rest[0] == "unregistered":
                    record.registered = False
                    rest.pop(0)
                    continue
                key, _, value = rest.pop(0).partition("=")
                if key == "wire" and re.match(r"^[A-Za-z_][A-Za-z0-9_]*$", value):
                    record.wire = value
                elif key == "since" and re.match(r"^\d+(\.\d+)*$", value):
                    record.since = value
                else:
                    raise DefError(f"{where}: bad {key}= value {value!r}")
            if rest:
                if rest[0] != "hooks":
                    raise DefError(f"{where}: expected 'record Name [wire=W] [since=V] [unregistered] [hooks ...]'")
                record.hooks = parse_hooks(rest[1:], where, record)
            ds.add(record)
        elif kw == "scalar" and len(words) >= 3:
            base = ALIASES.get(words[2], words[2])
            if base not in SCALAR_KINDS:
                raise DefError(f"{where}: a scalar is based on a builtin scalar")
            s = Scalar(words[1], base, where)
            rest = words[3:]
            if rest and rest[0].startswith("wire="):
                s.wire = rest.pop(0)[5:]
                if not re.match(r"^[A-Za-z_][A-Za-z0-9_]*$", s.wire):
                    raise DefError(f"{where}: bad wire= value {s.wire!r}")
            if rest:
                if rest[0] != "hooks":
                    raise DefError(f"{where}: expected 'scalar Name base [wire=W] [hooks ...]'")
                s.hooks = parse_hooks(rest[1:], where, s)
            ds.add(s)
        elif kw == "interface" and len(words) == 3:
            ds.add(Interface(words[1], words[2], where))
        elif kw == "extern" and len(words) in (4, 5) and words[1] in ("record", "type"):
            if words[2] in ds.externs or words[2] in ds.by_name:
                raise DefError(f"{where}: {words[2]} defined twice")
            header = words[4].strip('"') if len(words) == 5 else None
            ds.externs[words[2]] = Extern(words[2], words[3], words[1], where, header)
        elif kw == "alias" and len(words) == 3:
            ds.aliases.append((words[1], words[2], where))
        elif kw == "kind" and len(words) in (3, 5) and (len(words) == 3 or words[3] == "list"):
            group, _, version = words[2].rpartition("/")
            if not re.match(r"^[a-z0-9.-]*$", group) or not re.match(r"^(v[a-z0-9]+|__internal)$", version):
                raise DefError(f"{where}: expected group/version, not {words[2]!r}")
            ds.kinds.append((words[1], group, version, words[4] if len(words) == 5 else None, where))
        elif kw == "scheme" and len(words) == 2:
            ds.scheme = words[1]
        else:
            raise DefError(f"{where}: cannot read {line.strip()!r}")
    if record is not None:
        raise DefError(f"{record.where}: record {record.name} lacks 'end'")


def lookup_tag(tag, key):
    """The unquoted value of `key` in a tag `k1:"v1" k2:"v2"`, or None when
    absent (also when the tag is malformed before it)."""
    while tag:
        tag = tag.lstrip(" ")
        if not tag:
            break
        i = 0
        while i < len(tag) and ord(tag[i]) > 0x20 and tag[i] not in ':"' and tag[i] != "\x7f":
            i += 1
        if i == 0 or i + 1 >= len(tag) or tag[i] != ":" or tag[i + 1] != '"':
            break
        name = tag[:i]
        tag = tag[i + 1:]
        i = 1
        while i < len(tag) and tag[i] != '"':
            if tag[i] == "\\":
                i += 1
            i += 1
        if i >= len(tag):
            break
        quoted, tag = tag[:i + 1], tag[i + 1:]
        if name == key:
            try:
                value = ast.literal_eval(quoted)
            except (ValueError, SyntaxError):
                return None
            return value if isinstance(value, str) else None
    return None
