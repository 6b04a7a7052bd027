#include "tarn25/object/object.h"

#include <gtest/gtest.h>

namespace tarn25::object {
namespace {

types::ManagedObjectReference Ref(const char* type, const char* value) {
  types::ManagedObjectReference r;
  r.Type = type;
  r.Value = value;
  return r;
}

TEST(ObjectTest, NameAndString) {
  Common c(nullptr, Ref("Datacenter", "datacenter-3"));
  EXPECT_EQ(c.Name(), "");
  EXPECT_EQ(c.String(), "Datacenter:datacenter-3");
  c.SetInventoryPath("/DC1");
  EXPECT_EQ(c.String(), "Datacenter:datacenter-3 @ /DC1");
  c.SetInventoryPath("/DC1/vm/");
  EXPECT_EQ(c.Name(), "vm");
  c.SetInventoryPath("/");
  EXPECT_EQ(c.Name(), "/");
}

TEST(ObjectTest, ReferenceFromString) {
  struct Case {
    const char* text;
    const char* type;  // null: no result
    const char* value;
  } cases[] = {
      {"VirtualMachine:vm-42", "VirtualMachine", "vm-42"},
      {"vm-42", "VirtualMachine", "vm-42"},
      {"Datacenter:datacenter-3", "Datacenter", "datacenter-3"},
      {"domain-c7", "ClusterComputeResource", "domain-c7"},
      {"domain-s9", "ComputeResource", "domain-s9"},
      {"group-p4", "StoragePod", "group-p4"},
      {"group-h4", "Folder", "group-h4"},
      {"resgroup-v12", "VirtualApp", "resgroup-v12"},
      {"resgroup-12", "ResourcePool", "resgroup-12"},
      {"Foo:bar", nullptr, nullptr},
      {"Foo:a-b", nullptr, nullptr},
      {"snap-1", nullptr, nullptr},
      {"web", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ReferenceFromString(c.text);
    if (c.type == nullptr) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Type, c.type);
    EXPECT_EQ(r->Value, c.value);
  }
}

TEST(ObjectTest, NewReferenceChoosesTheWrapper) {
  auto dvs = NewReference(nullptr, Ref("HalvexDistributedVirtualSwitch", "dvs-1"));
  ASSERT_TRUE(dvs.ok());
  EXPECT_TRUE(dynamic_cast<DistributedVirtualSwitch*>(dvs->get()));
  auto pod = NewReference(nullptr, Ref("StoragePod", "group-p1"));
  ASSERT_TRUE(pod.ok());
  EXPECT_TRUE(dynamic_cast<Folder*>(pod->get()));
  EXPECT_EQ((*pod)->InventoryPath, "");
  auto alarm = NewReference(nullptr, Ref("Alarm", "alarm-1"));
  ASSERT_FALSE(alarm.ok());
  EXPECT_EQ(alarm.error().Message(), "Unknown managed entity: Alarm");
}

}  // namespace
}  // namespace tarn25::object
