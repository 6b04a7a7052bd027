/*
 * Pins the exact text the JSON encoder writes for scalars, records, maps, hooks and type
 * discriminators, and the exact messages of its errors. Most checks call M, which encodes a value
 * twice, straight to text and by way of a document, and reports a failure where the two disagree,
 * so one expectation covers both routes. Checks that need the error object itself call
 * json::Marshal directly, because M flattens an error into text. The tests share no state: each
 * builds its own records, and several refill one record step by step, so the order of statements
 * within a test matters.
 */
#include "json/encode.h"

#include "json/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "json/json_test.h"

namespace json_test {
namespace {

// The text Marshal writes, or its error. The document MarshalValue builds
// writes the same text, or it fails alike.
std::string M(const auto& v, json::EncodeOptions opts = {}) {
  // An error becomes text too, so a caller can expect success or failure with the same string
  // comparison.
  auto r = json::Marshal(v, opts);
  std::string text = r.ok() ? *r : "ERROR: " + r.error().Message();
  auto doc = json::MarshalValue(v, opts);
  // The document is printed with the caller's escape_html, because that option decides how < is
  // written and a different setting would make equal values look unequal. EXPECT is used because
  // ASSERT returns without a value, which does not compile in a function returning a string.
  EXPECT_EQ(doc.ok() ? doc->ToString({.escape_html = opts.escape_html}) : "ERROR: " + doc.error().Message(), text)
      << "MarshalValue";
  return text;
}

TEST(EncodeTest, ZeroValuesAndOmitEmpty) {
  // Fixed arrays of non-zero length are never empty.
  EXPECT_EQ(M(Scalars{}), R"({"arr":[0,0],"fixed":[0,0,0]})");
  EXPECT_EQ(M(Shape{}), R"({"name":""})");
  EXPECT_EQ(M(Plain{}), R"({"B":false,"I":0,"S":"","P":null,"L":[],"M":{},"A":null})");
  Scalars s;
  // Present but empty: the list is written as [] and, below, the pointer to 0 as 0, while in the
  // untouched record above both are left out.
  s.MaybeList = std::vector<int32_t>{};
  s.Fixed = {1, 2, 3};
  s.Bytes = {1, 2, 3};
  s.P = 0;
  EXPECT_EQ(M(s), R"({"p":0,"bytes":"AQID","arr":[0,0],"fixed":[1,2,3],"maybe":[]})");
  Plain p;
  p.L = {"a"};
  // Given as b then a, but expected as a then b: members of a map come out sorted by key.
  p.M = {{"b", 2}, {"a", 1}};
  p.A = int32_t{5};
  EXPECT_EQ(M(p), R"({"B":false,"I":0,"S":"","P":null,"L":["a"],"M":{"a":1,"b":2},"A":5})");
}

TEST(EncodeTest, OmitZeroRecords) {
  struct Case {
    const char* name;
    std::function<void(OmitZero&)> fill;
    const char* want;
  };
  // One non-empty member at any depth brings back the whole "in" record. A pointer to 0 and a list
  // holding one empty string both count as content. Once the record is written, its empty list and
  // zero leaf appear as well.
  const Case cases[] = {
      {"all empty", [](OmitZero&) {}, R"({"always":{"n":0}})"},
      {"a text", [](OmitZero& v) { v.In.S = "x"; }, R"({"in":{"s":"x","l":[],"leaf":{"n":0}},"always":{"n":0}})"},
      {"a present zero", [](OmitZero& v) { v.In.P = 0; },
       R"({"in":{"s":"","p":0,"l":[],"leaf":{"n":0}},"always":{"n":0}})"},
      {"a list", [](OmitZero& v) { v.In.L = {""}; }, R"({"in":{"s":"","l":[""],"leaf":{"n":0}},"always":{"n":0}})"},
      {"a nested record", [](OmitZero& v) { v.In.Leaf.N = 1; },
       R"({"in":{"s":"","l":[],"leaf":{"n":1}},"always":{"n":0}})"},
  };
  for (const Case& c : cases) {
    OmitZero v;
    c.fill(v);
    EXPECT_EQ(M(v), c.want) << c.name;
    auto doc = json::MarshalValue(v);
    ASSERT_TRUE(doc.ok()) << c.name;
    // The expectation is derived from the wanted text, so a left-out record must be absent from
    // the document and not stored there as null or {}.
    EXPECT_EQ(doc->Contains("in"), std::string_view(c.want).find("\"in\"") != std::string_view::npos) << c.name;
  }
}

// A type marked never empty is written under omitempty whatever it holds;
// an absent pointer to one is still left out, and omitzero still sees its
// empty value as zero.
TEST(EncodeTest, NeverEmptyTypes) {
  struct Case {
    const char* name;
    std::function<void(StampedZero&)> fill;
    const char* want;
  };
  // Setting only W makes "in" non-zero, and the empty At then shows up as null. With nothing set,
  // the whole record goes, At included.
  const Case cases[] = {
      {"all empty", [](StampedZero&) {}, R"({})"},
      {"empty stamp", [](StampedZero& v) { v.In.W.value = "x"; }, R"({"in":{"at":null,"w":"w:x"}})"},
      {"set stamp", [](StampedZero& v) { v.In.At.value = "t1"; }, R"({"in":{"at":"t1"}})"},
      {"present empty pointer", [](StampedZero& v) { v.In.Maybe.emplace(); }, R"({"in":{"at":null,"maybe":null}})"},
      {"set pointer", [](StampedZero& v) { v.In.Maybe.emplace().value = "t2"; },
       R"({"in":{"at":null,"maybe":"t2"}})"},
  };
  for (const Case& c : cases) {
    StampedZero v;
    c.fill(v);
    EXPECT_EQ(M(v), c.want) << c.name;
    auto doc = json::MarshalValue(v);
    ASSERT_TRUE(doc.ok()) << c.name;
    EXPECT_EQ(doc->ToString(), c.want) << c.name;
  }
}

TEST(EncodeTest, Numbers) {
  // The switch to exponent form is checked from both sides: 0.000001 and 1e20 are written out in
  // full, 1e-7 and 1e21 are not. Negative zero keeps its sign.
  struct Case {
    double v;
    std::string_view want;
  } cases[] = {
      {1e-7, "1e-7"}, {1e21, "1e+21"}, {1e20, "100000000000000000000"}, {0.000001, "0.000001"},
      {-0.0, "-0"},   {100, "100"},    {0.5, "0.5"},                    {123456789.125, "123456789.125"},
  };
  for (const auto& c : cases) EXPECT_EQ(M(c.v), c.want) << c.want;
  // The shortest digits are chosen at float width; widened to double first, the same value would
  // print as 0.10000000149011612.
  EXPECT_EQ(M(0.1f), "0.1");
  EXPECT_EQ(M(int8_t{-128}), "-128");
  // The largest 64-bit unsigned value fits neither int64_t nor a double exactly, so a detour
  // through either would change the digits.
  EXPECT_EQ(M(uint64_t{18446744073709551615ULL}), "18446744073709551615");

  auto nan = json::Marshal(std::nan(""));
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(nan.error().Message(), "json: unsupported value: NaN");
  EXPECT_EQ(nan.error().Find<json::UnsupportedValueError>()->str, "NaN");
  EXPECT_EQ(M(-std::numeric_limits<double>::infinity()), "ERROR: json: unsupported value: -Inf");

  // A Number's text is checked when it is written: a leading zero is an error, empty text becomes
  // 0, and a valid literal passes through unchanged, exponent included.
  EXPECT_EQ(M(json::Number("01")), R"(ERROR: json: invalid number literal "01")");
  EXPECT_EQ(M(json::Number("")), "0");
  EXPECT_EQ(M(json::Number("-1.5e3")), "-1.5e3");
}

TEST(EncodeTest, StringEscaping) {
  json::EncodeOptions raw{.escape_html = false};
  EXPECT_EQ(M(std::string("<a&b>")), R"("\u003ca\u0026b\u003e")");
  EXPECT_EQ(M(std::string("<a&b>"), raw), R"("<a&b>")");
  // These bytes are U+2028 and U+2029, which are escaped even when escape_html is off, as the raw
  // case after this one shows.
  EXPECT_EQ(M(std::string("\xE2\x80\xA8\xE2\x80\xA9")), R"("\u2028\u2029")");
  EXPECT_EQ(M(std::string("\xE2\x80\xA8"), raw), R"("\u2028")");
  // Control characters are escaped beyond the ASCII range as well: here the escape byte, the
  // direction override U+202E and the control U+0085.
  EXPECT_EQ(M(std::string("prod-1\x1b[31mRED\u202e\u0085")), R"("prod-1\u001b[31mRED\u202e\u0085")");
  EXPECT_EQ(M(std::string("\xFF")), R"("\ufffd")");
  EXPECT_EQ(M(std::string("\xEF\xBF\xBD")), "\"\xEF\xBF\xBD\"");
  EXPECT_EQ(M(std::string("q\"\\\n\r\t\b\f\x01")), R"("q\"\\\n\r\t\u0008\u000c\u0001")");

  Tags t;
  // Member names follow the same escaping option as values: <x> is escaped here and left as it is
  // in the raw form.
  EXPECT_EQ(M(t), R"({"a b":0,"Slash":0,"-":0,"\u003cx\u003e":0,"ptr":null,"rec":{"Name":"","Depth":0},"list":[]})");
  EXPECT_EQ(M(t, raw), R"({"a b":0,"Slash":0,"-":0,"<x>":0,"ptr":null,"rec":{"Name":"","Depth":0},"list":[]})");
}

TEST(EncodeTest, StringOption) {
  Quoted q;
  // The option wraps the encoded form in a string, so an empty S becomes a string holding two
  // quotes. A null pointer stays a bare null.
  EXPECT_EQ(M(q), R"({"I":"0","B":"false","S":"\"\"","F":"0","P":null,"N":"0"})");
  q.I = 5;
  q.S = "x";
  q.P = 7;
  q.N = json::Number("1.5");
  EXPECT_EQ(M(q), R"({"I":"5","B":"false","S":"\"x\"","F":"0","P":"7","N":"1.5"})");
  Tags t;
  t.PtrStr = 9;
  EXPECT_EQ(M(t).find(R"("ptr":"9")") != std::string::npos, true);
}

TEST(EncodeTest, EmbeddingAndDominance) {
  Outer o;
  // Both records have a Name; the outer one sits at a smaller depth and wins, while Depth has no
  // rival and is promoted.
  o.Inner::Name = "in";
  o.Name = "out";
  o.Depth = 3;
  EXPECT_EQ(M(o), R"({"Depth":3,"Name":"out"})");
  // Two members named X at equal depth cancel each other, so neither is written. With a tag on
  // just one of them, as in the next case, the tagged one wins.
  EXPECT_EQ(M(BothX{}), "{}");
  OneTagged one;
  one.TaggedX::X = 4;
  EXPECT_EQ(M(one), R"({"X":4})");
  EXPECT_EQ(M(TwiceBoth{}), R"({"Own":0})");
  EXPECT_EQ(M(NamedEmbed{}), R"({"inner":{"Name":"","Depth":0},"after":0})");
  // A null embedded pointer skips the fields behind it.
  EXPECT_EQ(M(EmbedPublicPtr{}), "{}");
  EmbedPublicPtr p;
  p.Public.emplace().Val = 2;
  EXPECT_EQ(M(p), R"({"Val":2})");
}

TEST(EncodeTest, MapsSlicesInterfaces) {
  Scalars s;
  // Integer keys are sorted as text, not as numbers, so "10" comes before "2".
  s.IntMap = {{2, "two"}, {10, "ten"}};
  s.StrMap = {{"b", 1}, {"<", 2}};
  EXPECT_EQ(M(s), R"({"arr":[0,0],"fixed":[0,0,0],"intmap":{"10":"ten","2":"two"},"strmap":{"\u003c":2,"b":1}})");

  Holder h;
  EXPECT_EQ(M(h), R"({"s":null,"a":null})");
  Circle c;
  c.Name = "c";
  c.Radius = 2;
  h.S = c;
  h.A = std::vector<std::string>{"x"};
  EXPECT_EQ(M(h), R"({"s":{"name":"c","radius":2},"a":["x"]})");

  rt::Any doc = json::Value::Object();
  // The document stores the plain text <v>; escaping happens on output, so the same value gives
  // both forms below.
  doc.As<json::Value>()->Set("k", "<v>");
  EXPECT_EQ(M(doc), R"({"k":"\u003cv\u003e"})");
  EXPECT_EQ(M(doc, {.escape_html = false}), R"({"k":"<v>"})");
}

TEST(EncodeTest, HooksAndAddressability) {
  Hooked v;
  v.V = 1;
  EXPECT_EQ(M(v), R"({"V":1})");         // by value: the pointer's hook is not offered
  EXPECT_EQ(M(&v), R"({"hooked":1})");   // through a pointer: compacted hook output

  HookHolder h;
  // H lies inside the holder, so its pointer hook runs only when the holder itself is passed by
  // pointer. HP points to its own object, so its hook runs either way.
  h.H.V = 2;
  h.HP.emplace().V = 3;
  h.L = 4;
  h.LevelMap = {{Level(1), "a"}};
  h.WordMap = {{Word("b"), 1}};
  EXPECT_EQ(M(h), R"({"H":{"V":2},"HP":{"hooked":3},"L":"L4","LevelMap":{"L1":"a"},"WordMap":{"b":1}})");
  EXPECT_EQ(M(&h), R"({"H":{"hooked":2},"HP":{"hooked":3},"L":"L4","LevelMap":{"L1":"a"},"WordMap":{"b":1}})");
  std::vector<Hooked> list(1);
  EXPECT_EQ(M(list), R"([{"hooked":0}])");  // slice elements are addressable

  // A failing key hook is reported against the map type, while a failing value hook, below, names
  // the type and the hook function.
  h.LevelMap = {{Level(-1), "a"}};
  EXPECT_EQ(M(h), R"(ERROR: json: encoding error for type "map[json_test.Level]string": "level: negative")");
  // Emptied so that the next error can come only from L.
  h.LevelMap.clear();
  h.L = -1;
  EXPECT_EQ(M(h), "ERROR: json: error calling MarshalText for type json_test.Level: level: negative");

  Failing f;
  f.Mode = "error";
  auto r = json::Marshal(f);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "json: error calling MarshalJSON for type json_test.Failing: boom");
  const auto* me = r.error().Find<json::MarshalerError>();
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->source_func, "MarshalJSON");
  // In this mode the hook itself succeeds but returns incomplete JSON. Its output is checked
  // before use, and the error still names the hook.
  f.Mode = "bad";
  EXPECT_EQ(M(f), "ERROR: json: error calling MarshalJSON for type json_test.Failing: unexpected end of JSON input");
  f.Mode = "";
  EXPECT_EQ(M(f), R"("ok")");

  Scalars s;
  // Half a second is given in nanoseconds and written as .5, without trailing zeros.
  s.When = base::Time::Date(2024, 1, 2, 3, 4, 5, 500000000);
  EXPECT_EQ(M(s), R"({"arr":[0,0],"fixed":[0,0,0],"when":"2024-01-02T03:04:05.5Z"})");
  s.When = base::Time::Date(10000, 1, 1, 0, 0, 0);
  EXPECT_EQ(M(s), "ERROR: json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year outside of range [0,9999]");
  // Read with an offset of 24:60, a time has no form that reads back.
  auto late = base::ParseRFC3339("2024-01-02T03:04:05+24:60");
  ASSERT_TRUE(late.ok());
  s.When = *late;
  EXPECT_EQ(M(s), "ERROR: json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: timezone hour outside of range [0,23]");
  // The offset is in seconds: 82800 + 3540 = 86340, or 23:59, the last minute before the hour
  // leaves the accepted range.
  s.When = base::Time::Date(2024, 1, 2, 3, 4, 5, 0, 23 * 3600 + 59 * 60);
  EXPECT_EQ(M(s), R"({"arr":[0,0],"fixed":[0,0,0],"when":"2024-01-02T03:04:05+23:59"})");
}

json::EncodeOptions Disc(uint8_t mode) {
  json::EncodeOptions o;
  o.discriminator_type_field = "_typeName";
  o.discriminator_value_field = "_value";
  o.discriminator_mode = mode;
  return o;
}

TEST(EncodeTest, DiscriminatorNamesHeldValues) {
  auto all = Disc(json::kDiscriminatorRoot | json::kDiscriminatorAll);
  Shape s;
  s.Name = "a";
  EXPECT_EQ(M(s, all), R"({"_typeName":"Shape","name":"a"})");
  // A value that is not an object has no place for the type name, so it is wrapped and moved under
  // _value. Records and maps take the name as their first member, even when empty.
  EXPECT_EQ(M(std::string("hi"), all), R"({"_typeName":"string","_value":"hi"})");
  EXPECT_EQ(M(std::vector<std::string>{"a"}, all), R"({"_typeName":"[]string","_value":["a"]})");
  EXPECT_EQ(M(std::map<std::string, int32_t>{{"k", 1}}, all), R"({"_typeName":"map[string]int32","k":1})");
  EXPECT_EQ(M(std::map<std::string, int32_t>{}, all), R"({"_typeName":"map[string]int32"})");
  EXPECT_EQ(M(NamedEmbed{}, all),
            R"({"_typeName":"NamedEmbed","inner":{"_typeName":"Inner","Name":"","Depth":0},"after":0})");

  // Mode 0: only values held in interface slots name their type.
  Holder h;
  Circle c;
  c.Name = "c";
  h.S = c;
  h.A = std::vector<std::string>{"x"};
  EXPECT_EQ(M(h, Disc(0)), R"({"s":{"_typeName":"Circle","name":"c","radius":0},"a":{"_typeName":"[]string","_value":["x"]}})");
  EXPECT_EQ(M(h, Disc(json::kDiscriminatorAll)),
            R"({"_typeName":"Holder","s":{"_typeName":"Circle","name":"c","radius":0},"a":{"_typeName":"[]string","_value":["x"]}})");
  // An empty optional held in an interface slot is written as plain null, with no type name. The
  // check cuts the text at "a" to leave the other member out.
  h.A = std::optional<std::map<std::string, int32_t>>();
  EXPECT_EQ(M(h, Disc(0)).substr(M(h, Disc(0)).find("\"a\"")), R"("a":null})");

  // An empty name writes the value as itself; a hook's output appears once.
  auto unnamed = Disc(json::kDiscriminatorRoot);
  // Returning an empty name turns the discriminator off for that value, including the _value
  // wrapper.
  unnamed.type_to_discriminator = [](const rt::Type*) { return std::string(); };
  Failing f;
  EXPECT_EQ(M(f, unnamed), R"("ok")");
  EXPECT_EQ(M(f, Disc(json::kDiscriminatorRoot)), R"({"_typeName":"Failing","_value":"ok"})");
  EXPECT_EQ(M(s, unnamed), R"({"name":"a"})");
}

TEST(EncodeTest, UnsupportedType) {
  rt::Type invalid{};
  int dummy = 0;
  // The descriptor is passed directly, and dummy only supplies an address. The error must carry
  // this very descriptor, which the pointer comparison below confirms.
  auto r = json::Marshal(&invalid, &dummy, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "json: unsupported type: invalid");
  EXPECT_EQ(r.error().Find<json::UnsupportedTypeError>()->type, &invalid);
}

TEST(EncodeTest, RoundTrip) {
  Scalars s;
  s.B = true;
  s.I = -5;
  // 1.25 is exact in binary, so the equality at the end does not depend on rounding.
  s.F32 = 1.25f;
  s.S = "h\xC3\xA9";
  s.P = 3;
  s.List = {1, 2};
  s.IntMap = {{1, "a"}};
  s.Num = json::Number("7");
  std::string text = M(s);
  Scalars back;
  // Unmarshal returns an error that tests true when set, so false means success. Members left out
  // of the text must equal their defaults in a fresh record.
  ASSERT_FALSE(json::Unmarshal(text, &back)) << text;
  EXPECT_EQ(back, s);
}

}  // namespace
}  // namespace json_test
