/*
 * Fixes the JSON text of the cluster, capability and addon config records and checks that reading
 * it back gives equal records. The golden tables compare whole documents, or just the part that
 * matters, and then decode the result. Durations, quantities and times get extra rows, because
 * they are rewritten in a normal form and bad text must give an exact error message. Other tests
 * cover null against empty lists, copies that share no data, and times written inside list items.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "apis/addons_v1alpha1.h"
#include "apis/run_v1alpha1.h"
#include "apis/run_v1alpha2.h"
#include "json/json.h"
#include "rt/scheme.h"

namespace apis::run::v1alpha2 {
namespace {

template <class T>
std::string Encode(const T& v) {
  auto text = json::Marshal(v);
  // gtest evaluates the streamed message only when the check fails, so error() is not called on a
  // good result.
  EXPECT_TRUE(text.ok()) << text.error().Message();
  return text.ok() ? *text : std::string();
}

TEST(ClusterJSON, Golden) {
  struct Case {
    const char* name;
    std::function<void(OrrinKubernetesCluster&)> fill;
    const char* want;
  };
  // The rows go from a default cluster to ever deeper optional parts. Records such as topology,
  // okr and status appear as objects even when empty, while settings is missing until it is
  // created.
  const Case cases[] = {
      {"empty: records always written, absent pools null",
       [](OrrinKubernetesCluster&) {},
       R"({"metadata":{"creationTimestamp":null},)"
       R"("spec":{"topology":{"controlPlane":{"vmClass":"","storageClass":"","okr":{}},)"
       R"("nodePools":null},"distribution":{"fullVersion":"","version":""}},"status":{}})"},
      {"empty pool list is []",
       [](OrrinKubernetesCluster& c) {
         c.Kind = "OrrinKubernetesCluster";
         c.APIVersion = "run.orrin.halvex.com/v1alpha2";
         c.ObjectMeta.Name = "wc-1";
         // emplace makes the list present but empty, which is written as []; a list never created
         // is written as null, as in the row above.
         c.Spec.Topology.NodePools.emplace();
         c.Spec.Distribution.Version = "v1.30.1+build.1";
         c.Status.TotalWorkerReplicas = 3;
       },
       R"({"kind":"OrrinKubernetesCluster","apiVersion":"run.orrin.halvex.com/v1alpha2",)"
       R"("metadata":{"name":"wc-1","creationTimestamp":null},"spec":{"topology":{"controlPlane":)"
       R"({"vmClass":"","storageClass":"","okr":{}},"nodePools":[]},"distribution":{"fullVersion":"v1.30.1+build.1",)"
       R"("version":""}},"status":{"totalWorkerReplicas":3}})"},
      {"node pool written flat",
       [](OrrinKubernetesCluster& c) {
         // The pool's own name, labels and replicas share one object with vmClass, storageClass
         // and the other node settings. The volume's capacity is never set and is written as null,
         // not left out.
         NodePool p;
         p.Name = "np1";
         p.Labels["role"] = "w";
         p.Replicas = 2;
         p.VMClass = "small";
         p.StorageClass = "gold";
         p.OKR.Reference.emplace().Name = "v1.30.1---build.1";
         p.NodeDrainTimeout = kube::meta::Duration{"5m0s"};
         Volume vol;
         vol.Name = "data";
         vol.MountPath = "/data";
         p.Volumes.push_back(vol);
         c.Spec.Topology.NodePools.emplace().push_back(p);
         c.ObjectMeta.CreationTimestamp.value = "2026-01-02T03:04:05Z";
       },
       R"({"metadata":{"creationTimestamp":"2026-01-02T03:04:05Z"},"spec":{"topology":{"controlPlane":)"
       R"({"vmClass":"","storageClass":"","okr":{}},"nodePools":[{"name":"np1","labels":{"role":"w"},"replicas":2,)"
       R"("vmClass":"small","storageClass":"gold","volumes":[{"name":"data","mountPath":"/data","capacity":null}],)"
       R"("okr":{"reference":{"name":"v1.30.1---build.1"}},"nodeDrainTimeout":"5m0s"}]},)"
       R"("distribution":{"fullVersion":"","version":""}},"status":{}})"},
      {"settings: optional members, present empty proxy text",
       [](OrrinKubernetesCluster& c) {
         // s and n refer to values inside the optionals, so filling them changes c directly.
         auto& s = c.Spec.Settings.emplace();
         auto& n = s.Network.emplace();
         // The proxy text is set to "", so it is written; the proxy's other members are unset and
         // left out. In the same way an empty CNI record still shows its name, while an empty
         // storage record is just {}.
         n.Proxy.emplace().HttpProxy = "";
         n.CNI.emplace();
         s.Storage.emplace();
       },
       R"({"metadata":{"creationTimestamp":null},)"
       R"("spec":{"topology":{"controlPlane":{"vmClass":"","storageClass":"","okr":{}},)"
       R"("nodePools":null},"distribution":{"fullVersion":"","version":""},"settings":{"network":{"cni":{"name":""},)"
       R"("proxy":{"httpProxy":""}},"storage":{}}},"status":{}})"},
  };
  for (const Case& c : cases) {
    OrrinKubernetesCluster cl;
    c.fill(cl);
    std::string got = Encode(cl);
    EXPECT_EQ(got, c.want) << c.name;
    OrrinKubernetesCluster back;
    ASSERT_FALSE(json::Unmarshal(got, &back)) << c.name;
    EXPECT_EQ(back, cl) << c.name;
    // Encoding the decoded record must give the same text again, so the form is stable after one
    // pass.
    EXPECT_EQ(Encode(back), got) << c.name;
  }
}

// A drain time-out made without a value is the zero duration, "0s"; every
// duration is written as its own text.
TEST(ClusterJSON, DurationsWrittenAsThePlatformDoes) {
  struct Case {
    std::optional<kube::meta::Duration> drain;
    const char* want;  // the pool's end
  } cases[] = {
      {kube::meta::Duration{}, R"("okr":{},"nodeDrainTimeout":"0s"})"},
      {kube::meta::Duration{"0"}, R"("okr":{},"nodeDrainTimeout":"0s"})"},
      {kube::meta::Duration{"90s"}, R"("okr":{},"nodeDrainTimeout":"1m30s"})"},
      {std::nullopt, R"("okr":{}})"},
  };
  // Only the end of the text is compared, as the time-out is the pool's last member. "90s" is 60 +
  // 30 seconds and becomes "1m30s". With no value the member is gone and the text ends after okr.
  for (const Case& c : cases) {
    NodePool p;
    p.NodeDrainTimeout = c.drain;
    std::string got = Encode(p);
    EXPECT_TRUE(got.ends_with(c.want)) << got;
  }
}

// Durations, quantities and times read from the wire are values: each is
// written back in the platform's form, and a text that is none is refused
// with one line naming the member.
TEST(ClusterJSON, ValuesReadFromTheWire) {
  struct Case {
    const char* in;
    const char* want;  // a part of the cluster written back, or the error
    // Rows that must be accepted leave this out; a refused row sets it to false, and want is then
    // the full error message.
    bool ok = true;
  };
  // Values are normalised, not echoed: 1024Mi becomes 1Gi, -120s becomes -2m0s, and
  // 05:04:05.5+02:00 becomes 03:04:05Z, moved to UTC with its fraction dropped. Quantities may
  // come as numbers or with outer spaces, but are written as strings. "0" needs no unit, while "5"
  // is refused for lacking one. An error gives the record holding the member and the path from the
  // root; list positions are not shown, and for a quantity the path ends at capacity, without the
  // "storage" key.
  const Case cases[] = {
      {R"({"spec":{"topology":{"controlPlane":{"nodeDrainTimeout":"90s"}}}})", R"("nodeDrainTimeout":"1m30s")"},
      {R"({"spec":{"topology":{"controlPlane":{"nodeDrainTimeout":"1h"}}}})", R"("nodeDrainTimeout":"1h0m0s")"},
      {R"({"spec":{"topology":{"controlPlane":{"nodeDrainTimeout":"0"}}}})", R"("nodeDrainTimeout":"0s")"},
      {R"({"spec":{"topology":{"nodePools":[{"name":"np1","nodeDrainTimeout":"-120s"}]}}})",
       R"("nodeDrainTimeout":"-2m0s")"},
      {R"({"spec":{"topology":{"controlPlane":{"volumes":[{"capacity":{"storage":"1024Mi"}}]}}}})",
       R"("capacity":{"storage":"1Gi"})"},
      {R"({"spec":{"topology":{"controlPlane":{"volumes":[{"capacity":{"storage":5}}]}}}})",
       R"("capacity":{"storage":"5"})"},
      {R"({"spec":{"topology":{"controlPlane":{"volumes":[{"capacity":{"storage":" 5Gi "}}]}}}})",
       R"("capacity":{"storage":"5Gi"})"},
      {R"({"spec":{"topology":{"controlPlane":{"volumes":[{"capacity":{"storage":"+5"}}]}}}})",
       R"("capacity":{"storage":"5"})"},
      {R"({"metadata":{"creationTimestamp":"2026-01-02T05:04:05.5+02:00"}})",
       R"("creationTimestamp":"2026-01-02T03:04:05Z")"},
      {R"({"status":{"conditions":[{"type":"Ready","status":"True","lastTransitionTime":"2026-01-02T03:04:05Z"}]}})",
       R"("lastTransitionTime":"2026-01-02T03:04:05Z")"},
      {R"({"spec":{"topology":{"controlPlane":{"nodeDrainTimeout":""}}}})",
       "json: cannot unmarshal into record field TopologySettings.spec.topology.controlPlane.nodeDrainTimeout of type metav1.Duration: "
       R"(time: invalid duration "")",
       false},
      {R"({"spec":{"topology":{"controlPlane":{"nodeDrainTimeout":"abc"}}}})",
       "json: cannot unmarshal into record field TopologySettings.spec.topology.controlPlane.nodeDrainTimeout of type metav1.Duration: "
       R"(time: invalid duration "abc")",
       false},
      {R"({"spec":{"topology":{"controlPlane":{"nodeDrainTimeout":"5"}}}})",
       "json: cannot unmarshal into record field TopologySettings.spec.topology.controlPlane.nodeDrainTimeout of type metav1.Duration: "
       R"(time: missing unit in duration "5")",
       false},
      {R"({"spec":{"topology":{"controlPlane":{"nodeDrainTimeout":90}}}})",
       "json: cannot unmarshal into record field TopologySettings.spec.topology.controlPlane.nodeDrainTimeout of type metav1.Duration: "
       "a duration is written as a JSON string",
       false},
      {R"({"spec":{"topology":{"controlPlane":{"volumes":[{"capacity":{"storage":"abc"}}]}}}})",
       "json: cannot unmarshal into record field Volume.spec.topology.controlPlane.volumes.capacity of type metav1.Quantity: quantities must match "
       "the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'",
       false},
      {R"({"metadata":{"creationTimestamp":"yesterday"}})",
       "json: cannot unmarshal into record field ObjectMeta.metadata.creationTimestamp of type metav1.Time: "
       R"(parsing time "yesterday" as "2006-01-02T15:04:05Z07:00": cannot parse "yesterday" as "2006")",
       false},
  };
  for (const Case& c : cases) {
    OrrinKubernetesCluster cl;
    base::Error err = json::Unmarshal(c.in, &cl);
    if (!c.ok) {
      // The whole message is compared, so a change of wording in the decoder shows up here.
      EXPECT_EQ(err.Message(), c.want) << c.in;
      // After a refusal there is no meaningful record to write back.
      continue;
    }
    ASSERT_FALSE(err) << c.in << ": " << err.Message();
    std::string got = Encode(cl);
    EXPECT_NE(got.find(c.want), std::string::npos) << c.in << " wrote " << got;
    OrrinKubernetesCluster back;
    ASSERT_FALSE(json::Unmarshal(got, &back)) << got;
    // The record read from the original text must equal the one read from the normal form, so a
    // cluster given "1024Mi" equals one given "1Gi".
    EXPECT_EQ(back, cl) << got;
  }
}

TEST(ClusterJSON, ListItemsNullVersusEmpty) {
  OrrinKubernetesClusterList list;
  EXPECT_EQ(Encode(list), R"({"metadata":{},"items":null})");
  list.Items.emplace();
  EXPECT_EQ(Encode(list), R"({"metadata":{},"items":[]})");
  OrrinKubernetesClusterList back;
  // An explicit null leaves the optional without a value, so null and [] stay distinct when read
  // as well as when written.
  ASSERT_FALSE(json::Unmarshal(R"({"items":null})", &back));
  EXPECT_FALSE(back.Items.has_value());
}

// Copying a cluster must copy its map, its volume list with the optional capacity map inside, and
// its conditions. Each is changed through the copy, and the source must keep its old value.
TEST(ClusterJSON, CopiesAreIndependent) {
  OrrinKubernetesCluster a;
  a.ObjectMeta.Labels["x"] = "1";
  Volume v;
  v.Capacity.emplace()["storage"] = kube::meta::Quantity{"10Gi"};
  a.Spec.Topology.ControlPlane.Volumes.push_back(v);
  kube::meta::Condition ready;
  ready.Type = "Ready";
  ready.Status = "True";
  a.Status.Conditions.push_back(ready);
  OrrinKubernetesCluster b = a;
  b.ObjectMeta.Labels["x"] = "2";
  (*b.Spec.Topology.ControlPlane.Volumes[0].Capacity)["storage"].value = "20Gi";
  b.Status.Conditions[0].Status = "False";
  EXPECT_EQ(a.ObjectMeta.Labels["x"], "1");
  EXPECT_EQ((*a.Spec.Topology.ControlPlane.Volumes[0].Capacity)["storage"].value, "10Gi");
  EXPECT_EQ(a.Status.Conditions[0].Status, "True");
}

// Times are written whatever their key's omit mark, an unset one as null:
// the metadata's creation time is marked, the output time is not.
TEST(TimesJSON, WrittenWhateverTheMark) {
  namespace ad = ::apis::addons::v1alpha1;
  struct Case {
    const char* name;
    std::function<void(ad::AddonConfig&)> fill;
    const char* want;
  };
  // Both times are written even when unset, as null. Once set, they keep the given text, since it
  // is already in UTC with whole seconds.
  const Case cases[] = {
      {"unset times", [](ad::AddonConfig&) {},
       R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{"outputLastUpdated":null}})"},
      {"set times",
       [](ad::AddonConfig& c) {
         c.ObjectMeta.Name = "prod-1";
         c.ObjectMeta.CreationTimestamp.value = "2026-01-02T03:04:05Z";
         c.Status.OutputLastUpdated.value = "2026-01-02T03:05:00Z";
       },
       R"({"metadata":{"name":"prod-1","creationTimestamp":"2026-01-02T03:04:05Z"},"spec":{},)"
       R"("status":{"outputLastUpdated":"2026-01-02T03:05:00Z"}})"},
  };
  for (const Case& c : cases) {
    ad::AddonConfig v;
    c.fill(v);
    std::string got = Encode(v);
    EXPECT_EQ(got, c.want) << c.name;
    ad::AddonConfig back;
    ASSERT_FALSE(json::Unmarshal(got, &back)) << c.name;
    EXPECT_EQ(back, v) << c.name;
    // A list item is written the same way.
    ad::AddonConfigList list;
    list.Items.emplace().push_back(v);
    // The expected list is the object's own text placed between the list's opening and "]}", so an
    // item may neither gain nor lose a member compared with the same object written alone.
    EXPECT_EQ(Encode(list), std::string(R"({"metadata":{},"items":[)") + c.want + "]}") << c.name;
  }
}

TEST(CapabilityJSON, Golden) {
  namespace v1 = ::apis::run::v1alpha1;
  // The lists in spec and status are null when absent, and the empty account name is written.
  EXPECT_EQ(Encode(v1::Capability{}),
            R"({"metadata":{"creationTimestamp":null},)"
            R"("spec":{"serviceAccountName":"","queries":null},"status":{"results":null}})");
  v1::QueryResult found;
  found.Name = "q";
  found.Found = true;
  EXPECT_EQ(Encode(found), R"({"name":"q","found":true})");
  // "found" is written even when false, so a reader can tell a negative answer from a missing one.
  // The reason appears only when it is set, as the first result shows.
  v1::QueryResult missing;
  missing.Name = "q";
  missing.NotFoundReason = "gone";
  EXPECT_EQ(Encode(missing), R"({"name":"q","found":false,"notFoundReason":"gone"})");
  // An empty group is still written, while the members left unset beside it do not appear.
  v1::QueryGVR gvr;
  gvr.Name = "n";
  EXPECT_EQ(Encode(gvr), R"({"name":"n","group":""})");
}

}  // namespace
}  // namespace apis::run::v1alpha2
