#include "kelvoro/quantity.h"

#include <cctype>
#include <string>
#include <string_view>

#include "kelvoro/platform.h"

namespace kelvoro::platform {
namespace {

using Wide = __int128;
constexpr Wide kLimit = Wide(1) << 100;  // far beyond int64, far below overflow

base::Error Bad(std::string_view text) {
  return base::Error("quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$': " +
                     std::string(text));
}

bool MulCapped(Wide& v, Wide by) {
  if (v != 0 && by > kLimit / v) return false;
  v *= by;
  return true;
}

}  // namespace

base::Result<int64_t> Bytes(const Quantity& q) {
  std::string_view s = q.value;
  if (s.empty()) return int64_t{0};
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Mantissa: digits with at most one point, kept as an integer and a scale.
  Wide num = 0;
  int frac = 0;
  bool point = false, digits = false;
  while (!s.empty() && (std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '.')) {
    if (s.front() == '.') {
      if (point) return Bad(q.value);
      point = true;
    } else {
      digits = true;
      if (num < kLimit) {
        num = num * 10 + (s.front() - '0');
        if (point) ++frac;
      } else if (!point) {
        return base::Error("quantity too large: " + q.value);
      }
    }
    s.remove_prefix(1);
  }
  if (!digits) return Bad(q.value);
  Wide mul = 1;  // numerator factor
  int pow10 = -frac;
  static constexpr struct {
    std::string_view suffix;
    int shift;   // binary: power of 2
    int pow10;   // decimal: power of 10
  } kSuffixes[] = {{"Ki", 10, 0}, {"Mi", 20, 0}, {"Gi", 30, 0}, {"Ti", 40, 0}, {"Pi", 50, 0}, {"Ei", 60, 0},
                   {"n", 0, -9},  {"u", 0, -6},  {"m", 0, -3},  {"k", 0, 3},   {"M", 0, 6},   {"G", 0, 9},
                   {"T", 0, 12},  {"P", 0, 15},  {"E", 0, 18}};
  bool matched = s.empty();
  for (const auto& x : kSuffixes) {
    if (!matched && s == x.suffix) {
      mul = Wide(1) << x.shift;
      pow10 += x.pow10;
      matched = true;
    }
  }
  if (!matched && (s.front() == 'e' || s.front() == 'E')) {
    std::string_view e = s.substr(1);
    bool eneg = false;
    if (!e.empty() && (e.front() == '+' || e.front() == '-')) {
      eneg = e.front() == '-';
      e.remove_prefix(1);
    }
    if (e.empty() || e.size() > 3) return Bad(q.value);
    int exp = 0;
    for (char c : e) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return Bad(q.value);
      exp = exp * 10 + (c - '0');
    }
    pow10 += eneg ? -exp : exp;
    matched = true;
  }
  if (!matched) return Bad(q.value);
  Wide value = num;
  if (!MulCapped(value, mul)) return base::Error("quantity too large: " + q.value);
  for (; pow10 > 0; --pow10) {
    if (!MulCapped(value, 10)) return base::Error("quantity too large: " + q.value);
  }
  Wide den = 1;
  for (; pow10 < 0; ++pow10) {
    if (den > kLimit) {  // so small a divisor leaves at most 1
      value = value != 0 ? 1 : 0;
      den = 1;
      break;
    }
    den *= 10;
  }
  // Round up: away from zero for a positive value, towards it for a negative one.
  Wide whole = value / den;
  if (!negative && value % den != 0) ++whole;
  if (negative) whole = -whole;
  if (whole > INT64_MAX || whole < INT64_MIN) return base::Error("quantity too large: " + q.value);
  return static_cast<int64_t>(whole);
}

}  // namespace kelvoro::platform
