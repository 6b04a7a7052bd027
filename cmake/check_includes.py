#!/usr/bin/env python3
"""Fails when a module includes another module's internal header, or a header
of a module that is not below it.

A header is internal to its module (the first folder below src/) when it sits
in a folder named "internal", when its name ends in "_internal.h", or when the
module lists it as private (one "module/path.h" a line in PRIVATE_LIST).
Files below tests/, bench/, fuzz/ and tools/ belong to no src/ module.

The layers are the table of docs/architecture.md (rows "| N | `module`, ... |"):
a module may include the headers of modules in lower layers only, and every
module below src/ must stand in the table. Tests beside the code (*_test.cpp)
and test helpers (testing/ folders) may use every layer.

usage: check_includes.py ROOT PRIVATE_LIST [STAMP]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
LAYER_ROW = re.compile(r'^\|\s*(\d+)\s*\|([^|]*)\|')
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
    """Module name to layer number, from the table of docs/architecture.md; None without it."""
    path = os.path.join(root, LAYER_DOC)
    if not os.path.exists(path):
        return None
    table = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = LAYER_ROW.match(line)
            if m:
                for mod in re.findall(r"`([a-z0-9_]+)`", m.group(2)):
                    table[mod] = int(m.group(1))
    return table or None


def layer_violations(root, table):
    found = []
    src = os.path.join(root, "src")
    for mod in sorted(os.listdir(src)) if os.path.isdir(src) else []:
        if os.path.isdir(os.path.join(src, mod)) and mod not in table:
            found.append("src/%s: module %s stands in no layer of %s" % (mod, mod, LAYER_DOC))
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith(SUFFIXES) or name.endswith(TEST_SUFFIXES):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            if "testing" in rel.split("/")[2:-1]:
                continue
            mine = rel.split("/")[1]
            if mine not in table:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for n, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or "/" not in m.group(1):
                        continue
                    theirs = m.group(1).split("/")[0]
                    if theirs == mine or theirs not in table or not os.path.isfile(os.path.join(src, m.group(1))):
                        continue
                    if table[theirs] >= table[mine]:
                        found.append('%s:%d: includes "%s": module %s (layer %d) may use only layers below it, '
                                     'not %s (layer %d)' % (rel, n, m.group(1), mine, table[mine], theirs,
                                                            table[theirs]))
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
    table = layers(root)
    if table is not None:
        found += layer_violations(root, table)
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
