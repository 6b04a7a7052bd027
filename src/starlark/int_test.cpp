/*
 * Pins down integer and float behaviour, with exact values, through two routes: calling Int
 * directly, and going through the evaluator's Binary, Compare, AsInt32 and NumberToInt on Values.
 * Small helpers turn decimal text or int64 constants into operands and turn an evaluator result,
 * or its error, into one string. Table-driven cases then compare those strings, so the wording of
 * error messages and the printed form of numbers are part of what is checked. The tests share no
 * state and can run in any order.
 */
#include "starlark/int.h"

#include <gtest/gtest.h>

#include <cmath>

#include "starlark/containers.h"
#include "starlark/eval.h"

namespace starlark {
namespace {

// The sign is stripped here and put back with Neg, so Int::Parse sees only the digits: "-255" is
// read as 255, then negated. Callers must pass valid decimal text.
Int Parse(std::string_view s) {
  bool neg = !s.empty() && s[0] == '-';
  if (neg) s.remove_prefix(1);
  std::optional<Int> v = Int::Parse(s, 10);
  EXPECT_TRUE(v.has_value()) << s;
  return neg ? v->Neg() : *v;
}

Value I(int64_t v) { return Int::FromInt64(v).value(); }

// Folds success and failure into one string, so that a table row can expect either "1099511627776"
// or "error: negative shift count: -1" in the same column.
std::string Eval(Token op, const Value& x, const Value& y) {
  base::Result<Value> r = Binary(op, x, y);
  if (!r.ok()) return "error: " + r.error().Message();
  return r->String();
}

// An Int is small exactly when its value fits in 32 signed bits, however it was computed. The
// cases sit on both sides of each limit.
TEST(IntTest, CanonicalForm) {
  EXPECT_TRUE(Int::FromInt64(2147483647).IsSmall());
  Int big = Int::FromInt64(2147483647).Add(Int::FromInt64(1));
  EXPECT_FALSE(big.IsSmall());
  EXPECT_EQ(big.String(), "2147483648");
  // Arithmetic must shrink its result too: 2147483648 - 1 fits again and so has to be small.
  EXPECT_TRUE(big.Sub(Int::FromInt64(1)).IsSmall());
  EXPECT_TRUE(Int::FromInt64(-2147483648LL).IsSmall());
  EXPECT_FALSE(Int::FromInt64(-2147483649LL).IsSmall());
  EXPECT_FALSE(Int::FromUint64(2147483648ULL).IsSmall());
  EXPECT_TRUE(Int::FromUint64(2147483647ULL).IsSmall());

  // A mixed-size bitwise result back in range is small again: equal, same hash, AsInt32 works.
  Int r = Int::FromInt64(-2147483649LL).Or(Int::FromInt64(-1));
  // ASSERT rather than EXPECT, since the Small() call below relies on it.
  ASSERT_TRUE(r.IsSmall());
  EXPECT_EQ(r.Small(), -1);
  EXPECT_EQ(r.Hash(), Int::FromInt64(-1).Hash());
  EXPECT_EQ(*AsInt32(r.value()), -1);
}

// Quotients round toward negative infinity and a nonzero remainder takes the divisor's sign, so x
// == div * y + mod holds in each row. For -7 and 2, truncation would give -3 and -1; flooring
// gives -4 and 1, and -4 * 2 + 1 is -7.
TEST(IntTest, FlooredDivisionAndModulo) {
  struct Case {
    const char* x;
    const char* y;
    const char* div;
    const char* mod;
  } cases[] = {
      {"7", "2", "3", "1"},
      {"-7", "2", "-4", "1"},
      {"7", "-2", "-4", "-1"},
      {"-7", "-2", "3", "-1"},
      {"6", "3", "2", "0"},
      {"-6", "3", "-2", "0"},
      {"-2147483648", "-1", "2147483648", "0"},
      {"100000000000000000000", "7", "14285714285714285714", "2"},
      {"-100000000000000000000", "7", "-14285714285714285715", "5"},
      {"100000000000000000000", "-7", "-14285714285714285715", "-5"},
      {"7", "100000000000000000000", "0", "7"},
      {"-7", "100000000000000000000", "-1", "99999999999999999993"},
  };
  for (const Case& c : cases) {
    Int x = Parse(c.x), y = Parse(c.y);
    EXPECT_EQ(x.Div(y).String(), c.div) << c.x << " // " << c.y;
    EXPECT_EQ(x.Mod(y).String(), c.mod) << c.x << " % " << c.y;
    // The same row again through the operators, which must agree with the direct methods.
    EXPECT_EQ(Eval(Token::SLASHSLASH, x.value(), y.value()), c.div);
    EXPECT_EQ(Eval(Token::PERCENT, x.value(), y.value()), c.mod);
  }
  // Each of the three operators words its zero-divisor error differently.
  EXPECT_EQ(Eval(Token::SLASHSLASH, I(1), I(0)), "error: floored division by zero");
  EXPECT_EQ(Eval(Token::PERCENT, I(1), I(0)), "error: integer modulo by zero");
  EXPECT_EQ(Eval(Token::SLASH, I(1), I(0)), "error: real division by zero");
  // A single slash on two ints gives a fraction, not a floored quotient.
  EXPECT_EQ(Eval(Token::SLASH, I(7), I(2)), "3.5");
}

// Right shifts floor, so -5 >> 1 is -3, and a count past the number's width leaves -1 for
// negatives and 0 otherwise. Only left shifts have an upper limit on the count: 512 is refused,
// while a right shift by 100000 is fine.
TEST(IntTest, Shifts) {
  struct Case {
    Token op;
    const char* x;
    int64_t n;
    const char* want;
  } cases[] = {
      {Token::GTGT, "-1", 100, "-1"},
      {Token::GTGT, "-5", 1, "-3"},
      {Token::GTGT, "5", 1, "2"},
      {Token::GTGT, "-100000000000000000000", 3, "-12500000000000000000"},
      {Token::GTGT, "-100000000000000000001", 200, "-1"},
      {Token::LTLT, "1", 40, "1099511627776"},
      {Token::LTLT, "-3", 31, "-6442450944"},
      {Token::LTLT, "1", 512, "error: shift count too large: 512"},
      {Token::LTLT, "1", -1, "error: negative shift count: -1"},
      {Token::GTGT, "1", -1, "error: negative shift count: -1"},
      {Token::GTGT, "1", 100000, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.op, Parse(c.x).value(), I(c.n)), c.want) << c.x << " " << c.n;
  // 2^511, from the largest count below the refused 512, has 154 decimal digits.
  EXPECT_EQ(Int::FromInt64(1).Lsh(511).String().size(), 154u);
  // A count that does not fit in 32 bits fails as out of range, before the "too large" wording
  // applies.
  EXPECT_EQ(Eval(Token::LTLT, I(1), I(4294967296LL)), "error: 4294967296 out of range");
  EXPECT_EQ(Eval(Token::LTLT, I(1), MakeString("a")), "error: got string, want int");
}

// Negative numbers act as two's complement with endless sign bits. 10^20 is a multiple of 2^20, so
// the low eight bits of its negation are zero, and Not gives -x - 1.
TEST(IntTest, BitwiseOnBigNegatives) {
  Int a = Parse("-100000000000000000000");
  EXPECT_EQ(a.And(Int::FromInt64(0xff)).String(), "0");
  EXPECT_EQ(a.Not().String(), "99999999999999999999");
  EXPECT_EQ(Parse("-1").Xor(Parse("18446744073709551616")).String(), "-18446744073709551617");
  EXPECT_EQ(Parse("12345678901234567890").Format('x'), "ab54a98ceb1f0ad2");
  // Format writes a sign and the magnitude, not two's complement digits, and adds no base prefix.
  EXPECT_EQ(Parse("-255").Format('X'), "-FF");
  EXPECT_EQ(Parse("8").Format('o'), "10");
  EXPECT_EQ(Parse("5").Format('b'), "101");
}

TEST(IntTest, Hashing) {
  EXPECT_EQ(Int::FromInt64(0).Hash(), 3u * 12582917u);
  EXPECT_EQ(Int::FromInt64(1).Lsh(40).Hash(), Int::FromInt64(1).Lsh(40).Neg().Hash());
  // Numbers that compare equal must hash equal, or 3 and 3.0 would be different dict keys.
  EXPECT_EQ(*MakeFloat(3.0).Hash(), Int::FromInt64(3).Hash());
  // A fraction is hashed by its truncated integer; the collision with -2 is harmless because the
  // two are not equal.
  EXPECT_EQ(*MakeFloat(-2.5).Hash(), Int::FromInt64(-2).Hash());
  // NaN and infinity have no integer value to hash, so they share a fixed one.
  EXPECT_EQ(*MakeFloat(NAN).Hash(), 1618033u);
  EXPECT_EQ(*MakeFloat(INFINITY).Hash(), 1618033u);
  EXPECT_EQ(*MakeFloat(1e20).Hash(), Parse("100000000000000000000").Hash());
}

TEST(IntTest, Conversions) {
  EXPECT_FALSE(Int::FromInt64(1).Lsh(63).Int64().has_value());
  EXPECT_EQ(*Int::FromInt64(1).Lsh(63).Sub(Int::FromInt64(1)).Int64(), INT64_MAX);
  EXPECT_FALSE(Int::FromInt64(-1).Uint64().has_value());
  EXPECT_EQ(*Int::FromInt64(1).Lsh(64).Sub(Int::FromInt64(1)).Uint64(), UINT64_MAX);

  base::Result<int32_t> r = AsInt32(Parse("2147483648").value());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "2147483648 out of range");
  EXPECT_EQ(AsInt32(MakeString("x")).error().Message(), "got string, want int");

  // 2^63 is one past INT64_MAX, so the conversion cannot go through int64.
  EXPECT_EQ(NumberToInt(MakeFloat(9223372036854775808.0))->String(), "9223372036854775808");
  // Conversion truncates toward zero, unlike floored division, which would give -3.
  EXPECT_EQ(NumberToInt(MakeFloat(-2.5))->String(), "-2");
  EXPECT_EQ(NumberToInt(MakeFloat(1e300))->String().size(), 301u);
  EXPECT_EQ(NumberToInt(MakeFloat(1e300))->Float(), 1e300);
  EXPECT_EQ(NumberToInt(MakeFloat(INFINITY)).error().Message(), "cannot convert float infinity to integer");
  EXPECT_EQ(NumberToInt(MakeFloat(NAN)).error().Message(), "cannot convert float NaN to integer");
  EXPECT_EQ(NumberToInt(Value::None()).error().Message(), "cannot convert NoneType to int");
}

TEST(IntTest, BigToFloatRoundsToNearest) {
  EXPECT_EQ(Parse("9007199254740993").Float(), 9007199254740992.0);  // 2^53 + 1: tie, to even
  EXPECT_EQ(Parse("9007199254740995").Float(), 9007199254740996.0);  // 2^53 + 3: tie, to even
  // Doubles near 2^64 are 4096 apart, so the extra 1 is rounded away.
  EXPECT_EQ(Parse("18446744073709551617").Float(), 18446744073709551616.0);
  // 2^65 + 2^12 + 1 lies just above the midpoint between 2^65 and 2^65 + 2^13: rounds up.
  EXPECT_EQ(Parse("36893488147419107329").Float(), std::ldexp(1.0, 65) + 8192.0);
  // Exactly at the midpoint it rounds to the even neighbour 2^65.
  EXPECT_EQ(Parse("36893488147419107328").Float(), std::ldexp(1.0, 65));
  EXPECT_EQ(Parse("-36893488147419107329").Float(), -(std::ldexp(1.0, 65) + 8192.0));
  // The product is 2^1533, beyond the largest double (just under 2^1024), and becomes infinity.
  EXPECT_TRUE(std::isinf(Int::FromInt64(1).Lsh(511).Mul(Int::FromInt64(1).Lsh(511)).Mul(Int::FromInt64(1).Lsh(511)).Float()));
}

TEST(IntTest, IntFloatComparison) {
  struct Case {
    Value x;
    Token op;
    Value y;
    bool want;
  };
  // 2^53 + 1 has no exact double. Converting it before comparing would round it to 2^53 and make
  // the EQL row true, so mixed comparisons must be exact.
  Value two53p1 = Parse("9007199254740993").value();
  Value big30 = Parse("1000000000000000000000000000000").value();
  std::vector<Case> cases = {
      {I(1), Token::EQL, MakeFloat(1.0), true},
      {I(1), Token::LT, MakeFloat(1.5), true},
      {MakeFloat(1.5), Token::GT, I(1), true},
      {two53p1, Token::EQL, MakeFloat(9007199254740992.0), false},
      {two53p1, Token::GT, MakeFloat(9007199254740992.0), true},
      {MakeFloat(INFINITY), Token::GT, big30, true},
      {big30, Token::LT, MakeFloat(INFINITY), true},
      {Int(big30).Neg().value(), Token::GT, MakeFloat(-INFINITY), true},
      {MakeFloat(-INFINITY), Token::LT, Int(big30).Neg().value(), true},
      {I(1), Token::EQL, MakeFloat(NAN), false},
      {I(1), Token::NEQ, MakeFloat(NAN), false},
      {I(1), Token::LT, MakeFloat(NAN), false},
      {MakeFloat(NAN), Token::GT, I(1), false},
      {MakeFloat(NAN), Token::NEQ, MakeFloat(NAN), true},
      {MakeFloat(NAN), Token::EQL, MakeFloat(NAN), false},
      {MakeFloat(NAN), Token::LT, MakeFloat(1.0), false},
  };
  for (const Case& c : cases) {
    base::Result<bool> r = Compare(c.op, c.x, c.y);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.x.String() << " " << TokenText(c.op) << " " << c.y.String();
  }
}

// Six significant digits, with an exponent once the value reaches 1e6 or falls below 0.0001. Whole
// floats print without ".0", so a printed "1" does not tell a float from an int.
TEST(FloatTest, PrintedForm) {
  struct Case {
    double d;
    const char* want;
  } cases[] = {
      {1.0, "1"},          {0.5, "0.5"},        {1234567.0, "1.23457e+06"}, {0.00001, "1e-05"},
      {100000.0, "100000"}, {-0.0, "-0"},       {1e6, "1e+06"},             {123456.0, "123456"},
      {0.0001, "0.0001"},  {NAN, "NaN"},        {INFINITY, "+Inf"},         {-INFINITY, "-Inf"},
      {1.23456789e8, "1.23457e+08"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeFloat(c.d).String(), c.want);
}

TEST(FloatTest, Arithmetic) {
  // Float modulo keeps the dividend's sign, whereas the ints -7 and 2 give 1. Float floor division
  // still floors, as the -4 below shows.
  EXPECT_EQ(Eval(Token::PERCENT, MakeFloat(-7.0), MakeFloat(2.0)), "-1");
  // One float operand is enough to select the float wording of the error.
  EXPECT_EQ(Eval(Token::PERCENT, I(1), MakeFloat(0.0)), "error: float modulo by zero");
  EXPECT_EQ(Eval(Token::PERCENT, MakeFloat(1.0), I(0)), "error: float modulo by zero");
  EXPECT_EQ(Eval(Token::SLASHSLASH, I(5), MakeFloat(0.0)), "error: floored division by zero");
  EXPECT_EQ(Eval(Token::SLASHSLASH, MakeFloat(-7.0), I(2)), "-4");
  EXPECT_EQ(Eval(Token::SLASH, I(1), MakeFloat(-0.0)), "error: real division by zero");
  EXPECT_EQ(Eval(Token::PLUS, I(1), MakeFloat(0.5)), "1.5");
  // A bool does not count as 1 in arithmetic.
  EXPECT_EQ(Eval(Token::PLUS, Value::True(), I(1)), "error: unknown binary op: bool + int");
}

}  // namespace
}  // namespace starlark
