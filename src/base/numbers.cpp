/*
 * Reads decimal text digit by digit into 64 bits; the signed and bounded forms build on the
 * unsigned one, so they share its syntax rules.
 */
#include "base/numbers.h"

namespace base {

NumberError ParseUint64(std::string_view s, uint64_t* out) {
  if (s.empty()) return NumberError::kSyntax;
  uint64_t v = 0;
  bool range = false;
  // Every byte is looked at: a bad one later on makes the text kSyntax.
  for (char c : s) {
    if (c < '0' || c > '9') return NumberError::kSyntax;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v at 1844674407370955161, a digit 5 gives
    // exactly the maximum and passes, while 6 lowers the bound to 1844674407370955160 and fails.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) range = true;
    if (!range) v = v * 10 + d;
  }
  if (range) return NumberError::kRange;
  *out = v;
  return NumberError::kNone;
}

NumberError ParseInt64(std::string_view s, int64_t* out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t u = 0;
  if (NumberError e = ParseUint64(s, &u); e != NumberError::kNone) return e;
  // The negative side reaches one further: 9223372036854775808 fits only with a minus.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0);
  if (u > limit) return NumberError::kRange;
  *out = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
  return NumberError::kNone;
}

std::optional<int64_t> ParseIntIn(std::string_view s, int64_t lo, int64_t hi) {
  int64_t v = 0;
  if (ParseInt64(s, &v) != NumberError::kNone || v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace base
