/*
 * Tests the typed Cluster API records: decoding and encoding JSON, reading and setting conditions,
 * picking a contract version and registering kinds in a scheme. The Raw tests decode a document,
 * change typed fields and look at the encoded result, to show that members the types do not
 * describe survive the round trip. The condition tests use the same decoded records, in both the
 * current and the older layout.
 */
#include <gtest/gtest.h>

#include "capi/conditions.h"
#include "capi/contract.h"
#include "capi/controlplane_v1beta2.h"
#include "capi/core_v1beta2.h"
#include "capi/raw.h"
#include "capi/schemes.h"
#include "kube/testing/schemes.h"

namespace capi {
namespace {

using core::v1beta2::Cluster;
using core::v1beta2::MachineHealthCheck;

// ASSERT macros need a function returning void, so a bad document is recorded with EXPECT and a
// default value is returned in its place.
json::Value Doc(std::string_view text) {
  base::Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << v.error().Message();
  return v.ok() ? *v : json::Value();
}

TEST(Raw, ReadChangeWriteKeepsUnknownMembers) {
  // Mixes members the types describe with ones they do not, at several depths: futureCheck inside
  // an object, extra inside an array element, newTopLevelSpecField directly under spec, and
  // unknownStatus under status.
  json::Value in = Doc(R"({
    "apiVersion": "cluster.x-k8s.io/v1beta2", "kind": "MachineHealthCheck",
    "metadata": {"name": "mhc", "namespace": "ns", "resourceVersion": "7"},
    "spec": {"clusterName": "wc", "selector": {"matchLabels": {"a": "b"}},
             "checks": {"nodeStartupTimeoutSeconds": 300, "futureCheck": {"x": 1},
                        "unhealthyNodeConditions": [{"type": "Ready", "status": "False", "timeoutSeconds": 60, "extra": true}]},
             "remediation": {"triggerIf": {"unhealthyLessThanOrEqualTo": "40%"}},
             "newTopLevelSpecField": [1, 2]},
    "status": {"currentHealthy": 2, "unknownStatus": "s"}})");
  base::Result<MachineHealthCheck> mhc = Decode<MachineHealthCheck>(in);
  ASSERT_TRUE(mhc.ok()) << mhc.error().Message();
  EXPECT_EQ(mhc->Spec.ClusterName, "wc");
  // Each change sits beside an unknown member, so an encoder that rebuilt the surrounding object
  // or element from typed fields alone would lose that neighbour.
  mhc->Spec.Checks.NodeStartupTimeoutSeconds = 600;
  mhc->Spec.Checks.UnhealthyNodeConditions[0].TimeoutSeconds = 120;
  mhc->Spec.Selector.MatchLabels.clear();

  base::Result<json::Value> out = Encode(*mhc);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  EXPECT_EQ(out->GetInt64({"spec", "checks", "nodeStartupTimeoutSeconds"}), 600);
  EXPECT_EQ(out->GetInt64({"spec", "checks", "futureCheck", "x"}), 1);
  EXPECT_EQ((*out)["spec"]["checks"]["unhealthyNodeConditions"][0].GetInt64({"timeoutSeconds"}), 120);
  // The element's timeout was changed above, yet its unknown member is still there.
  EXPECT_EQ((*out)["spec"]["checks"]["unhealthyNodeConditions"][0].GetBool({"extra"}), true);
  EXPECT_EQ(out->Find({"spec", "newTopLevelSpecField"})->size(), 2u);
  EXPECT_EQ(out->GetString({"status", "unknownStatus"}), "s");
  EXPECT_EQ(out->GetString({"metadata", "resourceVersion"}), "7");
  // A described member the program cleared stays cleared.
  EXPECT_EQ(out->Find({"spec", "selector", "matchLabels"}), nullptr);
}

// An item is encoded by itself, away from its list, so whatever it kept of its document has to
// travel with the item.
TEST(Raw, ListItemsKeepTheirDocuments) {
  base::Result<core::v1beta2::MachineDeploymentList> l = Decode<core::v1beta2::MachineDeploymentList>(
      Doc(R"({"items":[{"metadata":{"name":"a"},"spec":{"clusterName":"wc","strategy":{"type":"RollingUpdate"}}}]})"));
  ASSERT_TRUE(l.ok()) << l.error().Message();
  // The input has no replicas, so encoding must add the member and not just update one that was
  // there.
  l->Items[0].Spec.Replicas = 3;
  base::Result<json::Value> item = Encode(l->Items[0]);
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(item->GetString({"spec", "strategy", "type"}), "RollingUpdate");
  EXPECT_EQ(item->GetInt64({"spec", "replicas"}), 3);
}

// The metadata's creation time is written whatever its omit mark: in UTC to
// the second, or null when unset; the written form reads back.
TEST(Raw, CreationTimeWrittenWhateverTheMark) {
  // The metadata is compared as text, so member order counts: a missing creation time is added at
  // the end, while one that was present keeps its place. In the offset row, 05:04:05.25 at +02:00
  // becomes 03:04:05Z, two hours earlier and without the fraction.
  struct Case {
    const char* name;
    const char* in;
    const char* metadata;
  } cases[] = {
      {"unset", R"({"metadata":{"name":"prod-1","namespace":"team-a"}})",
       R"({"name":"prod-1","namespace":"team-a","creationTimestamp":null})"},
      {"set by the server", R"({"metadata":{"name":"prod-1","creationTimestamp":"2026-01-02T03:04:05Z","x":1}})",
       R"({"name":"prod-1","creationTimestamp":"2026-01-02T03:04:05Z","x":1})"},
      {"in another offset", R"({"metadata":{"name":"prod-1","creationTimestamp":"2026-01-02T05:04:05.25+02:00"}})",
       R"({"name":"prod-1","creationTimestamp":"2026-01-02T03:04:05Z"})"},
  };
  for (const Case& c : cases) {
    base::Result<Cluster> cluster = Decode<Cluster>(Doc(c.in));
    ASSERT_TRUE(cluster.ok()) << c.name << ": " << cluster.error().Message();
    base::Result<json::Value> out = Encode(*cluster);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().Message();
    EXPECT_EQ((*out)["metadata"].ToString(), c.metadata) << c.name;
    base::Result<Cluster> back = Decode<Cluster>(*out);
    ASSERT_TRUE(back.ok()) << c.name;
    // The rewritten time must equal the one first decoded, in the offset row too, where the text
    // itself has changed.
    EXPECT_EQ(back->ObjectMeta, cluster->ObjectMeta) << c.name;
  }
  // What is no time is refused, naming the member.
  base::Result<Cluster> bad = Decode<Cluster>(Doc(R"({"status":{"conditions":[{"type":"Ready","status":"True",
      "lastTransitionTime":"yesterday"}]}})"));
  ASSERT_FALSE(bad.ok());
  // Searches for a part of the message, so the test does not depend on how the path before the
  // member is written.
  EXPECT_NE(bad.error().Message().find(".lastTransitionTime of type metav1.Time: parsing time \"yesterday\""),
            std::string::npos)
      << bad.error().Message();
  // A record made in memory has no document of its own.
  Cluster fresh;
  fresh.ObjectMeta.Name = "prod-1";
  base::Result<json::Value> out = Encode(fresh);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ((*out)["metadata"].ToString(), R"({"name":"prod-1","creationTimestamp":null})");
}

TEST(Conditions, CurrentAndOlderFlavour) {
  json::Value in = Doc(R"({"status": {
    "conditions": [{"type": "Available", "status": "True", "reason": "Ok", "lastTransitionTime": "2024-01-01T00:00:00Z"},
                   {"type": "Ready", "status": "Unknown"},
                   {"type": "Ready", "status": "True"},
                   {"type": "Paused", "status": "true"}],
    "deprecated": {"v1beta1": {"conditions": [{"type": "Ready", "status": "False", "severity": "Error",
                                                "reason": "Bad", "lastTransitionTime": null}]}}}})");
  base::Result<Cluster> c = Decode<Cluster>(in);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  // Both answers are spelled out because IsFalse is not the opposite of IsTrue: for an Unknown,
  // misspelled or missing condition, both are false.
  struct Case {
    std::string type;
    bool is_true, is_false;
    std::string reason;
  } cases[] = {
      {"Available", true, false, "Ok"},
      {"Ready", false, false, ""},   // the first of a type decides
      {"Paused", false, false, ""},  // "true" is not "True"
      {"Missing", false, false, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    EXPECT_EQ(conditions::IsTrue(*c, k.type), k.is_true);
    EXPECT_EQ(conditions::IsFalse(*c, k.type), k.is_false);
    EXPECT_EQ(conditions::GetReason(*c, k.type), k.reason);
  }
  EXPECT_EQ(conditions::GetLastTransitionTime(*c, "Available"), "2024-01-01T00:00:00Z");
  // The older list has Ready as False while the current one has it as Unknown, so reading the
  // wrong list would show here.
  EXPECT_TRUE(conditions::v1beta1::IsFalse(*c, "Ready"));
  EXPECT_EQ(conditions::v1beta1::Get(*c, "Ready")->Severity, "Error");

  Cluster empty;
  // A missing condition is a null pointer, so callers have to check before they dereference.
  EXPECT_EQ(conditions::v1beta1::Get(empty, "Ready"), nullptr);
  conditions::V1Beta1Condition ready;
  ready.Type = "Ready";
  ready.Status = "True";
  // The record has no older conditions at all, so Set must create the place for them.
  conditions::v1beta1::Set(empty, ready);
  EXPECT_TRUE(conditions::v1beta1::IsTrue(empty, "Ready"));

  // Setting the same status keeps the older transition time.
  conditions::Condition avail;
  avail.Type = "Available";
  avail.Status = "True";
  // avail carries no time and no reason. The status stays "True", so the 2024 time is kept, but
  // the reason "Ok" is replaced by the empty one.
  conditions::Set(*c, avail);
  EXPECT_EQ(conditions::GetLastTransitionTime(*c, "Available"), "2024-01-01T00:00:00Z");
  EXPECT_EQ(conditions::GetReason(*c, "Available"), "");
}

// The label joins versions with underscores. The last row ends in one, and the empty piece after
// it must not be taken as the version.
TEST(Contract, LatestVersionOfLabel) {
  struct Case {
    std::string label, want;
  } cases[] = {{"v1beta1_v1beta2", "v1beta2"}, {"v1beta1", "v1beta1"}, {"", ""}, {"v1alpha4_", "v1alpha4"}};
  for (const Case& k : cases) EXPECT_EQ(LatestContractVersion(k.label), k.want) << k.label;
}

TEST(Schemes, EveryGroupVersionRegistersItsKindsAndLists) {
  // Each row pairs a registering function with the group, version and kinds expected of it. A kind
  // newly added to one of these packages is covered only once it is listed here.
  const kube::testing::Registration cases[] = {
      {core::v1beta2::AddToScheme, "cluster.x-k8s.io", "v1beta2",
       {"Cluster", "ClusterClass", "Machine", "MachineDeployment", "MachineHealthCheck", "MachinePool", "MachineSet"}},
      {controlplane::v1beta2::AddToScheme, "controlplane.cluster.x-k8s.io", "v1beta2",
       {"KubeadmControlPlane", "KubeadmControlPlaneTemplate"}},
      {bootstrap::v1beta2::AddToScheme, "bootstrap.cluster.x-k8s.io", "v1beta2", {"KubeadmConfig", "KubeadmConfigTemplate"}},
      {addons::v1beta2::AddToScheme, "addons.cluster.x-k8s.io", "v1beta2", {"ClusterResourceSet", "ClusterResourceSetBinding"}},
      {clusterctl::v1alpha3::AddToScheme, "clusterctl.cluster.x-k8s.io", "v1alpha3", {"Provider"}},
      {infra::v1beta1::AddToScheme, "infrastructure.cluster.x-k8s.io", "v1beta1",
       {"PelloraCluster", "PelloraMachine", "PelloraMachineTemplate"}},
  };
  for (const auto& c : cases) kube::testing::ExpectRegistered(c);
}

}  // namespace
}  // namespace capi
