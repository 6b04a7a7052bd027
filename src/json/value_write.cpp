// Writing Values as JSON text, string escaping and float formatting.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/digit_pairs.h"
#include "base/format.h"
#include "base/utf8.h"
#include "json/scan_tables.h"
#include "json/value.h"
#include "json/value_internal.h"

namespace json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

struct SafeTables {
  bool plain[256];
  bool html[256];
};

// Bytes below 0x80 copied as they are; `html` additionally excludes < > &.
constexpr SafeTables MakeSafeTables() {
  SafeTables t{};
  for (int i = 0; i < 256; i++) {
    t.plain[i] = i >= 0x20 && i < 0x80 && i != '"' && i != '\\';
    t.html[i] = t.plain[i] && i != '<' && i != '>' && i != '&';
  }
  return t;
}
constexpr SafeTables kSafe = MakeSafeTables();

#if defined(__SSE2__)
// Bit i is set when byte i of the block must be escaped or checked as UTF-8.
inline unsigned UnsafeMask(__m128i v, bool html) {
  const __m128i ctl = _mm_set1_epi8(0x1F);
  __m128i bad = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl),
                             _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  if (html) {
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('&')))));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(bad) | _mm_movemask_epi8(v));
}
#endif

}  // namespace

void AppendQuoted(std::string& dst, std::string_view s, bool escape_html) {
  const bool* safe = escape_html ? kSafe.html : kSafe.plain;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto* end = p + s.size();
  dst += '"';
  const uint8_t* run = p;
  while (p < end) {
#if defined(__SSE2__)
    // Skip 16 safe bytes at a time.
    while (end - p >= 16) {
      unsigned mask = UnsafeMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), escape_html);
      if (mask != 0) {
        p += __builtin_ctz(mask);
        break;
      }
      p += 16;
    }
    if (p >= end) break;
#endif
    uint8_t c = *p;
    if (safe[c]) {
      p++;
      continue;
    }
    if (c < 0x80) {
      dst.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
      switch (c) {
        case '"': dst += "\\\""; break;
        case '\\': dst += "\\\\"; break;
        case '\n': dst += "\\n"; break;
        case '\r': dst += "\\r"; break;
        case '\t': dst += "\\t"; break;
        default:
          dst += "\\u00";
          dst += kHex[c >> 4];
          dst += kHex[c & 0xF];
      }
      run = ++p;
      continue;
    }
    int n = base::RuneSeqLen(p, static_cast<size_t>(end - p));
    if (n == 0) {
      dst.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
      dst += "\\ufffd";
      run = ++p;
      continue;
    }
    // Line and paragraph separators, C1 controls and bidirectional controls
    // are escaped, so the text is safe to show on a terminal.
    if (c == 0xC2 || c == 0xD8 || c == 0xE2) {
      char32_t r = base::DecodeRune(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n))).rune;
      if (r == 0x2028 || r == 0x2029 || base::IsC1Control(r) || base::IsBidiControl(r)) {
        dst.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        dst += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) dst += kHex[(r >> shift) & 0xF];
        p += n;
        run = p;
        continue;
      }
    }
    p += n;
  }
  dst.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
  dst += '"';
}

namespace {

// Exactly 8 digits of v < 10^8, leading zeros included.
inline void Eight(char* o, uint32_t v) {
  const uint32_t hi = v / 10000, lo = v % 10000;
  base::PutDigitPair(o, hi / 100);
  base::PutDigitPair(o + 2, hi % 100);
  base::PutDigitPair(o + 4, lo / 100);
  base::PutDigitPair(o + 6, lo % 100);
}

// The digits of v < 10^8 without leading zeros. The 64-bit values are cut
// into such pieces so that the digit arithmetic stays in 32 bits.
inline char* UpToEight(char* o, uint32_t v) {
  const int n = v < 10000 ? (v < 100 ? (v < 10 ? 1 : 2) : (v < 1000 ? 3 : 4))
                          : (v < 1000000 ? (v < 100000 ? 5 : 6) : (v < 10000000 ? 7 : 8));
  char* p = o + n;
  while (v >= 100) {
    p -= 2;
    base::PutDigitPair(p, v % 100);
    v /= 100;
  }
  if (v >= 10) {
    base::PutDigitPair(o, v);
  } else {
    *o = static_cast<char>('0' + v);
  }
  return o + n;
}

inline char* Digits(char* o, uint64_t v) {
  if (v < 100000000) return UpToEight(o, static_cast<uint32_t>(v));
  const uint64_t hi = v / 100000000;
  const auto lo = static_cast<uint32_t>(v % 100000000);
  if (hi < 100000000) {
    o = UpToEight(o, static_cast<uint32_t>(hi));
  } else {
    o = UpToEight(o, static_cast<uint32_t>(hi / 100000000));
    Eight(o, static_cast<uint32_t>(hi % 100000000));
    o += 8;
  }
  Eight(o, lo);
  return o + 8;
}

// The shortest decimal of a float64 with few digits, without the general
// conversion: for the first k at which the nearest multiple m * 10^-k reads
// back as v, those digits. m and 10^k are exact doubles, so m / 10^k is the
// correctly rounded reading of that decimal; no decimal with fewer places
// reads back as v because none nearer did at a smaller k. Powers of two are
// left out (their rounding interval is lopsided, and a farther multiple may
// read back where the nearest does not), as are products close to a tie.
// Returns the end of the text, or nullptr when v is not such a number.
char* ShortDecimal(char* o, double v) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  double a = std::fabs(v);
  if (!(a >= 1e-6 && a < 1e15)) return nullptr;
  uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  if ((bits & ((uint64_t{1} << 52) - 1)) == 0) return nullptr;
  for (int k = 1; k <= 22; k++) {
    double scaled = a * kPow10[k];
    // Below 2^40 the product's own rounding error is under 2^-13, so m is
    // the nearest multiple of the exact product as well.
    if (scaled >= 1099511627776.0) return nullptr;
    // Rounding half up here is as good as to even: near-ties bail out below.
    double m = static_cast<double>(static_cast<int64_t>(scaled + 0.5));
    if (std::fabs(scaled - m) > 0.49) return nullptr;
    if (m / kPow10[k] != a) continue;
    // m has at most 13 digits: the copies below are of a fixed 16 bytes, the
    // bytes past the text left for the caller to write over.
    char digits[32];
    int nd = static_cast<int>(Digits(digits, static_cast<uint64_t>(m)) - digits);
    if (v < 0) *o++ = '-';
    if (nd <= k) {
      std::memset(o, '0', 24);
      o[1] = '.';
      std::memcpy(o + 2 + k - nd, digits, 16);
      return o + 2 + k;
    }
    std::memcpy(o, digits, 16);
    o[nd - k] = '.';
    std::memcpy(o + nd - k + 1, digits + nd - k, 16);
    return o + nd + 1;
  }
  return nullptr;
}

// The shortest decimal of an integral float64 from 2^53 up to 2^64, in
// integer arithmetic: the multiple of the largest power of ten inside the
// value's rounding interval, the nearest such one (ties to an even digit).
// Digits the shortest form leaves out are written as zeros.
char* LargeWhole(char* o, double v) {
  static constexpr uint64_t kPow10[] = {1,           10,           100,           1000,           10000,
                                        100000,      1000000,      10000000,      100000000,      1000000000,
                                        10000000000, 100000000000, 1000000000000, 10000000000000, 100000000000000,
                                        1000000000000000, 10000000000000000, 100000000000000000,
                                        1000000000000000000, 10000000000000000000ull};
  double a = std::fabs(v);
  uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  const int e = static_cast<int>(bits >> 52) - 1075;  // a = (2^52 + mantissa) * 2^e, e in 1..11
  const auto whole = static_cast<uint64_t>(a);
  // Values that read back as `whole`: half an ulp on either side (a quarter
  // below a power of two), the ends included when the mantissa is even.
  // (At 2^53 that quarter is below 1: no integer under it reads back.)
  const int below = e - (mantissa == 0 ? 2 : 1);
  uint64_t lo = below < 0 ? whole : whole - (uint64_t{1} << below);
  uint64_t hi = whole + (uint64_t{1} << (e - 1));
  if (mantissa & 1) {
    lo++;
    hi--;
  }
  // hi / 10^k rounded down and lo / 10^k rounded up, while a multiple of
  // 10^(k+1) lies between.
  int k = 0;
  uint64_t hq = hi, lq = lo;
  while (hq / 10 >= (lq + 9) / 10) {
    hq /= 10;
    lq = (lq + 9) / 10;
    k++;
  }
  uint64_t d = whole / kPow10[k];
  uint64_t rest = whole - d * kPow10[k];
  bool up;
  if (d < lq) {
    up = true;
  } else if (d + 1 > hq) {
    up = false;
  } else {
    up = rest * 2 > kPow10[k] || (rest * 2 == kPow10[k] && (d & 1) != 0);
  }
  d += up;
  if (v < 0) *o++ = '-';
  o = Digits(o, d);
  std::memset(o, '0', 20);  // k <= 19; the rest is written over
  return o + k;
}

// The longest text FormatFloat writes, scratch bytes past the end included.
constexpr size_t kFloatRoom = 48;
static_assert(base::kShortestFloatRoom <= kFloatRoom);

// Writes v as JSON at o, up to kFloatRoom bytes, and returns the end.
char* FormatFloat(char* o, double v, int bits) {
  if (bits != 32) {
    double a = std::fabs(v);
    if (a < 9007199254740992.0) {
      // Below 2^53 every integer is a float64, so no shorter decimal reads
      // back as an integral one: its shortest form is the integer.
      auto i = static_cast<long long>(v);
      if (static_cast<double>(i) == v && !(i == 0 && std::signbit(v))) {
        if (i < 0) *o++ = '-';
        return Digits(o, static_cast<uint64_t>(i < 0 ? -i : i));
      }
    } else if (a < 18446744073709551616.0) {
      return LargeWhole(o, v);  // from 2^53 on, every float64 is integral
    }
    if (char* end = ShortDecimal(o, v)) return end;
  }
  // The exponent form below 1e-6 and from 1e21 on, with "e-7" for "e-07".
  static constexpr base::FloatLayout kLayout{-6, 21, 1, 'e'};
  return base::WriteShortestFloat(o, v, bits, kLayout);
}

}  // namespace

void AppendFloat(std::string& dst, double v, int bits) {
  char out[kFloatRoom];
  dst.append(out, static_cast<size_t>(FormatFloat(out, v, bits) - out));
}

namespace {

using VA = ValueAccess;


// True when the bytes can be written between quotes as they are.
inline bool CleanText(std::string_view s, bool html) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t n = s.size();
#if defined(__SSE2__)
  if (n >= 16) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      if (UnsafeMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), html)) return false;
    }
    return i == n || !UnsafeMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), html);
  }
#endif
  const bool* safe = html ? kSafe.html : kSafe.plain;
  for (size_t i = 0; i < n; i++) {
    if (!safe[p[i]]) return false;
  }
  return true;
}

// The same for an inline string of n bytes, tested in one block.
inline bool CleanInline(const Value& v, size_t n, bool html) {
#if defined(__SSE2__)
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(VA::Raw(v)));
  return (UnsafeMask(block, html) & ((1u << n) - 1)) == 0;
#else
  return CleanText(VA::Chars(v).substr(0, n), html);
#endif
}

// Writes a Value through a buffer: one append to the output per buffer, not
// one per bracket and comma. The buffer has kSlack bytes past its limit, so
// once Room(k) holds a short piece is stored with fixed-size copies that may
// write beyond its end. Compact and indented output are separate instances,
// so the compact one carries no test for line breaks.
template <bool kPretty>
class Writer {
 public:
  Writer(std::string& out, const Value::WriteOptions& opts) : out_(out), opts_(opts), html_(opts.escape_html) {}

  // The bytes still in the buffer go to the output.
  void Flush() {
    out_.append(buf_, n_);
    n_ = 0;
  }

  void Write(const Value& v, int depth) {
    switch (VA::TagOf(v)) {
      case VA::kNull:
        Room(4);
        std::memcpy(buf_ + n_, "null", 4);
        n_ += 4;
        return;
      case VA::kBool:
        Room(5);
        if (v.bool_value()) {
          std::memcpy(buf_ + n_, "true", 4);
          n_ += 4;
        } else {
          std::memcpy(buf_ + n_, "false", 5);
          n_ += 5;
        }
        return;
      case VA::kNumDouble:
        Room(kFloatRoom);
        n_ = static_cast<size_t>(FormatFloat(buf_ + n_, VA::Double(v), 64) - buf_);
        return;
      case VA::kNumInline:
        Room(kInline);
        StoreInline(buf_ + n_, v);
        n_ += VA::Chars(v).size();
        return;
      case VA::kNumHeap:
        Put(VA::Chars(v));
        return;
      case VA::kStrInline:
      case VA::kStrHeap:
        WriteString(v, false);
        return;
      case VA::kArray: {
        const size_t n = VA::Count(v);
        Room(2);
        buf_[n_++] = '[';
        if (n == 0) {
          buf_[n_++] = ']';
          return;
        }
        const Value* items = VA::Items(v);
        for (size_t i = 0; i < n; i++) {
          if (i) Put(',');
          Newline(depth + 1);
          Write(items[i], depth + 1);
        }
        Newline(depth);
        Put(']');
        return;
      }
      default: {
        const size_t n = VA::Count(v);
        Room(2);
        buf_[n_++] = '{';
        if (n == 0) {
          buf_[n_++] = '}';
          return;
        }
        const Member* members = VA::Members(v);
        if (opts_.sort_keys) {
          WriteSorted(members, n, depth);
        } else {
          for (size_t i = 0; i < n; i++) WriteMember(members[i], i, depth);
        }
        Newline(depth);
        Put('}');
        return;
      }
    }
  }

 private:
  static constexpr size_t kSize = 8192;
  static constexpr size_t kSlack = kFloatRoom;
  static constexpr size_t kInline = 16;  // bytes of an inline string or number

  [[gnu::always_inline]] void WriteMember(const Member& m, size_t i, int depth) {
    if (i) Put(',');
    Newline(depth + 1);
    WriteString(VA::Key(m), true);
    if (kPretty) Put(' ');
    Write(m.value, depth + 1);
  }
  // The members in key order (bytes compared).
  [[gnu::noinline]] void WriteSorted(const Member* members, size_t n, int depth) {
    std::vector<const Member*> order;
    order.reserve(n);
    for (size_t i = 0; i < n; i++) order.push_back(members + i);
    std::sort(order.begin(), order.end(), [](const Member* a, const Member* b) { return a->key() < b->key(); });
    for (size_t i = 0; i < order.size(); i++) WriteMember(*order[i], i, depth);
  }
  // The string literal, followed by a colon for a member key. Short strings
  // with nothing to escape, the common case, take the inlined path.
  [[gnu::always_inline]] void WriteString(const Value& v, bool key) {
    if (VA::IsInlineChars(v)) {
      size_t n = VA::Chars(v).size();
      if (CleanInline(v, n, html_)) {
        Room(kInline + 3);
        char* o = buf_ + n_;
        o[0] = '"';
        StoreInline(o + 1, v);
        o[n + 1] = '"';
        o[n + 2] = ':';
        n_ += n + (key ? 3 : 2);
        return;
      }
    }
    WriteOtherString(v, key);
  }
  [[gnu::noinline]] void WriteOtherString(const Value& v, bool key) {
    std::string_view s = VA::Chars(v);
    if (VA::IsInlineChars(v) || !CleanText(s, html_)) {
      AppendQuoted(Direct(), s, html_);
      if (key) Put(':');
      return;
    }
    Put('"');
    Put(s);
    Room(2);
    buf_[n_] = '"';
    buf_[n_ + 1] = ':';
    n_ += key ? 2 : 1;
  }
  void Newline(int depth) {
    if (!kPretty) return;
    Put('\n');
    Put(opts_.prefix);
    for (int i = 0; i < depth; i++) Put(opts_.indent);
  }

  // Room for k <= kSlack more bytes, and for a 16-byte store at the end.
  void Room(size_t k) {
    if (n_ + k > kSize) Flush();
  }
  // The 16 bytes of an inline string or number: its text, then padding that
  // the caller writes over or leaves beyond the end.
  static void StoreInline(char* o, const Value& v) { std::memcpy(o, VA::Raw(v), kInline); }
  void Put(char c) {
    Room(1);
    buf_[n_++] = c;
  }
  void Put(const char* s, size_t k) {
    if (k == 0) return;  // an empty view may hold no pointer at all
    if (k > kSize - n_) {
      Flush();
      if (k > kSize) {
        out_.append(s, k);
        return;
      }
    }
    std::memcpy(buf_ + n_, s, k);
    n_ += k;
  }
  void Put(std::string_view s) { Put(s.data(), s.size()); }
  // The output itself, for the helpers that append to a string.
  std::string& Direct() {
    Flush();
    return out_;
  }

  std::string& out_;
  const Value::WriteOptions& opts_;
  const bool html_;
  size_t n_ = 0;
  char buf_[kSize + kSlack];
};

template <bool kPretty>
void WriteWith(const Value& v, std::string& out, const Value::WriteOptions& opts) {
  Writer<kPretty> w(out, opts);
  w.Write(v, 0);
  w.Flush();
}

}  // namespace

void Value::Write(std::string& out, const WriteOptions& opts) const {
  if (opts.prefix.empty() && opts.indent.empty()) {
    WriteWith<false>(*this, out, opts);
  } else {
    WriteWith<true>(*this, out, opts);
  }
}

std::string Value::ToString(const WriteOptions& opts) const {
  std::string out;
  Write(out, opts);
  return out;
}

}  // namespace json
