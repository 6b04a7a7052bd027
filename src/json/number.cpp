#include "json/number.h"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace json::internal {

namespace {

// True when the literal's magnitude is below 1 (so an out-of-range result is
// an underflow, not an overflow).
bool BelowOne(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') i++;
  // Decimal position of the first non-zero digit: p means 10^p.
  int64_t pos = 0;
  bool found = false;
  int64_t int_digits = 0;
  for (; i < n && s[i] >= '0' && s[i] <= '9'; i++) {
    if (!found && s[i] != '0') found = true;
    if (found) int_digits++;
  }
  if (found) pos = int_digits - 1;
  if (i < n && s[i] == '.') {
    i++;
    int64_t zeros = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; i++) {
      if (!found) {
        if (s[i] == '0') {
          zeros++;
        } else {
          found = true;
          pos = -(zeros + 1);
        }
      }
    }
  }
  int64_t exp = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    bool neg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    for (; i < n && s[i] >= '0' && s[i] <= '9'; i++) {
      if (exp < 1000000000) exp = exp * 10 + (s[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return pos + exp < 0;
}

}  // namespace

namespace {

// Exact for a mantissa below 2^53 and a power of ten up to 1e22: both are
// exact doubles, and one correctly rounded operation gives the nearest value.
bool FastPath(std::string_view s, double& out) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  size_t i = 0, n = s.size();
  bool neg = false;
  if (i < n && s[i] == '-') {
    neg = true;
    i++;
  }
  uint64_t m = 0;
  int digits = 0, exp10 = 0;
  for (; i < n && s[i] >= '0' && s[i] <= '9'; i++) {
    if (digits > 0 || s[i] != '0') digits++;
    if (digits > 18) return false;
    m = m * 10 + static_cast<uint64_t>(s[i] - '0');
  }
  if (i < n && s[i] == '.') {
    for (i++; i < n && s[i] >= '0' && s[i] <= '9'; i++) {
      if (digits > 0 || s[i] != '0') digits++;
      if (digits > 18) return false;
      m = m * 10 + static_cast<uint64_t>(s[i] - '0');
      exp10--;
    }
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    bool eneg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) eneg = s[i++] == '-';
    int e = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; i++) {
      if (e > 1000) return false;
      e = e * 10 + (s[i] - '0');
    }
    exp10 += eneg ? -e : e;
  }
  if (i != n || m > (uint64_t{1} << 53) || exp10 < -22 || exp10 > 22) return false;
  double d = static_cast<double>(m);
  d = exp10 < 0 ? d / kPow10[-exp10] : d * kPow10[exp10];
  out = neg ? -d : d;
  return true;
}

}  // namespace

bool ParseFloat64(std::string_view s, double& out) {
  if (FastPath(s, out)) return true;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  if (r.ec == std::errc()) return true;
  if (r.ec == std::errc::result_out_of_range && BelowOne(s)) {
    out = (!s.empty() && s[0] == '-') ? -0.0 : 0.0;
    return true;
  }
  return false;
}

}  // namespace json::internal
