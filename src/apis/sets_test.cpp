/*
 * Tests the string set helpers, and how clusters::AvailableUpgrades reads a set of versions out of
 * a cluster's JSON conditions. Results pass through Sorted before comparison, because the sets
 * have no defined order.
 */
#include "apis/sets.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "apis/clusters.h"

namespace apis {
namespace {

std::vector<std::string> Sorted(const sets::StringSet& s) {
  auto v = sets::Slice(&s);
  std::sort(v.begin(), v.end());
  return v;
}

TEST(StringSet, Operations) {
  sets::StringSet s = sets::Strings({"a", "bb", "a", "ccc"});
  EXPECT_EQ(Sorted(s), (std::vector<std::string>{"a", "bb", "ccc"}));
  // Compares addresses, to show that Add returns the very set it was given. "a" is already a
  // member, so the size goes from 3 to 4, not 5.
  EXPECT_EQ(&sets::Add(s, {"d", "a"}), &s);
  EXPECT_EQ(s.size(), 4u);
  // The bool prints as "0" or "1": "a" and "d" give "0", "bb" and "ccc" give "1", so four members
  // shrink to two.
  auto lens = sets::Map(&s, [](const std::string& m) { return std::to_string(m.size() > 1); });
  EXPECT_EQ(Sorted(lens), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(s.size(), 4u);
  EXPECT_TRUE(sets::Filter(&s, [](const std::string&) { return false; }).empty());
  EXPECT_EQ(Sorted(sets::Filter(&s, [](const std::string& m) { return m.size() == 1; })),
            (std::vector<std::string>{"a", "d"}));
  EXPECT_TRUE(sets::Slice(nullptr).empty());
  EXPECT_TRUE(sets::Map(nullptr, [](const std::string& m) { return m; }).empty());
  EXPECT_TRUE(sets::Strings().empty());
}

TEST(AvailableUpgrades, FromCondition) {
  struct Case {
    const char* cluster;
    std::vector<std::string> want;
  };
  // A condition counts when its status is exactly "True"; "Unknown" is treated like "False". The
  // brackets are optional and each single space separates, so a double space yields an empty
  // member. An empty message gives no members, while "[]" gives one empty text.
  const Case cases[] = {
      {R"({})", {}},
      {R"({"status":{"conditions":[{"type":"Ready","status":"True","message":"[v1]"}]}})", {}},
      {R"({"status":{"conditions":[{"type":"UpdatesAvailable","status":"False","message":"[v1]"}]}})", {}},
      {R"({"status":{"conditions":[{"type":"UpdatesAvailable","status":"Unknown","message":"[v1]"}]}})", {}},
      {R"({"status":{"conditions":[{"type":"UpdatesAvailable","status":"True","message":""}]}})", {}},
      {R"({"status":{"conditions":[{"type":"UpdatesAvailable","status":"True","message":"[v1 v2]"}]}})",
       {"v1", "v2"}},
      {R"({"status":{"conditions":[{"type":"UpdatesAvailable","status":"True","message":"v1 v2"}]}})",
       {"v1", "v2"}},
      {R"({"status":{"conditions":[{"type":"UpdatesAvailable","status":"True","message":"[]"}]}})", {""}},
      {R"({"status":{"conditions":[{"type":"UpdatesAvailable","status":"True","message":"[v1  v2]"}]}})",
       {"", "v1", "v2"}},
      // The first condition of the type decides.
      {R"({"status":{"conditions":[{"type":"UpdatesAvailable","status":"False","message":"[v1]"},
                                    {"type":"UpdatesAvailable","status":"True","message":"[v2]"}]}})", {}},
      {R"({"status":{"conditions":[{"type":"UpdatesAvailable","status":"True",
          "message":"[v1.30.1+build.1 v1.31.0+build.1]"}]}})", {"v1.30.1+build.1", "v1.31.0+build.1"}},
  };
  for (const Case& c : cases) {
    auto doc = json::Parse(c.cluster);
    // Stops on malformed JSON, before doc is dereferenced below.
    ASSERT_TRUE(doc.ok()) << c.cluster;
    EXPECT_EQ(Sorted(clusters::AvailableUpgrades(*doc)), c.want) << c.cluster;
  }
}

}  // namespace
}  // namespace apis
