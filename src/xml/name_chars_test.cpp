#include "xml/name_chars.h"

#include <gtest/gtest.h>

#include <string>

#include "xml/utf8.h"

namespace xml {
namespace {

// The ASCII shortcut of IsXMLName agrees with the character tables.
TEST(NameChars, AsciiAgreesWithTables) {
  for (char32_t c = 1; c < 0x80; ++c) {
    std::string one(1, static_cast<char>(c));
    EXPECT_EQ(IsXMLName(one), IsNameStartChar(c)) << static_cast<int>(c);
    EXPECT_EQ(IsXMLName("a" + one), IsNameChar(c)) << static_cast<int>(c);
  }
}

TEST(NameChars, Names) {
  struct Case {
    std::string name;
    bool want;
  } cases[] = {
      {"a", true}, {"_x.y-z:1", true}, {"1a", false}, {"-a", false}, {"", false},
      {"\xC3\xA9t\xC3\xA9", true},          // BaseChar
      {"\xE4\xB8\xAD", true},               // Ideographic
      {"a\xCC\x80", true},                  // CombiningChar after the first
      {"\xCC\x80", false},                  // CombiningChar first
      {"a\xC2\xB7", true},                  // Extender
      {"\xC3\x97", false},                  // U+00D7 is no letter
      {"a\xFF", false},                     // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(IsXMLName(c.name), c.want) << c.name;
}

// Every length the word-wise compare treats apart, with the difference at
// each position: the overlapping loads must still see every byte.
TEST(NameChars, SameName) {
  const std::string base = "abcdefghijklmnopq";
  for (size_t n = 0; n <= base.size(); ++n) {
    std::string a = base.substr(0, n);
    EXPECT_TRUE(SameName(a, std::string(a))) << n;
    EXPECT_FALSE(SameName(a, a + "r")) << n;
    for (size_t i = 0; i < n; ++i) {
      std::string b = a;
      b[i] = 'Z';
      EXPECT_FALSE(SameName(a, b)) << n << " " << i;
    }
  }
}

}  // namespace
}  // namespace xml
