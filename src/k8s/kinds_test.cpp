// The JSON form of the core kinds' metadata times.
#include <gtest/gtest.h>

#include <functional>

#include "json/json.h"
#include "k8s/core_v1.h"

namespace k8s {
namespace {

// The creation time is written whatever its key's omit mark, an unset one as
// null, and reads back.
TEST(KindsJSON, CreationTimeWrittenWhateverTheMark) {
  struct Case {
    const char* name;
    std::function<void(core::v1::ConfigMap&)> fill;
    const char* want;
  };
  const Case cases[] = {
      {"unset", [](core::v1::ConfigMap& m) { m.ObjectMeta.Name = "prod-1"; },
       R"({"metadata":{"name":"prod-1","creationTimestamp":null}})"},
      {"set",
       [](core::v1::ConfigMap& m) {
         m.ObjectMeta.CreationTimestamp.value = "2026-01-02T03:04:05Z";
         m.Data["a"] = "b";
       },
       R"({"metadata":{"creationTimestamp":"2026-01-02T03:04:05Z"},"data":{"a":"b"}})"},
  };
  for (const Case& c : cases) {
    core::v1::ConfigMap m;
    c.fill(m);
    base::Result<std::string> got = json::Marshal(m);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
    core::v1::ConfigMap back;
    ASSERT_FALSE(json::Unmarshal(*got, &back)) << c.name;
    EXPECT_EQ(back.ObjectMeta, m.ObjectMeta) << c.name;
    EXPECT_EQ(back.Data, m.Data) << c.name;
  }
}

}  // namespace
}  // namespace k8s
