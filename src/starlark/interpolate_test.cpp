/*
 * Checks the % operator by running small expressions through the interpreter and comparing the
 * printed result, or the error text, with a table. Eval builds and runs a short program for each
 * row, so parsing, evaluation and formatting are exercised together. Float verbs at the ends of
 * the double range are tested by calling FormatFloatVerb directly.
 */
#include <gtest/gtest.h>

#include "starlark/builtins.h"
#include "starlark/lib_test_util.h"

namespace starlark {
namespace {

using testing::Case;
using testing::Eval;

// The want column holds the printed form of the result, so a string keeps its quotes. The row
// whose text contains a parenthesis followed by a quote needs the longer raw string delimiter.
TEST(InterpolateTest, Conversions) {
  const Case cases[] = {
      {"'%d%%' % 5", R"("5%")"},
      {"'100%%' % ()", R"("100%")"},
      {"'abc' % ()", R"("abc")"},
      {"'%s %s' % (1, 'x')", R"("1 x")"},
      {"'%s' % 'x'", R"("x")"},
      {"'%r' % 'x'", R"("\"x\"")"},
      {"'%s' % [1, 'a']", R"("[1, \"a\"]")"},
      {"'%s' % ((1,),)", R"-("(1,)")-"},
      {"'%s|%s|%s' % (None, True, 1.5)", R"("None|True|1.5")"},
      {"'%s' % {'a': 1}", R"("{\"a\": 1}")"},
      {"'%x' % -255", R"("-ff")"},
      {"'%X' % 255", R"("FF")"},
      {"'%o' % 8", R"("10")"},
      {"'%d' % 3.9", R"("3")"},
      {"'%i' % -3.9", R"("-3")"},
      {"'%d' % (1 << 70)", R"("1180591620717411303424")"},
      {"'%x' % (1 << 70)", R"("400000000000000000")"},
      {"'%g' % 1000000.0", R"("1e+06")"},
      {"'%g' % 100000.0", R"("100000")"},
      {"'%g' % 0.0001", R"("0.0001")"},
      {"'%g' % 0.00001", R"("1e-05")"},
      {"'%g' % 1234567.0", R"("1.234567e+06")"},
      {"'%g' % 0.1", R"("0.1")"},
      {"'%G' % 1e-10", R"("1E-10")"},
      {"'%e' % 1", R"("1.000000e+00")"},
      {"'%E' % 12345.678", R"("1.234568E+04")"},
      {"'%f' % 0.5", R"("0.500000")"},
      {"'%F' % -2", R"("-2.000000")"},
      {"'%f %e %g' % (float('inf'), float('-inf'), float('nan'))", R"("+Inf -Inf NaN")"},
      {"'%c' % 65", R"("A")"},
      {"'%c' % 233", R"("é")"},
      {"'%c' % 0xD800", R"("�")"},
      {"'%c' % 'é'", R"("é")"},
      {"'%(a)s-%(b)d' % {'a': 'x', 'b': 2}", R"("x-2")"},
      {"'%s %(a)s' % {'a': 1}", R"("{\"a\": 1} 1")"},
      {"'%()s' % {'': 7}", R"("7")"},
      {"'%(k)%' % {'k': 1}", R"("%")"},
  };
  // The streamed expression names the failing row, since all rows share this one check and
  // EXPECT_EQ goes on to the next.
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expr), c.want) << c.expr;
}

// Eval returns failures as unquoted text, which keeps them apart from string results, whose
// printed form starts with a quote. Some rows fix the order of checks: '%' % () runs out of
// arguments before the missing conversion character is noticed.
TEST(InterpolateTest, Errors) {
  const Case cases[] = {
      {"'abc' % 1", "error: too many arguments for format string"},
      {"'%s %s' % ('a',)", "error: not enough arguments for format string"},
      {"'%(a)s %s' % {'a': 1}", "error: not enough arguments for format string"},
      {"'%(a)s' % ('x',)", "error: format requires a mapping"},
      {"'%(b)s' % {'a': 1}", "error: key not found: b"},
      {"'%(a' % {}", "error: incomplete format key"},
      {"'%' % 1", "error: incomplete format"},
      {"'%' % ()", "error: not enough arguments for format string"},
      {"'%5d' % 1", "error: unknown conversion %5"},
      {"'%d' % 'x'", "error: %d format requires integer: cannot convert string to int"},
      {"'%x' % float('inf')", "error: %x format requires integer: cannot convert float infinity to integer"},
      {"'%d' % float('nan')", "error: %d format requires integer: cannot convert float NaN to integer"},
      {"'%e' % 'x'", "error: %e format requires float, not string"},
      {"'%g' % None", "error: %g format requires float, not NoneType"},
      {"'%c' % 'ab'", "error: %c format requires a single-character string"},
      {"'%c' % ''", "error: %c format requires a single-character string"},
      {"'%c' % 1114112", "error: %c format requires a valid Unicode code point, got 1114112"},
      {"'%c' % -1", "error: %c format requires a valid Unicode code point, got -1"},
      {"'%c' % (1 << 40)", "error: %c format requires a valid Unicode code point, got 1099511627776"},
      {"'%c' % 1.5", "error: %c format requires int or single-character string, not float"},
      // A missing key is reported before a missing conversion character.
      {"'%(x)' % {}", "error: key not found: x"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.expr), c.want) << c.expr;
}

// The raw literal leaves the \xff escape for the interpreter to read. The result passes the
// one-character test and prints as the replacement character instead of failing.
TEST(InterpolateTest, InvalidByteAsCharacter) {
  EXPECT_EQ(Eval(R"('%c' % '\xff')"), R"("�")");
}

TEST(InterpolateTest, FloatVerbsOfExtremes) {
  EXPECT_EQ(FormatFloatVerb(5e-324, 'g'), "5e-324");
  EXPECT_EQ(FormatFloatVerb(1.7976931348623157e308, 'e'), "1.797693e+308");
  EXPECT_EQ(FormatFloatVerb(-0.0, 'g'), "-0");
  // 1e300 has 301 digits before the point, and .000000 adds seven more characters, all of which
  // must fit the buffer in AppendFloat.
  EXPECT_EQ(FormatFloatVerb(1e300, 'f').size(), 301u + 7u);
}

}  // namespace
}  // namespace starlark
