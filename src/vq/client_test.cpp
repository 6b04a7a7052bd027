// The inventory client without a server: its missing parts, the version
// text, the supervisor-cluster list and the datacenter naming rule.
#include <gtest/gtest.h>

#include <functional>

#include "vq/moid.h"
#include "vq/vq.h"

namespace vq {
namespace {

base::Context Bg() { return base::Context::Background(); }

template <class T>
std::string ErrorOf(const base::Result<T>& r) {
  return r.ok() ? "" : r.error().Message();
}
template <class T>
std::string ErrorOf(const std::pair<T, base::Error>& r) {
  return r.second ? r.second.Message() : "";
}
std::string ErrorOf(const base::Error& e) { return e ? e.Message() : ""; }

TEST(ClientTest, MissingParts) {
  DefaultClient c(nullptr, nullptr, nullptr, nullptr);
  const std::string soap = "uninitialized trevolk client", rest = "uninitialized lorap rest client";
  struct {
    const char* op;
    std::function<std::string()> run;
    std::string want;
  } cases[] = {
      {"Login", [&] { return ErrorOf(c.Login(Bg(), "u", "p")); }, rest},
      {"Logout", [&] { return ErrorOf(c.Logout(Bg())); }, rest},
      {"AcquireTicket", [&] { return ErrorOf(c.AcquireTicket()); }, soap},
      {"CheckUserSessionActive", [&] { return ErrorOf(c.CheckUserSessionActive()); }, soap},
      {"DetectCorallo", [&] { return ErrorOf(c.DetectCorallo(Bg())); }, soap},
      {"GetPelloraVersion", [&] { return ErrorOf(c.GetPelloraVersion()); }, soap},
      {"FindDataCenter", [&] { return ErrorOf(c.FindDataCenter(Bg(), "dc1")); }, soap},
      {"FindDatacenter", [&] { return ErrorOf(c.FindDatacenter(Bg(), "dc1")); }, soap},
      {"FindVirtualMachine", [&] { return ErrorOf(c.FindVirtualMachine(Bg(), "vm", "")); }, soap},
      {"FindNetwork", [&] { return ErrorOf(c.FindNetwork(Bg(), "n", "")); }, soap},
      {"GetPath", [&] { return ErrorOf(c.GetPath(Bg(), "vm-1")); }, soap},
      {"GetPath of nothing", [&] { return ErrorOf(c.GetPath(Bg(), "")); },
       "a non-empty moid should be passed to GetPath"},
      {"GetDatacenters", [&] { return ErrorOf(c.GetDatacenters(Bg())); }, soap},
      {"GetDataCenterMOID", [&] { return ErrorOf(c.GetDataCenterMOID(Bg(), "dc1")); },
       "failed to retrieve Data centers: " + soap},
      {"GetDatastores", [&] { return ErrorOf(c.GetDatastores(Bg(), "datacenter-1")); }, soap},
      {"GetFolders", [&] { return ErrorOf(c.GetFolders(Bg(), "datacenter-1")); }, soap},
      {"GetResourcePools", [&] { return ErrorOf(c.GetResourcePools(Bg(), "datacenter-1")); }, soap},
      {"GetVirtualMachines", [&] { return ErrorOf(c.GetVirtualMachines(Bg(), "datacenter-1")); }, soap},
      {"GetVirtualMachineImages", [&] { return ErrorOf(c.GetVirtualMachineImages(Bg(), "datacenter-1")); }, soap},
      {"GetClusters", [&] { return ErrorOf(c.GetClusters(Bg(), "datacenter-1", "t")); }, soap},
      {"GetClusterDatastores", [&] { return ErrorOf(c.GetClusterDatastores(Bg(), "domain-c1", "")); }, soap},
      {"GetPelloraHostGroups", [&] { return ErrorOf(c.GetPelloraHostGroups(Bg(), "datacenter-1", "t")); }, soap},
      {"GetPelloraVMGroups", [&] { return ErrorOf(c.GetPelloraVMGroups(Bg(), "domain-c1", "hg")); }, soap},
      {"GetPelloraRegions", [&] { return ErrorOf(c.GetPelloraRegions(Bg(), "datacenter-1")); }, soap},
      {"GetPelloraZones", [&] { return ErrorOf(c.GetPelloraZones(Bg(), "datacenter-1", "cluster")); }, soap},
      {"GetNetworks", [&] { return ErrorOf(c.GetNetworks(Bg(), "datacenter-1")); }, soap},
      {"GetComputeResources", [&] { return ErrorOf(c.GetComputeResources(Bg(), "datacenter-1")); }, soap},
      {"GetAndValidateOVAVersionFromTemplatePath",
       [&] { return ErrorOf(c.GetAndValidateOVAVersionFromTemplatePath("r", {"v"}, "/dc1/vm/t", "")); },
       "invalid template path: /dc1/vm/t: failed to find vm object for template path /dc1/vm/t: " + soap},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.run(), tc.want) << tc.op;
}

TEST(ClientTest, VersionText) {
  struct {
    std::string in, want;
  } cases[] = {{"8", "8.0.0"}, {"8.0", "8.0.0"}, {"8.0.3", "8.0.3"}, {"8.0.3.0", "8.0.3.0"}, {"", ".0.0"}};
  for (const auto& tc : cases) EXPECT_EQ(CompleteVersion(tc.in), tc.want) << tc.in;
}

TEST(ClientTest, SupervisorClusterList) {
  const std::string context = "cannot detect Orrin Kubernetes Cluster service for Pellora: ";
  struct {
    std::string body;
    bool want;
    std::string error;
  } cases[] = {
      {R"([{"cluster":"domain-c8","cluster_name":"wendrel-cluster"}])", true, ""},
      {"[]", false, ""},
      {"null", false, ""},
      {R"({"type":"NOT_FOUND"})", false, context + "json: cannot unmarshal object into a list of values"},
      {"\"wendrel\"", false, context + "json: cannot unmarshal string into a list of values"},
  };
  for (const auto& tc : cases) {
    auto r = SupervisorClustersFound(tc.body);
    EXPECT_EQ(ErrorOf(r), tc.error) << tc.body;
    if (r.ok()) {
      EXPECT_EQ(*r, tc.want) << tc.body;
    }
  }
  EXPECT_EQ(ErrorOf(SupervisorClustersFound("[")).substr(0, context.size()), context);
}

TEST(ClientTest, DatacentersMatchATextSuffix) {
  using V = std::vector<std::string>;
  auto dcs = [](std::vector<std::pair<std::string, std::string>> paths) {
    std::vector<models::PelloraDatacenter> out;
    for (auto& [moid, path] : paths) out.push_back(Named<models::PelloraDatacenter>(moid, path));
    return out;
  };
  const auto four = dcs({{"datacenter-1", "/DC1"},
                         {"datacenter-2", "/mydc1"},
                         {"datacenter-3", "/Region-East/dc1"},
                         {"datacenter-4", "/Region-West/dc2"}});
  const auto three = dcs({{"datacenter-1", "/DC1"}, {"datacenter-2", "/mydc1"}, {"datacenter-4", "/Region-West/dc2"}});
  const auto nested = dcs({{"datacenter-1", "/dc1"}, {"datacenter-2", "/a/dc1"}});
  struct {
    const std::vector<models::PelloraDatacenter>* dcs;
    std::string name;
    V want;
  } cases[] = {
      {&four, "*dc1", V{"datacenter-2", "datacenter-3"}},  // no whole segment needed
      {&four, "dc1", V{"datacenter-2", "datacenter-3"}},
      {&four, "c1", V{"datacenter-2", "datacenter-3"}},
      {&four, "DC1", V{"datacenter-1"}},  // letter case counts
      {&four, "East/dc1", V{"datacenter-3"}},
      {&four, "/Region-West/dc2", V{"datacenter-4"}},
      {&four, "dc3", V{}},
      {&four, "*", V{"datacenter-1", "datacenter-2", "datacenter-3", "datacenter-4"}},  // every path ends with ""
      {&three, "*dc1", V{"datacenter-2"}},
      {&nested, "*dc1", V{"datacenter-1", "datacenter-2"}},
      {&nested, "**dc1", V{}},  // one star only
  };
  for (const auto& tc : cases) EXPECT_EQ(MatchDatacenters(*tc.dcs, tc.name), tc.want) << tc.name;
}

TEST(ClientTest, MoidKinds) {
  struct {
    std::string moid, type, resource;
  } cases[] = {
      {"resgroup-1", "ResourcePool", "respool"},
      {"resgroup-v-1", "ResourcePool", "respool"},
      {"domain-c7", "ClusterComputeResource", "cluster"},
      {"clustercomputeresource-2", "ClusterComputeResource", "cluster"},
      {"domain-s9", "ComputeResource", "host"},
      {"datastore-3", "Datastore", "datastore"},
      {"group-v4", "Folder", "folder"},
      {"folder-1", "Folder", "folder"},
      {"vm-42", "VirtualMachine", "vm"},
      {"datacenter-2", "Datacenter", "datacenter"},
      {"network-11", "Network", "network"},
      {"dvportgroup-5", "DistributedVirtualPortgroup", "network"},
      {"dvs-6", "HalvexDistributedVirtualSwitch", "network"},
      {"host-10", "", ""},
      {"", "", ""},
  };
  for (const auto& tc : cases) {
    auto k = populateGoVQVars(nullptr, tc.moid);
    if (tc.type.empty()) {
      EXPECT_EQ(ErrorOf(k), "moid value not recognized") << tc.moid;
      continue;
    }
    ASSERT_TRUE(k.ok()) << tc.moid;
    EXPECT_EQ(k->Type, tc.type) << tc.moid;
    EXPECT_EQ(k->ResourceType, tc.resource) << tc.moid;
    EXPECT_EQ(k->Object->Reference().Type, tc.type) << tc.moid;
    EXPECT_EQ(k->Object->Reference().Value, tc.moid) << tc.moid;
  }
}

TEST(ClientTest, FactoryNeedsAURL) {
  auto c = NewVqClientFactory()->NewClient("http://[::1", "", false);
  EXPECT_FALSE(c.ok());
}

}  // namespace
}  // namespace vq
