/*
 * Decides whether a text can stand bare after the equals sign or has to be quoted. FormatDataValue
 * tries the five tests from left to right and quotes only when none accepts. The integer and float
 * tests walk the characters themselves and then check the range, and both hand texts with
 * underscores to UnderscoreOK for the placement rule. Texts that are no null, boolean or number
 * get their last chance in the YAML decoder.
 */
#include "zel/yamlprocessor/values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/format.h"
#include "base/strings.h"
#include "yaml/decode.h"

namespace yamlprocessor {
namespace {

using base::EqualFoldASCII;
using base::ToLowerASCII;

// 99 exceeds every base in use here, so the caller's single "d >= base" test refuses foreign
// characters as well as digits too large for the base, such as '8' in base 8.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ToLowerASCII(c);
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 99;
}

// Underscores only between digits, or between a base prefix and a digit.
bool UnderscoreOK(std::string_view s) {
  // Class of the previous character: '^' at the start, '0' for a digit, '_' for an underscore, '!'
  // for anything else. "1__0" fails at its second underscore, "1_" at the final return.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  char prefix = s.size() >= 2 && s[0] == '0' ? ToLowerASCII(s[1]) : '\0';
  if (prefix == 'b' || prefix == 'o' || prefix == 'x') {
    i = 2;
    // The prefix counts as a digit, which lets "0x_1F" pass.
    saw = '0';
    hex = prefix == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && ToLowerASCII(c) >= 'a' && ToLowerASCII(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

std::string WithoutUnderscores(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '_') out += c;
  }
  return out;
}

// The syntax of a decimal or hexadecimal float, without its sign.
bool FloatSyntax(std::string_view s) {
  size_t i = 0;
  bool hex = false;
  if (s.size() > 2 && s[0] == '0' && ToLowerASCII(s[1]) == 'x') {
    hex = true;
    i = 2;
  }
  bool digits = false, dot = false, underscores = false;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (dot) return false;
      dot = true;
    } else if ((c >= '0' && c <= '9') || (hex && ToLowerASCII(c) >= 'a' && ToLowerASCII(c) <= 'f')) {
      digits = true;
    } else {
      break;
    }
  }
  // Refuses texts such as "." and "e3", whose mantissa has no digit.
  if (!digits) return false;
  const char exp = hex ? 'p' : 'e';
  if (i < s.size() && ToLowerASCII(s[i]) == exp) {
    i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
    bool exp_digits = false;
    for (; i < s.size(); i++) {
      if (s[i] >= '0' && s[i] <= '9') {
        exp_digits = true;
      } else if (s[i] == '_') {
        underscores = true;
      } else {
        break;
      }
    }
    if (!exp_digits) return false;
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs its binary exponent
  }
  if (i != s.size()) return false;
  return !underscores || UnderscoreOK(s);
}

}  // namespace

bool nullConvertable(std::string_view s) { return s == "~" || s == "null"; }

bool booleanConvertable(std::string_view s) {
  static constexpr std::string_view kWords[] = {"1", "t", "T", "TRUE", "true", "True",
                                                "0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view w : kWords) {
    if (s == w) return true;
  }
  return false;
}

bool integerConvertable(std::string_view s) {
  if (s.empty()) return false;
  int base = 10;
  std::string_view digits = s;
  if (s[0] == '0') {
    // Three characters guarantee something after the prefix. A bare "0x" falls to the octal
    // branch, where 'x' is no digit and fails.
    if (s.size() >= 3 && ToLowerASCII(s[1]) == 'x') {
      base = 16;
      digits.remove_prefix(2);
    } else if (s.size() >= 3 && ToLowerASCII(s[1]) == 'o') {
      base = 8;
      digits.remove_prefix(2);
    } else if (s.size() >= 3 && ToLowerASCII(s[1]) == 'b') {
      base = 2;
      digits.remove_prefix(2);
    } else {
      // For "0" this leaves no digits: the loop is skipped and the text passes as zero.
      base = 8;
      digits.remove_prefix(1);
    }
  }
  unsigned long long v = 0;
  bool underscores = false;
  for (char c : digits) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    int d = DigitValue(c);
    if (d >= base) return false;
    // Both steps can overflow: for 18446744073709551616 the multiplication still fits and adding
    // the final 6 does not.
    if (__builtin_mul_overflow(v, static_cast<unsigned long long>(base), &v) ||
        __builtin_add_overflow(v, static_cast<unsigned long long>(d), &v)) {
      return false;
    }
  }
  // Gets the whole text, not the stripped digits, because an underscore right after the prefix is
  // legal.
  return !underscores || UnderscoreOK(s);
}

bool floatConvertable(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (EqualFoldASCII(body, "inf") || EqualFoldASCII(body, "infinity")) return true;
  // Compares the signed text, unlike the infinity test, so "-nan" goes on to FloatSyntax and fails
  // there.
  if (EqualFoldASCII(s, "nan")) return true;
  if (!FloatSyntax(body)) return false;
  // strtod stops at an underscore, so "1_000.5" would be read as 1.
  std::string text = WithoutUnderscores(s);
  errno = 0;
  double v = std::strtod(text.c_str(), nullptr);
  // ERANGE is also reported for underflow. Asking for infinity too keeps "1e-400" acceptable while
  // "1e400" fails.
  return !(errno == ERANGE && std::isinf(v));
}

bool structuredConvertable(std::string_view s) {
  yaml::PlainValue v;
  if (yaml::Unmarshal(s, &v)) return false;
  // "Null" is not matched by nullConvertable but reads as null in YAML; refusing it here gets it
  // quoted and so kept as text.
  if (v.IsNull()) return false;
  return !(v.IsString() && v.AsString().empty());
}

std::string FormatDataValue(std::string_view name, std::string_view value) {
  // A text refused by one test may pass a later one: "-5" is no unsigned integer but is a float,
  // and "abc" passes only as a YAML string.
  if (nullConvertable(value) || booleanConvertable(value) || integerConvertable(value) ||
      floatConvertable(value) || structuredConvertable(value)) {
    return base::Sprintf("%s=%s", name, value);
  }
  return base::Sprintf("%s=%q", name, value);
}

}  // namespace yamlprocessor
