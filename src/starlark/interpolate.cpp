// The string % operator.

#include <charconv>
#include <cmath>
#include <string>

#include "starlark/builtins.h"
#include "starlark/eval.h"
#include "starlark/int.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace starlark {

namespace {

base::Error Errorf(std::string msg) { return base::Error(std::move(msg)); }

void AppendUpper(std::string& out, const char* b, const char* e) {
  out += base::ToUpperASCII(std::string_view(b, size_t(e - b)));
}

// NaN and the infinities are settled first, so they read the same for every verb: %E of infinity
// gives +Inf, not +INF. Only finite values go through buf and the uppercase step.
void AppendFloat(std::string& out, double d, char verb) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[400];  // the longest fixed form of a double with 6 decimals fits
  char* end = buf;
  bool upper = verb == 'E' || verb == 'G';
  switch (verb) {
    case 'e':
    case 'E': end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, 6).ptr; break;
    case 'f':
    case 'F': end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 6).ptr; break;
    default: end = base::WriteShortestFloat(buf, d, 64, {}); break;
  }
  if (upper) {
    AppendUpper(out, buf, end);
  } else {
    out.append(buf, end);
  }
}

}  // namespace

std::string FormatFloatVerb(double d, char verb) {
  std::string out;
  AppendFloat(out, d, verb);
  return out;
}

// Copies literal text up to each %, then formats one argument per conversion, taken by position or
// by a (key) looked up in x. An error drops the partial output.
base::Result<Value> Interpolate(std::string_view format, const Value& x) {
  std::string out;
  out.reserve(format.size() + 16);
  const Tuple* tuple = AsTuple(x);
  // Only a tuple is spread over the conversions. A list or dict counts as one argument, so '%s' %
  // [1, 'a'] prints the whole list, while () supplies none.
  size_t nargs = tuple ? tuple->size() : 1;
  size_t index = 0;
  while (!format.empty()) {
    size_t pct = format.find('%');
    if (pct == std::string_view::npos) break;
    out.append(format.data(), pct);
    format.remove_prefix(pct + 1);

    // Handled before any argument is fetched, so '100%%' % () succeeds with no arguments.
    if (!format.empty() && format[0] == '%') {
      out += '%';
      format.remove_prefix(1);
      continue;
    }

    Value arg;
    if (!format.empty() && format[0] == '(') {
      size_t close = format.find(')', 1);
      if (close == std::string_view::npos) return Errorf("incomplete format key");
      std::string_view key = format.substr(1, close - 1);
      if (!x.Has(kMapping)) return Errorf("format requires a mapping");
      base::Result<Value> v = x.object()->Get(MakeString(key));
      if (!v.ok() || v->IsAbsent()) return Errorf("key not found: " + std::string(key));
      arg = std::move(v).value();
      format.remove_prefix(close + 1);
    } else {
      // Checked before the conversion character, so a lone % with () reports too few arguments
      // rather than an incomplete format.
      if (index >= nargs) return Errorf("not enough arguments for format string");
      arg = tuple ? tuple->at(index) : x;
    }

    if (format.empty()) return Errorf("incomplete format");
    char c = format[0];
    switch (c) {
      case 's':
      case 'r': {
        std::string_view s;
        // %s writes a string as it is; %r skips this branch and gets the quoted form from
        // WriteChecked.
        if (c == 's' && AsString(arg, &s)) {
          out += s;
        } else if (arg.IsSmallInt()) {
          char buf[16];
          out.append(buf, std::to_chars(buf, buf + sizeof buf, arg.SmallIntValue()).ptr);
        } else if (base::Error err = WriteChecked(out, arg)) {
          return err;
        }
        break;
      }
      case 'd':
      case 'i':
      case 'o':
      case 'x':
      case 'X': {
        // Floats are cut toward zero, -3.9 to -3; infinity and NaN fail.
        base::Result<Int> i = NumberToInt(arg);
        if (!i.ok()) return base::Wrap(i.error(), std::string("%") + c + " format requires integer");
        if (i->IsSmall() && (c == 'd' || c == 'i')) {
          char buf[16];
          out.append(buf, std::to_chars(buf, buf + sizeof buf, i->Small()).ptr);
        } else {
          out += i->Format(c == 'i' ? 'd' : c);
        }
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G': {
        double d;
        if (!AsFloat(arg, &d)) {
          return Errorf(std::string("%") + c + " format requires float, not " + std::string(arg.Type()));
        }
        AppendFloat(out, d, c);
        break;
      }
      case 'c': {
        std::string_view s;
        if (AsString(arg, &s)) {
          base::DecodedRune r{};
          if (!s.empty()) r = base::DecodeRuneAt(s, 0);
          // The decoded size must cover the whole string: 'é' is two bytes and decodes as two,
          // while 'ab' decodes one byte of two and is rejected.
          if (s.empty() || size_t(r.size) != s.size()) return Errorf("%c format requires a single-character string");
          base::AppendRune(out, r.rune);
        } else if (IsInt(arg)) {
          std::optional<int64_t> cp = Int(arg).Int64();
          // An Int beyond 64 bits leaves cp empty. Surrogates pass this range check, and 0xD800
          // comes out as the replacement character.
          if (!cp || *cp < 0 || *cp > 0x10FFFF) {
            return Errorf("%c format requires a valid Unicode code point, got " + Int(arg).String());
          }
          base::AppendRune(out, char32_t(*cp));
        } else {
          return Errorf("%c format requires int or single-character string, not " + std::string(arg.Type()));
        }
        break;
      }
      // Reached only after a key, as in '%(k)%', since a plain %% is consumed at the top of the
      // loop.
      case '%': out += '%'; break;
      default: return Errorf(std::string("unknown conversion %") + c);
    }
    format.remove_prefix(1);
    // Keyed conversions advance index too. That lets '%(a)s' % {'a': 1} pass the leftover check
    // below, and makes a later %s fail, as the dict is the only argument.
    index++;
  }
  out += format;
  if (index < nargs) return Errorf("too many arguments for format string");
  return MakeString(out);
}

}  // namespace starlark
