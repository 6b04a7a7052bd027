/*
 * Checks printing, parsing and rounding of durations with tables of inputs and expected results,
 * including both ends of the int64_t range. Failed parses are compared by their full message, so
 * the wording and quoting of errors are fixed here too. A round trip ties the two directions
 * together: what String prints, ParseDuration must read back unchanged.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Duration, String) {
  // The cases cover each unit that String can pick below a second, the zero minutes and seconds
  // kept after a larger unit, and INT64_MIN, whose magnitude is one more than that of INT64_MAX.
  struct {
    Duration d;
    const char* want;
  } cases[] = {
      {Duration(), "0s"},
      {Nanosecond, "1ns"},
      {1100 * Nanosecond, "1.1µs"},
      {2200 * Microsecond, "2.2ms"},
      {Millisecond, "1ms"},
      {1500 * Millisecond, "1.5s"},
      {30 * Minute, "30m0s"},
      {Hour, "1h0m0s"},
      {-(2 * Minute + 3500 * Millisecond), "-2m3.5s"},
      {72 * Hour + 3 * Minute + 500 * Millisecond, "72h3m0.5s"},
      {Duration(INT64_MAX), "2562047h47m16.854775807s"},
      {Duration(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.d.String(), c.want);
  EXPECT_EQ(Sprintf("%v|%s|%d|%q|%T", Second, Second, Second, Second, Second),
            "1s|1s|1000000000|\"1s\"|time.Duration");
  // %f is no verb for a duration, so the error text shows the type name and the raw count.
  EXPECT_EQ(Sprintf("%f", Second), "%!f(time.Duration=1000000000)");
  EXPECT_EQ(Sprintf("%v", std::vector<Duration>{Second, Minute}), "[1s 1m0s]");
}

TEST(Duration, Parse) {
  // The last case has 19 fraction digits, which still fit below 2^63, and its product in doubles
  // must come to exactly 20 minutes.
  struct {
    const char* in;
    Duration want;
  } ok[] = {
      {"0", Duration()},
      {"+0", Duration()},
      {"5s", 5 * Second},
      {"30m", 30 * Minute},
      {"1h15m30.5s", Hour + 15 * Minute + 30500 * Millisecond},
      {"-1.5h", -(90 * Minute)},
      {".5s", 500 * Millisecond},
      {"1.s", Second},
      {"10us", 10 * Microsecond},
      {"10µs", 10 * Microsecond},
      {"10μs", 10 * Microsecond},
      {"3ns", 3 * Nanosecond},
      {"1h1m1s1ms", Hour + Minute + Second + Millisecond},
      {"9223372036854775807ns", Duration(INT64_MAX)},
      {"-9223372036854775808ns", Duration(INT64_MIN)},
      {"0.3333333333333333333h", 20 * Minute},
  };
  for (const auto& c : ok) {
    auto r = ParseDuration(c.in);
    // ASSERT stops before *r is read from a failed result.
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.in;
  }
  // A unit runs up to the next digit or dot, so "1.5x2s" reports "x". "3000000h" is too large once
  // scaled, and 2^63 ns is valid only with a minus sign.
  struct {
    const char* in;
    const char* err;
  } bad[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"1", "time: missing unit in duration \"1\""},
      {"1d", "time: unknown unit \"d\" in duration \"1d\""},
      {"1.5x2s", "time: unknown unit \"x\" in duration \"1.5x2s\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"1\xffs", "time: unknown unit \"\\xffs\" in duration \"1\\xffs\""},
  };
  for (const auto& c : bad) {
    auto r = ParseDuration(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().Message(), c.err);
  }
}

TEST(Duration, RoundTrip) {
  // -(7h + 3ns) prints as "-7h0m0.000000003s", so the zeros inside the fraction must survive.
  for (Duration d : {Duration(), 1500 * Millisecond, -(7 * Hour + 3 * Nanosecond), 999 * Microsecond}) {
    auto r = ParseDuration(d.String());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, d);
  }
}

TEST(Duration, Rounding) {
  Duration d = Hour + 15 * Minute + 30 * Second + 918 * Millisecond;
  EXPECT_EQ(d.Truncate(Minute).String(), "1h15m0s");
  EXPECT_EQ(d.Round(Second).String(), "1h15m31s");
  // 15m30.918s past the hour is less than half, so the value moves toward zero.
  EXPECT_EQ((-d).Round(Hour).String(), "-1h0m0s");
  // Rounding up would pass INT64_MAX, so the result is clamped.
  EXPECT_EQ(Duration(INT64_MAX).Round(Hour), kMaxDuration);
  EXPECT_EQ(d.Round(Duration()), d);
  EXPECT_DOUBLE_EQ((90 * Second).Minutes(), 1.5);
}

}  // namespace
}  // namespace base
