#include "vq/models/models.h"

#include <gtest/gtest.h>

namespace vq::models {
namespace {

std::string Text(const base::Error& e) { return e ? e.Message() : ""; }

TEST(ModelsTest, Validation) {
  PelloraVirtualMachine vm;
  base::Error err = Validate(vm);
  EXPECT_EQ(Text(err), "validation failure list:\nisTemplate in body is required");
  const auto* c = err.Find<CompositeError>();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Code, 422);
  ASSERT_EQ(c->Errors.size(), 1u);
  const auto* v = c->Errors[0].Find<ValidationError>();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Name, "isTemplate");
  EXPECT_EQ(v->In, "body");
  vm.IsTemplate = false;
  EXPECT_EQ(Text(Validate(vm)), "");

  struct {
    std::string type, want;
  } cases[] = {
      {"", ""},
      {"folder", ""},
      {"network", ""},
      {"Folder",
       "validation failure list:\nresourceType in body should be one of [datacenter cluster hostgroup folder respool vm "
       "datastore host network]"},
  };
  for (const auto& tc : cases) {
    PelloraManagementObject o;
    o.ResourceType = tc.type;
    EXPECT_EQ(Text(Validate(o)), tc.want) << tc.type;
  }

  EXPECT_EQ(Text(Validate(kPelloraAZTypeHostgroup)), "");
  EXPECT_EQ(Text(Validate(PelloraAZType{"zone"})), " in body should be one of [none cluster hostgroup]");
  EXPECT_EQ(Text(Validate(PelloraRegion{})), "");
  EXPECT_EQ(Text(Validate(PelloraTag{})), "");
}

TEST(ModelsTest, Enumerations) {
  EXPECT_EQ(ResourceTypeEnum().size(), 9u);
  EXPECT_EQ(IdentityManagementTypeEnum(), (std::vector<std::string>{"oidc", "ldap", "none"}));
  EXPECT_EQ(AvailabilityZoneTypeEnum(), PelloraAZTypeEnum());
}

TEST(ModelsTest, BinaryForm) {
  PelloraRegion r;
  EXPECT_EQ(MarshalBinary(&r).value_or("?"), R"({"tags":null})");
  r.Name = "k8s-region";
  PelloraTag t;
  t.Name = "east";
  r.Tags.emplace().emplace_back().emplace(t);
  r.Tags->emplace_back();  // an absent entry
  EXPECT_EQ(MarshalBinary(&r).value_or("?"), R"({"name":"k8s-region","tags":[{"name":"east"},null]})");
  EXPECT_EQ(MarshalBinary<PelloraRegion>(nullptr).value_or("?"), "");

  PelloraVirtualMachine vm;
  EXPECT_EQ(MarshalBinary(&vm).value_or("?"), R"({"isTemplate":null})");
  vm.IsTemplate = true;
  vm.OsInfo.emplace().Arch = "amd64";
  EXPECT_EQ(MarshalBinary(&vm).value_or("?"), R"({"isTemplate":true,"osInfo":{"arch":"amd64"}})");

  PelloraCluster c;
  ASSERT_FALSE(UnmarshalBinary(&c, R"({"moid":"domain-c1","resourcePools":[{"moid":"resgroup-1"},null]})"));
  EXPECT_EQ(c.Moid, "domain-c1");
  ASSERT_TRUE(c.ResourcePools && c.ResourcePools->size() == 2);
  EXPECT_EQ((*c.ResourcePools)[0]->Moid, "resgroup-1");
  EXPECT_FALSE((*c.ResourcePools)[1]);
  // A parse error leaves the record as it was.
  EXPECT_TRUE(UnmarshalBinary(&c, R"({"moid":)"));
  EXPECT_EQ(c.Moid, "domain-c1");
  EXPECT_EQ(MarshalBinary(&c).value_or("?"), R"({"moid":"domain-c1","resourcePools":[{"moid":"resgroup-1"},null]})");
}

}  // namespace
}  // namespace vq::models
