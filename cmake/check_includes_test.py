#!/usr/bin/env python3
"""Cases for check_includes.py, each on a small tree of its own."""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import check_includes  # noqa: E402  (the tables as the check reads them)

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
    ("internal folder in angle brackets", "src/config/a.cpp", "<yaml/internal/text.h>", "",
     'src/config/a.cpp:1: includes "yaml/internal/text.h", internal to module yaml'),
    ("system header in angle brackets", "src/config/a.cpp", "<openssl/internal/x.h>", "", None),
]


def include_line(include):
    """An include line: in angle brackets when the case gives them, else quoted."""
    return "#include %s\n" % (include if include.startswith("<") else '"%s"' % include)


INTERNAL = '#include "yaml/internal/text.h"\n'
REPORTED = 'src/config/a.cpp:%d: includes "yaml/internal/text.h", internal to module yaml'

# (name, text of src/config/a.cpp, expected complaint or None): what comments and literals hide
TEXT_CASES = [
    ("inside a block comment", "/*\n" + INTERNAL + "*/\n", None),
    ("after a block comment", "/* one line */\n" + INTERNAL, REPORTED % 2),
    ("after an unclosed block comment", "/*\n" + INTERNAL, None),
    ("inside a raw string", 'const char* s = R"x(\n' + INTERNAL + ')x";\n', None),
    ("a quote in a raw string closes no string", 'auto s = R"(a"b)"; auto t = "/*";\n' + INTERNAL + "// */\n",
     REPORTED % 2),
    ('"//" in a string starts no comment', 'auto u = "http://moltrix.example"; /*\n' + INTERNAL + "*/\n", None),
    ('"/*" in a string starts no comment', 'auto u = "/*";\n' + INTERNAL, REPORTED % 2),
    ('"/*" in a line comment starts none', "// /*\n" + INTERNAL, REPORTED % 2),
    ("a quote in a character literal starts no string", "char q = '\"'; /*\n" + INTERNAL + "*/\n", None),
    ("a digit separator starts no character literal", "int n = 1'000; /*\n" + INTERNAL + "*/\n", None),
    ("a line comment continued", "// the next line too \\\n" + INTERNAL, None),
    ("after a block comment on its line", "/* c */ " + INTERNAL, REPORTED % 1),
    ("after block comments, one of two lines", "/* a\n b */ /**/" + INTERNAL, REPORTED % 2),
    ("comments inside the include line", '# /* a */ include /* b */ "yaml/internal/text.h"\n', REPORTED % 1),
    ("code before the comment makes no include", "int n; /* c */ " + INTERNAL, None),
    ("a line comment after a block comment hides the line", "/* c */ // " + INTERNAL, None),
]


def run_case(name, path, include, private, want):
    return check_file(name, path, include_line(include), private, want)


def run_text_case(name, text, want):
    return check_file(name, "src/config/a.cpp", text, "", want)


def check_file(name, path, text, private, want):
    with tempfile.TemporaryDirectory() as root:
        for h in HEADERS:
            os.makedirs(os.path.join(root, os.path.dirname(h)), exist_ok=True)
            open(os.path.join(root, h), "w").close()
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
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
    ("a project header in angle brackets", {"src/base/a.h": "<kube/kube.h>"},
     'src/base/a.h:1: includes "kube/kube.h": module base (layer 0) may use only layers below it, '
     'not kube (layer 2)'),
    ("a system header under a module's name", {"src/base/a.h": "<http/parser.h>"}, None),
    ("a generated header of a higher layer",
     {"src/json/a.cpp": "kube/records/Pod.h", "build/gen/kube/records/Pod.h": None},
     'src/json/a.cpp:1: includes "kube/records/Pod.h": module json (layer 1) may use only layers below '
     'it, not kube (layer 2)'),
    ("a generated header in angle brackets",
     {"src/json/a.cpp": "<kube/records/Pod.h>", "build/gen/kube/records/Pod.h": None},
     'src/json/a.cpp:1: includes "kube/records/Pod.h": module json (layer 1) may use only layers below '
     'it, not kube (layer 2)'),
    ("a generated source of a module includes a higher layer", {"build/gen/json/table.cpp": "kube/kube.h"},
     'build/gen/json/table.cpp:1: includes "kube/kube.h": module json (layer 1) may use only layers below '
     'it, not kube (layer 2)'),
    ("a generated source uses a lower layer", {"build/gen/kube/records.cpp": "json/value.h"}, None),
    ("another module's generated internal header",
     {"src/kube/a.cpp": "json/internal/raw.h", "build/gen/json/internal/raw.h": None},
     'src/kube/a.cpp:1: includes "json/internal/raw.h", internal to module json'),
    ("a generated source includes another module's internal header",
     {"build/gen/kube/records.cpp": "json/internal/raw.h", "src/json/internal/raw.h": None},
     'build/gen/kube/records.cpp:1: includes "json/internal/raw.h", internal to module json'),
    ("a benchmark's generated records use every layer", {"build/gen/bench/json/pods.cpp": "kube/kube.h",
                                                          "src/kube/kube.h": None}, None),
    ("generated files of a module in no layer", {"build/gen/extra/a.h": None},
     "build/gen/extra: module extra stands in no layer of docs/architecture.md"),
]


LAYER_TREE = {h: None for h in ["src/base/base.h", "src/json/value.h", "src/http/http.h", "src/kube/kube.h"]}

INNER_DOC = """| layer | modules | what |
|---|---|---|
| 0 | `base` | ground |
| 1 | `tarn25` | above it |

| layer | folders of `tarn25` | what |
|---|---|---|
| 0 | `registry` | a header and its source |
| 1 | `types` | records |
| 2 | `soap`, `fault` | two side by side |
| 3 | `client` | the client |
| 4 | `client/probe` | a tool apart from its folder |
"""

# A tree that keeps the folder table: each folder uses lower ones only.
INNER_TREE = {
    "src/base/base.h": None,
    "src/base/inner/a.h": None,
    "src/tarn25/CMakeLists.txt": None,
    "src/tarn25/registry.h": None,
    "src/tarn25/registry.cpp": "tarn25/registry.h",
    "src/tarn25/types/types.h": "tarn25/registry.h",
    "src/tarn25/soap/soap.h": "tarn25/types/types.h",
    "src/tarn25/fault/fault.h": "tarn25/types/types.h",
    "src/tarn25/client/client.h": "tarn25/soap/soap.h",
    "src/tarn25/client/probe.cpp": "tarn25/client/client.h",
}


def upward(path, include, mod, mine, mine_layer, theirs, theirs_layer):
    """The complaint about an include on the first line of `path` that goes up the folder table of `mod`."""
    return ('%s:1: includes "%s": %s/%s (layer %d) may use only layers below it, not %s/%s (layer %d)'
            % (path, include, mod, mine, mine_layer, mod, theirs, theirs_layer))


# (name, files written with their includes, expected complaint or None, rows added to the folder table)
INNER_CASES = [
    ("the tree as it is", {}, None, ""),
    ("include from a lower folder", {"src/tarn25/client/client.cpp": "tarn25/fault/fault.h"}, None, ""),
    ("planted upward include", {"src/tarn25/types/records.cpp": "tarn25/client/client.h"},
     upward("src/tarn25/types/records.cpp", "tarn25/client/client.h", "tarn25", "types", 1, "client", 3), ""),
    ("include from the same layer", {"src/tarn25/soap/soap.cpp": "tarn25/fault/fault.h"},
     upward("src/tarn25/soap/soap.cpp", "tarn25/fault/fault.h", "tarn25", "soap", 2, "fault", 2), ""),
    ("a generated header counts by its folder", {"src/tarn25/soap/soap.cpp": "tarn25/client/generated.h"},
     upward("src/tarn25/soap/soap.cpp", "tarn25/client/generated.h", "tarn25", "soap", 2, "client", 3), ""),
    ("the folder may not use its tool", {"src/tarn25/client/client.cpp": "tarn25/client/probe.h"},
     upward("src/tarn25/client/client.cpp", "tarn25/client/probe.h", "tarn25", "client", 3, "client/probe", 4), ""),
    ("a file entry below a folder", {"src/tarn25/registry.cpp": "tarn25/soap/soap.h"},
     upward("src/tarn25/registry.cpp", "tarn25/soap/soap.h", "tarn25", "registry", 0, "soap", 2), ""),
    ("tests beside the code and test helpers use every folder",
     {"src/tarn25/types/types_test.cpp": "tarn25/client/client.h",
      "src/tarn25/types/testing/fake.h": "tarn25/client/client.h"}, None, ""),
    ("a module without a folder table", {"src/base/inner/b.h": "base/base.h", "src/base/c.h": "base/inner/a.h"},
     None, ""),
    ("a folder in no layer", {"src/tarn25/extra/extra.h": "tarn25/types/types.h"},
     "src/tarn25/extra: extra stands in no layer of the folder table of tarn25 in docs/architecture.md", ""),
    ("a file in no layer", {"src/tarn25/loose.h": "tarn25/types/types.h"},
     "src/tarn25/loose.h: loose.h stands in no layer of the folder table of tarn25 in docs/architecture.md", ""),
    ("an entry that names nothing", {},
     "src/tarn25: gone in the folder table of docs/architecture.md names nothing in src/tarn25", "| 5 | `gone` | |\n"),
    ("own files with entries of their own leave . nothing", {},
     "src/tarn25: . in the folder table of docs/architecture.md names nothing in src/tarn25", "| 5 | `.` | |\n"),
    ("a generated source counts by its folder", {"build/gen/tarn25/types/types_0.cpp": "tarn25/client/client.h"},
     upward("build/gen/tarn25/types/types_0.cpp", "tarn25/client/client.h", "tarn25", "types", 1, "client", 3), ""),
    ("a generated folder in no layer", {"build/gen/tarn25/extra/extra.h": "tarn25/types/types.h"},
     "build/gen/tarn25/extra: extra stands in no layer of the folder table of tarn25 in docs/architecture.md", ""),
]


OWN_DOC = """| layer | modules | what |
|---|---|---|
| 0 | `base` | ground |
| 1 | `star` | above it |

| layer | folders of `star` | what |
|---|---|---|
| 0 | `syntax` | a folder below the module's own files |
| 1 | `.` | the files directly in the module, leaning on each other |
| 2 | `tools` | a folder above them |
"""

# A module whose own files include each other, standing together as ".".
OWN_TREE = {
    "src/base/base.h": None,
    "src/star/syntax/ast.h": None,
    "src/star/value.h": "star/syntax/ast.h",
    "src/star/list.h": "star/value.h",
    "src/star/value.cpp": "star/list.h",
    "src/star/tools/run.cpp": "star/value.h",
}


# (name, files written with their includes, expected complaint or None, rows added to the folder table)
OWN_CASES = [
    ("own files that include each other", {}, None, ""),
    ("a lower folder includes an own file", {"src/star/syntax/ast.cpp": "star/value.h"},
     upward("src/star/syntax/ast.cpp", "star/value.h", "star", "syntax", 0, ".", 1), ""),
    ("an own file includes a higher folder", {"src/star/list.cpp": "star/tools/run.h"},
     upward("src/star/list.cpp", "star/tools/run.h", "star", ".", 1, "tools", 2), ""),
    ("an own file under an entry of its own", {"src/star/run.h": "star/value.h", "src/star/value.cpp": "star/run.h"},
     upward("src/star/value.cpp", "star/run.h", "star", ".", 1, "run", 3), "| 3 | `run` | |\n"),
    ("a folder in no layer beside own files", {"src/star/extra/extra.h": "star/value.h"},
     "src/star/extra: extra stands in no layer of the folder table of star in docs/architecture.md", ""),
]


REAL_MODULES = ("qiz", "zel", "starlark")


def real_tables():
    """The folder tables of docs/architecture.md, and a tree holding one header for each entry of
    those of REAL_MODULES, so that every entry names something."""
    _, inner = check_includes.layers(REPO)
    tree = {}
    for mod in REAL_MODULES:
        for entry in inner[mod]:
            if entry == check_includes.OWN_FILES:
                tree["src/%s/own.h" % mod] = None
            elif os.path.isdir(os.path.join(REPO, "src", mod, entry)):
                tree["src/%s/%s/x.h" % (mod, entry)] = None
            else:
                tree["src/%s/%s.h" % (mod, entry)] = None
    return inner, tree


# (name, files written with their includes, (module, its entry, the entry included) or None): one
# include planted against each of the tables of REAL_MODULES.
REAL_CASES = [
    ("the tables as they stand", {}, None),
    ("qiz: the schema types below the envelopes", {"src/qiz/schema/schema.h": "qiz/workspace/envelope.h"},
     ("qiz", "schema", "workspace")),
    ("zel: the operations client below the facade", {"src/zel/client/client.h": "zel/zelctl/zelctl.h"},
     ("zel", "client", "zelctl")),
    ("starlark: the syntax below the run-time", {"src/starlark/syntax/ast.h": "starlark/value.h"},
     ("starlark", "syntax", ".")),
]


def run_real_case(name, files, planted):
    inner, tree = real_tables()
    with open(os.path.join(REPO, "docs", "architecture.md"), encoding="utf-8") as f:
        doc = f.read()
    want = None
    if planted is not None:
        (path, include), = files.items()
        mod, mine, theirs = planted
        want = upward(path, include, mod, mine, inner[mod][mine], theirs, inner[mod][theirs])
    return run_layer_case(name, files, want, doc, tree)


def run_layer_case(name, files, want, doc=LAYER_DOC, tree=LAYER_TREE):
    """Files below build/gen/ stand for what the build generates."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "docs"))
        os.makedirs(os.path.join(root, "build", "gen"))
        with open(os.path.join(root, "docs", "architecture.md"), "w") as f:
            f.write(doc)
        for path, include in list(tree.items()) + list(files.items()):
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                if include is not None:
                    f.write(include_line(include))
        r = subprocess.run([sys.executable, os.path.join(HERE, "check_includes.py"), root,
                            os.path.join(root, "none.txt"), "--gen", os.path.join(root, "build", "gen")],
                           capture_output=True, text=True)
        if want is None:
            ok = r.returncode == 0 and r.stderr == ""
        else:
            ok = r.returncode == 1 and r.stderr == "module boundary: %s\n" % want
        if not ok:
            print("FAIL %s: status %d, stderr %r" % (name, r.returncode, r.stderr))
        return ok


def run_inner_case(name, files, want, rows):
    return run_layer_case(name, files, want, INNER_DOC + rows, INNER_TREE)


def run_own_case(name, files, want, rows):
    return run_layer_case(name, files, want, OWN_DOC + rows, OWN_TREE)


def main():
    failed = [c[0] for c in CASES if not run_case(*c)]
    failed += [c[0] for c in TEXT_CASES if not run_text_case(*c)]
    failed += [c[0] for c in LAYER_CASES if not run_layer_case(*c)]
    failed += [c[0] for c in INNER_CASES if not run_inner_case(*c)]
    failed += [c[0] for c in OWN_CASES if not run_own_case(*c)]
    failed += [c[0] for c in REAL_CASES if not run_real_case(*c)]
    total = len(CASES) + len(TEXT_CASES) + len(LAYER_CASES) + len(INNER_CASES) + len(OWN_CASES) + len(REAL_CASES)
    print("%d of %d cases passed" % (total - len(failed), total))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
