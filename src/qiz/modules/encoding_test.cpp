/*
 * Feeds one-line Starlark expressions to the digest and text-format built-ins and compares the
 * printed result with a literal. Each test fills a table of Case pairs, expression first and
 * wanted text second, and hands it to CheckCases; a string result is wanted with its quotes, a
 * failure as "error: " plus the message. The expressions are ordinary C++ literals, so a doubled
 * backslash reaches Starlark as an escape while a single one is resolved by C++. Where the end of
 * a message is not pinned, the test evaluates the expression itself and checks only the prefix.
 */
#include <gtest/gtest.h>

#include "qiz/modules/modules_test_util.h"

namespace qiz::modules {
namespace {

using testing::Case;
using testing::CheckCases;

// Both spellings of the accented word stand for the same six bytes: Starlark resolves the hex
// escapes in one, and the other is UTF-8 text in the source. The digests cover bytes, not
// characters.
TEST(DigestTest, Cases) {
  // Expected digests computed with CPython's hashlib.
  const Case cases[] = {
      {"md5.sum('')", R"("d41d8cd98f00b204e9800998ecf8427e")"},
      {"sha256.sum('')", R"("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")"},
      {"md5.sum('abc')", R"("900150983cd24fb0d6963f7d28e17f72")"},
      {"sha256.sum('abc')", R"("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")"},
      {"md5.sum('h\\xc3\\xa9llo')", R"("be50e8478cf24ff3595bc7307fb91b50")"},
      {"sha256.sum('héllo')", R"("3c48591d8d098a4538f5e013dfcf406e948eac4d3277b10bf614e295d6068179")"},
      {"md5.sum(1)", "error: md5.sum: expected a string, but was int"},
      {"sha256.sum()", "error: sha256.sum: expected exactly one argument"},
  };
  CheckCases(cases);
}

TEST(Base64Test, Cases) {
  // The strict cases turn on two leftover bits: in 'aGk=' the third symbol k is 36 (100100), in
  // 'aGl=' l is 37 (100101). Both give "hi" because the last two bits are dropped, but strict=True
  // refuses a nonzero remainder. The bytes fb ff split into 62, 63 and 60, and the first two
  // differ between the standard and URL alphabets. They are compared inside Starlark, so the way
  // non-UTF-8 text prints does not matter. An unknown keyword passes here, while json.encode
  // rejects one.
  const Case cases[] = {
      {"base64.encode('hi')", R"("aGk=")"},
      {"base64.encode('hi', raw=True)", R"("aGk")"},
      {"base64.decode('aGk=')", R"("hi")"},
      {"base64.decode('aGk')", "error: base64.decode: illegal base64 data at input byte 0"},
      {"base64.decode('aGk', raw=True)", R"("hi")"},
      {"base64.decode('aG\\r\\nk=')", R"("hi")"},
      {"base64.encode('\\xfb\\xff')", R"("+/8=")"},
      {"base64.encode('\\xfb\\xff', url=True)", R"("-_8=")"},
      {"base64.decode('-_8=', url=True) == '\\xfb\\xff'", "True"},
      {"base64.decode('+/8=', url=True)", "error: base64.decode: illegal base64 data at input byte 0"},
      {"base64.decode('-_8=')", "error: base64.decode: illegal base64 data at input byte 0"},
      {"base64.decode('+/8=') == '\\xfb\\xff'", "True"},
      {"base64.decode('aGl=')", R"("hi")"},
      {"base64.decode('aGl=', strict=True)", "error: base64.decode: illegal base64 data at input byte 2"},
      {"base64.decode('aGk=', strict=True)", R"("hi")"},
      {"base64.decode('a$k=')", "error: base64.decode: illegal base64 data at input byte 1"},
      {"base64.encode(1)", "error: base64.encode: expected a string, but was int"},
      {"base64.encode('x', url=1)", "error: base64.encode: expected starlark.Bool, but was starlark.Int"},
      {"base64.encode('x', other=1)", R"("eA==")"},
      {"base64.encode()", "error: base64.encode: expected exactly one argument"},
  };
  CheckCases(cases);
}

TEST(JSONTest, Cases) {
  // Object keys come out sorted, for dicts and structs alike, and decoding returns them sorted
  // too. Decoded numbers are floats even when they print as 1, hence the type() case. The integer
  // one above the int64 maximum still encodes, since it fits uint64. The last two cases pin the
  // nesting limit from both sides: 1000 lists pass, 1001 fail.
  const Case cases[] = {
      {"json.encode({'b': 1, 'a': [1, 2]})", R"("{\"a\":[1,2],\"b\":1}")"},
      {"json.encode({'b': 1, 'a': [1, 2], 'e': {}, 'l': []}, indent=2)",
       R"("{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1,\n  \"e\": {},\n  \"l\": []\n}")"},
      {"json.encode([1.0, 0.5, 1e21, 1e-7, 123456789.0])", R"("[1,0.5,1e+21,1e-7,123456789]")"},
      {"json.encode(['<a&b>', '\xe2\x80\xa8', None, True])", R"("[\"\\u003ca\\u0026b\\u003e\",\"\\u2028\",null,true]")"},
      {"json.encode(struct.make(z=1, a=2))", R"("{\"a\":2,\"z\":1}")"},
      {"json.encode([123456789012345678, 9223372036854775807 + 1])", R"("[123456789012345678,9223372036854775808]")"},
      {"json.encode('\\xff')", R"("\"\\ufffd\"")"},
      {"json.encode({'a': 1}, indent=9)", "error: json.encode: indent value must be between 0 and 8"},
      {"json.encode({'a': 1}, indent=-1)", "error: json.encode: indent value must be between 0 and 8"},
      {"json.encode({'a': 1}, indent='x')", "error: json.encode: expected starlark.Int"},
      {"json.encode(1, spaces=2)", "error: json.encode: invalid argument name: spaces"},
      {"json.encode(float('nan'))", "error: json.encode: json: unsupported value: NaN"},
      {"json.encode(ip.parse_addr('1.2.3.4'))",
       "error: json.encode: Unable to convert value: @qiz:ip.addr does not automatically encode (hint: use .string())"},
      {"json.decode('{\"z\": 1, \"a\": [true, null, \"s\"]}')", R"({"a": [True, None, "s"], "z": 1})"},
      {"type(json.decode('{\"z\": 1}')['z'])", R"("float")"},
      {"json.decode('{\"a\": 1, \"a\": 2}')", R"({"a": 2})"},
      {"json.decode('1 2')", "error: json.decode: invalid character '2' after top-level value"},
      {"json.decode(1)", "error: json.decode: expected a string, but was int"},
      {"json.decode('[' * 1001 + ']' * 1001)", "error: json.decode: value nested deeper than 1000 levels"},
      {"len(json.decode('[' * 1000 + ']' * 1000))", "1"},
  };
  CheckCases(cases);
  // The "(p) " mark shows that the bad key surfaced as an exception caught by the wrapper. A
  // backtrace follows the message, so only the start is compared.
  std::string msg = testing::Evaluation().Eval("json.encode({1: 2})");
  EXPECT_TRUE(msg.starts_with("error: (p) Expected key to be string")) << msg;
}

TEST(YAMLTest, Cases) {
  // Key order is kept in both directions, unlike JSON. None encodes to empty text, and a bare yes
  // decodes to True.
  const Case cases[] = {
      {"yaml.encode(None)", R"("")"},
      {"yaml.encode({})", R"("{}\n")"},
      {"yaml.encode({'b': 1, 'a': [2, 'x']})", R"("b: 1\na:\n- 2\n- x\n")"},
      {"yaml.encode(1.0)", R"("1\n")"},
      {"yaml.decode('b: 1\\na: [x, 2.5, yes]\\n')", R"({"b": 1, "a": ["x", 2.5, True]})"},
      {"yaml.decode('a: 1\\n---\\nb: 2\\n')", "error: yaml.decode: Expected to find exactly one YAML document"},
      {"yaml.decode(1)", "error: yaml.decode: expected a string, but was int"},
      {"yaml.encode(1, 2)", "error: yaml.encode: expected exactly one argument"},
  };
  CheckCases(cases);
}

TEST(TOMLTest, Cases) {
  // Plain keys are written before subtables, because in TOML a key after a [t] header belongs to
  // t. A None member of a map is left out, but None in an array is an error. Whole floats keep
  // their ".0", so they stay floats when read back. A date decodes to its text.
  const Case cases[] = {
      {"toml.encode({'t': {'x': 1}, 'a': 1})", R"("a = 1\n\n[t]\n  x = 1\n")"},
      {"toml.encode({'t': {'x': 1}, 'a': 1}, indent=4)", R"("a = 1\n\n[t]\n    x = 1\n")"},
      {"toml.encode({'t': {'u': {'y': 'q\"'}, 'x': 1}})", R"("[t]\n  x = 1\n  [t.u]\n    y = \"q\\\"\"\n")"},
      {"toml.encode({'a': None, 'b': [1, 2], 'c d': 1.0, 'e': True})", R"("b = [1, 2]\n\"c d\" = 1.0\ne = true\n")"},
      {"toml.encode({'p': [{'n': 1}, {'n': 2}]})", R"("[[p]]\n  n = 1\n\n[[p]]\n  n = 2\n")"},
      {"toml.encode({'f': [1e300, 0.1, -2.0, 1e-7]})", R"("f = [1e+300, 0.1, -2.0, 1e-07]\n")"},
      {"toml.encode({'a': 9223372036854775807 + 1})", "error: toml.encode: toml: integer 9223372036854775808 is out of range"},
      {"toml.encode({'a': [None]})", "error: toml.encode: toml: cannot encode a null value inside an array"},
      {"toml.encode([1])", "error: toml.encode: toml: top-level value must be a map, but was []interface {}"},
      {"toml.encode({'a': 1}, indent=9)", "error: toml.encode: indent value must be between 0 and 8"},
      {"toml.encode({'a': 1}, x=1)", "error: toml.encode: invalid argument name: x"},
      {"toml.decode('z = 1\\na = \"s\"\\n[t]\\nf = 1.5\\nb = [true, false]\\n')",
       R"({"a": "s", "t": {"b": [True, False], "f": 1.5}, "z": 1})"},
      {"toml.decode('[[p]]\\nn = 1\\n[[p]]\\nn = 2\\n')", R"({"p": [{"n": 1}, {"n": 2}]})"},
      {"toml.decode('d = 1979-05-27\\n')", R"({"d": "1979-05-27"})"},
  };
  CheckCases(cases);
  std::string msg = testing::Evaluation().Eval("toml.decode('a = ')");
  EXPECT_TRUE(msg.starts_with("error: toml.decode: toml: line 1: ")) << msg;
}

}  // namespace
}  // namespace qiz::modules
