#include "base/numbers.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Numbers, DecimalIntegers) {
  const NumberError kNone = NumberError::kNone, kSyntax = NumberError::kSyntax, kRange = NumberError::kRange;
  struct {
    std::string_view in;
    NumberError int_err;
    int64_t int_value;
    NumberError uint_err;
    uint64_t uint_value;
  } cases[] = {
      {"0", kNone, 0, kNone, 0},
      {"007", kNone, 7, kNone, 7},
      {"+5", kNone, 5, kSyntax, 0},
      {"-0", kNone, 0, kSyntax, 0},
      {"9223372036854775807", kNone, INT64_MAX, kNone, 9223372036854775807u},
      {"9223372036854775808", kRange, 0, kNone, 9223372036854775808u},
      {"-9223372036854775808", kNone, INT64_MIN, kSyntax, 0},
      {"-9223372036854775809", kRange, 0, kSyntax, 0},
      {"18446744073709551615", kRange, 0, kNone, UINT64_MAX},
      {"18446744073709551616", kRange, 0, kRange, 0},
      {"99999999999999999999", kRange, 0, kRange, 0},
      {"99999999999999999999x", kSyntax, 0, kSyntax, 0},  // the form fails first
      {"", kSyntax, 0, kSyntax, 0},
      {"+", kSyntax, 0, kSyntax, 0},
      {"+-5", kSyntax, 0, kSyntax, 0},
      {"--5", kSyntax, 0, kSyntax, 0},
      {" 5", kSyntax, 0, kSyntax, 0},
      {"5 ", kSyntax, 0, kSyntax, 0},
      {"\r5", kSyntax, 0, kSyntax, 0},
      {"0x10", kSyntax, 0, kSyntax, 0},
      {"1_000", kSyntax, 0, kSyntax, 0},
      {"1e3", kSyntax, 0, kSyntax, 0},
  };
  for (const auto& c : cases) {
    int64_t i = -42;
    EXPECT_EQ(ParseInt64(c.in, &i), c.int_err) << c.in;
    EXPECT_EQ(i, c.int_err == kNone ? c.int_value : -42) << c.in;
    uint64_t u = 42;
    EXPECT_EQ(ParseUint64(c.in, &u), c.uint_err) << c.in;
    EXPECT_EQ(u, c.uint_err == kNone ? c.uint_value : 42) << c.in;
  }
  EXPECT_EQ(ParseIntIn("65535", 0, 65535), 65535);
  EXPECT_EQ(ParseIntIn("65536", 0, 65535), std::nullopt);
  EXPECT_EQ(ParseIntIn("-1", 0, 65535), std::nullopt);
  EXPECT_EQ(ParseIntIn("-1"), -1);
  EXPECT_EQ(ParseIntIn("1x"), std::nullopt);
}

}  // namespace
}  // namespace base
