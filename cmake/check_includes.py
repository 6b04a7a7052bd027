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
its source ("communicator", "client/tool"). Every folder and file must stand
in the table, and every entry must name one. A header counts by its folder
even when the build generates it, so the folder need not hold the file.

Tests beside the code (*_test.cpp) and test helpers (testing/ folders) may use
every layer, inside a module too.

usage: check_includes.py ROOT PRIVATE_LIST [STAMP]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
LAYER_ROW = re.compile(r'^\|\s*(\d+)\s*\|([^|]*)\|')
TABLE_HEAD = re.compile(r'^\|\s*layer\s*\|\s*(?:modules|folders of `([a-z0-9_]+)`)\s*\|')
LAYER_DOC = os.path.join("docs", "architecture.md")
TEST_SUFFIXES = ("_test.cpp", "_test.h")
AREAS = ("src", "tests", "bench", "fuzz", "tools")
SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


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


def bound_sources(src, below=""):
    """The files below src/ (or its folder `below`) that the layers bind (no tests, no test
    helpers): (path, path relative to src/ split at "/")."""
    for dirpath, dirnames, filenames in os.walk(os.path.join(src, below)):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith(SUFFIXES) or name.endswith(TEST_SUFFIXES):
                continue
            path = os.path.join(dirpath, name)
            parts = os.path.relpath(path, src).replace(os.sep, "/").split("/")
            if "testing" in parts[1:-1]:
                continue
            yield path, parts


def includes(path):
    """(line number, included path) of each quoted include of a file that names a folder."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m and "/" in m.group(1):
                yield n, m.group(1)


def layer_violations(root, table):
    found = []
    src = os.path.join(root, "src")
    for mod in sorted(os.listdir(src)) if os.path.isdir(src) else []:
        if os.path.isdir(os.path.join(src, mod)) and mod not in table:
            found.append("src/%s: module %s stands in no layer of %s" % (mod, mod, LAYER_DOC))
    for path, parts in bound_sources(src):
        mine = parts[0]
        if len(parts) < 2 or mine not in table:
            continue
        for n, inc in includes(path):
            theirs = inc.split("/")[0]
            if theirs == mine or theirs not in table or not os.path.isfile(os.path.join(src, inc)):
                continue
            if table[theirs] >= table[mine]:
                found.append('src/%s:%d: includes "%s": module %s (layer %d) may use only layers below it, '
                             'not %s (layer %d)' % ("/".join(parts), n, inc, mine, table[mine], theirs,
                                                    table[theirs]))
    return found


def entry_of(mod_dir, table, parts):
    """The table entry a path inside a module (split at "/") belongs to: the path without its
    ending when the table names it, else its first folder when that is a folder; None otherwise."""
    stem = os.path.splitext("/".join(parts))[0]
    if stem in table:
        return stem
    if len(parts) > 1 and parts[0] in table and os.path.isdir(os.path.join(mod_dir, parts[0])):
        return parts[0]
    return None


def inner_violations(root, mod, table):
    """The includes inside `mod` against its folder table."""
    found = []
    mod_dir = os.path.join(root, "src", mod)
    if not os.path.isdir(mod_dir):
        return found
    for name in sorted(table):
        if not (os.path.isdir(os.path.join(mod_dir, name))
                or any(os.path.isfile(os.path.join(mod_dir, name + s)) for s in SUFFIXES)):
            found.append("src/%s: %s in the folder table of %s names nothing in src/%s"
                         % (mod, name, LAYER_DOC, mod))
    for name in sorted(os.listdir(mod_dir)):
        bound = os.path.isdir(os.path.join(mod_dir, name)) or (
            name.endswith(SUFFIXES) and not name.endswith(TEST_SUFFIXES))
        if bound and os.path.splitext(name)[0] not in table:
            found.append("src/%s/%s: %s stands in no layer of the folder table of %s in %s"
                         % (mod, name, name, mod, LAYER_DOC))
    for path, parts in bound_sources(os.path.join(root, "src"), mod):
        parts = parts[1:]
        mine = entry_of(mod_dir, table, parts)
        if mine is None:
            continue
        for n, inc in includes(path):
            inc_parts = inc.split("/")
            if inc_parts[0] != mod:
                continue
            theirs = entry_of(mod_dir, table, inc_parts[1:])
            if theirs is None or theirs == mine:
                continue
            if table[theirs] >= table[mine]:
                found.append('src/%s/%s:%d: includes "%s": %s/%s (layer %d) may use only layers below it, '
                             'not %s/%s (layer %d)' % (mod, "/".join(parts), n, inc, mod, mine, table[mine],
                                                       mod, theirs, table[theirs]))
    return found


def violations(root, private):
    found = []
    for area in AREAS:
        top = os.path.join(root, area)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                mine = owner(rel)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for n, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        inc = m.group(1)
                        if "/" not in inc or not os.path.isfile(os.path.join(root, "src", inc)):
                            continue
                        theirs = "src/" + inc.split("/")[0]
                        if theirs != mine and is_internal(inc, private):
                            found.append('%s:%d: includes "%s", internal to module %s'
                                         % (rel, n, inc, theirs[4:]))
    return found


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    root, private_list = argv[1], argv[2]
    private = set()
    if os.path.exists(private_list):
        with open(private_list, encoding="utf-8") as f:
            private = {l.strip() for l in f if l.strip()}
    found = violations(root, private)
    tables = layers(root)
    if tables is not None:
        modules, inner = tables
        found += layer_violations(root, modules)
        for mod in sorted(inner):
            found += inner_violations(root, mod, inner[mod])
    for v in found:
        sys.stderr.write("module boundary: %s\n" % v)
    if found:
        return 1
    if len(argv) == 4:
        with open(argv[3], "w", encoding="utf-8") as f:
            f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
