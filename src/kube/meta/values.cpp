/*
 * Turns the text of a time, duration or quantity into its one canonical text. Times and durations
 * go through the base parsers and are formatted again. A quantity is first read by ReadQuantity
 * into a sign, a string of decimal digits and a power of ten, so no precision is lost;
 * CanonicalQuantity then rounds that to nano units and picks the suffix. No state is shared
 * between calls. QuantityJSON only strips the quotes and blanks before it takes the same path.
 */
#include "kube/meta/values.h"

#include <cstdint>
#include <optional>

#include "base/duration.h"
#include "base/strings.h"
#include "base/time.h"

namespace kube::meta {
namespace {

constexpr const char* kSuffixError = "unable to parse quantity's suffix";
constexpr const char* kNumericError = "unable to parse numeric part of quantity";

bool Digit(char c) { return c >= '0' && c <= '9'; }

using Form = ParsedQuantity::Form;

struct Suffix {
  Form form;
  int64_t exp;  // a power of 2 for a binary suffix, else of 10
};

// Known suffixes are tried first, so a lone "E" is 10^18 while "E3" is an exponent. The match is
// case-sensitive: "K" and "ki" are refused.
std::optional<Suffix> ReadSuffix(std::string_view s) {
  static constexpr struct {
    std::string_view text;
    Form form;
    int exp;
  } kKnown[] = {{"", Form::kDecimal, 0},  {"n", Form::kDecimal, -9}, {"u", Form::kDecimal, -6},
                {"m", Form::kDecimal, -3}, {"k", Form::kDecimal, 3},  {"M", Form::kDecimal, 6},
                {"G", Form::kDecimal, 9},  {"T", Form::kDecimal, 12}, {"P", Form::kDecimal, 15},
                {"E", Form::kDecimal, 18}, {"Ki", Form::kBinary, 10}, {"Mi", Form::kBinary, 20},
                {"Gi", Form::kBinary, 30}, {"Ti", Form::kBinary, 40}, {"Pi", Form::kBinary, 50},
                {"Ei", Form::kBinary, 60}};
  for (const auto& k : kKnown) {
    if (s == k.text) return Suffix{k.form, k.exp};
  }
  if (s.size() < 2 || (s[0] != 'e' && s[0] != 'E')) return std::nullopt;
  std::string_view e = s.substr(1);
  bool neg = e[0] == '-';
  if (e[0] == '-' || e[0] == '+') e.remove_prefix(1);
  if (e.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : e) {
    if (!Digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
    // Checked at each digit, so `v` cannot overflow however long the exponent is. The one extra
    // value let through is for -2147483648; its positive twin is refused below.
    if (v > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  v = neg ? -v : v;
  if (v > INT32_MAX) return std::nullopt;
  return Suffix{Form::kExponent, v};
}

// Decimal digits (most significant first) times `by` (at most 2^32).
void MulSmall(std::string& m, uint64_t by) {
  // Long multiplication from the last digit: "15" by 1024 leaves "60" with carry 153, which goes
  // in front to make "15360". An empty string stays empty, so zero stays zero.
  uint64_t carry = 0;
  for (size_t i = m.size(); i-- > 0;) {
    uint64_t x = static_cast<uint64_t>(m[i] - '0') * by + carry;
    m[i] = static_cast<char>('0' + x % 10);
    carry = x / 10;
  }
  std::string head;
  for (; carry != 0; carry /= 10) head.insert(head.begin(), static_cast<char>('0' + carry % 10));
  m.insert(0, head);
}

// Adds one to the digits: "129" becomes "130", and "99" grows to "100".
void Increment(std::string& m) {
  for (size_t i = m.size(); i-- > 0;) {
    if (m[i] != '9') {
      ++m[i];
      return;
    }
    m[i] = '0';
  }
  m.insert(m.begin(), '1');
}

std::string Sign(bool neg) { return neg ? "-" : ""; }

// ParseQuantity into a record of the caller, which the canonical reading
// keeps on its own stack.
base::Error ReadQuantity(std::string_view s, ParsedQuantity& q) {
  if (s.empty()) return base::Error(std::string(kQuantityFormatError));
  size_t pos = 0;
  q.negative = s[0] == '-';
  if (s[0] == '-' || s[0] == '+') pos = 1;
  const size_t whole_start = pos;
  while (pos < s.size() && Digit(s[pos])) ++pos;
  std::string_view whole = s.substr(whole_start, pos - whole_start), frac;
  if (pos < s.size() && s[pos] == '.') {
    const size_t frac_start = ++pos;
    while (pos < s.size() && Digit(s[pos])) ++pos;
    frac = s.substr(frac_start, pos - frac_start);
  }
  const size_t suffix_start = pos;
  while (pos < s.size() && std::string_view("eEinumkKMGTP").find(s[pos]) != std::string_view::npos) ++pos;
  if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) ++pos;
  while (pos < s.size() && Digit(s[pos])) ++pos;
  // "1.2.3" stops the scan at its second point and gets the format error, while "1Gi5" is scanned
  // to its end and fails on its suffix.
  if (pos != s.size()) return base::Error(std::string(kQuantityFormatError));
  std::optional<Suffix> suffix = ReadSuffix(s.substr(suffix_start));
  if (!suffix) return base::Error(kSuffixError);

  q.has_digits = !whole.empty() || !frac.empty();
  std::string& m = q.mantissa;
  m.reserve(whole.size() + frac.size());
  m.append(whole).append(frac);
  // For all zeros the search gives npos, which the min turns into the whole length, leaving the
  // mantissa empty.
  m.erase(0, std::min(m.find_first_not_of('0'), m.size()));
  q.exponent = -static_cast<int64_t>(frac.size());
  q.form = suffix->form;
  if (q.form == Form::kBinary) {
    // Multiplies in steps of at most 2^30 to keep within MulSmall's bound: "Ti" takes 2^30, then
    // 2^10.
    for (int64_t k = suffix->exp; k > 0; k -= 30) MulSmall(m, uint64_t{1} << std::min<int64_t>(k, 30));
  } else {
    q.exponent += suffix->exp;
  }
  return {};
}

}  // namespace

base::Result<std::string> CanonicalTime(std::string_view text) {
  base::Result<base::Time> t = base::ParseRFC3339(text);
  if (!t.ok()) return t.error();
  // Read without a fraction in UTC, the text is already the canonical one.
  if (text.size() == 20 && text[19] == 'Z') return std::string(text);
  base::Time utc = t->UTC();
  // The offset can move the instant into another year: 0000-01-01T00:00:00+01:00 falls in year -1.
  if (utc.Year() < 0 || utc.Year() > 9999) {
    return base::Error("parsing time " + base::TimeQuote(text) + ": year outside of range [0,9999] in UTC");
  }
  return utc.FormatRFC3339();
}

base::Result<std::string> CanonicalDuration(std::string_view text) {
  base::Result<base::Duration> d = base::ParseDuration(text);
  if (!d.ok()) return d.error();
  return d->String();
}

base::Result<ParsedQuantity> ParseQuantity(std::string_view s) {
  ParsedQuantity q;
  if (base::Error err = ReadQuantity(s, q)) return err;
  return q;
}

base::Result<std::string> CanonicalQuantity(std::string_view s) {
  ParsedQuantity q;
  if (base::Error err = ReadQuantity(s, q)) return err;
  // A text of no digits at all is zero, unless it must be rounded.
  if (!q.has_digits && q.exponent < -9) return base::Error(kNumericError);
  const bool neg = q.negative;
  std::string& m = q.mantissa;
  int64_t e = q.exponent;
  Form form = q.form;
  // Nano units at the finest; what is below rounds away from zero.
  if (e < -9) {
    const uint64_t cut = static_cast<uint64_t>(-9 - e);
    // The whole value is below one nano unit, so any nonzero digits become a single unit: "1e-100"
    // ends as 1e-9.
    if (cut >= m.size()) {
      m = m.empty() ? "" : "1";
    } else {
      // Any nonzero digit cut off rounds up: "1.0000000001" drops its last 1 and becomes
      // 1000000001 nano units.
      const bool rest = m.find_first_not_of('0', m.size() - cut) != std::string::npos;
      m.resize(m.size() - cut);
      if (rest) Increment(m);
      m.erase(0, std::min(m.find_first_not_of('0'), m.size()));
    }
    e = -9;
  }
  // Returned before the sign is used, so "-0" is written "0".
  if (m.empty()) return std::string("0");

  if (form == Form::kBinary) {
    using U128 = unsigned __int128;
    constexpr U128 kNano = 1000000000;
    constexpr U128 kMax = U128{INT64_MAX} * kNano;
    // At most 19 whole digits and 9 of fraction: below 10^28.
    U128 nanos = kMax;
    // The sum is the count of whole digits. With 20 or more the value is past the cap, so the
    // digits need not be read and `nanos` stays at kMax.
    if (static_cast<int64_t>(m.size()) + e <= 19) {
      nanos = 0;
      for (char c : m) nanos = nanos * 10 + static_cast<unsigned>(c - '0');
      for (int64_t i = 0; i < e + 9; ++i) nanos *= 10;
      if (nanos > kMax) nanos = kMax;
    }
    if (nanos >= 1024 * kNano && nanos % kNano == 0) {
      static constexpr const char* kBinary[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
      auto v = static_cast<uint64_t>(nanos / kNano);
      int k = 0;
      // Divides by 1024 while nothing is lost: 1.5Gi is 1610612736, which two divisions bring to
      // 1536, hence "1536Mi".
      for (; k < 6 && v % 1024 == 0; ++k) v /= 1024;
      return Sign(neg) + std::to_string(v) + kBinary[k];
    }
    form = Form::kDecimal;  // below 1024 or with a fraction
  }

  const size_t zeros = m.size() - 1 - m.find_last_not_of('0');
  m.resize(m.size() - zeros);
  e += static_cast<int64_t>(zeros);
  // The remainder of a negative `e` is negative in C++, so it is shifted into 0..2. "1.5" is 15
  // with e = -1: `down` is 2, giving 1500 with e = -3, or "1500m".
  const int64_t down = ((e % 3) + 3) % 3;
  m.append(static_cast<size_t>(down), '0');
  e -= down;
  if (form == Form::kExponent) {
    // Trailing zeros have moved into the exponent, so "1000e2147483647" arrives here with
    // 2147483649 and is refused.
    if (e > INT32_MAX) return base::Error(kSuffixError);
    return Sign(neg) + m + (e != 0 ? "e" + std::to_string(e) : "");
  }
  // Past the largest suffix the digits carry the rest; e grew past 18 only
  // by zeros the text had, so this is no longer than the text.
  if (e > 18) {
    m.append(static_cast<size_t>(e - 18), '0');
    e = 18;
  }
  static constexpr const char* kDecimal[] = {"n", "u", "m", "", "k", "M", "G", "T", "P", "E"};
  // Here `e` is a multiple of 3 from -9 to 18, so the index runs from 0 to 9; -3 gives 2, "m".
  return Sign(neg) + m + kDecimal[(e + 9) / 3];
}

base::Result<std::string> QuantityJSON(std::string_view literal) {
  // Blanks are trimmed after the quotes are gone, so those inside the string are dropped as well.
  if (literal.size() >= 2 && literal.front() == '"' && literal.back() == '"') {
    literal = literal.substr(1, literal.size() - 2);
  }
  return CanonicalQuantity(base::TrimSpace(literal));
}

}  // namespace kube::meta
