// Scale and upgrade over an in-memory supervisor.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "json/value.h"
#include "kube/status.h"
#include "zel/client/client.h"
#include "zel/client/testing/fake_cluster_client.h"
#include "zel/client/testing/json.h"

namespace client {
namespace {

using client::testing::Parse;

// The status payload with its reason and code marks this as a Conflict. The test of the busy
// writer checks the returned error with kube::IsConflict.
base::Error Conflict() {
  auto p = std::make_shared<kube::StatusError>();
  p->reason = "Conflict";
  p->code = 409;
  p->message = "the object has been modified; please apply your changes to the latest version and try again";
  return base::Error(p->message).WithPayload(p);
}

// Adds to the in-memory client what scaling and upgrading need: stale updates answered with a real
// Conflict, and a record of the control-plane, patch and wait calls. Those overrides write to the
// log before they call Count, so a call with a planned failure still shows up in the log. The
// tests use this to see where a sequence stopped.
class LifecycleFake : public testing::FakeClusterClient {
 public:
  // Runs before the n-th update (from 0) is stored: another writer's change.
  std::function<void(int)> beforeUpdate;
  // One line per recorded call, in call order, so comparing the whole vector checks the order as
  // well as the arguments.
  std::vector<std::string> log;
  // The poll options of the latest cluster patch; empty as long as no such patch was made.
  std::optional<clusterclient::PollOptions> patchPoll;
  base::Error cpWaitErr;

  base::Result<bool> IsClusterClassBased(std::string_view name, std::string_view ns) override {
    BASE_RETURN_IF_ERROR(Count("IsClusterClassBased"));
    // The answer comes from the stored Cluster, so a test has to Put one under the same name and
    // namespace or it gets a NotFound error.
    auto it = objects.find({"Cluster", std::string(ns), std::string(name)});
    if (it == objects.end()) return testing::NotFoundError(name);
    return CheckClusterClassBased(it->second);
  }
  base::Error UpdateResource(clusterclient::Object obj, std::string_view name, std::string_view ns,
                             const clusterclient::UpdateOptions& opts) override {
    // The count has not been raised for this call yet, so the hook sees 0 on the first update. It
    // runs before the version check below, which is what lets it make the caller's document stale.
    if (beforeUpdate) beforeUpdate(requests["UpdateResource"]);
    json::Value& v = *obj.As<json::Value>();
    auto it = objects.find({"Cluster", std::string(ns), std::string(name)});
    // The version is compared here, ahead of the base class, because the base class answers a
    // mismatch with a plain error that has no Conflict payload.
    if (it != objects.end() &&
        it->second.GetString({"metadata", "resourceVersion"}) != v.GetString({"metadata", "resourceVersion"})) {
      // The base class, which normally does the counting, is not reached on this path, so the
      // refused update is counted by hand. Without this the hook would see the same number again
      // and the attempt counts in the tests would be too low.
      requests["UpdateResource"]++;
      return Conflict();
    }
    // A matching version goes on to be counted and stored by the base class, as does a Cluster
    // that is not in the store, which ends there as NotFound.
    return FakeClusterClient::UpdateResource(obj, name, ns, opts);
  }
  base::Error ScaleCoralloClusterControlPlane(std::string_view name, std::string_view, int32_t n) override {
    log.push_back(base::Sprintf("control plane %s %d", name, n));
    return Count("ScaleCoralloClusterControlPlane");
  }
  base::Error PatchResource(clusterclient::Object, std::string_view name, std::string_view, std::string_view patch,
                            kube::PatchType, std::optional<clusterclient::PollOptions>) override {
    log.push_back(base::Sprintf("patch %s %s", name, patch));
    return Count("PatchResource");
  }
  base::Error PatchClusterObjectWithPollOptions(std::string_view name, std::string_view, std::string_view patch,
                                                std::optional<clusterclient::PollOptions> poll) override {
    log.push_back(base::Sprintf("patch %s %s", name, patch));
    // Kept so that the upgrade test can check the interval and timeout, which the log line does
    // not show.
    patchPoll = poll;
    return Count("PatchClusterObjectWithPollOptions");
  }
  base::Error WaitK8sVersionUpdateForCPNodes(std::string_view name, std::string_view, std::string_view version,
                                             clusterclient::Client*) override {
    log.push_back(base::Sprintf("wait control plane %s %s", name, version));
    return Count("WaitK8sVersionUpdateForCPNodes");
  }
  base::Error WaitK8sVersionUpdateForWorkerNodes(std::string_view name, std::string_view, std::string_view version,
                                                 clusterclient::Client*) override {
    log.push_back(base::Sprintf("wait workers %s %s", name, version));
    return Count("WaitK8sVersionUpdateForWorkerNodes");
  }
  base::Error PatchK8SVersionToCoralloCluster(std::string_view name, std::string_view,
                                              std::string_view version) override {
    log.push_back(base::Sprintf("okc version %s %s", name, version));
    return Count("PatchK8SVersionToCoralloCluster");
  }
  base::Error WaitForCoralloClusterK8sVersionUpdate(std::string_view name, std::string_view,
                                                    std::string_view version) override {
    log.push_back(base::Sprintf("okc wait %s %s", name, version));
    return Count("WaitForCoralloClusterK8sVersionUpdate");
  }
};

// The pools argument is JSON text pasted into the document, so it must be a complete array, such
// as "[]" for a cluster without workers. The resourceVersion starts at "1", which the first update
// has to match.
json::Value ClassyCluster(int cpReplicas, const std::string& pools) {
  return Parse(R"({"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster",
    "metadata":{"name":"wc-1","namespace":"team-a","resourceVersion":"1"},
    "spec":{"topology":{"classRef":{"name":"cc"},"version":"v1.30.1","controlPlane":{"replicas":)" +
               std::to_string(cpReplicas) + R"(},"workers":{"machineDeployments":)" + pools + "}}}}");
}

// Pool c has no replicas field, which makes it possible to tell a pool that was left alone from
// one that was given a count.
constexpr const char kThreePools[] =
    R"([{"name":"a","class":"w","replicas":1},{"name":"b","class":"w","replicas":1},{"name":"c","class":"w"}])";

// Sums up the counts in one line, with -1 for a missing field. Three control-plane machines over
// the pools above give "cp=3 a=1 b=1 c=-1". The machineDeployments list must exist, as it is
// dereferenced without a check.
std::string Replicas(const json::Value& cluster) {
  std::string out = base::Sprintf("cp=%d", cluster.GetInt64({"spec", "topology", "controlPlane", "replicas"}).value_or(-1));
  for (const json::Value& md : cluster.Find({"spec", "topology", "workers", "machineDeployments"})->items()) {
    out += base::Sprintf(" %s=%d", md.GetString({"name"}).value_or(""), md.GetInt64({"replicas"}).value_or(-1));
  }
  return out;
}

// Covers a named pool, a spread over all pools, a control plane on its own and two refusals. In
// the case with pool zz the request also asks for 5 control-plane machines, and the expected cp=3
// shows that nothing of it was applied.
TEST(ScaleTest, ClusterClassTopologyCounts) {
  struct Case {
    ScaleClusterOptions o;
    std::string want;  // the stored counts after the scale
    std::string err;
  } cases[] = {
      {{.NodePoolName = "b", .WorkerCount = 4}, "cp=3 a=1 b=4 c=-1", ""},
      {{.WorkerCount = 7, .ControlPlaneCount = 5}, "cp=5 a=3 b=2 c=2", ""},
      {{.ControlPlaneCount = 1}, "cp=1 a=1 b=1 c=-1", ""},
      {{.NodePoolName = "zz", .WorkerCount = 4, .ControlPlaneCount = 5}, "cp=3 a=1 b=1 c=-1",
       "Could not find node pool with name zz"},
      {{.WorkerCount = 2}, "cp=3 a=1 b=1 c=-1",
       "new worker count must be greater than or equal to the number of machine deployments. worker count: 2, "
       "machine deployment count: 3"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh store, so counts and changes from one case cannot leak into the next.
    LifecycleFake cc;
    cc.Put(ClassyCluster(3, kThreePools));
    ScaleClusterOptions o = c.o;
    o.ClusterName = "wc-1";
    o.Namespace = "team-a";
    base::Error err = ZelClient({}).DoScaleCluster(cc, o);
    EXPECT_EQ(err.Message(), c.err) << c.want;
    // A successful scale takes exactly one write, even when it changes several counts. A refused
    // one must not send any.
    EXPECT_EQ(cc.requests["UpdateResource"], c.err.empty() ? 1 : 0) << c.want;
    // Read back from the store rather than from the returned error, so an error that came after a
    // write would be noticed.
    EXPECT_EQ(Replicas(cc.objects[{"Cluster", "team-a", "wc-1"}]), c.want);
  }
}

TEST(ScaleTest, SingleNodeAndUnknownFlavour) {
  LifecycleFake cc;
  // One control-plane machine and an empty pool list make this a single-node cluster, which is
  // refused even though the request only asks for workers.
  cc.Put(ClassyCluster(1, "[]"));
  EXPECT_EQ(ZelClient({}).DoScaleCluster(cc, {.ClusterName = "wc-1", .Namespace = "team-a", .WorkerCount = 2}).Message(),
            "Operation not supported for single node clusters");
  // This Cluster has no topology, and the fake is not told to serve OrrinKubernetesClusters, so
  // neither scaling path applies.
  cc.Put(Parse(R"({"kind":"Cluster","metadata":{"name":"plain","namespace":"team-a"},"spec":{}})"));
  EXPECT_EQ(ZelClient({}).DoScaleCluster(cc, {.ClusterName = "plain", .Namespace = "team-a", .WorkerCount = 2}).Message(),
            "cluster is not clusterclass based or this is not a ZELS environment, skipping");
  // The count spans both calls above: neither refusal may reach a write.
  EXPECT_EQ(cc.requests["UpdateResource"], 0);
}

// Another writer changes the Cluster between the read and the write: the
// write meets a Conflict, reads again and keeps both changes.
TEST(ScaleTest, RacingWriterKeepsBothChanges) {
  LifecycleFake cc;
  cc.Put(ClassyCluster(3, kThreePools));
  cc.beforeUpdate = [&](int n) {
    // The other writer acts before updates 0 and 1 only. Both meet a Conflict, and update 2 finds
    // the version it was read at, which makes three requests in total.
    if (n > 1) return;
    json::Value& stored = cc.objects[{"Cluster", "team-a", "wc-1"}];
    // Each round leaves its own label. The labels survive only if the next attempt starts from a
    // fresh read instead of sending its old document again.
    stored["metadata"]["labels"].Set("writer-" + std::to_string(n), "yes");
    // The new version is what makes the caller's document stale; the label alone would go
    // unnoticed and be overwritten.
    stored["metadata"].Set("resourceVersion", "other-" + std::to_string(n));
  };
  // An error converts to true when set, so ASSERT_FALSE means that the scale succeeded.
  ASSERT_FALSE(ZelClient({}).DoScaleCluster(cc, {.ClusterName = "wc-1", .Namespace = "team-a", .NodePoolName = "a",
                                                 .WorkerCount = 6}));
  const json::Value& stored = cc.objects[{"Cluster", "team-a", "wc-1"}];
  EXPECT_EQ(Replicas(stored), "cp=3 a=6 b=1 c=-1");
  EXPECT_EQ(stored.GetString({"metadata", "labels", "writer-0"}), "yes");
  EXPECT_EQ(stored.GetString({"metadata", "labels", "writer-1"}), "yes");
  EXPECT_EQ(cc.requests["UpdateResource"], 3);

  // A writer that never stops gives up after a bounded number of attempts.
  cc.beforeUpdate = [&](int n) {
    // The version changes before each update, so no attempt can match the one it read.
    cc.objects[{"Cluster", "team-a", "wc-1"}]["metadata"].Set("resourceVersion", "busy-" + std::to_string(n));
  };
  // The hook gets its number from this count, and the check at the end expects only the attempts
  // of the second scale.
  cc.requests.clear();
  base::Error err = ZelClient({}).DoScaleCluster(cc, {.ClusterName = "wc-1", .Namespace = "team-a",
                                                      .NodePoolName = "a", .WorkerCount = 2});
  EXPECT_TRUE(kube::IsConflict(err)) << err.Message();
  // Five attempts, each with one refused update, and then the last Conflict is handed back.
  EXPECT_EQ(cc.requests["UpdateResource"], 5);
}

// Each case compares the error text and the log. When both steps run, the control-plane call comes
// first and the pool patch second.
TEST(ScaleTest, OrrinKubernetesCluster) {
  const char* okc = R"({"apiVersion":"run.orrin.halvex.com/v1alpha2","kind":"OrrinKubernetesCluster",
    "metadata":{"name":"legacy","namespace":"team-b"},
    "spec":{"topology":{"controlPlane":{"replicas":1},"nodePools":[{"name":"p0","replicas":1},{"name":"p1","replicas":1}]},
    "distribution":{}}})";
  struct Case {
    ScaleClusterOptions o;
    // Keyed by the name of the client method that is to fail.
    std::map<std::string, base::Error> failures;
    std::vector<std::string> log;
    std::string err;
  } cases[] = {
      {{.NodePoolName = "p1", .WorkerCount = 3, .ControlPlaneCount = 3},
       {},
       {"control plane legacy 3",
        R"(patch legacy [{"op":"test","path":"/spec/topology/nodePools/1/name","value":"p1"},{"op":"replace","path":"/spec/topology/nodePools/1/replicas","value":3}])"},
       ""},
      // Refused before the control plane is touched.
      {{.WorkerCount = 3, .ControlPlaneCount = 3},
       {},
       {},
       "unable to scale workers nodes for cluster \"legacy\" in namespace \"team-b\" , please specify the node pool name"},
      {{.NodePoolName = "zz", .WorkerCount = 3, .ControlPlaneCount = 3},
       {},
       {},
       "unable to scale workers nodes for workload cluster legacy: could not find node pool with name zz"},
      {{.NodePoolName = "p0", .WorkerCount = 2, .ControlPlaneCount = 3},
       {{"ScaleCoralloClusterControlPlane", base::Error("cp down")}, {"PatchResource", base::Error("pool down")}},
       {"control plane legacy 3",
        R"(patch legacy [{"op":"test","path":"/spec/topology/nodePools/0/name","value":"p0"},{"op":"replace","path":"/spec/topology/nodePools/0/replicas","value":2}])"},
       "[unable to scale control plane for workload cluster legacy: cp down, unable to scale workers nodes for "
       "workload cluster legacy: unable to scale node pool p0: pool down]"},
  };
  // The last case fails both steps on purpose. Its log still holds the pool patch, which shows
  // that the control-plane failure did not stop it, and the error lists both messages.
  for (const Case& c : cases) {
    LifecycleFake cc;
    // Makes IsCoralloRegionalCluster answer true, the second condition for the
    // OrrinKubernetesCluster path.
    cc.servesOrrinClusters = true;
    cc.failures = c.failures;
    cc.Put(Parse(okc));
    // The Cluster of the same name is needed too, because the ClusterClass question is asked first
    // and would otherwise end in NotFound. This one is owned by an OrrinKubernetesCluster and is
    // expected not to count as ClusterClass-based, although it has a classRef.
    cc.Put(Parse(R"({"kind":"Cluster","metadata":{"name":"legacy","namespace":"team-b",
      "ownerReferences":[{"kind":"OrrinKubernetesCluster","name":"legacy"}]},"spec":{"topology":{"classRef":{"name":"x"}}}})"));
    ScaleClusterOptions o = c.o;
    o.ClusterName = "legacy";
    o.Namespace = "team-b";
    EXPECT_EQ(ZelClient({}).DoScaleCluster(cc, o).Message(), c.err);
    // For the refused cases the expected log is empty, which proves that the control plane was not
    // touched either.
    EXPECT_EQ(cc.log, c.log) << c.err;
  }
}

// The ClusterClass path patches the version, then waits for the control plane and then for the
// workers. The other path patches the OrrinKubernetesCluster and waits once. In each failing case
// the expected log ends with the step that failed, so later steps must not run, and an empty
// version is refused before the first call.
TEST(UpgradeTest, ClusterClassAndOrrinPaths) {
  struct Case {
    std::string name;  // the cluster
    std::string version;
    std::map<std::string, base::Error> failures;
    std::vector<std::string> log;
    std::string err;
  } cases[] = {
      {"wc-1", "v1.31.0+build.1", {},
       {R"(patch wc-1 {"spec":{"topology":{"version":"v1.31.0+build.1"}}})", "wait control plane wc-1 v1.31.0+build.1",
        "wait workers wc-1 v1.31.0+build.1"},
       ""},
      {"wc-1", "", {}, {}, "Kubernetes Version cannot be empty for upgrade"},
      {"wc-1", "v1.31.0+build.1", {{"PatchClusterObjectWithPollOptions", base::Error("denied")}},
       {R"(patch wc-1 {"spec":{"topology":{"version":"v1.31.0+build.1"}}})"},
       "unable to patch kubernetes version to cluster: denied"},
      {"wc-1", "v1.31.0+build.1", {{"WaitK8sVersionUpdateForCPNodes", base::Error("timed out")}},
       {R"(patch wc-1 {"spec":{"topology":{"version":"v1.31.0+build.1"}}})", "wait control plane wc-1 v1.31.0+build.1"},
       "error waiting for kubernetes version update for kubeadm control plane: timed out"},
      {"wc-1", "v1.31.0+build.1", {{"WaitK8sVersionUpdateForWorkerNodes", base::Error("timed out")}},
       {R"(patch wc-1 {"spec":{"topology":{"version":"v1.31.0+build.1"}}})", "wait control plane wc-1 v1.31.0+build.1",
        "wait workers wc-1 v1.31.0+build.1"},
       "error waiting for kubernetes version update for worker nodes: timed out"},
      {"legacy", "v1.31.0+build.1", {}, {"okc version legacy v1.31.0+build.1", "okc wait legacy v1.31.0+build.1"}, ""},
      {"legacy", "v1.31.0+build.1", {{"PatchK8SVersionToCoralloCluster", base::Error("no")}},
       {"okc version legacy v1.31.0+build.1"},
       "failed to update the Kubernetes version for OrrinKubernetesCluster object: no"},
      {"legacy", "v1.31.0+build.1", {{"WaitForCoralloClusterK8sVersionUpdate", base::Error("slow")}},
       {"okc version legacy v1.31.0+build.1", "okc wait legacy v1.31.0+build.1"},
       "failed waiting on updating kubernetes version for OrrinKubernetesCluster: slow"},
  };
  for (const Case& c : cases) {
    LifecycleFake cc;
    cc.failures = c.failures;
    cc.Put(ClassyCluster(3, kThreePools));
    UpgradeClusterOptions o{.ClusterName = c.name, .Namespace = "team-a", .KubernetesVersion = c.version,
                            .KrVersion = c.version};
    ZelClient z({});
    // Both upgrade methods are called directly, picked by the case's cluster name, so the choice
    // between them is not part of this test.
    base::Error err = c.name == "legacy" ? z.DoCoralloClusterUpgrade(cc, o) : z.DoClassyClusterUpgrade(cc, nullptr, o);
    EXPECT_EQ(err.Message(), c.err) << c.name;
    EXPECT_EQ(cc.log, c.log) << c.err;
    // Set only in cases that got as far as the cluster patch; the legacy cases and the empty
    // version skip these checks.
    if (cc.patchPoll) {
      EXPECT_EQ(cc.patchPoll->Interval, 30 * base::Second);
      EXPECT_EQ(cc.patchPoll->Timeout, 30 * base::Minute);
    }
  }
  // Null options come back as an error instead of being dereferenced.
  EXPECT_EQ(ZelClient({}).UpgradeCluster(nullptr).Message(), "invalid upgrade cluster options nil");
}

}  // namespace
}  // namespace client
