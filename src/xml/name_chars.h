// Character classes of XML 1.0 names.
#pragma once

#include <cstddef>
#include <string_view>

namespace xml {

// True when c may begin an XML 1.0 name (a Letter, '_' or ':').
bool IsNameStartChar(char32_t c);
// True when c may appear after the first character of an XML 1.0 name.
bool IsNameChar(char32_t c);
// True when s is valid UTF-8 and an XML 1.0 name.
bool IsXMLName(std::string_view s);

// Equality of names, which are short: compared in line, without a library call.
inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace xml
