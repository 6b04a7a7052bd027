// Small string helpers used across the project: splitting, joining,
// trimming, prefix/suffix tests and ASCII case mapping. UTF-8 decoding is
// in base/utf8.h (included here).
//
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace base {

// True for a printable rune: a letter, mark, number, punctuation, symbol or
// the ASCII space (the rule Quote uses to keep a rune as it is).
bool IsPrint(char32_t r);
// True for a letter of any script (the Unicode categories Lu, Ll, Lt, Lm, Lo).
bool IsLetter(char32_t r);
// True for a decimal digit of any script (the Unicode category Nd).
bool IsDecimalDigit(char32_t r);
// True for Unicode white space (the White_Space property): \t \n \v \f \r,
// the blank, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000. Inline, as splitting and stripping ask it of
// every rune.
inline bool IsUnicodeSpace(char32_t r) {
  if (r < 0x80) return r == ' ' || (r >= '\t' && r <= '\r');
  switch (r) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}
// Splits around every occurrence of `sep`. An empty `sep` splits after each
// rune. Splitting an empty string gives one empty piece.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep);
// As Split, but at most `n` pieces (n < 0: all); the last holds the rest.
std::vector<std::string_view> SplitN(std::string_view s, std::string_view sep, int n);
// Splits around runs of ASCII white space, dropping empty pieces.
std::vector<std::string_view> Fields(std::string_view s);
// The part before and after the first `sep`; found is false (and before is
// all of `s`) when `sep` does not occur.
struct CutResult {
  std::string_view before;
  std::string_view after;
  bool found;
};
CutResult Cut(std::string_view s, std::string_view sep);

template <class Container>
std::string Join(const Container& parts, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& p : parts) {
    if (!first) out.append(sep);
    first = false;
    out.append(std::string_view(p));
  }
  return out;
}

bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
// `s` without `prefix` (or `suffix`) when it has it, else `s`.
std::string_view TrimPrefix(std::string_view s, std::string_view prefix);
std::string_view TrimSuffix(std::string_view s, std::string_view suffix);
// Without leading and trailing ASCII white space (space, \t \n \v \f \r).
std::string_view TrimSpace(std::string_view s);
// Without leading ASCII white space only.
std::string_view TrimLeftSpace(std::string_view s);
// Without leading (or trailing) Unicode white space. An invalid byte is one
// rune that is no space, so it ends the trimming.
std::string_view TrimLeftUnicodeSpace(std::string_view s);
std::string_view TrimRightUnicodeSpace(std::string_view s);
// Without leading and trailing bytes found in `cutset`.
std::string_view Trim(std::string_view s, std::string_view cutset);
std::string_view TrimLeft(std::string_view s, std::string_view cutset);
std::string_view TrimRight(std::string_view s, std::string_view cutset);

bool Contains(std::string_view s, std::string_view sub);
// Replaces every occurrence of `from` (not empty) with `to`.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// ASCII case mapping; other bytes are left alone.
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);
char ToLowerASCII(char c);
char ToUpperASCII(char c);
// Case-insensitive ASCII comparison.
bool EqualFoldASCII(std::string_view a, std::string_view b);
// ASCII white space: the blank, \t \n \v \f \r. Inline, as scanners ask it
// of every byte.
inline bool IsSpaceASCII(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// The value of a hex digit of either case, or -1 for any other byte.
int HexDigitValue(char c);

// The most of one text a server sent (a fault string, a status message)
// that an error shows: far above any message meant for people, far below
// one that floods a terminal.
inline constexpr size_t kShownTextBytes = 8192;
// The most of one line of the terminal or of a run log, which may quote
// several such texts whole.
inline constexpr size_t kShownLineBytes = 4 * kShownTextBytes;
// `text` whole when it has at most `limit` bytes; else its first bytes up to
// the limit, cut where no UTF-8 sequence is split, then "... (N more bytes)"
// naming how many were left out.
std::string Shorten(std::string_view text, size_t limit = kShownTextBytes);

}  // namespace base
