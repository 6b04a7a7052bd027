#!/usr/bin/env python3
"""Fails when a module includes another module's internal header, or a header
of a module that is not below it.

A header is internal to its module (the first folder below src/) when it sits
in a folder named "internal", when its name ends in "_internal.h", or when the
module lists it as private (one "module/path.h" a line in PRIVATE_LIST).
Files below tests/, bench/, fuzz/ and tools/ belong to no src/ module.

The layers are the table of docs/architecture.md headed "| layer | modules |"
(rows "| N | `module`, ... |"): a module may include the headers of modules in
lower layers only, and every module below src/ must stand in the table.

A table headed "| layer | folders of `module` |" orders the inside of that
module the same way. Its entries are the module's folders and the files
directly in it, or a single file further down that stands apart from its
folder, a file named without its ending so that one entry holds a header and
its source ("communicator", "client/tool"). The entry "." holds the files
directly in the module that no entry of their own names, for a module whose
own files lean on each other. Every folder and file must stand in the table,
and every entry must name one. A header counts by its folder
even when the build generates it, so the folder need not hold the file.

Tests beside the code (*_test.cpp) and test helpers (testing/ folders) may use
every layer, inside a module too.

The build writes generated headers and sources into GEN (its "gen" folder, on
every library's include path) under the module's name, as "tarn25/types/x.h":
they belong to that module and its folder as if they stood below src/, and an
include counts when it names a header below src/ or GEN. What the tests, benchmarks,
fuzz targets and tools generate goes below GEN under their area's name ("bench/json/x.h")
and belongs to that area, as their sources do. Both forms count,
"x/y.h" and <x/y.h>; a name in angle brackets that is no project header is a
system one. An include line inside a comment or a string literal is no include;
one behind a block comment that opens its line is.

usage: check_includes.py ROOT PRIVATE_LIST [STAMP] [--gen GEN]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
BLOCK_COMMENT = r"/\*(?:[^*]|\*(?!/))*\*/"
# Blanks and closed block comments: the compiler reads a comment as a blank before it
# looks for directives, so "/* c */ #include" includes.
GAP = r"(?:[ \t]|%s)*" % BLOCK_COMMENT
# What may hide an include line: comments and literals, their text kept out of the lines
# that are read, and the include lines themselves (comments between their words allowed),
# whose header name looks like a string.
# Leftmost first, so that "//" or "/*" in a string starts no comment and a quote in a
# comment no string; a number with a digit separator (1'000) is taken whole, so that the
# separator starts no character literal.
HIDING = re.compile(r"""
    (?P<directive>^%(gap)s\#%(gap)sinclude%(gap)s(?:"[^"\n]*"|<[^>\n]*>))
  | //(?:\\\n|[^\n])*
  | /\*.*?(?:\*/|\Z)
  | (?<!\w)(?:u8|[uUL])?R"(?P<delim>[^()\\\s"]{0,16})\(.*?(?:\)(?P=delim)"|\Z)
  | "(?:\\.|[^"\\\n])*"?
  | '(?:\\.|[^'\\\n])*'?
  | (?<![\w.])\d[\w.]*'[\w.']*
""" % {"gap": GAP}, re.VERBOSE | re.DOTALL | re.MULTILINE)
LAYER_ROW = re.compile(r'^\|\s*(\d+)\s*\|([^|]*)\|')
TABLE_HEAD = re.compile(r'^\|\s*layer\s*\|\s*(?:modules|folders of `([a-z0-9_]+)`)\s*\|')
LAYER_DOC = os.path.join("docs", "architecture.md")
TEST_SUFFIXES = ("_test.cpp", "_test.h")
AREAS = ("src", "tests", "bench", "fuzz", "tools")
SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
OWN_FILES = "."  # the folder table's entry for the files directly in the module


class Tree:
    """Where the checked files and the project's headers are: src/ below ROOT and the
    build's generated folder GEN (None: no generated files)."""

    def __init__(self, root, gen):
        self.root, self.src, self.gen = root, os.path.join(root, "src"), gen
        self.headers, self.read = {}, {}

    def bases(self):
        return [self.src] + ([self.gen] if self.gen else [])

    def is_header(self, inc):
        """Whether an included name is a header of the project, written or generated."""
        if inc not in self.headers:
            self.headers[inc] = any(os.path.isfile(os.path.join(b, inc)) for b in self.bases())
        return self.headers[inc]

    def module_dirs(self, mod):
        return [os.path.join(b, mod) for b in self.bases()]

    def shown(self, path):
        """A path as messages name it: relative to ROOT when below it."""
        rel = os.path.relpath(path, self.root)
        return (path if rel.split(os.sep)[0] == os.pardir else rel).replace(os.sep, "/")


def owner(rel):
    """The module a file (path relative to ROOT) belongs to."""
    parts = rel.split("/")
    return "/".join(parts[:2]) if len(parts) > 2 else parts[0]


def is_internal(include, private):
    parts = include.split("/")
    return ("internal" in parts[1:-1] or parts[-1].endswith("_internal.h")
            or include in private)


def layers(root):
    """The layer tables of docs/architecture.md: module to layer, and by module its
    entries (folders and files) to layer; None without the document or a module table."""
    path = os.path.join(root, LAYER_DOC)
    if not os.path.exists(path):
        return None
    modules, inner = {}, {}
    current, entry = None, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            h = TABLE_HEAD.match(line)
            if h:
                if h.group(1) is None:
                    current, entry = modules, r"`([a-z0-9_]+)`"
                else:
                    current, entry = inner.setdefault(h.group(1), {}), r"`([a-z0-9_./]+)`"
                continue
            if not line.startswith("|"):
                current = None
                continue
            m = LAYER_ROW.match(line)
            if m and current is not None:
                for name in re.findall(entry, m.group(2)):
                    current[name] = int(m.group(1))
    if not modules:
        return None
    return modules, inner


def sources(top):
    """The headers and sources below a folder, in name order: (path, path relative to it
    split at "/")."""
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for name in sorted(filenames):
            if name.endswith(SUFFIXES):
                path = os.path.join(dirpath, name)
                yield path, os.path.relpath(path, top).replace(os.sep, "/").split("/")


def bound_sources(tree, below=""):
    """The files below src/ and GEN (or their folder `below`) that the layers bind (no tests,
    no test helpers): (path, path relative to src/ or GEN split at "/")."""
    for base in tree.bases():
        for path, parts in sources(os.path.join(base, below)):
            parts = ([below] if below else []) + parts
            if base == tree.gen and parts[0] in AREAS:
                continue
            if not parts[-1].endswith(TEST_SUFFIXES) and "testing" not in parts[1:-1]:
                yield path, parts


def code_lines(text):
    """The lines of a file with its comments and literals blanked, an include line kept (the
    block comments between its words blanked).
    Without a block comment, a raw string or a continued line, no line starts inside one of
    them, and the lines stand as they are."""
    if "/*" in text or 'R"' in text or "\\\n" in text:
        text = HIDING.sub(lambda m: "\n" * m.group(0).count("\n") + (
            re.sub(BLOCK_COMMENT, " ", m.group(0)) if m.group("directive") else ""), text)
    return text.split("\n")


def includes(path, tree):
    """(line number, included path) of each include of a file that names a folder; one in
    angle brackets only when it is a project header. Each file is read once."""
    if path not in tree.read:
        found = []
        with open(path, encoding="utf-8", errors="replace") as f:
            for n, line in enumerate(code_lines(f.read()), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                inc = m.group(1) or m.group(2)
                if "/" in inc and (m.group(1) or tree.is_header(inc)):
                    found.append((n, inc))
        tree.read[path] = found
    return tree.read[path]


def layer_violations(tree, table):
    found = []
    for base in tree.bases():
        for mod in sorted(os.listdir(base)) if os.path.isdir(base) else []:
            if base == tree.gen and mod in AREAS:
                continue
            if os.path.isdir(os.path.join(base, mod)) and mod not in table:
                found.append("%s: module %s stands in no layer of %s"
                             % (tree.shown(os.path.join(base, mod)), mod, LAYER_DOC))
    for path, parts in bound_sources(tree):
        mine = parts[0]
        if len(parts) < 2 or mine not in table:
            continue
        for n, inc in includes(path, tree):
            theirs = inc.split("/")[0]
            if theirs == mine or theirs not in table or not tree.is_header(inc):
                continue
            if table[theirs] >= table[mine]:
                found.append('%s:%d: includes "%s": module %s (layer %d) may use only layers below it, '
                             'not %s (layer %d)' % (tree.shown(path), n, inc, mine, table[mine], theirs,
                                                    table[theirs]))
    return found


def is_bound_file(name):
    """Whether a file the folder table orders: a header or source, no test beside the code."""
    return name.endswith(SUFFIXES) and not name.endswith(TEST_SUFFIXES)


def entry_of(mod_dirs, table, parts):
    """The table entry a path inside a module (split at "/") belongs to: the path without its
    ending when the table names it, else its first folder when that is a folder of the module,
    written or generated, else "." for a file directly in the module when the table has it;
    None otherwise."""
    stem = os.path.splitext("/".join(parts))[0]
    if stem in table:
        return stem
    if len(parts) > 1:
        if parts[0] in table and any(os.path.isdir(os.path.join(d, parts[0])) for d in mod_dirs):
            return parts[0]
        return None
    return OWN_FILES if OWN_FILES in table else None


def names_something(mod_dirs, table, name):
    """Whether a folder table entry names a folder or file of the module; "." a file directly
    in it that no entry of its own names."""
    if name == OWN_FILES:
        return any(is_bound_file(f) and os.path.isfile(os.path.join(d, f)) and os.path.splitext(f)[0] not in table
                   for d in mod_dirs for f in os.listdir(d))
    return any(os.path.isdir(os.path.join(d, name))
               or any(os.path.isfile(os.path.join(d, name + s)) for s in SUFFIXES) for d in mod_dirs)


def inner_violations(tree, mod, table):
    """The includes inside `mod` against its folder table."""
    found = []
    mod_dir = os.path.join(tree.src, mod)
    if not os.path.isdir(mod_dir):
        return found
    mod_dirs = [d for d in tree.module_dirs(mod) if os.path.isdir(d)]
    for name in sorted(table):
        if not names_something(mod_dirs, table, name):
            found.append("src/%s: %s in the folder table of %s names nothing in src/%s"
                         % (mod, name, LAYER_DOC, mod))
    for d in mod_dirs:
        for name in sorted(os.listdir(d)):
            folder = os.path.isdir(os.path.join(d, name))
            if not folder and not is_bound_file(name):
                continue
            if os.path.splitext(name)[0] not in table and (folder or OWN_FILES not in table):
                found.append("%s: %s stands in no layer of the folder table of %s in %s"
                             % (tree.shown(os.path.join(d, name)), name, mod, LAYER_DOC))
    for path, parts in bound_sources(tree, mod):
        parts = parts[1:]
        mine = entry_of(mod_dirs, table, parts)
        if mine is None:
            continue
        for n, inc in includes(path, tree):
            inc_parts = inc.split("/")
            if inc_parts[0] != mod:
                continue
            theirs = entry_of(mod_dirs, table, inc_parts[1:])
            if theirs is None or theirs == mine:
                continue
            if table[theirs] >= table[mine]:
                found.append('%s:%d: includes "%s": %s/%s (layer %d) may use only layers below it, '
                             'not %s/%s (layer %d)' % (tree.shown(path), n, inc, mod, mine, table[mine],
                                                       mod, theirs, table[theirs]))
    return found


def checked_files(tree):
    """Every file the internal-header rule reads: (path, the module or area it belongs to),
    a generated one to its module below src/."""
    for area in AREAS:
        for path, parts in sources(os.path.join(tree.root, area)):
            yield path, owner("/".join([area] + parts))
    for path, parts in sources(tree.gen) if tree.gen else []:
        yield path, owner("/".join(parts)) if parts[0] in AREAS else "src/" + parts[0]


def violations(tree, private):
    found = []
    for path, mine in checked_files(tree):
        for n, inc in includes(path, tree):
            if not tree.is_header(inc):
                continue
            theirs = "src/" + inc.split("/")[0]
            if theirs != mine and is_internal(inc, private):
                found.append('%s:%d: includes "%s", internal to module %s'
                             % (tree.shown(path), n, inc, theirs[4:]))
    return found


def main(argv):
    args = argv[1:]
    gen = None
    if "--gen" in args[:-1]:
        i = args.index("--gen")
        gen = args[i + 1]
        del args[i:i + 2]
    if len(args) not in (2, 3) or "--gen" in args:
        sys.stderr.write(__doc__)
        return 2
    root, private_list = args[0], args[1]
    tree = Tree(root, gen if gen and os.path.isdir(gen) else None)
    private = set()
    if os.path.exists(private_list):
        with open(private_list, encoding="utf-8") as f:
            private = {l.strip() for l in f if l.strip()}
    found = violations(tree, private)
    tables = layers(root)
    if tables is not None:
        modules, inner = tables
        found += layer_violations(tree, modules)
        for mod in sorted(inner):
            found += inner_violations(tree, mod, inner[mod])
    for v in found:
        sys.stderr.write("module boundary: %s\n" % v)
    if found:
        return 1
    if len(args) == 3:
        with open(args[2], "w", encoding="utf-8") as f:
            f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
