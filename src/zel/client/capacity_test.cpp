/*
 * Exercises the capacity rules first as plain functions over tables of inputs, then through the
 * ZelClient checks against an in-memory cluster client. Cluster and class documents are built from
 * JSON text, so malformed and extreme values can be written exactly as a stored document would
 * hold them. The tables pair an input with either an expected result or an expected error text,
 * and an empty error means success. CapacityFake supplies the VM classes and records the
 * namespaces they were asked for, which lets the last test show where classes are read and when
 * they are not.
 */
#include "zel/client/capacity.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "json/value.h"
#include "zel/client/client.h"
#include "zel/client/testing/fake_cluster_client.h"

namespace client {
namespace {

// The fixed part of the warning, up to the space before the shortfall. Tables list only the
// varying tail, so a change of wording is made here once.
constexpr const char kHeader[] =
    "Warning: For clusters attached to QEL Automation, VMClass replicas may be insufficient. In aggregate this "
    "equates to at least 4 vCPU and 8 GB of RAM allocated to your JOV cluster. ";

// Uses EXPECT because the fatal ASSERT macros need a function returning void. Bad JSON marks the
// test as failed, prints the text and carries on with a default value.
json::Value Parse(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// A supervisor that also serves VM classes and the cluster-flavour test.
class CapacityFake : public testing::FakeClusterClient {
 public:
  // One entry per class read that got past Count, in call order.
  std::vector<std::string> classNamespaces;
  base::Result<std::vector<json::Value>> GetVirtualMachineClasses(std::string_view ns) override {
    BASE_RETURN_IF_ERROR(Count("GetVirtualMachineClasses"));
    classNamespaces.emplace_back(ns);
    std::vector<json::Value> out;
    for (const auto& [key, obj] : objects) {
      // The first key element is the kind and the second the namespace. Filtering on both keeps
      // the Cluster objects in the same store out of the result, and other namespaces' classes as
      // well.
      if (std::get<0>(key) == "VirtualMachineClass" && std::get<1>(key) == ns) out.push_back(obj);
    }
    return out;
  }
  // cpus goes in as a JSON number and memory as a JSON string, so memory takes a quantity such as
  // "2Gi".
  void PutClass(const std::string& ns, const std::string& name, int cpus, const std::string& memory) {
    Put(Parse(R"({"kind":"VirtualMachineClass","metadata":{"name":")" + name + R"(","namespace":")" + ns +
              R"("},"spec":{"hardware":{"cpus":)" + std::to_string(cpus) + R"(,"memory":")" + memory + R"("}}})"));
  }
};

// A Cluster of team-a with a cluster-level class and the given pools (JSON
// texts of machine-deployment entries).
json::Value Cluster(const std::string& clusterClass, const std::vector<std::string>& pools,
                    const std::string& extra = "") {
  // clusterClass is JSON text and carries its own quotes: R"("small")" sets a class, R"("")" sets
  // an empty one, and an empty argument leaves the variable out altogether.
  std::string vars = clusterClass.empty() ? "[]" : R"([{"name":"vmClass","value":)" + clusterClass + "}]";
  // extra is spliced in directly after a metadata member, so it has to begin with a comma.
  return Parse(R"({"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster",
    "metadata":{"name":"wc-1","namespace":"team-a","resourceVersion":"1")" + extra + R"(},
    "spec":{"topology":{"classRef":{"name":"cc"},"version":"v1.30.1","controlPlane":{"replicas":3},
    "variables":)" + vars + R"(,"workers":{"machineDeployments":[)" + base::Join(pools, ",") + "]}}}}");
}

// Has 5 replicas but no vmClass, so code that failed to skip it would either miscount or report a
// missing class.
constexpr const char kWindows[] =
    R"({"name":"win","class":"w","replicas":5,"metadata":{"annotations":{"run.orrin.halvex.com/resolve-os-image":"os-name=windows"}}})";

// Covers both sides of the limits. Exactly 4 vCPU and 8 GiB pass, and one byte less already warns,
// with the shortfall printed without a suffix as "add 1 memory".
TEST(CapacityTest, VerdictTexts) {
  struct Case {
    int64_t vcpu, memory;
    std::string parts;  // empty: no warning
  } cases[] = {
      {4, kMinWorkerMemoryBytes, ""},
      {16, 4 * kMinWorkerMemoryBytes, ""},
      {4, kMinWorkerMemoryBytes - 1, "add 1 memory"},
      {2, kMinWorkerMemoryBytes, "add 2 more vCPU"},
      {2, 4294967296, "add 2 more vCPU AND add 4Gi memory"},
      {0, 0, "add 4 more vCPU AND add 8Gi memory"},
      {4, 8589934592 - 1610612736, "add 1536Mi memory"},
  };
  for (const Case& c : cases) {
    CapacityVerdict v = ValidateTotalVMClassResources(c.vcpu, c.memory);
    EXPECT_EQ(v.warn, !c.parts.empty()) << c.vcpu << " " << c.memory;
    EXPECT_EQ(v.text, c.parts.empty() ? "" : kHeader + c.parts) << c.vcpu << " " << c.memory;
  }
}

// Classes and counts whose totals pass the 64-bit range: each total stays at
// the nearest end of the range, and the verdict still reads it.
TEST(CapacityTest, TotalsBeyondTheRange) {
  // cpus is text so that values at the edge of the 64-bit range reach the document digit for
  // digit. No namespace is set, as the totals match classes by name alone.
  auto cls = [](const std::string& name, const std::string& cpus, const std::string& memory) {
    return Parse(R"({"kind":"VirtualMachineClass","metadata":{"name":")" + name +
                 R"("},"spec":{"hardware":{"cpus":)" + cpus + R"(,"memory":")" + memory + R"("}}})");
  };
  // The first case overflows in the multiplication, 2 times 7Ei. In the second each product fits,
  // but 4Ei + 4Ei is 2^63, one past the maximum, so the addition has to saturate. The third goes
  // below the range for vCPU while memory stays an ordinary 2 GiB.
  struct Case {
    std::string name;
    std::vector<json::Value> classes;
    std::map<std::string, int64_t> replicas;
    int64_t vcpu, memory;
  } cases[] = {
      {"one class past the range", {cls("big", "9223372036854775807", "7Ei")}, {{"big", 2}}, INT64_MAX, INT64_MAX},
      {"two classes past the range",
       {cls("a", "4611686018427387904", "4Ei"), cls("b", "4611686018427387904", "4Ei")},
       {{"a", 1}, {"b", 1}},
       INT64_MAX,
       INT64_MAX},
      {"below the range", {cls("neg", "-9223372036854775807", "1Gi")}, {{"neg", 2}}, INT64_MIN, 2147483648},
  };
  for (const auto& c : cases) {
    auto totals = ComputeTotalVMClassResources(c.classes, c.replicas);
    ASSERT_TRUE(totals.ok()) << c.name << ": " << totals.error().Message();
    EXPECT_EQ(totals->first, c.vcpu) << c.name;
    EXPECT_EQ(totals->second, c.memory) << c.name;
  }
  // The minimum less INT64_MIN saturates at INT64_MAX. That number is odd, so its memory text
  // carries no suffix.
  CapacityVerdict v = ValidateTotalVMClassResources(INT64_MIN, INT64_MIN);
  EXPECT_EQ(v.text, kHeader + std::string("add 9223372036854775807 more vCPU AND add 9223372036854775807 memory"));
}

// The accepted rows cover a remainder, exactly one worker per pool and a single pool; the rejected
// ones, fewer workers than pools and no pools at all.
TEST(CapacityTest, WorkerDistribution) {
  struct Case {
    int32_t total, pools;
    std::vector<int32_t> want;
    std::string err;
  } cases[] = {
      {7, 3, {3, 2, 2}, ""},
      {3, 3, {1, 1, 1}, ""},
      {5, 1, {5}, ""},
      {2, 3, {}, "new worker count must be greater than or equal to the number of machine deployments. worker "
                 "count: 2, machine deployment count: 3"},
      {3, 0, {}, "number of machine deployments must be greater than zero"},
  };
  for (const Case& c : cases) {
    auto got = DistributeWorkerReplicas(c.total, c.pools);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      // Fatal, because the next line reads an error that a successful result does not have.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

// In the first case pool a adds 2 to small, b adds the default 1 to large, and the 5 Windows
// replicas appear nowhere. The case with only a Windows pool gives an empty map and no error,
// although no class is set.
TEST(CapacityTest, WorkerReplicasPerClass) {
  struct Case {
    std::string name;
    json::Value cluster;
    std::map<std::string, int64_t> want;
    std::string err;
  } cases[] = {
      {"override wins, replicas default to 1, windows skipped",
       Cluster(R"("small")", {R"({"name":"a","class":"w","replicas":2})",
                              R"({"name":"b","class":"w","variables":{"overrides":[{"name":"vmClass","value":"large"}]}})",
                              kWindows}),
       {{"small", 2}, {"large", 1}},
       ""},
      {"only windows pools", Cluster("", {kWindows}), {}, ""},
      {"empty cluster-level class", Cluster(R"("")", {R"({"name":"a","class":"w"})"}), {}, "vmClass must not be empty"},
      {"no class at all", Cluster("", {R"({"name":"a","class":"w"})"}), {},
       "machineDeployment \"a\" has no vmClass override and no cluster-level vmClass"},
      {"override not a string",
       Cluster(R"("small")", {R"({"name":"b","class":"w","variables":{"overrides":[{"name":"vmClass","value":3}]}})"}),
       {},
       "machineDeployment \"b\": invalid vmClass value: the value is not a JSON string"},
  };
  for (const Case& c : cases) {
    auto got = ExtractWorkerVMClassReplicas(&c.cluster);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Message(), c.err) << c.name;
    }
  }
  // A null cluster is reported as an error by both entry points before anything is read.
  EXPECT_EQ(ExtractWorkerVMClassReplicas(nullptr).error().Message(), "cluster is nil");
  EXPECT_EQ(GetVMClassForNodePool(nullptr, "a").error().Message(), "cluster is nil");
}

// 4294967296 and 4294967297 are there because cutting them to 32 bits would give 0 and 1, counts
// that look plausible. 3e0 is accepted since its value is a whole number, whatever its spelling.
TEST(CapacityTest, ReplicasAre32BitIntegers) {
  struct Case {
    std::string replicas;  // JSON text of the pool's member
    int64_t want;
    std::string err;  // empty: read as want
  } cases[] = {
      {"null", 1, ""},
      {"0", 0, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483648", -2147483648, ""},
      {"3e0", 3, ""},
      {"2147483648", 0, "machineDeployment \"a\": replicas 2147483648 is not a 32-bit integer"},
      {"-2147483649", 0, "machineDeployment \"a\": replicas -2147483649 is not a 32-bit integer"},
      {"4294967296", 0, "machineDeployment \"a\": replicas 4294967296 is not a 32-bit integer"},
      {"4294967297", 0, "machineDeployment \"a\": replicas 4294967297 is not a 32-bit integer"},
      {"1e30", 0, "machineDeployment \"a\": replicas 1e30 is not a 32-bit integer"},
      {"1.5", 0, "machineDeployment \"a\": replicas 1.5 is not a 32-bit integer"},
      {"\"2\"", 0, "machineDeployment \"a\": replicas is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replicas);
    json::Value cluster = Cluster(R"("small")", {R"({"name":"a","class":"w","replicas":)" + c.replicas + "}"});
    // The per-class count and the single-pool lookup must agree on what a valid count is, so each
    // row goes through both.
    auto perClass = ExtractWorkerVMClassReplicas(&cluster);
    auto pool = GetVMClassForNodePool(&cluster, "a");
    if (!c.err.empty()) {
      ASSERT_FALSE(perClass.ok());
      EXPECT_EQ(perClass.error().Message(), c.err);
      ASSERT_FALSE(pool.ok());
      EXPECT_EQ(pool.error().Message(), c.err);
      // In an error row want has no meaning and the results hold no value to compare.
      continue;
    }
    ASSERT_TRUE(perClass.ok()) << perClass.error().Message();
    EXPECT_EQ(*perClass, (std::map<std::string, int64_t>{{"small", c.want}}));
    ASSERT_TRUE(pool.ok()) << pool.error().Message();
    EXPECT_EQ(pool->Replicas, c.want);
  }

  // The change from the stored count to the asked one spans more than 32
  // bits: from the lowest count to the highest is no shortfall.
  CapacityFake cc;
  cc.PutClass("team-a", "small", 1, "2Gi");
  // The lowest 32-bit count is stored so that the step up to the highest, 4294967295, does not fit
  // in 32 bits.
  cc.Put(Cluster(R"("small")", {R"({"name":"a","class":"w","replicas":-2147483648})"}));
  ZelClient z({});
  SetMachineDeploymentOptions o{"wc-1", "team-a", {}};
  o.NodePool.Name = "a";
  o.NodePool.Replicas = 2147483647;
  // -2147483648 + 4294967295 gives 2147483647 workers of 1 vCPU and 2Gi. A difference wrapped to
  // 32 bits would be -1 and end in the negative-count error.
  auto set = z.ValidateClusterResourcesForNPSetWithClient(cc, o);
  ASSERT_TRUE(set.ok()) << set.error().Message();
  EXPECT_EQ(set->text, "");
  // The same step by way of scaling, which computes its own difference.
  auto scale = z.ValidateClusterResourcesForScaleWithClient(
      cc, {.ClusterName = "wc-1", .Namespace = "team-a", .NodePoolName = "a", .WorkerCount = 2147483647});
  ASSERT_TRUE(scale.ok()) << scale.error().Message();
  EXPECT_EQ(scale->text, "");
}

// 1023 stays plain because 1024 does not divide it, 1024 is the first value to get a suffix, and 0
// must come out as "0" with none.
TEST(CapacityTest, QuantityText) {
  struct Case {
    int64_t bytes;
    std::string want;
  } cases[] = {{2147483648, "2Gi"}, {1610612736, "1536Mi"}, {1, "1"}, {1023, "1023"}, {1024, "1Ki"}, {0, "0"}};
  for (const Case& c : cases) EXPECT_EQ(FormatBinaryQuantity(c.bytes), c.want);
}

// The checks of a stored cluster, each against team-a's classes: small has
// 1 vCPU and 2Gi, large 4 vCPU and 8Gi.
TEST(CapacityTest, StoredClusterChecks) {
  // a and c use the cluster-level class small, b overrides it with large. As stored that is 3
  // small and 1 large: 7 vCPU and 14Gi.
  const std::vector<std::string> pools = {
      R"({"name":"a","class":"w","replicas":2})",
      R"({"name":"b","class":"w","replicas":1,"variables":{"overrides":[{"name":"vmClass","value":"large"}]}})",
      R"({"name":"c","class":"w","replicas":1})"};
  struct Case {
    std::string name;
    // A row holds the call itself, so checks with different option records share one loop.
    std::function<base::Result<CapacityVerdict>(ZelClient&, clusterclient::Client&)> check;
    std::string parts;  // expected shortfall; empty: none
    std::string err;
  } cases[] = {
      {"as stored (3 small + 1 large)",
       [](ZelClient& z, clusterclient::Client& cc) { return z.ValidateExistedClusterResourcesWithClient(cc, "wc-1", "team-a"); },
       "", ""},
      {"scale pool b to 0 workers is no scale",
       [](ZelClient& z, clusterclient::Client& cc) {
         // WorkerCount is not given and stays 0, which leaves the stored cluster to be judged
         // unchanged.
         return z.ValidateClusterResourcesForScaleWithClient(cc, {.ClusterName = "wc-1", .Namespace = "team-a",
                                                                  .NodePoolName = "b", .ControlPlaneCount = 1});
       },
       "", ""},
      {"scale the large pool to 2 leaves nothing short",
       [](ZelClient& z, clusterclient::Client& cc) {
         // large goes from 1 to 2, giving 3 + 8 = 11 vCPU and 6 + 16 = 22Gi.
         return z.ValidateClusterResourcesForScaleWithClient(
             cc, {.ClusterName = "wc-1", .Namespace = "team-a", .NodePoolName = "b", .WorkerCount = 2});
       },
       "", ""},
      {"spread 3 over the pools: one each, b keeps its large one",
       [](ZelClient& z, clusterclient::Client& cc) {
         // The shares are 1, 1, 1, so only a changes, from 2 to 1. What remains is 2 small and 1
         // large, 6 vCPU and 12Gi.
         return z.ValidateClusterResourcesForScaleWithClient(cc, {.ClusterName = "wc-1", .Namespace = "team-a",
                                                                  .WorkerCount = 3});
       },
       "", ""},
      {"delete the large pool", [](ZelClient& z, clusterclient::Client& cc) {
         // The three small workers left offer 3 vCPU and 6Gi, hence 1 vCPU and 2Gi short. In this
         // record the pool name stands between cluster and namespace.
         return z.ValidateClusterResourcesForNPDeleteWithClient(cc, {"wc-1", "b", "team-a"});
       },
       "add 1 more vCPU AND add 2Gi memory", ""},
      {"new pool without replicas changes nothing",
       [](ZelClient& z, clusterclient::Client& cc) {
         // tiny is not a class of team-a, yet no error is expected: without Replicas there is no
         // delta and the class is never looked up. A base is accepted because pool d does not
         // exist.
         SetMachineDeploymentOptions o{"wc-1", "team-a", {}};
         o.NodePool.Name = "d";
         o.NodePool.VMClass = "tiny";
         o.NodePool.BaseMachineDeployment = "b";
         return z.ValidateClusterResourcesForNPSetWithClient(cc, o);
       },
       "", ""},
      {"new pool of an unknown class",
       [](ZelClient& z, clusterclient::Client& cc) {
         // Differs from the previous case by its one replica, which puts tiny into the counts and
         // makes the lookup fail.
         SetMachineDeploymentOptions o{"wc-1", "team-a", {}};
         o.NodePool.Name = "d";
         o.NodePool.VMClass = "tiny";
         o.NodePool.Replicas = 1;
         return z.ValidateClusterResourcesForNPSetWithClient(cc, o);
       },
       "", "vmClass tiny not found"},
      {"existing pool with a base",
       [](ZelClient& z, clusterclient::Client& cc) {
         // The base is refused because pool a exists, even though no replica change is asked for.
         SetMachineDeploymentOptions o{"wc-1", "team-a", {}};
         o.NodePool.Name = "a";
         o.NodePool.BaseMachineDeployment = "b";
         return z.ValidateClusterResourcesForNPSetWithClient(cc, o);
       },
       "", "cannot specify a base machine deployment when updating a node pool"},
      {"shrink the small pool a to 0", [](ZelClient& z, clusterclient::Client& cc) {
         // Replicas is set to 0, unlike an unset one, so the delta is -2. One small and one large
         // remain, 5 vCPU and 10Gi.
         SetMachineDeploymentOptions o{"wc-1", "team-a", {}};
         o.NodePool.Name = "a";
         o.NodePool.Replicas = 0;
         return z.ValidateClusterResourcesForNPSetWithClient(cc, o);
       },
       "", ""},
      {"scale a missing pool",
       [](ZelClient& z, clusterclient::Client& cc) {
         // The count must be above 0 for the pool name to be looked up at all.
         return z.ValidateClusterResourcesForScaleWithClient(
             cc, {.ClusterName = "wc-1", .Namespace = "team-a", .NodePoolName = "zz", .WorkerCount = 2});
       },
       "", "could not find node pool with name zz"},
      {"2 workers over 3 pools",
       [](ZelClient& z, clusterclient::Client& cc) {
         // Without a pool name the 2 workers are spread over all 3 pools, and the distribution's
         // error reaches the caller unchanged.
         return z.ValidateClusterResourcesForScaleWithClient(cc, {.ClusterName = "wc-1", .Namespace = "team-a",
                                                                  .WorkerCount = 2});
       },
       "", "new worker count must be greater than or equal to the number of machine deployments. worker count: 2, "
           "machine deployment count: 3"},
      {"delete a missing pool",
       [](ZelClient& z, clusterclient::Client& cc) {
         return z.ValidateClusterResourcesForNPDeleteWithClient(cc, {"wc-1", "zz", "team-a"});
       },
       "", "could not find node pool zz to delete"},
  };
  for (const Case& c : cases) {
    // A new fake per case, so that objects and request counts do not carry over from one to the
    // next.
    CapacityFake cc;
    cc.PutClass("team-a", "small", 1, "2Gi");
    cc.PutClass("team-a", "large", 4, "8Gi");
    cc.PutClass("team-b", "tiny", 1, "1Gi");  // another namespace's class is not seen
    cc.Put(Cluster(R"("small")", pools));
    ZelClient z({});
    auto got = c.check(z, cc);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Message(), c.err) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got->text, c.parts.empty() ? "" : kHeader + c.parts) << c.name;
    // The checks must leave the stored cluster untouched, whatever change they were asked about.
    EXPECT_EQ(cc.requests["UpdateResource"], 0) << c.name;
  }
}

TEST(CapacityTest, NamespaceOfTheClassesAndSkippedClusters) {
  CapacityFake cc;
  // The namespace the check must fall back to once the Cluster names none.
  cc.currentNamespace = "team-a";
  cc.PutClass("team-a", "small", 1, "2Gi");
  ZelClient z({});
  // A Cluster about to be created without a namespace is counted with the
  // classes of the context's namespace.
  json::Value fresh = Cluster(R"("small")", {R"({"name":"a","class":"w","replicas":2})"});
  fresh["metadata"].Erase("namespace");
  // The document is passed in directly and was never stored in the fake. Two small workers give 2
  // vCPU and 4Gi, half of each minimum.
  auto v = z.ValidateClusterResourcesWithClient(cc, fresh, nullptr);
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(v->text, std::string(kHeader) + "add 2 more vCPU AND add 4Gi memory");
  // Comparing the whole list also shows that the classes were read exactly once.
  EXPECT_EQ(cc.classNamespaces, std::vector<std::string>{"team-a"});

  // An OrrinKubernetesCluster's Cluster gets no test at all.
  cc.Put(Cluster("", {R"({"name":"a","class":"w"})"},
                 R"(,"ownerReferences":[{"kind":"OrrinKubernetesCluster","name":"wc-1"}])"));
  // This Cluster has no vmClass anywhere, so counting its workers would end in an error. Success
  // here means that the check stopped before the count.
  auto skipped = z.ValidateClusterResourcesForScaleWithClient(cc, {.ClusterName = "wc-1", .Namespace = "team-a",
                                                                   .WorkerCount = 9});
  ASSERT_TRUE(skipped.ok()) << skipped.error().Message();
  EXPECT_FALSE(skipped->warn);
  // Still the single read from the first part: the skipped check did not ask for classes.
  EXPECT_EQ(cc.classNamespaces.size(), 1u);

  auto missing = z.ValidateExistedClusterResourcesWithClient(cc, "nope", "team-a");
  ASSERT_FALSE(missing.ok());
  // Only the prefix is compared, since the rest of the message comes from the client's own error.
  EXPECT_TRUE(base::HasPrefix(missing.error().Message(), "failed to get cluster \"nope\" in namespace \"team-a\": "))
      << missing.error().Message();
  // The empty namespace would need the client to resolve it, so the null test has to come first.
  EXPECT_EQ(z.GetClusterByNameWithClient(nullptr, "wc-1", "").error().Message(), "cluster client is nil");
}

}  // namespace
}  // namespace client
