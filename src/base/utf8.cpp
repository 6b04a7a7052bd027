#include "base/utf8.h"

namespace base {

DecodedRune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  size_t end = s.size();
  auto c = static_cast<unsigned char>(s[end - 1]);
  if (c < 0x80) return {c, 1};
  // Back up over at most three continuation bytes to a possible start byte.
  size_t lim = end >= 4 ? end - 4 : 0;
  size_t start = end - 1;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  DecodedRune d = DecodeRune(s.substr(start));
  if (start + d.size != end) return {kRuneError, 1};
  return d;
}

int RuneLen(char32_t r) {
  if (!ValidRune(r)) return 0;
  if (r < 0x80) return 1;
  if (r < 0x800) return 2;
  if (r < 0x10000) return 3;
  return 4;
}

int EncodeRune(char* dst, char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    dst[0] = static_cast<char>(r);
    return 1;
  }
  if (r < 0x800) {
    dst[0] = static_cast<char>(0xC0 | (r >> 6));
    dst[1] = static_cast<char>(0x80 | (r & 0x3F));
    return 2;
  }
  if (r < 0x10000) {
    dst[0] = static_cast<char>(0xE0 | (r >> 12));
    dst[1] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    dst[2] = static_cast<char>(0x80 | (r & 0x3F));
    return 3;
  }
  dst[0] = static_cast<char>(0xF0 | (r >> 18));
  dst[1] = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
  dst[2] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
  dst[3] = static_cast<char>(0x80 | (r & 0x3F));
  return 4;
}

void AppendRune(std::string& out, char32_t r) {
  char buf[4];
  out.append(buf, static_cast<size_t>(EncodeRune(buf, r)));
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      i += DecodeRune(s.substr(i)).size;
    }
  }
  return count;
}

}  // namespace base
