/*
 * Picks the candidate nearest to a word. Nearest passes both sides through Fold, then calls
 * Levenshtein with a bound that shrinks at each better match, so later candidates are cut off
 * sooner. Distances count bytes, not characters.
 */
#include "qiz/spell/spell.h"

#include <algorithm>

#include <utf8proc.h>

namespace qiz::spell {

namespace {

// "_" removed, every other character in simple lower case.
std::string Fold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = utf8proc_ssize_t(s.size());
  while (left > 0) {
    utf8proc_int32_t r;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &r);
    if (n <= 0) {  // invalid byte: kept as it is
      out.push_back(char(*p));
      p++;
      left--;
      continue;
    }
    if (r != '_') {
      utf8proc_uint8_t buf[4];
      utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(r), buf);
      out.append(reinterpret_cast<const char*>(buf), size_t(m));
    }
    p += n;
    left -= n;
  }
  return out;
}

}  // namespace

int Levenshtein(std::string_view x, std::string_view y, int max) {
  std::string_view s = x, t = y;
  if (t.size() < s.size()) std::swap(s, t);
  size_t i = 0;
  while (i < s.size() && s[i] == t[i]) i++;
  if (i < s.size()) {
    s.remove_prefix(i);
    t.remove_prefix(i);
  }
  if (s.empty()) return int(t.size());
  int diff = int(t.size() - s.size());
  if (diff > max) return diff;
  std::vector<int> row(t.size() + 1);
  for (size_t j = 0; j <= t.size(); j++) row[j] = int(j);
  for (size_t a = 1; a <= s.size(); a++) {
    row[0] = int(a);
    int best = int(a);
    int prev = int(a) - 1;
    for (size_t j = 1; j <= t.size(); j++) {
      int k = std::min({prev + (s[a - 1] != t[j - 1] ? 1 : 0), row[j - 1] + 1, row[j] + 1});
      // Saves the cell of the row above before it is overwritten; the next column needs it as its
      // diagonal.
      prev = row[j];
      row[j] = k;
      best = std::min(best, k);
    }
    // The row minimum cannot fall from one row to the next, so the final distance would also be
    // above max.
    if (best > max) return best;
  }
  return row[t.size()];
}

std::string Nearest(std::string_view word, const std::vector<std::string>& candidates) {
  std::string w = Fold(word);
  // Eight bytes give (8 + 1) / 2 = 4. For "replicsa", "replicas" at distance 2 lowers the bound to
  // 2, and "image" is then dropped on its length difference of 3.
  int bound = int((w.size() + 1) / 2);
  std::string answer;
  for (const auto& c : candidates) {
    int d = Levenshtein(w, Fold(c), bound);
    if (d < bound) {
      answer = c;
      bound = d;
    }
  }
  return answer;
}

}  // namespace qiz::spell
