#!/usr/bin/env python3
"""Tests of the record generator's reading of definition files."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402


def generate(text, chunks=1):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "t.def")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        ds = gen.DefSet()
        gen.parse_file(path, ds)
        return gen.Gen(ds, "t", chunks, "x").files()


class GenTest(unittest.TestCase):
    def test_errors_name_the_line(self):
        cases = [
            ("package p\nrecord A\n  X nosuch\nend\n", "t.def:3: unknown type nosuch"),
            ("package p\nrecord A\n  X int32\n", "lacks 'end'"),
            ("package p\nrecord A\n  X int32 extra `json:\"x\"`\nend\n", "t.def:3: expected"),
            ("package p\nrecord A\n  X int32\n  X int32\nend\n", "field X declared twice"),
            ("package p\nrecord A\nend\nrecord A\nend\n", "A defined twice"),
            ("package p\nrecord A\n  M map[bool]int32\nend\n", "map keys"),
            ("package p\nrecord A\n  B B\nend\nrecord B\n  A A\nend\n", "contain each other by value"),
            ("record A\nend\n", "no 'package' line"),
            ("package p\nfrobnicate\n", "cannot read"),
            ("package p\nrecord A hooks Xml=k-bad\nend\n", "expected 'codec=symbol'"),
            ("package p\nrecord A\nend\nkind A apps/1\n", "expected group/version"),
            ("package p\nrecord A\nend\nkind A v1 list B\n", "kind B is not a record"),
            ("package p\nrecord A\nend\nkind A v1\nkind A v1\n", "kind A registered twice in /v1"),
            ("package p\nrecord A since=new\nend\n", "bad since= value"),
            ("package p\nrecord A wire=a-b\nend\n", "bad wire= value"),
            ("package p\nscalar A string wire=a.b\n", "bad wire= value"),
            ("package p\nrecord A wire=B\nend\nrecord B\nend\n", "name B registered twice"),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                with self.assertRaises(gen.DefError) as ctx:
                    generate(text)
                self.assertIn(want, str(ctx.exception))

    def test_pointer_cycles_become_boxes_and_order_follows_values(self):
        files = generate("package p\nrecord A\n  Next *A\n  B B\nend\nrecord B\n  X int32\nend\n")
        h = files["t.h"]
        self.assertIn("::rt::Box<::p::A> Next;", files["t/A.h"])
        # A's header needs B's (held by value); the whole-run header follows.
        self.assertIn('#include "x/t/B.h"', files["t/A.h"])
        self.assertNotIn('#include "x/t/A.h"', files["t/B.h"])
        self.assertLess(h.index("t/B.h"), h.index("t/A.h"))

    def test_extern_headers_go_where_held_by_value(self):
        files = generate('package p\nextern record E q::E "q/E.h"\n'
                         "record A\n  E E\nend\nrecord B\n  E *E\n  L []E\nend\n")
        self.assertIn('#include "q/E.h"', files["t/A.h"])
        self.assertNotIn('#include "q/E.h"', files["t/B.h"])
        self.assertIn("::rt::Box<q::E> E;", files["t/B.h"])

    def test_chunks_split_descriptors_and_table_is_sorted(self):
        text = "package p\n" + "".join(f"record R{i}\nend\n" for i in (3, 1, 2, 10))
        files = generate(text, chunks=3)
        self.assertEqual(sorted(files), ["t.h", "t/R1.h", "t/R10.h", "t/R2.h", "t/R3.h", "t_0.cpp", "t_1.cpp",
                                         "t_2.cpp", "t_fwd.h", "t_table.cpp"])
        table = files["t_table.cpp"]
        order = [table.index(f'{{"R{i}"') for i in (1, 10, 2, 3)]
        self.assertEqual(order, sorted(order))
        total = sum(files[f"t_{c}.cpp"].count("constinit ::rt::Type k") for c in range(3))
        self.assertEqual(total, 4)

    def test_member_names_avoid_keywords_and_the_record_name(self):
        h = generate("package p\nrecord Name\n  Name string\n  class int32\nend\n")["t/Name.h"]
        self.assertIn("std::string Name_;", h)
        self.assertIn("int32_t class_{};", h)

    def test_member_types_and_initialisers(self):
        text = ("package p\nscalar E string\nrecord B\nend\nrecord A\n  I int32\n  S string\n  V []string\n"
                "  L []B\n  LE []E\n  P *B\n  O *int32\n  R [2]int8\n  M map[string]B\nend\n")
        h = generate(text)["t/A.h"]
        cases = [
            "int32_t I{};",
            "std::string S;",
            "std::vector<std::string> V;",
            "::rt::List<::p::B> L;",
            "::rt::List<::p::E> LE;",
            "::rt::Box<::p::B> P;",
            "std::optional<int32_t> O;",
            "std::array<int8_t, 2> R{};",
            "std::map<std::string, ::p::B> M;",
            "bool operator==(const A&) const;",
        ]
        for want in cases:
            with self.subTest(want=want):
                self.assertIn(want, h)
        self.assertNotIn("friend", h)
        # Only the map value is needed complete.
        self.assertIn('#include "x/t/B.h"', h)

    def test_kinds_are_grouped_by_group_version_and_sorted(self):
        text = ("package p\nrecord B\nend\nrecord A\nend\nrecord AList\nend\n"
                "kind B apps/v1\nkind A apps/v1 list AList\nkind A v1\nkind B apps/v1beta1\n")
        files = generate(text)
        table = files["t_table.cpp"]
        # Core group first, then apps/v1 before apps/v1beta1; kinds by name.
        order = [table.index(s) for s in ('{"", "v1", kKinds0, 1}', '{"apps", "v1", kKinds1, 2}',
                                          '{"apps", "v1beta1", kKinds2, 1}')]
        self.assertEqual(order, sorted(order))
        self.assertLess(table.index('{"A", &kAType, "AList", &kAListType}'), table.index('{"B", &kBType, "", nullptr}'))
        self.assertIn("constinit const ::rt::SchemeTable kScheme{kVersions, 3};", table)
        self.assertIn("extern constinit const ::rt::SchemeTable kScheme;", files["t_fwd.h"])
        self.assertNotIn("SchemeTable", generate("package p\nrecord A\nend\n")["t_fwd.h"])

    def test_hook_flags_set_the_codec_table(self):
        files = generate("package p\nscalar T string hooks json never_empty_json\nscalar U string hooks json\n")
        body = files["t_0.cpp"]
        t = body[body.index("kTJSONHooks"):body.index("};", body.index("kTJSONHooks"))]
        u = body[body.index("kUJSONHooks"):body.index("};", body.index("kUJSONHooks"))]
        self.assertIn(".never_empty = true", t)
        self.assertNotIn("never_empty", u)
        # A flag declares no hand-written function.
        self.assertNotIn("never_empty", files["t_fwd.h"])

    def test_tags_keep_their_text(self):
        files = generate('package p\nrecord A\n  X int32 `json:"a\\"b" xml:"x"` # note\nend\n')
        self.assertIn('.tag = "json:\\"a\\\\\\"b\\" xml:\\"x\\""', files["t_0.cpp"])

    def test_wire_names_and_versions_register_the_wire_name(self):
        files = generate("package p\nrecord Code_ wire=Code since=8.0.2.0 hooks json\nend\n"
                         "record B since=7.0\nend\nrecord C\nend\nrecord D unregistered since=8.0\nend\n"
                         "scalar Uri string wire=uri\n")
        self.assertIn("struct Code_ {", files["t/Code_.h"])
        self.assertIn('.name = "Code", .pkg = "p"', files["t_0.cpp"])
        table = files["t_table.cpp"]
        self.assertIn('{"Code", &kCode_Type}', table)
        self.assertIn('{"uri", &kUriType}', table)
        self.assertIn('.name = "uri", .pkg = "p"', files["t_0.cpp"])
        # Version rows are sorted by registered name; C has none.
        self.assertLess(table.index('{"B", "7.0"}'), table.index('{"Code", "8.0.2.0"}'))
        self.assertNotIn('{"C", "', table)
        # An unregistered record has a descriptor but no name-table entry nor version row.
        self.assertIn("constinit ::rt::Type kDType", files["t_0.cpp"])
        self.assertNotIn('"D"', table)
        self.assertIn("kTypesVersions{kVersionRows, 2}", table)
        self.assertIn("MarshalJSON(const Code_& v)", files["t_fwd.h"])
        self.assertIn("kTypesVersions{static_cast<const ::rt::TypeVersion*>(nullptr), 0}",
                      generate("package p\nrecord A\nend\n")["t_table.cpp"])

    def test_secret_mark_and_member_version_in_tags(self):
        src = generate('package p\nrecord A\n  P string `xml:"password" mask:"secret" tarn:"8.0.1.0"`\n'
                       '  Q string `xml:"q" mask:"other"`\nend\n')["t_0.cpp"]
        self.assertIn('.xml_name = "password", .tags = ::rt::kXmlTag | ::rt::kSecret', src)
        self.assertIn('tarn:\\"8.0.1.0\\"', src)
        self.assertIn('.xml_name = "q", .tags = ::rt::kXmlTag,', src)

    def test_kind_lines_name_the_group_version_and_keep_their_order(self):
        records = "".join(f"record {r}\nend\n" for r in ("Zed", "ZedList", "Able", "AbleList", "Core"))
        files = generate("package p\nscheme kPScheme\n" + records +
                         "kind Zed example.test/v2 list ZedList\nkind Able example.test/v2 list AbleList\n")
        fwd, table = files["t_fwd.h"], files["t_table.cpp"]
        self.assertIn('kGroup = "example.test";', fwd)
        self.assertIn('kVersion = "v2";', fwd)
        self.assertIn('kGroupVersion = "example.test/v2";', fwd)
        self.assertIn('kAbleListKind = "AbleList";', fwd)
        self.assertIn("extern constinit const std::span<const ::rt::KnownType> kPSchemeKinds;", fwd)
        # Registration follows the kind lines, each kind before its list; the
        # scheme table stays sorted.
        registration = table[table.index("kRegistration[]"):]
        steps = [registration.index(f'{{"{k}", &k{k}Type}}') for k in ("Zed", "ZedList", "Able", "AbleList")]
        self.assertEqual(steps, sorted(steps))
        self.assertIn("kPSchemeKinds{kRegistration}", table)
        self.assertLess(table.index('{"Able", &kAbleType, "AbleList"'), table.index('{"Zed", &kZedType, "ZedList"'))
        # The core group has no group part; several group-versions name none.
        core = generate("package p\n" + records + "kind Core v1\n")["t_fwd.h"]
        self.assertIn('kGroupVersion = "v1";', core)
        mixed = generate("package p\n" + records + "kind Core v1\nkind Zed example.test/v2\n")
        self.assertNotIn("kGroupVersion", mixed["t_fwd.h"])
        self.assertIn('kZedKind = "Zed";', mixed["t_fwd.h"])
        self.assertNotIn("kRegistration", mixed["t_table.cpp"])


if __name__ == "__main__":
    unittest.main()
