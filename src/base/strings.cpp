/*
 * Implements splitting, trimming, case mapping and rune classes over byte strings. Functions that
 * return string_view slice their argument without copying, so the caller must keep the underlying
 * text alive. The rune classes answer ASCII by range and ask utf8proc for the rest. The Unicode
 * trims and the split on an empty separator walk the text rune by rune through the decoder.
 */
#include "base/strings.h"

#include <utf8proc.h>

#include <algorithm>

namespace base {

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (!ValidRune(r)) return false;
  utf8proc_category_t c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  // utf8proc numbers its categories from letters through marks, numbers and punctuation to
  // symbols, so one range covers them. Separators, controls and unassigned code points fall
  // outside, U+00A0 among them.
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_SO;
}

bool IsLetter(char32_t r) {
  // Setting bit 0x20 maps upper case onto lower; '@' becomes '`' and '[' becomes '{', both just
  // outside the range.
  if (r < 0x80) return (r | 0x20) >= 'a' && (r | 0x20) <= 'z';
  if (!ValidRune(r)) return false;
  utf8proc_category_t c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO;
}

bool IsDecimalDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  if (!ValidRune(r)) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r)) == UTF8PROC_CATEGORY_ND;
}


// A positive n allows at most n - 1 cuts, so n = 1 gives s whole, while n = 0 gives no pieces.
// With an empty sep, an empty s gives no pieces either.
std::vector<std::string_view> SplitN(std::string_view s, std::string_view sep, int n) {
  std::vector<std::string_view> out;
  if (n == 0) return out;
  if (sep.empty()) {
    while (!s.empty()) {
      if (n > 0 && static_cast<int>(out.size()) == n - 1) {
        out.push_back(s);
        return out;
      }
      size_t w = DecodeRune(s).size;
      out.push_back(s.substr(0, w));
      s.remove_prefix(w);
    }
    return out;
  }
  while (n < 0 || static_cast<int>(out.size()) < n - 1) {
    size_t pos = s.find(sep);
    if (pos == std::string_view::npos) break;
    out.push_back(s.substr(0, pos));
    s.remove_prefix(pos + sep.size());
  }
  out.push_back(s);
  return out;
}

std::vector<std::string_view> Split(std::string_view s, std::string_view sep) { return SplitN(s, sep, -1); }

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpaceASCII(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpaceASCII(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

CutResult Cut(std::string_view s, std::string_view sep) {
  size_t pos = s.find(sep);
  if (pos == std::string_view::npos) return {s, {}, false};
  return {s.substr(0, pos), s.substr(pos + sep.size()), true};
}

// substr clamps to the length of s, so a shorter s just compares unequal.
bool HasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool HasSuffix(std::string_view s, std::string_view suffix) {
  // The size test comes first, as the subtraction would wrap for a suffix longer than s.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view TrimPrefix(std::string_view s, std::string_view prefix) {
  return HasPrefix(s, prefix) ? s.substr(prefix.size()) : s;
}

std::string_view TrimSuffix(std::string_view s, std::string_view suffix) {
  return HasSuffix(s, suffix) ? s.substr(0, s.size() - suffix.size()) : s;
}

std::string_view TrimLeftSpace(std::string_view s) {
  while (!s.empty() && IsSpaceASCII(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimSpace(std::string_view s) {
  s = TrimLeftSpace(s);
  while (!s.empty() && IsSpaceASCII(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeftUnicodeSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    DecodedRune d = DecodeRuneAt(s, i);
    if (!IsUnicodeSpace(d.rune)) break;
    i += d.size;
  }
  return s.substr(i);
}

std::string_view TrimRightUnicodeSpace(std::string_view s) {
  // Forward, so that the bytes decode into the runes the left trim sees.
  size_t end = 0;
  // end follows the last rune that is no space: for "a b " it goes 1, 1, 3, 3, and "a b" is
  // returned.
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRuneAt(s, i);
    i += d.size;
    if (!IsUnicodeSpace(d.rune)) end = i;
  }
  return s.substr(0, end);
}

std::string_view TrimLeft(std::string_view s, std::string_view cutset) {
  size_t i = s.find_first_not_of(cutset);
  // npos means that every byte of s is in cutset, or that s is empty.
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

std::string_view TrimRight(std::string_view s, std::string_view cutset) {
  size_t i = s.find_last_not_of(cutset);
  return i == std::string_view::npos ? std::string_view() : s.substr(0, i + 1);
}

std::string_view Trim(std::string_view s, std::string_view cutset) { return TrimRight(TrimLeft(s, cutset), cutset); }

bool Contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t pos;
  while ((pos = s.find(from)) != std::string_view::npos) {
    out.append(s.substr(0, pos));
    out.append(to);
    // The search resumes after the match, so inserted text is not scanned again: "aaa" with "aa"
    // replaced by "b" gives "ba".
    s.remove_prefix(pos + from.size());
  }
  out.append(s);
  return out;
}

char ToLowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
char ToUpperASCII(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLowerASCII(c);
  return out;
}

std::string ToUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToUpperASCII(c);
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLowerASCII(a[i]) != ToLowerASCII(b[i])) return false;
  }
  return true;
}

std::string Shorten(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[cut] is the first byte left out; a continuation byte there means the cut would split a
  // sequence. For "a" plus one three-byte rune and limit 2, cut goes from 2 to 1 and three bytes
  // are left out.
  size_t cut = limit;
  // Back to the lead byte of a sequence that would be split (at most three steps).
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
  std::string out(text.substr(0, cut));
  // The note comes on top of the limit, so the result can be longer than limit bytes.
  out += "... (" + std::to_string(text.size() - cut) + " more bytes)";
  return out;
}

}  // namespace base
