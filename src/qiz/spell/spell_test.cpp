#include "qiz/spell/spell.h"

#include <gtest/gtest.h>

namespace qiz::spell {
namespace {

TEST(Spell, Nearest) {
  struct Case {
    const char* word;
    std::vector<std::string> candidates;
    const char* want;
  };
  const Case cases[] = {
      {"a", {"b", "A"}, "A"},                                  // one character needs distance 0
      {"a", {"ab"}, ""},
      {"Max_Size", {"maxsize"}, "maxsize"},                    // case and underscores fold away
      {"abcdefghij", {"abcdefghXY", "abcdefghiX", "abcdefghiY"}, "abcdefghiX"},  // first of the closest
      {"abcd", {"abcx"}, "abcx"},                              // bound 2: distance 1 accepted
      {"abcd", {"abxy"}, ""},                                  // distance 2 refused
      {"", {"", "a"}, ""},                                     // an empty word never matches
      {"replicas", {"replicas", "replica"}, "replicas"},       // exact match stays
      {"\xc3\xa9", {"e"}, ""},                                // two bytes differ: distance 2
      {"caf\xc3\x89", {"caf\xc3\xa9"}, "caf\xc3\xa9"},         // unicode lower-casing
  };
  for (const auto& c : cases) EXPECT_EQ(Nearest(c.word, c.candidates), c.want) << c.word;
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
}  // namespace qiz::spell
