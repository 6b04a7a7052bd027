#include "zel/client/label_map.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace client {
namespace {

using Map = std::map<std::string, std::string>;

// The pairs as a map of the same texts.
Map AsMap(const LabelMap& l) {
  Map out;
  for (const auto& [k, v] : l) out.emplace_hint(out.end(), k, v);
  return out;
}

// Built every way, the labels read as the map built from the same pairs: in
// key order, each key once, any bytes, as many as given.
TEST(LabelMapTest, ReadsAsTheMapOfItsPairs) {
  const std::string nul("a\0z", 3), wide(70000, 'w');
  struct Case {
    const char* name;
    LabelMap got;
    Map want;
  } cases[] = {
      {"none", LabelMap(), {}},
      {"one", LabelMap{{"tier", "gold"}}, {{"tier", "gold"}}},
      // As a map's list: the first of equal keys counts.
      {"list", LabelMap{{"b", "2"}, {"a", "1"}, {"b", "3"}}, {{"a", "1"}, {"b", "2"}}},
      {"map", LabelMap(Map{{"k", ""}, {"", "v"}, {nul, nul}, {"\xff", wide}}),
       {{"", "v"}, {"\xff", wide}, {"k", ""}, {nul, nul}}},
      // Assigned in order: the last of equal keys counts, whatever the order.
      {"assigned", LabelMap::Assigned({{"b", "1"}, {"a", "x"}, {"b", "2"}, {"", ""}, {"a", "y"}, {"b", "3"}}),
       {{"", ""}, {"a", "y"}, {"b", "3"}}},
      {"assigned none", LabelMap::Assigned({}), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsMap(c.got), c.want) << c.name;
    EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(c.got.size(), c.want.size()) << c.name;
    EXPECT_EQ(c.got.empty(), c.want.empty()) << c.name;
    EXPECT_EQ(c.got, LabelMap(c.want)) << c.name;
    for (const auto& [k, v] : c.want) EXPECT_EQ(c.got.Find(k), v) << c.name << ": " << k;
  }
  std::vector<LabelMap::value_type> many;
  Map want;
  for (int i = 0; i < 5000; ++i) {
    std::string k = "key-" + std::to_string(4999 - i), v = "value-" + std::to_string(i);
    want[k] = v;
  }
  for (const auto& [k, v] : want) many.emplace_back(k, v);
  EXPECT_EQ(LabelMap::Assigned(many), want);
}

TEST(LabelMapTest, FindsOnlyItsKeys) {
  const LabelMap l{{"b", "2"}, {"d", ""}};
  for (const char* absent : {"", "a", "c", "e", "bb", "B"}) EXPECT_EQ(l.Find(absent), std::nullopt) << absent;
  EXPECT_EQ(l.Find("d"), "");
  EXPECT_EQ(LabelMap().Find(""), std::nullopt);
}

// Equal exactly when the pairs are: a key, a value or a pair more or less differs.
TEST(LabelMapTest, ComparesByItsPairs) {
  const Map base = {{"a", "1"}, {"b", "2"}};
  for (const Map& other : {Map{{"a", "1"}}, Map{{"a", "1"}, {"b", "3"}}, Map{{"a", "1"}, {"c", "2"}},
                           Map{{"a", "1"}, {"b", "2"}, {"c", ""}}, Map{}}) {
    EXPECT_FALSE(LabelMap(base) == other);
    EXPECT_FALSE(LabelMap(base) == LabelMap(other));
  }
  EXPECT_TRUE(LabelMap(base) == base);
}

}  // namespace
}  // namespace client
