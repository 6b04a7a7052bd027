// The public JSON-Schema test suite's draft-4 cases (tests/data/json-schema-suite),
// less the skip list beside them: what OpenAPI v3 schemas of configuration
// definitions leave out, one reason a line.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/file.h"
#include "base/strings.h"
#include "json/value.h"
#include "zel/schema/schema.h"

namespace schema {
namespace {

const char kSuite[] = "tests/data/json-schema-suite";

// "FILE | GROUP | REASON" lines; GROUP "*" skips the whole file, and
// "GROUP :: TEST" one case of a group.
std::set<std::string> LoadSkips() {
  auto text = base::ReadFile(base::JoinPath(kSuite, "skip.txt"));
  EXPECT_TRUE(text.ok());
  std::set<std::string> skips;
  std::string all = text.value_or("");
  for (std::string_view line : base::Split(all, "\n")) {
    if (line.empty() || line[0] == '#') continue;
    auto parts = base::Split(line, " | ");
    EXPECT_EQ(parts.size(), 3u) << line;
    if (parts.size() != 3 || base::TrimSpace(parts[2]).empty()) continue;
    skips.insert(std::string(parts[0]) + " | " + std::string(parts[1]));
  }
  return skips;
}

TEST(SchemaSuiteTest, Draft4) {
  std::set<std::string> skips = LoadSkips();
  std::set<std::string> used;
  std::vector<std::string> files;
  for (std::string dir : {"draft4", "draft4/optional"}) {
    auto names = base::ReadDir(base::JoinPath(kSuite, dir));
    ASSERT_TRUE(names.ok());
    for (const std::string& n : *names) {
      if (base::HasSuffix(n, ".json")) files.push_back(dir.substr(6).empty() ? n : "optional/" + n);
    }
  }
  ASSERT_GT(files.size(), 20u);
  int ran = 0;
  auto skipped = [&](const std::string& key) {
    if (!skips.count(key)) return false;
    used.insert(key);
    return true;
  };
  for (const std::string& file : files) {
    if (skipped(file + " | *")) continue;
    auto text = base::ReadFile(base::JoinPath(base::JoinPath(kSuite, "draft4"), file));
    ASSERT_TRUE(text.ok()) << file;
    auto groups = json::Parse(*text);
    ASSERT_TRUE(groups.ok()) << file;
    for (const json::Value& g : groups->items()) {
      std::string group(g.GetString({"description"}).value_or(""));
      if (skipped(file + " | " + group)) continue;
      auto s = Parse(*g.Find("schema"));
      ASSERT_TRUE(s.ok()) << file << ": " << group << ": " << s.error().Message();
      for (const json::Value& t : g.Find("tests")->items()) {
        std::string name(t.GetString({"description"}).value_or(""));
        if (skipped(file + " | " + group + " :: " + name)) continue;
        bool want = t.GetBool({"valid"}).value_or(false);
        base::Error err = Validate(*t.Find("data"), **s);
        EXPECT_EQ(!err, want) << file << ": " << group << ": " << name << ": " << err.Message();
        ++ran;
      }
    }
  }
  EXPECT_GT(ran, 200);
  // Every skip still names a case.
  for (const std::string& k : skips) EXPECT_TRUE(used.count(k)) << "stale skip: " << k;
}

}  // namespace
}  // namespace schema
