// Byte scanners of the XML tokenizer, in a header so that the decoder's
// per-element entry points can be inlined into their callers.
#pragma once

#include <array>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace xml::scan {

constexpr bool IsNameByte(uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '_' ||
         b == ':' || b == '.' || b == '-';
}

// Byte classes for the scanning loops.
enum : uint8_t {
  kNameRun = 1,   // a name may hold it before its characters are checked
  kTextStop = 2,  // ends a run of ordinary text: < & ] and carriage return
  kNeedsCheck = 4,  // not plainly a character: control bytes and multi-byte sequences
  kColon = 8,
};

inline constexpr std::array<uint8_t, 256> kByteClass = [] {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; b++) {
    uint8_t c = 0;
    if (b >= 0x80 || IsNameByte(static_cast<uint8_t>(b))) c |= kNameRun;
    if (b == '<' || b == '&' || b == ']' || b == '\r') c |= kTextStop;
    if (b >= 0x80 || (b < 0x20 && b != '\t' && b != '\n')) c |= kNeedsCheck;
    if (b == ':') c |= kColon;
    t[b] = c;
  }
  return t;
}();

// The bits of a 16-bit mask. Without a population-count instruction the
// compiler makes a bit-clearing loop a library call; arithmetic stays in line.
inline int CountBits(unsigned m) {
  m = m - ((m >> 1) & 0x5555u);
  m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
  m = (m + (m >> 4)) & 0x0F0Fu;
  return static_cast<int>((m + (m >> 8)) & 0x1Fu);
}

// The first byte in [p, end) that ends a run of ordinary text, or is
// `quote`; adds the line feeds passed to *lines and whether a byte passed
// needs the character check to *check.
[[gnu::always_inline]] inline const char* ScanText(const char* p, const char* end, int quote, int* lines,
                                                  bool* check) {
#ifdef __SSE2__
  const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), bracket = _mm_set1_epi8(']');
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), tab = _mm_set1_epi8('\t');
  const __m128i q = _mm_set1_epi8(static_cast<char>(quote < 0 ? '<' : quote)), space = _mm_set1_epi8(0x20);
  for (; end - p >= 16; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)),
                                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, bracket), _mm_cmpeq_epi8(v, cr)),
                                             _mm_cmpeq_epi8(v, q)));
    // Signed, bytes of multi-byte sequences are below the space too.
    __m128i below_space = _mm_cmplt_epi8(v, space);
    unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
    // Most runs hold no line feed, tab or byte to check before their stop:
    // those are done without sorting the bytes below the space.
    unsigned marked = stops | static_cast<unsigned>(_mm_movemask_epi8(below_space));
    if (marked == 0) continue;
    if ((marked & (0u - marked) & stops) != 0) return p + __builtin_ctz(marked);
    __m128i is_lf = _mm_cmpeq_epi8(v, lf);
    __m128i odd = _mm_andnot_si128(_mm_or_si128(is_lf, _mm_cmpeq_epi8(v, tab)), below_space);
    unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(is_lf));
    unsigned odds = static_cast<unsigned>(_mm_movemask_epi8(odd));
    // Most runs hold no line feed: the count is skipped for them.
    if (stops != 0) {
      unsigned before = (1u << __builtin_ctz(stops)) - 1;
      if ((lfs & before) != 0) *lines += CountBits(lfs & before);
      *check |= (odds & before) != 0;
      return p + __builtin_ctz(stops);
    }
    if (lfs != 0) *lines += CountBits(lfs);
    *check |= odds != 0;
  }
#endif
  for (; p < end; ++p) {
    uint8_t c = static_cast<uint8_t>(*p);
    uint8_t cls = kByteClass[c];
    if ((cls & kTextStop) != 0 || c == quote) break;
    *check |= (cls & kNeedsCheck) != 0;
    *lines += c == '\n';
  }
  return p;
}

// The end of the run of name bytes at p: sixteen bytes at a time while
// sixteen remain, then byte by byte. The bytes passed add their classes to
// *seen.
[[gnu::always_inline]] inline const char* NameEnd(const char* p, const char* end, uint8_t* seen) {
#ifdef __SSE2__
  const __m128i lower = _mm_set1_epi8(0x20), letter_bias = _mm_set1_epi8(static_cast<char>(0x80 - 'a'));
  const __m128i letter_lim = _mm_set1_epi8(static_cast<char>(-128 + 26));
  // "-", ".", "/", the digits and ":" are one run of bytes; "/" is cut out of it.
  const __m128i run_bias = _mm_set1_epi8(static_cast<char>(0x80 - '-'));
  const __m128i run_lim = _mm_set1_epi8(static_cast<char>(-128 + (':' - '-' + 1)));
  const __m128i slash = _mm_set1_epi8('/'), under = _mm_set1_epi8('_');
  const __m128i colon = _mm_set1_epi8(':');
  for (; end - p >= 16; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, lower), letter_bias), letter_lim);
    __m128i run = _mm_andnot_si128(_mm_cmpeq_epi8(v, slash), _mm_cmplt_epi8(_mm_add_epi8(v, run_bias), run_lim));
    __m128i is_colon = _mm_cmpeq_epi8(v, colon);
    unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
    unsigned name =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, run), _mm_cmpeq_epi8(v, under)))) |
        high;
    unsigned colons = static_cast<unsigned>(_mm_movemask_epi8(is_colon));
    unsigned stops = name ^ 0xFFFFu;
    // The bytes before the first stop; all sixteen when there is none.
    unsigned within = (stops - 1) & ~stops & 0xFFFFu;
    if ((high & within) != 0) *seen |= kNeedsCheck | kNameRun;
    if ((colons & within) != 0) *seen |= kColon;
    if (stops != 0) return p + __builtin_ctz(stops);
  }
#endif
  for (; p < end; ++p) {
    uint8_t cls = kByteClass[static_cast<uint8_t>(*p)];
    if ((cls & kNameRun) == 0) break;
    *seen |= cls;
  }
  return p;
}

[[gnu::always_inline]] inline bool IsNameStartASCII(uint8_t b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b == ':';
}

}  // namespace xml::scan
