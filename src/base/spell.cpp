/*
 * Picks the candidate with the smallest edit distance to a word. NearestOf folds both sides and
 * hands the best distance so far to Distance as its limit, so later comparisons can stop early.
 * Distances count bytes of the folded text, not characters.
 */
#include "base/spell.h"

#include <utf8proc.h>

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"

namespace base::spell {

namespace {

// Deletes '_' and lower-cases every code point (ASCII fast path).
std::string Fold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) {
      if (c != '_') out += ToLowerASCII(static_cast<char>(c));
      i++;
      continue;
    }
    DecodedRune d = DecodeRuneAt(s, i);
    // The size tells an invalid byte from a genuine U+FFFD, which takes three bytes and goes
    // through the mapping below.
    if (d.rune == kRuneError && d.size == 1) {  // invalid byte: kept as it is
      out += static_cast<char>(c);
      i++;
      continue;
    }
    AppendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune))));
    i += d.size;
  }
  return out;
}

// Keeps one row of the edit table in storage the caller lends for reuse. The swap makes x the
// shorter, so the size difference below cannot wrap.
int Distance(std::string_view x, std::string_view y, int max, std::vector<int>& row) {
  if (x.size() > y.size()) std::swap(x, y);
  size_t common = 0;
  while (common < x.size() && x[common] == y[common]) common++;
  if (common < x.size()) {
    x.remove_prefix(common);
    y.remove_prefix(common);
  }
  if (x.empty()) return static_cast<int>(y.size());
  int diff = static_cast<int>(y.size() - x.size());
  if (diff > max) return diff;
  row.resize(y.size() + 1);
  for (size_t i = 0; i <= y.size(); i++) row[i] = static_cast<int>(i);
  for (size_t i = 1; i <= x.size(); i++) {
    int prev = row[0];  // diagonal
    row[0] = static_cast<int>(i);
    int best = row[0];
    for (size_t j = 1; j <= y.size(); j++) {
      // Still the previous row's value; it becomes the diagonal for the next column.
      int cur = row[j];
      int v = std::min({prev + (x[i - 1] == y[j - 1] ? 0 : 1), row[j] + 1, row[j - 1] + 1});
      row[j] = v;
      prev = cur;
      best = std::min(best, v);
    }
    // The smallest value of a row never drops in later rows, so the final distance would exceed
    // max too.
    if (best > max) return best;
  }
  return row[y.size()];
}

template <class S>
std::string NearestOf(std::string_view word, const std::vector<S>& candidates) {
  std::string w = Fold(word);
  // "ab" gives (2 + 1) / 2 = 1, so only distance 0 passes; an empty word gives 0, which no
  // distance is below.
  int bound = static_cast<int>((w.size() + 1) / 2);
  std::string_view best;
  bool found = false;
  std::vector<int> row;
  for (const auto& c : candidates) {
    int d = Distance(w, Fold(c), bound, row);
    if (d < bound) {
      bound = d;
      best = c;
      found = true;
    }
  }
  return found ? std::string(best) : std::string();
}

}  // namespace

int Levenshtein(std::string_view x, std::string_view y, int max) {
  std::vector<int> row;
  return Distance(x, y, max, row);
}

std::string Nearest(std::string_view word, const std::vector<std::string>& candidates) {
  return NearestOf(word, candidates);
}
std::string Nearest(std::string_view word, const std::vector<std::string_view>& candidates) {
  return NearestOf(word, candidates);
}

}  // namespace base::spell
