// Character classes of XML 1.0 names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace xml {

// True when c may begin an XML 1.0 name (a Letter, '_' or ':').
bool IsNameStartChar(char32_t c);
// True when c may appear after the first character of an XML 1.0 name.
bool IsNameChar(char32_t c);
// True when s is valid UTF-8 and an XML 1.0 name.
bool IsXMLName(std::string_view s);

// Equality of names, which are short: compared in line, a word at a time
// with overlapping loads, without a library call.
[[gnu::always_inline]] inline bool SameName(std::string_view a, std::string_view b) {
  size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  auto load8 = [](const char* s) {
    uint64_t w;
    std::memcpy(&w, s, 8);
    return w;
  };
  auto load4 = [](const char* s) {
    uint32_t w;
    std::memcpy(&w, s, 4);
    return w;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (load8(p + i) != load8(q + i)) return false;
    }
    return load8(p + n - 8) == load8(q + n - 8);
  }
  if (n >= 4) return load4(p) == load4(q) && load4(p + n - 4) == load4(q + n - 4);
  auto load2 = [](const char* s) {
    uint16_t w;
    std::memcpy(&w, s, 2);
    return w;
  };
  if (n >= 2) return load2(p) == load2(q) && load2(p + n - 2) == load2(q + n - 2);
  return n == 0 || p[0] == q[0];
}

}  // namespace xml
