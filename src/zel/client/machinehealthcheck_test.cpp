/*
 * Exercises the MachineHealthCheck set, get and delete functions against an in-memory store, both
 * for clusters whose check is an object of its own and for clusters that keep it in their
 * topology. Supervisor records patches and deletions instead of applying them, so a test judges a
 * flow by what it sent and by the error it returned. Fixture seeds one Cluster and collects
 * console output for as long as it lives. Several tables keep the expected error and the expected
 * JSON in the same string, and Text turns success into a word that can be compared.
 */
#include "zel/client/machinehealthcheck.h"

#include <gtest/gtest.h>

#include "kube/status.h"
#include "zel/client/console.h"
#include "zel/client/testing/fake_cluster_client.h"

namespace client {
namespace {

// Text that does not parse is reported as a test failure, but the test goes on with a null value.
// Patch bodies pass through here too, so a flow that emits malformed JSON fails its test.
json::Value Doc(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// The fake store (resource reads and writes only) plus the patches and
// deletions the flows send; a patch answers the queued errors first.
class Supervisor final : public testing::FakeResources {
 public:
  struct Patch {
    std::string name;
    kube::PatchType type;
    json::Value body;
  };
  std::vector<Patch> patches;
  std::vector<base::Error> patchErrors;
  std::vector<std::string> deletions;

  // Records the patch and leaves the stored object as it was. An error from Count returns before
  // recording, whereas a queued error is returned after it, so a write refused once and then
  // repeated shows up as two entries in patches.
  base::Error PatchResource(clusterclient::Object, std::string_view name, std::string_view, std::string_view patch,
                            kube::PatchType type, std::optional<clusterclient::PollOptions>) override {
    BASE_RETURN_IF_ERROR(Count("PatchResource"));
    patches.push_back({std::string(name), type, Doc(patch)});
    if (patchErrors.empty()) return {};
    // Each queued error answers one patch, oldest first; once the queue is empty, patches succeed
    // again.
    base::Error err = patchErrors.front();
    patchErrors.erase(patchErrors.begin());
    return err;
  }
  // Notes the name and leaves the object in the store. The object must hold a json::Value, since
  // the result of As is dereferenced at once.
  base::Error DeleteResource(clusterclient::Object obj) override {
    BASE_RETURN_IF_ERROR(Count("DeleteResource"));
    deletions.emplace_back(obj.As<json::Value>()->GetString({"metadata", "name"}).value_or(""));
    return {};
  }
  // Gives null when nothing is stored under that kind, namespace and name. The pointer leads into
  // the store itself, so read through it before the entry is replaced or removed.
  const json::Value* Stored(std::string kind, std::string ns, std::string name) {
    auto it = objects.find({kind, ns, name});
    return it == objects.end() ? nullptr : &it->second;
  }
};

// Built from a status code and body, so that the retry in the flow can tell it from other
// failures.
base::Error Conflict() {
  return kube::StatusErrorFrom(409, R"({"kind":"Status","reason":"Conflict","message":"the object has been modified"})");
}

// With success mapped to a word, a table row can expect "ok" and one string comparison covers both
// outcomes.
std::string Text(const base::Error& err) { return err ? err.Message() : "ok"; }

TEST(MachineHealthCheckTest, Parsers) {
  // Type and status are matched with their exact case, and a timeout loses its fraction: 90.9s
  // gives 90, not 91.
  struct Case {
    std::string text;
    std::string want;  // "type/status/seconds" or the error
  } conditions[] = {
      {"Ready:False:5m", "Ready/False/300"},
      {"MemoryPressure:True:90.9s", "MemoryPressure/True/90"},
      {"ready:False:5m", "NodeConditionType ready is not supported"},
      {"Ready:false:5m", "ConditionStatus false is not supported"},
      {"Ready:False",
       "please specify the unhealthConditions using the following format:  NodeConditionType:ConditionStatus:Timeout"},
      {"Ready:False:5x", "cannot parse the timeout value: "},
  };
  for (const Case& tc : conditions) {
    auto c = getUnhealthConditions(tc.text);
    std::string got = c.ok() ? c->Type + "/" + c->Status + "/" + std::to_string(c->TimeoutSeconds) : Text(c.error());
    // rfind with position 0 asks whether got starts with want, which leaves the tail of the
    // timeout message open.
    EXPECT_EQ(got.rfind(tc.want, 0), 0u) << tc.text << ": " << got;
  }
  // A percentage stays a JSON string, hence the quotes in the expected text, while a plain number
  // becomes an integer and may be negative. One leading sign is accepted, so +7 prints as 7 but
  // +-7 is refused. The twenty-digit row does not fit in 64 bits and has to be refused, not
  // wrapped.
  Case limits[] = {
      {"3", "3"},
      {"40%", R"("40%")"},
      {"0%", R"("0%")"},
      {"101%", "Invalid percentage for MaxUnhealthy 101%"},
      {"-1%", "Invalid percentage for MaxUnhealthy -1%"},
      {"forty", "MaxUnhealthy forty is not supported. It could be either an absolute number or a percentage"},
      {"+7", "7"},
      {"-2", "-2"},
      {"+-7", "MaxUnhealthy +-7 is not supported. It could be either an absolute number or a percentage"},
      {"+-7%", "Invalid percentage for MaxUnhealthy +-7%"},
      {"+3", "3"},
      {"+-3", "MaxUnhealthy +-3 is not supported. It could be either an absolute number or a percentage"},
      {"99999999999999999999",
       "MaxUnhealthy 99999999999999999999 is not supported. It could be either an absolute number or a percentage"},
  };
  for (const Case& tc : limits) {
    auto v = ParseMaxUnhealthy(tc.text);
    EXPECT_EQ(v.ok() ? v->ToString() : Text(v.error()), tc.want) << tc.text;
  }
  // Without a usable label the key falls back to node-pool, or to the deployment-name label when
  // classy is set. Unknown keys such as a:b are passed over, blanks around key and value are
  // trimmed, and a label with three parts yields the default instead of an error.
  struct LabelCase {
    std::vector<std::string> labels;
    bool classy;
    std::string key, value;
  } labels[] = {
      {{}, false, "node-pool", ""},
      {{}, true, "topology.cluster.x-k8s.io/deployment-name", ""},
      {{"a:b", " cluster.x-k8s.io/control-plane : "}, false, "cluster.x-k8s.io/control-plane", ""},
      {{"topology.cluster.x-k8s.io/deployment-name: np1 "}, true, "topology.cluster.x-k8s.io/deployment-name", "np1"},
      {{"topology.cluster.x-k8s.io/deployment-name:np1:x"}, false, "node-pool", ""},
  };
  for (const LabelCase& tc : labels) {
    auto [key, value] = ParseMatchLabels(tc.labels, tc.classy);
    EXPECT_EQ(key + "=" + value, tc.key + "=" + tc.value);
  }
  // setMatchLabels is the strict counterpart: the three-part label that ParseMatchLabels passes
  // over is an error here. The final text holds a:b alone, which also shows that the refused call
  // left nothing behind in spec.
  json::Value spec = json::Value::Object();
  EXPECT_EQ(Text(setMatchLabels(spec, {"topology.cluster.x-k8s.io/deployment-name:np1:x"})),
            "please specify the matchLabels using the following format: label-key:label-value");
  EXPECT_FALSE(setMatchLabels(spec, {" a : b "}));
  EXPECT_EQ(spec.ToString(), R"({"selector":{"matchLabels":{"a":"b"}}})");
}

struct Fixture {
  Supervisor sup;
  std::vector<std::string> console;
  Fixture() {
    SetConsoleSinkForTest([this](std::string_view s) { console.emplace_back(s); });
    sup.Put(Doc(R"({"kind":"Cluster","metadata":{"name":"c1","namespace":"team-a","resourceVersion":"7"}})"));
  }
  // The sink captures this, so it has to be taken down before the console vector goes away.
  ~Fixture() { SetConsoleSinkForTest(nullptr); }
};

// The steps build on one another: the create stores the object that the update patches and that
// the deletes look up, and the patch and request counts run on through the whole test.
TEST(MachineHealthCheckTest, ClassicCreateUpdateDelete) {
  Fixture f;
  SetMachineHealthCheckOptions o;
  o.ClusterName = "c1";
  o.Namespace = "team-a";
  // With just a cluster and a namespace given, the check takes the cluster's name, the default
  // conditions and limit, and a selector value derived from the name: c1 becomes c1-worker-pool.
  ASSERT_FALSE(SetClassicMachineHealthCheck(f.sup, o));
  const json::Value* made = f.sup.Stored("MachineHealthCheck", "team-a", "c1");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Find("spec")->ToString(),
            R"({"clusterName":"c1","checks":{"nodeStartupTimeoutSeconds":1200,"unhealthyNodeConditions":[)"
            R"({"type":"Ready","status":"False","timeoutSeconds":300},)"
            R"({"type":"Ready","status":"Unknown","timeoutSeconds":300}]},)"
            R"("remediation":{"triggerIf":{"unhealthyLessThanOrEqualTo":"100%"}},)"
            R"("selector":{"matchLabels":{"node-pool":"c1-worker-pool"}}})");

  // The first write meets another writer: the object is read again and the
  // second write carries the version read.
  f.sup.patchErrors = {Conflict()};
  o.UnhealthyConditions = {"Ready:False:10m", "MemoryPressure:True:1m"};
  o.MaxUnhealthy = "3";
  ASSERT_FALSE(SetClassicMachineHealthCheck(f.sup, o));
  // The refused patch was recorded as well, so index 1 is the repeated write.
  ASSERT_EQ(f.sup.patches.size(), 2u);
  // The counter starts with the fixture, so the 3 covers the creating call as well as both
  // attempts of this update.
  EXPECT_EQ(f.sup.requests["ListResources"], 3);
  const json::Value& body = f.sup.patches[1].body;
  EXPECT_EQ(f.sup.patches[1].type, kube::PatchType::kMerge);
  // This is the version of the stored check, not the 7 of the Cluster. Carrying it in a merge
  // patch lets the server refuse a write based on an old read.
  EXPECT_EQ(body.GetString({"metadata", "resourceVersion"}), "1");
  // Conditions are merged by type and status: Ready/False goes from 300 to 600 in its place,
  // Ready/Unknown keeps 300, and MemoryPressure/True is new and goes to the end.
  EXPECT_EQ(body.Find({"spec", "checks", "unhealthyNodeConditions"})->ToString(),
            R"([{"type":"Ready","status":"False","timeoutSeconds":600},)"
            R"({"type":"Ready","status":"Unknown","timeoutSeconds":300},)"
            R"({"type":"MemoryPressure","status":"True","timeoutSeconds":60}])");
  EXPECT_EQ(body.GetInt64({"spec", "checks", "nodeStartupTimeoutSeconds"}), 1200);
  EXPECT_EQ(body.GetInt64({"spec", "remediation", "triggerIf", "unhealthyLessThanOrEqualTo"}), 3);

  // A bad option stops before anything is written.
  o.UnhealthyConditions = {"Ready:False:5x"};
  EXPECT_EQ(Text(SetClassicMachineHealthCheck(f.sup, o)).rfind("cannot parse the timeout value", 0), 0u);
  EXPECT_EQ(f.sup.patches.size(), 2u);

  struct Case {
    MachineHealthCheckOptions o;
    std::string want;
  } deletes[] = {
      {{"c1", "", "", "team-a", "cluster.x-k8s.io/control-plane"},
       "MachineHealthCheck not found for cluster c1 in namespace team-a"},
      {{"c1", "", "", "team-a", "node-pool"}, "ok"},
  };
  // The stored check selects by node-pool, so the control-plane row finds nothing and the second
  // row finds c1. The single recorded deletion confirms that the first row sent none.
  for (const Case& tc : deletes) EXPECT_EQ(Text(DeleteMachineHealthCheckWithClusterClient(f.sup, tc.o)), tc.want);
  EXPECT_EQ(f.sup.deletions, std::vector<std::string>{"c1"});
}

TEST(MachineHealthCheckTest, EntryErrors) {
  Fixture f;
  // A second c1 in another namespace makes the bare name ambiguous; giving a namespace settles it.
  f.sup.Put(Doc(R"({"kind":"Cluster","metadata":{"name":"c1","namespace":"team-b"}})"));
  struct Case {
    std::string name, ns, want;
  } cases[] = {
      {"c1", "", "found multiple clusters with name c1, please specify a namespace"},
      {"c2", "team-a", "cluster c2 not found"},
      {"c1", "team-b", "ok"},
  };
  for (const Case& tc : cases) EXPECT_EQ(Text(findCluster(f.sup, tc.name, tc.ns).error()), tc.want) << tc.name;
  // The failure is keyed by call and list kind, so it hits the listing of health checks and leaves
  // the lookup of clusters alone.
  f.sup.failures["ListResources:MachineHealthCheckList"] = base::Error("boom");
  EXPECT_EQ(Text(GetMachineHealthChecksWithClusterClient(f.sup, {"c1", "", "", "team-a", ""}).error()),
            "unable to get the MachineHealthCheck object: boom");
}

// The pools cover the ways a section can come about: np1 has none but its class does, np2 has none
// in either place, np4 has an empty condition list and a bare class, and np5 has an empty list and
// a class that can fill it.
constexpr const char kClassyCluster[] = R"({"kind":"Cluster","metadata":{"name":"cc1","namespace":"team-a",
  "resourceVersion":"9"},"spec":{"topology":{"classRef":{"name":"cls"},
  "controlPlane":{"replicas":1,"healthCheck":{"checks":{"nodeStartupTimeoutSeconds":60,
    "unhealthyNodeConditions":[{"type":"Ready","status":"False","timeoutSeconds":30}]}}},
  "workers":{"machineDeployments":[{"class":"with-hc","name":"np1"},{"class":"bare","name":"np2"},
    {"class":"bare","name":"np4","healthCheck":{"checks":{"unhealthyNodeConditions":[]}}},
    {"class":"with-hc","name":"np5","healthCheck":{"checks":{"unhealthyNodeConditions":[]}}}]}}}})";

// Defaults exist for the class with-hc and not for the control plane, which the last check of
// ClassyDelete depends on.
constexpr const char kClusterClass[] = R"({"kind":"ClusterClass","metadata":{"name":"cls","namespace":"team-a"},
  "spec":{"workers":{"machineDeployments":[{"class":"with-hc","healthCheck":{"checks":{"nodeStartupTimeoutSeconds":600,
    "unhealthyNodeConditions":[{"type":"Ready","status":"Unknown","timeoutSeconds":120}]},
    "remediation":{"triggerIf":{"unhealthyLessThanOrEqualTo":"5"}}}},{"class":"bare"}]}}})";

TEST(MachineHealthCheckTest, ClassySet) {
  Fixture f;
  f.sup.Put(Doc(kClusterClass));
  // The Cluster is handed in and not stored, so the version 9 expected in the patch has to come
  // from this document.
  json::Value cluster = Doc(kClassyCluster);
  // For np1 the conditions and the 600 seconds come from the class, while the given 40% takes the
  // place of the class's limit. In the control-plane row, 2m turns the existing 30 into 120 and
  // the startup timeout stays 60. The label x:y names no target, and with four pools to choose
  // from the call is refused.
  struct Case {
    std::string pool;
    std::vector<std::string> labels, conditions;
    std::string maxUnhealthy;
    std::string want;  // error, or the section written
  } cases[] = {
      {"np1", {}, {}, "40%",
       R"({"checks":{"unhealthyNodeConditions":[{"type":"Ready","status":"Unknown","timeoutSeconds":120}],)"
       R"("nodeStartupTimeoutSeconds":600},"remediation":{"triggerIf":{"unhealthyLessThanOrEqualTo":"40%"}},)"
       R"("enabled":true})"},
      {"", {"topology.cluster.x-k8s.io/deployment-name:np2"}, {}, "",
       "cannot set worker machine deployment np2 MachineHealthCheck for unhealthyConditions must have at least one "
       "entry"},
      {"", {"topology.cluster.x-k8s.io/deployment-name:np3"}, {}, "",
       "MachineDeployments np3 for cluster cc1 not found"},
      // An empty condition list counts as none: the class's list fills it,
      // and without one the section is refused.
      {"np4", {}, {}, "3",
       "cannot set worker machine deployment np4 MachineHealthCheck for unhealthyConditions must have at least one "
       "entry"},
      {"np5", {}, {}, "3",
       R"({"checks":{"unhealthyNodeConditions":[{"type":"Ready","status":"Unknown","timeoutSeconds":120}],)"
       R"("nodeStartupTimeoutSeconds":600},"remediation":{"triggerIf":{"unhealthyLessThanOrEqualTo":3}},)"
       R"("enabled":true})"},
      {"", {"x:y"}, {}, "",
       "There are multiple MachineDeployments found for classy cluster cc1. Please specify one"},
      {"", {"cluster.x-k8s.io/control-plane: "}, {"Ready:False:2m"}, "",
       R"({"checks":{"nodeStartupTimeoutSeconds":60,)"
       R"("unhealthyNodeConditions":[{"type":"Ready","status":"False","timeoutSeconds":120}]},"enabled":true})"},
  };
  for (const Case& tc : cases) {
    f.sup.patches.clear();
    SetMachineHealthCheckOptions o;
    o.MachineDeploymentName = tc.pool;
    o.MatchLables = tc.labels;
    o.UnhealthyConditions = tc.conditions;
    o.MaxUnhealthy = tc.maxUnhealthy;
    base::Error err = UpsertClassyClusterMachineHealthCheck(f.sup, cluster, o);
    std::string got = Text(err);
    if (!err) {
      ASSERT_EQ(f.sup.patches.size(), 1u);
      const json::Value& spec = *f.sup.patches[0].body.Find("spec");
      EXPECT_EQ(f.sup.patches[0].body.GetString({"metadata", "resourceVersion"}), "9");
      const json::Value& pools = *spec.Find({"topology", "workers", "machineDeployments"});
      // An array in such a patch replaces the stored one whole, so the body must carry all four
      // pools even though one changed.
      EXPECT_EQ(pools.size(), 4u);
      // The control-plane section is the default result; a row that expects a worker section has
      // to name its pool in the pool field.
      got = spec.Find({"topology", "controlPlane", "healthCheck"})->ToString();
      for (const json::Value& p : pools.items()) {
        if (!tc.pool.empty() && p.GetString({"name"}) == tc.pool) got = p.Find("healthCheck")->ToString();
      }
    } else {
      EXPECT_TRUE(f.sup.patches.empty()) << got;
    }
    EXPECT_EQ(got, tc.want);
  }
}

TEST(MachineHealthCheckTest, ClassyDelete) {
  Fixture f;
  f.sup.Put(Doc(kClusterClass));
  json::Value cluster = Doc(kClassyCluster);
  // Deleting leaves enabled:false behind, because np1's check comes from its class and would
  // otherwise apply again. For a pool the name at the index is tested first, so a reordered list
  // makes the patch fail. np2 has no check to delete, and naming no pool leaves more than one
  // candidate.
  struct Case {
    MachineHealthCheckOptions o;
    std::string want;  // error, or the patch sent
  } cases[] = {
      {{"", "", "", "", "cluster.x-k8s.io/control-plane"},
       R"([{"op":"remove","path":"/spec/topology/controlPlane/healthCheck"},)"
       R"({"op":"add","path":"/spec/topology/controlPlane/healthCheck","value":{"enabled":false}}])"},
      {{"", "x", "np1", "", "node-pool"},
       R"([{"op":"test","path":"/spec/topology/workers/machineDeployments/0/name","value":"np1"},)"
       R"({"op":"add","path":"/spec/topology/workers/machineDeployments/0/healthCheck","value":{"enabled":false}}])"},
      {{"", "", "np2", "", "node-pool"},
       "MachineHealthCheck for the MachineDeployment np2 of cluster cc1 not found"},
      {{"", "", "", "", "node-pool"},
       "multiple or no MachineHealthCheck found for cluster cc1 in namespace team-a. Please specify the right "
       "--machine-deployment"},
  };
  for (const Case& tc : cases) {
    f.sup.patches.clear();
    base::Error err = DeleteClassyClusterMachineHealthCheckWithClusterClient(f.sup, cluster, tc.o);
    std::string got = Text(err);
    if (!err) {
      ASSERT_EQ(f.sup.patches.size(), 1u);
      EXPECT_EQ(f.sup.patches[0].type, kube::PatchType::kJSON);
      got = f.sup.patches[0].body.ToString();
    }
    EXPECT_EQ(got, tc.want);
  }
  ASSERT_FALSE(f.console.empty());
  // This looks at the first message of the whole loop, so a row printing something else ahead of
  // the control-plane row would break it.
  EXPECT_NE(f.console.front().find("For classy clusters, the input --mhc-name is ignored for control-plane delete."),
            std::string::npos);
  // A section that only disables the check, without control-plane defaults,
  // is not found.
  json::Value disabled = cluster;
  ASSERT_FALSE(disabled.SetPath({"spec", "topology", "controlPlane", "healthCheck"}, Doc(R"({"enabled":false})")));
  // The section set above is the same one a delete writes, so deleting twice reports the check as
  // missing.
  EXPECT_EQ(Text(DeleteClassyClusterMachineHealthCheckWithClusterClient(
                f.sup, disabled, {"", "", "", "", "cluster.x-k8s.io/control-plane"})),
            "MachineHealthCheck for the control-plane of cluster cc1 not found");
}

}  // namespace
}  // namespace client
