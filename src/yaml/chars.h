// Character classes over UTF-8 text, shared by the scanner and the emitter.
// Each test looks at the character starting at b[i]; the caller guarantees
// that the bytes looked at exist.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yaml {

inline bool isAlpha(const uint8_t* b, size_t i) {
  uint8_t c = b[i];
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         c == '-';
}
inline bool isDigit(const uint8_t* b, size_t i) { return b[i] >= '0' && b[i] <= '9'; }
inline int asDigit(const uint8_t* b, size_t i) { return b[i] - '0'; }
inline bool isHex(const uint8_t* b, size_t i) {
  uint8_t c = b[i];
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
inline int asHex(const uint8_t* b, size_t i) {
  uint8_t c = b[i];
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - '0';
}
inline bool isASCII(const uint8_t* b, size_t i) { return b[i] <= 0x7F; }

// The emitter's printable test: tab, CR, U+0085, U+FEFF and everything above
// U+FFFF are not printable here.
inline bool isPrintable(const uint8_t* b, size_t i) {
  uint8_t c = b[i];
  return (c == 0x0A) || (c >= 0x20 && c <= 0x7E) ||
         (c == 0xC2 && b[i + 1] >= 0xA0) || (c > 0xC2 && c < 0xED) ||
         (c == 0xED && b[i + 1] < 0xA0) || (c == 0xEE) ||
         (c == 0xEF && !(b[i + 1] == 0xBB && b[i + 2] == 0xBF) &&
          !(b[i + 1] == 0xBF && (b[i + 2] == 0xBE || b[i + 2] == 0xBF)));
}
inline bool isZ(const uint8_t* b, size_t i) { return b[i] == 0; }
inline bool isBom(const uint8_t* b, size_t i) {
  return b[i] == 0xEF && b[i + 1] == 0xBB && b[i + 2] == 0xBF;
}
inline bool isSpace(const uint8_t* b, size_t i) { return b[i] == ' '; }
inline bool isTab(const uint8_t* b, size_t i) { return b[i] == '\t'; }
inline bool isBlank(const uint8_t* b, size_t i) { return b[i] == ' ' || b[i] == '\t'; }
inline bool isBreak(const uint8_t* b, size_t i) {
  uint8_t c = b[i];
  if (c == '\r' || c == '\n') return true;
  if (c == 0xC2) return b[i + 1] == 0x85;
  if (c == 0xE2) return b[i + 1] == 0x80 && (b[i + 2] == 0xA8 || b[i + 2] == 0xA9);
  return false;
}
inline bool isCrlf(const uint8_t* b, size_t i) { return b[i] == '\r' && b[i + 1] == '\n'; }
inline bool isBreakz(const uint8_t* b, size_t i) { return b[i] == 0 || isBreak(b, i); }
inline bool isBlankz(const uint8_t* b, size_t i) {
  return b[i] == ' ' || b[i] == '\t' || isBreakz(b, i);
}

// Length of the UTF-8 sequence that the octet starts; 0 for a trailing octet.
inline int width(uint8_t c) {
  if ((c & 0x80) == 0x00) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace yaml
