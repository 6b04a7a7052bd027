#include "json/number.h"

#include <charconv>
#include <cstdint>
#include <cstring>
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

// A number literal as w * 10^q with its sign; w holds at most 19 significant
// digits (false beyond, and for text that is not a whole literal).
struct Literal {
  bool neg = false;
  uint64_t w = 0;
  int64_t q = 0;
  // More digits than 19, but a whole number below 2^64 held exactly in w,
  // whose conversion to double the processor rounds correctly.
  bool whole = false;
};

bool Split(std::string_view s, Literal& l) {
  // Locals, not l's members: a store through l could alias the text's bytes
  // and would keep every digit out of registers.
  const char* p = s.data();
  const char* end = p + s.size();
  bool neg = p < end && *p == '-';
  if (neg) p++;
  uint64_t w = 0;
  int64_t q = 0;
  int digits = 0;
  bool exact = true;
  for (; p < end && *p >= '0' && *p <= '9'; p++) {
    if (digits > 0 || *p != '0') digits++;
    exact = exact && !__builtin_mul_overflow(w, 10, &w) && !__builtin_add_overflow(w, *p - '0', &w);
  }
  if (digits > 19 && exact && p == end) {
    l = {neg, w, 0, true};
    return true;
  }
  if (p < end && *p == '.') {
    for (p++; p < end && *p >= '0' && *p <= '9'; p++) {
      if (digits > 0 || *p != '0') digits++;
      w = w * 10 + static_cast<uint64_t>(*p - '0');
      q--;
    }
  }
  if (digits > 19) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    p++;
    bool eneg = false;
    if (p < end && (*p == '+' || *p == '-')) eneg = *p++ == '-';
    int64_t e = 0;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
      if (e < 100000) e = e * 10 + (*p - '0');
    }
    q += eneg ? -e : e;
  }
  l = {neg, w, q, false};
  return p == end;
}

// Exact for a mantissa below 2^53 and a power of ten up to 1e22: both are
// exact doubles, and one correctly rounded operation gives the nearest value.
inline bool FastPath(const Literal& l, double& out) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (l.w > (uint64_t{1} << 53) || l.q < -22 || l.q > 22) return false;
  double d = static_cast<double>(l.w);
  d = l.q < 0 ? d / kPow10[-l.q] : d * kPow10[l.q];
  out = l.neg ? -d : d;
  return true;
}

// 5^q for q in [kSmallestPow5, kLargestPow5], normalized to 128 bits.
constexpr int kSmallestPow5 = -342, kLargestPow5 = 308;
struct U128 {
  uint64_t hi, lo;
};
constexpr U128 kPow5[] = {
#include "json/pow5_table.inc"
};
static_assert(sizeof kPow5 / sizeof kPow5[0] == kLargestPow5 - kSmallestPow5 + 1);

U128 Multiply(uint64_t a, uint64_t b) {
  unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return {static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p)};
}

// The nearest float64 to w * 10^q (w below 10^19, not zero) by the Eisel-Lemire
// method: one or two 64x128-bit products against the power of five tell the
// 53 bits and the rounding, except in the rare cases where the truncated
// power leaves them undecided. False then, and for results that are not
// normal numbers (zero, subnormal, infinite): those take the exact path.
inline bool EiselLemire(const Literal& l, double& out) {
  uint64_t w = l.w;
  int64_t q = l.q;
  if (w == 0 || q < kSmallestPow5 || q > kLargestPow5) return false;
  int lz = __builtin_clzll(w);
  w <<= lz;
  const U128& pow5 = kPow5[q - kSmallestPow5];
  U128 first = Multiply(w, pow5.hi);
  constexpr uint64_t kPrecisionMask = 0xFFFFFFFFFFFFFFFFull >> 55;  // 52 bits, a rounding bit, a guard
  if ((first.hi & kPrecisionMask) == kPrecisionMask) {
    U128 second = Multiply(w, pow5.lo);
    first.lo += second.hi;
    if (second.hi > first.lo) first.hi++;
    if (first.lo == 0xFFFFFFFFFFFFFFFFull && (q < -27 || q > 55)) return false;
  }
  int upper = static_cast<int>(first.hi >> 63);
  int shift = upper + 64 - 52 - 3;
  uint64_t mantissa = first.hi >> shift;
  // floor(log2(10^q)) + 63, less the leading zeros, biased.
  int64_t power2 = ((152170 + 65536) * q >> 16) + 63 + upper - lz + 1023;
  if (power2 <= 0) return false;
  // Halfway between two floats: the truncated power cannot say which way, but
  // for these q the product is exact and ties go to even.
  if (first.lo <= 1 && q >= -4 && q <= 23 && (mantissa & 3) == 1 && (mantissa << shift) == first.hi) {
    mantissa &= ~uint64_t{1};
  }
  mantissa += mantissa & 1;
  mantissa >>= 1;
  if (mantissa >= uint64_t{2} << 52) {
    mantissa = uint64_t{1} << 52;
    power2++;
  }
  if (power2 >= 0x7FF) return false;
  mantissa &= ~(uint64_t{1} << 52);
  uint64_t bits = mantissa | static_cast<uint64_t>(power2) << 52 | (l.neg ? uint64_t{1} << 63 : 0);
  std::memcpy(&out, &bits, sizeof out);
  return true;
}

}  // namespace

bool ParseFloat64(std::string_view s, double& out) {
  Literal l;
  if (Split(s, l)) {
    if (l.whole) {
      out = l.neg ? -static_cast<double>(l.w) : static_cast<double>(l.w);
      return true;
    }
    if (FastPath(l, out) || EiselLemire(l, out)) return true;
  }
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  if (r.ec == std::errc()) return true;
  if (r.ec == std::errc::result_out_of_range && BelowOne(s)) {
    out = (!s.empty() && s[0] == '-') ? -0.0 : 0.0;
    return true;
  }
  return false;
}

const uint8_t* ScanFloat64(const uint8_t* p, const uint8_t* end, double& out, bool& in_range) {
  const uint8_t* start = p;
  in_range = true;
  bool neg = *p == '-';
  if (neg && ++p >= end) return nullptr;
  uint64_t w = 0;
  const uint8_t* digits_start = p;
  // A whole number below 2^64 converts exactly by the processor's rounding,
  // however many digits it has; `whole` tracks that w still holds it.
  bool whole = true;
  if (*p == '0') {
    p++;
  } else if (*p >= '1' && *p <= '9') {
    for (; p < end && *p >= '0' && *p <= '9' && p - digits_start < 19; p++) w = w * 10 + static_cast<uint64_t>(*p - '0');
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
      whole = whole && !__builtin_mul_overflow(w, 10, &w) && !__builtin_add_overflow(w, *p - '0', &w);
    }
  } else {
    return nullptr;
  }
  int64_t digits = p - digits_start;
  if (digits > 19 && whole && (p == end || (*p != '.' && *p != 'e' && *p != 'E'))) {
    out = neg ? -static_cast<double>(w) : static_cast<double>(w);
    return p;
  }
  // Digits past the 19th wrap w around; such literals take the general path.
  int64_t q = 0;
  if (p < end && *p == '.') {
    const uint8_t* frac = ++p;
    for (; p < end && *p >= '0' && *p <= '9'; p++) w = w * 10 + static_cast<uint64_t>(*p - '0');
    if (p == frac) return nullptr;
    q = frac - p;
    digits += p - frac;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    p++;
    bool eneg = false;
    if (p < end && (*p == '+' || *p == '-')) eneg = *p++ == '-';
    if (p >= end || *p < '0' || *p > '9') return nullptr;
    int64_t e = 0;
    for (; p < end && *p >= '0' && *p <= '9'; p++) {
      if (e < 100000) e = e * 10 + (*p - '0');
    }
    q += eneg ? -e : e;
  }
  // Leading zeros count as digits here, which only sends more literals to
  // the general path.
  if (digits <= 19) {
    Literal l{neg, w, q, false};
    if (FastPath(l, out) || EiselLemire(l, out)) return p;
  }
  in_range = ParseFloat64(std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(p - start)), out);
  return p;
}

}  // namespace json::internal
