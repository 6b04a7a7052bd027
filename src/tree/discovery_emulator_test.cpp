// The discovery through the real Kubernetes client, against the emulated
// supervisor (tests/fakes/supervisor) seeded with one cluster.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/file.h"
#include "kube/client.h"
#include "kube/kubeconfig.h"
#include "kube/testing/emulator.h"
#include "tree/discovery.h"


namespace tree {
namespace {

const base::Context& Bg() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// Holds the emulator and two clients of it: one for the discovery, one with the control token for
// seeding. Both pointers are null until Start() has returned without an error, so Control() and
// client() may be called only after that.
class Supervisor {
 public:
  // The steps depend on each other: the kubeconfig path is asked of the emulator after it has
  // started, and both clients are made from that file. The macros return at the first failure.
  base::Error Start() {
    BASE_RETURN_IF_ERROR(emu_.Start("", {"--no-controllers"}));
    BASE_ASSIGN_OR_RETURN(kube::Kubeconfig cfg, kube::LoadFile(emu_.kubeconfig()));
    // Checked up front because the token lookup below dereferences this same user.
    if (cfg.User("fake-control") == nullptr) return base::Error("the emulator's kubeconfig has no control user");
    BASE_ASSIGN_OR_RETURN(kube::RestConfig rc_admin, kube::RestConfigFor(cfg, "supervisor"));
    BASE_ASSIGN_OR_RETURN(client_, kube::Client::New(rc_admin));
    // A copy, so the connection settings stay those of the admin configuration and just the bearer
    // token differs.
    kube::RestConfig control = rc_admin;
    control.bearer_token = std::string(cfg.User("fake-control")->GetString({"token"}).value_or(""));
    BASE_ASSIGN_OR_RETURN(control_, kube::RestClient::New(control));
    return {};
  }

  // Posts to a path below /_fake/, so "objects" goes to /_fake/objects. The response body is
  // dropped and the error alone is returned; an unset error tests as false, hence the ASSERT_FALSE
  // around the calls.
  base::Error Control(std::string path, const json::Value& body) {
    return control_->DoJSON(Bg(), {.method = "POST", .path = "/_fake/" + path, .body = body.ToString()}).error();
  }

  kube::Client& client() { return *client_; }

 private:
  // Being declared first, it is destroyed last: both clients are released before the emulator they
  // talk to.
  kube::testing::EmulatedSupervisor emu_;
  std::shared_ptr<kube::Client> client_;
  std::shared_ptr<kube::RestClient> control_;
};

// For literals known to be valid JSON; the result is unwrapped without looking at an error.
json::Value Parse(std::string_view s) { return *json::Parse(s); }

// One cluster: infrastructure, a control plane with one machine (and its
// infrastructure and bootstrap objects), a deployment with two machines.
const char* kObjects = R"([
  {"apiVersion":"v1","kind":"Namespace","metadata":{"name":"team-a"}},
  {"apiVersion":"apiextensions.k8s.io/v1","kind":"CustomResourceDefinition",
   "metadata":{"name":"pelloraclusters.infrastructure.cluster.x-k8s.io","labels":{"cluster.x-k8s.io/v1beta1":"v1beta1"}}},
  {"apiVersion":"apiextensions.k8s.io/v1","kind":"CustomResourceDefinition",
   "metadata":{"name":"pelloramachines.infrastructure.cluster.x-k8s.io","labels":{"cluster.x-k8s.io/v1beta1":"v1beta1"}}},
  {"apiVersion":"apiextensions.k8s.io/v1","kind":"CustomResourceDefinition",
   "metadata":{"name":"kubeadmcontrolplanes.controlplane.cluster.x-k8s.io","labels":{"cluster.x-k8s.io/v1beta2":"v1beta1_v1beta2"}}},
  {"apiVersion":"apiextensions.k8s.io/v1","kind":"CustomResourceDefinition",
   "metadata":{"name":"kubeadmconfigs.bootstrap.cluster.x-k8s.io","labels":{"cluster.x-k8s.io/v1beta2":"v1beta2"}}},
  {"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster","metadata":{"name":"prod-1","namespace":"team-a"},
   "spec":{"infrastructureRef":{"apiGroup":"infrastructure.cluster.x-k8s.io","kind":"PelloraCluster","name":"prod-1"},
           "controlPlaneRef":{"apiGroup":"controlplane.cluster.x-k8s.io","kind":"KubeadmControlPlane","name":"prod-1-cp"}},
   "status":{"conditions":[{"type":"Ready","status":"True","reason":"Ready","lastTransitionTime":"2024-01-01T00:00:00Z"}]}},
  {"apiVersion":"infrastructure.cluster.x-k8s.io/v1beta1","kind":"PelloraCluster","metadata":{"name":"prod-1","namespace":"team-a"},
   "status":{"conditions":[{"type":"Ready","status":"True","lastTransitionTime":"2024-01-01T00:00:00Z"}]}},
  {"apiVersion":"controlplane.cluster.x-k8s.io/v1beta2","kind":"KubeadmControlPlane","metadata":{"name":"prod-1-cp","namespace":"team-a"}},
  {"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Machine","metadata":{"name":"prod-1-cp-a","namespace":"team-a",
    "labels":{"cluster.x-k8s.io/cluster-name":"prod-1","cluster.x-k8s.io/control-plane":""}},
   "spec":{"infrastructureRef":{"apiGroup":"infrastructure.cluster.x-k8s.io","kind":"PelloraMachine","name":"prod-1-cp-a"},
           "bootstrap":{"configRef":{"apiGroup":"bootstrap.cluster.x-k8s.io","kind":"KubeadmConfig","name":"prod-1-cp-a"}}}},
  {"apiVersion":"infrastructure.cluster.x-k8s.io/v1beta1","kind":"PelloraMachine","metadata":{"name":"prod-1-cp-a","namespace":"team-a"},
   "status":{"conditions":[{"type":"Ready","status":"False","reason":"Booting","lastTransitionTime":"2024-01-01T00:00:00Z"}]}},
  {"apiVersion":"bootstrap.cluster.x-k8s.io/v1beta2","kind":"KubeadmConfig","metadata":{"name":"prod-1-cp-a","namespace":"team-a"},
   "status":{"conditions":[{"type":"Ready","status":"False","reason":"Waiting","lastTransitionTime":"2024-01-01T00:00:00Z"}]}},
  {"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"MachineDeployment","metadata":{"name":"prod-1-md","namespace":"team-a",
    "labels":{"cluster.x-k8s.io/cluster-name":"prod-1"}}},
  {"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"MachineSet","metadata":{"name":"prod-1-ms","namespace":"team-a",
    "labels":{"cluster.x-k8s.io/cluster-name":"prod-1"},
    "ownerReferences":[{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"MachineDeployment","name":"prod-1-md","uid":"x","controller":true}]}},
  {"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Machine","metadata":{"name":"prod-1-w-1","namespace":"team-a",
    "labels":{"cluster.x-k8s.io/cluster-name":"prod-1"},
    "ownerReferences":[{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"MachineSet","name":"prod-1-ms","uid":"y","controller":true}]},
   "status":{"conditions":[{"type":"Ready","status":"True","reason":"Ready","lastTransitionTime":"2024-01-01T00:00:00Z"}]}},
  {"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Machine","metadata":{"name":"prod-1-w-2","namespace":"team-a",
    "labels":{"cluster.x-k8s.io/cluster-name":"prod-1"},
    "ownerReferences":[{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"MachineSet","name":"prod-1-ms","uid":"y","controller":true}]},
   "status":{"conditions":[{"type":"Ready","status":"True","reason":"Ready","lastTransitionTime":"2024-01-01T00:00:00Z"}]}},
  {"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Machine","metadata":{"name":"other-cluster-m","namespace":"team-a",
    "labels":{"cluster.x-k8s.io/cluster-name":"dev-1"}}}
])";

// Lists the direct children of the node with this UID. Sorting makes the comparison independent of
// the order in which the tree holds siblings.
std::vector<std::string> Names(const ObjectTree& t, std::string_view uid) {
  std::vector<std::string> out;
  for (const ObjectPtr& c : t.GetObjectsByParent(uid)) out.push_back(std::string(c->Kind()) + "/" + std::string(c->Name()));
  std::sort(out.begin(), out.end());
  return out;
}

// Gives the first direct child of the kind, without searching deeper, or null when there is none.
ObjectPtr Find(const ObjectTree& t, std::string_view uid, std::string_view kind) {
  for (const ObjectPtr& c : t.GetObjectsByParent(uid)) {
    if (c->Kind() == kind) return c;
  }
  return nullptr;
}

// One seeded emulator serves both cases, since the discovery changes nothing on the server. Each
// step down the tree starts from the node found before it.
TEST(DiscoveryEmulator, ReadsTheClusterThroughTheClient) {
  Supervisor s;
  ASSERT_FALSE(s.Start()) << "emulator";
  // Discovery fails as a whole if MachinePools cannot be listed, and the seed holds none. The kind
  // is therefore registered separately, so that the list request can succeed with no items.
  ASSERT_FALSE(s.Control("resources", Parse(R"({"group":"cluster.x-k8s.io","versions":["v1beta2","v1beta1"],
                                               "kind":"MachinePool","namespaced":true,"status":true})")));
  ASSERT_FALSE(s.Control("objects", Parse(kObjects)));

  struct Case {
    std::string name;
    bool grouping;
    std::vector<std::string> md_children;
  };
  // Both workers report the same Ready condition, so grouping can fold them into one node. The
  // grouped row stops at the slash because the group's name is cut off before the comparison.
  const Case cases[] = {
      {"every machine", false, {"Machine/prod-1-w-1", "Machine/prod-1-w-2"}},
      {"grouped", true, {"MachineGroup/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiscoverOptions o;
    o.Grouping = c.grouping;
    auto t = Discovery(Bg(), s.client(), "team-a", "prod-1", o);
    ASSERT_TRUE(t.ok()) << t.error().Message();
    ObjectPtr root = t->GetRoot();
    // WorkerGroup/Workers is not among the seeded objects: the discovery adds it to hold the
    // worker nodes.
    EXPECT_EQ(Names(*t, root->UID()), (std::vector<std::string>{"KubeadmControlPlane/prod-1-cp",
                                                                 "PelloraCluster/prod-1", "WorkerGroup/Workers"}));
    // The definition's label value is v1beta1_v1beta2, two versions joined by an underscore, and
    // the object is seeded at v1beta2.
    ObjectPtr cp = Find(*t, root->UID(), "KubeadmControlPlane");
    ASSERT_TRUE(cp);
    // Read at the newest version its contract label names.
    EXPECT_EQ(cp->APIVersion(), "controlplane.cluster.x-k8s.io/v1beta2");
    // The seeded control-plane Machine has no owner reference; its control-plane label is what
    // places it here.
    ObjectPtr m = Find(*t, cp->UID(), "Machine");
    ASSERT_TRUE(m);
    EXPECT_EQ(Names(*t, m->UID()),
              (std::vector<std::string>{"KubeadmConfig/prod-1-cp-a", "PelloraMachine/prod-1-cp-a"}));
    ObjectPtr workers = Find(*t, root->UID(), "WorkerGroup");
    ASSERT_TRUE(workers);
    ObjectPtr md = Find(*t, workers->UID(), "MachineDeployment");
    ASSERT_TRUE(md);
    // The worker Machines are owned by MachineSet prod-1-ms, which prod-1-md controls. The set
    // gets no node with these options, so its machines hang directly below the deployment.
    std::vector<std::string> kids = Names(*t, md->UID());
    if (c.grouping) {
      ASSERT_EQ(kids.size(), 1u);
      // Keeps the kind and the slash, 13 characters of "MachineGroup/...", so the test does not
      // depend on the name the group gets.
      kids[0] = kids[0].substr(0, kids[0].find('/') + 1);
      EXPECT_EQ(GetGroupItems(t->GetObjectsByParent(md->UID())[0].get()), "prod-1-w-1, prod-1-w-2");
    }
    EXPECT_EQ(kids, c.md_children);
  }

  // The error text carries the resource as plural.group and the name in quotes, unlike the fake
  // reader's text in discovery_test.cpp, which names the kind.
  auto missing = Discovery(Bg(), s.client(), "team-a", "nope", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "clusters.cluster.x-k8s.io \"nope\" not found");
}

}  // namespace
}  // namespace tree
