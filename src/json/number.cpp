#include "json/number.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "json/scan_tables.h"

namespace json::internal {

namespace {

// A number literal as w * 10^q with its sign; w holds at most 19 significant
// digits.
struct Literal {
  bool neg = false;
  uint64_t w = 0;
  int64_t q = 0;
};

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

namespace {

// What the number grammar reads of a literal, for its conversion: the digits
// of int and frac as one integer (wrapping past the 19th) and their counts,
// and the exponent, kept from growing past 10^10.
struct Float64Parts {
  uint64_t w = 0;
  size_t int_digits = 0, frac_digits = 0;
  int64_t exp = 0;
  bool neg = false, exp_neg = false, has_exp = false;

  void Minus() { neg = true; }
  void Digit(uint8_t c) { w = w * 10 + static_cast<uint64_t>(c - '0'); }
  void Integer(size_t n) { int_digits = n; }
  void Fraction(size_t n) { frac_digits = n; }
  void Exponent(bool negative) {
    exp_neg = negative;
    has_exp = true;
  }
  void ExpDigit(uint8_t c) {
    if (exp < 1000000000) exp = exp * 10 + (c - '0');
  }
};

// The literal's value by the library's conversion, for what the fast paths
// leave; false beyond the float64 range. `lit` is the literal, read into
// `parts`.
bool Exact(std::string_view lit, const Float64Parts& parts, double& out) {
  auto r = std::from_chars(lit.data(), lit.data() + lit.size(), out);
  if (r.ec == std::errc()) return true;
  if (r.ec != std::errc::result_out_of_range) return false;
  // Beyond the range: an underflow, to (signed) zero, when the magnitude is
  // below 1. The int digits start with a non-zero one unless int is "0".
  std::string_view digits = lit.substr(parts.neg ? 1 : 0);
  int64_t first;  // the power of ten of the first non-zero digit
  if (digits[0] != '0') {
    first = static_cast<int64_t>(parts.int_digits) - 1;
  } else {
    size_t zeros = parts.frac_digits == 0 ? 0 : std::min(digits.find_first_not_of('0', 2), digits.size()) - 2;
    first = -static_cast<int64_t>(zeros) - 1;
  }
  if (first + (parts.exp_neg ? -parts.exp : parts.exp) >= 0) return false;
  out = parts.neg ? -0.0 : 0.0;
  return true;
}

// Convert for what its fast paths leave: more than 19 digits (but the whole
// numbers below 2^64), and values the fast paths cannot tell. It reads the literal again, so that the scans keep
// their parts in registers: parts whose address escaped might alias the
// text's bytes.
[[gnu::noinline]] bool ConvertRest(std::string_view lit, double& out) {
  Float64Parts parts;
  const auto* p = reinterpret_cast<const uint8_t*>(lit.data());
  ScanNumberParts(p, p + lit.size(), parts);
  size_t digits = parts.int_digits + parts.frac_digits;
  if (digits <= 19 || (parts.frac_digits == 0 && !parts.has_exp)) return Exact(lit, parts, out);
  // The zeros that lead "0.000..." add nothing to w: only the significant
  // digits count.
  std::string_view mantissa = lit.substr(parts.neg ? 1 : 0, digits + (parts.frac_digits > 0));
  if (mantissa[0] == '0') {
    size_t lead = std::min(mantissa.find_first_not_of('0', 2), mantissa.size());
    digits -= lead - 1;
  }
  Literal l{parts.neg, parts.w, -static_cast<int64_t>(parts.frac_digits) + (parts.exp_neg ? -parts.exp : parts.exp)};
  return (digits <= 19 && (FastPath(l, out) || EiselLemire(l, out))) || Exact(lit, parts, out);
}

// The nearest float64 to the literal `lit` read into `parts`; false beyond
// the float64 range.
[[gnu::always_inline]] inline bool Convert(std::string_view lit, const Float64Parts& parts, double& out) {
  size_t digits = parts.int_digits + parts.frac_digits;
  if (digits <= 19) {
    Literal l{parts.neg, parts.w, -static_cast<int64_t>(parts.frac_digits) + (parts.exp_neg ? -parts.exp : parts.exp)};
    if (FastPath(l, out) || EiselLemire(l, out)) return true;
  } else if (digits == 20 && parts.frac_digits == 0 && !parts.has_exp &&
             std::memcmp(lit.data() + parts.neg, "18446744073709551615", 20) <= 0) {
    // A whole number below 2^64, held in w, converts exactly by the
    // processor's rounding.
    out = parts.neg ? -static_cast<double>(parts.w) : static_cast<double>(parts.w);
    return true;
  }
  return ConvertRest(lit, out);
}

}  // namespace

bool ParseFloat64(std::string_view s, double& out) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto* end = p + s.size();
  Float64Parts parts;
  if (!s.empty() && ScanNumberParts(p, end, parts) == end) return Convert(s, parts, out);
  // Not a JSON literal: the library's reading.
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

const uint8_t* ScanFloat64(const uint8_t* p, const uint8_t* end, double& out, bool& in_range) {
  Float64Parts parts;
  const uint8_t* q = ScanNumberParts(p, end, parts);
  if (q == nullptr) return nullptr;
  in_range = Convert(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p)), parts, out);
  return q;
}

}  // namespace json::internal
