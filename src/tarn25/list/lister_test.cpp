#include "tarn25/list/lister.h"

#include <gtest/gtest.h>

#include "tarn25/mo/records/Folder.h"
#include "tarn25/mo/records/Network.h"
#include "tarn25/mo/records/Task.h"

namespace tarn25::list {
namespace {

TEST(ListerTest, ToParts) {
  struct Case {
    const char* path;
    std::vector<std::string> parts;
  } cases[] = {
      {"/", {}},
      {"/DC1/vm", {"DC1", "vm"}},
      {"vm1", {".", "vm1"}},
      {"./a/b/", {".", "a", "b"}},
      {"", {"."}},
      {"../x", {"..", "x"}},
      {"a//b", {".", "a", "b"}},
      {".hidden/x", {".hidden", "x"}},
      {"/DC1/../DC2", {"DC2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ToParts(c.path), c.parts);
  }
}

TEST(ListerTest, ToElementJoinsAndCleans) {
  mo::Folder f;
  f.Name = "a/b";
  auto e = ToElement(rt::Any(f), "/DC1/vm/");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->Path, "/DC1/vm/a/b");
  mo::Network n;
  n.Name = "VM Network";
  e = ToElement(rt::Any(n), "");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->Path, "VM Network");
  auto refused = ToElement(rt::Any(mo::Task()), "/");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "not implemented for type Task");
}

TEST(ListerTest, RefusesOtherContainers) {
  Lister l{property::Collector(nullptr, {}), {}, "/", false};
  l.Reference.Type = "Task";
  auto r = l.List(base::Context::Background());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "cannot traverse type Task");
}

}  // namespace
}  // namespace tarn25::list
