/*
 * Drives the decoder from JSON text, and in places from a parsed document, into record types from
 * json_test.h, then checks the stored values, the error message and, for mismatches, the
 * UnmarshalTypeError payload. An error object is true when decoding failed, so ASSERT_FALSE around
 * a call means it succeeded. Several tests reuse one target across calls on purpose: what an
 * earlier call left there is part of what the next check relies on, so their steps cannot be
 * reordered freely. The last tests compare independent routes over the same input: text against
 * document, and the decoder against the scanner and the parser.
 */
#include "json/decode.h"

#include "json/encode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "json/json_test.h"
#include "json/scanner.h"

namespace json_test {
namespace {

struct ErrCase {
  std::string_view json;
  std::string_view message;
  int64_t offset;  // of the UnmarshalTypeError; -1: no such payload
};

// Offsets follow the kind of value. A literal is reported at its end: in {"u8":300} the digits
// occupy 6 to 8, giving 9. An object or array is reported one past its opening bracket: in
// {"s":[1]} the bracket is at 5, giving 6. A map key is reported one past its opening quote: "x"
// in the intmap case opens at 19, giving 20.
TEST(DecodeTest, TypeMismatchesAreRecordedWithContext) {
  const ErrCase cases[] = {
      {R"({"u8":300})", "json: cannot unmarshal number 300 into record field Scalars.u8 of type uint8", 9},
      {R"({"i8":-129})", "json: cannot unmarshal number -129 into record field Scalars.i8 of type int8", 10},
      {R"({"u64":-1})", "json: cannot unmarshal number -1 into record field Scalars.u64 of type uint64", 9},
      {R"({"i":1.5})", "json: cannot unmarshal number 1.5 into record field Scalars.i of type int", 8},
      {R"({"s":5})", "json: cannot unmarshal number into record field Scalars.s of type string", 6},
      {R"({"i":"abc"})", "json: cannot unmarshal string into record field Scalars.i of type int", 10},
      {R"({"b":1})", "json: cannot unmarshal number into record field Scalars.b of type bool", 6},
      {R"({"s":true})", "json: cannot unmarshal bool into record field Scalars.s of type string", 9},
      {R"({"f32":1e40})", "json: cannot unmarshal number 1e40 into record field Scalars.f32 of type float32", 11},
      {R"({"list":{}})", "json: cannot unmarshal object into record field Scalars.list of type []int32", 9},
      {R"({"s":[1]})", "json: cannot unmarshal array into record field Scalars.s of type string", 6},
      {R"({"arr":"x"})", "json: cannot unmarshal string into record field Scalars.arr of type [2]int32", 10},
      {R"({"intmap":{"1":"a","x":"b"}})",
       "json: cannot unmarshal number x into record field Scalars.intmap of type int32", 20},
      {R"({"u8map":{"256":"a"}})",
       "json: cannot unmarshal number 256 into record field Scalars.u8map of type uint8", 11},
      {"[1]", "json: cannot unmarshal array into value of type json_test.Scalars", 1},
      {R"("x")", "json: cannot unmarshal string into value of type json_test.Scalars", 3},
  };
  for (const auto& c : cases) {
    Scalars v;
    base::Error err = json::Unmarshal(c.json, &v);
    // The literal is part of the message where a number fails to fit a numeric type or an any slot
    // ("number 300"), but not where the target is a string, bool or record ("number"). A bad
    // integer map key is also worded as a number, even when its text is x.
    EXPECT_EQ(err.Message(), c.message) << c.json;
    const auto* te = err.Find<json::UnmarshalTypeError>();
    ASSERT_NE(te, nullptr) << c.json;
    EXPECT_EQ(te->offset, c.offset) << c.json;
  }
}

// The input holds two mismatches, "abc" for i and the key "x" in intmap. The first is the one
// returned, and the second shows only in that its entry is missing from the map while the entry
// before it is stored.
TEST(DecodeTest, MismatchKeepsDecodingAndStoppingErrorsWin) {
  Scalars v;
  base::Error err = json::Unmarshal(R"({"i":"abc","s":"after","intmap":{"1":"a","x":"b"}})", &v);
  EXPECT_EQ(err.Message(), "json: cannot unmarshal string into record field Scalars.i of type int");
  EXPECT_EQ(v.S, "after");
  EXPECT_EQ(v.IntMap, (std::map<int32_t, std::string>{{1, "a"}}));
  const auto* te = err.Find<json::UnmarshalTypeError>();
  ASSERT_NE(te, nullptr);
  EXPECT_EQ(te->struct_name, "Scalars");
  EXPECT_EQ(te->field, "i");
  EXPECT_EQ(te->value, "string");
  // Types are compared by address, so the payload must carry the shared descriptor of int and not
  // an equal copy.
  EXPECT_EQ(te->type, &rt::kIntType);

  // A later stopping error replaces the recorded mismatch.
  err = json::Unmarshal(R"({"i":"abc","num":"x"})", &v);
  EXPECT_EQ(err.Message(), R"(json: invalid number literal, trying to unmarshal "\"x\"" into Number)");

  // Hook errors stop at once and come back unchanged.
  Failing f;
  // Unlike a mismatch, a hook's error gets no "json: cannot unmarshal" wording and no field name
  // around it. The accepted text that follows reaches the hook with its inner space intact, which
  // Mode shows.
  EXPECT_EQ(json::Unmarshal("0", &f).Message(), "hook refused");
  EXPECT_FALSE(json::Unmarshal(R"({"x": 1})", &f));
  EXPECT_EQ(f.Mode, R"({"x": 1})");
}

// With exact_names, NAME becomes an unknown member: it is ignored without an error and Name stays
// empty. Each case also runs through UnmarshalValue, because the document path has to apply the
// same matching rule.
TEST(DecodeTest, ExactNames) {
  struct Case {
    const char* text;
    bool exact;
    const char* want;
  };
  const Case cases[] = {
      {R"({"name":"a"})", false, "a"}, {R"({"NAME":"a"})", false, "a"},
      {R"({"name":"a"})", true, "a"},  {R"({"NAME":"a"})", true, ""},
  };
  for (const Case& c : cases) {
    Shape v;
    json::DecodeOptions opts;
    opts.exact_names = c.exact;
    ASSERT_FALSE(json::Unmarshal(c.text, &v, opts)) << c.text;
    EXPECT_EQ(v.Name, c.want) << c.text << " exact=" << c.exact;
    auto doc = json::Parse(c.text);
    ASSERT_TRUE(doc.ok());
    Shape w;
    ASSERT_FALSE(json::UnmarshalValue(*doc, &w, opts)) << c.text;
    EXPECT_EQ(w.Name, c.want) << c.text << " (from a document)";
  }
}

// The two halves of the name come from different places: the record is the innermost one being
// decoded (Circle), while the path is built from the outermost field down (s, then name). That
// gives Circle.s.name. The slot is filled with a Circle first because an empty one would refuse
// the object itself.
TEST(DecodeTest, NestedFieldContext) {
  Holder h;
  h.S = Circle{};
  base::Error err = json::Unmarshal(R"({"s":{"name":5}})", &h);
  EXPECT_EQ(err.Message(), "json: cannot unmarshal number into record field Circle.s.name of type string");
}

// Three overloads are covered: a typed null pointer, a plain value and a bare nullptr. The message
// distinguishes them by naming the pointer type, the value type or no type at all.
TEST(DecodeTest, InvalidTargets) {
  EXPECT_EQ(json::Unmarshal("{}", static_cast<Scalars*>(nullptr)).Message(),
            "json: Unmarshal(nil *json_test.Scalars)");
  Scalars v;
  EXPECT_EQ(json::Unmarshal("{}", v).Message(), "json: Unmarshal(non-pointer json_test.Scalars)");
  EXPECT_EQ(json::Unmarshal("{}", nullptr).Message(), "json: Unmarshal(nil)");
  EXPECT_NE(json::Unmarshal("{}", nullptr).Find<json::InvalidUnmarshalError>(), nullptr);
  // Invalid input is reported before the target is looked at.
  base::Error err = json::Unmarshal(R"({"a" 1})", nullptr);
  const auto* se = err.Find<json::SyntaxError>();
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(err.Message(), "invalid character '1' after object key");
  // The unexpected 1 is at index 5, and a syntax error's offset counts the offending byte too,
  // giving 6.
  EXPECT_EQ(se->offset, 6);
}

// The numbers sit at the edges of their types. -9007199254740993 is -(2^53 + 1), which a float64
// cannot hold, so the check fails if integers are ever read by way of a double.
// 18446744073709551615 is the largest uint64, and num must keep the spelling -1.5e3 instead of a
// converted value.
TEST(DecodeTest, ScalarsPointersAndNull) {
  Scalars v;
  ASSERT_FALSE(json::Unmarshal(
      R"({"b":true,"i":-9007199254740993,"i8":-128,"u8":255,"u64":18446744073709551615,)"
      R"("f32":0.1,"f64":1e308,"s":"x","p":7,"num":-1.5e3,"raw":{"a":[1,2]},"when":"2024-01-02T03:04:05.5Z"})",
      &v));
  EXPECT_TRUE(v.B);
  EXPECT_EQ(v.I, -9007199254740993LL);
  EXPECT_EQ(v.I8, -128);
  EXPECT_EQ(v.U8, 255);
  EXPECT_EQ(v.U64, 18446744073709551615ULL);
  EXPECT_EQ(v.F32, 0.1f);
  EXPECT_EQ(v.F64, 1e308);
  EXPECT_EQ(v.S, "x");
  ASSERT_TRUE(v.P.has_value());
  EXPECT_EQ(*v.P, 7);
  EXPECT_EQ(v.Num.value, "-1.5e3");
  ASSERT_TRUE(v.Raw.has_value());
  EXPECT_EQ(v.Raw->ToString(), R"({"a":[1,2]})");
  ASSERT_TRUE(v.When.has_value());
  EXPECT_EQ(v.When->FormatRFC3339Nano(), "2024-01-02T03:04:05.5Z");

  // null: scalars stay, pointers, sequences and maps are cleared.
  v.StrMap = {{"k", 1}};
  v.List = {1};
  ASSERT_FALSE(json::Unmarshal(R"({"i":null,"p":null,"list":null,"strmap":null,"s":null})", &v));
  EXPECT_EQ(v.I, -9007199254740993LL);
  EXPECT_EQ(v.S, "x");
  EXPECT_FALSE(v.P.has_value());
  EXPECT_TRUE(v.List.empty());
  EXPECT_TRUE(v.StrMap.empty());

  // Number from a string only when it holds a number literal.
  ASSERT_FALSE(json::Unmarshal(R"({"num":"12"})", &v));
  EXPECT_EQ(v.Num.value, "12");
}

// A fixed-size array takes what fits and reports nothing: the 3 of [1,2,3] is dropped for a length
// of two. When the JSON array is shorter, the rest is zeroed, so the old nines in Fixed become {1,
// 0, 0}. The nines are there to make that visible.
TEST(DecodeTest, SequencesArraysBytes) {
  Scalars v;
  v.Fixed = {9, 9, 9};
  ASSERT_FALSE(json::Unmarshal(R"({"arr":[1,2,3],"fixed":[1],"list":[],"maybe":[],"bytes":"AQID"})", &v));
  EXPECT_EQ(v.Arr, (std::array<int32_t, 2>{1, 2}));
  EXPECT_EQ(v.Fixed, (std::array<uint8_t, 3>{1, 0, 0}));
  EXPECT_TRUE(v.List.empty());
  ASSERT_TRUE(v.MaybeList.has_value());  // [] is not null
  EXPECT_TRUE(v.MaybeList->empty());
  EXPECT_EQ(v.Bytes, (std::vector<uint8_t>{1, 2, 3}));

  // Bad base-64 is recorded and leaves the bytes as they were.
  base::Error err = json::Unmarshal(R"({"bytes":"A","s":"later"})", &v);
  // The base-64 failure is kept like a mismatch, so decoding goes on to s, but its message carries
  // neither the record nor the field.
  EXPECT_EQ(err.Message(), "illegal base64 data at input byte 0");
  EXPECT_EQ(v.Bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(v.S, "later");

  // Elements decode in place; a shorter array truncates.
  v.List = {5, 6, 7};
  ASSERT_FALSE(json::Unmarshal(R"({"list":[1,2]})", &v));
  EXPECT_EQ(v.List, (std::vector<int32_t>{1, 2}));
  ASSERT_FALSE(json::Unmarshal(R"({"maybe":null})", &v));
  EXPECT_FALSE(v.MaybeList.has_value());
}

// Broken text is repaired with U+FFFD instead of being refused. A lone high surrogate escape gives
// one and the x after it survives; a pair in the wrong order gives two. A surrogate encoded as the
// raw bytes ED A0 80 gives three, one for each byte. The byte 7F passes unchanged, since JSON
// forbids raw control characters only below 0x20.
TEST(DecodeTest, StringsUnescapeAndRepair) {
  struct Case {
    std::string_view json, want;
  } cases[] = {
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},
      {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("a\"\\\/\b\f\n\r\tb")", "a\"\\/\b\f\n\r\tb"},
      {"\"\xFF\"", "\xEF\xBF\xBD"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\u00e9")", "\xC3\xA9"},
      // Plain literals, alone and beside what takes the full path.
      {R"("2026-11-10T08:00:00Z")", "2026-11-10T08:00:00Z"},
      {R"("")", ""},
      {R"( "padded" )", "padded"},
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
      {"\"x\x7F\"", "x\x7F"},
  };
  for (const auto& c : cases) {
    std::string s;
    ASSERT_FALSE(json::Unmarshal(c.json, &s)) << c.json;
    EXPECT_EQ(s, c.want) << c.json;
  }
  // Text that only looks like a literal is refused as the scanner refuses it,
  // leaving the target as it was.
  for (std::string_view bad : {R"("a"b")", R"("abc)", "\"tab\t\"", R"("a\")", R"("x" "y")"}) {
    // The old content proves that nothing is written before the syntax check is over, even where a
    // usable string comes first, as in "x" "y".
    std::string s = "kept";
    base::Error err = json::Unmarshal(bad, &s);
    EXPECT_TRUE(err.Find<json::SyntaxError>() != nullptr) << bad << ": " << err.Message();
    EXPECT_EQ(err.Message(), json::CheckValid(bad).Message()) << bad;
    EXPECT_EQ(s, "kept") << bad;
  }
}

// An any slot receives a json::Value, except that a bare null empties the slot. A null inside an
// array or object stays part of the document.
TEST(DecodeTest, AnyTargetsGetDocumentValues) {
  Scalars v;
  ASSERT_FALSE(json::Unmarshal(R"({"any":{"a":[1,"x",true,null],"n":12345678901234567890}})", &v));
  const json::Value* doc = v.Any.As<json::Value>();
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->ToString(), R"({"a":[1,"x",true,null],"n":12345678901234567890})");

  ASSERT_FALSE(json::Unmarshal(R"({"any":"s"})", &v));
  EXPECT_EQ(v.Any.As<json::Value>()->string_value(), "s");
  ASSERT_FALSE(json::Unmarshal(R"({"any":null})", &v));
  EXPECT_FALSE(v.Any.has_value());

  // Numbers keep their text, but one beyond the float64 range is a mismatch,
  // in either mode: it leaves the slot as it was, or stands as null inside
  // a document, decoding going on around it.
  struct Range {
    std::string in, want_any, want_err;  // want_any: the slot's document, "keep" when left as it was
  } ranges[] = {
      {R"({"any":1e400})", "keep", "json: cannot unmarshal number 1e400 into record field Scalars.any of type float64"},
      {R"({"any":-1E+999,"s":"after"})", "keep",
       "json: cannot unmarshal number -1E+999 into record field Scalars.any of type float64"},
      {R"({"any":[1,1e400,{"x":-1e999}],"s":"after"})", "[1,null,{\"x\":null}]",
       "json: cannot unmarshal number 1e400 into record field Scalars.any of type float64"},
      {R"({"any":1e-400})", "1e-400", ""},
      {R"({"any":1.7976931348623157e308})", "1.7976931348623157e308", ""},
      {R"({"any":)" + std::string(309, '9') + "}", "keep",
       "json: cannot unmarshal number " + std::string(309, '9') + " into record field Scalars.any of type float64"},
      {R"({"any":)" + std::string(308, '9') + ".5}", std::string(308, '9') + ".5", ""},
  };
  // Range is judged by magnitude, not by length or exponent alone: 308 nines with a fraction are
  // just under 1e308 and pass, 309 nines are just under 1e309 and fail, and 1e-400 passes although
  // it is too small for a float64.
  for (const Range& r : ranges) {
    // The slot starts with a std::string, a type the decoder does not put there in this mode, so
    // finding it afterwards proves that the slot was not touched.
    v.Any = std::string("keep");
    v.S.clear();
    base::Error err = json::Unmarshal(r.in, &v);
    EXPECT_EQ(err ? err.Message() : "", r.want_err) << r.in;
    if (r.want_any == "keep") {
      ASSERT_NE(v.Any.As<std::string>(), nullptr) << r.in;
    } else {
      ASSERT_NE(v.Any.As<json::Value>(), nullptr) << r.in;
      EXPECT_EQ(v.Any.As<json::Value>()->ToString(), r.want_any) << r.in;
    }
    if (r.in.find("after") != std::string::npos) {
      EXPECT_EQ(v.S, "after") << r.in;
    }
  }

  // The float mode converts numbers, and a number beyond the range is a
  // mismatch that leaves the slot as it was.
  json::DecodeOptions fl{.numbers_as_float = true};
  ASSERT_FALSE(json::Unmarshal(R"({"any":[12345678901234567890]})", &v, fl));
  // The literal is rounded to the nearest float64 and written with the shortest digits that
  // identify it, 12345678901234567, then padded with zeros to its size.
  EXPECT_EQ(v.Any.As<json::Value>()->ToString(), "[12345678901234567000]");
  v.Any = std::string("keep");
  base::Error err = json::Unmarshal(R"({"any":1e400})", &v, fl);
  EXPECT_EQ(err.Message(), "json: cannot unmarshal number 1e400 into record field Scalars.any of type float64");
  // The literal ends at 12, but a number refused by an any slot is reported one further, at 13.
  // Typed fields report the end itself, as the 9 for {"u8":300} shows.
  EXPECT_EQ(err.Find<json::UnmarshalTypeError>()->offset, 13);
  ASSERT_NE(v.Any.As<std::string>(), nullptr);
}

// The type named in a mismatch depends on what the slot holds at that moment: the held Circle if
// there is one, the declared BaseShape if it is empty. The calls share one Holder for this reason,
// and the null in between is what turns the first wording back into the second.
TEST(DecodeTest, InterfaceSlots) {
  Holder h;
  // An empty interface slot cannot take an object without a discriminator.
  base::Error err = json::Unmarshal(R"({"s":{"name":"a"},"a":[1]})", &h);
  EXPECT_EQ(err.Message(), "json: cannot unmarshal object into record field Holder.s of type json_test.BaseShape");
  EXPECT_EQ(h.A.As<json::Value>()->ToString(), "[1]");

  // A slot holding a record decodes into it.
  h.S = Circle{};
  ASSERT_FALSE(json::Unmarshal(R"({"s":{"name":"a","radius":2.5}})", &h));
  ASSERT_NE(h.S.As<Circle>(), nullptr);
  EXPECT_EQ(h.S->Name, "a");
  EXPECT_EQ(h.S.As<Circle>()->Radius, 2.5);
  err = json::Unmarshal(R"({"s":5})", &h);
  EXPECT_EQ(err.Message(), "json: cannot unmarshal number into record field Holder.s of type json_test.Circle");
  ASSERT_FALSE(json::Unmarshal(R"({"s":null})", &h));
  EXPECT_FALSE(h.S.has_value());
  err = json::Unmarshal(R"({"s":5})", &h);
  EXPECT_EQ(err.Message(), "json: cannot unmarshal number into record field Holder.s of type json_test.BaseShape");
}

// Folding reaches beyond ASCII: the Kelvin sign U+212A matches k, the long s U+017F matches s, and
// the capital E with acute matches its small form. The Kelvin sign is written as a JSON escape, so
// a name has to be unescaped before it is compared.
TEST(DecodeTest, MemberMatching) {
  Folding f;
  ASSERT_FALSE(json::Unmarshal(
      "{\"\\u212aind\":\"k\",\"\xC5\xBFIZE\":3,\"ABC\":4,\"A_1\":5,\"H\xC3\x89LLO\":\"u\",\"NAME\":\"n\",\"unknown\":1}",
      &f));
  EXPECT_EQ(f.Kind, "k");
  EXPECT_EQ(f.Size, 3);
  EXPECT_EQ(f.Abc, 4);
  EXPECT_EQ(f.A_1, 5);
  EXPECT_EQ(f.Uni, "u");
  EXPECT_EQ(f.Name, "n");
  // A name that is merely the beginning of a field's name is no match, so Kind keeps the value
  // from the call before.
  ASSERT_FALSE(json::Unmarshal(R"({"Kin":"short"})", &f));
  EXPECT_EQ(f.Kind, "k");

  Exact e;
  // Two fields differ only in letter case here, so each must be found by its exact name before
  // folding is tried. Otherwise both members would land in the same field.
  ASSERT_FALSE(json::Unmarshal(R"({"Name":"upper","name":"lower"})", &e));
  EXPECT_EQ(e.Upper, "upper");
  EXPECT_EQ(e.Lower, "lower");
  ASSERT_FALSE(json::Unmarshal(R"({"NAME":"first"})", &e));
  EXPECT_EQ(e.Lower, "first");  // the first field in order under folding

  // Each name selects its own field, also when the neighbour it differs from
  // by one byte is the next field in order (the first one tried).
  struct NearCase {
    std::string_view doc;
    std::vector<int32_t> want;  // A3 B3 A4 B4 A7 B7 A9 B9 C9 A16 B16 C16
  } near_cases[] = {
      {R"({"abc":1,"abd":2,"abcd":3,"abce":4,"abcdefg":5,"abcdefh":6,"abcdefghi":7,"abcdefghj":8,"xbcdefghi":9,)"
       R"("abcdefghijklmnop":10,"abcdefghijklmnoq":11,"abcdefgxijklmnop":12})",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {R"({"abd":2,"abce":4,"abcdefh":6,"abcdefghj":8,"abcdefghijklmnoq":11})", {0, 2, 0, 4, 0, 6, 0, 8, 0, 0, 11, 0}},
      {R"({"xbcdefghi":9,"abcdefgxijklmnop":12})", {0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 12}},
  };
  for (const auto& c : near_cases) {
    // The names have 3, 4, 7, 9 and 16 bytes, and neighbours of one length differ in a single
    // byte: mostly the last, but the first in xbcdefghi and the eighth in abcdefgxijklmnop. A
    // comparison that leaves out any of those positions would put a number into the wrong field.
    // Exact names keep folding from covering up such an error.
    Near n;
    ASSERT_FALSE(json::Unmarshal(c.doc, &n, {.exact_names = true})) << c.doc;
    EXPECT_EQ(std::vector<int32_t>({n.A3, n.B3, n.A4, n.B4, n.A7, n.B7, n.A9, n.B9, n.C9, n.A16, n.B16, n.C16}), c.want)
        << c.doc;
  }

  // The outer record's own Name hides the one of the embedded Inner, which stays empty.
  Outer o;
  ASSERT_FALSE(json::Unmarshal(R"({"Name":"n","Depth":2})", &o));
  EXPECT_EQ(o.Name, "n");
  EXPECT_EQ(o.Inner::Name, "");
  EXPECT_EQ(o.Depth, 2);
}

TEST(DecodeTest, StringOption) {
  Quoted q;
  ASSERT_FALSE(json::Unmarshal(R"({"I":"5","B":"true","S":"\"x\"","F":"1.5","P":"7","N":"12"})", &q));
  EXPECT_EQ(q.I, 5);
  EXPECT_TRUE(q.B);
  EXPECT_EQ(q.S, "x");
  EXPECT_EQ(q.F, 1.5);
  EXPECT_EQ(q.P, 7);
  EXPECT_EQ(q.N.value, "12");
  ASSERT_FALSE(json::Unmarshal(R"({"P":null,"I":"null"})", &q));
  EXPECT_FALSE(q.P.has_value());
  EXPECT_EQ(q.I, 5);

  const std::pair<std::string_view, std::string_view> errors[] = {
      {R"({"I":5})", "json: invalid use of ,string struct tag, trying to unmarshal unquoted value into int32"},
      {R"({"I":[1]})", "json: invalid use of ,string struct tag, trying to unmarshal unquoted value into int32"},
      {R"({"I":"x"})", R"(json: invalid use of ,string struct tag, trying to unmarshal "x" into int32)"},
      {R"({"I":""})", R"(json: invalid use of ,string struct tag, trying to unmarshal "" into int32)"},
      {R"({"B":"nope"})", R"(json: invalid use of ,string struct tag, trying to unmarshal "nope" into bool)"},
      {R"({"B":"1"})", R"(json: invalid use of ,string struct tag, trying to unmarshal "1" into bool)"},
      {R"({"S":"x"})", R"(json: invalid use of ,string struct tag, trying to unmarshal "x" into string)"},
      {R"({"I":"12x"})", "json: cannot unmarshal number 12x into record field Quoted.I of type int32"},
  };
  // How the inner text begins decides the error. "x" cannot start a number, so it is an invalid
  // use of the option; "12x" starts like one and is therefore reported as a number that does not
  // fit int32.
  for (const auto& [in, want] : errors) {
    Quoted v;
    EXPECT_EQ(json::Unmarshal(in, &v).Message(), want) << in;
  }
}

// The JSON hook gets the raw text of its value, spaces included: {"V": 1} has 8 characters and
// [1,2] has 5, the numbers checked below. The text hook gets a string's content without quotes,
// and map keys of such types go through their hooks as well, so the key a is stored as t:a.
TEST(DecodeTest, HooksAndMapKeys) {
  HookHolder h;
  ASSERT_FALSE(json::Unmarshal(
      R"({"H":{"V": 1},"HP":[1,2],"L":"L5","LevelMap":{"L3":"x"},"WordMap":{"a":1}})", &h));
  EXPECT_EQ(h.H.V, 8);  // the raw text {"V": 1}
  ASSERT_TRUE(h.HP.has_value());
  EXPECT_EQ(h.HP->V, 5);
  EXPECT_EQ(h.L.value, 5);
  EXPECT_EQ(h.LevelMap, (std::map<Level, std::string>{{Level(3), "x"}}));
  EXPECT_EQ(h.WordMap, (std::map<Word, int32_t>{{Word("t:a"), 1}}));

  // A text hook takes only strings; the mismatch is reported at the value.
  const std::pair<std::string_view, std::string> mismatches[] = {
      {R"({"L":5})", "number"}, {R"({"L":{}})", "object"}, {R"({"L":[1]})", "array"}};
  for (const auto& [in, kind] : mismatches) {
    base::Error err = json::Unmarshal(in, &h);
    EXPECT_EQ(err.Message(),
              "json: cannot unmarshal " + kind + " into record field HookHolder.L of type json_test.Level");
    const auto* te = err.Find<json::UnmarshalTypeError>();
    ASSERT_NE(te, nullptr) << in;
    // One offset serves all three: the number 5 ends at 6, and the brackets of {} and [1] open at
    // 5 and are reported one past that.
    EXPECT_EQ(te->offset, 6) << in;
  }
  // A key hook's refusal ends decoding with the hook's own message, unlike an integer key that
  // does not parse, which is recorded and skipped. L still holds 5 from the first call, so the
  // mismatches above did not change it either.
  EXPECT_EQ(json::Unmarshal(R"({"LevelMap":{"bad":"x"}})", &h).Message(), "level: want L<number>");
  // null skips the text hook and leaves the value.
  ASSERT_FALSE(json::Unmarshal(R"({"L":null})", &h));
  EXPECT_EQ(h.L.value, 5);
}

// The type member is an ordinary entry until both discriminator names are set; from then on it is
// left out of the map. No resolver function is supplied, as a map target already has its type.
TEST(DecodeTest, MapsSkipTheTypeMemberOnlyWithDiscriminator) {
  Scalars v;
  ASSERT_FALSE(json::Unmarshal(R"({"strmap":{"_typeName":1,"a":2}})", &v));
  EXPECT_EQ(v.StrMap, (std::map<std::string, int32_t>{{"_typeName", 1}, {"a", 2}}));
  json::DecodeOptions disc;
  disc.discriminator_type_field = "_typeName";
  disc.discriminator_value_field = "_value";
  // Emptied so that a _typeName entry from the first call cannot be mistaken for one stored by the
  // second.
  v.StrMap.clear();
  ASSERT_FALSE(json::Unmarshal(R"({"strmap":{"_typeName":1,"a":2}})", &v, disc));
  EXPECT_EQ(v.StrMap, (std::map<std::string, int32_t>{{"a", 2}}));
}

// A null embedded pointer has to be allocated before its promoted field can be stored. For an
// unexported record this is refused: the error is recorded, the pointer stays null and Top is
// still decoded. For an exported one the record is created.
TEST(DecodeTest, EmbeddedPointers) {
  EmbedPtr e;
  base::Error err = json::Unmarshal(R"({"Deep":1,"Top":2})", &e);
  EXPECT_EQ(err.Message(), "json: cannot set embedded pointer to unexported struct: json_test.embedded");
  EXPECT_EQ(e.Top, 2);
  EXPECT_FALSE(e.embedded.has_value());

  EmbedPublicPtr p;
  ASSERT_FALSE(json::Unmarshal(R"({"Val":3})", &p));
  ASSERT_TRUE(p.Public.has_value());
  EXPECT_EQ(p.Public->Val, 3);
}

// Exactly kMaxDepth open brackets are accepted and one more is a syntax error, so the limit is
// inclusive.
TEST(DecodeTest, NestingLimit) {
  std::string ok(json::kMaxDepth, '[');
  ok += std::string(json::kMaxDepth, ']');
  rt::Any any;
  ASSERT_FALSE(json::Unmarshal(ok, &any));
  EXPECT_EQ(any.As<json::Value>()->ToString().size(), ok.size());

  std::string deep = "[" + ok + "]";
  base::Error err = json::Unmarshal(deep, &any);
  EXPECT_EQ(err.Message(), "invalid character '[' exceeded max depth");
  ASSERT_NE(err.Find<json::SyntaxError>(), nullptr);

  // Records that contain themselves decode at the full depth too.
  std::string nodes;
  // Each round opens an object and an array, two levels, so half as many rounds reach the full
  // depth.
  for (int i = 0; i < json::kMaxDepth / 2; i++) nodes += R"({"k":[)";
  for (int i = 0; i < json::kMaxDepth / 2; i++) nodes += "]}";
  Node n;
  ASSERT_FALSE(json::Unmarshal(nodes, &n));
  int depth = 0;
  for (const Node* cur = &n; !cur->Kids.empty(); cur = &cur->Kids[0]) depth++;
  // The root is the node of the first round and is not counted by the walk, hence one less than
  // the number of rounds.
  EXPECT_EQ(depth, json::kMaxDepth / 2 - 1);
  auto text = json::Marshal(n);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, nodes);
}

// Every conformance file decodes into an "any" slot exactly when the scanner
// accepts it, and to the same document the untyped parser builds.
// Decoding a text and decoding its parsed document take separate paths; they
// must leave the same target and report the same error, whatever the target
// held before.
template <class T>
void ExpectTextAndDocumentAgree(std::string_view text, const T& before) {
  // Both copies start from the same earlier content, because leftovers such as old elements or map
  // entries are where the two paths could differ unnoticed.
  T from_text = before, from_doc = before;
  base::Error e1 = json::Unmarshal(text, &from_text);
  auto doc = json::Parse(text);
  ASSERT_TRUE(doc.ok()) << text;
  base::Error e2 = json::UnmarshalValue(*doc, &from_doc);
  // Messages are compared and offsets are not: a mismatch from a document has offset 0, having no
  // input position.
  EXPECT_EQ(e1.Message(), e2.Message()) << text;
  EXPECT_TRUE(from_text == from_doc) << text;
}

TEST(DecodeTest, SequencesMapsAndMembersAgreeWithTheDocumentPath) {
  // Prepared lengths make sequences both grow and shrink in place. In the third text the outer
  // list goes from 3 to 4 elements, while its second element's list goes from 4 down to 1.
  Node three;
  three.Kids.resize(3);
  three.Kids[1].Kids.resize(4);
  for (std::string_view text : {
           R"({"k":[{"k":[{},{}]},{"k":[]},{"k":[{"k":[{}]}]}]})",
           R"({"k":[{}]})",
           R"({"k":[{"k":[{},{},{},{},{},{}]},{"k":[{}]},{},{}]})",
           R"({"k":[]})",
       }) {
    ExpectTextAndDocumentAgree(text, Node{});
    ExpectTextAndDocumentAgree(text, three);
  }

  // In the first text the arrays under X match no field, yet the validity pass counted them too.
  // Their lengths must be passed over, or L would be sized from one of them: X has 2 elements
  // where L has 3.
  Plain plain;
  plain.L = {"old"};
  plain.M = {{"kept", 9}};
  for (std::string_view text : {
           // Arrays of members that match no field come before the decoded ones.
           R"({"X":[[1,2],[3,[4,5]]],"L":["a","b","c"],"Y":[1],"M":{"a":1,"b\u0041":2,"\u00e9":3}})",
           // Members out of field order, repeated, in another letter case.
           R"({"S":"x","B":true,"s":"y","m":{"z":1},"I":3,"i":"bad","L":[]})",
           R"({"M":{"a":1,"a":2},"L":["only"],"P":null})",
       }) {
    ExpectTextAndDocumentAgree(text, plain);
  }

  // These texts contain keys and values that do not fit. The second has two, the key zz and the
  // string for q, so both paths must meet the same one first to report the same message.
  Scalars maps;
  maps.StrMap = {{"x", 0}};
  for (std::string_view text : {
           R"({"strmap":{"x":1,"y":2},"intmap":{"1":"a","2":"b"},"u8map":{"300":"x","7":"y"},"list":[4,5]})",
           R"({"intmap":{"zz":"a"},"strmap":{"q":"not a number","r":3}})",
       }) {
    ExpectTextAndDocumentAgree(text, maps);
  }
}

// The sequence may be given its full length up front, so a hook error has to cut it back to the
// elements reached, the refused one included: ["a",0,"c","d"] stops at 0 and leaves 2, not 4.
// Elements that were there before are not removed, so a vector of 3 keeps its 3.
TEST(DecodeTest, AnArrayStoppedByAHookKeepsWhatWasReached) {
  struct Case {
    std::string_view text;
    size_t before, want;
  } cases[] = {
      {R"(["a",0,"c","d"])", 0, 2},
      {R"(["a",0,"c","d"])", 3, 3},
      {R"([0,"b"])", 0, 1},
  };
  for (const Case& c : cases) {
    std::vector<Failing> v(c.before);
    EXPECT_EQ(json::Unmarshal(c.text, &v).Message(), "hook refused") << c.text;
    EXPECT_EQ(v.size(), c.want) << c.text;
  }
}

TEST(DecodeTest, AnySlotsAgreeWithTheDocumentParser) {
  // Without the variable the test data is looked up from the working directory, which then has to
  // be the root of the source tree.
  const char* root = std::getenv("QEL_SOURCE_DIR");
  std::filesystem::path dir = std::filesystem::path(root ? root : ".") / "tests" / "data" / "json-test-suite";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    // Binary mode keeps the bytes as they are on disk, since line-end translation would change the
    // input under test.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string data = ss.str();
    files++;
    rt::Any any;
    base::Error err = json::Unmarshal(data, &any);
    base::Error valid = json::CheckValid(data);
    if (err && !valid) {
      // A number beyond the float64 range is a mismatch in an "any" slot,
      // where the document parser keeps its text.
      const auto* te = err.Find<json::UnmarshalTypeError>();
      ASSERT_NE(te, nullptr) << entry.path() << ": " << err.Message();
      EXPECT_EQ(te->type, &rt::kFloat64Type) << entry.path();
      EXPECT_TRUE(te->value.starts_with("number ")) << entry.path();
      // The prefix "number " has 7 characters; what follows is the literal. Parsing it again
      // confirms that it really is beyond the float64 range, so a wrongly reported mismatch cannot
      // pass as this exception.
      auto f = json::internal::ParseFloat(te->value.substr(7), 64);
      EXPECT_FALSE(f.ok()) << entry.path();
      continue;
    }
    // With the range case handled, the decoder and the scanner have to agree on whether the file
    // is valid, and below on the message as well.
    ASSERT_EQ(static_cast<bool>(err), static_cast<bool>(valid)) << entry.path();
    if (err) {
      EXPECT_EQ(err.Message(), valid.Message()) << entry.path();
      continue;
    }
    auto doc = json::Parse(data);
    ASSERT_TRUE(doc.ok()) << entry.path();
    const json::Value* got = any.As<json::Value>();
    // An empty slot is the result of a top-level null, so the parser must have read null too.
    if (got == nullptr) {
      EXPECT_TRUE(doc->is_null()) << entry.path();
    } else {
      EXPECT_TRUE(*got == *doc) << entry.path() << ": " << got->ToString() << " vs " << doc->ToString();
    }
  }
  // Guards against a directory that exists but holds few or no test files, where the loop would
  // pass without checking much.
  EXPECT_GT(files, 100);
}

}  // namespace
}  // namespace json_test
