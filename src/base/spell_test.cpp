#include "base/spell.h"

#include <gtest/gtest.h>

#include <tuple>

namespace base::spell {
namespace {

TEST(Spell, Nearest) {
  struct Case {
    const char* word;
    std::vector<std::string> candidates;
    const char* want;
  };
  const Case cases[] = {
      {"lenght", {"length", "height"}, "length"},
      {"foo_bar", {"FooBar"}, "FooBar"},
      {"Max_Size", {"maxsize"}, "maxsize"},                    // case and underscores fold away
      {"a", {"b", "A"}, "A"},                                  // one character needs distance 0
      {"a", {"ab"}, ""},
      {"ab", {"ax", "ab"}, "ab"},                              // bound 1: only an exact match
      {"abcd", {"abcx"}, "abcx"},                              // bound 2: distance 1 accepted
      {"abcd", {"abxy"}, ""},                                  // distance 2 refused
      {"colour", {"color", "colours"}, "color"},               // equal distance: the earlier wins
      {"abcdefghij", {"abcdefghXY", "abcdefghiX", "abcdefghiY"}, "abcdefghiX"},
      {"", {"", "a"}, ""},                                     // an empty word never matches
      {"x", {}, ""},
      {"zzzzzz", {"length"}, ""},
      {"replicas", {"replicas", "replica"}, "replicas"},       // exact match stays
      {"\xc3\xa9", {"e"}, ""},                                 // two bytes differ: distance 2
      {"caf\xc3\x89", {"caf\xc3\xa9"}, "caf\xc3\xa9"},         // unicode lower-casing
      {"\xc3\x84" "BC", {"\xc3\xa4" "bc"}, "\xc3\xa4" "bc"},
      {"ab\xff" "cd", {"ab\xff" "cd"}, "ab\xff" "cd"},         // invalid bytes pass through
  };
  for (const auto& c : cases) EXPECT_EQ(Nearest(c.word, c.candidates), c.want) << c.word;
  std::vector<std::string_view> views = {"append", "extend"};
  EXPECT_EQ(Nearest("apend", views), "append");
}

TEST(Spell, Levenshtein) {
  const std::tuple<const char*, const char*, int, int> cases[] = {
      {"kitten", "sitting", 10, 3},
      {"abc", "abc", 5, 0},
      {"", "abc", 1, 3},
      {"abc", "abcdefgh", 2, 5},  // length difference above max
      {"flaw", "lawn", 10, 2},
  };
  for (const auto& [x, y, max, want] : cases) EXPECT_EQ(Levenshtein(x, y, max), want) << x << " " << y;
}

}  // namespace
}  // namespace base::spell
