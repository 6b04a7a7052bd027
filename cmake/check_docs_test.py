#!/usr/bin/env python3
"""Cases for check_docs.py, each on a small tree of its own."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# (name, README text, expected complaint or None)
CASES = [
    ("existing path and target", "See `src/a/x.h` and the test `a_unit_test`.\n", None),
    ("missing path", "See src/a/gone.h.\n", "README.md:1: no such path src/a/gone.h"),
    ("pattern", "Files `src/a/<name>.h` and src/*/x.h.\n", None),
    ("pattern matching nothing", "Files `defs/<name>.def`.\n", "README.md:1: no such path defs/<name>.def"),
    ("missing target", "Run `b_unit_test`.\n", "README.md:1: no such target b_unit_test"),
    ("CMake function names are no targets", "Use `qel_test` for tests.\n", None),
]


def run_case(name, readme, want):
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "src", "a"))
        open(os.path.join(root, "src", "a", "x.h"), "w").close()
        with open(os.path.join(root, "src", "a", "CMakeLists.txt"), "w") as f:
            f.write("qel_test(a_unit_test\n  SOURCES x_test.cpp)\n")
        with open(os.path.join(root, "README.md"), "w") as f:
            f.write(readme)
        r = subprocess.run([sys.executable, os.path.join(HERE, "check_docs.py"), root], capture_output=True, text=True)
        if want is None:
            ok = r.returncode == 0 and r.stderr == ""
        else:
            ok = r.returncode == 1 and r.stderr == "documents: %s\n" % want
        if not ok:
            print("FAIL %s: status %d, stderr %r" % (name, r.returncode, r.stderr))
        return ok


def main():
    failed = [c[0] for c in CASES if not run_case(*c)]
    print("%d of %d cases passed" % (len(CASES) - len(failed), len(CASES)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
