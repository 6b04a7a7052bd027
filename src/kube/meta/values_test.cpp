/*
 * Runs tables of texts through the canonical readers and compares the canonical text or the exact
 * error message. Check serves the quantity, time and duration tables and reads each accepted
 * result a second time, so a form that changes when read again fails. ParseQuantity is tested
 * apart on the fields of its record, before any rounding or capping. Two long inputs exercise the
 * digit-string arithmetic, and QuantityJSON has a loop of its own for literals with and without
 * quotes.
 */
#include "kube/meta/values.h"

#include <gtest/gtest.h>

#include <string>

namespace kube::meta {
namespace {

struct Case {
  std::string in;
  std::string want;  // the canonical text, or the error's message
  bool ok = true;
};

// An ASSERT that fails here returns from Check only, so the table's loop goes on with the next
// case. The input is streamed into each message to tell which row failed.
void Check(base::Result<std::string> (*canonical)(std::string_view), const Case& c) {
  base::Result<std::string> got = canonical(c.in);
  if (!c.ok) {
    ASSERT_FALSE(got.ok()) << c.in << " gave " << *got;
    EXPECT_EQ(got.error().Message(), c.want) << c.in;
    return;
  }
  ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Message();
  EXPECT_EQ(*got, c.want) << c.in;
  // The canonical text is its own canonical text.
  base::Result<std::string> again = canonical(*got);
  ASSERT_TRUE(again.ok()) << *got << ": " << again.error().Message();
  EXPECT_EQ(*again, *got);
}

// The message is spelled out again instead of taken from kQuantityFormatError, so a change to its
// wording shows up as a failure here.
constexpr const char* kFormat =
    "quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";
constexpr const char* kSuffix = "unable to parse quantity's suffix";

TEST(CanonicalQuantity, Table) {
  // "1.1Ki" shows the way from binary to decimal: 11 * 1024 = 11264 with exponent -1 is 1126.4, no
  // whole number, so it is written 1126400m. "1536" has no binary suffix and is decimal from the
  // start; with "Ki" it would stay binary.
  const Case cases[] = {
      // Binary stays binary while a whole number of at least 1024.
      {"1024Mi", "1Gi"},
      {"5Gi", "5Gi"},
      {"1.5Gi", "1536Mi"},
      {"2048Ki", "2Mi"},
      {"1536", "1536"},
      {"0.5Ki", "512"},
      {"1.1Ki", "1126400m"},
      {"-1Ki", "-1Ki"},
      {"8Ei", "9223372036854775807"},
      {"-8Ei", "-9223372036854775807"},
      {"100000000000000000000Ki", "9223372036854775807"},
      // Decimal SI keeps its suffixes, the exponent a multiple of 3.
      {"1.5", "1500m"},
      {"+5", "5"},
      {"05", "5"},
      {"1000", "1k"},
      {"1500k", "1500k"},
      {"0.1", "100m"},
      {"1000000E", "1000000E"},
      {"12000E", "12000E"},
      {"100m", "100m"},
      {"1.G", "1G"},
      {".5", "500m"},
      // Values below nano units round up, away from zero.
      {"0.0000000001", "1n"},
      {"-0.0000000001", "-1n"},
      {"1.0000000001", "1000000001n"},
      // Exponents.
      {"1e3", "1e3"},
      {"1E3", "1e3"},
      {"1500e3", "1500e3"},
      {"15e2", "1500"},
      {"1e-3", "1e-3"},
      {"1e+3", "1e3"},
      {"1e-100", "1e-9"},
      {"0e-10", "0"},
      // Zero in every spelling.
      {"0", "0"},
      {"-0", "0"},
      {"0Gi", "0"},
      {"000.000", "0"},
      {"+", "0"},
      {"k", "0"},
      // Refused.
      {"", kFormat, false},
      {"abc", kFormat, false},
      {" 5Gi", kFormat, false},
      {"1 Gi", kFormat, false},
      {"1.2.3", kFormat, false},
      {"1Gi5", kSuffix, false},
      {"1ki", kSuffix, false},
      {"1K", kSuffix, false},
      {"1e", kSuffix, false},
      {"1e+", kSuffix, false},
      {"1e2147483648", kSuffix, false},
      {"e-10", "unable to parse numeric part of quantity", false},
  };
  for (const Case& c : cases) Check(CanonicalQuantity, c);
}

TEST(CanonicalQuantity, LongTextsStayLinear) {
  // A long fraction of a binary value, a long run of zeros before a decimal
  // suffix: both read in one pass and give short or text-long answers.
  std::string frac = "1." + std::string(200000, '3') + "Ki";
  base::Result<std::string> got = CanonicalQuantity(frac);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // The value is just under 4/3 * 1024 = 1365.333..., and the digits beyond nano units round the
  // last 3 up to 4.
  EXPECT_EQ(*got, "1365333333334n");
  std::string big = "1" + std::string(200000, '0') + "E";
  got = CanonicalQuantity(big);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // The zeros are first stripped into the exponent (1 with 200018) and then written back, 2 to
  // reach a multiple of 3 and 199998 past "E", so the length comes out the same.
  EXPECT_EQ(got->size(), big.size());
}

// The grammar's reading: the value exactly, a binary suffix multiplied into
// the digits, the others into the exponent.
TEST(ParseQuantity, ExactValue) {
  using Form = ParsedQuantity::Form;
  // "-1.50Ki" keeps both fraction digits: 150 * 1024 = 153600 with exponent -2. The lowest 32-bit
  // exponent is accepted. ".e-10" is read without error here although CanonicalQuantity refuses a
  // text without digits that would need rounding.
  const struct {
    const char* in;
    bool negative, has_digits;
    const char* mantissa;
    int64_t exponent;
    Form form;
  } cases[] = {
      {"-1.50Ki", true, true, "153600", -2, Form::kBinary},
      {"007.k", false, true, "7", 3, Form::kDecimal},
      {"+0.000", false, true, "", -3, Form::kDecimal},
      {"12.5m", false, true, "125", -4, Form::kDecimal},
      {"1E+5", false, true, "1", 5, Form::kExponent},
      {"3e-2147483648", false, true, "3", -2147483648LL, Form::kExponent},
      {"-.Gi", true, false, "", 0, Form::kBinary},
      {".e-10", false, false, "", -10, Form::kExponent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    base::Result<ParsedQuantity> got = ParseQuantity(c.in);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->negative, c.negative);
    EXPECT_EQ(got->has_digits, c.has_digits);
    EXPECT_EQ(got->mantissa, c.mantissa);
    EXPECT_EQ(got->exponent, c.exponent);
    EXPECT_EQ(got->form, c.form);
  }
  // The last one is one past the largest exponent, 2147483647.
  for (const char* bad : {"", "1 ", "1.2.3", "1K", "1e2147483648"}) {
    EXPECT_FALSE(ParseQuantity(bad).ok()) << bad;
  }
}

TEST(QuantityJSON, TextsAndNumbers) {
  const Case cases[] = {
      {R"("1024Mi")", "1Gi"},
      {R"(" 5Gi ")", "5Gi"},
      {"5", "5"},
      {"1.5", "1500m"},
      {"-1E3", "-1e3"},
      {"true", kFormat, false},
      {R"("5\u0047i")", kFormat, false},
      {R"("")", kFormat, false},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = QuantityJSON(c.in);
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().Message(), c.want) << c.in;
    }
  }
}

TEST(CanonicalTime, Table) {
  // The offset -24:60 counts as 25 hours, which takes 23:00 on January 1 to midnight on January 3.
  // The same offset pushes the last second of 9999 into year 10000, and +24:60 pushes the first of
  // year 0 into year -1. A fraction of .999 is dropped, not rounded up.
  const Case cases[] = {
      {"2026-01-02T03:04:05Z", "2026-01-02T03:04:05Z"},
      {"2026-01-02T05:04:05.999+02:00", "2026-01-02T03:04:05Z"},
      {"2026-01-01T23:00:00-24:60", "2026-01-03T00:00:00Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"yesterday", R"(parsing time "yesterday" as "2006-01-02T15:04:05Z07:00": cannot parse "yesterday" as "2006")",
       false},
      {"", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")", false},
      {"0000-01-01T00:00:00+24:60",
       R"(parsing time "0000-01-01T00:00:00+24:60": year outside of range [0,9999] in UTC)", false},
      {"9999-12-31T23:59:59-24:60",
       R"(parsing time "9999-12-31T23:59:59-24:60": year outside of range [0,9999] in UTC)", false},
  };
  for (const Case& c : cases) Check(CanonicalTime, c);
}

TEST(CanonicalDuration, Table) {
  // Zero may stand without a unit, any other number may not: "0" passes and "5" is refused.
  const Case cases[] = {
      {"90s", "1m30s"},
      {"1h", "1h0m0s"},
      {"0", "0s"},
      {"1.5s", "1.5s"},
      {"-120s", "-2m0s"},
      {"1500us", "1.5ms"},
      {"abc", R"(time: invalid duration "abc")", false},
      {"5", R"(time: missing unit in duration "5")", false},
      {"", R"(time: invalid duration "")", false},
  };
  for (const Case& c : cases) Check(CanonicalDuration, c);
}

}  // namespace
}  // namespace kube::meta
