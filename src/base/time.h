// Instants and clocks.
//
// A Time is an instant with nanosecond precision plus the UTC offset it is
// shown in (0 for UTC). It reads and writes RFC 3339:
//
//   base::Result<base::Time> t = base::ParseRFC3339("2024-05-01T10:20:30.5+02:00");
//   t->FormatRFC3339();      // "2024-05-01T10:20:30+02:00"
//   t->FormatRFC3339Nano();  // "2024-05-01T10:20:30.5+02:00"
//
// Every wait in the project takes a Clock, so tests swap in a FakeClock on
// which sleeping advances the time at once: a 30-minute poll runs in
// microseconds.
//
//   void Poll(base::Clock& clock) { while (!Ready()) clock.Sleep(5 * base::Second); }
//   base::FakeClock fake;  Poll(fake);  // fake.Now() moved on by the sleeps
//
// Time is a value type. RealClock is thread-safe; FakeClock is thread-safe too.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/format.h"
#include "base/result.h"

namespace base {

class Time {
 public:
  // The zero time: January 1, year 1, 00:00:00 UTC.
  Time() = default;

  static Time Unix(int64_t sec, int64_t nsec = 0);
  static Time UnixMilli(int64_t msec);
  // The instant of a civil date and time in the given offset (seconds east
  // of UTC); out-of-range fields carry over (month 13 is next January).
  static Time Date(int year, int month, int day, int hour, int min, int sec, int nsec = 0,
                   int offset_seconds = 0);

  bool IsZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  int64_t UnixMilli() const;
  int64_t UnixNano() const;
  int Nanosecond() const { return nsec_; }
  int OffsetSeconds() const { return offset_; }

  // The same instant shown in UTC, at the given offset, or at the process's
  // local offset of that instant.
  Time UTC() const { return In(0); }
  Time In(int offset_seconds) const;
  Time Local() const;

  // Civil fields in the time's own offset.
  int Year() const;
  int Month() const;  // 1..12
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Weekday() const;  // 0 = Sunday

  Time Add(Duration d) const;
  // The duration t - u, saturated at the duration limits.
  Duration Sub(const Time& u) const;
  bool Before(const Time& u) const { return Compare(u) < 0; }
  bool After(const Time& u) const { return Compare(u) > 0; }
  bool Equal(const Time& u) const { return Compare(u) == 0; }
  int Compare(const Time& u) const;
  // Instants compare regardless of the offset they are shown in.
  bool operator==(const Time& u) const { return Equal(u); }
  bool operator<(const Time& u) const { return Before(u); }
  Time Truncate(Duration d) const;

  // "2006-01-02T15:04:05Z07:00": no fraction.
  std::string FormatRFC3339() const;
  // With the fraction of a second, trailing zeros trimmed (none when zero).
  std::string FormatRFC3339Nano() const;
  // With exactly `digits` (0..9) fraction digits.
  std::string FormatRFC3339Fixed(int digits) const;
  // "2006-01-02 15:04:05.999999999 -0700 UTC" (the zone name is "UTC" at
  // offset 0, else the offset again, e.g. "+0200").
  std::string String() const;

 private:
  static constexpr int64_t kZeroSec = -62135596800LL;  // year 1 in Unix seconds
  Time(int64_t sec, int nsec, int offset) : sec_(sec), nsec_(nsec), offset_(offset) {}
  std::string Format(int digits, bool trim) const;

  int64_t sec_ = kZeroSec;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// Reads RFC 3339 ("2006-01-02T15:04:05Z07:00", with an optional fraction of
// up to 9 digits, more are truncated). Errors read like
// `parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006"`
// or `parsing time "2006-13-01T00:00:00Z": month out of range`.
Result<Time> ParseRFC3339(std::string_view s);

// `t` in the process's local time zone, laid out by strftime's `layout`
// ("%Y/%m/%d %H:%M:%S"); whole seconds only.
std::string FormatLocal(const Time& t, const char* layout);

void BaseFormatValue(FormatState& st, const Time& t);
inline std::string_view BaseTypeName(const Time*) { return "time.Time"; }

// The source of the current time and of waiting.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() = 0;
  // A reading that never goes backwards, for measuring and deadlines.
  virtual Duration Monotonic() = 0;
  virtual void Sleep(Duration d) = 0;
  // Waits on `cv` (with `lock` held on entry and exit) until `stop()` holds or
  // `d` has passed; returns stop(). A fake clock does not block: unless
  // stop() already holds, it advances by `d`.
  virtual bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration d,
                       const std::function<bool()>& stop) = 0;
  Duration Since(const Time& t) { return Now().Sub(t); }
};

// The system clock. One instance serves the process.
Clock& RealClock();

// A clock for tests: time stands still until Sleep, WaitFor or Advance.
class FakeClock : public Clock {
 public:
  // Starts at 2024-01-01T00:00:00Z unless told otherwise.
  FakeClock();
  explicit FakeClock(Time start);

  Time Now() override;
  Duration Monotonic() override;
  void Sleep(Duration d) override;
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration d,
               const std::function<bool()>& stop) override;

  void Advance(Duration d);
  void Set(Time t);
  // How often Sleep or an unfinished WaitFor was called, and their total.
  int SleepCount();
  Duration TotalSlept();

 private:
  std::mutex mu_;
  Time now_;
  Duration mono_;
  int sleeps_ = 0;
  Duration slept_;
};

}  // namespace base
