#include "tarn25/lorap/tags/tags.h"

#include <gtest/gtest.h>

namespace tarn25::lorap::tags {
namespace {

TEST(TagsTest, BatchErrorsText) {
  BatchErrors none;
  EXPECT_EQ(none.Text(), "");
  BatchErrors two;
  BatchError a, b;
  a.Type = "not_found";
  a.Message = "no tag";
  b.Type = "unauthorized";
  b.Message = "denied";
  two.Errors = {a, b};
  EXPECT_EQ(two.Text(), "[error: 0 type: not_found reason: no tag],[error: 1 type: unauthorized reason: denied]");
}

TEST(TagsTest, Patch) {
  Category c;
  c.Name = "zone";
  c.Cardinality = "SINGLE";
  c.AssociableTypes = {"VirtualMachine"};
  Category other;
  other.Description = "zones";
  other.AssociableTypes = {"HostSystem", "VirtualMachine"};
  Patch(c, other);
  EXPECT_EQ(c.Name, "zone");
  EXPECT_EQ(c.Description, "zones");
  EXPECT_EQ(c.Cardinality, "SINGLE");
  EXPECT_EQ(std::vector<std::string>(c.AssociableTypes.begin(), c.AssociableTypes.end()),
            (std::vector<std::string>{"VirtualMachine", "HostSystem"}));

  Tag t;
  t.Name = "a";
  t.CategoryID = "urn:c1";
  Tag ot;
  ot.CategoryID = "urn:c2";
  Patch(t, ot);
  EXPECT_EQ(t.Name, "a");
  EXPECT_EQ(t.CategoryID, "urn:c2");
}

}  // namespace
}  // namespace tarn25::lorap::tags
