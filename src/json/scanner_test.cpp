/*
 * Pins down the scanner's messages, offsets, step results and depth limit, and the output of
 * Compact, Indent and HTMLEscape. An error value tests true when it holds an error, so
 * EXPECT_FALSE around a call expects success. The output functions append to their destination, so
 * tests clear it between calls or fill it beforehand to show that a failure leaves it alone.
 */
#include "json/scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace json {
namespace {

// A rejected text with its full message and the number of bytes read when the error was seen.
struct ErrCase {
  std::string in;
  std::string msg;
  int64_t offset;
};

// Built once, on the first call, and returned by reference. For input that stops early the offset
// is the input length, as with "1e+" at 3. A byte from 0x80 up is shown as the character of that
// value, so the single byte C3 appears in the message as the two UTF-8 bytes C3 83.
const std::vector<ErrCase>& ErrorCases() {
  static const std::vector<ErrCase> cases = {
      {"[1,]", "invalid character ']' looking for beginning of value", 4},
      {R"({"a" 1})", "invalid character '1' after object key", 6},
      {R"({"a":1 "b":2})", R"(invalid character '"' after object key:value pair)", 8},
      {"{1:2}", "invalid character '1' looking for beginning of object key string", 2},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string", 8},
      {"[1 2]", "invalid character '2' after array element", 4},
      {"tx", "invalid character 'x' in literal true (expecting 'r')", 2},
      {"trx", "invalid character 'x' in literal true (expecting 'u')", 3},
      {"trux", "invalid character 'x' in literal true (expecting 'e')", 4},
      {"fx", "invalid character 'x' in literal false (expecting 'a')", 2},
      {"falsx", "invalid character 'x' in literal false (expecting 'e')", 5},
      {"nux", "invalid character 'x' in literal null (expecting 'l')", 3},
      {"nulx", "invalid character 'x' in literal null (expecting 'l')", 4},
      {"-a", "invalid character 'a' in numeric literal", 2},
      {"1.e", "invalid character 'e' after decimal point in numeric literal", 3},
      {"1ex", "invalid character 'x' in exponent of numeric literal", 3},
      {"1e+", "unexpected end of JSON input", 3},
      {"-", "unexpected end of JSON input", 1},
      {"\"abc", "unexpected end of JSON input", 4},
      {"", "unexpected end of JSON input", 0},
      {"   ", "unexpected end of JSON input", 3},
      {"[1,2", "unexpected end of JSON input", 4},
      {"nul", "unexpected end of JSON input", 3},
      {"\"a\nb\"", R"(invalid character '\n' in string literal)", 3},
      {R"("\x")", "invalid character 'x' in string escape code", 3},
      {R"("\'")", R"(invalid character '\'' in string escape code)", 3},
      {R"("\u12x4")", R"(invalid character 'x' in \u hexadecimal character escape)", 6},
      {"0 1", "invalid character '1' after top-level value", 3},
      {"01", "invalid character '1' after top-level value", 2},
      {"[1]]", "invalid character ']' after top-level value", 4},
      {"\x01", R"(invalid character '\x01' looking for beginning of value)", 1},
      {"\x7f", R"(invalid character '\x7f' looking for beginning of value)", 1},
      {"\\", R"(invalid character '\\' looking for beginning of value)", 1},
      {"\v", R"(invalid character '\v' looking for beginning of value)", 1},
      {"'", R"(invalid character '\'' looking for beginning of value)", 1},
      {"\xc3", "invalid character '\xc3\x83' looking for beginning of value", 1},
      {"\x80", R"(invalid character '\u0080' looking for beginning of value)", 1},
      {"\xa0", R"(invalid character '\u00a0' looking for beginning of value)", 1},
      {"\xad", R"(invalid character '\u00ad' looking for beginning of value)", 1},
      {"x", "invalid character 'x' looking for beginning of value", 1},
  };
  return cases;
}

// Each text goes through both CheckValid and Valid, and the message is compared in the error as
// well as in its payload. The ASSERT lines end the test before a missing payload could be
// dereferenced.
TEST(ScannerTest, ErrorTextsAndOffsets) {
  for (const ErrCase& c : ErrorCases()) {
    base::Error err = CheckValid(c.in);
    ASSERT_TRUE(err) << c.in;
    EXPECT_EQ(err.Message(), c.msg) << c.in;
    const SyntaxError* se = err.Find<SyntaxError>();
    ASSERT_NE(se, nullptr) << c.in;
    EXPECT_EQ(se->msg, c.msg) << c.in;
    EXPECT_EQ(se->offset, c.offset) << c.in;
    EXPECT_FALSE(Valid(c.in)) << c.in;
  }
}

TEST(ScannerTest, AcceptsValidTexts) {
  // Covers the looser corners of the grammar: space around the value, a capital exponent letter,
  // the short escapes, and a string holding the byte FF, which is not valid UTF-8 but is accepted.
  for (std::string in : {"0", "-0.5e+10", " {\"a\" : [true, false, null, \"\\u00e9\\n\"]} \n",
                         "[]", "{}", "\"\xff\"", "1E5", "[[[]]]", "\"\\/\\b\\f\\r\\t\\\"\\\\\""}) {
    EXPECT_FALSE(CheckValid(in)) << in;
    EXPECT_TRUE(Valid(in)) << in;
  }
}

TEST(ScannerTest, NestingLimit) {
  // Exactly kMaxDepth levels must pass, and one more must fail.
  std::string ok = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_FALSE(CheckValid(ok));
  std::string deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  base::Error err = CheckValid(deep);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "invalid character '[' exceeded max depth");
  // Each bracket is one byte, so the first one over the limit is byte kMaxDepth + 1.
  EXPECT_EQ(err.Find<SyntaxError>()->offset, kMaxDepth + 1);
  std::string objs;
  // The loop runs kMaxDepth + 1 times and closes nothing. The depth error still wins over an
  // unexpected end, because the extra brace is reached first.
  for (int i = 0; i <= kMaxDepth; i++) objs += "{\"a\":";
  EXPECT_EQ(CheckValid(objs).Message(), "invalid character '{' exceeded max depth");
}

TEST(ScannerTest, StepResults) {
  Scanner s;
  s.Reset();
  std::string in = R"({"a":[1,2]} )";
  std::vector<Step> got;
  for (char c : in) {
    s.bytes++;
    got.push_back(s.Next(c));
  }
  using S = Step;
  // One result for each of the 12 input bytes. The comma after 1 and the bracket after 2 also end
  // those numbers, yet each yields a single step, the structural one. The final space gives kEnd
  // because the outer object has already closed.
  std::vector<Step> want = {S::kBeginObject, S::kBeginLiteral, S::kContinue, S::kContinue,
                            S::kObjectKey, S::kBeginArray, S::kBeginLiteral, S::kArrayValue,
                            S::kBeginLiteral, S::kEndArray, S::kEndObject, S::kEnd};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(s.end_top());
  EXPECT_EQ(s.Eof(), S::kEnd);

  // A top-level number ends only with the next byte or the end of input;
  // an error after it is reported on the following step.
  s.Reset();
  // Reset does not touch the byte count, so it is cleared by hand.
  s.bytes = 0;
  for (char c : std::string("12 x")) {
    s.bytes++;
    Step r = s.Next(c);
    // Even 'x' passes this check: the space before it ended the number, so 'x' records an error
    // but returns kEnd. The space stepped after the loop is what brings back kError.
    EXPECT_NE(r, S::kError);
  }
  EXPECT_EQ(s.Next(' '), S::kError);
  EXPECT_EQ(s.err().Message(), "invalid character 'x' after top-level value");
  // Eof reports the recorded error although the top-level value did end.
  EXPECT_EQ(s.Eof(), S::kError);
}

TEST(CompactTest, RemovesSpaceAndEscapes) {
  std::string out;
  // HTML escaping is off by default, so the markup characters come through unchanged while the
  // space between tokens goes.
  EXPECT_FALSE(Compact(out, " { \"a\" : [ 1 , \"<a&b>\" ] ,\n\t\"b\" : { } } "));
  EXPECT_EQ(out, R"({"a":[1,"<a&b>"],"b":{}})");
  out.clear();
  EXPECT_FALSE(Compact(out, "[ \"<a&b>\", \"\xe2\x80\xa8\xe2\x80\xa9\" ]", true));
  EXPECT_EQ(out, R"(["\u003ca\u0026b\u003e","\u2028\u2029"])");
  out.clear();
  EXPECT_FALSE(Compact(out, "\"\xe2\x80\xa8\"", false));
  EXPECT_EQ(out, "\"\xe2\x80\xa8\"");
}

TEST(CompactTest, InvalidLeavesDestination) {
  std::string out = "keep";
  base::Error err = Compact(out, "[1, 2,]");
  EXPECT_EQ(err.Message(), "invalid character ']' looking for beginning of value");
  // The closing bracket is the seventh byte, counting the space that would have been removed.
  EXPECT_EQ(err.Find<SyntaxError>()->offset, 7);
  EXPECT_EQ(out, "keep");
}

// The cases cover nesting with empty containers, a prefix on each line but the first, and
// punctuation inside a string, which must not break lines. In the third case the leading space is
// dropped but the space and newline after the value are kept.
TEST(IndentTest, Layout) {
  struct Case {
    std::string in, prefix, indent, want;
  } cases[] = {
      {R"({"a":[1,2],"b":{},"c":[], "d" : {"e":null}})", "", "  ",
       "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {},\n  \"c\": [],\n  \"d\": {\n    \"e\": null\n  }\n}"},
      {"[1,[2]]", ">", "\t", "[\n>\t1,\n>\t[\n>\t\t2\n>\t]\n>]"},
      {" [1] \n", "", "  ", "[\n  1\n] \n"},
      {"\"a, b: {c}\"", "", "  ", "\"a, b: {c}\""},
      {"{}", "", "  ", "{}"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_FALSE(Indent(out, c.in, c.prefix, c.indent)) << c.in;
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(IndentTest, InvalidLeavesDestination) {
  std::string out = "x";
  base::Error err = Indent(out, "{\"a\":1,", "", "  ");
  EXPECT_EQ(err.Message(), "unexpected end of JSON input");
  EXPECT_EQ(out, "x");
  // This error comes after a complete value, so even text that was fine up to that point must not
  // reach the destination.
  err = Indent(out, "0 1", "", "  ");
  EXPECT_EQ(err.Message(), "invalid character '1' after top-level value");
  EXPECT_EQ(out, "x");
}

// A document that fails is rejected before any indented text is built, so the
// destination never grows towards depth squared.
TEST(IndentTest, RejectsBeforeBuilding) {
  std::string deep_objects;
  for (int i = 0; i <= kMaxDepth; i++) deep_objects += "{\"k\":";
  // Arrays and objects past the depth limit, then nesting within the limit whose innermost value
  // is bad, so that the depth check alone cannot reject it.
  const std::string cases[] = {
      std::string(100000, '['),
      deep_objects,
      std::string(kMaxDepth - 1, '[') + "x",
  };
  for (const std::string& in : cases) {
    std::string out = "x";
    // With eight spaces per level, writing out about 10000 nested lines would take some 400 MB, as
    // the indents add up to 8 * 10000 * 10000 / 2 bytes.
    base::Error err = Indent(out, in, "", "        ");
    ASSERT_TRUE(err) << in.substr(0, 20);
    EXPECT_EQ(err.Message(), CheckValid(in).Message());
    EXPECT_EQ(out, "x");
    // Capacity keeps a trace of growth even if the text were cut back afterwards, so this catches
    // output that was built in the destination and then undone.
    EXPECT_LT(out.capacity(), in.size());
  }
}

TEST(HTMLEscapeTest, EscapesMarkup) {
  std::string out;
  // The three escaped bytes at the end are U+2029 in UTF-8. The quotes and braces of the JSON text
  // must stay as they are.
  HTMLEscape(out, "{\"x\":\"<script>&\xe2\x80\xa9\"}");
  EXPECT_EQ(out, R"({"x":"\u003cscript\u003e\u0026\u2029"})");
}

}  // namespace
}  // namespace json
