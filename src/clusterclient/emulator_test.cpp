// Typed operations, queries and patches against the emulated supervisor
// (tests/fakes/supervisor) with its demo content.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "apis/kubernetes_v1alpha1.h"
#include "apis/run_v1alpha1.h"
#include "apis/run_v1alpha2.h"
#include "base/file.h"
#include "base/process.h"
#include "base/strings.h"
#include "capi/clusterctl_v1alpha3.h"
#include "capi/contract.h"
#include "capi/controlplane_v1beta2.h"
#include "capi/core_v1beta2.h"
#include "clusterclient/client_internal.h"
#include "k8s/core_v1.h"
#include "kube/kubeconfig.h"
#include "kube/status.h"
#include "kube/testing/emulator.h"

namespace clusterclient {
namespace {

// The demo supervisor with its controllers stepping every 20 ms.
struct Supervisor : kube::testing::EmulatedSupervisor {
  // Hides the base class's Start, so the fixture needs no arguments to get the demo content and
  // the fast controllers.
  base::Error Start() { return EmulatedSupervisor::Start("", {"--demo", "--speed", "20ms"}); }
};

// The suite shares one supervisor, while each test gets a new client and clock. Changes a test
// makes on the server stay for the tests after it, and gtest runs them in the order of definition
// unless told to shuffle. That is why the test that deletes dev-1 and legacy stands last: Queries
// expects both clusters to be there.
class OnSupervisor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sv_ = new Supervisor();
    // An Error converts to true when it holds a failure. A failed start is only remembered here,
    // and SetUp then skips the tests with this message instead of failing them.
    if (base::Error e = sv_->Start()) skip_ = e.Message();
  }
  static void TearDownTestSuite() { delete sv_; }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << "emulator unavailable: " << skip_;
    Options o;
    // The client gets the address of the fixture's clock, so its waits run on that clock and not
    // on the machine's.
    o.clock = &clock_;
    base::Result<std::shared_ptr<Client>> c = NewClient(sv_->kubeconfig(), "", o);
    ASSERT_TRUE(c.ok()) << c.error().Message();
    cc_ = *c;
  }
  // Declared before cc_ because members are destroyed in reverse order: the fixture lets go of its
  // client first, while the clock that client points to still exists.
  base::FakeClock clock_;
  std::shared_ptr<Client> cc_;
  static Supervisor* sv_;
  static std::string skip_;
};
Supervisor* OnSupervisor::sv_ = nullptr;
std::string OnSupervisor::skip_;

// The requests logged by the emulator since the log was last cleared.
std::vector<std::string> LoggedRequests(const std::string& kubeconfig, bool clear) {
  // Every failure on the way to the log returns an empty list, which looks the same as an empty
  // log. A caller should therefore compare with a list that isn't empty, as the test below does.
  base::Result<kube::Kubeconfig> cfg = kube::LoadFile(kubeconfig);
  if (!cfg.ok()) return {};
  base::Result<kube::RestConfig> rc = kube::RestConfigFor(*cfg, "");
  if (!rc.ok()) return {};
  // The log is asked for with the token of the fake-control user, which replaces whatever token
  // the current context gave. A user entry without a token yields an empty one.
  rc->bearer_token = std::string(cfg->User("fake-control")->GetString({"token"}).value_or(""));
  base::Result<std::shared_ptr<kube::RestClient>> rest = kube::RestClient::New(*rc);
  if (!rest.ok()) return {};
  std::vector<std::string> out;
  // The same path serves both uses: DELETE empties the log and GET reads it. When clearing, the
  // reply is ignored and the result is empty, so a failed clear shows up only in what a later read
  // returns.
  base::Result<json::Value> log = (*rest)->DoJSON(Background(), {.method = clear ? "DELETE" : "GET", .path = "/_fake/requests"});
  if (clear || !log.ok()) return out;
  for (const json::Value& e : (*log)["items"].items()) {
    // An entry becomes its method and path with a space between, such as "GET /version".
    out.push_back(std::string(e.GetString({"method"}).value_or("")) + " " + std::string(e.GetString({"path"}).value_or("")));
  }
  return out;
}

TEST_F(OnSupervisor, ConstructionAndListingRequests) {
  // SetUp has already built a client against this supervisor, and earlier tests have sent requests
  // too. Without clearing the log here, those would come before the ones counted below.
  LoggedRequests(sv_->kubeconfig(), true);
  Options o;
  o.clock = &clock_;
  // A second client is needed because cc_ was built before the log was cleared, so the requests of
  // its construction are no longer there to compare.
  base::Result<std::shared_ptr<Client>> c = NewClient(sv_->kubeconfig(), "", o);
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE((*c)->ListClusters("").ok());
  ASSERT_TRUE((*c)->ListClusters("team-a").ok());
  std::vector<std::string> got = LoggedRequests(sv_->kubeconfig(), false);
  // The version proves the cluster answers; discovery of the group is asked once for both lists.
  EXPECT_EQ(got, (std::vector<std::string>{"GET /version", "GET /api", "GET /apis", "GET /apis/cluster.x-k8s.io/v1beta2",
                                           "GET /apis/cluster.x-k8s.io/v1beta2/clusters",
                                           "GET /apis/cluster.x-k8s.io/v1beta2/namespaces/team-a/clusters"}));
}

TEST_F(OnSupervisor, Queries) {
  // An empty namespace lists across the whole cluster, which is why the expected names come from
  // both team-a and team-b.
  base::Result<std::vector<capi::core::v1beta2::Cluster>> all = cc_->ListClusters("");
  ASSERT_TRUE(all.ok()) << all.error().Message();
  std::vector<std::string> names;
  for (const auto& c : *all) names.push_back(c.ObjectMeta.Namespace + "/" + c.ObjectMeta.Name);
  // Sorted so that the check doesn't depend on the order in which the server lists the clusters.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"team-a/dev-1", "team-a/prod-1", "team-b/legacy", "team-b/web"}));

  // One row per yes-or-no query. An empty want_err means the query must succeed and return want;
  // with a text in want_err the query must fail with exactly that message, and want isn't looked
  // at. The two "nope" rows show the difference between the queries: IsClusterExist turns a
  // missing cluster into false, IsClusterClassBased reports it as an error.
  struct Flag {
    std::string name, ns;
    std::function<base::Result<bool>(Client&, std::string_view, std::string_view)> op;
    bool want;
    std::string want_err;
  } flags[] = {
      {"prod-1", "team-a", [](Client& c, auto n, auto s) { return c.IsClusterClassBased(n, s); }, true, ""},
      {"legacy", "team-b", [](Client& c, auto n, auto s) { return c.IsClusterClassBased(n, s); }, false, ""},
      {"prod-1", "team-a", [](Client& c, auto n, auto s) { return c.IsClusterExist(n, s); }, true, ""},
      {"nope", "team-a", [](Client& c, auto n, auto s) { return c.IsClusterExist(n, s); }, false, ""},
      {"nope", "team-a", [](Client& c, auto n, auto s) { return c.IsClusterClassBased(n, s); }, false,
       R"(clusters.cluster.x-k8s.io "nope" not found)"},
  };
  for (const Flag& f : flags) {
    base::Result<bool> got = f.op(*cc_, f.name, f.ns);
    EXPECT_EQ(got.ok() ? "" : got.error().Message(), f.want_err) << f.name;
    // The value may be read only from a successful result, so the rows that expect an error stop
    // at the message.
    if (got.ok()) {
      EXPECT_EQ(*got, f.want) << f.name;
    }
  }

  // The fallback given to value_or differs from the expected value in these checks, so a query
  // that fails can't pass as a right answer.
  EXPECT_EQ(cc_->GetCurrentNamespace().value_or(""), "default");
  EXPECT_EQ(cc_->GetCurrentKubeContext().value_or(""), "supervisor");
  // An empty context name stands for the current context of the kubeconfig.
  EXPECT_EQ(cc_->GetCurrentClusterName("").value_or(""), "supervisor");
  EXPECT_EQ(cc_->IsCoralloRegionalCluster().value_or(false), true);
  // The group is compared without regard to ASCII case, the resource name exactly.
  // "Cluster.X-K8s.io" therefore matches here, while "Clusters" in the next check doesn't.
  EXPECT_EQ(cc_->VerifyExistenceOfCRD("clusters", "Cluster.X-K8s.io").value_or(false), true);
  // The fallback is true here because false is the expected answer; with false, an error would
  // pass unnoticed.
  EXPECT_EQ(cc_->VerifyExistenceOfCRD("Clusters", "cluster.x-k8s.io").value_or(true), false);
  EXPECT_TRUE(base::HasPrefix(cc_->GetKubernetesVersion().value_or(""), "v1."));

  // The argument is a plain text prefix of the object name, not a version range: "v1.3" matches
  // both v1.30.1 and v1.31.0, but would not match a name starting with v1.29.
  base::Result<std::vector<apis::kubernetes::v1alpha1::KubernetesRelease>> krs = cc_->GetKubernetesReleases("v1.3");
  ASSERT_TRUE(krs.ok()) << krs.error().Message();
  std::vector<std::string> kr_names;
  for (const auto& kr : *krs) kr_names.push_back(kr.ObjectMeta.Name);
  EXPECT_EQ(kr_names, (std::vector<std::string>{"v1.30.1---build.1", "v1.31.0---build.1"}));

  base::Result<capi::controlplane::v1beta2::KubeadmControlPlane> kcp = cc_->GetKCPObjectForCluster("prod-1", "team-a");
  ASSERT_TRUE(kcp.ok()) << kcp.error().Message();
  EXPECT_EQ(kcp->Spec.Replicas.value_or(0), 3);
  base::Result<MachineObjects> machines = cc_->GetMachineObjectsForCluster("prod-1", "team-a");
  ASSERT_TRUE(machines.ok());
  EXPECT_EQ(machines->ControlPlane.size(), 3u);
  // The three workers are spread over the two MachineDeployments checked below, so the counts of
  // machines and deployments differ on purpose.
  EXPECT_EQ(machines->Workers.size(), 3u);
  base::Result<std::vector<capi::core::v1beta2::MachineDeployment>> mds = cc_->GetMDObjectForCluster("prod-1", "team-a");
  ASSERT_TRUE(mds.ok()) << mds.error().Message();
  EXPECT_EQ(mds->size(), 2u);
  // This query returns a record, not a Result, and carries its failure inside as RetrievalError.
  // That field has to be checked before the objects in the record are used.
  ClusterStatusInfo info = cc_->GetClusterStatusInfo("prod-1", "team-a", nullptr);
  EXPECT_FALSE(info.RetrievalError) << info.RetrievalError.Message();
  EXPECT_EQ(info.ClusterObject->ObjectMeta.Name, "prod-1");
  EXPECT_FALSE(cc_->WaitForClusterReady("prod-1", "team-a", true));

  // Without poll options GetSecretValue fills in its own. The cluster name leads to the secret
  // prod-1-kubeconfig and its key "value"; the check after it reads the same secret under a key it
  // lacks.
  base::Result<std::string> kc = cc_->GetKubeConfigForCluster("prod-1", "team-a", std::nullopt);
  ASSERT_TRUE(kc.ok()) << kc.error().Message();
  EXPECT_TRUE(base::Contains(*kc, "prod-1-admin@prod-1"));
  EXPECT_EQ(cc_->GetSecretValue("prod-1-kubeconfig", "nokey", "team-a", std::nullopt).error().Message(),
            "Unable to obtain nokey field from secret's data");

  // The cluster legacy lives in team-b. The empty namespace falls back to the kubeconfig's current
  // one, "default", so the lookup fails and the message shows which namespace was used.
  base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> okc = cc_->GetCoralloClusterObject("legacy", "");
  ASSERT_FALSE(okc.ok());
  EXPECT_EQ(okc.error().Message(),
            R"(failed to get OKC object in namespace: 'default': orrinkubernetesclusters.run.orrin.halvex.com "legacy" not found)");
}

TEST_F(OnSupervisor, ContractVersionedReferences) {
  // The label ties the contract version v1beta2 to the versions v1alpha1 and v1beta1, joined by an
  // underscore. The lookup below must choose v1beta1 from that list.
  json::Value crd = json::Parse(R"({"apiVersion":"apiextensions.k8s.io/v1","kind":"CustomResourceDefinition",
    "metadata":{"name":"widgets.infra.example.com","labels":{"cluster.x-k8s.io/v1beta2":"v1alpha1_v1beta1"}},
    "spec":{"group":"infra.example.com","scope":"Namespaced","names":{"kind":"Widget","plural":"widgets"},
            "versions":[{"name":"v1alpha1","served":true,"storage":false},{"name":"v1beta1","served":true,"storage":true}]}})")
                       .value();
  // The definition has to exist before the widget does, since the server can't accept an object of
  // a kind it doesn't know. Definitions are cluster-scoped, hence the empty namespace.
  ASSERT_FALSE(cc_->CreateResource(crd, "widgets.infra.example.com", ""));
  // Created at v1alpha1 on purpose. Reading it back at v1beta1 then proves that the version came
  // from the definition's label and not from the request that made the object.
  json::Value widget = json::Parse(R"({"apiVersion":"infra.example.com/v1alpha1","kind":"Widget",
    "metadata":{"name":"w1","namespace":"default"}})").value();
  ASSERT_FALSE(cc_->CreateResource(widget, "w1", "default"));

  kube::Client& kc = cc_->GetClientSet()->Kube();
  // This kind of reference names group, kind and name but no version, so the version has to be
  // found on the server. The namespace is passed separately.
  capi::core::v1beta2::ContractVersionedObjectReference ref;
  ref.APIGroup = "infra.example.com";
  ref.Kind = "Widget";
  ref.Name = "w1";
  base::Result<json::Value> got = capi::GetObjectFromContractVersionedRef(Background(), kc, ref, "default");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->GetString({"apiVersion"}), "infra.example.com/v1beta1");

  // A kind served without a definition takes the group's preferred version.
  EXPECT_EQ(capi::GetContractAPIVersion(Background(), kc, "infrastructure.cluster.x-k8s.io", "PelloraCluster").value_or(""),
            "infrastructure.cluster.x-k8s.io/v1beta1");
}

TEST_F(OnSupervisor, ApplyThroughTheRealKubectl) {
  // Apply runs the kubectl found on the PATH, so a machine without it skips the test.
  if (!base::LookPath("kubectl").ok()) GTEST_SKIP() << "no kubectl on this machine";
  ASSERT_FALSE(cc_->Apply(R"(apiVersion: v1
kind: ConfigMap
metadata:
  name: applied
  namespace: team-a
data:
  k: v
)"));
  // Read back through the client rather than trusting kubectl's success, to show that the object
  // reached the server with its data.
  k8s::core::v1::ConfigMap cm;
  ASSERT_FALSE(cc_->GetResource(cm, "applied", "team-a", nullptr, std::nullopt));
  EXPECT_EQ(cm.Data["k"], "v");

  // The server's refusal comes back with kubectl's output.
  base::Error bad = cc_->Apply("apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: x\n  namespace: gone-ns\n");
  // The prefix comes from the client and the namespace from kubectl's output, so both checks
  // together show that neither part is lost.
  EXPECT_TRUE(base::HasPrefix(bad.Message(), "kubectl apply failed, output: ")) << bad.Message();
  EXPECT_TRUE(base::Contains(bad.Message(), "gone-ns")) << bad.Message();
}

// The object as applied, without what the server gives each object of its own.
json::Value Applied(const json::Value& obj) {
  // Works on a copy, so the caller can still look at the whole object afterwards.
  json::Value out = obj;
  // The name goes too, because the two compared objects are called by-kubectl and by-us.
  for (std::string_view k : {"name", "uid", "resourceVersion", "creationTimestamp"}) out["metadata"].Erase(k);
  if (json::Value* owners = out.Find({"metadata", "managedFields"})) {
    // Only the time is dropped from an entry. The manager, the operation and the owned fields
    // stay, and they are what the comparison is about.
    for (json::Value& e : owners->items()) e.Erase("time");
  }
  return out;
}

// Server-side apply through the typed client leaves on the server what real
// kubectl's leaves: the first apply creates, a later one updates and gives up
// what it no longer sends; another applier meets a conflict unless it forces.
TEST_F(OnSupervisor, ServerSideApplyMatchesKubectl) {
  if (!base::LookPath("kubectl").ok()) GTEST_SKIP() << "no kubectl on this machine";
  std::shared_ptr<CrtClient> crt = cc_->GetClientSet();
  const std::string manifest = sv_->dir() + "/applied.yaml";
  // The first step sends a=1 and b=2. The second sends only a=3, so the same manager changes a and
  // gives up b, which the server then removes.
  const char* steps[] = {R"({"a":"1","b":"2"})", R"({"a":"3"})"};
  for (const char* data : steps) {
    SCOPED_TRACE(data);
    // JSON is also valid YAML, so the same text can stand in the manifest for kubectl and be
    // parsed below for the typed client.
    ASSERT_FALSE(base::WriteFile(manifest, base::Sprintf(
        "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: by-kubectl\n  namespace: team-a\n"
        "  labels: {app: web}\ndata: %s\n", data), 0600));
    base::Result<base::ProcessResult> run = base::Run(
        {.program = "kubectl", .args = {"--kubeconfig", sv_->kubeconfig(), "apply", "--server-side", "-f", manifest}});
    // Two checks are needed: the Result tells whether the program could be run, and Err() whether
    // the run itself failed, in which case its output explains why.
    ASSERT_TRUE(run.ok()) << run.error().Message();
    ASSERT_FALSE(run->Err()) << run->out << run->err;

    // Built anew in each step because Apply writes the server's answer into it. A record kept from
    // the first step would still hold b and send it again.
    k8s::core::v1::ConfigMap cm;
    cm.ObjectMeta.Name = "by-us";
    cm.ObjectMeta.Namespace = "team-a";
    cm.ObjectMeta.Labels["app"] = "web";
    auto parsed = json::Parse(data);
    ASSERT_TRUE(parsed.ok());
    for (const json::Member& m : parsed->members()) cm.Data[std::string(m.key())] = std::string(m.value.string_value());
    // The manager has to be "kubectl", the name real kubectl uses by default for server-side
    // apply, or the managedFields of the two objects would differ.
    ASSERT_FALSE(crt->Apply(Background(), cm, {.FieldManager = "kubectl"}));
    EXPECT_FALSE(cm.ObjectMeta.UID.empty());  // the server's answer, decoded back

    // Read as plain JSON, so that fields the typed record doesn't know are compared as well.
    // apiVersion and kind must be set first, since a bare JSON value has no type that tells what
    // to fetch.
    json::Value theirs = json::Value::Object(), ours = json::Value::Object();
    for (auto [name, into] : {std::pair{"by-kubectl", &theirs}, std::pair{"by-us", &ours}}) {
      into->Set("apiVersion", "v1");
      into->Set("kind", "ConfigMap");
      ASSERT_FALSE(cc_->GetResource(*into, name, "team-a", nullptr, std::nullopt));
    }
    EXPECT_EQ(Applied(ours).ToString(), Applied(theirs).ToString());
    // Applied passes over missing managedFields, so two objects without any would compare equal.
    // This check rules that out.
    ASSERT_NE(ours.Find({"metadata", "managedFields"}), nullptr);
  }

  // Carries no labels and claims only data.a, which the manager "kubectl" set to 3 in the last
  // step. The different value is what causes the conflict.
  k8s::core::v1::ConfigMap other;
  other.ObjectMeta.Name = "by-us";
  other.ObjectMeta.Namespace = "team-a";
  other.Data["a"] = "other";
  base::Error conflict = crt->Apply(Background(), other, {.FieldManager = "other"});
  EXPECT_TRUE(kube::IsConflict(conflict)) << conflict.Message();
  EXPECT_TRUE(base::Contains(conflict.Message(), R"(conflict with "kubectl": .data.a)")) << conflict.Message();
  // Force moves the ownership of data.a to the new manager. The label was not part of this
  // request, so it stays as it was.
  ASSERT_FALSE(crt->Apply(Background(), other, {.FieldManager = "other", .Force = true}));
  EXPECT_EQ(other.Data["a"], "other");
  EXPECT_EQ(other.ObjectMeta.Labels["app"], "web");  // still kubectl's
  // No default manager name is filled in: leaving it out gets the request refused.
  base::Error unnamed = crt->Apply(Background(), other, {});
  EXPECT_TRUE(base::Contains(unnamed.Message(), "fieldManager: Required value")) << unnamed.Message();
}

TEST_F(OnSupervisor, PackageWaitsShareOneClient) {
  struct Case {
    std::string name, ns;
  } cases[] = {{"prod-1-dorv-controller", "team-a"}, {"dev-1-dorv-controller", "team-a"}, {"web-dorv-controller", "team-b"}};
  // Sized before the threads start, so each thread writes its own element and the vector never
  // moves. No lock is needed.
  std::vector<base::Error> errs(std::size(cases));
  std::vector<std::thread> tasks;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    tasks.emplace_back([&, i] { errs[i] = cc_->WaitForPackageInstall(cases[i].name, cases[i].ns, 30 * base::Second); });
  }
  for (std::thread& t : tasks) t.join();
  for (size_t i = 0; i < errs.size(); ++i) EXPECT_FALSE(errs[i]) << cases[i].name << ": " << errs[i].Message();

  // When the package never appears, the caller gets the server's "not found" and not a bare
  // time-out, so it can tell a missing package from a slow one.
  base::Error absent = cc_->WaitForPackageInstall("absent", "team-a", 20 * base::Second);
  EXPECT_TRUE(kube::IsNotFound(absent)) << absent.Message();
}

TEST_F(OnSupervisor, WritesKeepWhatTheRecordsDoNotDescribe) {
  // The merge patch adds spec.x-extra, a field outside the typed Cluster record. The typed update
  // below must not drop it.
  ASSERT_FALSE(cc_->PatchClusterObject("web", "team-b", R"({"metadata":{"annotations":{"a":"1"}},"spec":{"x-extra":{"k":1}}})"));
  capi::core::v1beta2::Cluster cl;
  // The emulator's controllers write the Cluster's status meanwhile, so a
  // write may meet a newer version: read again and retry, as callers do.
  base::Error written;
  // Only a conflict leads to another round; success or a different error leaves the loop at once.
  // After ten conflicts the last one is still in written and fails the check below.
  for (int attempt = 0; attempt < 10; attempt++) {
    ASSERT_FALSE(cc_->GetResource(cl, "web", "team-b", nullptr, std::nullopt));
    EXPECT_EQ(cl.ObjectMeta.Annotations["a"], "1");
    // Set again in each round, because the read just before it has filled the record from the
    // server.
    cl.ObjectMeta.Labels["seen"] = "yes";
    written = cc_->UpdateResource(cl, "web", "team-b");
    if (!kube::IsConflict(written)) break;
  }
  ASSERT_FALSE(written) << written.Message();
  json::Value raw = json::Value::Object();
  raw.Set("apiVersion", "cluster.x-k8s.io/v1beta2");
  raw.Set("kind", "Cluster");
  ASSERT_FALSE(cc_->GetResource(raw, "web", "team-b", nullptr, std::nullopt));
  // The update was sent from the typed record, so finding k still at 1 shows that the unknown
  // field survived the round trip.
  EXPECT_EQ(raw.GetInt64({"spec", "x-extra", "k"}), 1);
  EXPECT_EQ(raw.GetString({"metadata", "labels", "seen"}), "yes");
  EXPECT_TRUE(raw.Find({"spec", "topology", "workers"}) != nullptr);

  // A stale write is refused, with the operation's context.
  cl.ObjectMeta.ResourceVersion = "1";
  base::Error stale = cc_->UpdateResource(cl, "web", "team-b");
  EXPECT_TRUE(kube::IsConflict(stale)) << stale.Message();
  EXPECT_TRUE(base::HasPrefix(stale.Message(), R"(error while updating object for {"Cluster" "cluster.x-k8s.io/v1beta2"} team-b/web: )"))
      << stale.Message();

  k8s::core::v1::ConfigMap cm;
  cm.ObjectMeta.Name = "cm";
  cm.ObjectMeta.Namespace = "team-b";
  cm.Data["k"] = "v";
  ASSERT_FALSE(cc_->CreateResource(cm, "cm", "team-b"));
  // The answer carries the server's creation time.
  EXPECT_FALSE(cm.ObjectMeta.CreationTimestamp.value.empty());
  base::Error again = cc_->CreateResource(cm, "cm", "team-b");
  EXPECT_TRUE(kube::IsAlreadyExists(again)) << again.Message();
  EXPECT_TRUE(base::HasPrefix(again.Message(), R"(error while creating object for {"ConfigMap" "v1"} team-b/cm: )"));
  ASSERT_FALSE(cc_->DeleteResource(cm));
  // No error means the object was gone within the time allowed, since deleting and disappearing
  // are separate steps on the server.
  EXPECT_FALSE(cc_->WaitForResourceDeletion(cm, "cm", "team-b", nullptr, PollOptions{base::Second, 5 * base::Second}));
}

TEST_F(OnSupervisor, SupervisorClusterPatchesAndReleases) {
  ASSERT_FALSE(cc_->ScaleCoralloClusterControlPlane("legacy", "team-b", 2));
  // The version is turned into an object name: 1.31.0+build.1 becomes v1.31.0---build.1, which the
  // checks below expect in the control plane and in the first node pool.
  ASSERT_FALSE(cc_->PatchK8SVersionToCoralloCluster("legacy", "team-b", "1.31.0+build.1"));
  base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> okc = cc_->GetCoralloClusterObject("legacy", "team-b");
  ASSERT_TRUE(okc.ok()) << okc.error().Message();
  EXPECT_EQ(okc->Spec.Topology.ControlPlane.Replicas.value_or(0), 2);
  EXPECT_EQ(okc->Spec.Topology.ControlPlane.OKR.Reference->Name, "v1.31.0---build.1");
  EXPECT_EQ((*okc->Spec.Topology.NodePools)[0].OKR.Reference->Name, "v1.31.0---build.1");

  apis::run::v1alpha1::OrrinKubernetesRelease okr;
  ASSERT_FALSE(cc_->DeactivateOrrinKubernetesReleases("v1.29.4---build.2"));
  ASSERT_FALSE(cc_->GetResource(okr, "v1.29.4---build.2", "x", nullptr, std::nullopt));
  // The presence of the label is the mark; its value is an empty text. Activating has to remove
  // the key, not set it to something else.
  EXPECT_TRUE(okr.ObjectMeta.Labels.contains("inactive"));
  ASSERT_FALSE(cc_->ActivateOrrinKubernetesReleases("v1.29.4---build.2"));
  ASSERT_FALSE(cc_->GetResource(okr, "v1.29.4---build.2", "x", nullptr, std::nullopt));
  EXPECT_FALSE(okr.ObjectMeta.Labels.contains("inactive"));

  // Only the first missing provider is named, in the fixed order of the list in queries.cpp.
  EXPECT_EQ(cc_->IsRegionalCluster().Message(), "not a valid management cluster, missing provider: CoreProvider");
  // BootstrapProvider is left out although it comes between these two in the required order, so it
  // must be the next one reported, ahead of the equally missing ControlPlaneProvider.
  for (const char* type : {"CoreProvider", "InfrastructureProvider"}) {
    capi::clusterctl::v1alpha3::Provider p;
    // Kubernetes object names must be lower case, so CoreProvider is stored as coreprovider. Type
    // keeps its capitals because it is compared exactly.
    p.ObjectMeta.Name = base::ToLowerASCII(type);
    p.ObjectMeta.Namespace = "default";
    p.Type = type;
    ASSERT_FALSE(cc_->CreateResource(p, p.ObjectMeta.Name, "default"));
  }
  EXPECT_EQ(cc_->IsRegionalCluster().Message(), "not a valid management cluster, missing provider: BootstrapProvider");

  // A ClusterClass-based cluster is deleted through its Cluster, the other kind through its own object.
  ASSERT_FALSE(cc_->DeleteCluster("dev-1", "team-a"));
  capi::core::v1beta2::Cluster dev;
  base::Error gone = cc_->GetResource(dev, "dev-1", "team-a", nullptr, std::nullopt);
  // Deletion may have finished or still be under way, so a missing object and one with a deletion
  // time both count.
  EXPECT_TRUE(kube::IsNotFound(gone) || dev.ObjectMeta.DeletionTimestamp.has_value());
  ASSERT_FALSE(cc_->DeleteCluster("legacy", "team-b"));
  // The kind of cluster is determined before anything is deleted, so an unknown name fails at that
  // step.
  EXPECT_EQ(cc_->DeleteCluster("nope", "team-b").Message(),
            R"(unable to determine cluster type: clusters.cluster.x-k8s.io "nope" not found)");
}

}  // namespace
}  // namespace clusterclient
