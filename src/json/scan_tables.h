// Internal helpers shared by the fast validator, the document parser and the
// codecs (YAML's strict scalars read numbers through IsNumberLiteral). Not
// part of the library's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json::internal {

struct ByteTable {
  bool v[256];
  constexpr bool operator[](uint8_t c) const { return v[c]; }
};

// Bytes copied as they are inside a string literal: not a quote, not a
// backslash, not a control byte.
constexpr ByteTable MakePlainTable() {
  ByteTable t{};
  for (int i = 0; i < 256; i++) t.v[i] = i >= 0x20 && i != '"' && i != '\\';
  return t;
}
inline constexpr ByteTable kPlain = MakePlainTable();

inline bool IsSpace(uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool IsDigit(uint8_t c) { return static_cast<uint8_t>(c - '0') < 10; }

inline const uint8_t* SkipSpace(const uint8_t* p, const uint8_t* end) {
  while (p < end && IsSpace(*p)) p++;
  return p;
}

#if defined(__SSE2__)
// One bit per byte of `v` that ends a run of plain string bytes: a quote, a
// backslash or a control byte.
inline int StopMask(__m128i v) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  const __m128i ctl = _mm_set1_epi8(0x1F);
  // Unsigned v <= 0x1F  <=>  max(v, 0x1F) == 0x1F.
  __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash)),
                             _mm_cmpeq_epi8(_mm_max_epu8(v, ctl), ctl));
  return _mm_movemask_epi8(bad);
}
#endif

// Advances over plain string bytes; `high` is set when a byte >= 0x80 was seen.
// Returns the first byte that is not plain (or end).
inline const uint8_t* SkipPlain(const uint8_t* p, const uint8_t* end, bool& high) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    int hi = _mm_movemask_epi8(v);
    int mask = StopMask(v);
    if (mask != 0) {
      int n = __builtin_ctz(static_cast<unsigned>(mask));
      if (hi & ((1 << n) - 1)) high = true;
      return p + n;
    }
    if (hi) high = true;
    p += 16;
  }
#endif
  while (p < end && kPlain[*p]) {
    if (*p >= 0x80) high = true;
    p++;
  }
  return p;
}

inline bool IsHex(uint8_t c) {
  return IsDigit(c) || static_cast<uint8_t>((c | 0x20) - 'a') < 6;
}

// Scans a string literal whose opening quote is at p[-1]. Returns a pointer
// just past the closing quote, or nullptr when the literal is invalid or
// unterminated. `escaped` / `high` tell whether the body has escapes or bytes
// >= 0x80.
inline const uint8_t* ScanString(const uint8_t* p, const uint8_t* end, bool& escaped, bool& high) {
  for (;;) {
    p = SkipPlain(p, end, high);
    if (p >= end) return nullptr;
    uint8_t c = *p;
    if (c == '"') return p + 1;
    if (c != '\\') return nullptr;  // control byte
    escaped = true;
    if (++p >= end) return nullptr;
    switch (*p) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        p++;
        break;
      case 'u':
        if (end - p < 5 || !IsHex(p[1]) || !IsHex(p[2]) || !IsHex(p[3]) || !IsHex(p[4])) {
          return nullptr;
        }
        p += 5;
        break;
      default:
        return nullptr;
    }
  }
}

// The number grammar, for every reader of number text:
//   number = [ "-" ] int [ frac ] [ exp ]
//   int    = "0" / ( digit1-9 *DIGIT )
//   frac   = "." 1*DIGIT
//   exp    = ( "e" / "E" ) [ "-" / "+" ] 1*DIGIT
// Scans the literal at p (a '-' or a digit) and tells `parts` what it reads:
// Minus(); Digit(c) for each digit of int and frac; Integer(n) and
// Fraction(n) with the digit counts; Exponent(negative) and ExpDigit(c).
// Returns a pointer past the literal, or nullptr when it breaks the grammar.
template <class Parts>
[[gnu::always_inline]] inline const uint8_t* ScanNumberParts(const uint8_t* p, const uint8_t* end, Parts& parts) {
  if (*p == '-') {
    parts.Minus();
    if (++p >= end) return nullptr;
  }
  // Each loop reads a byte once: its test and its digit.
  const uint8_t* start = p;
  if (*p == '0') {
    parts.Digit(*p++);
  } else if (*p >= '1' && *p <= '9') {
    for (uint8_t c; p < end && IsDigit(c = *p); p++) parts.Digit(c);
  } else {
    return nullptr;
  }
  parts.Integer(static_cast<size_t>(p - start));
  if (p < end && *p == '.') {
    start = ++p;
    for (uint8_t c; p < end && IsDigit(c = *p); p++) parts.Digit(c);
    if (p == start) return nullptr;
    parts.Fraction(static_cast<size_t>(p - start));
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    bool negative = false;
    if (++p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p >= end || !IsDigit(*p)) return nullptr;
    parts.Exponent(negative);
    for (uint8_t c; p < end && IsDigit(c = *p); p++) parts.ExpDigit(c);
  }
  return p;
}

// Scans a number literal starting at p (a '-' or a digit). Returns a pointer
// past it, or nullptr when it breaks the grammar. `integer` is cleared when it
// has a fraction or an exponent.
inline const uint8_t* ScanNumber(const uint8_t* p, const uint8_t* end, bool& integer) {
  struct Kind {
    bool& integer;
    void Minus() {}
    void Digit(uint8_t) {}
    void Integer(size_t) {}
    void Fraction(size_t) { integer = false; }
    void Exponent(bool) { integer = false; }
    void ExpDigit(uint8_t) {}
  } kind{integer};
  return ScanNumberParts(p, end, kind);
}

// True when the whole of s is one number literal.
inline bool IsNumberLiteral(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto* end = p + s.size();
  bool integer = true;
  return !s.empty() && ScanNumber(p, end, integer) == end;
}

inline bool HasLiteral(const uint8_t* p, const uint8_t* end, const char* lit, size_t n) {
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, lit, n) == 0;
}

// Accepts exactly what the byte-at-a-time scanner accepts, without describing
// errors.
bool FastValid(std::string_view data);

// The element count of one array of a document, by the offset of its '['.
struct ArrayLen {
  uint32_t offset;
  uint32_t count;
};
// FastValid that also lists every array's element count, in document order;
// a text of 4 GiB or more gets no list.
bool FastValidCounting(std::string_view data, std::vector<ArrayLen>& lens);

}  // namespace json::internal

namespace json::internal {

inline bool ValidUtf8(const uint8_t* p, const uint8_t* end) {
  while (p < end) {
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    int n = base::RuneSeqLen(p, static_cast<size_t>(end - p));
    if (n == 0) return false;
    p += n;
  }
  return true;
}

inline void AppendUtf8(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Decodes the body of a string literal already checked by ScanString (no
// quotes) into `out`: escapes resolved, surrogate pairs combined, lone
// surrogates and bytes outside valid UTF-8 replaced by U+FFFD.
void UnquoteInto(const uint8_t* p, const uint8_t* end, std::string& out);

}  // namespace json::internal
