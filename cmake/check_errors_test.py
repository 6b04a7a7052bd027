#!/usr/bin/env python3
"""Cases for check_errors.py: C++ snippets and whether each is refused."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_errors  # noqa: E402

# (name, code, refused)
CASES = [
    ("Errorf with %w", 'return base::Errorf("ctx: %w", err);', False),
    ("Errorf with a message", 'return base::Errorf("ctx: %s", err.Message());', True),
    ("Errorf wrapping one, naming another", 'return base::Errorf("%w (then %s)", a, b.Message());', False),
    ("Errorf across lines", 'return base::Errorf("ctx %q: %s",\n    name, r.error().Message());', True),
    ("Error from text alone", 'return base::Error("ctx: " + err.Message());', True),
    ("Error with its cause", 'return base::Error(Quote(err.Message()), err);', False),
    ("nested call keeps the cause", 'return base::Error(base::Sprintf("a %s", e.Message()), e);', False),
    ("other names ending in Error", 'return MakeNoSuchAttrError(x.Message());', False),
    ("in a comment", '// base::Errorf("%s", err.Message())\nreturn err;', False),
    ("in a string", 'log("base::Error(err.Message())");', False),
]


def main():
    failed = 0
    for name, code, refused in CASES:
        got = bool(check_errors.violations_in(code))
        if got != refused:
            print("FAIL %s: refused=%s, want %s" % (name, got, refused))
            failed += 1
    # The whole script on a tree: a violation fails it and names the file and line.
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "src", "m"))
        with open(os.path.join(root, "src", "m", "a.cpp"), "w") as f:
            f.write('int x;\nbase::Error F(base::Error e) { return base::Errorf("x: %s", e.Message()); }\n')
        p = subprocess.run([sys.executable, os.path.join(HERE, "check_errors.py"), root],
                           capture_output=True, text=True)
        if p.returncode != 1 or "src/m/a.cpp:2: Errorf" not in p.stderr:
            print("FAIL tree: rc=%d stderr=%r" % (p.returncode, p.stderr))
            failed += 1
    print("%d passed, %d failed" % (len(CASES) + 1 - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
