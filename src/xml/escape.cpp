#include "xml/escape.h"

#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/format.h"
#include "xml/short_copy.h"
#include "xml/utf8.h"

namespace xml {
namespace {

#ifndef __SSE2__
// Bytes that are plainly characters of their own, which the scans pass
// over without decoding: printable ASCII, and for the check the white space
// XML allows; escaping stops at the characters it replaces.
constexpr std::array<bool, 256> PlainBytes(bool escaping) {
  std::array<bool, 256> t{};
  for (int b = 0x20; b < 0x80; b++) t[b] = true;
  if (escaping) {
    for (char c : std::string_view("\"'&<>")) t[static_cast<unsigned char>(c)] = false;
  } else {
    t['\t'] = t['\n'] = t['\r'] = true;
  }
  return t;
}
constexpr std::array<bool, 256> kPlainText = PlainBytes(false);
constexpr std::array<bool, 256> kPlainEscaped = PlainBytes(true);
#endif

#ifdef __SSE2__
// The mask of the bytes of v that are not plain.
template <bool kEscaping>
unsigned StopMask(__m128i v) {
  // Signed, bytes of multi-byte sequences are below the space too.
  __m128i stop = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  if constexpr (kEscaping) {
    stop = _mm_or_si128(stop, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                                                        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))))));
  } else {
    __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                              _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    stop = _mm_andnot_si128(ws, stop);
  }
  return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
#endif

// The first byte at or after i that is not plain, sixteen bytes at a time.
// Most texts are short: a rest under sixteen bytes is copied into a block of
// plain bytes and tested the same way.
template <bool kEscaping>
size_t SkipPlain(std::string_view s, size_t i) {
#ifdef __SSE2__
  for (; s.size() - i >= 16; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    if (unsigned m = StopMask<kEscaping>(v); m != 0) return i + __builtin_ctz(m);
  }
  size_t n = s.size() - i;
  if (n == 0) return i;
  char block[16];
  std::memset(block, 'a', sizeof block);
  CopyShort(block, s.data() + i, n);
  unsigned m = StopMask<kEscaping>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)));
  return m != 0 ? i + __builtin_ctz(m) : s.size();
#else
  const std::array<bool, 256>& plain = kEscaping ? kPlainEscaped : kPlainText;
  while (i < s.size() && plain[static_cast<unsigned char>(s[i])]) ++i;
  return i;
#endif
}

}  // namespace

Escape NextEscape(std::string_view s, size_t i, bool escape_newline) {
  for (;;) {
    i = SkipPlain<true>(s, i);
    if (i == s.size()) return {i, 0, {}};
    char32_t c;
    size_t n = DecodeRune(s, i, &c);
    std::string_view esc;
    switch (n == 0 ? 0xFFFFFFFF : c) {
      case '"': esc = "&#34;"; break;
      case '\'': esc = "&#39;"; break;
      case '&': esc = "&amp;"; break;
      case '<': esc = "&lt;"; break;
      case '>': esc = "&gt;"; break;
      case '\t': esc = "&#x9;"; break;
      case '\n':
        if (escape_newline) esc = "&#xA;";
        break;
      case '\r': esc = "&#xD;"; break;
      default:
        if (n == 0 || !IsXMLChar(c)) return {i, n == 0 ? 1 : n, "\xEF\xBF\xBD"};
        break;
    }
    if (!esc.empty()) return {i, n, esc};
    i += n;
  }
}

void AppendEscaped(std::string* out, std::string_view s, bool escape_newline) {
  for (size_t last = 0;;) {
    Escape e = NextEscape(s, last, escape_newline);
    out->append(s.substr(last, e.at - last));
    if (e.at == s.size()) return;
    out->append(e.with);
    last = e.at + e.len;
  }
}

base::Error escapeText(Writer* w, std::string_view s, bool escape_newline) {
  std::string out;
  out.reserve(s.size());
  AppendEscaped(&out, s, escape_newline);
  return w->Write(out);
}

base::Error EscapeText(Writer* w, std::string_view s) { return escapeText(w, s, true); }

base::Error EmitCDATA(Writer* w, std::string_view s) {
  if (s.empty()) return {};
  // A section holds characters unescaped: those XML cannot hold become U+FFFD first.
  std::string replaced;
  if (CheckText(s)) {
    for (size_t i = 0; i < s.size();) {
      size_t plain = SkipPlain<false>(s, i);
      replaced.append(s.substr(i, plain - i));
      if (plain == s.size()) break;
      char32_t c;
      size_t n = DecodeRune(s, plain, &c);
      if (n == 0 || !IsXMLChar(c)) {
        replaced.append("\xEF\xBF\xBD");
        n = n == 0 ? 1 : n;
      } else {
        replaced.append(s.substr(plain, n));
      }
      i = plain + n;
    }
    s = replaced;
  }
  std::string out = "<![CDATA[";
  for (size_t i; (i = s.find("]]>")) != std::string_view::npos; s.remove_prefix(i + 3)) {
    out.append(s.substr(0, i));
    out.append("]]]]><![CDATA[>");
  }
  out.append(s);
  out.append("]]>");
  return w->Write(out);
}

base::Error CheckText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    i = SkipPlain<false>(s, i);
    if (i == s.size()) break;
    char32_t c;
    size_t n = DecodeRune(s, i, &c);
    if (n == 0) {
      return base::Error(base::Sprintf("xml: invalid UTF-8 byte 0x%02X at offset %d",
                                       static_cast<unsigned>(static_cast<unsigned char>(s[i])), i));
    }
    if (!IsXMLChar(c)) {
      return base::Error(base::Sprintf("xml: character %U at offset %d cannot appear in XML text",
                                       static_cast<uint32_t>(c), i));
    }
    i += n;
  }
  return {};
}

}  // namespace xml
