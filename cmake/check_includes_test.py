#!/usr/bin/env python3
"""Cases for check_includes.py, each on a small tree of its own."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

HEADERS = ["src/yaml/internal/text.h", "src/yaml/scanner_internal.h", "src/yaml/chars.h",
           "src/yaml/yaml.h", "src/json/value.h"]

# (name, file written, its include, private list, expected complaint or None)
CASES = [
    ("public header across modules", "src/config/a.cpp", "yaml/yaml.h", "", None),
    ("internal folder inside its module", "src/yaml/a.cpp", "yaml/internal/text.h", "", None),
    ("module's own tool", "src/yaml/tools/t.cpp", "yaml/internal/text.h", "", None),
    ("internal folder across modules", "src/config/a.cpp", "yaml/internal/text.h", "",
     'src/config/a.cpp:1: includes "yaml/internal/text.h", internal to module yaml'),
    ("_internal.h across modules", "src/json/a.h", "yaml/scanner_internal.h", "",
     'src/json/a.h:1: includes "yaml/scanner_internal.h", internal to module yaml'),
    ("listed private", "src/json/a.cpp", "yaml/chars.h", "yaml/chars.h\n",
     'src/json/a.cpp:1: includes "yaml/chars.h", internal to module yaml'),
    ("listed private, own module", "src/yaml/a.cpp", "yaml/chars.h", "yaml/chars.h\n", None),
    ("from tests/", "tests/cluster/t.cpp", "yaml/internal/text.h", "",
     'tests/cluster/t.cpp:1: includes "yaml/internal/text.h", internal to module yaml'),
    ("unknown header ignored", "src/config/a.cpp", "yaml/internal/missing.h", "", None),
]


def run_case(name, path, include, private, want):
    with tempfile.TemporaryDirectory() as root:
        for h in HEADERS:
            os.makedirs(os.path.join(root, os.path.dirname(h)), exist_ok=True)
            open(os.path.join(root, h), "w").close()
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write('#include "%s"\n' % include)
        plist = os.path.join(root, "private.txt")
        with open(plist, "w") as f:
            f.write(private)
        stamp = os.path.join(root, "stamp")
        r = subprocess.run([sys.executable, os.path.join(HERE, "check_includes.py"), root, plist, stamp],
                           capture_output=True, text=True)
        if want is None:
            ok = r.returncode == 0 and r.stderr == "" and os.path.exists(stamp)
        else:
            ok = (r.returncode == 1 and r.stderr == "module boundary: %s\n" % want
                  and not os.path.exists(stamp))
        if not ok:
            print("FAIL %s: status %d, stderr %r" % (name, r.returncode, r.stderr))
        return ok


LAYER_DOC = """| layer | modules | what |
|---|---|---|
| 0 | `base` | ground |
| 1 | `json`, `http` | codecs |
| 2 | `kube` | above both |
"""

# (name, files written with their includes, expected complaint or None)
LAYER_CASES = [
    ("include from a lower layer", {"src/kube/a.cpp": "json/value.h"}, None),
    ("include from the same layer", {"src/json/a.cpp": "http/http.h"},
     'src/json/a.cpp:1: includes "http/http.h": module json (layer 1) may use only layers below it, '
     'not http (layer 1)'),
    ("include from a higher layer", {"src/base/a.h": "kube/kube.h"},
     'src/base/a.h:1: includes "kube/kube.h": module base (layer 0) may use only layers below it, '
     'not kube (layer 2)'),
    ("tests beside the code use every layer", {"src/base/a_test.cpp": "kube/kube.h"}, None),
    ("test helpers use every layer", {"src/json/testing/t.h": "kube/kube.h"}, None),
    ("a module in no layer", {"src/extra/a.cpp": "base/base.h"},
     "src/extra: module extra stands in no layer of docs/architecture.md"),
]


def run_layer_case(name, files, want):
    with tempfile.TemporaryDirectory() as root:
        for h in ["src/base/base.h", "src/json/value.h", "src/http/http.h", "src/kube/kube.h"]:
            os.makedirs(os.path.join(root, os.path.dirname(h)), exist_ok=True)
            open(os.path.join(root, h), "w").close()
        os.makedirs(os.path.join(root, "docs"))
        with open(os.path.join(root, "docs", "architecture.md"), "w") as f:
            f.write(LAYER_DOC)
        for path, include in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write('#include "%s"\n' % include)
        r = subprocess.run([sys.executable, os.path.join(HERE, "check_includes.py"), root,
                            os.path.join(root, "none.txt")], capture_output=True, text=True)
        if want is None:
            ok = r.returncode == 0 and r.stderr == ""
        else:
            ok = r.returncode == 1 and r.stderr == "module boundary: %s\n" % want
        if not ok:
            print("FAIL %s: status %d, stderr %r" % (name, r.returncode, r.stderr))
        return ok


def main():
    failed = [c[0] for c in CASES if not run_case(*c)]
    failed += [c[0] for c in LAYER_CASES if not run_layer_case(*c)]
    total = len(CASES) + len(LAYER_CASES)
    print("%d of %d cases passed" % (total - len(failed), total))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
