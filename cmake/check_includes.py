#!/usr/bin/env python3
"""Fails when a module includes another module's internal header.

A header is internal to its module (the first folder below src/) when it sits
in a folder named "internal", when its name ends in "_internal.h", or when the
module lists it as private (one "module/path.h" a line in PRIVATE_LIST).
Files below tests/, bench/, fuzz/ and tools/ belong to no src/ module.

usage: check_includes.py ROOT PRIVATE_LIST [STAMP]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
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
