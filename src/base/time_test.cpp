/*
 * Checks parsing, formatting, date arithmetic and both clocks against literal expected values.
 * Cases that set the process's time zone run in a child process, which reports through its exit
 * code, so the zone of the other tests stays as it was. The fake clock is compared with real
 * elapsed time to show that its sleeps do not block.
 */
#include "base/time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

namespace base {
namespace {

TEST(Time, RFC3339RoundTrip) {
  // Each input is formatted twice: plain drops the fraction, nano keeps it with trailing zeros
  // trimmed. The offset +00:00 comes back as Z, and a tenth fraction digit is cut off.
  struct {
    const char* in;
    const char* plain;
    const char* nano;
  } cases[] = {
      {"2006-01-02T15:04:05Z", "2006-01-02T15:04:05Z", "2006-01-02T15:04:05Z"},
      {"2024-05-01T10:20:30.5+02:00", "2024-05-01T10:20:30+02:00", "2024-05-01T10:20:30.5+02:00"},
      {"1999-12-31T23:59:59.123456789-07:30", "1999-12-31T23:59:59-07:30", "1999-12-31T23:59:59.123456789-07:30"},
      {"2000-02-29T00:00:00.000100Z", "2000-02-29T00:00:00Z", "2000-02-29T00:00:00.0001Z"},
      {"2020-01-01T00:00:00+00:00", "2020-01-01T00:00:00Z", "2020-01-01T00:00:00Z"},
      {"2020-01-01T00:00:00.1234567891Z", "2020-01-01T00:00:00Z", "2020-01-01T00:00:00.123456789Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    // Stops the test here, because the lines below use the parsed value.
    ASSERT_TRUE(t.ok()) << c.in << ": " << t.error().Message();
    EXPECT_EQ(t->FormatRFC3339(), c.plain);
    EXPECT_EQ(t->FormatRFC3339Nano(), c.nano);
  }
  auto zero = ParseRFC3339("0001-01-01T00:00:00Z");
  EXPECT_TRUE(zero->IsZero());
  EXPECT_TRUE(Time().IsZero());
}

TEST(Time, FormatLocalShowsTheLocalZone) {
  // In a child, since the zone is the process's.
  EXPECT_EXIT(
      {
        setenv("TZ", "UTC-2", 1);
        tzset();
        std::_Exit(FormatLocal(Time::Unix(1700000000, 5), "%Y/%m/%d %H:%M:%S ") == "2023/11/15 00:13:20 " ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Whether Local() shows one instant right in a few zones (it sets TZ).
bool LocalMatchesTheZones() {
  // POSIX zone strings count hours west of UTC, so "UTC-2" is two hours east and prints as +02:00.
  struct {
    const char* tz;
    std::string want;
  } cases[] = {{"UTC-2", "2023-11-15T00:13:20.5+02:00"},
               {"UTC+5:30", "2023-11-14T16:43:20.5-05:30"},
               {"UTC0", "2023-11-14T22:13:20.5Z"}};
  const Time instant = Time::Unix(1700000000, 500000000);
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    // Makes the C library read the changed TZ before the next conversion.
    tzset();
    Time t = instant.Local();
    // Checks the text and also that the instant itself did not move.
    if (t.FormatRFC3339Nano() != c.want || !t.Equal(instant)) return false;
  }
  return true;
}

TEST(Time, LocalShowsTheInstantAtTheLocalOffset) {
  EXPECT_EXIT(std::_Exit(LocalMatchesTheZones() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(Time, ParseErrors) {
  // The quoted layout that "cannot parse" messages contain; range and extra-text messages do
  // without it.
  const std::string layout = "\"2006-01-02T15:04:05Z07:00\"";
  struct {
    const char* in;
    std::string err;
  } cases[] = {
      {"x", "parsing time \"x\" as " + layout + ": cannot parse \"x\" as \"2006\""},
      {"2006-1-02T15:04:05Z", "parsing time \"2006-1-02T15:04:05Z\" as " + layout + ": cannot parse \"1-02T15:04:05Z\" as \"01\""},
      {"2006-01-02 15:04:05Z", "parsing time \"2006-01-02 15:04:05Z\" as " + layout + ": cannot parse \" 15:04:05Z\" as \"T\""},
      {"2006-01-02T15:04:05", "parsing time \"2006-01-02T15:04:05\" as " + layout + ": cannot parse \"\" as \"Z07:00\""},
      {"2006-13-02T15:04:05Z", "parsing time \"2006-13-02T15:04:05Z\": month out of range"},
      {"2006-02-30T15:04:05Z", "parsing time \"2006-02-30T15:04:05Z\": day out of range"},
      {"2006-01-02T25:04:05Z", "parsing time \"2006-01-02T25:04:05Z\": hour out of range"},
      {"2006-01-02T15:04:05Zjunk", "parsing time \"2006-01-02T15:04:05Zjunk\": extra text: \"junk\""},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_FALSE(t.ok()) << c.in;
    EXPECT_EQ(t.error().Message(), c.err);
  }
}

TEST(Time, FieldsAndArithmetic) {
  // The 5 ns tell apart the formats that show, drop or cut the fraction.
  Time t = Time::Unix(1700000000, 5);
  EXPECT_EQ(t.FormatRFC3339Nano(), "2023-11-14T22:13:20.000000005Z");
  EXPECT_EQ(t.Year(), 2023);
  EXPECT_EQ(t.Month(), 11);
  EXPECT_EQ(t.Day(), 14);
  EXPECT_EQ(t.Weekday(), 2);
  // 22:13 UTC is 23:13 one hour to the east.
  EXPECT_EQ(t.In(3600).Hour(), 23);
  EXPECT_EQ(t.In(-5 * 3600).FormatRFC3339(), "2023-11-14T17:13:20-05:00");
  EXPECT_TRUE(t.In(3600) == t);
  Time later = t.Add(90 * Minute);
  EXPECT_EQ(later.Sub(t), 90 * Minute);
  EXPECT_TRUE(t.Before(later));
  // One nanosecond before 1970 has to borrow a whole second.
  EXPECT_EQ(Time::Unix(0, -1).FormatRFC3339Nano(), "1969-12-31T23:59:59.999999999Z");
  // Nanosecond counts at both ends of their range.
  EXPECT_EQ(Time::Unix(0, INT64_MIN).FormatRFC3339Nano(), "1677-09-21T00:12:43.145224192Z");
  EXPECT_EQ(Time::Unix(0, INT64_MAX).FormatRFC3339Nano(), "2262-04-11T23:47:16.854775807Z");
  // 2500000000 ns carries two seconds into the 10 and leaves half a second.
  EXPECT_EQ(Time::Unix(10, 2500000000).FormatRFC3339Nano(), "1970-01-01T00:00:12.5Z");
  EXPECT_EQ(Time::Date(2024, 13, 1, 0, 0, 0).FormatRFC3339(), "2025-01-01T00:00:00Z");
  // Six digits cut the 5 ns away without rounding.
  EXPECT_EQ(t.FormatRFC3339Fixed(6), "2023-11-14T22:13:20.000000Z");
  EXPECT_EQ(Time::Unix(1700000000, 500000000).String(), "2023-11-14 22:13:20.5 +0000 UTC");
  // At +02:00 the time has passed midnight, so the day changes too; truncating to a second keeps
  // the offset.
  EXPECT_EQ(t.In(7200).Truncate(Second).String(), "2023-11-15 00:13:20 +0200 +0200");
  // Years beyond four digits, and before year 0.
  EXPECT_EQ(Time::Date(10000, 1, 1, 0, 0, 0).String(), "10000-01-01 00:00:00 +0000 UTC");
  // The fields are given in the -01:00 offset and must read back the same. The sign of the year
  // must not confuse the search for the zone.
  EXPECT_EQ(Time::Date(-1, 12, 31, 23, 59, 0, 0, -3600).String(), "-0001-12-31 23:59:00 -0100 -0100");
  EXPECT_EQ(Sprintf("%v %T", Time::Unix(0), Time()), "1970-01-01 00:00:00 +0000 UTC time.Time");
  // The gap is over 34,000 years, far beyond a 64-bit count of nanoseconds, so the result is held
  // at the lower limit.
  EXPECT_EQ(Time().Sub(Time::Unix(1LL << 40)), kMinDuration);
}

TEST(Clock, FakeSleepsAdvanceAtOnce) {
  FakeClock clock;
  Time start = clock.Now();
  auto real_start = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i) clock.Sleep(5 * Minute);
  // Thirty fake minutes must pass in under a second of real time.
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(1));
  EXPECT_EQ(clock.Now().Sub(start), 30 * Minute);
  EXPECT_EQ(clock.SleepCount(), 6);
  EXPECT_EQ(clock.TotalSlept(), 30 * Minute);
  EXPECT_EQ(clock.Since(start), 30 * Minute);
}

TEST(Clock, RealSleeps) {
  Clock& c = RealClock();
  Duration m0 = c.Monotonic();
  c.Sleep(20 * Millisecond);
  // A lower bound alone, since a real sleep may last longer than asked.
  EXPECT_GE(c.Monotonic() - m0, 20 * Millisecond);
  // 1600000000 is in September 2020, a plain check that the clock counts from 1970.
  EXPECT_GT(c.Now().Unix(), 1600000000);
}

}  // namespace
}  // namespace base
