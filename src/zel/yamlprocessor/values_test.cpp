/*
 * Pins down which texts the tests in values.h accept and how FormatDataValue writes them. The
 * first test runs tables of accepted and refused texts through one shared loop; the second
 * compares whole "k=..." results, where the combined effect of the tests shows.
 */
#include "zel/yamlprocessor/values.h"

#include <gtest/gtest.h>

#include <functional>

namespace yamlprocessor {
namespace {

TEST(Values, Tests) {
  using Test = std::function<bool(std::string_view)>;
  struct Case {
    const char* test_name;
    Test test;
    std::vector<std::string_view> yes, no;
  };
  // Several entries sit on either side of a limit: 18446744073709551615 is the largest 64-bit
  // value and the next number must fail, while "1e-400" passes and "1e400" does not.
  const Case cases[] = {
      {"null", nullConvertable, {"~", "null"}, {"Null", "NULL", "", "nil"}},
      {"boolean", booleanConvertable, {"1", "t", "T", "TRUE", "true", "True", "0", "f", "F", "FALSE", "false", "False"},
       {"yes", "tRUE", "", "2"}},
      {"integer", integerConvertable,
       {"0", "42", "0x1F", "0X1f", "0o17", "0b101", "017", "1_000", "0x_1F", "18446744073709551615"},
       {"", "-5", "+5", "018", "0x", "1__0", "_1", "1_", "0b2", "18446744073709551616", "1.0"}},
      {"float", floatConvertable,
       {"1e3", "-5", "+1.5", ".5", "5.", "1_000.5", "inf", "-Inf", "+infinity", "NaN", "0x1p-2", "0x1.8P3", "1e-400"},
       {"", "e3", "1e", "1e400", "-1e400", "0x1.8", "1.2.3", "abc", "1__0", "-nan", "."}},
      {"structured", structuredConvertable, {"abc", "a: b", "[1, 2]", "Null x"},
       {"Null", "NULL", "", "~", "''", "a: b: c", "[unclosed", "\"open"}},
  };
  for (const Case& c : cases) {
    // EXPECT lets the loop go on after a mismatch, so the streamed name and text are needed to
    // tell which entry failed.
    for (auto s : c.yes) EXPECT_TRUE(c.test(s)) << c.test_name << ": " << s;
    for (auto s : c.no) EXPECT_FALSE(c.test(s)) << c.test_name << ": " << s;
  }
}

TEST(Values, FormatDataValue) {
  // The last input holds a real tab, which has to come back as a backslash and a 't'.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"null", "k=null"},         {"~", "k=~"},         {"true", "k=true"},   {"0x1F", "k=0x1F"},
      {"1e3", "k=1e3"},           {"-5", "k=-5"},       {"abc", "k=abc"},     {"Null", "k=\"Null\""},
      {"NULL", "k=\"NULL\""},     {"", "k=\"\""},       {"a: b: c", "k=\"a: b: c\""},
      {"\"open", "k=\"\\\"open\""}, {"x\ty: [", "k=\"x\\ty: [\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(FormatDataValue("k", in), want) << in;
}

}  // namespace
}  // namespace yamlprocessor
