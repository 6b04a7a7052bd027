// Scalar resolution (default and strict) and the encoder's choice of forms.
#include <gtest/gtest.h>

#include <cmath>

#include "yaml/decode.h"
#include "yaml/encode.h"
#include "yaml/internal/encoder.h"
#include "yaml/internal/failure.h"
#include "yaml/resolve.h"

namespace yaml {
namespace {

// The decoded value of a one-line document holding a scalar, or the error.
std::string Show(std::string_view text, bool strict = false) {
  // Strict mode is set before decoding so that it applies to the scalar. Only an error is checked,
  // not the returned bool, so for an empty text the result shows whatever `v` then holds.
  Decoder d(text);
  if (strict) d.SetStrictScalarResolve();
  PlainValue v;
  base::Result<bool> r = d.Decode(&v);
  if (!r.ok()) return "error: " + r.error().Message();
  return GoTypeName(v) + " " + FormatValue(v);
}

// Rows sit close to the edges of the rules: "08" is no octal number and falls back to a float, one
// step past the uint64 maximum becomes a float, and 1e400 stays text. Dates resolve as timestamps,
// yet decoding into a PlainValue is expected to give back their text.
TEST(Resolve, DefaultRules) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"yes", "bool true"},
      {"On", "bool true"},
      {"N", "bool false"},
      {"TRUE", "bool true"},
      {"yES", "string yES"},
      {"~", "<nil> <nil>"},
      {"", "<nil> <nil>"},
      {".Inf", "float64 +Inf"},
      {".iNf", "string .iNf"},
      {"0x1F", "int 31"},
      {"0o17", "int 15"},
      {"017", "int 15"},
      {"0b101", "int 5"},
      {"-0x10", "int -16"},
      {"1_000", "int 1000"},
      {"+12", "int 12"},
      {"08", "float64 8"},
      {"18446744073709551615", "uint64 18446744073709551615"},
      {"18446744073709551616", "float64 1.8446744073709552e+19"},
      {"1e3", "float64 1000"},
      {".5", "float64 0.5"},
      {"1.", "float64 1"},
      {"1e400", "string 1e400"},
      {"2001-12-14", "string 2001-12-14"},
      {"2001-12-14t21:59:43.10Z", "string 2001-12-14t21:59:43.10Z"},
      {"2001-02-30", "string 2001-02-30"},
      {"<<", "string <<"},
      {"!!float 1", "float64 1"},
      {"!!int 1.5", "error: yaml: cannot decode !!float `1.5` as a !!int"},
      {"!!bool 1", "error: yaml: cannot decode !!int `1` as a !!bool"},
      {"!!str 123", "string 123"},
      {"!custom 12", "string 12"},
      {"!!binary aGVsbG8=", "string hello"},
      {"!!binary '!!!'", "error: yaml: !!binary value contains invalid base64 data"},
      {"!!binary Zh==", "error: yaml: !!binary value contains invalid base64 data"},  // unused bits set
      {"'yes'", "string yes"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(c.in), c.want) << c.in;

  Timestamp t;
  // The form with a space needs no zone and counts as UTC. The expected seconds are 11670 days *
  // 86400 = 1008288000, plus 79183 for 21:59:43.
  ASSERT_TRUE(ParseTimestamp("2001-12-14 21:59:43.10", &t));
  EXPECT_EQ(t.unix_seconds, 1008367183);
  EXPECT_EQ(t.nanos, 100000000);
  // After a 'T' the zone is mandatory, so the same time without one is refused.
  EXPECT_FALSE(ParseTimestamp("2001-12-14T21:59:43", &t));
  EXPECT_EQ(ShortTag(kIntTag), "!!int");
}

TEST(Resolve, StrictRules) {
  // Texts on which both readings agree, or whose meaning is settled by quotes or a tag.
  for (const char* ok : {"", "true", "false", "0", "-0", "42", "-7", "1.5", "1e3", "-0.0", "1.0.0", "-", "abc",
                         "'yes'", "!!bool yes"}) {
    EXPECT_EQ(Show(ok, true).substr(0, 6) == "error:", false) << ok << ": " << Show(ok, true);
  }
  EXPECT_EQ(Show("!!bool yes", true), "bool true");
  EXPECT_EQ(Show("yes", true), "error: yaml: Strict parsing: Found 'yes' ambigious (could be !!str or !!bool)");
  // Each of these has a special meaning to Resolve but is plain text to the narrow reading. "010"
  // is 8 by default, for instance, while a JSON number may not start with 0.
  for (const char* bad : {"on", "True", "null", "~", "1_000", "0x10", "010", "+1", ".5", "1.", ".inf", "2001-12-14"}) {
    EXPECT_NE(Show(bad, true).find("ambigious (could be"), std::string::npos) << bad;
  }
  EXPECT_EQ(Show("foo bar", true),
            "error: yaml: Strict parsing: Strings with whitespace must be explicitly quoted: 'foo bar'");
  EXPECT_EQ(Show("a:b", true), "error: yaml: Strict parsing: Strings with colon must be explicitly quoted: 'a:b'");
  EXPECT_EQ(Show("a---b", true),
            "error: yaml: Strict parsing: Strings with triple-dash must be explicitly quoted: 'a---b'");
  // By default this would be a float. The strict reading sees an integer form that fits neither
  // int64 nor uint64 and raises its failure before the two are compared.
  EXPECT_EQ(Show("99999999999999999999", true),
            "error: yaml: Strict parsing: Parsing int '99999999999999999999': "
            "strconv.ParseUint: parsing \"99999999999999999999\": value out of range");
  // A plain merge key still merges under strict rules.
  Decoder d("a: &a {x: 1}\nb:\n  <<: *a\n");
  d.SetStrictScalarResolve();
  d.SetForceMapSlice(true);
  PlainValue v;
  ASSERT_TRUE(d.Decode(&v).ok());
  // The second entry is `b`. Its first key must be the merged "x" rather than a literal "<<".
  const MapItem& b = (*v.AsMapSlice())[1];
  EXPECT_EQ((*b.value.AsMapSlice())[0].key, PlainValue("x"));
}

// Puts a failure into the returned text, so a mismatch in a table shows the reason.
std::string Enc(const PlainValue& v) {
  auto r = Marshal(v);
  return r.ok() ? *r : "error: " + r.error().Message();
}

// Strings that would read back as another type must be quoted, while "1.0.0" and "<<" stay plain.
// "1:20" is quoted although Resolve takes it for text, as YAML 1.1 also has base-60 integers. The
// Float32 row expects the short form 0.1 and not the digits of the widened double.
TEST(Encode, ScalarForms) {
  struct Case {
    PlainValue in;
    const char* want;
  } cases[] = {
      {"true", "\"true\"\n"},     {"123", "\"123\"\n"},      {"1.5", "\"1.5\"\n"},
      {"null", "\"null\"\n"},     {"~", "\"~\"\n"},          {"yes", "\"yes\"\n"},
      {"", "\"\"\n"},             {"hello", "hello\n"},      {"1.0.0", "1.0.0\n"},
      {"1:20", "\"1:20\"\n"},     {"a\tb", "\"a\\tb\"\n"},   {"<<", "<<\n"},
      {1.0, "1\n"},               {1e6, "1e+06\n"},          {0.5, "0.5\n"},
      {1234567.0, "1.234567e+06\n"}, {0.00001, "1e-05\n"},  {std::nan(""), ".nan\n"},
      {-INFINITY, "-.inf\n"},     {PlainValue(), "null\n"},  {"a\nb\n", "|\n  a\n  b\n"},
      {"a\nb", "|-\n  a\n  b\n"}, {" lead", "' lead'\n"},    {PlainValue::Float32(0.1f), "0.1\n"},
      {PlainValue::NewList(), "[]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Enc(c.in), c.want) << FormatGoValue(c.in);
  // Bytes of 0xff are not valid UTF-8 and must be written as base64. Sixty bytes make 80
  // characters and go into a literal block; the ten below make 16 and stay on one line.
  std::string bytes60(60, '\xff');
  std::string out = Enc(PlainValue(bytes60));
  EXPECT_EQ(out.substr(0, 12), "!!binary |\n ");
  EXPECT_EQ(Enc(PlainValue(std::string(10, '\xff'))), "!!binary /////////////w==\n");
}

// Texts in the form of a number too large for 64 bits stay texts here but are
// numbers to a reader without that bound: they are quoted, at every length.
TEST(Encode, NumbersBeyondRangeAreQuoted) {
  std::string ones(1000, '1');
  // `plain` says whether the text should be written without quotes. The row ending in 8 is not
  // beyond range: the 8 rules out octal, so it resolves as an ordinary float and is quoted for
  // that reason.
  struct Case {
    std::string in;
    bool plain;
  } cases[] = {
      {ones, false},
      {std::string(4000, '9'), false},
      {"1" + std::string(400, '0'), false},
      {"-" + ones, false},
      {"1_" + ones, false},
      {"0" + std::string(30, '7') + "8", false},  // a float already
      {"0x" + std::string(17, 'f'), false},
      {"0b" + std::string(65, '1'), false},
      {"-0b" + std::string(65, '1'), false},
      {"1e400", false},
      {".5e400", false},
      {"-1.5E+999", false},
      {ones + "x", true},
      {"0x" + std::string(17, 'g'), true},
      {ones + ".0.0", true},
  };
  for (const Case& c : cases) {
    // Cuts the text for failure messages, as some rows run to thousands of characters.
    std::string shown = c.in.substr(0, 40);
    auto out = Marshal(PlainValue(c.in));
    ASSERT_TRUE(out.ok()) << shown;
    // Output equal to the input plus a newline means that no quotes were added.
    EXPECT_EQ(*out == c.in + "\n", c.plain) << shown << ": " << out->substr(0, 40);
    PlainValue back;
    // Quoted or not, each text must decode to the same string. Unmarshal returns an error object,
    // so false means success.
    ASSERT_FALSE(Unmarshal(*out, &back)) << shown;
    EXPECT_EQ(back, PlainValue(c.in)) << shown;
  }
  EXPECT_EQ(Enc("1e400"), "\"1e400\"\n");
}

// A MapSlice is written in its given order and a StringMap in sorted order. The KeyLess checks
// below fix that sorting.
TEST(Encode, KeyOrder) {
  MapSlice ms = {{"b", 1, 0}, {"a", 2, 0}};
  EXPECT_EQ(Enc(PlainValue::NewMapSlice(ms)), "b: 1\na: 2\n");
  auto sm = std::make_shared<StringMap>();
  (*sm)["b"] = 1;
  (*sm)["a"] = 2;
  EXPECT_EQ(Enc(PlainValue(sm)), "a: 2\nb: 1\n");
  using internal::KeyLess;
  // Runs of digits compare as numbers, so 2 comes before 10 although '1' sorts before '2' as a
  // character.
  EXPECT_TRUE(KeyLess("a2", "a10"));
  EXPECT_TRUE(KeyLess("a9", "a10"));
  // The numbers are equal here, and the key with fewer leading zeros goes first.
  EXPECT_TRUE(KeyLess("a1", "a01"));
  EXPECT_TRUE(KeyLess("x", "y"));
  EXPECT_TRUE(KeyLess("1", "a"));
  // Integers and floats are ordered together by value.
  EXPECT_TRUE(KeyLess(1, 2.5));
  EXPECT_TRUE(KeyLess(2.5, 10));
  // Bools come before numbers; the reversed check below makes sure the order holds one way only.
  EXPECT_TRUE(KeyLess(true, 1));
  EXPECT_FALSE(KeyLess(1, true));
}

}  // namespace
}  // namespace yaml
