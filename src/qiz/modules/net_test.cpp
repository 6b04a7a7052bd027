/*
 * Pins down the behaviour of the ip and url modules, down to the exact error texts. Most checks
 * are tables of a Starlark expression and the text it must give, run through CheckCases; results
 * appear in repr form, which is why expected strings carry their own quotes. A few rows call yaml,
 * json or assert functions to show that address and URL values refuse to be encoded implicitly.
 * The last test calls the url table directly, because it needs the error object and not just its
 * text.
 */
#include <gtest/gtest.h>

#include "qiz/modules/modules_test_util.h"
#include "starlark/eval.h"
#include "starlark/thread.h"

namespace qiz::modules {
namespace {

using testing::Case;
using testing::CheckCases;

TEST(IPTest, Cases) {
  // The rejected rows fail at different points of the parser: '12345::' has a fifth hex digit in a
  // group, '1::2::3' a second "::", '[::1]' no digit at its start, and the zone in 'fe80::1%eth0'
  // is neither a digit nor a colon.
  const Case cases[] = {
      {"ip.parse_addr('10.0.0.1').is_ipv4()", "True"},
      {"ip.parse_addr('10.0.0.1').is_ipv6()", "False"},
      {"ip.parse_addr('10.0.0.1').string()", R"("10.0.0.1")"},
      {"ip.parse_addr('::ffff:10.0.0.1').is_ipv4()", "True"},
      {"ip.parse_addr('::ffff:10.0.0.1').string()", R"("10.0.0.1")"},
      {"ip.parse_addr('2001:DB8:0:0:0:0:0:1').string()", R"("2001:db8::1")"},
      {"ip.parse_addr('2001:db8:0:0:1:0:0:1').string()", R"("2001:db8::1:0:0:1")"},
      {"ip.parse_addr('2001:db8:0:1:1:1:1:1').string()", R"("2001:db8:0:1:1:1:1:1")"},
      {"ip.parse_addr('::').string()", R"("::")"},
      {"ip.parse_addr('1::').string()", R"("1::")"},
      {"ip.parse_addr('::1.2.3.4').string()", R"("::102:304")"},
      {"ip.parse_addr('fe80::1').is_ipv6()", "True"},
      {"type(ip.parse_addr('::1'))", R"("@qiz:ip.addr")"},
      {"str(ip.parse_addr('::1'))", R"x("struct(...)")x"},
      {"ip.parse_addr('10.0.0.01')", "error: ip.parse_addr: invalid IP address: 10.0.0.01"},
      {"ip.parse_addr('fe80::1%eth0')", "error: ip.parse_addr: invalid IP address: fe80::1%eth0"},
      {"ip.parse_addr('1.2.3')", "error: ip.parse_addr: invalid IP address: 1.2.3"},
      {"ip.parse_addr('256.1.1.1')", "error: ip.parse_addr: invalid IP address: 256.1.1.1"},
      {"ip.parse_addr('1:2:3:4:5:6:7:8:9')", "error: ip.parse_addr: invalid IP address: 1:2:3:4:5:6:7:8:9"},
      {"ip.parse_addr('1::2::3')", "error: ip.parse_addr: invalid IP address: 1::2::3"},
      {"ip.parse_addr('[::1]')", "error: ip.parse_addr: invalid IP address: [::1]"},
      {"ip.parse_addr('12345::')", "error: ip.parse_addr: invalid IP address: 12345::"},
      {"ip.parse_addr(1)", "error: ip.parse_addr: expected a string, but was int"},
      {"ip.parse_addr('::1').is_ipv4(1)", "error: ip.addr.is_ipv4: expected no argument"},
      {"ip.parse_cidr('10.1.2.3/8')[0].string()", R"("10.1.2.3")"},
      {"ip.parse_cidr('10.1.2.3/8')[1].string()", R"("10.0.0.0/8")"},
      {"ip.parse_cidr('10.1.2.3/8')[1].addr().string()", R"("10.0.0.0")"},
      {"ip.parse_cidr('10.1.2.3/31')[1].string()", R"("10.1.2.2/31")"},
      {"ip.parse_cidr('2001:db8::ff/120')[1].string()", R"("2001:db8::/120")"},
      {"type(ip.parse_cidr('10.1.2.3/8')[1])", R"("@qiz:ip.net")"},
      {"ip.parse_cidr('10.1.2.3/33')", "error: ip.parse_cidr: invalid CIDR address: 10.1.2.3/33"},
      {"ip.parse_cidr('10.1.2.3')", "error: ip.parse_cidr: invalid CIDR address: 10.1.2.3"},
      {"ip.parse_cidr('::1/129')", "error: ip.parse_cidr: invalid CIDR address: ::1/129"},
      {"ip.parse_cidr('::1/x')", "error: ip.parse_cidr: invalid CIDR address: ::1/x"},
      {"yaml.encode(ip.parse_cidr('::1/64')[1])",
       "error: yaml.encode: Unable to convert value: @qiz:ip.net does not automatically encode (hint: use .string())"},
  };
  // Rows run as separate programs, so one that ends in an error does not stop those after it.
  CheckCases(cases);
}

// The two encoders differ on purpose. A path segment writes a space as %20 and keeps $ & + : = @,
// while a query value writes it as + and must escape $ & + = because they have a meaning there.
// Decoding mirrors this: + stays a plus in a path segment and becomes a space in a query value.
// Characters outside ASCII are escaped byte by byte in UTF-8, so é gives %C3%A9.
TEST(URLTest, Escaping) {
  // An escape error quotes at most three characters, so '%zzz' reports "%zz" and the cut-off 'a%2'
  // reports "%2". In query strings both ; and & separate pairs, a key without = gets an empty
  // string, and empty pieces are dropped. Encoding sorts by key, and a key with an empty list,
  // like 'z', leaves no trace.
  const Case cases[] = {
      {"url.path_segment_encode('a b/c')", R"("a%20b%2Fc")"},
      {"url.path_segment_encode('$&+:=@;,?é-._~')", R"("$&+:=@%3B%2C%3F%C3%A9-._~")"},
      {"url.query_param_value_encode('a b/c')", R"("a+b%2Fc")"},
      {"url.query_param_value_encode('$&+=é')", R"("%24%26%2B%3D%C3%A9")"},
      {"url.path_segment_decode('a%20b+%2fc')", R"("a b+/c")"},
      {"url.query_param_value_decode('a%20b+%2Fc')", R"("a b /c")"},
      {"url.path_segment_decode('a%2')", R"(error: url.path_segment_decode: invalid URL escape "%2")"},
      {"url.query_param_value_decode('%zzz')", R"(error: url.query_param_value_decode: invalid URL escape "%zz")"},
      {"url.path_segment_encode(1)", "error: url.path_segment_encode: expected a string, but was int"},
      {"url.query_params_decode('b=2;a=1&a=3&c')", R"({"a": ["1", "3"], "b": ["2"], "c": [""]})"},
      {"url.query_params_decode('x=a+b%21&&')", R"({"x": ["a b!"]})"},
      {"url.query_params_decode('x=%')", R"(error: url.query_params_decode: invalid URL escape "%")"},
      {"url.query_params_decode('a=1;%zz=2&b=%zy')", R"(error: url.query_params_decode: invalid URL escape "%zz")"},
      {"url.query_params_encode({'b': ['2'], 'a': ['1', '3'], 'z': []})", R"("a=1&a=3&b=2")"},
      {"url.query_params_encode(struct.make(k=('a b', '&')))", R"("k=a+b&k=%26")"},
      {"url.query_params_encode({})", R"("")"},
      {"url.query_params_encode({'a': '1'})", "error: url.query_params_encode: expected map value to be array, but was string"},
      {"url.query_params_encode({1: ['1']})", "error: url.query_params_encode: expected map key to be string, but was int64"},
      {"url.query_params_encode({'a': [1]})", "error: url.query_params_encode: expected array value to be string, but was int64"},
      {"url.query_params_encode(['a'])", "error: url.query_params_encode: expected argument to be a map, but was []interface {}"},
  };
  CheckCases(cases);
}

// Covers the parts of a parsed URL and how it prints. A missing password is None, while 'u:@'
// gives an empty string, so callers can tell the two apart. User name and password come out
// decoded, yet string() escapes them again: 'a%40b' has the name a@b and prints as a%40b.
TEST(URLTest, Values) {
  // Runs ahead of each row, including those that never use u, so no row can pass unless this URL
  // parses.
  const char* prelude = "u = url.parse('https://u:p@example.com:8443/a/b%20c?x=1&y=2#top')\n";
  const Case cases[] = {
      {"u.hostname()", R"("example.com")"},
      {"u.user.name", R"("u")"},
      {"u.user.password", R"("p")"},
      {"u.user.string()", R"("u:p")"},
      {"u.string()", R"("https://u:p@example.com:8443/a/b%20c?x=1&y=2#top")"},
      {"u.without_user().string()", R"("https://example.com:8443/a/b%20c?x=1&y=2#top")"},
      {"u.without_user().user", "None"},
      {"type(u)", R"("@qiz:url.value")"},
      {"type(u.user)", R"("@qiz:url.user")"},
      {"url.parse('http://u@h/').user.password", "None"},
      {"url.parse('http://u:@h/').user.password", R"("")"},
      {"url.parse('http://a%40b:p%3Aq@h/').user.name", R"("a@b")"},
      {"url.parse('http://a%40b:p%3Aq@h/').user.string()", R"("a%40b:p%3Aq")"},
      {"url.parse('http://h/').user", "None"},
      {"url.parse('http://[::1]:80/x').hostname()", R"("::1")"},
      {"url.parse('/rel/path?q').string()", R"("/rel/path?q")"},
      {"url.parse('mailto:x@y').string()", R"("mailto:x@y")"},
      {"url.parse('http://h/a b').string()", R"("http://h/a%20b")"},
      {"url.parse('http://h/a%2Fb/(x)!;c,d é').string()", R"("http://h/a%2Fb/(x)!;c,d%20%C3%A9")"},
      {"url.parse('HTTP://h').string()", R"("http://h")"},
      // Written back as written: an empty authority, a lone '?' and '#'.
      {"url.parse('http://').string()", R"("http://")"},
      {"url.parse('http:/x?#').string()", R"("http:/x?#")"},
      {"url.parse('//h/p?#f').string()", R"("//h/p?#f")"},
      {"url.parse('http://[fe80::1%25en0]:8443/').hostname()", R"("fe80::1%en0")"},
      {"url.parse('http://[fe80::1%25en0]:8443/').string()", R"("http://[fe80::1%25en0]:8443/")"},
      {"u.user.string(1)", "error: string: expected no argument"},
      {"u.hostname(1)", "error: url.value.hostname: expected no argument"},
      {"url.parse(':x')", R"(error: url.parse: parse ":x": missing protocol scheme)"},
      {"url.parse('http://h:x/')", R"(error: url.parse: parse "http://h:x/": invalid port ":x" after host)"},
      {"url.parse('http://h h/')", R"(error: url.parse: parse "http://h h/": invalid character " " in host name)"},
      {"url.parse('1a:b')", R"(error: url.parse: parse "1a:b": first path segment in URL cannot contain colon)"},
      {"url.parse('http://h/%zz')", R"(error: url.parse: parse "http://h/%zz": invalid URL escape "%zz")"},
      {"url.parse('http://h%41/')", R"(error: url.parse: parse "http://h%41/": invalid URL escape "%41")"},
      {"json.encode(u)",
       "error: json.encode: Unable to convert value: @qiz:url.value does not automatically encode (hint: use .string())"},
      {"assert.equals(u.user, 1)",
       "error: assert.equals: Unable to convert value: @qiz:url.user does not automatically encode (hint: use .string())"},
  };
  CheckCases(cases, prelude);
}

// A parse failure wraps the escape error it met: the text reads as before
// and the escape error stays its cause.
TEST(URLTest, ParseFailureKeepsTheEscapeError) {
  // Calls the built-in without an Evaluation, whose Exec reduces a failure to its message and
  // would lose the chain of causes.
  starlark::Thread thread;
  Value parse = *starlark::GetAttr(*URLTable().Find("url"), "parse");
  const std::string cause = R"(invalid URL escape "%zz")";
  // The inputs place the same bad escape in the user name, password, host, fragment and path in
  // turn, so each part has to pass its error on.
  for (std::string in : {"http://a%zz@h/", "http://a:%zz@h/", "http://h%zz/", "http://h/#%zz", "http://h/%zz"}) {
    Value text = starlark::MakeString(in);
    base::Result<Value> r = starlark::Call(thread, parse, {&text, 1}, {});
    // ASSERT leaves the test at once, since the lines below read an error that a successful result
    // does not have.
    ASSERT_FALSE(r.ok()) << in;
    EXPECT_EQ(r.error().Message(), "url.parse: parse \"" + in + "\": " + cause) << in;
    // Root must be the bare escape error, without the url.parse prefix or the quoted input that
    // Message shows.
    EXPECT_EQ(r.error().Root().Message(), cause) << in;
  }
}

}  // namespace
}  // namespace qiz::modules
