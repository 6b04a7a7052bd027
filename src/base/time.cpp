/*
 * Turns second counts since 1970 into civil dates and back, reads and writes RFC 3339 text, and
 * supplies a system clock and a hand-driven one. Time::Unix brings the nanoseconds into
 * 0..999999999, and comparison, formatting and rounding rely on that range. The UTC offset is a
 * display setting: Date subtracts it when it builds an instant, and the field getters and Format
 * add it back before calling ToCivil. ParseRFC3339 checks its fields and hands them to Date. The
 * fake clock's wall time, monotonic reading and sleep totals are guarded by one mutex.
 */
#include "base/time.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace base {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Quoted in parse errors as the expected layout; the parser itself does not read it.
constexpr char kRFC3339[] = "2006-01-02T15:04:05Z07:00";

// C++ division rounds toward zero, so one is taken off when there is a remainder and the signs
// differ. FloorDiv(-1, 86400) is -1, which puts the second before 1970 on day -1 instead of day 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as the last months of the year before, so a leap day falls at the
  // very end of the shifted year and moves no other month.
  y -= m <= 2;
  // The calendar repeats every 400 years, which is 146097 days; flooring keeps yoe in 0..399 for
  // negative years too.
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Day of the shifted year, with March as month 0. April is month 1, so (153 * 1 + 2) / 5 = 31
  // days come before it.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01, so that date comes out as 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};

// The inverse of DaysFromCivil, plus the time of day. For sec = -1, days is -1 and rem is 86399,
// which gives 1969-12-31 23:59:59.
Civil ToCivil(int64_t sec) {
  Civil c{};
  int64_t days = FloorDiv(sec, kSecondsPerDay);
  int64_t rem = sec - days * kSecondsPerDay;
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem / 60 % 60);
  c.second = static_cast<int>(rem % 60);
  int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far before dividing by 365. The last term matters just on
  // the final day of a 400-year cycle, which would otherwise spill into year 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the shifted year: January and February belong to the next calendar year.
  c.year = yoe + era * 400 + (c.month <= 2);
  return c;
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The month indexes the table, so it must be 1..12; ParseRFC3339 checks that before it calls here.
int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[month - 1];
}

// Writes the last two decimal digits of v, which must not be negative.
void Append2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// Pads to at least four digits and keeps the sign outside the padding: -1 becomes "-0001", 10000
// stays "10000".
void Append4(std::string& out, int64_t v) {
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  std::string digits = std::to_string(v);
  for (size_t i = digits.size(); i < 4; ++i) out.push_back('0');
  out.append(digits);
}

// An index past the end yields false, so the parser can probe ahead without checking the length
// first.
bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

class RealClockImpl : public Clock {
 public:
  Time Now() override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return Time::Unix(ts.tv_sec, ts.tv_nsec);
  }
  Duration Monotonic() override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Duration(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec);
  }
  void Sleep(Duration d) override {
    if (d <= Duration()) return;
    std::this_thread::sleep_for(std::chrono::nanoseconds(d.Nanoseconds()));
  }
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration d,
               const std::function<bool()>& stop) override {
    // Nothing to wait for, so the condition is tested once with the lock still held.
    if (d <= Duration()) return stop();
    // The form with a predicate goes back to waiting after a spurious wakeup, and on timeout
    // returns what stop() says then.
    return cv.wait_for(lock, std::chrono::nanoseconds(d.Nanoseconds()), stop);
  }
};

}  // namespace

Time Time::Unix(int64_t sec, int64_t nsec) {
  // Quotient and remainder, so that no product leaves the range even for a
  // count of nanoseconds at either end of it.
  int64_t n = nsec / 1000000000;
  nsec %= 1000000000;
  // The remainder takes the sign of nsec. For sec 0 and nsec -1 it is -1, which becomes 999999999
  // with one second borrowed.
  if (nsec < 0) {
    nsec += 1000000000;
    --n;
  }
  // The offset is 0 here, so Date and Add set theirs again afterwards.
  return Time(sec + n, static_cast<int>(nsec), 0);
}

// Flooring keeps the remainder in 0..999: -1 ms is second -1 plus 999 ms.
Time Time::UnixMilli(int64_t msec) { return Unix(FloorDiv(msec, 1000), (msec - FloorDiv(msec, 1000) * 1000) * 1000000); }

Time Time::Date(int year, int month, int day, int hour, int min, int sec, int nsec, int offset_seconds) {
  // Normalise the month first so that DaysFromCivil sees 1..12.
  int64_t m0 = month - 1;
  // Month 13 gives m0 = 12, hence one more year and January; month 0 gives m0 = -1, hence December
  // of the year before.
  int64_t y = year + FloorDiv(m0, 12);
  m0 -= FloorDiv(m0, 12) * 12;
  // The day is added to the first of the month as a plain count, so day 0 is the last day of the
  // previous month.
  int64_t days = DaysFromCivil(y, m0 + 1, 1) + (day - 1);
  // The widening to 64 bits comes before the products, so large hours or minutes do not overflow
  // an int. The fields are local time, hence the subtraction: 10:20 at +02:00 is 08:20 UTC.
  int64_t s = days * kSecondsPerDay + int64_t{hour} * 3600 + int64_t{min} * 60 + sec - offset_seconds;
  Time t = Unix(s, nsec);
  t.offset_ = offset_seconds;
  return t;
}

int64_t Time::UnixMilli() const { return sec_ * 1000 + nsec_ / 1000000; }
int64_t Time::UnixNano() const {
  // Wraps outside the years 1678..2262, as Go's does; never traps.
  return static_cast<int64_t>(static_cast<uint64_t>(sec_) * 1000000000u + static_cast<uint64_t>(nsec_));
}

Time Time::In(int offset_seconds) const { return Time(sec_, nsec_, offset_seconds); }

Time Time::Local() const {
  time_t secs = static_cast<time_t>(sec_);
  struct tm tm{};
  // A time the C library cannot place (its year out of range) keeps its zone.
  if (localtime_r(&secs, &tm) == nullptr) return *this;
  // tm_gmtoff is the offset in force at this instant, so summer and winter times of one zone can
  // get different offsets.
  return In(static_cast<int>(tm.tm_gmtoff));
}

// Adding the offset gives wall-clock seconds, which ToCivil splits as if they were UTC. The
// getters below do the same, and each call repeats the conversion.
int Time::Year() const { return static_cast<int>(ToCivil(sec_ + offset_).year); }
int Time::Month() const { return ToCivil(sec_ + offset_).month; }
int Time::Day() const { return ToCivil(sec_ + offset_).day; }
int Time::Hour() const { return ToCivil(sec_ + offset_).hour; }
int Time::Minute() const { return ToCivil(sec_ + offset_).minute; }
int Time::Second() const { return ToCivil(sec_ + offset_).second; }
int Time::Weekday() const {
  int64_t days = FloorDiv(sec_ + offset_, kSecondsPerDay);
  // days % 7 lies in -6..6, and adding 11 makes it positive with day 0 at 4. Day -1 gives 10 % 7 =
  // 3, a Wednesday.
  return static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
}

Time Time::Add(Duration d) const {
  int64_t ns = d.Nanoseconds();
  int64_t sec = sec_ + ns / 1000000000;
  // The sum lies between -999999999 and 1999999998; Unix carries or borrows the second.
  int64_t nsec = nsec_ + ns % 1000000000;
  Time t = Unix(sec, nsec);
  t.offset_ = offset_;
  return t;
}

Duration Time::Sub(const Time& u) const {
  // 128 bits, because instants more than about 292 years apart do not fit a 64-bit count of
  // nanoseconds.
  __int128 ns = (static_cast<__int128>(sec_) - u.sec_) * 1000000000 + (nsec_ - u.nsec_);
  if (ns > INT64_MAX) return kMaxDuration;
  if (ns < INT64_MIN) return kMinDuration;
  return Duration(static_cast<int64_t>(ns));
}

// Comparing seconds first is enough because nsec_ is never negative and stays below one second.
// The offset plays no part.
int Time::Compare(const Time& u) const {
  if (sec_ != u.sec_) return sec_ < u.sec_ ? -1 : 1;
  if (nsec_ != u.nsec_) return nsec_ < u.nsec_ ? -1 : 1;
  return 0;
}

Time Time::Truncate(Duration d) const {
  if (d <= Duration()) return *this;
  // Truncation is relative to the zero time, as the usual time libraries do.
  __int128 since = (static_cast<__int128>(sec_) - kZeroSec) * 1000000000 + nsec_;
  __int128 r = since % d.Nanoseconds();
  // The remainder is smaller in size than d, so it fits 64 bits again. Add keeps the offset.
  return Add(Duration(-static_cast<int64_t>(r)));
}

std::string Time::Format(int digits, bool trim) const {
  Civil c = ToCivil(sec_ + offset_);
  std::string out;
  out.reserve(36);
  Append4(out, c.year);
  out.push_back('-');
  Append2(out, c.month);
  out.push_back('-');
  Append2(out, c.day);
  out.push_back('T');
  Append2(out, c.hour);
  out.push_back(':');
  Append2(out, c.minute);
  out.push_back(':');
  Append2(out, c.second);
  if (digits > 0) {
    char frac[10];
    int v = nsec_;
    // Filled from the right so that leading zeros survive: 5 ns becomes "000000005". Fewer digits
    // then cut the text and do not round.
    for (int i = 8; i >= 0; --i) {
      frac[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    int n = digits > 9 ? 9 : digits;
    if (trim) {
      while (n > 0 && frac[n - 1] == '0') --n;
    }
    // Trimming may leave no digits, and then the point is left out as well.
    if (n > 0) {
      out.push_back('.');
      out.append(frac, static_cast<size_t>(n));
    }
  }
  if (offset_ == 0) {
    out.push_back('Z');
  } else {
    int off = offset_ / 60;
    out.push_back(off < 0 ? '-' : '+');
    // The sign is already written, so the division and remainder below work on a positive number:
    // -27000 s is 450 minutes, "07:30".
    if (off < 0) off = -off;
    Append2(out, off / 60);
    out.push_back(':');
    Append2(out, off % 60);
  }
  return out;
}

std::string Time::FormatRFC3339() const { return Format(0, false); }
std::string Time::FormatRFC3339Nano() const { return Format(9, true); }
std::string Time::FormatRFC3339Fixed(int digits) const { return Format(digits < 0 ? 0 : digits, false); }

std::string Time::String() const {
  std::string s = Format(9, true);
  // Turn "2006-01-02T15:04:05.5Z" into "2006-01-02 15:04:05.5 +0000 UTC"; a
  // year may have more than four digits or a sign.
  size_t t = s.find('T');
  s[t] = ' ';
  // Skips the nine characters of "T15:04:05", so that the hyphens of the date, or the sign of a
  // negative year, are not taken for the zone.
  size_t zone = s.find_first_of("Z+-", t + 9);
  s.resize(zone);
  int off = offset_ / 60;
  std::string z;
  z.push_back(off < 0 ? '-' : '+');
  if (off < 0) off = -off;
  Append2(z, off / 60);
  Append2(z, off % 60);
  s += ' ';
  s += z;
  s += ' ';
  s += offset_ == 0 ? std::string("UTC") : z;
  return s;
}

Result<Time> ParseRFC3339(std::string_view s) {
  // The part still unread. The helpers below take text off its front, so an error quotes the input
  // from the point where reading stopped.
  std::string_view v = s;
  auto cannot = [&](std::string_view elem) {
    return Error("parsing time " + TimeQuote(s) + " as " + TimeQuote(kRFC3339) + ": cannot parse " + TimeQuote(v) +
                 " as " + TimeQuote(elem));
  };
  auto range = [&](std::string_view what) { return Error("parsing time " + TimeQuote(s) + ": " + std::string(what) + " out of range"); };
  auto num2 = [&](int& out) {
    if (!IsDigit(v, 0) || !IsDigit(v, 1)) return false;
    out = (v[0] - '0') * 10 + (v[1] - '0');
    v.remove_prefix(2);
    return true;
  };
  auto lit = [&](char c) {
    if (v.empty() || v[0] != c) return false;
    v.remove_prefix(1);
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nsec = 0;
  if (v.size() < 4 || !IsDigit(v, 0) || !IsDigit(v, 1) || !IsDigit(v, 2) || !IsDigit(v, 3)) return cannot("2006");
  year = (v[0] - '0') * 1000 + (v[1] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
  v.remove_prefix(4);
  if (!lit('-')) return cannot("-");
  if (!num2(month)) return cannot("01");
  if (month < 1 || month > 12) return range("month");
  if (!lit('-')) return cannot("-");
  if (!num2(day)) return cannot("02");
  // Only a first bound. The length of the month is checked after the whole text has been read, so
  // a syntax error further on is reported before a 30 February.
  if (day > 31) return range("day");
  if (!lit('T')) return cannot("T");
  if (!num2(hour)) return cannot("15");
  if (hour > 23) return range("hour");
  if (!lit(':')) return cannot(":");
  if (!num2(minute)) return cannot("04");
  if (minute > 59) return range("minute");
  if (!lit(':')) return cannot(":");
  if (!num2(second)) return cannot("05");
  if (second > 59) return range("second");
  // A point with no digit after it is left in place and then fails as a zone: "05.Z" cannot be
  // parsed as "Z07:00".
  if (v.size() >= 2 && (v[0] == '.' || v[0] == ',') && IsDigit(v, 1)) {
    size_t n = 1;
    int scale = 100000000;
    while (IsDigit(v, n)) {
      // After nine digits scale has dropped to 0, and further digits are read but add nothing.
      if (scale > 0) {
        nsec += (v[n] - '0') * scale;
        scale /= 10;
      }
      ++n;
    }
    v.remove_prefix(n);
  }
  int offset = 0;
  if (!v.empty() && v[0] == 'Z') {
    v.remove_prefix(1);
  } else {
    // The length test stands first because the tests after it index up to v[5].
    if (v.size() < 6 || v[3] != ':' || (v[0] != '+' && v[0] != '-') || !IsDigit(v, 1) || !IsDigit(v, 2) ||
        !IsDigit(v, 4) || !IsDigit(v, 5)) {
      return cannot("Z07:00");
    }
    int hh = (v[1] - '0') * 10 + (v[2] - '0');
    int mm = (v[4] - '0') * 10 + (v[5] - '0');
    if (hh > 24) return range("time zone offset hour");
    if (mm > 60) return range("time zone offset minute");
    offset = (hh * 60 + mm) * 60;
    if (v[0] == '-') offset = -offset;
    v.remove_prefix(6);
  }
  if (!v.empty()) return Error("parsing time " + TimeQuote(s) + ": extra text: " + TimeQuote(v));
  if (day < 1 || day > DaysIn(month, year)) return Error("parsing time " + TimeQuote(s) + ": day out of range");
  // The fields are within their ranges by now, so Date carries nothing over.
  return Time::Date(year, month, day, hour, minute, second, nsec, offset);
}

void BaseFormatValue(FormatState& st, const Time& t) { st.FormatStringer(t.String()); }

std::string FormatLocal(const Time& t, const char* layout) {
  time_t secs = static_cast<time_t>(t.Unix());
  struct tm tm;
  localtime_r(&secs, &tm);
  char buf[128];
  // strftime returns 0 when the text does not fit the buffer, and the result is then an empty
  // string.
  size_t n = strftime(buf, sizeof buf, layout, &tm);
  return std::string(buf, n);
}

// The instance is built on the first call, and the language makes that safe when several threads
// call at once.
Clock& RealClock() {
  static RealClockImpl clock;
  return clock;
}

FakeClock::FakeClock() : now_(Time::Date(2024, 1, 1, 0, 0, 0)) {}
FakeClock::FakeClock(Time start) : now_(start) {}

Time FakeClock::Now() {
  std::lock_guard<std::mutex> l(mu_);
  return now_;
}

Duration FakeClock::Monotonic() {
  std::lock_guard<std::mutex> l(mu_);
  return mono_;
}

// A zero or negative sleep is still counted but moves nothing. Otherwise wall time and monotonic
// time advance together.
void FakeClock::Sleep(Duration d) {
  std::lock_guard<std::mutex> l(mu_);
  ++sleeps_;
  if (d <= Duration()) return;
  slept_ += d;
  now_ = now_.Add(d);
  mono_ += d;
}

bool FakeClock::WaitFor(std::condition_variable&, std::unique_lock<std::mutex>& lock, Duration d,
                        const std::function<bool()>& stop) {
  if (stop()) return true;
  // The caller's lock is released during the sleep, as a real wait would do, so other threads can
  // change the state that the second stop() looks at.
  lock.unlock();
  Sleep(d);
  lock.lock();
  return stop();
}

// Moves both readings but leaves the sleep count and total alone.
void FakeClock::Advance(Duration d) {
  std::lock_guard<std::mutex> l(mu_);
  now_ = now_.Add(d);
  mono_ += d;
}

void FakeClock::Set(Time t) {
  std::lock_guard<std::mutex> l(mu_);
  // Must run before now_ is replaced, since it needs the old value. Setting the time back leaves
  // the monotonic reading where it was.
  if (t.After(now_)) mono_ += t.Sub(now_);
  now_ = t;
}

int FakeClock::SleepCount() {
  std::lock_guard<std::mutex> l(mu_);
  return sleeps_;
}

Duration FakeClock::TotalSlept() {
  std::lock_guard<std::mutex> l(mu_);
  return slept_;
}

}  // namespace base
