/*
 * Checks node-pool changes against an in-memory cluster, and the name, topology and file-decoding
 * helpers on their own. The set and delete tests on a class-based cluster store a variant of
 * kCluster in a PoolClient, run a ZelClient operation through it and read the stored document
 * back; the patch test compares the recorded patch text instead. J and Sorted turn JSON text into
 * values and values into key-sorted text, so that expectations can be plain strings. Where a case
 * table has an error column, an empty entry means success.
 */
#include <gtest/gtest.h>

#include "json/value.h"
#include "zel/client/client.h"
#include "zel/client/nodepool_file.h"
#include "zel/client/testing/fake_cluster_client.h"
#include "zel/client/topology.h"

namespace client {
namespace {

// A fixture that does not parse fails the test but does not end it; the caller carries on with a
// default value.
json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

std::string Sorted(const json::Value& v) { return topology::CompactJSON(v); }

// The fake store, answering the flavour question, the MachineDeployment list
// and patches as well.
class PoolClient : public testing::FakeClusterClient {
 public:
  // The answer IsClusterClassBased gives; a test clears it to stand for a cluster that is not
  // class-based.
  bool classy = true;
  // Patch texts in the order they were sent. PatchResource only records them, so the stored
  // objects stay as they were and a test must check the text itself.
  std::vector<std::string> patches;
  base::Result<bool> IsClusterClassBased(std::string_view, std::string_view) override {
    BASE_RETURN_IF_ERROR(Count("IsClusterClassBased"));
    return classy;
  }
  base::Result<bool> IsClusterExist(std::string_view, std::string_view) override { return true; }
  // Fills the caller's list with the stored MachineDeployments that carry the cluster's name
  // label. The namespace and the polling options play no part in the match, and the kind is fixed
  // whatever list type is asked for.
  base::Error GetResourceList(clusterclient::Object list, std::string_view cluster, std::string_view,
                              clusterclient::PostVerifyListrFunc, std::optional<clusterclient::PollOptions>) override {
    BASE_RETURN_IF_ERROR(Count("GetResourceList"));
    json::Value& l = *list.As<json::Value>();
    json::Value& items = l["items"];
    // Starting from an empty array drops what the caller's list held and makes a search without
    // matches end in [] rather than a missing member.
    items = json::Value::Array();
    for (const auto& [key, obj] : objects) {
      // The first part of a store key is the kind, as in the {"Cluster", "ns", "wc1"} that
      // StoredCluster looks up.
      if (std::get<0>(key) == "MachineDeployment" &&
          obj.GetString({"metadata", "labels", "cluster.x-k8s.io/cluster-name"}) == cluster) {
        items.push_back(obj);
      }
    }
    return {};
  }
  base::Error PatchResource(clusterclient::Object, std::string_view, std::string_view, std::string_view patch,
                            kube::PatchType, std::optional<clusterclient::PollOptions>) override {
    BASE_RETURN_IF_ERROR(Count("PatchResource"));
    patches.emplace_back(patch);
    return {};
  }
};

// The common starting point: three control-plane replicas and one pool, np1, which overrides
// vmClass only. For nodePoolLabels, worker and moltrix the pool therefore falls back on the
// cluster-level values. The expected texts below depend on these values and on the order of the
// variables, so a change here reaches several tests.
const char kCluster[] = R"({"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster",
  "metadata":{"name":"wc1","namespace":"ns","resourceVersion":"7"},
  "spec":{"topology":{"classRef":{"name":"cc"},"controlPlane":{"replicas":3},
    "variables":[{"name":"worker","value":{"machine":{"numCPUs":2},"instanceType":"small"}},
                 {"name":"nodePoolLabels","value":[{"key":"a","value":"1"}]},
                 {"name":"moltrix","value":{"folder":"f"}}],
    "workers":{"machineDeployments":[
      {"class":"w","name":"np1","replicas":2,"failureDomain":"z1",
       "variables":{"overrides":[{"name":"vmClass","value":"best-effort-small"}]}}]}}}})";

// Returns a copy, so later changes to the store do not show in it; at() throws if the cluster was
// never put there.
json::Value StoredCluster(const PoolClient& cc) { return cc.objects.at({"Cluster", "ns", "wc1"}); }

TEST(NodePoolTest, SetOnClusterClass) {
  struct Case {
    const char* name;
    // Fills in the NodePool of otherwise fixed options for cluster wc1 in namespace ns.
    std::function<void(NodePool&)> pool;
    std::string err;
    // The stored pool list after the set ("" when the set fails).
    std::string pools;
  } cases[] = {
      {"update ignores the new-pool settings",
       [](NodePool& p) {
         // np1 is already in kCluster, so this is an update. Replicas goes from 2 to 5, while the
         // class, zone and machine type given here leave the stored pool's vmClass override and z1
         // untouched and add no worker override.
         p.Name = "np1";
         p.Replicas = 5;
         p.VMClass = "big";
         p.AZ = "z9";
         p.NodeMachineType = "large";
       },
       "",
       R"([{"class":"w","failureDomain":"z1","name":"np1","replicas":5,"variables":{"overrides":[{"name":"vmClass","value":"best-effort-small"}]}}])"},
      {"base named on an update",
       [](NodePool& p) {
         // The base exists and is even the pool itself, yet naming one is refused because np1 is
         // already stored.
         p.Name = "np1";
         p.BaseMachineDeployment = "np1";
       },
       "can not specify a base machine deployment when updating a node pool", ""},
      {"missing base",
       [](NodePool& p) {
         // np2 is new, so a base is allowed, but kCluster has no pool called zz.
         p.Name = "np2";
         p.BaseMachineDeployment = "zz";
       },
       "can not find the base machine deployment", ""},
      {"new pool without class and resolver",
       [](NodePool& p) {
         // A worker class alone is not enough for a new pool: KrResolver is left empty here, and
         // there is no base to copy from.
         p.Name = "np2";
         p.WorkerClass = "w";
       },
       "workerClass and okrResolver are required for new node pools without a baseMachineDeployment", ""},
      {"copy of a base keeps its replicas",
       [](NodePool& p) {
         // np2 is appended after np1 and takes its class, zone, overrides and 2 replicas; without
         // a base, a pool that names no count gets 1, as the next case shows.
         p.Name = "np2";
         p.BaseMachineDeployment = "np1";
       },
       "",
       R"([{"class":"w","failureDomain":"z1","name":"np1","replicas":2,"variables":{"overrides":[{"name":"vmClass","value":"best-effort-small"}]}},{"class":"w","failureDomain":"z1","name":"np2","replicas":2,"variables":{"overrides":[{"name":"vmClass","value":"best-effort-small"}]}}])"},
      {"new pool with its settings",
       [](NodePool& p) {
         // Overrides start from the cluster-level value and change only what the pool sets. The
         // worker value {"machine":{"numCPUs":2},"instanceType":"small"} becomes 8 CPUs, 4096 MiB
         // and "large", and moltrix keeps its folder "f" while gaining the datacenter and, from
         // VqIP, the server. The resolver text lands in an annotation, and the volume given
         // without a capacity is stored with storage "0".
         p.Name = "np2";
         p.WorkerClass = "w2";
         p.KrResolver = "os-name=linux";
         p.NodeMachineType = "large";
         p.AZ = "z2";
         p.StorageClass = "gold";
         p.Volumes = J(R"([{"name":"d","mountPath":"/d"}])");
         p.Pellora.NumCPUs = 8;
         p.Pellora.MemoryMiB = 4096;
         p.Pellora.Datacenter = "dc";
         p.Pellora.VqIP = "10.0.0.1";
       },
       "",
       R"([{"class":"w","failureDomain":"z1","name":"np1","replicas":2,"variables":{"overrides":[{"name":"vmClass","value":"best-effort-small"}]}},{"class":"w2","failureDomain":"z2","metadata":{"annotations":{"run.orrin.halvex.com/resolve-os-image":"os-name=linux"}},"name":"np2","replicas":1,"variables":{"overrides":[{"name":"worker","value":{"instanceType":"large","machine":{"memoryMiB":4096,"numCPUs":8}}},{"name":"storageClass","value":"gold"},{"name":"nodePoolVolumes","value":[{"capacity":{"storage":"0"},"mountPath":"/d","name":"d"}]},{"name":"moltrix","value":{"datacenter":"dc","folder":"f","server":"10.0.0.1"}}]}}])"},
      {"labels append to the effective list, taints become an override",
       [](NodePool& p) {
         // np1 has no label override, so its effective list is the cluster's a=1. The new a=2 is
         // added behind it and does not replace the entry with the same key. The pool's vmClass
         // override stays first.
         p.Name = "np1";
         p.Labels = std::map<std::string, std::string>{{"a", "2"}};
         p.Taints = J(R"([{"key":"k","effect":"NoSchedule"}])");
       },
       "",
       R"([{"class":"w","failureDomain":"z1","name":"np1","replicas":2,"variables":{"overrides":[{"name":"vmClass","value":"best-effort-small"},{"name":"nodePoolLabels","value":[{"key":"a","value":"1"},{"key":"a","value":"2"}]},{"name":"nodePoolTaints","value":[{"effect":"NoSchedule","key":"k"}]}]}}])"},
  };
  for (const Case& c : cases) {
    // A fresh store for each case keeps one case's update from showing up in the next.
    PoolClient cc;
    cc.Put(J(kCluster));
    ZelClient zc({});
    SetMachineDeploymentOptions o{"wc1", "ns", {}};
    c.pool(o.NodePool);
    base::Error err = zc.SetMachineDeploymentWithClusterClient(cc, o);
    // An Error that reports success has an empty message, so this one comparison covers both
    // outcomes.
    EXPECT_EQ(err.Message(), c.err) << c.name;
    if (c.err.empty()) {
      json::Value stored = StoredCluster(cc);
      EXPECT_EQ(Sorted(*topology::MachineDeployments(stored)), c.pools) << c.name;
    } else {
      // A refused request must be caught before anything is written, not undone afterwards.
      EXPECT_EQ(cc.requests["UpdateResource"], 0) << c.name;
    }
  }
}

TEST(NodePoolTest, DeleteOnClusterClass) {
  // The cases also fix which error wins. With one control-plane replica and an empty pool list the
  // single-node message is given, although the list is too short as well; with three replicas the
  // same list gives the last-pool message. An unknown name is reported as such when two pools are
  // stored. The left column is compared after failures too, so a refused delete must leave the
  // list unchanged.
  struct Case {
    int controlPlane;
    const char* pools;
    const char* remove;
    std::string err;
    const char* left;  // the stored pool names afterwards
  } cases[] = {
      {3, R"([{"name":"a"},{"name":"b"}])", "b", "", R"([{"name":"a"}])"},
      {3, R"([{"name":"a"}])", "a", "unable to delete last node pool", R"([{"name":"a"}])"},
      {3, R"([{"name":"a"},{"name":"b"}])", "zz", "could not find node pool zz to delete",
       R"([{"name":"a"},{"name":"b"}])"},
      {3, "[]", "a", "unable to delete last node pool", "[]"},
      {1, "[]", "a", "Operation not supported for single node clusters", "[]"},
  };
  for (const Case& c : cases) {
    PoolClient cc;
    json::Value cl = J(kCluster);
    // An Error converts to true when it holds a failure, so ASSERT_FALSE here means that the path
    // was set.
    ASSERT_FALSE(cl.SetPath({"spec", "topology", "controlPlane", "replicas"}, json::Value(c.controlPlane)));
    ASSERT_FALSE(cl.SetPath({"spec", "topology", "workers", "machineDeployments"}, J(c.pools)));
    cc.Put(cl);
    ZelClient zc({});
    EXPECT_EQ(zc.DeleteMachineDeploymentWithClusterClient(cc, {"wc1", c.remove, "ns"}).Message(), c.err) << c.remove;
    json::Value stored = StoredCluster(cc);
    EXPECT_EQ(Sorted(*topology::MachineDeployments(stored)), c.left) << c.remove;
  }
}

// The topology names np1 and np2, while the store holds MachineDeployments for np2 and old. Only
// np2 is in both, so it is the one result: np1 has no object to show, and old is no longer a pool
// of the cluster.
TEST(NodePoolTest, DeleteAndListOnClusterClass) {
  PoolClient cc;
  json::Value cl = J(kCluster);
  (*topology::MachineDeployments(cl)).push_back(J(R"({"class":"w","name":"np2"})"));
  cc.Put(cl);
  // Two labels matter here: the cluster name in the object's metadata, which PoolClient filters
  // on, and the deployment name in the pod template, which ties the object to its pool.
  cc.Put(J(R"({"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"MachineDeployment",
    "metadata":{"name":"wc1-np2-x1","namespace":"ns","labels":{"cluster.x-k8s.io/cluster-name":"wc1"}},
    "spec":{"template":{"metadata":{"labels":{"topology.cluster.x-k8s.io/deployment-name":"np2"}}}},
    "status":{"replicas":1,"phase":"Running"}})"));
  // Carries the right cluster label and so passes the fake's filter; leaving it out is up to the
  // code under test.
  cc.Put(J(R"({"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"MachineDeployment",
    "metadata":{"name":"wc1-old-x1","namespace":"ns","labels":{"cluster.x-k8s.io/cluster-name":"wc1"}},
    "spec":{"template":{"metadata":{"labels":{"topology.cluster.x-k8s.io/deployment-name":"old"}}}}})"));
  ZelClient zc({});
  auto mds = zc.DoGetMachineDeploymentsCC(cc, cl, {"wc1", "", "ns"});
  ASSERT_TRUE(mds.ok()) << mds.error().Message();
  // Fatal on purpose, because the next line indexes the first element.
  ASSERT_EQ(mds->size(), 1u);
  // The object is stored as wc1-np2-x1, but the result carries the pool's own name.
  EXPECT_EQ((*mds)[0].GetString({"metadata", "name"}), "np2");
  // The second member of the options narrows the list to one pool; a name without a match is an
  // error, not an empty list.
  auto none = zc.DoGetMachineDeploymentsCC(cc, cl, {"wc1", "zz", "ns"});
  EXPECT_EQ(none.error().Message(), "node pool named zz not found");
}

TEST(NodePoolTest, OKCDeleteTestsTheItemFirst) {
  PoolClient cc;
  cc.classy = false;
  cc.Put(J(R"({"apiVersion":"run.orrin.halvex.com/v1alpha2","kind":"OrrinKubernetesCluster",
    "metadata":{"name":"okc","namespace":"ns"},
    "spec":{"topology":{"nodePools":[{"name":"a"},{"name":"b"}]}}})"));
  ZelClient zc({});
  // Pool b sits at index 1, so the patch first tests that /nodePools/1/name is still "b" and then
  // removes index 1. JSON Patch applies all operations or none, so if the list has shifted since
  // it was read, the failed test keeps another pool from being removed. The order of the two
  // operations is therefore part of the expectation.
  struct Case {
    std::string pool, err, patch;
  } cases[] = {
      {"b", "", R"([{"op":"test","path":"/spec/topology/nodePools/1/name","value":"b"},{"op":"remove","path":"/spec/topology/nodePools/1","value":""}])"},
      {"zz", R"(could not find node pool "zz" to delete)", ""},
  };
  for (const Case& c : cases) {
    // The client is shared by both cases; without this, the unknown pool would seem to have sent
    // the patch for b.
    cc.patches.clear();
    EXPECT_EQ(zc.DeleteNodePoolForCoralloCluster(cc, "okc", c.pool, "ns").Message(), c.err);
    // An empty patch column stands for no patch sent at all, not for an empty patch text.
    EXPECT_EQ(cc.patches, c.patch.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.patch});
  }
}

TEST(NodePoolTest, PoolNameCheck) {
  // The shared tail of the refusals; the empty name alone has a message of its own without it.
  const std::string rule =
      ": use at most 63 lower-case letters, digits, '-' and '.', starting and ending with a letter or digit";
  // The names hold real control characters and broken UTF-8, while the expected messages are raw
  // strings, so "\x1b" there is four visible characters: the error must show such bytes escaped.
  // Lengths 63 and 64 mark the two sides of the limit. "np..2" is refused although its characters
  // and both ends are allowed, so two dots in a row are ruled out too.
  struct Case {
    std::string name;
    std::string err;  // empty: accepted
  } cases[] = {
      {"pool-1", ""},
      {"np.2", ""},
      {"7", ""},
      {std::string(63, 'p'), ""},
      {"", R"(invalid node pool name "": the node pool needs a name)"},
      {"pool\x1b[31m", R"(invalid node pool name "pool\x1b[31m")" + rule},
      {"bell\a", R"(invalid node pool name "bell\a")" + rule},
      {"cr\r", R"(invalid node pool name "cr\r")" + rule},
      {"rtl\u202e", R"(invalid node pool name "rtl\u202e")" + rule},
      {"bad\xff", R"(invalid node pool name "bad\xff")" + rule},
      {"Pool-1", R"(invalid node pool name "Pool-1")" + rule},
      {"pool_1", R"(invalid node pool name "pool_1")" + rule},
      {std::string(64, 'p'), "invalid node pool name \"" + std::string(64, 'p') + "\"" + rule},
      {"-pool", R"(invalid node pool name "-pool")" + rule},
      {"np..2", R"(invalid node pool name "np..2")" + rule},
      {"../np", R"(invalid node pool name "../np")" + rule},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckNodePoolName(c.name).Message(), c.err) << c.name;
}

TEST(NodePoolTest, PoolNameFromMachineDeploymentName) {
  // The cluster prefix and the last dash-separated part are cut off: wc1-np-a-x loses "wc1-" and
  // "-x" and leaves np-a, dash included. In wc1-abc nothing remains between the two, which gives
  // an empty name. A name without the prefix loses only its last part, so other-np-x gives
  // other-np.
  struct Case {
    const char* md;
    const char* want;
  } cases[] = {{"wc1-np1-7d9f8", "np1"}, {"wc1-np-a-x", "np-a"}, {"wc1-abc", ""}, {"other-np-x", "other-np"}};
  for (const Case& c : cases) EXPECT_EQ(getNodePoolNameFromMDName("wc1", c.md), c.want) << c.md;
}

TEST(TopologyTest, VariablesAndSingleNode) {
  // The steps below all change this one document, so their order matters: the indexes checked
  // further down follow from the order in which variables were added.
  json::Value cl = J(kCluster);
  // Exactly the cluster-level list: the override goes away.
  ASSERT_FALSE(topology::SetMDVariable(cl, 0, "vmClass", J(R"("x")"), topology::DefaultKind::kAbsent));
  ASSERT_FALSE(topology::SetMDVariable(cl, 0, "nodePoolLabels", J(R"([{"key":"a","value":"1"}])"),
                                       topology::DefaultKind::kList));
  EXPECT_EQ(Sorted(*cl.Find({"spec", "topology", "workers", "machineDeployments"})),
            R"([{"class":"w","failureDomain":"z1","name":"np1","replicas":2,"variables":{"overrides":[{"name":"vmClass","value":"x"}]}}])");
  // A missing cluster-level variable is added with the kind's default.
  ASSERT_FALSE(topology::SetMDVariable(cl, 0, "newList", J("[1]"), topology::DefaultKind::kList));
  ASSERT_FALSE(topology::SetMDVariable(cl, 0, "newTaints", J("[2]"), topology::DefaultKind::kAbsent));
  // kCluster has variables 0 to 2. Setting vmClass added number 3, nodePoolLabels was there
  // already and added nothing, and newList and newTaints became 4 and 5. kList declares the
  // variable with an empty list, kAbsent without a value member.
  const json::Value* vars = cl.Find({"spec", "topology", "variables"});
  EXPECT_EQ(Sorted((*vars)[3]), R"({"name":"vmClass"})");
  EXPECT_EQ(Sorted((*vars)[4]), R"({"name":"newList","value":[]})");
  EXPECT_EQ(Sorted((*vars)[5]), R"({"name":"newTaints"})");
  // The pool's override is what is read here, since the cluster-level newTaints has no value.
  EXPECT_EQ(Sorted(topology::GetMDVariable(cl, 0, "newTaints")), "[2]");
  EXPECT_TRUE(topology::GetMDVariable(cl, 0, "nothing").is_null());
  // There is one pool, so index 5 is out of range and must give an error.
  EXPECT_TRUE(topology::SetMDVariable(cl, 5, "x", J("1"), topology::DefaultKind::kAbsent));

  struct Case {
    const char* topo;
    bool single, hasWorkers;
  } cases[] = {
      {R"({"controlPlane":{"replicas":1},"workers":{"machineDeployments":[{"name":"a"}]}})", false, false},
      {R"({"controlPlane":{"replicas":3}})", false, true},
      {R"({"controlPlane":{"replicas":1},"workers":{"machineDeployments":[]}})", true, true},
      {R"({})", false, true},
  };
  for (const Case& c : cases) {
    json::Value doc = json::Value::Object();
    // Indexing the empty document creates "spec", so each case has to supply the topology only.
    doc["spec"].Set("topology", J(c.topo));
    EXPECT_EQ(topology::IsSingleNodeCluster(doc), c.single) << c.topo;
    EXPECT_EQ(topology::HasWorkerNodes(doc), c.hasWorkers) << c.topo;
  }
}

// An override goes only when the new value's compact, key-sorted text is
// byte for byte the cluster-level text as it stands; what is stored is that
// compact, key-sorted form.
TEST(TopologyTest, OverrideGoesOnlyForTheSameBytes) {
  // Each case starts with a pool override "old" and sets a new value. The cluster text
  // {"b":1,"a":2} differs from the sorted {"a":2,"b":1}, so the override stays although both mean
  // the same; with the cluster text already sorted it goes. In the same way 1.0 and 1 are
  // different texts. A null matches a variable that has no value, and is otherwise stored as an
  // entry without a value member.
  struct Case {
    const char* name;
    const char* cluster;  // the cluster-level variable "v"; "" for none
    const char* value;
    const char* want;  // the pool's overrides afterwards
  } cases[] = {
      {"other key order at cluster level", R"({"name":"v","value":{"b":1,"a":2}})", R"({"a":2,"b":1})",
       R"([{"name":"v","value":{"a":2,"b":1}}])"},
      {"the sorted form removes it", R"({"name":"v","value":{"a":2,"b":1}})", R"({"b":1,"a":2})", "[]"},
      {"another number spelling", R"({"name":"v","value":1.0})", "1", R"([{"name":"v","value":1}])"},
      {"stored sorted, nested too", R"({"name":"v","value":[]})", R"({"z":{"y":1,"x":2},"a":[{"d":1,"c":2}]})",
       R"([{"name":"v","value":{"a":[{"c":2,"d":1}],"z":{"x":2,"y":1}}}])"},
      {"null against an absent value", R"({"name":"v"})", "null", "[]"},
      {"null against a value", R"({"name":"v","value":"x"})", "null", R"([{"name":"v"}])"},
  };
  for (const Case& c : cases) {
    json::Value cl = J(R"({"spec":{"topology":{"variables":[],"workers":{"machineDeployments":[
        {"name":"np1","variables":{"overrides":[{"name":"v","value":"old"}]}}]}}}})");
    cl["spec"]["topology"]["variables"].push_back(J(c.cluster));
    ASSERT_FALSE(topology::SetMDVariable(cl, 0, "v", J(c.value), topology::DefaultKind::kAbsent)) << c.name;
    // Written in stored key order, since Sorted would sort the keys itself and hide a value that
    // was stored unsorted.
    json::Value::WriteOptions asIs;
    asIs.escape_html = false;
    EXPECT_EQ(cl.Find({"spec", "topology", "workers", "machineDeployments"})->items()[0].Find({"variables", "overrides"})->ToString(asIs),
              c.want)
        << c.name;
  }
}

// One document touches each kind of value: plain text, integers, maps, record lists and a
// duration. The second document and unknownKey must leave no trace. The dashes inside v1.30.1---r1
// do not start a new document, because a separator stands at the start of a line.
TEST(NodePoolFileTest, Decode) {
  auto np = DecodeNodePool(R"(
name: np1
replicas: 3
labels: {env: prod}
unknownKey: 1
taints: [{key: k, effect: NoSchedule, timeadded: "2024-01-01T00:00:00Z"}]
volumes: [{name: d, mountpath: /d, capacity: {storage: 10Gi}, storageclass: gold}]
okr: {reference: {name: v1.30.1---r1, apiversion: run/v1}}
nodeDrainTimeout: {duration: 5m}
pellora: {numCPUs: 4, memoryMiB: 8192, nameservers: [10.0.0.53]}
baseMachineDeployment: md-0
---
name: second
)");
  ASSERT_TRUE(np.ok()) << np.error().Message();
  EXPECT_EQ(np->Name, "np1");
  EXPECT_EQ(np->Replicas, 3);
  EXPECT_EQ(np->Labels->at("env"), "prod");
  // The file's timeadded comes out as timeAdded, and the taint has no "value" member because the
  // file gives none.
  EXPECT_EQ(Sorted(*np->Taints), R"([{"effect":"NoSchedule","key":"k","timeAdded":"2024-01-01T00:00:00Z"}])");
  EXPECT_EQ(Sorted(*np->Volumes), R"([{"capacity":{"storage":"10Gi"},"mountPath":"/d","name":"d","storageClass":"gold"}])");
  EXPECT_EQ(Sorted(np->OKR), R"({"reference":{"apiVersion":"run/v1","name":"v1.30.1---r1"}})");
  EXPECT_EQ(Sorted(*np->NodeDrainTimeout), R"("5m0s")");
  EXPECT_EQ(np->Pellora.NumCPUs, 4);
  EXPECT_EQ(np->Pellora.MemoryMiB, 8192);
  EXPECT_EQ(np->Pellora.Nameservers, std::vector<std::string>{"10.0.0.53"});
  EXPECT_EQ(np->BaseMachineDeployment, "md-0");
}

// The drain time-out is read as a duration and written as the platform writes it.
TEST(NodePoolFileTest, DrainTimeouts) {
  // An absent duration, written as {} or as a key with nothing after it, counts as zero, but a
  // quoted empty text is refused like abc. The list case fails before any parsing, hence its
  // different ending.
  struct Case {
    const char* file;
    const char* written;  // or the error
  } cases[] = {
      {"nodeDrainTimeout: {duration: 90s}", R"("1m30s")"},
      {"nodeDrainTimeout: {duration: 1h}", R"("1h0m0s")"},
      {"nodeDrainTimeout: {duration: \"0\"}", R"("0s")"},
      {"nodeDrainTimeout: {duration: }", R"("0s")"},
      {"nodeDrainTimeout: {}", R"("0s")"},
      {"nodeDrainTimeout: {duration: \"\"}", R"(Could not parse file contents: the value of "nodeDrainTimeout.duration" is not a duration: time: invalid duration "")"},
      {"nodeDrainTimeout: {duration: abc}", R"(Could not parse file contents: the value of "nodeDrainTimeout.duration" is not a duration: time: invalid duration "abc")"},
      {"nodeDrainTimeout: {duration: [1]}", R"(Could not parse file contents: the value of "nodeDrainTimeout.duration" is not a duration: not a text)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto np = DecodeNodePool(c.file);
    // Every case names nodeDrainTimeout with a map, so a successful decode has set the field and
    // it can be dereferenced.
    std::string got = np.ok() ? Sorted(*np->NodeDrainTimeout) : np.error().Message();
    EXPECT_EQ(got, c.written);
  }
}

}  // namespace
}  // namespace client
