#!/usr/bin/env python3
"""Fails when an error is built from another error's text.

Context is added by wrapping (base::Wrap, base::Wrapf, base::Errorf with %w, or
base::Error(text, cause)), which keeps the cause and its payload. This check
refuses the forms that drop them: `.Message()` among the arguments of an
Errorf call whose format has no %w, or inside a base::Error built from a text
alone.

usage: check_errors.py ROOT [STAMP]
"""
import os
import re
import sys

AREAS = ("src",)
SUFFIXES = (".h", ".cpp")
CALL = re.compile(r'(?<![\w:])(?:base::)?(Errorf|Error)\(')
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
STRING = re.compile(r'"(?:\\.|[^"\\\n])*"')


def arguments(text, start):
    """The top-level arguments of the call whose "(" is at start, as (begin, end) offsets."""
    depth, spans, begin = 0, [], start + 1
    i = start
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                spans.append((begin, i))
                return spans
        elif c == "," and depth == 1:
            spans.append((begin, i))
            begin = i + 1
        i += 1
    spans.append((begin, i))
    return spans


def violations_in(text):
    """(line, call) for each call in C++ text that builds an error from a message."""
    # Blank out comments and string literals, keeping offsets and line breaks.
    keep_lines = lambda m: re.sub(r'[^\n]', ' ', m.group(0))
    code = COMMENT.sub(keep_lines, text)
    code = STRING.sub(lambda m: '"' + ' ' * (len(m.group(0)) - 2) + '"', code)
    found = []
    for m in CALL.finditer(code):
        spans = arguments(code, m.end() - 1)
        if not any(".Message()" in code[b:e] for b, e in spans):
            continue
        # An Errorf whose format wraps with %w keeps a cause; one error's text may then
        # stand beside it (two failures reported together).
        wraps = m.group(1) == "Errorf" and "%w" in text[spans[0][0]:spans[0][1]]
        if (m.group(1) == "Errorf" and not wraps) or (m.group(1) == "Error" and len(spans) == 1):
            found.append((code.count("\n", 0, m.start()) + 1, m.group(1)))
    return found


def violations(root):
    found = []
    for area in AREAS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, area)):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SUFFIXES) or name.endswith("_test.cpp"):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    for line, call in violations_in(f.read()):
                        found.append("%s:%d: %s built from another error's Message(); wrap it instead"
                                     % (rel, line, call))
    return found


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    found = violations(argv[1])
    for v in found:
        sys.stderr.write("error wrapping: %s\n" % v)
    if found:
        return 1
    if len(argv) == 3:
        with open(argv[2], "w", encoding="utf-8") as f:
            f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
