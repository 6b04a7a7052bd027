// Hand-written hooks of the test records in defs/rt_test.def.
#include <charconv>

#include "rt/rt_test.h"

namespace rt_test {

// Writes a Level as L and its number, such as L12, and reads the same form back, refusing text
// with anything left after the number; the XML table for the records is defined beside them.
base::Result<std::string> MarshalText(const Level& v) { return "L" + std::to_string(v.value); }

base::Error UnmarshalText(Level& v, std::string_view text) {
  if (text.size() < 2 || text[0] != 'L') return base::Error("level: want L<number>");
  auto [p, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), v.value);
  if (ec != std::errc() || p != text.data() + text.size()) return base::Error("level: bad number");
  return {};
}

}  // namespace rt_test

namespace rt_test {

constinit const XmlTable kTaggedXml{"tagged"};

}  // namespace rt_test
