/*
 * Converts civil dates to day counts from 1970-01-01 and writes a timestamp as RFC 3339 text,
 * which needs the inverse conversion. Both directions start the year on 1 March, so the leap day
 * comes last, and work in eras of 400 years, which are 146097 days each.
 */
#include "yaml/internal/text.h"

#include <cstdio>

namespace yaml::internal {

// Traced for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 584388 +
// 135080 - 719468 is 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::string FormatRFC3339(const Timestamp& t) {
  int64_t local = t.unix_seconds + t.offset_seconds;
  // Rounds down, not towards zero, so secs stays within 0 to 86399 before 1970: local -1 gives day
  // -1 and 86399, that is 23:59:59.
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t secs = local - days * 86400;
  // Civil date from days (inverse of DaysFromCivil).
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
                static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string out = buf;
  if (t.nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", t.nanos);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (t.offset_seconds == 0) {
    out += "Z";
  } else {
    int off = t.offset_seconds;
    char sign = off < 0 ? '-' : '+';
    // The sign is taken first because -1800 / 3600 is 0 and would lose it; this offset prints as
    // -00:30.
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

}  // namespace yaml::internal
