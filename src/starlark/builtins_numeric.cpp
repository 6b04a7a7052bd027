// The numeric built-ins int, float and range, and the number text they read.

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/strings.h"
#include "starlark/builtins.h"
#include "starlark/int.h"
#include "starlark/unpack.h"

namespace starlark {

namespace {

// Turns script values and text into ints and floats, and builds ranges. The built-ins check their
// arguments first and then choose by the kind of value; strings go on to ParseIntText or
// ParseFloatText. Both parsers take the sign off themselves and put it back on the result, so the
// digit parsers under them see unsigned text. Failures come back as error values whose text the
// script sees, and nothing is kept between calls.
base::Error Errorf(std::string msg) { return base::Error(std::move(msg)); }

using base::ToLowerASCII;

bool IsDec(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return base::HexDigitValue(c) >= 0; }

// Removes the underscores of a numeric text, each of which must stand between
// two digits (or between the 0x prefix and a digit). False when one does not.
bool StripUnderscores(std::string_view s, bool hex, std::string* out) {
  out->clear();
  out->reserve(s.size());
  auto digit = [hex](char c) { return hex ? IsHex(c) : IsDec(c); };
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c != '_') {
      *out += c;
      continue;
    }
    // At index 2 of a hex text the character before is the x, which is no hex digit, so 0x_1 needs
    // its own case. In 1__0 the first underscore already fails, because another underscore follows
    // it.
    bool before = i > 0 && (digit(s[i - 1]) || (hex && i == 2));
    bool after = i + 1 < s.size() && digit(s[i + 1]);
    if (!before || !after) return false;
  }
  return true;
}

// Checks digits with at most one point and at least one digit, then an
// exponent introduced by one of `exp` (mandatory when `need_exp`).
bool ValidMantissaExp(std::string_view s, bool hex, bool need_exp) {
  size_t i = 0, digits = 0;
  bool point = false;
  for (; i < s.size(); i++) {
    char c = s[i];
    // In hex mode e counts as a digit, so the exponent letter there is p. A second point ends the
    // loop and then fails the letter check.
    if (hex ? IsHex(c) : IsDec(c)) {
      digits++;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  // Text that ends with the mantissa passes for decimals (5.) but not for hex, where 0x1 is
  // refused and 0x1p0 is accepted.
  if (i == s.size()) return !need_exp;
  char e = ToLowerASCII(s[i]);
  if (e != (hex ? 'p' : 'e')) return false;
  i++;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
  if (i == s.size()) return false;
  for (; i < s.size(); i++) {
    if (!IsDec(s[i])) return false;
  }
  return true;
}

}  // namespace

base::Result<double> ParseFloatText(std::string_view text) {
  const base::Error syntax("invalid syntax");
  std::string_view s = text;
  bool neg = false, sign = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    // The sign is remembered because nan is refused with either sign, while inf takes both.
    sign = true;
    s.remove_prefix(1);
  }
  if (base::EqualFoldASCII(s, "inf") || base::EqualFoldASCII(s, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (base::EqualFoldASCII(s, "nan")) {
    if (sign) return syntax;
    return std::numeric_limits<double>::quiet_NaN();
  }
  bool hex = s.size() >= 2 && s[0] == '0' && ToLowerASCII(s[1]) == 'x';
  std::string clean;
  if (!StripUnderscores(s, hex, &clean)) return syntax;
  std::string_view body = clean;
  // The hex format of from_chars expects digits without the 0x.
  if (hex) body.remove_prefix(2);
  if (!ValidMantissaExp(body, hex, hex)) return syntax;
  double d = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), d,
                             hex ? std::chars_format::hex : std::chars_format::general);
  if (res.ptr != body.data() + body.size()) return syntax;
  if (res.ec == std::errc::result_out_of_range) {
    // Either too large (an error) or too small (it rounds to zero or a subnormal).
    std::string c = hex ? "0x" + std::string(body) : std::string(body);
    errno = 0;
    // from_chars leaves d alone when the result is out of range, so strtod decides: 1e400 gives
    // infinity and fails, 1e-400 gives 0 and is accepted. strtod needs the 0x to see a hex number,
    // hence the prefix put back in c.
    d = std::strtod(c.c_str(), nullptr);
    if (std::isinf(d)) return base::Error("value out of range");
  } else if (res.ec != std::errc()) {
    return syntax;
  }
  return neg ? -d : d;
}

base::Result<Value> ParseIntText(std::string_view text, const Value& basev) {
  int base = 10;
  if (basev.IsPresent()) {
    base::Result<int32_t> b = AsInt32(basev);
    // Base 0 is let through and means that the prefix of the text picks the base.
    if (!b.ok() || (*b != 0 && (*b < 2 || *b > 36))) return Errorf("int: base must be an integer >= 2 && <= 36");
    base = *b;
  }
  auto invalid = [&](int b) {
    return Errorf("int: invalid literal with base " + std::to_string(b) + ": " + std::string(text));
  };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int prefix = 0;
  if (s.size() >= 2 && s[0] == '0') {
    // A prefix counts when something follows it. A bare 0x keeps its x and is refused as a bad
    // digit.
    if (s.size() >= 3) {
      switch (ToLowerASCII(s[1])) {
        case 'b': prefix = 2; break;
        case 'o': prefix = 8; break;
        case 'x': prefix = 16; break;
        default: break;
      }
      if (prefix != 0) s.remove_prefix(2);
    }
    if (prefix == 0 && base == 0) {
      // A leading zero never means octal: only zeros may follow it.
      if (s.find_first_not_of('0') != std::string_view::npos) return invalid(0);
      return Value::SmallInt(0);
    }
    // An explicit base accepts its own prefix and no other: 0x1F works with 16 but fails with the
    // default 10.
    if (base != 0 && prefix != 0 && prefix != base) return invalid(base);
  }
  if (base == 0) base = prefix != 0 ? prefix : 10;
  // The one allowed sign is already gone, so --5 and 0x-5 are refused here.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) return invalid(base);
  std::optional<Int> i = Int::Parse(s, base);
  if (!i) return invalid(base);
  if (neg) return i->Neg().value();
  return std::move(*i).value();
}

base::Result<Value> BuiltinInt(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  Value x = Value::SmallInt(0), base;
  if (base::Error err = UnpackArgs(b.Name(), args, kwargs, {{"x", &x}, {"base?", &base}})) return err;
  std::string_view s;
  if (AsString(x, &s)) return ParseIntText(s, base);
  // An absent base and an explicit 10 differ here: int(1.5) works, int(1.5, 10) is an error.
  if (base.IsPresent()) return Errorf("int: can't convert non-string with explicit base");
  if (x.IsBool()) return Value::SmallInt(x.IsTrue() ? 1 : 0);
  base::Result<Int> i = NumberToInt(x);
  if (!i.ok()) return base::Wrap(i.error(), "int");
  return std::move(*i).value();
}

base::Result<Value> BuiltinFloat(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  if (!kwargs.empty()) return Errorf(std::string(b.Name()) + " does not accept keyword arguments");
  if (args.empty()) return MakeFloat(0.0);
  if (args.size() > 1) return Errorf("float got " + std::to_string(args.size()) + " arguments, wants 1");
  const Value& x = args[0];
  switch (x.kind()) {
    // An int beyond the range of a double becomes infinity, whereas text that large is an error.
    case Kind::kInt: return MakeFloat(Int(x).Float());
    case Kind::kBool: return MakeFloat(x.IsTrue() ? 1.0 : 0.0);
    case Kind::kFloat: return x;
    case Kind::kString: {
      std::string_view s = StringText(x);
      base::Result<double> d = ParseFloatText(s);
      if (!d.ok()) return NameErr(b, base::Wrap(d.error(), "parse float: parsing " + Quote(s)));
      return MakeFloat(*d);
    }
    default: return Errorf("float got " + std::string(x.Type()) + ", want number or string");
  }
}

base::Result<Value> BuiltinRange(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  // The 32-bit targets set the range of the arguments: 2147483648 is refused while unpacking.
  int32_t start = 0, stop = 0, step = 1;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {&start, &stop, &step})) return err;
  // A lone argument is the stop, though unpacking stored it in start: range(5) arrives as start 5
  // and leaves as 0 to 5.
  if (args.size() == 1) {
    stop = start;
    start = 0;
  }
  if (step == 0) return NameErr(b, "step argument must not be zero");
  return MakeRange(start, stop, step);
}

}  // namespace starlark
