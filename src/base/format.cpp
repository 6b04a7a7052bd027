/*
 * Turns a format string and its arguments into text in the manner of Go's fmt package, and offers
 * the quoting, terminal escaping and float printing on their own. Format and FormatError build a
 * FormatState over an output string, and Run lets the Printf reader fill the shared flags f_ for
 * each directive and call PrintArg. The argument's thunk gets the state back and formats by verb_,
 * with most text passing through Pad. Mistakes in a format do not fail the call but appear in the
 * result as "%!" marks. Steps that change f_.zero, verb_ or arg_ for a nested print restore them,
 * since later output depends on them.
 */
#include "base/format.h"

#include <cxxabi.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/strings.h"
#include "base/utf8.h"

namespace base {

namespace {

// The 17th character, digits[16], is the letter of the "0x" prefix, so one table choice settles
// the case of digits and prefix together.
constexpr char kLowerHex[] = "0123456789abcdefx";
constexpr char kUpperHex[] = "0123456789ABCDEFX";

// Bounds numbers taken from a format or from a "*" argument, so that int sums of width and
// precision stay far from overflow.
constexpr int kTooLarge = 1000000;
bool TooLarge(int64_t x) { return x > kTooLarge || x < -kTooLarge; }

// Digits at s[start, end), as Go's parsenum: no digits gives isnum false.
struct Num {
  int num;
  bool isnum;
  // Index of the first byte not consumed. It is `end` for a number that is too large, so the
  // caller skips the rest of the range.
  size_t newi;
};
Num ParseNum(std::string_view s, size_t start, size_t end) {
  Num r{0, false, start};
  if (start >= end) return {0, false, end};
  for (r.newi = start; r.newi < end && s[r.newi] >= '0' && s[r.newi] <= '9'; ++r.newi) {
    // Tested before the next digit is added, so num can reach 10 * 1000000 + 9 = 10000009 at most.
    // For "%100000000d" the ninth digit trips it, the whole format counts as read, and the
    // directive ends as "%!(NOVERB)".
    if (TooLarge(r.num)) return {0, false, end};
    r.num = r.num * 10 + (s[r.newi] - '0');
    r.isnum = true;
  }
  return r;
}

// Writes two digits even for small values, so a hex digit that follows in the text cannot be taken
// for part of the escape.
void AppendHexByte(std::string& out, unsigned char c) {
  out.push_back('\\');
  out.push_back('x');
  out.push_back(kLowerHex[c >> 4]);
  out.push_back(kLowerHex[c & 0xF]);
}

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    AppendRune(out, r);
    return;
  }
  if (ascii_only) {
    if (r < kRuneSelf && IsPrint(r)) {
      out.push_back(static_cast<char>(r));
      return;
    }
  } else if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out.append("\\a"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    case '\v': out.append("\\v"); return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    AppendHexByte(out, static_cast<unsigned char>(r));
    return;
  }
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x10000) {
    out.append("\\u");
    // Takes four bits at a time from the top, which keeps leading zeros: U+200B gives 2, 0, 0, b.
    for (int s = 12; s >= 0; s -= 4) out.push_back(kLowerHex[(r >> s) & 0xF]);
  } else {
    out.append("\\U");
    for (int s = 28; s >= 0; s -= 4) out.push_back(kLowerHex[(r >> s) & 0xF]);
  }
}

void AppendQuoteWith(std::string& out, std::string_view s, char quote, bool ascii_only) {
  out.push_back(quote);
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < kRuneSelf) {
      AppendEscapedRune(out, c, quote, ascii_only);
      s.remove_prefix(1);
      continue;
    }
    DecodedRune d = DecodeRune(s);
    // The first byte is not ASCII, and a valid sequence would have at least two bytes, so size 1
    // means a malformed byte. It is shown by value as \xNN, which tells it apart from a
    // replacement character really present in the text.
    if (d.size == 1) {
      AppendHexByte(out, c);
    } else {
      AppendEscapedRune(out, d.rune, quote, ascii_only);
    }
    s.remove_prefix(d.size);
  }
  out.push_back(quote);
}

void AppendQuoteRune(std::string& out, char32_t r, bool ascii_only) {
  if (!ValidRune(r)) r = kRuneError;
  out.push_back('\'');
  AppendEscapedRune(out, r, '\'', ascii_only);
  out.push_back('\'');
}

// Decimal digits of a float: the digits without trailing zeros and the
// position of the decimal point (0.d1d2... x 10^dp).
struct Digits {
  // Has room for the 780 digits to which FloatDigits caps a request.
  char d[800];
  int nd;
  // For 12.5 the digits are "125" and dp is 2; for 0.05 they are "5" and dp is -1.
  int dp;
};

// The shortest digits that read back as `v` (prec < 0), or `prec`
// significant digits, correctly rounded.
void FloatDigits(double v, int bits, int prec, Digits& out) {
  out.nd = 0;
  out.dp = 0;
  // Zero has no digits at all, and FmtE and FmtF write its '0' themselves when they find none.
  if (v == 0) return;
  char buf[64];
  std::to_chars_result r;
  if (prec < 0) {
    // A 32-bit value must be narrowed before the search for the shortest digits. The float nearest
    // 0.1 then gives "1", where the same value as a double would give 10000000149011612.
    r = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(std::fabs(v)), std::chars_format::scientific)
                   : std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  } else {
    // Long precisions need room: scientific digits never exceed ~770.
    static_assert(sizeof(out.d) >= 800);
    char big[820];
    // A double has fewer significant digits than this, so the cap loses nothing; FmtE fills any
    // further places with zeros.
    if (prec > 780) prec = 780;
    r = std::to_chars(big, big + sizeof big, std::fabs(v), std::chars_format::scientific, prec - 1);
    std::string_view t(big, static_cast<size_t>(r.ptr - big));
    size_t e = t.find('e');
    for (size_t i = 0; i < e; ++i) {
      if (t[i] != '.') out.d[out.nd++] = t[i];
    }
    // Scientific form has one digit before the point, while dp counts from before the first digit,
    // hence the + 1: 1.25e+01 gives dp = 2.
    out.dp = std::atoi(std::string(t.substr(e + 1)).c_str()) + 1;
    while (out.nd > 0 && out.d[out.nd - 1] == '0') --out.nd;
    return;
  }
  std::string_view t(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = t.find('e');
  for (size_t i = 0; i < e; ++i) {
    if (t[i] != '.') out.d[out.nd++] = t[i];
  }
  out.dp = std::atoi(std::string(t.substr(e + 1)).c_str()) + 1;
  while (out.nd > 0 && out.d[out.nd - 1] == '0') --out.nd;
}

// Writes through either a string or a CharOut.
struct CharOut {
  // Moves on with each write and is not checked against an end, so the buffer must hold the whole
  // text.
  char* p;
  void push_back(char c) { *p++ = c; }
  void append(const char* s, size_t n) {
    std::memcpy(p, s, n);
    p += n;
  }
};

// The exponent form d.ddd with `prec` decimals, and an exponent of at least
// `exp_digits` digits after its sign.
template <class Out>
void FmtE(Out& dst, bool neg, const Digits& d, int prec, char fmt, int exp_digits = 2) {
  if (neg) dst.push_back('-');
  dst.push_back(d.nd != 0 ? d.d[0] : '0');
  if (prec > 0) {
    dst.push_back('.');
    int i = 1;
    // The digits that exist are copied first and zeros fill the rest. For 1.5 with prec 3, m is
    // min(2, 4) = 2, so "5" is copied and "00" follows, giving 1.500.
    int m = std::min(d.nd, prec + 1);
    if (i < m) {
      dst.append(d.d + i, static_cast<size_t>(m - i));
      i = m;
    }
    for (; i <= prec; ++i) dst.push_back('0');
  }
  dst.push_back(fmt);
  // Undoes the + 1 of FloatDigits. Zero has no digits and gets exponent 0 rather than -1.
  int exp = d.nd == 0 ? 0 : d.dp - 1;
  if (exp < 0) {
    dst.push_back('-');
    exp = -exp;
  } else {
    dst.push_back('+');
  }
  if (exp < 10) {
    if (exp_digits > 1) dst.push_back('0');
    dst.push_back(static_cast<char>('0' + exp));
  } else if (exp < 100) {
    dst.push_back(static_cast<char>('0' + exp / 10));
    dst.push_back(static_cast<char>('0' + exp % 10));
  } else {
    dst.push_back(static_cast<char>('0' + exp / 100));
    dst.push_back(static_cast<char>('0' + exp / 10 % 10));
    dst.push_back(static_cast<char>('0' + exp % 10));
  }
}

// The plain form with `prec` decimals. It cuts and does not round, so the digits must already be
// rounded to what prec will show.
template <class Out>
void FmtF(Out& dst, bool neg, const Digits& d, int prec) {
  if (neg) dst.push_back('-');
  if (d.dp > 0) {
    int m = std::min(d.nd, d.dp);
    dst.append(d.d, static_cast<size_t>(m));
    for (; m < d.dp; ++m) dst.push_back('0');
  } else {
    dst.push_back('0');
  }
  if (prec > 0) {
    dst.push_back('.');
    for (int i = 1; i <= prec; ++i) {
      // Index of the digit for the i-th decimal; places before the first digit or after the last
      // become '0'. With "5" and dp = -1, i = 1 gives j = -1 and '0', and i = 2 gives j = 0 and
      // '5', so the result is 0.05.
      int j = d.dp + i - 1;
      dst.push_back(j >= 0 && j < d.nd ? d.d[j] : '0');
    }
  }
}

struct FloatBits {
  bool neg;
  // Holds the leading bit too for normal numbers, although the IEEE pattern does not store it.
  uint64_t mant;
  int exp;  // unbiased exponent of the leading bit
  int mantbits;
  bool special;  // inf or nan
  bool nan;
};

// Splits an IEEE 754 pattern of the given field widths.
FloatBits DecomposeBits(uint64_t u, int mantbits, int expbits) {
  FloatBits fb{};
  const int expmax = (1 << expbits) - 1;
  fb.neg = (u >> (mantbits + expbits)) != 0;
  int e = static_cast<int>((u >> mantbits) & static_cast<uint64_t>(expmax));
  fb.mant = u & ((uint64_t{1} << mantbits) - 1);
  fb.mantbits = mantbits;
  if (e == expmax) {
    fb.special = true;
    fb.nan = fb.mant != 0;
    return fb;
  }
  if (e == 0) {
    // Subnormal numbers and zero have no hidden leading bit and share the exponent of the smallest
    // normal numbers.
    ++e;
  } else {
    fb.mant |= uint64_t{1} << mantbits;
  }
  // Removes the bias: for the double 1.0, e is 1023 and expmax >> 1 is 1023, so exp is 0.
  fb.exp = e - (expmax >> 1);
  return fb;
}

FloatBits Decompose(double v, int bits) {
  if (bits == 32) {
    float f = static_cast<float>(v);
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return DecomposeBits(u, 23, 8);
  }
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return DecomposeBits(u, 52, 11);
}

// Works on a mantissa shifted so that its leading 1 sits at bit 60, with the hexadecimal digits
// after the point in the four-bit groups below it. Zero is the exception and keeps exponent 0.
void FmtX(std::string& dst, int prec, char fmt, FloatBits fb) {
  uint64_t mant = fb.mant;
  int exp = fb.exp;
  if (mant == 0) exp = 0;
  mant <<= 60 - fb.mantbits;
  // Subnormal numbers start with their leading 1 further down; each shift up is paid for in the
  // exponent.
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    unsigned shift = static_cast<unsigned>(prec * 4);
    uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    // Rounds half to even. `extra` is the part cut off; at exactly half, the low bit of an odd
    // mant tips the comparison. With 1.5 and prec 0, extra is 1 << 59 and mant is 1, so mant
    // becomes 2.
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    // Rounding up carried into the next bit, as in that example, where 2 turns back into 1 with
    // exponent 1 and prints as 0x1p+01.
    if (mant & (uint64_t{1} << 61)) {
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? kUpperHex : kLowerHex;
  if (fb.neg) dst.push_back('-');
  dst.push_back('0');
  dst.push_back(fmt);
  dst.push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
  // Pushes the leading 1 out at the top and brings the first digit after the point to bits 60 to
  // 63, where the loops below read it.
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    dst.push_back('.');
    while (mant != 0) {
      dst.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  } else if (prec > 0) {
    dst.push_back('.');
    for (int i = 0; i < prec; ++i) {
      dst.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  }
  dst.push_back(fmt == 'X' ? 'P' : 'p');
  if (exp < 0) {
    dst.push_back('-');
    exp = -exp;
  } else {
    dst.push_back('+');
  }
  if (exp < 100) {
    dst.push_back(static_cast<char>('0' + exp / 10));
    dst.push_back(static_cast<char>('0' + exp % 10));
  } else {
    dst.append(std::to_string(exp));
  }
}

}  // namespace

// Returns the end of the text and writes no terminating null. The buffer must have room for the
// whole text; the callers here pass kShortestFloatRoom bytes.
char* WriteShortestFloat(char* out, double v, int bits, const FloatLayout& layout) {
  CharOut o{out};
  FloatBits fb = Decompose(v, bits);
  if (fb.special) {
    std::string_view name = fb.nan ? "NaN" : fb.neg ? "-Inf" : "+Inf";
    o.append(name.data(), name.size());
    return o.p;
  }
  Digits d;
  FloatDigits(v, bits, -1, d);
  int exp = d.dp - 1;
  // The layout decides when the exponent form takes over: below min_exp, or from max_exp upwards.
  // Zero has no digits and keeps the plain form.
  if (d.nd != 0 && (exp < layout.min_exp || exp >= layout.max_exp)) {
    FmtE(o, fb.neg, d, d.nd - 1, layout.exp_mark, layout.exp_digits);
  } else {
    // Exactly the decimals the digits need: "125" with dp 2 needs one, while a whole number would
    // come out negative and gets none.
    FmtF(o, fb.neg, d, std::max(d.nd - d.dp, 0));
  }
  return o.p;
}

std::string FormatShortestFloat(double v, int bits, const FloatLayout& layout) {
  char buf[kShortestFloatRoom];
  return std::string(buf, static_cast<size_t>(WriteShortestFloat(buf, v, bits, layout) - buf));
}

namespace {

// Go's strconv.AppendFloat for the verbs b e E f g G x X.
void AppendFloat(std::string& dst, double v, int bits, char fmt, int prec) {
  FloatBits fb = Decompose(v, bits);
  if (fb.special) {
    dst.append(fb.nan ? "NaN" : fb.neg ? "-Inf" : "+Inf");
    return;
  }
  // The exact value as an integer times a power of two. For the double 1.0 that is
  // 4503599627370496p-52.
  if (fmt == 'b') {
    if (fb.neg) dst.push_back('-');
    dst.append(std::to_string(fb.mant));
    dst.push_back('p');
    int exp = fb.exp - fb.mantbits;
    if (exp >= 0) dst.push_back('+');
    dst.append(std::to_string(exp));
    return;
  }
  if (fmt == 'x' || fmt == 'X') {
    FmtX(dst, prec, fmt, fb);
    return;
  }
  // One buffer per thread is reused because Digits is large. Nothing called while it is in use
  // formats another value, so the contents cannot be overwritten halfway.
  static thread_local Digits d;
  bool shortest = prec < 0;
  if (fmt == 'f') {
    if (shortest) {
      FloatDigits(v, bits, -1, d);
      if (v == 0) d.nd = 0;
      FmtF(dst, fb.neg, d, std::max(d.nd - d.dp, 0));
      return;
    }
    char buf[400];
    double a = std::fabs(v);
    auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, std::min(prec, 330));
    if (r.ec != std::errc()) {
      std::string big(2000, '\0');
      r = std::to_chars(big.data(), big.data() + big.size(), a, std::chars_format::fixed, std::min(prec, 1100));
      if (fb.neg) dst.push_back('-');
      dst.append(big.data(), static_cast<size_t>(r.ptr - big.data()));
    } else {
      if (fb.neg) dst.push_back('-');
      dst.append(buf, static_cast<size_t>(r.ptr - buf));
    }
    for (int i = 330; i < prec; ++i) dst.push_back('0');
    return;
  }
  if (fmt == 'e' || fmt == 'E') {
    // `prec` counts decimals, while FloatDigits counts significant digits, which include the one
    // before the point.
    FloatDigits(v, bits, shortest ? -1 : prec + 1, d);
    FmtE(dst, fb.neg, d, shortest ? std::max(d.nd - 1, 0) : prec, fmt);
    return;
  }
  // g, G
  if (shortest) {
    char buf[kShortestFloatRoom];
    FloatLayout layout;
    // Turns g into e and G into E, keeping the case of the verb.
    layout.exp_mark = static_cast<char>(fmt + 'e' - 'g');
    dst.append(buf, static_cast<size_t>(WriteShortestFloat(buf, v, bits, layout) - buf));
    return;
  }
  if (prec == 0) prec = 1;
  FloatDigits(v, bits, prec, d);
  int eprec = prec;
  // Trailing zeros have been stripped, so a number with few digits lowers the threshold for the
  // exponent form. The second test leaves whole numbers alone: 100 with prec 3 has nd 1 and dp 3,
  // so eprec stays 3 and the result is "100", not "1e+02".
  if (eprec > d.nd && d.nd >= d.dp) eprec = d.nd;
  int exp = d.dp - 1;
  if (exp < -4 || exp >= eprec) {
    // Drops padding zeros from the exponent form. 1234567 with prec 3 has the digits "123" and exp
    // 6, and prints as 1.23e+06.
    if (prec > d.nd) prec = d.nd;
    FmtE(dst, fb.neg, d, prec - 1, static_cast<char>(fmt + 'e' - 'g'));
    return;
  }
  // From here prec - dp is the number of decimals. For 0.5 with prec 3 it becomes 1 - 0 = 1, which
  // gives "0.5" and not "0.500".
  if (prec > d.dp) prec = d.nd;
  FmtF(dst, fb.neg, d, std::max(prec - d.dp, 0));
}

}  // namespace

namespace format_internal {

void AppendDemangled(std::string& out, const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status == 0 && name != nullptr) {
    out.append(name);
  } else {
    out.append(type.name());
  }
  // __cxa_demangle allocates with malloc, so the name belongs to this function; free accepts the
  // null of a failed call.
  std::free(name);
}

std::string Format(std::string_view fmt, const Arg* args, size_t n) {
  std::string out;
  out.reserve(fmt.size() + 16 * n);
  FormatState st(&out);
  st.Run(fmt, args, n);
  return out;
}

// Formats like Format, but lets %w take an error: the message holds its text and the returned
// Error wraps it. Without a %w that received an error, the result is a plain Error.
Error FormatError(std::string_view fmt, const Arg* args, size_t n) {
  std::string out;
  out.reserve(fmt.size() + 32 * n);
  FormatState st(&out);
  // Must be set before Run, because %w is treated as a bad verb otherwise.
  st.wrap_errs_ = true;
  st.Run(fmt, args, n);
  if (st.wrapped_) return Error(std::move(out), st.wrapped_);
  return Error(std::move(out));
}

}  // namespace format_internal

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoteWith(out, s, '"', false);
  return out;
}

namespace {

// Keeps readable text as it is and spells out controls, malformed bytes and bidirectional
// controls, so that an ESC reaches the screen as \x1b. A backslash in the input is not doubled, so
// the result is for display and cannot be decoded back.
std::string EscapeForTerminal(std::string_view s, bool keep_line_feeds) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < kRuneSelf) {
      if ((c == '\n' && keep_line_feeds) || (c >= ' ' && c != 0x7F)) {
        out.push_back(static_cast<char>(c));
      } else {
        // The quote argument has no effect here, since just control characters get this far and
        // none of them is a quote or a backslash.
        AppendEscapedRune(out, c, '"', false);
      }
      s.remove_prefix(1);
      continue;
    }
    DecodedRune d = DecodeRune(s);
    if (d.size == 1) {
      AppendHexByte(out, c);
    } else if (IsC1Control(d.rune) || IsBidiControl(d.rune)) {
      AppendEscapedRune(out, d.rune, '"', false);
    } else {
      out.append(s.substr(0, d.size));
    }
    s.remove_prefix(d.size);
  }
  return out;
}

}  // namespace

std::string EscapeTerminal(std::string_view s) { return EscapeForTerminal(s, true); }
std::string EscapeTerminalLine(std::string_view s) { return EscapeForTerminal(s, false); }

std::string QuoteToASCII(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoteWith(out, s, '"', true);
  return out;
}

void AppendQuote(std::string& out, std::string_view s, bool ascii_only) { AppendQuoteWith(out, s, '"', ascii_only); }

std::string QuoteRune(char32_t r) {
  std::string out;
  AppendQuoteRune(out, r, false);
  return out;
}

// Text between backquotes has no escapes, so anything that could not be seen or would end the
// quoting rules it out. A tab is allowed, a line feed is not.
bool CanBackquote(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    s.remove_prefix(d.size);
    if (d.size > 1) {
      // A byte order mark is valid UTF-8 but invisible, so it needs the escaped form.
      if (d.rune == 0xFEFF) return false;
      continue;
    }
    // Reached with size 1 only, where the error rune stands for a malformed byte; a properly
    // encoded one was accepted above.
    if (d.rune == kRuneError) return false;
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
}

// ---- the printer ----

void FormatState::WritePadding(int n) {
  // Text wider than the field gives a negative count and needs no padding.
  if (n <= 0) return;
  out_->append(static_cast<size_t>(n), f_.zero ? '0' : ' ');
}

void FormatState::Pad(std::string_view s) {
  if (!f_.wid_present || f_.wid == 0) {
    out_->append(s);
    return;
  }
  // Width counts characters, not bytes, so text beyond ASCII lines up by its number of runes.
  int width = f_.wid - static_cast<int>(RuneCount(s));
  if (!f_.minus) {
    WritePadding(width);
    out_->append(s);
  } else {
    out_->append(s);
    WritePadding(width);
  }
}

void FormatState::PadString(std::string_view s) { Pad(s); }

void FormatState::FmtS(std::string_view s) {
  // Precision cuts by characters and does not split one: "%.2s" of "héllo" keeps "hé", which is
  // three bytes.
  if (f_.prec_present) {
    size_t i = 0;
    for (int n = 0; i < s.size() && n < f_.prec; ++n) {
      i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : DecodeRune(s.substr(i)).size;
    }
    s = s.substr(0, i);
  }
  Pad(s);
}

// Here precision counts input bytes. The output width is worked out first, so padding can be
// written straight to the output around the digits without a temporary string.
void FormatState::FmtSbx(std::string_view s, bool upper) {
  const char* digits = upper ? kUpperHex : kLowerHex;
  int length = static_cast<int>(s.size());
  if (f_.prec_present && f_.prec < length) length = f_.prec;
  int width = 2 * length;
  if (width > 0) {
    if (f_.space) {
      // With both flags each byte carries its own prefix. Three bytes give 6 * 2 + 2 = 14, as in
      // "0x61 0x62 0x63"; with '#' alone there is one prefix and the width is 8.
      if (f_.sharp) width *= 2;
      width += length - 1;
    } else if (f_.sharp) {
      width += 2;
    }
  } else {
    // Without bytes there is no prefix either, just the padding.
    if (f_.wid_present) WritePadding(f_.wid);
    return;
  }
  if (f_.wid_present && f_.wid > width && !f_.minus) WritePadding(f_.wid - width);
  std::string& buf = *out_;
  if (f_.sharp) {
    buf.push_back('0');
    buf.push_back(digits[16]);
  }
  for (int i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      buf.push_back(' ');
      if (f_.sharp) {
        buf.push_back('0');
        buf.push_back(digits[16]);
      }
    }
    auto c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    buf.push_back(digits[c >> 4]);
    buf.push_back(digits[c & 0xF]);
  }
  if (f_.wid_present && f_.wid > width && f_.minus) WritePadding(f_.wid - width);
}

void FormatState::FmtQ(std::string_view s) {
  if (f_.prec_present) {
    size_t i = 0;
    for (int n = 0; i < s.size() && n < f_.prec; ++n) i += DecodeRune(s.substr(i)).size;
    s = s.substr(0, i);
  }
  std::string q;
  q.reserve(s.size() + 2);
  // A '#' asks for backquotes, and text that cannot stand between them falls back to double
  // quotes. Precision was applied before this, so it counts characters of the input and not of the
  // escapes.
  if (f_.sharp && CanBackquote(s)) {
    q.push_back('`');
    q.append(s);
    q.push_back('`');
  } else {
    AppendQuoteWith(q, s, '"', f_.plus);
  }
  Pad(q);
}

// Builds the number from its last digit backwards at the end of a buffer: digits, zeros, prefix,
// then the sign. That order needs no reversing, and Pad gets the finished piece.
void FormatState::FmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, bool upper) {
  const char* digits = upper ? kUpperHex : kLowerHex;
  bool negative = is_signed && static_cast<int64_t>(u) < 0;
  // Negating as unsigned also works for the smallest int64, whose magnitude 2^63 does not fit in
  // an int64.
  if (negative) u = ~u + 1;
  int prec = 0;
  if (f_.prec_present) {
    prec = f_.prec;
    // Zero with an explicit precision of 0 prints no digit, just the width in spaces.
    if (prec == 0 && u == 0) {
      bool old = f_.zero;
      f_.zero = false;
      WritePadding(f_.wid);
      f_.zero = old;
      return;
    }
  } else if (f_.zero && f_.wid_present) {
    // Zero padding is done as a precision, so the zeros land between sign and digits. "%05d" of
    // -42 gives prec 5, less 1 for the sign: "0042", then "-0042".
    prec = f_.wid;
    if (negative || f_.plus || f_.space) --prec;
  }
  char small[80];
  std::string big;
  char* buf = small;
  int size = static_cast<int>(sizeof small);
  // The small buffer holds 64 binary digits with prefix and sign. Zeros from width or precision
  // may need more, and the 70 extra bytes leave room for the digits themselves.
  if (3 + f_.wid + prec > size) {
    big.resize(static_cast<size_t>(3 + f_.wid + prec + 70));
    buf = big.data();
    size = static_cast<int>(big.size());
  }
  int i = size;
  switch (base) {
    case 10:
      while (u >= 10) {
        buf[--i] = static_cast<char>('0' + u % 10);
        u /= 10;
      }
      break;
    case 16:
      while (u >= 16) {
        buf[--i] = digits[u & 0xF];
        u >>= 4;
      }
      break;
    case 8:
      while (u >= 8) {
        buf[--i] = static_cast<char>('0' + (u & 7));
        u >>= 3;
      }
      break;
    case 2:
      while (u >= 2) {
        buf[--i] = static_cast<char>('0' + (u & 1));
        u >>= 1;
      }
      break;
    default:
      break;
  }
  // The loops stop with one digit left, so the value 0 still gets its "0".
  buf[--i] = digits[u];
  while (i > 0 && prec > size - i) buf[--i] = '0';
  if (f_.sharp) {
    switch (base) {
      case 2:
        buf[--i] = 'b';
        buf[--i] = '0';
        break;
      case 8:
        // A leading zero already written by the precision serves as the octal prefix.
        if (buf[i] != '0') buf[--i] = '0';
        break;
      case 16:
        buf[--i] = digits[16];
        buf[--i] = '0';
        break;
      default:
        break;
    }
  }
  if (verb == 'O') {
    buf[--i] = 'o';
    buf[--i] = '0';
  }
  if (negative) {
    buf[--i] = '-';
  } else if (f_.plus) {
    buf[--i] = '+';
  } else if (f_.space) {
    buf[--i] = ' ';
  }
  // Zeros were added above where they belong; with the flag still on, Pad could put more of them
  // in front of the sign.
  bool old = f_.zero;
  f_.zero = false;
  Pad(std::string_view(buf + i, static_cast<size_t>(size - i)));
  f_.zero = old;
}

void FormatState::FmtC(uint64_t c) {
  // Negative integers arrive as huge unsigned values, so they become the replacement character
  // too.
  char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
  std::string s;
  AppendRune(s, r);
  Pad(s);
}

void FormatState::FmtQc(uint64_t c) {
  char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
  std::string s;
  AppendQuoteRune(s, r, f_.plus);
  Pad(s);
}

// Gives at least four digits, as in U+0041; '#' adds the character itself when it can be printed,
// as in U+0041 'A'. The tail is made first because the digit loop uses up u.
void FormatState::FmtUnicode(uint64_t u) {
  int prec = 4;
  if (f_.prec_present && f_.prec > 4) prec = f_.prec;
  std::string tail;
  if (f_.sharp && u <= kMaxRune && IsPrint(static_cast<char32_t>(u))) {
    tail = " '";
    AppendRune(tail, static_cast<char32_t>(u));
    tail.push_back('\'');
  }
  char hex[20];
  int n = 0;
  do {
    hex[n++] = kUpperHex[u & 0xF];
    u >>= 4;
  } while (u != 0);
  std::string s = "U+";
  for (int i = n; i < prec; ++i) s.push_back('0');
  while (n > 0) s.push_back(hex[--n]);
  s += tail;
  bool old = f_.zero;
  f_.zero = false;
  Pad(s);
  f_.zero = old;
}

void FormatState::FmtFloat(double v, int bits, char verb, int prec) {
  if (f_.prec_present) prec = f_.prec;
  // Starting with a sign guarantees that num[0] is one, whatever AppendFloat wrote: "+-1.5" loses
  // its first character, and "+1.5" stays.
  std::string num = "+";
  AppendFloat(num, v, bits, verb, prec);
  if (num[1] == '-' || num[1] == '+') {
    num.erase(0, 1);
  } else {
    num[0] = '+';
  }
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  // Infinity and NaN are padded with spaces, since zeros in front of a word would not read as a
  // number. NaN drops its sign unless a flag asked for one.
  if (num[1] == 'I' || num[1] == 'N') {
    bool old = f_.zero;
    f_.zero = false;
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    Pad(num);
    f_.zero = old;
    return;
  }
  if (f_.plus || num[0] != '+') {
    // Writes the sign ahead of the zeros: "%+08.2f" of 3.14159 has "+3.14", five characters, and
    // becomes "+0003.14".
    if (f_.zero && f_.wid_present && f_.wid > static_cast<int>(num.size())) {
      out_->push_back(num[0]);
      WritePadding(f_.wid - static_cast<int>(num.size()));
      // This form of append takes num from position 1 onwards, leaving out the sign already
      // written.
      out_->append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  Pad(std::string_view(num).substr(1));
}

void FormatState::Fmt0x64(uint64_t v, bool leading0x) {
  bool sharp = f_.sharp;
  // FmtInteger takes the prefix from f_.sharp, so the flag is swapped for this one call.
  f_.sharp = leading0x;
  FmtInteger(v, 16, false, 'v', false);
  f_.sharp = sharp;
}

void FormatState::FmtStringVerb(std::string_view v, char32_t verb) {
  switch (verb) {
    case 'v':
      if (f_.sharp_v) {
        FmtQ(v);
      } else {
        FmtS(v);
      }
      return;
    case 's': FmtS(v); return;
    case 'x': FmtSbx(v, false); return;
    case 'X': FmtSbx(v, true); return;
    case 'q': FmtQ(v); return;
    default: BadVerb(); return;
  }
}

void FormatState::FormatBool(bool v) {
  if (verb_ == 't' || verb_ == 'v') {
    Pad(v ? "true" : "false");
  } else {
    BadVerb();
  }
}

void FormatState::FormatInt(int64_t v) {
  auto u = static_cast<uint64_t>(v);
  switch (verb_) {
    case 'v':
    case 'd': FmtInteger(u, 10, true, verb_, false); return;
    case 'b': FmtInteger(u, 2, true, verb_, false); return;
    case 'o':
    case 'O': FmtInteger(u, 8, true, verb_, false); return;
    case 'x': FmtInteger(u, 16, true, verb_, false); return;
    case 'X': FmtInteger(u, 16, true, verb_, true); return;
    case 'c': FmtC(u); return;
    case 'q': FmtQc(u); return;
    case 'U': FmtUnicode(u); return;
    default: BadVerb(); return;
  }
}

void FormatState::FormatUint(uint64_t u) {
  switch (verb_) {
    case 'v':
      // Under %#v unsigned values print in hexadecimal, 255 as 0xff, while FormatInt keeps signed
      // ones decimal.
      if (f_.sharp_v) {
        Fmt0x64(u, true);
      } else {
        FmtInteger(u, 10, false, verb_, false);
      }
      return;
    case 'd': FmtInteger(u, 10, false, verb_, false); return;
    case 'b': FmtInteger(u, 2, false, verb_, false); return;
    case 'o':
    case 'O': FmtInteger(u, 8, false, verb_, false); return;
    case 'x': FmtInteger(u, 16, false, verb_, false); return;
    case 'X': FmtInteger(u, 16, false, verb_, true); return;
    case 'c': FmtC(u); return;
    case 'q': FmtQc(u); return;
    case 'U': FmtUnicode(u); return;
    default: BadVerb(); return;
  }
}

void FormatState::FormatFloat(double v, int bits) {
  switch (verb_) {
    case 'v': FmtFloat(v, bits, 'g', -1); return;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X': FmtFloat(v, bits, static_cast<char>(verb_), -1); return;
    case 'f':
    case 'F': FmtFloat(v, bits, 'f', 6); return;
    case 'e':
    case 'E': FmtFloat(v, bits, static_cast<char>(verb_), 6); return;
    default: BadVerb(); return;
  }
}

void FormatState::FormatString(std::string_view v) { FmtStringVerb(v, verb_); }

// The string verbs treat the bytes as text; other verbs go through them one by one and print a
// list such as [1 2 3].
void FormatState::FormatBytes(std::string_view v) {
  switch (verb_) {
    case 's': FmtS(v); return;
    case 'x': FmtSbx(v, false); return;
    case 'X': FmtSbx(v, true); return;
    case 'q': FmtQ(v); return;
    default: break;
  }
  out_->push_back('[');
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out_->push_back(' ');
    // Calls FmtInteger directly because FormatUint would switch to hexadecimal under %#v.
    if (verb_ == 'v' || verb_ == 'd') {
      FmtInteger(static_cast<unsigned char>(v[i]), 10, false, verb_, false);
    } else {
      FormatUint(static_cast<unsigned char>(v[i]));
    }
  }
  out_->push_back(']');
}

void FormatState::FormatError(const Error& e) {
  if (!e) {
    FormatNil();
    return;
  }
  // Inside BadVerb the message is written directly, without going through the verbs again.
  if (erroring_) {
    out_->append("&{");
    out_->append(e.Message());
    out_->append("}");
    return;
  }
  char32_t verb = verb_;
  if (verb == 'w') {
    if (!wrap_errs_) {
      BadVerb();
      return;
    }
    // The first %w decides which error is wrapped; later ones add just their text.
    if (!wrapped_) wrapped_ = e;
    verb = 'v';
  }
  switch (verb) {
    case 'v':
    case 's':
    case 'x':
    case 'X':
    case 'q': FmtStringVerb(e.Message(), verb); return;
    default: BadVerb(); return;
  }
}

void FormatState::FormatPointer(const void* p) {
  auto u = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
  switch (verb_) {
    case 'v':
      if (u == 0) {
        Pad("<nil>");
      } else {
        // Here '#' takes the prefix away: %p shows 0x and %#p does not.
        Fmt0x64(u, !f_.sharp);
      }
      return;
    case 'p': Fmt0x64(u, !f_.sharp); return;
    case 'b':
    case 'o':
    case 'd':
    case 'x':
    case 'X': FormatUint(u); return;
    default: BadVerb(); return;
  }
}

void FormatState::FormatNil() {
  if (verb_ == 'v' || verb_ == 'T') {
    Pad("<nil>");
  } else {
    BadVerbNil();
  }
}

void FormatState::FormatStringer(std::string_view text) {
  if (erroring_) {
    FmtS(text);
    return;
  }
  switch (verb_) {
    case 'v':
    case 's':
    case 'x':
    case 'X':
    case 'q': FmtStringVerb(text, verb_); return;
    default: BadVerb(); return;
  }
}

void FormatState::BadVerbNil() {
  out_->append("%!");
  AppendRune(*out_, verb_);
  out_->append("(<nil>)");
}

// Writes the verb, the type and the value, so a string "hi" under %d shows "%!d(", its type name
// and "=hi)". The value is printed by running the same thunk again with %v.
void FormatState::BadVerb() {
  if (erroring_ || arg_ == nullptr) {
    // A hook that rejects even %v while its value is shown: stop here.
    out_->append("?");
    return;
  }
  // Set before the thunk runs, so a value that refuses %v as well ends in "?" and not in endless
  // recursion.
  erroring_ = true;
  out_->append("%!");
  AppendRune(*out_, verb_);
  out_->push_back('(');
  std::string name;
  AppendTypeName(*arg_, name);
  out_->append(name);
  out_->push_back('=');
  char32_t verb = verb_;
  verb_ = 'v';
  arg_->thunk(format_internal::Op::kFormat, *this, arg_->value);
  verb_ = verb;
  out_->push_back(')');
  erroring_ = false;
}

void FormatState::AppendTypeName(const format_internal::Arg& a, std::string& out) {
  std::string* saved = scratch_;
  // The thunk reaches the target string through scratch_. The old pointer comes back afterwards,
  // so calls may nest.
  scratch_ = &out;
  if (!a.thunk(format_internal::Op::kTypeName, *this, a.value)) out.append("<nil>");
  scratch_ = saved;
}

void FormatState::PrintArg(const format_internal::Arg& a, char32_t verb) {
  // BadVerb needs arg_ and verb_ for its report, so both are set before the thunk can reach it.
  arg_ = &a;
  verb_ = verb;
  if (verb == 'T') {
    std::string name;
    AppendTypeName(a, name);
    FmtS(name);
    return;
  }
  a.thunk(format_internal::Op::kFormat, *this, a.value);
}

// Prints a value inside another with the current verb and flags. Putting arg_ back lets a later
// BadVerb name the outer value again.
void FormatState::PrintNested(const format_internal::Arg& a) {
  const format_internal::Arg* saved = arg_;
  arg_ = &a;
  ++depth_;
  a.thunk(format_internal::Op::kFormat, *this, a.value);
  --depth_;
  arg_ = saved;
}

// Reads one format string in Go's way and prints it with its arguments: the
// text between directives as it stands, and each directive ("%", flags, an
// argument index, width, precision, the verb) with the argument it takes.
class FormatState::Printf {
 public:
  Printf(FormatState& st, std::string_view format, const format_internal::Arg* args, size_t nargs)
      : st_(st), f_(st.f_), out_(*st.out_), format_(format), end_(format.size()), args_(args),
        num_args_(static_cast<int>(nargs)) {}

  // Inlined into FormatState::Run, as its steps are into it, and the reader
  // handed to nothing, so that its state stays in registers: a reader in
  // memory costs every message some 7%.
  [[gnu::always_inline]] void Run() {
    while (i_ < end_) {
      // Reset for each directive, so one bad index does not spoil the ones after it.
      good_arg_num_ = true;
      const size_t lasti = i_;
      while (i_ < end_ && format_[i_] != '%') ++i_;
      if (i_ > lasti) out_.append(format_.substr(lasti, i_ - lasti));
      if (i_ >= end_) break;
      ++i_;  // skip %
      if (!Directive()) break;
    }
    // Once any directive used an index, arguments may be skipped on purpose, so nothing is
    // reported as extra.
    if (!reordered_ && arg_num_ < num_args_) Extra(st_, args_, arg_num_, num_args_);
    st_.arg_ = nullptr;
  }

 private:
  // One directive after its '%'; false when the format ends before its verb.
  bool Directive() {
    ReadFlags();
    ReadArgIndex();
    ReadWidth();
    ReadPrecision();
    // An index may stand before the width's "*" and another before the verb. "%[2]*[1]d" with 7
    // and 5 takes 5 as the width, then goes back to 7 and prints "    7".
    if (!after_index_) ReadArgIndex();
    if (i_ >= end_) {
      out_.append("%!(NOVERB)");
      return false;
    }
    PrintVerb(ReadVerb());
    return true;
  }

  void ReadFlags() {
    // f_ refers to the state's own flags, so this clears what the last directive left for the
    // printer.
    f_ = Flags();
    for (; i_ < end_; ++i_) {
      switch (format_[i_]) {
        case '#': f_.sharp = true; break;
        case '0': f_.zero = !f_.minus; break;  // zero padding only to the left
        case '+': f_.plus = true; break;
        case '-':
          f_.minus = true;
          f_.zero = false;
          break;
        case ' ': f_.space = true; break;
        default: return;
      }
    }
  }

  // An explicit argument index "[n]": the next argument is the n-th. An index
  // out of range, or brackets without a number, make the directive bad.
  void ReadArgIndex() {
    after_index_ = false;
    if (i_ >= end_ || format_[i_] != '[') return;
    reordered_ = true;
    const ArgIndex a = ParseArgIndex(format_.substr(i_));
    i_ += a.wid;
    // "[0]" parses to index -1 and fails here like one past the end; either way the verb is
    // reported with BADINDEX.
    if (a.ok && a.index >= 0 && a.index < num_args_) {
      arg_num_ = a.index;
      after_index_ = true;
      return;
    }
    good_arg_num_ = false;
    after_index_ = a.ok;
  }

  struct ArgIndex {
    int index;
    size_t wid;  // of the brackets and what they hold
    bool ok;
  };

  // "[n]" at the start of f: n - 1, with ok false when the brackets hold no
  // number, and a width of 1 without a closing bracket.
  static ArgIndex ParseArgIndex(std::string_view f) {
    if (f.size() < 3) return {0, 1, false};
    for (size_t j = 1; j < f.size(); ++j) {
      if (f[j] != ']') continue;
      Num n = ParseNum(f, 1, j);
      // Digits must fill the brackets completely. For "[2x]" newi stops at the 'x', and the
      // brackets are skipped as a whole.
      if (!n.isnum || n.newi != j) return {0, j + 1, false};
      return {n.num - 1, j + 1, true};
    }
    return {0, 1, false};
  }

  // A width or precision: "*" takes the next argument, when it is an int;
  // else the digits that stand here. True for a "*".
  bool ReadNumber(int& num, bool& present) {
    if (i_ >= end_ || format_[i_] != '*') {
      Num n = ParseNum(format_, i_, end_);
      num = n.num;
      present = n.isnum;
      i_ = n.newi;
      return false;
    }
    ++i_;
    num = 0;
    present = false;
    // The "*" used up the index before it, so an index for the verb may follow.
    after_index_ = false;
    if (arg_num_ >= num_args_) return true;
    const format_internal::Arg& a = args_[arg_num_++];
    // The argument counts as taken even when it is no integer or too large; `present` stays false
    // and the caller writes its mark.
    if (a.thunk(format_internal::Op::kToInt, st_, a.value) && !TooLarge(st_.int_value_)) {
      num = static_cast<int>(st_.int_value_);
      present = true;
    }
    return true;
  }

  void ReadWidth() {
    if (!ReadNumber(f_.wid, f_.wid_present)) {
      // An index has to stand right before the "*" or verb it serves, so "%[3]2d" is reported as a
      // bad index.
      if (after_index_ && f_.wid_present) good_arg_num_ = false;
      return;
    }
    if (!f_.wid_present) out_.append("%!(BADWIDTH)");
    // A negative width from "*" means left alignment: "%*d" with -5 and 7 pads the 7 to five
    // places on its right.
    if (f_.wid < 0) {
      f_.wid = -f_.wid;
      f_.minus = true;
      f_.zero = false;
    }
  }

  // A precision: a '.' before the format's last byte; without digits it is 0.
  void ReadPrecision() {
    if (i_ + 1 >= end_ || format_[i_] != '.') return;
    ++i_;
    if (after_index_) good_arg_num_ = false;
    ReadArgIndex();
    if (!ReadNumber(f_.prec, f_.prec_present)) {
      if (!f_.prec_present) {
        f_.prec = 0;
        f_.prec_present = true;
      }
      return;
    }
    // A negative precision from "*" counts as absent, and the test below then marks it.
    if (f_.prec < 0) {
      f_.prec = 0;
      f_.prec_present = false;
    }
    if (!f_.prec_present) out_.append("%!(BADPREC)");
  }

  char32_t ReadVerb() {
    char32_t verb = static_cast<unsigned char>(format_[i_]);
    size_t size = 1;
    if (verb >= kRuneSelf) {
      // A verb may be any character, so one beyond ASCII is decoded whole and the error mark shows
      // it intact.
      DecodedRune d = DecodeRune(format_.substr(i_));
      verb = d.rune;
      size = d.size;
    }
    i_ += size;
    return verb;
  }

  void PrintVerb(char32_t verb) {
    // Comes before the argument checks because "%%" takes no argument.
    if (verb == '%') {
      out_.push_back('%');
    } else if (!good_arg_num_) {
      BadDirective(verb, "(BADINDEX)");
    } else if (arg_num_ >= num_args_) {
      BadDirective(verb, "(MISSING)");
    } else {
      // '#' and '+' mean something else under %v, so they move to flags of their own. Left in
      // place, they would make FmtInteger add prefixes and plus signs to the numbers printed.
      if (verb == 'v' || verb == 'w') {
        f_.sharp_v = f_.sharp;
        f_.sharp = false;
        f_.plus_v = f_.plus;
        f_.plus = false;
      }
      st_.PrintArg(args_[arg_num_], verb);
      ++arg_num_;
    }
  }

  void BadDirective(char32_t verb, std::string_view why) {
    out_.append("%!");
    AppendRune(out_, verb);
    out_.append(why);
  }

  // The arguments no directive took, when none was taken by index. Static, so
  // that the reader stays out of memory.
  static void Extra(FormatState& st, const format_internal::Arg* args, int from, int num_args) {
    std::string& out = *st.out_;
    // Clears the flags of the last directive, whose width would otherwise pad the values listed
    // here.
    st.f_ = Flags();
    out.append("%!(EXTRA ");
    for (int k = from; k < num_args; ++k) {
      if (k > from) out.append(", ");
      std::string name;
      st.AppendTypeName(args[k], name);
      out.append(name);
      // A null argument has no type to show, and "<nil>" already says it all.
      if (name == "<nil>") continue;
      out.push_back('=');
      st.PrintArg(args[k], 'v');
    }
    out.push_back(')');
  }

  FormatState& st_;
  Flags& f_;
  std::string& out_;
  const std::string_view format_;
  const size_t end_;
  const format_internal::Arg* const args_;
  const int num_args_;
  size_t i_ = 0;
  int arg_num_ = 0;
  bool after_index_ = false;  // an argument index "[n]" stands right before
  bool reordered_ = false;    // some argument index was read
  bool good_arg_num_ = true;  // the directive's argument indexes were good
};

void FormatState::Run(std::string_view format, const format_internal::Arg* args, size_t nargs) {
  Printf(*this, format, args, nargs).Run();
}

}  // namespace base
