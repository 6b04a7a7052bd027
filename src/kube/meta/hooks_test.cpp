// The JSON form of times in the object metadata.
#include <gtest/gtest.h>

#include <functional>

#include "json/json.h"
#include "kube/meta/v1.h"

namespace kube::meta {
namespace {

// A time held by value is written whatever its key's omit rule, an unset one
// as null; an optional time is left out only while absent.
TEST(TimeJSON, WrittenUnderOmitRules) {
  struct Case {
    const char* name;
    std::function<void(ObjectMeta&)> fill;
    const char* want;
  };
  const Case cases[] = {
      {"unset creation time", [](ObjectMeta&) {}, R"({"creationTimestamp":null})"},
      {"set creation time", [](ObjectMeta& m) { m.CreationTimestamp.value = "2026-01-02T03:04:05Z"; },
       R"({"creationTimestamp":"2026-01-02T03:04:05Z"})"},
      {"deletion time set",
       [](ObjectMeta& m) {
         m.Name = "prod-1";
         m.CreationTimestamp.value = "2026-01-02T03:04:05Z";
         m.DeletionTimestamp.emplace().value = "2026-01-03T00:00:00Z";
       },
       R"({"name":"prod-1","creationTimestamp":"2026-01-02T03:04:05Z","deletionTimestamp":"2026-01-03T00:00:00Z"})"},
      {"managed fields without a time", [](ObjectMeta& m) { m.ManagedFields.emplace_back().Manager = "zel"; },
       R"({"creationTimestamp":null,"managedFields":[{"manager":"zel"}]})"},
  };
  for (const Case& c : cases) {
    ObjectMeta m;
    c.fill(m);
    base::Result<std::string> got = json::Marshal(m);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
    ObjectMeta back;
    ASSERT_FALSE(json::Unmarshal(*got, &back)) << c.name;
    EXPECT_EQ(back, m) << c.name;
  }
}

}  // namespace
}  // namespace kube::meta
