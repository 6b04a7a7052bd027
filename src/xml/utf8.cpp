/*
 * Converts between UTF-8 bytes and code points one character per call, DecodeRune reporting the
 * length a caller steps by and AppendRune choosing the shortest form for its output.
 */
#include "xml/utf8.h"

#include <string>

namespace xml {

// Requires i < s.size(), since the lead byte is read before any bounds test. *c is left untouched
// when 0 is returned.
size_t DecodeRune(std::string_view s, size_t i, char32_t* c) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = at(i);
  if (b0 < 0x80) {
    *c = b0;
    return 1;
  }
  size_t len;
  char32_t v, min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, v = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, v = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, v = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = at(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    // Each trailing byte adds six bits: E2 82 AC takes v from 0x2 to 0x82 to 0x20AC.
    v = (v << 6) | (b & 0x3F);
  }
  // C0 80 yields 0, below its min of 0x80, so the overlong form is refused here.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *c = v;
  return len;
}

void AppendRune(std::string* out, char32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace xml
