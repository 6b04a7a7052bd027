#!/usr/bin/env python3
"""Fails when README.md or a document under docs/ names a path or a build target
that does not exist.

Paths are the words that begin with one of the tree's top folders (src/, tests/,
bench/, ...; "*" may stand for any part). Targets are the quoted words that look
like test, benchmark or fuzz targets (`*_test`, `*_bench`, `fuzz_*`), checked
against the targets the CMake files define. "<name>" in a path stands for any part.

usage: check_docs.py ROOT
"""
import glob
import os
import re
import sys

TOPS = ("src", "tests", "bench", "fuzz", "tools", "defs", "cmake", "docs", "examples", "deps", ".ci")
PATH = re.compile(r'(?<![\w/.$-])((?:%s)/[\w./*+<>-]*)' % "|".join(re.escape(t) for t in TOPS))
TARGET_WORD = re.compile(r'`((?:[a-z0-9]+_)+(?:test|bench)|fuzz_[a-z0-9_]+)`')
TARGET_DEF = re.compile(r'\b(?:qel_library|qel_test|qel_executable|qel_fuzz|qel_bench|add_executable|'
                        r'add_library|add_custom_target|add_test\(NAME)\(?\s*([A-Za-z0-9_]+)')


def documents(root):
    docs = [os.path.join(root, "README.md")]
    docs += sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    return [d for d in docs if os.path.exists(d)]


def defined_targets(root):
    names = set()
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if d not in (".git", "build")]
        for name in filenames:
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                    names.update(TARGET_DEF.findall(f.read()))
    return names


def path_exists(root, path):
    path = re.sub(r"<[^>]*>", "*", path.rstrip(".,;:)"))
    full = os.path.join(root, path)
    if "*" in path:
        return bool(glob.glob(full))
    return os.path.exists(full)


def violations(root):
    found = []
    targets = None
    for doc in documents(root):
        rel = os.path.relpath(doc, root)
        with open(doc, encoding="utf-8") as f:
            for n, line in enumerate(f, 1):
                for m in PATH.finditer(line):
                    if not path_exists(root, m.group(1)):
                        found.append("%s:%d: no such path %s" % (rel, n, m.group(1).rstrip(".,;:)")))
                for m in TARGET_WORD.finditer(line):
                    if targets is None:
                        targets = defined_targets(root)
                    if m.group(1) not in targets and not m.group(1).startswith("qel_"):
                        found.append("%s:%d: no such target %s" % (rel, n, m.group(1)))
    return found


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    found = violations(argv[1])
    for v in found:
        sys.stderr.write("documents: %s\n" % v)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
