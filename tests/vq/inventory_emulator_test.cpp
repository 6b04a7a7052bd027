// The inventory client against the emulated management server's deeper
// inventory (--deep): datacenters in folders, clusters with groups and rules,
// a stand-alone host, pools, a virtual app, a storage pod, duplicate networks,
// images with OVA metadata, and regions and zones as tags. Every question
// shows its answer and the requests it cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

#include "../tarn25/emulator.h"
#include "base/format.h"
#include "tarn25/find/error.h"
#include "vq/vq.h"

namespace vq {
namespace {

using tarn25::testing::Emulator;

base::Context Bg() { return base::Context::Background(); }

std::string Join(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class InventoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto e = Emulator::Start({"--deep", "--task-step", "0"});
    ASSERT_TRUE(e.ok()) << e.error().Message();
    emu_ = e->release();
    auto inv = emu_->Control("GET", "/_control/inventory");
    ASSERT_TRUE(inv.ok()) << inv.error().Message();
    const json::Value* items = inv->Find("items");
    ASSERT_TRUE(items);
    for (size_t i = 0; i < items->size(); i++) {
      std::string ref((*items)[i].Find("ref")->string_value());
      std::string path((*items)[i].Find("path")->string_value());
      moids_[path] = ref.substr(ref.find(':') + 1);
    }
  }
  static void TearDownTestSuite() {
    delete emu_;
    emu_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(emu_);
    ASSERT_TRUE(emu_->Control("DELETE", "/_control/faults").ok());
    auto c = NewVqClientFactory()->NewClient(emu_->url(), emu_->sha256(), false);
    ASSERT_TRUE(c.ok()) << c.error().Message();
    client_ = *c;
    auto ticket = client_->Login(Bg(), "admin", "secret");
    ASSERT_TRUE(ticket.ok()) << ticket.error().Message();
    EXPECT_FALSE(ticket->empty());
  }
  void TearDown() override {
    if (client_) {
      EXPECT_FALSE(client_->Logout(Bg()));
    }
  }

  // The moid of the object at an inventory path of the emulator.
  static std::string M(const std::string& path) {
    auto it = moids_.find(path);
    return it == moids_.end() ? "?" + path : it->second;
  }
  // The path of a moid, with the moids of the tree written as paths.
  static std::string P(const std::string& moid) {
    if (moid.empty()) return "";
    for (const auto& [path, m] : moids_) {
      if (m == moid) return path;
    }
    return moid;
  }
  int64_t Count() { return emu_->RequestCount().value_or(-1); }
  // Requests of one method since `since`.
  int64_t Count(const std::string& method, int64_t since) {
    std::string escaped;
    for (char ch : method) escaped += ch == ' ' ? std::string("%20") : std::string(1, ch);
    auto log = emu_->Control("GET", "/_control/requests?since=" + std::to_string(since) + "&method=" + escaped);
    return log.ok() && log->Find("items") ? static_cast<int64_t>(log->Find("items")->size()) : -1;
  }

  static inline Emulator* emu_ = nullptr;
  static inline std::map<std::string, std::string> moids_;
  std::shared_ptr<Client> client_;
};

ManagedObjectReference Ref(std::string type, std::string value) {
  ManagedObjectReference r;
  r.Type = std::move(type);
  r.Value = std::move(value);
  return r;
}

template <class T>
std::string Text(const base::Result<T>& r, const std::function<std::string(const T&)>& f) {
  return r.ok() ? f(*r) : "error: " + r.error().Message();
}

// Regions or zones as "category: tag tag" lines, the tags sorted.
template <class R>
std::string Categories(const std::vector<R>& v) {
  std::vector<std::string> lines;
  for (const auto& r : v) {
    std::vector<std::string> tags;
    for (const auto& t : *r.Tags) tags.push_back(t->Name);
    std::sort(tags.begin(), tags.end());
    std::string line = r.Name + ":";
    for (const auto& t : tags) line += " " + t;
    lines.push_back(line);
  }
  return Join(lines);
}

// Named records as "moid-path name" lines.
template <class R>
std::string Names(const std::vector<R>& v) {
  std::vector<std::string> lines;
  for (const auto& r : v) lines.push_back(r.Moid + " " + r.Name);
  return Join(lines);
}

TEST_F(InventoryTest, Questions) {
  const std::string dc1 = M("/Region-East/dc1"), c1 = M("/Region-East/dc1/host/cluster1"),
                    c2 = M("/Region-East/dc1/host/edge/cluster2");
  const std::string east = "/Region-East/dc1", vm = east + "/vm/k8s/", ds = east + "/datastore/";
  auto names = [](const auto& v) { return Names(v); };
  auto P_names = [](const auto& v) {
    std::vector<std::string> lines;
    for (const auto& r : v) lines.push_back(P(r.Moid) + " " + r.Name);
    return Join(lines);
  };
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string want;
    int64_t requests;  // -1: not checked
  } cases[] = {
      // Datacenters: a view of the root (2 requests), then the walks' levels
      // (name and parent), each object read once for the listing and many
      // objects to a request, level by level: the three datacenters, then
      // their two folders and the root.
      {"datacenters", [&] { return Text<std::vector<models::PelloraDatacenter>>(client_->GetDatacenters(Bg()), names); },
       Join({M("/Region-East/dc1") + " /Region-East/dc1", M("/mydc1") + " /mydc1",
             M("/Region-West/dc2") + " /Region-West/dc2"}),
       2 + 1 + 1},
      {"datacenter by a longer suffix",
       [&] { return Text<std::string>(client_->GetDataCenterMOID(Bg(), "East/dc1"), [](auto& s) { return s; }); },
       dc1, 4},
      {"datacenter with a star", [&] { return client_->GetDataCenterMOID(Bg(), "*mydc1").value_or("?"); },
       M("/mydc1"), 4},
      {"a suffix that is no whole segment",
       [&] { return Text<std::string>(client_->GetDataCenterMOID(Bg(), "*dc1"), [](auto& s) { return s; }); },
       "error: multiple datacenters dc1 are found", 4},
      {"no suffix match",
       [&] { return Text<std::string>(client_->GetDataCenterMOID(Bg(), "dc3"), [](auto& s) { return s; }); },
       "error: unable to find the datacenter:dc3", 4},
      // Datastores: the one in the storage pod has no readable path (the
      // emulator knows the pod as a StoragePod, not as a Folder) and keeps
      // its plain name. The five datastores in one read; the next level's
      // read fails for the pod, so the walks read the datastore folder, dc1,
      // its folder, the root and the pod one by one.
      {"datastores", [&] { return Text<std::vector<models::PelloraDatastore>>(client_->GetDatastores(Bg(), dc1), P_names); },
       Join({ds + "ds-a " + ds + "ds-a", ds + "ds-b " + ds + "ds-b", ds + "pod1/ds-c ds-c",
             ds + "ds <&> 'odd' " + ds + "ds <&> 'odd'", ds + "ds-empty " + ds + "ds-empty"}),
       2 + 1 + 1 + 4 + 1},
      {"VM folders", [&] { return Text<std::vector<models::PelloraFolder>>(client_->GetFolders(Bg(), dc1), P_names); },
       Join({east + "/vm " + east + "/vm", east + "/vm/k8s " + east + "/vm/k8s"}), 2 + 4},
      // Pool walks: the read of all pools fails for the virtual app, so the
      // walks read one by one: each pool (the virtual app's fails), the two
      // clusters, the edge folder and the stand-alone host, and the host
      // folder, dc1, its folder and the root.
      {"pools of a datacenter",
       [&] { return Text<std::vector<models::PelloraResourcePool>>(client_->GetResourcePools(Bg(), dc1), P_names); },
       Join({east + "/host/cluster1/Resources " + east + "/host/cluster1/Resources",
             east + "/host/cluster1/Resources/p1 " + east + "/host/cluster1/Resources/p1",
             east + "/host/cluster1/Resources/p1/p1a " + east + "/host/cluster1/Resources/p1/p1a",
             east + "/host/edge/cluster2/Resources " + east + "/host/edge/cluster2/Resources",
             east + "/host/edge/cluster2/Resources/p2 " + east + "/host/edge/cluster2/Resources/p2",
             east + "/host/host-solo.east.test/Resources " + east + "/host/host-solo.east.test/Resources",
             east + "/host/host-solo.east.test/Resources/solo-pool " + east +
                 "/host/host-solo.east.test/Resources/solo-pool"}),
       2 + 1 + 8 + 4 + 4},
      {"pools of a cluster",
       [&] { return Text<std::vector<models::PelloraResourcePool>>(client_->GetResourcePools(Bg(), c1), P_names); },
       Join({east + "/host/cluster1/Resources " + east + "/host/cluster1/Resources",
             east + "/host/cluster1/Resources/p1 " + east + "/host/cluster1/Resources/p1",
             east + "/host/cluster1/Resources/p1/p1a " + east + "/host/cluster1/Resources/p1/p1a"}),
       2 + 1 + 4 + 5},
      {"virtual machines",
       [&] {
         return Text<std::vector<models::PelloraVirtualMachine>>(client_->GetVirtualMachines(Bg(), dc1), P_names);
       },
       Join({vm + "zephrin-6-v1.29 " + vm + "zephrin-6-v1.29", vm + "zephrin-5-v1.28 " + vm + "zephrin-5-v1.28",
             vm + "node-with-userdata " + vm + "node-with-userdata",
             vm + "template-with-userdata " + vm + "template-with-userdata",
             vm + "running-node " + vm + "running-node", vm + "other-category " + vm + "other-category",
             vm + "plain-off " + vm + "plain-off", vm + "web/01 " + vm + "web/01", vm + "db%01 " + vm + "db%01",
             east + "/vm/solo-vm " + east + "/vm/solo-vm"}),
       // The ten machines in one read, then their folders (k8s and vm), dc1,
       // its folder and the root.
       2 + 1 + 4},
      // Lookups by path hand the finder's answers through.
      {"find a VM by a path holding a slash",
       [&] { return client_->FindVirtualMachine(Bg(), vm + "web/01", "").value().InventoryPath; }, vm + "web/01", -1},
      {"find a cluster in a sub-folder",
       [&] { return client_->FindClusterComputeResource(Bg(), "dc1", "cluster2").value().InventoryPath; },
       east + "/host/edge/cluster2", -1},
      {"find a datastore by an escaped name",
       [&] { return P(client_->FindDatastore(Bg(), "ds <&> 'odd'", "dc1").value_or("?")); }, ds + "ds <&> 'odd'", -1},
      {"find a pool", [&] { return P(client_->FindResourcePool(Bg(), "p1a", east).value_or("?")); },
       east + "/host/cluster1/Resources/p1/p1a", -1},
      {"find a folder", [&] { return P(client_->FindFolder(Bg(), "k8s", "dc1").value_or("?")); }, east + "/vm/k8s", -1},
      {"find a datacenter", [&] { return P(client_->FindDataCenter(Bg(), "mydc1").value_or("?")); }, "/mydc1", -1},
      {"datacenter by a segment, not a suffix",
       [&] { return client_->FindDatacenter(Bg(), "dc1").value().InventoryPath; }, east, -1},
      {"two networks of one name",
       [&] {
         auto r = client_->FindNetwork(Bg(), "VM Network", "dc1");
         return std::string(!r.ok() && r.error().Find<tarn25::find::MultipleFoundError>() ? "multiple" : "?");
       },
       "multiple", -1},
      {"a cluster's configuration, read unchanged",
       [&] {
         auto cluster = client_->FindClusterComputeResource(Bg(), "", east + "/host/cluster1");
         auto config = client_->ClusterComputeResourceConfigure(Bg(), cluster.value());
         return config.ok() ? base::Sprintf("%d groups, %d rules", config->Group.size(), config->Rule.size())
                            : "error: " + config.error().Message();
       },
       "6 groups, 4 rules", -1},
      // Groups, regions and zones.
      {"clusters by tag",
       [&] {
         return Text<std::vector<models::PelloraCluster>>(client_->GetClusters(Bg(), dc1, "zone-a"), [](auto& v) {
           std::vector<std::string> lines;
           for (const auto& c : v) {
             std::vector<std::string> pools;
             for (const auto& p : *c.ResourcePools) pools.push_back(p->Name);
             std::sort(pools.begin(), pools.end());
             std::string line = c.Name + ":";
             for (const auto& p : pools) line += " " + p;
             lines.push_back(line);
           }
           return Join(lines);
         });
       },
       Join({"cluster1: Resources lumbox1 p1 p1a", "cluster2: Resources p2"}), -1},
      {"a tag on a cluster and a host selects the cluster",
       [&] { return Text<std::vector<models::PelloraCluster>>(client_->GetClusters(Bg(), dc1, "zone-mixed"), names); },
       Join({c1 + " cluster1"}), -1},
      {"no tag, no request",
       [&] { return Text<std::vector<models::PelloraCluster>>(client_->GetClusters(Bg(), dc1, ""), names); }, "", 0},
      {"an unknown tag",
       [&] { return Text<std::vector<models::PelloraCluster>>(client_->GetClusters(Bg(), dc1, "nope"), names); },
       "error: error list attached object with tag: ...", -1},
      {"datastores of a cluster",
       [&] { return Text<std::vector<models::PelloraDatastore>>(client_->GetClusterDatastores(Bg(), c1, ""), P_names); },
       Join({ds + "ds-a " + ds + "ds-a", ds + "ds-b " + ds + "ds-b", ds + "ds <&> 'odd' " + ds + "ds <&> 'odd'"}),
       2 + 1 + 4},
      {"datastores of a host group, each once",
       [&] {
         return Text<std::vector<models::PelloraDatastore>>(client_->GetClusterDatastores(Bg(), c1, "hg-a"), P_names);
       },
       Join({ds + "ds-a " + ds + "ds-a", ds + "ds-b " + ds + "ds-b", ds + "ds <&> 'odd' " + ds + "ds <&> 'odd'"}),
       4 + 1 + 4},
      {"a host group the cluster does not have",
       [&] { return Text<std::vector<models::PelloraDatastore>>(client_->GetClusterDatastores(Bg(), c1, "nope"), names); },
       "", 2},
      {"a host group without hosts",
       [&] {
         return Text<std::vector<models::PelloraDatastore>>(client_->GetClusterDatastores(Bg(), c1, "hg-empty"), names);
       },
       "", 2},
      {"a cluster without datastores",
       [&] {
         return Text<std::vector<models::PelloraDatastore>>(
             client_->GetClusterDatastores(Bg(), M("/Region-West/dc2/host/cluster3"), "nope-either"), names);
       },
       "", -1},
      {"host groups of the clusters holding tagged hosts",
       [&] {
         auto [v, err] = client_->GetPelloraHostGroups(Bg(), dc1, "zone-host");
         std::vector<std::string> lines;
         for (const auto& g : v) lines.push_back(g.Cluster + " " + P(g.ClusterMoid) + " " + g.Name);
         return (err ? "error: " + err.Message() : "") + Join(lines);
       },
       Join({"cluster1 " + east + "/host/cluster1 hg-a", "cluster1 " + east + "/host/cluster1 hg-b",
             "cluster1 " + east + "/host/cluster1 hg-empty", "cluster2 " + east + "/host/edge/cluster2 hg-c"}),
       // The tag's name is resolved by the tagging library (a listing and a
       // read of each of the 9 tags), then one association request.
       11 + 2 + 2},
      {"VM groups affine to a host group",
       [&] {
         return Text<std::vector<models::PelloraVMGroup>>(client_->GetPelloraVMGroups(Bg(), c1, "hg-a"), [](auto& v) {
           std::vector<std::string> lines;
           for (const auto& g : v) lines.push_back(g.Cluster + " " + g.Name);
           return Join(lines);
         });
       },
       Join({"cluster1 vmg-1"}), 3},
      {"regions", [&] {
         return Text<std::vector<models::PelloraRegion>>(client_->GetPelloraRegions(Bg(), dc1), Categories<models::PelloraRegion>);
       },
       // Tag ids, each tag, and each tag's category once per tag.
       Join({"k8s-region: region-east region-east-2"}), 1 + 2 + 2},
      {"zones of clusters", [&] {
         return Text<std::vector<models::PelloraZone>>(client_->GetPelloraZones(Bg(), dc1, "cluster"), Categories<models::PelloraZone>);
       },
       // The view, one request for the tags of all clusters, each distinct tag
       // once, and a category read per tag occurrence (5).
       Join({"env: prod", "k8s-zone: zone-a zone-b zone-mixed"}), 2 + 1 + 4 + 5},
      {"zones of hosts", [&] {
         return Text<std::vector<models::PelloraZone>>(client_->GetPelloraZones(Bg(), dc1, "hostgroup"), Categories<models::PelloraZone>);
       },
       Join({"k8s-zone: zone-host zone-mixed"}), 2 + 1 + 2 + 3},
      {"zones of an unsupported kind",
       [&] {
         auto r = client_->GetPelloraZones(Bg(), dc1, "none");
         return r.ok() ? std::string("?") : "error: " + r.error().Message();
       },
       "error: the input resourceType none is not supported", 0},
      {"has a tag",
       [&] {
         return std::to_string(client_->HasTag(Bg(), Ref("ClusterComputeResource", c1), "prod").value_or(false)) +
                std::to_string(client_->HasTag(Bg(), Ref("ClusterComputeResource", c1), "zone-b").value_or(true));
       },
       "10", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t before = Count();
    std::string got = c.run();
    int64_t cost = Count() - before;
    std::printf("%-55s %4lld requests\n", c.what, static_cast<long long>(cost));
    // A want ending in "..." is the start of the answer.
    if (c.want.size() > 3 && c.want.ends_with("...")) {
      EXPECT_EQ(got.substr(0, c.want.size() - 3), c.want.substr(0, c.want.size() - 3)) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
    if (c.requests >= 0) {
      EXPECT_EQ(cost, c.requests);
    }
  }
}


TEST_F(InventoryTest, Paths) {
  const std::string east = "/Region-East/dc1", k8s = east + "/vm/k8s";
  auto show = [](const std::pair<InventoryPath, base::Error>& r) {
    std::string out = r.first.Path;
    for (const auto& o : r.first.Objects) {
      out += " [" + P(o.Moid) + " " + o.Name + " <" + P(o.ParentMoid) + "> " + o.ResourceType + "]";
    }
    return r.second ? out + " error: " + r.second.Message() : out;
  };
  struct {
    std::string moid, want;
  } cases[] = {
      // The sub-folder's parent is the datacenter's VM folder: no parent.
      {M(k8s + "/web/01"), k8s + "/web/01 [" + k8s + "/web/01 web/01 <" + k8s + "> vm] [" + k8s +
                               " k8s <> folder] [/Region-East Region-East </> folder]"},
      {M(east), east + " [/Region-East Region-East </> folder]"},
      {M("/mydc1"), "/mydc1"},
      {M(east + "/host/host-solo.east.test/Resources/solo-pool"),
       east + "/host/host-solo.east.test/Resources/solo-pool [" + east +
           "/host/host-solo.east.test/Resources/solo-pool solo-pool <" + east +
           "/host/host-solo.east.test/Resources> respool] [" + east +
           "/host/host-solo.east.test/Resources Resources <" + east + "/host/host-solo.east.test> respool] [" + east +
           "/host/host-solo.east.test host-solo.east.test <> host] [/Region-East Region-East </> folder]"},
      {M("/"), " error: not a valid path"},
      {M(east + "/host/cluster1/host-1.east.test"), " error: not a valid path"},
      {"vm-999", " error: ..."},
  };
  for (const auto& tc : cases) {
    std::string got = show(client_->GetPath(Bg(), tc.moid));
    if (tc.want.ends_with("...")) {
      EXPECT_EQ(got.substr(0, tc.want.size() - 3), tc.want.substr(0, tc.want.size() - 3)) << tc.moid;
    } else {
      EXPECT_EQ(got, tc.want) << tc.moid;
    }
  }
}

TEST_F(InventoryTest, PathOfABrokenParentChain) {
  // The top folder's parent made its own sub-folder: the walk stops there.
  const std::string top = M("/Region-East"), k8s = M("/Region-East/dc1/vm/k8s");
  auto set_parent = [&](const std::string& value) {
    return emu_->Control("POST", "/_control/properties",
                         R"({"obj": "Folder:)" + top + R"(", "path": "parent", "value": {"ref": ")" + value + R"("}})");
  };
  ASSERT_TRUE(set_parent("Folder:" + k8s).ok());
  auto [path, err] = client_->GetPath(Bg(), M("/Region-East/dc1/vm/k8s/web/01"));
  ASSERT_TRUE(set_parent("Folder:" + M("/")).ok());
  EXPECT_EQ(err ? err.Message() : "", "the parent chain of " + M("/Region-East/dc1/vm/k8s/web/01") + " loops at " + k8s);
  EXPECT_EQ(path.Path, "");
  EXPECT_EQ(path.Objects.size(), 3u);  // the machine, its folder and the top folder
}

TEST_F(InventoryTest, AFailedReadFailsEveryWalkThroughIt) {
  // The k8s folder's parent cannot be read: its one failed read leaves out
  // every machine below it, with the error a walk from the folder itself
  // meets; the machine beside the folder keeps its path.
  const std::string east = "/Region-East/dc1", k8s = M(east + "/vm/k8s");
  auto hide = [&](bool hidden) {
    return emu_->Control("POST", "/_control/properties",
                         hidden ? R"({"obj": "Folder:)" + k8s + R"(", "path": "parent", "missing": "NoPermission",
                                      "message": "hidden"})"
                                : R"({"obj": "Folder:)" + k8s + R"(", "path": "parent", "clearMissing": true})");
  };
  ASSERT_TRUE(hide(true).ok());
  int64_t before = Count();
  auto vms = client_->GetVirtualMachines(Bg(), M(east));
  int64_t cost = Count() - before;
  auto [path, err] = client_->GetPath(Bg(), M(east + "/vm/k8s/web/01"));
  auto [folder, folder_err] = client_->GetPath(Bg(), k8s);
  ASSERT_TRUE(hide(false).ok());
  ASSERT_TRUE(vms.ok()) << vms.error().Message();
  std::vector<std::string> names;
  for (const auto& vm : *vms) names.push_back(vm.Name);
  EXPECT_EQ(names, std::vector<std::string>{east + "/vm/solo-vm"});
  // The view, the machines' levels (the ten, their folders, dc1, its folder
  // and the root, a read each; the folders' read leaves k8s out for its
  // missing parent), and k8s read once for all the walks through it.
  EXPECT_EQ(cost, 2 + 5 + 1);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), folder_err ? folder_err.Message() : "");
  EXPECT_EQ(path.Path, "");
  ASSERT_EQ(path.Objects.size(), 1u);  // the machine, gathered before the failed read
  EXPECT_EQ(path.Objects[0].Moid, M(east + "/vm/k8s/web/01"));
  EXPECT_TRUE(folder.Objects.empty());
}

TEST_F(InventoryTest, HostGroupsOfEarlierClustersComeWithALaterFailure) {
  // The view's read and cluster1's configuration pass; cluster2's fails.
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                            R"({"method": "RetrievePropertiesEx", "skip": 2, "fault": "ManagedObjectNotFound",
                                "message": "gone"})")
                  .ok());
  auto [groups, err] = client_->GetPelloraHostGroups(Bg(), M("/Region-East/dc1"), "zone-host");
  std::vector<std::string> names;
  for (const auto& g : groups) names.push_back(g.Cluster + "/" + g.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"cluster1/hg-a", "cluster1/hg-b", "cluster1/hg-empty"}));
  const std::string want = "failed to get the specified cluster configuration with moid " +
                           M("/Region-East/dc1/host/edge/cluster2") + ": ";
  EXPECT_EQ(err.Message().substr(0, want.size()), want) << err.Message();
}

TEST_F(InventoryTest, Images) {
  const std::string dc1 = M("/Region-East/dc1"), k8s = "/Region-East/dc1/vm/k8s/";
  int64_t before = Count();
  auto [images, err] = client_->GetVirtualMachineImages(Bg(), dc1);
  int64_t cost = Count() - before;
  ASSERT_FALSE(err) << err.Message();
  std::vector<std::string> lines;
  for (const auto& i : images) {
    lines.push_back(i.Name + " " + P(i.Moid) + " " + i.OVAVersion + " " + i.DistroName + " " + i.DistroVersion + " " +
                    i.DistroArch + (i.IsTemplate ? " template" : ""));
  }
  // Powered-off templates, and powered-off machines without user data.
  EXPECT_EQ(Join(lines), Join({k8s + "zephrin-6-v1.29 " + k8s + "zephrin-6-v1.29 v1.29.1+orrin.1 zephrin 6 amd64 template",
                               k8s + "zephrin-5-v1.28 " + k8s + "zephrin-5-v1.28 v1.28.4+orrin.2 zephrin 5 amd64",
                               k8s + "template-with-userdata " + k8s +
                                   "template-with-userdata v1.29.1+orrin.1 zephrin 6 amd64 template"}));
  // The view, one read of the power states, one read of every candidate,
  // then the images' levels, one read for the three and one for each of the
  // five levels above them.
  EXPECT_EQ(cost, 2 + 1 + 1 + 5);

  const std::vector<std::string> ok = {"v1.28.4+orrin.2", "v1.29.1+orrin.1"};
  struct {
    std::string path;
    std::vector<std::string> versions;
    std::string want;
  } cases[] = {
      {k8s + "zephrin-6-v1.29", ok, ""},
      {k8s + "zephrin-6-v1.29", {"v1.29.1"},
       "incorrect template path (" + k8s + "zephrin-6-v1.29) specified for the KubernetesRelease (rel-1)"},
      {k8s + "zephrin-6-v1.29", {},
       "incorrect template path (" + k8s + "zephrin-6-v1.29) specified for the KubernetesRelease (rel-1)"},
      {k8s + "zephrin-5-v1.28", ok,
       "virtual machine " + k8s + "zephrin-5-v1.28 is not a template, please convert it to a template and retry"},
      {k8s + "other-category", ok,
       "VM Template " + k8s + "other-category is not associated with KubernetesRelease rel-1. Please upload VM "
       "Template for this KubernetesRelease to continue"},
      {k8s + "plain-off", ok,
       "VM Template " + k8s + "plain-off is not associated with KubernetesRelease rel-1. Please upload VM Template "
       "for this KubernetesRelease to continue"},
      {k8s + "nothing", ok,
       "invalid template path: " + k8s + "nothing: failed to find vm object for template path " + k8s +
           "nothing: vm '" + k8s + "nothing' not found"},
  };
  for (const auto& tc : cases) {
    auto r = client_->GetAndValidateOVAVersionFromTemplatePath("rel-1", tc.versions, tc.path, "");
    EXPECT_EQ(r.ok() ? "" : r.error().Message(), tc.want) << tc.path;
    if (r.ok()) {
      EXPECT_EQ(r->Name, tc.path);
      EXPECT_TRUE(r->IsTemplate);
      EXPECT_EQ(r->DistroName, "zephrin");
    }
  }
}

TEST_F(InventoryTest, ImagesEndWithTheContext) {
  // The first read of the first image's path walk waits; the context ends
  // meanwhile, so the listing stops at that path's failure.
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                            R"({"method": "RetrievePropertiesEx", "skip": 3, "delay": 0.5, "count": 1})")
                  .ok());
  base::Context ctx = base::Context::WithTimeout(Bg(), 200 * base::Millisecond);
  auto [images, err] = client_->GetVirtualMachineImages(ctx, M("/Region-East/dc1"));
  EXPECT_TRUE(err);
  EXPECT_TRUE(images.empty());
}

TEST_F(InventoryTest, Networks) {
  const std::string dc1 = M("/Region-East/dc1"), net = "/Region-East/dc1/network/";
  auto r = client_->GetNetworks(Bg(), dc1);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  std::vector<std::string> lines;
  for (const auto& n : *r) lines.push_back(n.Moid + " | " + n.Name + " | " + n.DisplayName);
  const std::string n1 = "Network:" + M(net + "VM Network");
  // Both standard networks share a path; the emulator's map keeps one, so
  // find the other among the answers.
  std::string n2;
  for (const auto& n : *r) {
    if (n.Moid.starts_with("Network:") && n.Moid != n1 && n.DisplayName.find("VM Network") != std::string::npos) n2 = n.Moid;
  }
  ASSERT_FALSE(n2.empty());
  const std::string pgOnly = "DistributedVirtualPortgroup:" + M(net + "pg-only");
  std::vector<std::string> pg;
  for (const auto& n : *r) {
    if (n.Name.ends_with("/pg1")) pg.push_back(n.Moid + " | " + n.Name + " | " + n.DisplayName);
  }
  std::vector<std::string> want = {
      n1 + " | " + n1 + " | " + net + "VM Network(" + n1 + ")",
      n2 + " | " + n2 + " | " + net + "VM Network(" + n2 + ")",
      "Network:" + M(net + "mgmt") + " | " + net + "mgmt | " + net + "mgmt",
      pgOnly + " | " + net + "pg-only | " + net + "pg-only",
  };
  for (const auto& p : pg) want.push_back(p);
  EXPECT_EQ(Join(lines), Join(want));
  ASSERT_EQ(pg.size(), 2u);
  std::sort(pg.begin(), pg.end(), [](const std::string& a, const std::string& b) {
    return a.substr(a.find(" | ")) < b.substr(b.find(" | "));
  });
  EXPECT_TRUE(pg[0].ends_with(" | " + net + "dvs-a/pg1 | " + net + "dvs-a/pg1")) << pg[0];
  EXPECT_TRUE(pg[1].ends_with(" | " + net + "dvs-b/pg1 | " + net + "dvs-b/pg1")) << pg[1];
}

TEST_F(InventoryTest, ComputeResourceTree) {
  const std::string east = "/Region-East/dc1", host = east + "/host/";
  auto r = client_->GetComputeResources(Bg(), M(east));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  std::vector<std::string> lines;
  for (const auto& o : *r) {
    lines.push_back(P(o.Moid) + " " + o.Name + " <" + P(o.ParentMoid) + "> " + o.ResourceType + " " + o.Path);
  }
  // No root pool; pools below one hang from the cluster or host; folders
  // have no path; objects right below the host folder no parent.
  EXPECT_EQ(Join(lines),
            Join({host + "cluster1 cluster1 <> cluster " + host + "cluster1",
                  host + "cluster1/Resources/p1 p1 <" + host + "cluster1> respool " + host + "cluster1/Resources/p1",
                  host + "cluster1/Resources/p1/p1a p1a <" + host + "cluster1/Resources/p1> respool " + host +
                      "cluster1/Resources/p1/p1a",
                  host + "edge edge <> folder ",
                  host + "edge/cluster2 cluster2 <" + host + "edge> cluster " + host + "edge/cluster2",
                  host + "edge/cluster2/Resources/p2 p2 <" + host + "edge/cluster2> respool " + host +
                      "edge/cluster2/Resources/p2",
                  host + "host-solo.east.test host-solo.east.test <> host " + host + "host-solo.east.test",
                  host + "host-solo.east.test/Resources/solo-pool solo-pool <" + host +
                      "host-solo.east.test> respool " + host + "host-solo.east.test/Resources/solo-pool",
                  "/Region-East Region-East </> folder "}));
}

TEST_F(InventoryTest, ZonesReadTagsOfAllObjectsInOneRequest) {
  // Every association request waits; the zone query over six hosts pays
  // the wait once.
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                            R"({"method": "REST", "path": "/rest/com/halvex/wendrel/tagging/tag-association",
                                "delay": 0.3, "count": -1})")
                  .ok());
  int64_t since = Count();
  auto start = std::chrono::steady_clock::now();
  auto zones = client_->GetPelloraZones(Bg(), M("/Region-East/dc1"), "hostgroup");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(zones.ok()) << zones.error().Message();
  EXPECT_EQ(zones->size(), 1u);
  EXPECT_EQ(Count("POST /rest/com/halvex/wendrel/tagging/tag-association", since), 1);
  EXPECT_LT(secs, 6 * 0.3);
  EXPECT_GE(secs, 0.3);
}

TEST_F(InventoryTest, DatacenterNames) {
  // A second datacenter in another folder is told apart by the folder's
  // name; "ydc1" is a suffix of /mydc1 alone.
  auto added = emu_->Control("POST", "/_control/objects",
                             R"({"kind": "Datacenter", "name": "xdc1", "parent": "/Region-West"})");
  ASSERT_TRUE(added.ok()) << added.error().Message();
  std::string ref(added->Find("items") ? (*added->Find("items"))[0].string_value() : "");
  auto three = client_->GetDataCenterMOID(Bg(), "dc1");
  auto one = client_->GetDataCenterMOID(Bg(), "West/xdc1");
  auto mine = client_->GetDataCenterMOID(Bg(), "*ydc1");
  ASSERT_TRUE(emu_->Control("DELETE", "/_control/objects/" + ref).ok());
  EXPECT_EQ(three.ok() ? "" : three.error().Message(), "multiple datacenters dc1 are found");
  EXPECT_EQ(one.value_or("?"), ref.substr(ref.find(':') + 1));
  EXPECT_EQ(mine.value_or("?"), M("/mydc1"));
}

TEST_F(InventoryTest, SessionsAndVersion) {
  auto version = client_->GetPelloraVersion();
  ASSERT_TRUE(version.ok());
  // The emulator's "about" holds 8.0.3, build 24000000.
  EXPECT_EQ(version->first, "8.0.3");
  EXPECT_EQ(version->second, "24000000");
  EXPECT_TRUE(client_->CheckUserSessionActive().value_or(false));
  EXPECT_FALSE(client_->AcquireTicket().value_or("").empty());

  // Without user information no session; the answer needs no request.
  auto bare = NewClient(emu_->url(), emu_->sha256(), false);
  ASSERT_TRUE(bare.ok());
  int64_t before = Count();
  EXPECT_FALSE((*bare)->CheckUserSessionActive().value_or(true));
  EXPECT_EQ(Count(), before);
  EXPECT_EQ((*bare)->AcquireTicket().ok(), false);

  // User information in the URL logs the SOAP session in.
  std::string url = emu_->url();
  url.insert(url.find("//") + 2, "admin:secret@");
  auto with_user = NewClient(url, emu_->sha256(), false);
  ASSERT_TRUE(with_user.ok()) << with_user.error().Message();
  EXPECT_TRUE((*with_user)->CheckUserSessionActive().value_or(false));
  url.replace(url.find("secret"), 6, "wrong");
  EXPECT_FALSE(NewClient(url, emu_->sha256(), false).ok());

  // Each request of a client made here carries the inventory client's agent.
  auto log = emu_->Control("GET", "/_control/requests?since=" + std::to_string(before) + "&method=SessionIsActive");
  ASSERT_TRUE(log.ok());
  const json::Value* items = log->Find("items");
  ASSERT_TRUE(items && items->size() > 0);
  EXPECT_EQ((*items)[0].Find({"headers", "User-Agent"})->string_value(), "halvex-orrin");
}

TEST_F(InventoryTest, Trust) {
  const std::string wrong(emu_->sha256().size(), 'A');
  struct {
    const char* what;
    std::string thumbprint;
    bool insecure, ok;
  } cases[] = {
      {"pinned", emu_->sha256(), false, true},
      {"another thumbprint", wrong, false, false},
      {"nothing pinned, not trusted", "", false, false},
      {"insecure ignores the thumbprint", wrong, true, true},
  };
  for (const auto& tc : cases) {
    auto c = NewClient(emu_->url(), tc.thumbprint, tc.insecure);
    EXPECT_EQ(c.ok(), tc.ok) << tc.what << ": " << (c.ok() ? "" : c.error().Message());
  }
}

TEST_F(InventoryTest, LoginFailures) {
  auto c = NewClient(emu_->url(), emu_->sha256(), false);
  ASSERT_TRUE(c.ok());
  // A refused REST login reports its cause and tries no SOAP login.
  int64_t since = Count();
  auto t = (*c)->Login(Bg(), "admin", "wrong");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().Message().rfind("cannot login to vq: ", 0), 0u) << t.error().Message();
  EXPECT_EQ(Count("Login", since), 0);
  // A refused SOAP login after a REST one.
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults", R"({"method": "Login", "fault": "InvalidLogin",
                                                           "message": "Cannot complete login"})")
                  .ok());
  t = (*c)->Login(Bg(), "admin", "secret");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().Message().rfind("cannot login to vq: ", 0), 0u) << t.error().Message();
  // A refused REST logout keeps the SOAP session.
  ASSERT_TRUE((*c)->Login(Bg(), "admin", "secret").ok());
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults", R"({"method": "REST", "status": 500})").ok());
  base::Error out = (*c)->Logout(Bg());
  EXPECT_EQ(out.Message().rfind("cannot logout from vq: ", 0), 0u) << out.Message();
  EXPECT_TRUE((*c)->CheckUserSessionActive().value_or(false));
  EXPECT_FALSE((*c)->Logout(Bg()));
  EXPECT_FALSE((*c)->CheckUserSessionActive().value_or(true));
}

TEST_F(InventoryTest, DetectCorallo) {
  struct {
    const char* what;
    const char* reply;  // the service's answer; none: the emulator's own
    std::string want;
  } cases[] = {
      {"one cluster", nullptr, "true"},
      {"no cluster", "\"jsonReply\": []", "false"},
      {"null", "\"body\": \"null\", \"contentType\": \"application/json\"", "false"},
      {"an object", R"("jsonReply": {"cluster": "domain-c1"})", "error: cannot detect Orrin Kubernetes Cluster service for Pellora: ..."},
  };
  for (const auto& tc : cases) {
    if (tc.reply != nullptr) {
      ASSERT_TRUE(emu_->Control("POST", "/_control/faults",
                                std::string(R"({"method": "REST", "path": "/api/", )") + tc.reply + "}")
                      .ok());
    }
    auto r = client_->DetectCorallo(Bg());
    std::string got = r.ok() ? (*r ? "true" : "false") : "error: " + r.error().Message();
    if (tc.want.ends_with("...")) {
      EXPECT_EQ(got.substr(0, tc.want.size() - 3), tc.want.substr(0, tc.want.size() - 3)) << tc.what;
    } else {
      EXPECT_EQ(got, tc.want) << tc.what;
    }
  }
  // A failed request comes back unchanged.
  ASSERT_TRUE(emu_->Control("POST", "/_control/faults", R"({"method": "REST", "path": "/api/", "status": 503})").ok());
  auto r = client_->DetectCorallo(Bg());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Message().find("503"), std::string::npos) << r.error().Message();
}

}  // namespace
}  // namespace vq
