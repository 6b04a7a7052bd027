// Durations: a signed count of nanoseconds, printed and parsed as "1h30m",
// "1.5s", "250ms".
//
//   base::Duration d = 30 * base::Minute;
//   d.String();                                   // "30m0s"
//   base::Result<base::Duration> p = base::ParseDuration("1h15m30.5s");
//
// Sprintf prints a Duration with %v/%s as its String() and with %d as its
// count of nanoseconds; %T gives "time.Duration".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/result.h"

namespace base {

class Duration {
 public:
  constexpr Duration() = default;
  constexpr explicit Duration(int64_t nanoseconds) : ns_(nanoseconds) {}

  constexpr int64_t Nanoseconds() const { return ns_; }
  constexpr int64_t Milliseconds() const { return ns_ / 1000000; }
  double Seconds() const;
  double Minutes() const;

  // "72h3m0.5s", "1.5s", "1ms", "0s": the largest units first, the
  // fraction of the smallest without trailing zeros.
  std::string String() const;
  // Rounded toward zero (Truncate) or half away from zero (Round) to a
  // multiple of m; m <= 0 returns the duration unchanged.
  Duration Truncate(Duration m) const;
  Duration Round(Duration m) const;
  // The absolute value (the largest duration for the smallest one).
  Duration Abs() const;

  constexpr Duration operator-() const { return Duration(-ns_); }
  constexpr Duration operator+(Duration o) const { return Duration(ns_ + o.ns_); }
  constexpr Duration operator-(Duration o) const { return Duration(ns_ - o.ns_); }
  constexpr Duration operator*(int64_t k) const { return Duration(ns_ * k); }
  constexpr Duration operator/(int64_t k) const { return Duration(ns_ / k); }
  constexpr int64_t operator/(Duration o) const { return ns_ / o.ns_; }
  constexpr Duration operator%(Duration o) const { return Duration(ns_ % o.ns_); }
  Duration& operator+=(Duration o) { ns_ += o.ns_; return *this; }
  Duration& operator-=(Duration o) { ns_ -= o.ns_; return *this; }
  constexpr auto operator<=>(const Duration&) const = default;

 private:
  int64_t ns_ = 0;
};

constexpr Duration operator*(int64_t k, Duration d) { return d * k; }

inline constexpr Duration Nanosecond{1};
inline constexpr Duration Microsecond{1000};
inline constexpr Duration Millisecond{1000 * 1000};
inline constexpr Duration Second{1000 * 1000 * 1000};
inline constexpr Duration Minute{60LL * 1000 * 1000 * 1000};
inline constexpr Duration Hour{3600LL * 1000 * 1000 * 1000};
inline constexpr Duration kMaxDuration{INT64_MAX};
inline constexpr Duration kMinDuration{INT64_MIN};

// Parses a sequence of decimal numbers, each with an optional fraction and a
// unit ("ns", "us", "µs", "μs", "ms", "s", "m", "h"), with an optional sign:
// "300ms", "-1.5h", "2h45m". Errors read "time: invalid duration \"x\"",
// "time: missing unit in duration \"1\"", "time: unknown unit \"d\" in
// duration \"1d\"".
Result<Duration> ParseDuration(std::string_view s);

// Quotes as the time functions do in their messages: ASCII controls and
// every non-ASCII byte as \xNN, '"' and '\' escaped.
std::string TimeQuote(std::string_view s);

void BaseFormatValue(FormatState& st, const Duration& d);
inline std::string_view BaseTypeName(const Duration*) { return "time.Duration"; }

}  // namespace base
