/*
 * Splits a property path with an optional key, such as device[4000].backing, into Path "device",
 * Key 4000 and Item "backing". A key in quotes becomes a string, and one without quotes must parse
 * as a 32-bit integer.
 */
#include "tarn25/mo/field.h"

#include <charconv>
#include <limits>

namespace tarn25::mo {
namespace {

// An integer in the usual prefix notation: decimal, "0x" hexadecimal, "0o"
// or a leading 0 octal, "0b" binary; an optional sign; within 32 bits.
bool ParseInt32(std::string_view s, int32_t* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int radix = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O')) {
    radix = 8;
    s.remove_prefix(2);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) {
    radix = 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    // "010" is read as 8 and "08" is refused, while a lone "0" stays decimal.
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, radix);
  // The whole text must be used up, so "12a" fails instead of giving 12.
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  // The negative side reaches one further: -2147483648 fits, 2147483648 does not.
  const uint64_t limit = neg ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  if (v > limit) return false;
  *out = neg ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
  return true;
}

}  // namespace

bool Field::FromString(std::string_view text) {
  // Clears what an earlier parse left. On a false return Path is already set, so the fields count
  // only after true.
  Key = std::monostate();
  Item.clear();
  size_t open = text.find('[');
  Path = std::string(text.substr(0, open));
  if (open == std::string_view::npos) return true;
  std::string_view rest = text.substr(open + 1);
  size_t close = rest.find(']');
  if (close == std::string_view::npos) return false;
  std::string_view key = rest.substr(0, close);
  std::string_view after = rest.substr(close + 1);
  std::string_view trimmed = key;
  while (!trimmed.empty() && trimmed.front() == '"') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '"') trimmed.remove_suffix(1);
  // Equal lengths mean that no quote was stripped. Thus [7] gives the integer 7, ["7"] the string
  // "7", and [] fails.
  if (trimmed.size() == key.size()) {
    int32_t n = 0;
    if (!ParseInt32(key, &n)) return false;
    Key = n;
  } else {
    Key = std::string(trimmed);
  }
  if (after.empty()) return true;
  if (after[0] != '.') return false;
  Item = std::string(after.substr(1));
  return true;
}

}  // namespace tarn25::mo
