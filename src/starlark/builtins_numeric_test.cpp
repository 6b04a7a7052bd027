/*
 * Evaluates short expressions and compares the printed result, or the text after "error: ", with
 * the expected string. The tables cover range, int, float and the printing of numbers, so a
 * changed error message fails a test just as a changed value does. Printed floats are rounded, so
 * the exact results of ParseFloatText are checked by calling it directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "starlark/builtins.h"
#include "starlark/lib_test_util.h"

namespace starlark {
namespace {

using testing::Case;
using testing::CheckCases;

// Ranges are equal when they yield the same numbers, whatever their arguments: range(0, 1) and
// range(0, 5, 10) both yield just 0, while range(0, 3) yields 0, 1, 2 and range(0, 3, 2) yields 0,
// 2. A slice is again a range, with start, stop and step worked out anew.
TEST(RangeTest, Values) {
  // The last row spans nearly all 32-bit values: 2147483647 + 2147483648 is 4294967295, a length
  // that does not fit in a signed 32-bit int.
  const Case cases[] = {
      {"range(5)", "range(5)"},
      {"range(2, 5)", "range(2, 5)"},
      {"range(0, 10, 3)", "range(0, 10, 3)"},
      {"len(range(0, 10, 3))", "4"},
      {"list(range(10, 0, -3))", "[10, 7, 4, 1]"},
      {"list(range(5, 2))", "[]"},
      {"bool(range(5, 2))", "False"},
      {"range(5, 2) == range(0)", "True"},
      {"range(0, 1) == range(0, 5, 10)", "True"},
      {"range(0, 3) == range(0, 3, 2)", "False"},
      {"range(0, 3) != range(1, 3)", "True"},
      {"range(10)[2:5]", "range(2, 5)"},
      {"range(10)[::-2]", "range(9, -1, -2)"},
      {"range(10)[-1]", "9"},
      {"range(3)[3]", "error: range index 3 out of range [-3:2]"},
      {"4 in range(10, 0, -2)", "True"},
      {"11 in range(10, 0, -2)", "False"},
      {"0 in range(10, 0, -2)", "False"},
      {"1.5 in range(3)", "True"},
      {"(1 << 40) in range(3)", "False"},
      {"'a' in range(3)", "error: 'in <range>' requires integer as left operand, not string"},
      {"range(1) < range(2)", "error: range < range not implemented"},
      {"{range(1): 1}", "error: unhashable: range"},
      {"range(0, 5, 0)", "error: range: step argument must not be zero"},
      {"range(2147483648)", "error: range: for parameter 1: 2147483648 out of range"},
      {"range()", "error: range: got 0 arguments, want at least 1"},
      {"range(1, 2, 3, 4)", "error: range: got 4 arguments, want at most 3"},
      {"range('a')", "error: range: for parameter 1: got string, want int"},
      {"len(range(-2147483648, 2147483647))", "4294967295"},
  };
  CheckCases(cases);
}

// The base in an error is the one in force when the text was refused: 12a with base 0 has already
// settled on 10, while 010 with base 0 fails before that and reports 0.
TEST(IntConversionTest, Table) {
  // Floats are cut toward zero, so -3.9 gives -3 and not -4. The zz row is 35 * 36 + 35 = 1295.
  const Case cases[] = {
      {"int('0x1F')", "error: int: invalid literal with base 10: 0x1F"},
      {"int('0x1F', 16)", "31"},
      {"int('0x1F', 0)", "31"},
      {"int('010')", "10"},
      {"int('010', 0)", "error: int: invalid literal with base 0: 010"},
      {"int('000', 0)", "0"},
      {"int('-0', 0)", "0"},
      {"int('-00', 0)", "0"},
      {"int('12a', 0)", "error: int: invalid literal with base 10: 12a"},
      {"int('0b101', 0)", "5"},
      {"int('0B101', 2)", "5"},
      {"int('-0o17', 0)", "-15"},
      {"int('0b101', 8)", "error: int: invalid literal with base 8: 0b101"},
      {"int('--5')", "error: int: invalid literal with base 10: --5"},
      {"int('+-5')", "error: int: invalid literal with base 10: +-5"},
      {"int('')", "error: int: invalid literal with base 10: "},
      {"int(' 5')", "error: int: invalid literal with base 10:  5"},
      {"int('1_0')", "error: int: invalid literal with base 10: 1_0"},
      {"int('0x', 16)", "error: int: invalid literal with base 16: 0x"},
      {"int('zz', 36)", "1295"},
      {"int('+7')", "7"},
      {"int('123456789012345678901234567890')", "123456789012345678901234567890"},
      {"int('-123456789012345678901234567890')", "-123456789012345678901234567890"},
      {"int('-2147483648') == -2147483648", "True"},
      {"int(3.9)", "3"},
      {"int(-3.9)", "-3"},
      {"int(1e20)", "100000000000000000000"},
      {"int(True)", "1"},
      {"int(x='5')", "5"},
      {"int('5', base=8)", "5"},
      {"int()", "error: int: missing argument for x"},
      {"int(1.5, 10)", "error: int: can't convert non-string with explicit base"},
      {"int('1', 37)", "error: int: base must be an integer >= 2 && <= 36"},
      {"int('1', 1)", "error: int: base must be an integer >= 2 && <= 36"},
      {"int('1', 0)", "1"},
      {"int(None)", "error: int: cannot convert NoneType to int"},
      {"int(float('inf'))", "error: int: cannot convert float infinity to integer"},
      {"int(float('nan'))", "error: int: cannot convert float NaN to integer"},
  };
  CheckCases(cases);
}

// A literal of many digits scans as fast as int() converts its text, to the
// same value (octal and binary literals stop at 64 bits).
TEST(IntConversionTest, LongLiterals) {
  // The prefix goes on the literal alone; int() gets the bare digits and the base as its second
  // argument.
  struct Long {
    const char* prefix;
    int base;
    const char* digits;  // repeated to 300,000 digits
  };
  const Long cases[] = {
      {"", 10, "1234567890"},
      {"0x", 16, "f0e1d2c3b4a59687"},
      {"0X", 16, "ABCDEF0123456789"},
  };
  // The steady clock is not moved by changes to the system time.
  auto start = std::chrono::steady_clock::now();
  for (const Long& c : cases) {
    std::string text;
    while (text.size() < 300000) text += c.digits;
    // Both sides hold the same digits, so the scanner reads them on the left and int() on the
    // right. The patterns are 10 or 16 characters long, and both lengths divide 300,000 evenly.
    std::string expr = std::string(c.prefix) + text + " == int('" + text + "', " + std::to_string(c.base) + ")";
    // The prefix names the failing row without printing hundreds of thousands of digits.
    EXPECT_EQ(testing::Eval(expr), "True") << c.prefix;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The five seconds are for all three rows together, building the text included.
  EXPECT_LT(secs, 5.0);
}

// An int that is too large turns into +Inf, here 2 to the power 1533, while the text 1e400 is an
// error. Hex text needs an exponent: 0x_1.8p1 is 1.5 * 2 = 3, but 0x1 is refused.
TEST(FloatConversionTest, Table) {
  const Case cases[] = {
      {"float()", "0"},
      {"float(True)", "1"},
      {"float(3)", "3"},
      {"float((1 << 511) * (1 << 511) * (1 << 511))", "+Inf"},
      {"float('1_000.5')", "1000.5"},
      {"type(float(3))", R"("float")"},
      {"float('0x1p-2')", "0.25"},
      {"float('0x_1.8p1')", "3"},
      {"float('-Infinity')", "-Inf"},
      {"float('iNF')", "+Inf"},
      {"float('nan')", "NaN"},
      {"float('.5e1')", "5"},
      {"float('5.')", "5"},
      {"float('1e-400')", "0"},
      {"float('1e400')", R"(error: float: parse float: parsing "1e400": value out of range)"},
      {"float('1e')", R"(error: float: parse float: parsing "1e": invalid syntax)"},
      {"float('-nan')", R"(error: float: parse float: parsing "-nan": invalid syntax)"},
      {"float('0x1')", R"(error: float: parse float: parsing "0x1": invalid syntax)"},
      {"float('1__0')", R"(error: float: parse float: parsing "1__0": invalid syntax)"},
      {"float('_1')", R"(error: float: parse float: parsing "_1": invalid syntax)"},
      {"float(' 1')", R"(error: float: parse float: parsing " 1": invalid syntax)"},
      {"float('')", R"(error: float: parse float: parsing "": invalid syntax)"},
      {"float(None)", "error: float got NoneType, want number or string"},
      {"float(1, 2)", "error: float got 2 arguments, wants 1"},
      {"float(x=1)", "error: float does not accept keyword arguments"},
  };
  CheckCases(cases);
  base::Result<double> d = ParseFloatText("0.1");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, 0.1);
  // This is the smallest positive double, 2 to the power -1074. A parser that rounded subnormals
  // to zero would fail here.
  d = ParseFloatText("4.9406564584124654e-324");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, std::ldexp(1.0, -1074));
}

// Floats print with six significant digits, so 123456789.0 becomes 1.23457e+08, and the exponent
// form starts at 1e+06. Ints print in full, and negative zero keeps its sign.
TEST(StrConversionTest, FloatText) {
  const Case cases[] = {
      {"str(1.0)", R"("1")"},
      {"str(0.5)", R"("0.5")"},
      {"str(100000.0)", R"("100000")"},
      {"str(1e6)", R"("1e+06")"},
      {"str(123456789.0)", R"("1.23457e+08")"},
      {"str(1e-5)", R"("1e-05")"},
      {"str(-0.0)", R"("-0")"},
      {"str(1 << 70)", R"("1180591620717411303424")"},
      {"str(None)", R"("None")"},
  };
  CheckCases(cases);
}

}  // namespace
}  // namespace starlark
