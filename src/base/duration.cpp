/*
 * Prints, rounds and parses nanosecond counts. String fills a buffer from its end backwards,
 * smallest unit first, with FmtFrac taking off the fraction and FmtInt writing the whole part.
 * ParseDuration goes left to right, adding up number and unit pairs in an unsigned total and
 * applying the sign last. Both work on unsigned magnitudes because the smallest duration, -2^63,
 * has no positive int64_t counterpart.
 */
#include "base/duration.h"

namespace base {

namespace {

// Writes the fraction v / 10^prec right to left, omitting trailing zeros and
// the point itself when the fraction is zero; returns the integer part.
uint64_t FmtFrac(char* buf, int& w, uint64_t v, int prec) {
  // Turns true at the first nonzero digit from the right. For 1500000000 with prec 9, eight zeros
  // are skipped, "5" and "." are written and 1 is returned.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return v;
}

// Writes backwards from w like FmtFrac; zero needs its own case because the loop would write
// nothing.
void FmtInt(char* buf, int& w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

Error Invalid(std::string_view orig) { return Error("time: invalid duration " + TimeQuote(orig)); }

}  // namespace

double Duration::Seconds() const {
  // Whole seconds and the remainder are converted separately, so a large count keeps more of its
  // fraction than one division of ns_ as a double would.
  int64_t sec = ns_ / Second.Nanoseconds();
  int64_t nsec = ns_ % Second.Nanoseconds();
  return static_cast<double>(sec) + static_cast<double>(nsec) / 1e9;
}

double Duration::Minutes() const {
  int64_t m = ns_ / Minute.Nanoseconds();
  int64_t nsec = ns_ % Minute.Nanoseconds();
  return static_cast<double>(m) + static_cast<double>(nsec) / (60 * 1e9);
}

std::string Duration::String() const {
  // The longest text, "-2562047h47m16.854775808s", takes 25 bytes.
  char buf[32];
  int w = sizeof buf;
  uint64_t u = static_cast<uint64_t>(ns_);
  bool neg = ns_ < 0;
  // Negating in unsigned arithmetic gives 2^63 for INT64_MIN, where -ns_ would overflow.
  if (neg) u = ~u + 1;
  if (u < static_cast<uint64_t>(Second.Nanoseconds())) {
    int prec = 0;
    buf[--w] = 's';
    // Reserves the byte before 's' for the unit prefix, or for the digit of "0s".
    --w;
    if (u == 0) {
      buf[w] = '0';
      return std::string(buf + w, sizeof buf - static_cast<size_t>(w));
    } else if (u < static_cast<uint64_t>(Microsecond.Nanoseconds())) {
      prec = 0;
      buf[w] = 'n';
    } else if (u < static_cast<uint64_t>(Millisecond.Nanoseconds())) {
      prec = 3;
      --w;  // U+00B5 is two bytes
      buf[w] = '\xC2';
      buf[w + 1] = '\xB5';
    } else {
      prec = 6;
      buf[w] = 'm';
    }
    u = FmtFrac(buf, w, u, prec);
    FmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    // Leaves whole seconds in u, and each division by 60 below moves up a unit. Hours are not
    // reduced further, so 72 hours print as "72h0m0s".
    u = FmtFrac(buf, w, u, 9);
    FmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      FmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        FmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - static_cast<size_t>(w));
}

Duration Duration::Truncate(Duration m) const {
  if (m.ns_ <= 0) return *this;
  return Duration(ns_ - ns_ % m.ns_);
}

Duration Duration::Round(Duration m) const {
  if (m.ns_ <= 0) return *this;
  int64_t r = ns_ % m.ns_;
  auto less_than_half = [](int64_t x, int64_t y) {
    // Doubling as unsigned cannot overflow, since x is below 2^63.
    return static_cast<uint64_t>(x) + static_cast<uint64_t>(x) < static_cast<uint64_t>(y);
  };
  int64_t d1;
  if (ns_ < 0) {
    // The remainder takes the sign of ns_, so it is made positive for the comparison.
    r = -r;
    if (less_than_half(r, m.ns_)) return Duration(ns_ + r);
    if (!__builtin_sub_overflow(ns_, m.ns_ - r, &d1)) return Duration(d1);
    return kMinDuration;
  }
  if (less_than_half(r, m.ns_)) return Duration(ns_ - r);
  // 30.918 s rounded to a second has r = 918 ms, so 82 ms are added to give 31 s. Near the ends of
  // the range the step away from zero can overflow, and the result is then clamped.
  if (!__builtin_add_overflow(ns_, m.ns_ - r, &d1)) return Duration(d1);
  return kMaxDuration;
}

Duration Duration::Abs() const {
  if (ns_ >= 0) return *this;
  if (ns_ == INT64_MIN) return kMaxDuration;
  return Duration(-ns_);
}

std::string TimeQuote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char ch : s) {
    // Where char is signed, the cast keeps bytes from 0x80 up positive, so c >> 4 stays a valid
    // index into kHex.
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < ' ') {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

Result<Duration> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  uint64_t d = 0;
  bool neg = false;
  // 2^63 is one more than the largest positive count, and is allowed until the sign is applied so
  // that the smallest duration can be parsed.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit, with or without a sign.
  if (s == "0") return Duration();
  if (s.empty()) return Invalid(orig);
  while (!s.empty()) {
    uint64_t v = 0, f = 0;
    double scale = 1;
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return Invalid(orig);
    // Integer part.
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Checked before multiplying, so v * 10 cannot wrap.
      if (v > kLimit / 10) return Invalid(orig);
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return Invalid(orig);
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction: digits past 63 bits of precision are skipped.
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
        // Surplus digits are still consumed but change neither f nor scale, so f / scale stays the
        // fraction, only cut short.
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // Accepts "1.s" and ".5s" but not ".s", which has no digit on either side.
    if (!pre && !post) return Invalid(orig);
    // Unit.
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && !(s[k] >= '0' && s[k] <= '9')) ++k;
    if (k == 0) return Error("time: missing unit in duration " + TimeQuote(orig));
    std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit;
    if (u == "ns") {
      unit = 1;
    } else if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") {
      unit = 1000;
    } else if (u == "ms") {
      unit = 1000000;
    } else if (u == "s") {
      unit = 1000000000;
    } else if (u == "m") {
      unit = 60000000000ULL;
    } else if (u == "h") {
      unit = 3600000000000ULL;
    } else {
      return Error("time: unknown unit " + TimeQuote(u) + " in duration " + TimeQuote(orig));
    }
    // Dividing the limit avoids overflow in the product: for hours the quotient is 2562047, so
    // "3000000h" is refused.
    if (v > kLimit / unit) return Invalid(orig);
    v *= unit;
    if (f > 0) {
      // For ".5s", f is 5 and scale is 10, which adds 5 * (1e9 / 10) = 500000000 ns.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return Invalid(orig);
    }
    d += v;
    if (d > kLimit) return Invalid(orig);
  }
  // Negates as unsigned, so a total of 2^63 becomes INT64_MIN.
  if (neg) return Duration(static_cast<int64_t>(~d + 1));
  if (d > kLimit - 1) return Invalid(orig);
  return Duration(static_cast<int64_t>(d));
}

void BaseFormatValue(FormatState& st, const Duration& d) {
  if (!st.erroring()) {
    switch (st.verb()) {
      case 'v':
      case 's':
      case 'x':
      case 'X':
      case 'q': st.FormatStringer(d.String()); return;
      default: break;
    }
  }
  // Other verbs, and values printed inside a format error, show the plain nanosecond count.
  st.FormatInt(d.Nanoseconds());
}

}  // namespace base
