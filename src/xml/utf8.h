// The XML 1.0 Char production, and UTF-8 decoding in the form the tokenizer
// and escaper walk text with (base/utf8.h decodes).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/utf8.h"

namespace xml {

// Decodes the sequence at s[i]; returns its length and sets *c, or returns 0
// for a byte that does not start a valid, shortest-form, non-surrogate sequence.
inline size_t DecodeRune(std::string_view s, size_t i, char32_t* c) {
  base::DecodedRune d = base::DecodeRuneAt(s, i);
  if (d.rune == base::kRuneError && d.size <= 1) return 0;
  *c = d.rune;
  return d.size;
}

// True for the characters XML 1.0 documents may hold.
inline bool IsXMLChar(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace xml
