// UTF-8 decoding and encoding, the one decoder every module uses.
//
// An invalid or truncated sequence decodes as U+FFFD with a width of one
// byte, so callers always make progress. Overlong forms, surrogates and
// values past U+10FFFF are invalid.
//
//   for (size_t i = 0; i < s.size();) {
//     auto [r, n] = base::DecodeRune(s.substr(i));
//     i += n;
//   }
//
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;
inline constexpr char32_t kRuneSelf = 0x80;

struct DecodedRune {
  char32_t rune;  // kRuneError for an invalid sequence
  size_t size;    // bytes consumed: 0 only for empty input
};

// The length (1 to 4) of the valid sequence that starts `p` (with `avail`
// bytes readable), or 0 when none starts there. Inline for scanners.
inline int RuneSeqLen(const unsigned char* p, size_t avail) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  // The accepted range of the second byte narrows for E0, ED, F0 and F4 so
  // that overlong forms, surrogates and values past U+10FFFF are rejected.
  unsigned char lo = 0x80, hi = 0xBF;
  int need;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (avail < 2 || p[1] < lo || p[1] > hi) return 0;
  for (int i = 2; i < need; ++i) {
    if (avail <= static_cast<size_t>(i) || (p[i] & 0xC0) != 0x80) return 0;
  }
  return need;
}

// The first rune of `s`: {kRuneError, 1} for an invalid sequence,
// {kRuneError, 0} for empty input.
inline DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (p[0] < 0x80) return {p[0], 1};
  int n = RuneSeqLen(p, s.size());
  if (n == 0) return {kRuneError, 1};
  static constexpr unsigned char kLeadMask[5] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t r = p[0] & kLeadMask[n];
  for (int i = 1; i < n; ++i) r = (r << 6) | (p[i] & 0x3F);
  return {r, static_cast<size_t>(n)};
}

// The rune at s[i] (i <= s.size()), as DecodeRune(s.substr(i)).
inline DecodedRune DecodeRuneAt(std::string_view s, size_t i) { return DecodeRune(s.substr(i)); }

// The last rune of `s`, with the same rules.
DecodedRune DecodeLastRune(std::string_view s);
// Appends the UTF-8 encoding of `r`; invalid runes (surrogates, past
// U+10FFFF) are written as U+FFFD.
void AppendRune(std::string& out, char32_t r);
// Writes the same encoding to dst (room for 4 bytes) and returns its length.
int EncodeRune(char* dst, char32_t r);
// Bytes needed to encode `r`, or 0 when it is not a valid rune.
int RuneLen(char32_t r);
// True for a scalar value: at most U+10FFFF and not a surrogate.
inline bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }
// True for the Unicode bidirectional controls (U+061C, U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069), which reorder the text shown around them.
inline bool IsBidiControl(char32_t r) {
  return r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}
// True for the C1 controls U+0080..U+009F, which a terminal may obey.
inline bool IsC1Control(char32_t r) { return r >= 0x80 && r < 0xA0; }
// True when the whole of `s` is valid UTF-8.
bool ValidUTF8(std::string_view s);
// The number of runes in `s`, counting each invalid byte as one.
size_t RuneCount(std::string_view s);

}  // namespace base
