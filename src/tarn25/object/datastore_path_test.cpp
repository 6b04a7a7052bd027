#include "tarn25/object/datastore_path.h"

#include <gtest/gtest.h>

namespace tarn25::object {
namespace {

TEST(DatastorePathTest, Parse) {
  struct Case {
    const char* text;
    const char* datastore;
    const char* path;
    const char* written;
  } cases[] = {
      {"  [ds1]   dir/a.txt \t", "ds1", "dir/a.txt", "[ds1] dir/a.txt"},
      {"[ds1]", "ds1", "", "[ds1]"},
      {"[ ds 1 ] x", " ds 1 ", "x", "[ ds 1 ] x"},
      {"[a]b]c", "a", "b]c", "[a] b]c"},
      {"[] x", "", "x", "[] x"},
  };
  for (const auto& c : cases) {
    DatastorePath p;
    ASSERT_TRUE(p.FromString(c.text)) << c.text;
    EXPECT_EQ(p.Datastore, c.datastore) << c.text;
    EXPECT_EQ(p.Path, c.path) << c.text;
    EXPECT_EQ(p.String(), c.written) << c.text;
  }
}

TEST(DatastorePathTest, NotAPathLeavesRecordUnchanged) {
  for (const char* text : {"", "   ", "ds1] x", "x [ds1] y", "[ds1 x"}) {
    DatastorePath p{"keep", "this"};
    EXPECT_FALSE(p.FromString(text)) << text;
    EXPECT_EQ(p.Datastore, "keep");
    EXPECT_EQ(p.Path, "this");
  }
}

TEST(DatastorePathTest, IsDOVIK) {
  struct Case {
    const char* path;
    bool want;
  } cases[] = {
      {"dir/disk.dovik", true}, {"disk.dovik", true},   {"disk.DOVIK", false},
      {"disk.dovik.bak", false}, {"dir.dovik/disk", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ((DatastorePath{"ds", c.path}.IsDOVIK()), c.want) << c.path;
}

}  // namespace
}  // namespace tarn25::object
