/*
 * Runs the integer parsers, casts and saturating sums through tables whose rows sit on and just
 * past the ends of the ranges, where a wrong comparison or a wrap would show. A row holds one
 * input and the results expected from several functions or target types, so the same value is seen
 * to fit one type and not another.
 */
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
    // The unsigned parser has its own expectation because it takes no sign: "+5" is 5 for
    // ParseInt64 but a syntax error here, and so is "-0".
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
    // A value no row expects: finding it again after an error proves that the parser left the
    // output alone.
    int64_t i = -42;
    EXPECT_EQ(ParseInt64(c.in, &i), c.int_err) << c.in;
    EXPECT_EQ(i, c.int_err == kNone ? c.int_value : -42) << c.in;
    uint64_t u = 42;
    EXPECT_EQ(ParseUint64(c.in, &u), c.uint_err) << c.in;
    EXPECT_EQ(u, c.uint_err == kNone ? c.uint_value : 42) << c.in;
  }
  // Both bounds belong to the range, so 65535 passes and 65536 does not.
  EXPECT_EQ(ParseIntIn("65535", 0, 65535), 65535);
  EXPECT_EQ(ParseIntIn("65536", 0, 65535), std::nullopt);
  EXPECT_EQ(ParseIntIn("-1", 0, 65535), std::nullopt);
  // Without bounds the whole int64_t range is allowed.
  EXPECT_EQ(ParseIntIn("-1"), -1);
  EXPECT_EQ(ParseIntIn("1x"), std::nullopt);
}

TEST(Numbers, CheckedAndSaturatedCasts) {
  constexpr int64_t kMin = INT64_MIN, kMax = INT64_MAX;
  struct {
    int64_t in;
    std::optional<int32_t> i32;
    // Where i32 is nullopt this is the nearer end: 2147483648 gives INT32_MAX, and -2147483649
    // gives INT32_MIN.
    int32_t i32_saturated;
    std::optional<uint32_t> u32;
    std::optional<uint8_t> u8;
  } cases[] = {
      {0, 0, 0, 0u, 0},
      {1, 1, 1, 1u, 1},
      {-1, -1, -1, std::nullopt, std::nullopt},
      {255, 255, 255, 255u, 255},
      {256, 256, 256, 256u, std::nullopt},
      {INT32_MAX, INT32_MAX, INT32_MAX, 2147483647u, std::nullopt},
      {2147483648, std::nullopt, INT32_MAX, 2147483648u, std::nullopt},
      {INT32_MIN, INT32_MIN, INT32_MIN, std::nullopt, std::nullopt},
      {-2147483649, std::nullopt, INT32_MIN, std::nullopt, std::nullopt},
      {4294967295, std::nullopt, INT32_MAX, UINT32_MAX, std::nullopt},
      {4294967296, std::nullopt, INT32_MAX, std::nullopt, std::nullopt},  // would wrap to 0
      {4294967297, std::nullopt, INT32_MAX, std::nullopt, std::nullopt},  // would wrap to 1
      {4294967700, std::nullopt, INT32_MAX, std::nullopt, std::nullopt},  // would wrap to 404
      {kMax, std::nullopt, INT32_MAX, std::nullopt, std::nullopt},
      {kMin, std::nullopt, INT32_MIN, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckedCast<int32_t>(c.in), c.i32) << c.in;
    EXPECT_EQ(SaturatedCast<int32_t>(c.in), c.i32_saturated) << c.in;
    EXPECT_EQ(CheckedCast<uint32_t>(c.in), c.u32) << c.in;
    EXPECT_EQ(CheckedCast<uint8_t>(c.in), c.u8) << c.in;
  }
  // From unsigned and from 128 bits.
  EXPECT_EQ(CheckedCast<int64_t>(uint64_t{9223372036854775808u}), std::nullopt);
  // The largest uint64_t that int64_t can hold; the value one above it is refused.
  EXPECT_EQ(CheckedCast<int64_t>(uint64_t{9223372036854775807u}), kMax);
  EXPECT_EQ(CheckedCast<uint64_t>(UINT64_MAX), UINT64_MAX);
  // A plain cast would turn -1 into the largest size_t. The check compares in 128 bits, where -1
  // stays below 0.
  EXPECT_EQ(CheckedCast<size_t>(-1), std::nullopt);
  EXPECT_EQ(SaturatedCast<uint64_t>(-1), 0u);
  // One past either end can be written only in 128 bits, the width in which the saturating sums
  // hand over their results.
  EXPECT_EQ(SaturatedCast<int64_t>(__int128{kMax} + 1), kMax);
  EXPECT_EQ(SaturatedCast<int64_t>(__int128{kMin} - 1), kMin);
  EXPECT_EQ(CheckedCast<int64_t>(__int128{kMin}), kMin);
  EXPECT_EQ(CheckedCast<int64_t>(__int128{kMax} + 1), std::nullopt);
}

TEST(Numbers, SaturatedCastsOfFloats) {
  constexpr double kInf = std::numeric_limits<double>::infinity(), kNaN = std::numeric_limits<double>::quiet_NaN();
  struct {
    double in;
    int32_t i32;
    int64_t i64;
    // For an unsigned target, anything at or below 0 takes the lower end, so -3.9 gives 0 here but
    // -3 in the signed columns. At the top, 255.9 already meets the test against 255.
    uint8_t u8;
  } cases[] = {
      {0, 0, 0, 0},
      {3.9, 3, 3, 3},
      {-3.9, -3, -3, 0},
      {255.9, 255, 255, 255},
      {256, 256, 256, 255},
      {2147483647.5, INT32_MAX, 2147483647, 255},
      {2147483648.0, INT32_MAX, 2147483648, 255},
      {-2147483648.9, INT32_MIN, -2147483648, 0},
      {-2147483649.0, INT32_MIN, -2147483649, 0},
      {9223372036854774784.0, INT32_MAX, 9223372036854774784, 255},  // the last double below 2^63
      {9223372036854775808.0, INT32_MAX, INT64_MAX, 255},
      {-9223372036854775808.0, INT32_MIN, INT64_MIN, 0},
      {1e300, INT32_MAX, INT64_MAX, 255},
      {kInf, INT32_MAX, INT64_MAX, 255},
      {-kInf, INT32_MIN, INT64_MIN, 0},
      {kNaN, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SaturatedCast<int32_t>(c.in), c.i32) << c.in;
    // INT64_MAX has no exact double and rounds up to 2^63. So 9223372036854775808.0 equals the
    // bound and saturates, while the double just below it is cast and comes out exact.
    EXPECT_EQ(SaturatedCast<int64_t>(c.in), c.i64) << c.in;
    EXPECT_EQ(SaturatedCast<uint8_t>(c.in), c.u8) << c.in;
  }
  // A float rounds INT32_MAX up to 2^31: the largest float below it still fits.
  EXPECT_EQ(SaturatedCast<int32_t>(2147483520.0f), 2147483520);
  EXPECT_EQ(SaturatedCast<int32_t>(2147483648.0f), INT32_MAX);
  // The literal and the converted UINT64_MAX both round to 2^64, so the two are equal and the
  // upper end is returned without a cast, which would be undefined for that value.
  EXPECT_EQ(SaturatedCast<uint64_t>(18446744073709551615.0), UINT64_MAX);
}

TEST(Numbers, SaturatedArithmetic) {
  constexpr int64_t kMin = INT64_MIN, kMax = INT64_MAX;
  struct {
    // Rows come in pairs around a limit: kMin / 2 times 2 is exactly kMin and needs no clamping,
    // while kMin / 2 - 1 times 2 falls two below and is held at kMin. Negating kMin, as in 0 -
    // kMin or kMin * -1, gives 2^63, one too many, hence kMax.
    int64_t a, b, sum, difference, product;
  } cases[] = {
      {2, 3, 5, -1, 6},
      {-2, 3, 1, -5, -6},
      {kMax, 1, kMax, kMax - 1, kMax},
      {kMax, kMax, kMax, 0, kMax},
      {kMin, -1, kMin, kMin + 1, kMax},
      {kMin, 1, kMin + 1, kMin, kMin},
      {kMin, kMin, kMin, 0, kMax},
      {kMax, kMin, -1, kMax, kMin},
      {0, kMin, kMin, kMax, 0},
      {kMax / 2 + 1, 2, kMax / 2 + 3, kMax / 2 - 1, kMax},
      {kMin / 2, 2, kMin / 2 + 2, kMin / 2 - 2, kMin},
      {kMin / 2 - 1, 2, kMin / 2 + 1, kMin / 2 - 3, kMin},
      {kMax, -2, kMax - 2, kMax, kMin},
      {kMax, -1, kMax - 1, kMax, kMin + 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SaturatedAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(SaturatedSub(c.a, c.b), c.difference) << c.a << " - " << c.b;
    // Even the largest product, kMin * kMin = 2^126, fits in 128 bits, so the clamp sees the true
    // result.
    EXPECT_EQ(SaturatedMul(c.a, c.b), c.product) << c.a << " * " << c.b;
  }
}

}  // namespace
}  // namespace base
