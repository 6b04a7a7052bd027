/*
 * Runs the zelctl facade's command flows against fakes and checks the calls, messages and
 * questions that come out. Fixture builds a Facade over FakeOps, which writes each request it
 * records as a line of text, and feeds scripted answers in place of standard input. A test sets
 * the errors, rows or capacity verdict that FakeOps is to return, calls one flow, then compares
 * the recorded lines and the returned error. One test uses the real operations client over a fake
 * cluster factory, to watch how long supervisor clients live. Log file, channel, quiet mode and
 * audit log belong to the process, so tests that set them must reset them before their folders or
 * buffers go away.
 */
#include "zel/zelctl/zelctl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>

#include "auth/cluster_info.h"
#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "kube/status.h"
#include "log/log.h"
#include "tree/tree.h"
#include "zel/client/testing/fake_cluster_client.h"
#include "zel/client/testing/test_env.h"
#include "zel/zelctl/facade.h"

namespace zelctl {
namespace {

using client::testing::ScopedEnv;
using client::testing::TempDir;

// The operations client, recording what the facade asks of it.
class FakeOps final : public client::Client {
 public:
  // Requests in the order they arrive, as text such as "delete team-a/wc-1". Tests compare these
  // strings exactly, so changing the format of an override below means changing the expected
  // strings too.
  std::vector<std::string> calls;
  std::vector<client::ClusterInfo> rows;
  // An empty error means success. A test sets one to make the matching call fail; the call is
  // recorded first, so a failed request still shows in `calls`.
  base::Error listErr, regionErr, deleteErr;
  // Steers DeleteCluster through three outcomes: false leads to one question, true to two, and an
  // error either ends the flow as a success (not found) or is returned as a failure.
  base::Result<bool> annotation = false;
  std::pair<std::string, std::string> creds{"wc-1-admin@wc-1", ""};
  // Starts at 30 seconds, a value the flows under test never choose themselves, so finding it
  // again after a flow proves that the time-out was put back.
  base::Duration timeout = 30 * base::Second;

  base::Error ActivateOrrinKubernetesReleases(const std::string&) override { return {}; }
  // Only stores the value. CreateCluster and UpgradeCluster copy it while they run, since by the
  // time the flow returns the facade has already restored the old one.
  void ConfigureTimeout(base::Duration t) override { timeout = t; }
  base::Error DeactivateOrrinKubernetesReleases(const std::string&) override { return {}; }
  base::Error DeleteWorkloadCluster(const client::DeleteWorkloadClusterOptions& o) override {
    calls.push_back("delete " + o.Namespace + "/" + o.ClusterName);
    return deleteErr;
  }
  // Answers with a non-null tree and a present Cluster but leaves the rest of the answer at its
  // defaults. That is enough to tell a described cluster from the facade's empty result, which has
  // neither.
  base::Result<client::DescribeClusterAnswer> DescribeCluster(const std::string& name, const std::string& ns,
                                                              const std::string&, bool, bool, bool) override {
    calls.push_back("describe " + ns + "/" + name);
    client::DescribeClusterAnswer a;
    a.Objs = std::make_shared<tree::ObjectTree>();
    a.Cluster = json::Value::Object();
    return a;
  }
  base::Result<client::ClusterGravotelInfo> GetClusterGravotelInfo(const std::string& name,
                                                                   const std::string& ns) override {
    calls.push_back("gravotel " + ns + "/" + name);
    return client::ClusterGravotelInfo{};
  }
  base::Result<client::ClusterGravotelInfoForWBQ> GetClusterGravotelInfoForWBQ(const std::string& name,
                                                                               const std::string& ns) override {
    calls.push_back("wbq " + ns + "/" + name);
    return client::ClusterGravotelInfoForWBQ{};
  }
  base::Result<region::RegionContext> GetCurrentRegionContext() override {
    calls.push_back("region");
    if (regionErr) return regionErr;
    // The kubeconfig path and context name here are what the facade hands to the namespace lookup,
    // so they come back in `namespaceLookups` as "/kubeconfig sup-ctx".
    return region::RegionContext{"sup", "sup-ctx", "/kubeconfig", "", false};
  }
  base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> GetCoralloClusterObject(const std::string&,
                                                                                    const std::string&) override {
    return base::Error("unused");
  }
  base::Result<bool> GetWorkloadClusterAnnotations(const std::string& name, const std::string& ns,
                                                   const std::string& key) override {
    calls.push_back("annotation " + ns + "/" + name + " " + key);
    return annotation;
  }
  base::Result<std::pair<std::string, std::string>> GetWorkloadClusterCredentials(
      const client::GetWorkloadClusterCredentialsOptions& o) override {
    calls.push_back("credentials " + o.Namespace + "/" + o.ClusterName + " " + o.ExportFile);
    return creds;
  }
  bool IsFeatureActivated(const std::string&) override { return false; }
  base::Result<bool> IsCoralloManagementCluster() override { return false; }
  base::Result<bool> IsCoralloRegionalCluster() override { return false; }
  // Returns `rows` whatever namespace is asked for, unsorted and unfiltered. Ordering and picking
  // a row by name are therefore the facade's work in these tests; the namespace shows only in the
  // recorded text, and an all-namespaces request reads "list " with nothing after it.
  base::Result<std::vector<client::ClusterInfo>> ListZELClusters(const std::string& ns) override {
    calls.push_back("list " + ns);
    if (listErr) return listErr;
    return rows;
  }
  base::Error RegisterQelaJwtAuthenticator(const client::RegisterAuthenticatorOptions* o) override {
    calls.push_back("register " + o->Namespace + "/" + o->ClusterName + " " + o->Issuer);
    return {};
  }
  // Null, so a test that drives a flow reading configuration through it has to supply a real one
  // first.
  std::shared_ptr<zelconfigreaderwriter::ZELConfigReaderWriter> ZELConfigReaderWriter() override { return nullptr; }

  // Capacity, scale and upgrade: calls recorded with the operation time-out
  // in force.
  client::CapacityVerdict verdict;
  // `validateErr` is shared by the five capacity checks, so one setting fails whichever check the
  // flow under test uses.
  base::Error validateErr, scaleErr, upgradeErr;
  base::Duration upgradeTimeout;
  // Common body of the capacity checks: records the line, then lets an error win over the verdict.
  // With both set, the facade sees only the error.
  base::Result<client::CapacityVerdict> Validated(const std::string& what) {
    calls.push_back(what);
    if (validateErr) return validateErr;
    return verdict;
  }
  base::Result<client::CapacityVerdict> ValidateClusterVmClassResources(const json::Value& c) override {
    // The namespace is read from the Cluster document itself, not from an option, so "validate new
    // team-a" proves that the facade had filled in metadata.namespace before asking for the check.
    return Validated("validate new " + std::string(c.GetString({"metadata", "namespace"}).value_or("")));
  }
  base::Result<client::CapacityVerdict> ValidateExistedClusterResources(const std::string& name,
                                                                        const std::string& ns) override {
    return Validated("validate " + ns + "/" + name);
  }
  base::Result<client::CapacityVerdict> ValidateClusterResourcesForNodePool(
      const client::SetMachineDeploymentOptions& o) override {
    return Validated("validate set " + o.NodePool.Name);
  }
  base::Result<client::CapacityVerdict> ValidateClusterResourcesForNodePoolDelete(
      const client::DeleteMachineDeploymentOptions& o) override {
    return Validated("validate delete " + o.Name);
  }
  base::Result<client::CapacityVerdict> ValidateClusterResourcesForScale(const client::ScaleClusterOptions& o) override {
    // An empty pool name leaves two spaces in a row, as in "validate scale team-a/wc-1  w3 c0";
    // the expected strings in ScaleFlow rely on that.
    return Validated(base::Sprintf("validate scale %s/%s %s w%d c%d", o.Namespace, o.ClusterName, o.NodePoolName,
                                   o.WorkerCount, o.ControlPlaneCount));
  }
  base::Error ScaleCluster(const client::ScaleClusterOptions& o) override {
    // Same shape as the check's line plus the kubeconfig path, which shows that the facade passes
    // its own kubeconfig on to the scale operation.
    calls.push_back(base::Sprintf("scale %s/%s %s w%d c%d %s", o.Namespace, o.ClusterName, o.NodePoolName,
                                  o.WorkerCount, o.ControlPlaneCount, o.Kubeconfig));
    return scaleErr;
  }
  base::Error UpgradeCluster(client::UpgradeClusterOptions* o) override {
    calls.push_back(base::Sprintf("upgrade %s/%s k8s=%s kr=%s", o->Namespace, o->ClusterName, o->KubernetesVersion,
                                  o->KrVersion));
    // Taken during the call, because the facade resets the time-out before UpgradeCluster returns
    // to the test.
    upgradeTimeout = timeout;
    return upgradeErr;
  }
  std::pair<bool, base::Error> CreateCluster(client::CreateClusterOptions& o, bool wait) override {
    // `wait` is part of the text, so the expected "wait=true" also checks that the facade asks the
    // operation to wait.
    calls.push_back(base::Sprintf("create %s/%s wait=%v", o.TargetNamespace, o.ClusterName, wait));
    createTimeout = timeout;
    return {true, {}};
  }
  base::Duration createTimeout;
  base::Error SetMachineDeployment(const client::SetMachineDeploymentOptions& o) override {
    calls.push_back("set " + o.NodePool.Name);
    return {};
  }
  base::Error DeleteMachineDeployment(const client::DeleteMachineDeploymentOptions& o) override {
    // Has no namespace and no slash, unlike the "delete ns/name" line of a cluster deletion, so
    // the two cannot be mistaken for each other in `calls`.
    calls.push_back("delete " + o.Name);
    return {};
  }
  base::Result<std::vector<json::Value>> GetMachineDeployments(const client::GetMachineDeploymentOptions& o) override {
    calls.push_back("list " + o.ClusterName);
    return std::vector<json::Value>{};
  }
  base::Result<std::vector<json::Value>> GetCoralloMachineDeployments(
      const client::GetMachineDeploymentOptions&) override {
    return std::vector<json::Value>{};
  }
  // Health checks: the options each call received.
  std::vector<client::MachineHealthCheckOptions> mhcCalls;
  // Whole option records rather than text, so that a test can look at the split label and
  // condition lists item by item. Set requests go here, while get and delete requests share
  // `mhcCalls`.
  std::vector<client::SetMachineHealthCheckOptions> mhcSets;
  base::Error mhcErr;
  base::Result<std::vector<client::MachineHealthCheck>> GetMachineHealthChecks(
      const client::MachineHealthCheckOptions& o) override {
    mhcCalls.push_back(o);
    if (mhcErr) return mhcErr;
    return std::vector<client::MachineHealthCheck>{{o.ClusterName, o.Namespace, {}, {}}};
  }
  base::Error SetMachineHealthCheck(const client::SetMachineHealthCheckOptions& o) override {
    mhcSets.push_back(o);
    return mhcErr;
  }
  base::Error DeleteMachineHealthCheck(const client::MachineHealthCheckOptions& o) override {
    mhcCalls.push_back(o);
    return mhcErr;
  }
};

// Everything one test needs, built afresh for each table case so that no answers or recorded calls
// carry over. The callbacks made by Parts() hold a pointer to this object: it must stay at its
// address and outlive each facade built from them. `facade` is declared last and so is destroyed
// first, while the folder, the answers and the fake are still there.
struct Fixture {
  TempDir dir;
  std::shared_ptr<FakeOps> ops = std::make_shared<FakeOps>();
  std::deque<std::optional<std::string>> answers;
  std::vector<std::string> namespaceLookups;
  std::unique_ptr<Facade> facade;

  // Built in the body, after the members have been initialised, because Parts() reads `dir` and
  // `ops`.
  Fixture() { facade = std::make_unique<Facade>(Parts()); }
  // The audit log is the process's: a flow that opened one in `dir` must not
  // write (and so make the folder again) once `dir` is gone.
  ~Fixture() { logging::SetAuditLog(""); }
  // The recorded calls without the region lookups that every flow makes.
  std::vector<std::string> CallsBesidesRegion() const {
    std::vector<std::string> out;
    for (const std::string& call : ops->calls) {
      if (call != "region") out.push_back(call);
    }
    return out;
  }
  // May be called more than once: each facade made from the result shares this fixture's fake,
  // answers and lookup record. Tests that need a different client or kubeconfig change the
  // returned record before building their own facade.
  FacadeParts Parts() {
    FacadeParts p;
    p.configDir = dir.path;
    p.zelClient = ops;
    p.zelConfigPathsClient = zelconfigpaths::New(dir.path);
    // Each question takes one entry. An empty queue and a queued nullopt both read as end of
    // input, but only the queued one is counted when a test compares queue sizes to learn how many
    // questions were asked.
    p.readLine = [this]() -> std::optional<std::string> {
      if (answers.empty()) return std::nullopt;
      // Copied before the pop, since pop_front destroys the element that front() refers to.
      auto a = answers.front();
      answers.pop_front();
      return a;
    };
    // Stands in for reading a kubeconfig: notes which file and context were asked for and answers
    // "team-a". A lookup that should not happen therefore shows up as an extra entry.
    p.currentNamespace = [this](const std::string& file, const std::string& ctx) -> base::Result<std::string> {
      namespaceLookups.push_back(file + " " + ctx);
      return std::string("team-a");
    };
    return p;
  }
  std::string LogDir() const { return base::JoinPath(dir.path, "logs"); }
};

// Makes a list row. The namespace comes first, matching the "namespace/name" order of the recorded
// text and of the expected sort.
client::ClusterInfo Row(std::string ns, std::string name) {
  client::ClusterInfo r;
  r.Name = std::move(name);
  r.Namespace = std::move(ns);
  r.Status = "running";
  return r;
}

// Only a single y, in either case and with blanks around it, confirms. "yes" and "y y" are refused
// like "n", and so are an empty line and end of input, so a command whose input has run dry does
// not go ahead.
TEST(FacadeTest, ConfirmationAnswers) {
  struct Case {
    std::optional<std::string> answer;
    bool ok;
  } cases[] = {
      {"y", true}, {"Y", true}, {"  y  ", true}, {"yes", false}, {"n", false},
      {"", false}, {"y y", false}, {std::nullopt, false},
  };
  for (const auto& tc : cases) {
    Fixture f;
    f.answers.push_back(tc.answer);
    base::Error err = f.facade->askForConfirmation("Sure?");
    EXPECT_EQ(err.ok(), tc.ok) << tc.answer.value_or("<eof>");
    if (!tc.ok) {
      EXPECT_EQ(err.Message(), "aborted");
    }
  }
}

// A given namespace is kept without any lookup. An empty one takes the namespace of the region's
// kubeconfig and context, and a failure to get the region is returned with a prefix that says what
// was being read.
TEST(FacadeTest, NamespaceDefaulting) {
  Fixture f;
  std::string given = "default";
  ASSERT_FALSE(f.facade->SetNamespace(given));
  EXPECT_EQ(given, "default");
  EXPECT_TRUE(f.namespaceLookups.empty());
  std::string empty;
  ASSERT_FALSE(f.facade->SetNamespace(empty));
  EXPECT_EQ(empty, "team-a");
  EXPECT_EQ(f.namespaceLookups, (std::vector<std::string>{"/kubeconfig sup-ctx"}));
  f.ops->regionErr = base::Error("error while getting current management cluster context");
  std::string again;
  EXPECT_EQ(f.facade->SetNamespace(again).Message(),
            "unable to get current management cluster configuration: error while getting current management "
            "cluster context");
}

// Covers the context choices: an empty name falls back to current-context (a, so "team-a"), b has
// no namespace and gives "default", and the unknown z is an error.
TEST(FacadeTest, CurrentNamespaceOfKubeconfig) {
  TempDir dir;
  std::string file = base::JoinPath(dir.path, "config");
  ASSERT_FALSE(base::WriteFile(file, R"(current-context: a
contexts:
- name: a
  context: {cluster: c, namespace: team-a}
- name: b
  context: {cluster: c}
)",
                               0600));
  struct Case {
    std::string context;
    std::string want;
  } cases[] = {{"", "team-a"}, {"a", "team-a"}, {"b", "default"}, {"z", "failed to get context \"z\" from \""}};
  for (const auto& tc : cases) {
    auto got = CurrentNamespaceOf(file, tc.context);
    std::string text = got.ok() ? *got : got.error().Message();
    // rfind with position 0 can match only at the start, so this is a prefix test. The error texts
    // go on with a temporary path or parser detail that differs from run to run.
    EXPECT_EQ(text.rfind(tc.want, 0), 0u) << tc.context << ": " << text;
  }
  EXPECT_EQ(CurrentNamespaceOf(base::JoinPath(dir.path, "missing"), "").error().Message().rfind(
                "failed to load Kubeconfig: ", 0),
            0u);
}

// Rows come back by namespace and then by name: ns-a/beta, ns-a/zeta, ns-b/alpha, although the
// fake returns them in another order.
TEST(FacadeTest, GetClustersSortsAndDefaults) {
  Fixture f;
  f.ops->rows = {Row("ns-b", "alpha"), Row("ns-a", "zeta"), Row("ns-a", "beta")};
  // AllNamespaces wins over the namespace given beside it: the request recorded is "list " with an
  // empty namespace. As it is also the first call of the test, no region lookup came before it.
  auto all = f.facade->GetClusters({"", "ignored", true});
  ASSERT_TRUE(all.ok());
  std::vector<std::string> order;
  for (const auto& r : *all) order.push_back(r.Namespace + "/" + r.Name);
  EXPECT_EQ(order, (std::vector<std::string>{"ns-a/beta", "ns-a/zeta", "ns-b/alpha"}));
  ASSERT_TRUE(f.facade->GetClusters({"", "", false}).ok());
  EXPECT_EQ(f.ops->calls.back(), "list team-a");
  EXPECT_EQ(f.ops->calls.front(), "list ");
}

// The facade lists first and describes only when a row has the wanted name. For "absent" the last
// call is still the list, and the result is a success with no tree, no Cluster and an empty row
// rather than an error. A failing list is returned unchanged.
TEST(FacadeTest, DescribePicksTheRowOrAnswersEmpty) {
  struct Case {
    std::string name;
    bool found;
  } cases[] = {{"wc-1", true}, {"absent", false}};
  for (const auto& tc : cases) {
    Fixture f;
    f.ops->rows = {Row("team-a", "wc-1"), Row("team-a", "wc-2")};
    auto got = f.facade->DescribeCluster({tc.name, "", "", false, false, false});
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->ClusterInfo.Name, tc.found ? tc.name : "");
    EXPECT_EQ(got->Objs != nullptr, tc.found);
    EXPECT_EQ(got->Cluster.has_value(), tc.found);
    EXPECT_EQ(f.ops->calls.back(), tc.found ? "describe team-a/" + tc.name : "list team-a");
  }
  Fixture f;
  f.ops->listErr = base::Error("boom");
  auto failed = f.facade->DescribeCluster({"wc-1", "ns", "", false, false, false});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "boom");
}

// Hands out a fresh supervisor client per request, each holding the Cluster
// wc-1 in team-a, and notes every request made while an earlier client lived.
class FreshClientFactory final : public clusterclient::ClusterClientFactory {
 public:
  // Weak pointers, so that keeping this record does not itself keep a client alive; expired() then
  // tells whether the operations client has let go of it.
  std::vector<std::weak_ptr<clusterclient::Client>> made;
  int whileOneLived = 0;

  base::Result<std::shared_ptr<clusterclient::Client>> NewClient(std::string_view, std::string_view,
                                                                 clusterclient::Options) override {
    // Adds one for each earlier client still alive at this request. It stays 0 only if every
    // client was released before the next was asked for.
    for (const auto& m : made) whileOneLived += m.expired() ? 0 : 1;
    auto c = std::make_shared<client::testing::FakeClusterClient>();
    auto cluster = json::Parse(R"({"kind":"Cluster","metadata":{"name":"wc-1","namespace":"team-a"}})");
    EXPECT_TRUE(cluster.ok());
    c->Put(*cluster);
    made.push_back(c);
    return std::shared_ptr<clusterclient::Client>(c);
  }
};

// Uses the real operations client in place of FakeOps, as the lifetime of supervisor clients is
// decided there. Describing makes two requests, one for the list and one for the tree, and each
// client must be gone before the next request and after the call.
TEST(FacadeTest, DescribeDropsEachSupervisorClientWithItsOperation) {
  Fixture f;
  // The real operations client is given a kubeconfig path, so a file is written into the fixture's
  // folder, which outlives the facade below.
  std::string kubeconfig = client::testing::WriteSupervisorKubeconfig(f.dir.path);
  ASSERT_FALSE(kubeconfig.empty());
  auto factory = std::make_shared<FreshClientFactory>();
  client::Options o;
  o.timeout = 30 * base::Second;
  o.clusterKubeConfig = types::ClusterKubeConfig{kubeconfig, "sup-ctx"};
  o.clusterClientFactory = factory;
  FacadeParts parts = f.Parts();
  // Replaces the fake that Parts() put in; the fixture's own facade keeps FakeOps and is not used
  // in this test.
  parts.zelClient = client::New(std::move(o));
  Facade facade(std::move(parts));
  // The list finds the row; the tree then needs a typed client the fake lacks.
  auto got = facade.DescribeCluster({"wc-1", "team-a", "", false, false, false});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            "unable to get cluster client while listing kubernetes clusters and return nil cluster client");
  EXPECT_EQ(factory->made.size(), 2u);
  EXPECT_EQ(factory->whileOneLived, 0);
  for (const auto& m : factory->made) EXPECT_TRUE(m.expired());
}

// The error for a missing cluster: message text plus a status payload with reason NotFound and
// code 404. DeleteCluster ends in success on it, whereas the plain "denied" error in the table
// below, which has no payload, is returned as a failure.
base::Error NotFound() {
  auto p = std::make_shared<kube::StatusError>();
  p->reason = "NotFound";
  p->code = 404;
  return base::Error("clusters.cluster.x-k8s.io \"wc-1\" not found").WithPayload(p);
}

// Drives DeleteCluster through the annotation read, the questions and the deletion. An absent
// cluster ends in success with nothing deleted or asked; a true annotation adds a second question;
// SkipPrompt drops both questions but does not hide a read error.
TEST(FacadeTest, DeleteFlows) {
  struct Case {
    std::string name;
    base::Result<bool> annotation;
    bool skip;
    std::vector<std::optional<std::string>> answers;
    bool ok;
    bool deleted;
    int questionsAsked;
  } cases[] = {
      {"absent cluster succeeds", NotFound(), false, {}, true, false, 0},
      {"plain with yes", false, false, {"y"}, true, true, 1},
      {"plain refused", false, false, {"n"}, false, false, 1},
      {"annotation asks twice", true, false, {"y", "y"}, true, true, 2},
      {"annotation first refused", true, false, {"n", "y"}, false, false, 1},
      {"annotation skip", true, true, {}, true, true, 0},
      {"other read error", base::Result<bool>(base::Error("denied")), true, {}, false, false, 0},
      {"end of input", false, false, {std::nullopt}, false, false, 1},
      {"two words", false, false, {"y y"}, false, false, 1},
  };
  for (auto& tc : cases) {
    Fixture f;
    f.ops->annotation = tc.annotation;
    for (auto& a : tc.answers) f.answers.push_back(a);
    // The number of questions is the drop in queue size. In "annotation first refused" two answers
    // are queued and one is left, so 2 - 1 = 1: the refusal stops the flow before the second
    // question.
    size_t before = f.answers.size();
    std::string audit = base::JoinPath(f.LogDir(), "wc-1.log");
    base::Error err = f.facade->DeleteCluster({"wc-1", "", tc.skip});
    EXPECT_EQ(err.ok(), tc.ok) << tc.name << ": " << err.Message();
    // The namespace part is empty: this flow hands the caller's empty namespace on as it is,
    // without looking up a default as GetClusters does.
    bool deleted = std::find(f.ops->calls.begin(), f.ops->calls.end(), "delete /wc-1") != f.ops->calls.end();
    EXPECT_EQ(deleted, tc.deleted) << tc.name;
    EXPECT_EQ(static_cast<int>(before - f.answers.size()), tc.questionsAsked) << tc.name;
    // The audit log is removed only after a deletion.
    if (tc.deleted) {
      EXPECT_FALSE(base::Exists(audit)) << tc.name;
    } else if (tc.ok) {
      // The absent cluster's message went to its audit log, which stays.
      EXPECT_TRUE(base::Exists(audit)) << tc.name;
    }
    logging::SetAuditLog("");
  }
}

// The name becomes a file name, so it must match a pattern before a path is built. Path
// separators, parent steps, a terminal escape and a text-direction character are each refused, and
// an empty name has an error of its own.
TEST(FacadeTest, AuditLogPathOnlyForValidNames) {
  Fixture f;
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"wc-1", base::JoinPath(f.LogDir(), "wc-1.log")},
      {"", "cluster name is required to determine audit log path"},
      {"../../etc/evil", "cluster name doesn't match regex"},
      {"a/b", "cluster name doesn't match regex"},
      {"x\x1b[31mRED", "cluster name doesn't match regex"},
      {"wc\u202e1", "cluster name doesn't match regex"},
  };
  for (const auto& tc : cases) {
    auto got = f.facade->getAuditLogPath(tc.name);
    std::string text = got.ok() ? *got : got.error().Message();
    EXPECT_EQ(text.rfind(tc.want, 0), 0u) << tc.name << ": " << text;
  }
  EXPECT_TRUE(base::IsDir(f.LogDir()));
}

// An invalid name does not make the deletion fail: the cluster is reported absent, the flow
// succeeds and simply no audit log is opened for it.
TEST(FacadeTest, DeleteWithBadNameWritesNoAuditFile) {
  Fixture f;
  f.ops->annotation = NotFound();
  ASSERT_FALSE(f.facade->DeleteCluster({"../escape", "", true}));
  // Would create the file if the flow had set an audit log from the bad name. "../escape" under
  // the logs folder would land one level up, as escape.log in the fixture's folder, which is where
  // the checks below look.
  logging::Info("a line that would reach an audit file");
  logging::SetAuditLog("");
  EXPECT_FALSE(base::Exists(base::JoinPath(f.dir.path, "escape.log")));
  EXPECT_FALSE(base::Exists(base::JoinPath(f.LogDir(), "../escape.log")));
}

// Requests under 15 minutes are raised to 30, not to 15: 14 min 59 s becomes 30 min, while exactly
// 15 min is kept. Zero, the value when no time-out is given, is raised as well.
TEST(FacadeTest, TimeoutFloorAndRestore) {
  struct Case {
    base::Duration requested, want;
  } cases[] = {
      {15 * base::Minute, 15 * base::Minute},
      {15 * base::Minute - base::Second, 30 * base::Minute},
      {base::Duration(), 30 * base::Minute},
      {2 * base::Hour, 2 * base::Hour},
  };
  for (const auto& tc : cases) EXPECT_EQ(Facade::TimeoutFloor(tc.requested), tc.want);
  Fixture f;
  // Sets the new time-out at once and returns a function that puts the earlier one back; nothing
  // is restored until that function is called.
  auto restore = f.facade->restoreAfterSettingTimeout(30 * base::Minute);
  EXPECT_EQ(f.ops->timeout, 30 * base::Minute);
  restore();
  EXPECT_EQ(f.ops->timeout, 30 * base::Second);
}

// GetClusterGravotelInfo and GetCredentials fill in an empty namespace, so each makes a region
// lookup first. The WBQ variant and the authenticator's registration pass it on empty, seen as
// "/wc-1" with no "region" before it.
TEST(FacadeTest, AuthenticationFlowsDefaultOnlyWhereTheyShould) {
  Fixture f;
  ASSERT_TRUE(f.facade->GetClusterGravotelInfo({"wc-1", ""}).ok());
  ASSERT_TRUE(f.facade->GetClusterGravotelInfoWBQ({"wc-1", ""}).ok());
  ASSERT_FALSE(f.facade->RegisterQelaJwtAuthenticator({"wc-1", "", "aud", "https://issuer", "Q0E="}));
  ASSERT_FALSE(f.facade->GetCredentials({"wc-1", "", "/tmp/out"}));
  EXPECT_EQ(f.ops->calls, (std::vector<std::string>{"region", "gravotel team-a/wc-1", "wbq /wc-1",
                                                    "register /wc-1 https://issuer", "region",
                                                    "credentials team-a/wc-1 /tmp/out"}));
}

// With no file given the flow fails before it touches the operations client, so not even a region
// lookup is recorded.
TEST(FacadeTest, CreateWithoutAFile) {
  Fixture f;
  EXPECT_EQ(f.facade->CreateCluster({}).Message(), "only support clusterclass based config file");
  EXPECT_TRUE(f.ops->calls.empty());
}

TEST(NewTest, EmptyConfigDirectoryAndMissingKubeconfig) {
  TempDir home;
  // Logging is set up even when construction then fails.
  std::string logFile = base::JoinPath(home.path, "cluster.log");
  std::vector<std::string> channel;
  // Has no configDir, so New fails, but only after it has configured logging. The channel callback
  // refers to the local `channel`, and must be detached before that vector goes out of scope.
  auto none = New({.logFile = logFile,
                   .quiet = true,
                   .logChannel = [&](std::string line) { channel.push_back(line); }});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(),
            "config directory cannot be empty. Please provide config directory when creating zelctl client");
  // Reaches both the file and the channel only if New set them up before failing. The count of 1
  // further down also shows that New itself sent nothing to the channel.
  logging::Info("after construction");
  logging::SetChannel(nullptr);
  logging::SetFile("");
  EXPECT_NE(base::ReadFile(logFile).value_or("").find("after construction"), std::string::npos);
  EXPECT_EQ(channel.size(), 1u);
  // Points HOME at an empty temporary folder, so that the configuration of whoever runs the tests
  // cannot supply a supervisor context.
  ScopedEnv env("HOME", home.path);
  auto zc = New({.configDir = base::JoinPath(home.path, "zel"), .quiet = true});
  ASSERT_TRUE(zc.ok()) << zc.error().Message();
  // Asks for all namespaces, which skips the namespace default; the error therefore comes from the
  // listing itself.
  auto rows = (*zc)->GetClusters({"", "", true});
  // Quiet mode holds for the whole process. It is switched off before the assertions, because a
  // failing ASSERT leaves the test at once and would keep later tests quiet.
  logging::QuietMode(false);
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().Message(),
            "cannot get current supervisor cluster context: error while getting current management cluster context");
}

// The counts are checked first, then capacity, then the scale is sent. A count of 0 is accepted
// beside a positive one, but -1 is refused before any call. A capacity warning is printed and the
// scale goes on; a failed check stops it.
TEST(FacadeTest, ScaleFlow) {
  const std::string warning = "Warning: short";
  struct Case {
    ScaleClusterOptions o;
    client::CapacityVerdict verdict;
    base::Error validateErr;
    std::vector<std::string> calls;
    std::string out, err;
  } cases[] = {
      {{"wc-1", 3, 0, "", ""}, {}, {},
       {"validate scale team-a/wc-1  w3 c0", "scale team-a/wc-1  w3 c0 /kube"}, "", ""},
      {{"wc-1", 0, 5, "ns-x", "p1"}, {true, warning}, {},
       {"validate scale ns-x/wc-1 p1 w0 c5", "scale ns-x/wc-1 p1 w0 c5 /kube"}, warning + "\n", ""},
      {{"wc-1", 0, -1, "", ""}, {}, {}, {}, "",
       "incorrect machine counts provided. Machine count value for control-plane and workers must be greater than 0"},
      {{"wc-1", 2, 0, "", "zz"}, {}, base::Error("could not find node pool with name zz"),
       {"validate scale team-a/wc-1 zz w2 c0"}, "", "could not find node pool with name zz"},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Drops the fixture's own facade. The one built below has a kubeconfig but no configuration
    // directory and no answer source, as this flow asks nothing.
    f.facade = nullptr;
    FacadeParts p;
    p.kubeconfig = "/kube";
    p.zelClient = f.ops;
    p.currentNamespace = [](const std::string&, const std::string&) -> base::Result<std::string> {
      return std::string("team-a");
    };
    Facade facade(std::move(p));
    f.ops->verdict = c.verdict;
    f.ops->validateErr = c.validateErr;
    ::testing::internal::CaptureStdout();
    base::Error err = facade.ScaleCluster(c.o);
    // Capturing ends before the checks, so that the output of a failing check is not swallowed.
    // The comparison is exact: the warning and one line end, or nothing.
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(err.Message(), c.err);
    // Region lookups are left out because they depend on the case: ns-x is given by the caller,
    // the other namespaces are empty.
    EXPECT_EQ(f.CallsBesidesRegion(), c.calls);
    EXPECT_EQ(out, c.out);
  }
}

// Follows an upgrade through the capacity check, up to two questions and the time-out. The error
// text tells which question was refused: the long "aborted by user" message belongs to the
// capacity warning, the plain "aborted" to the upgrade itself.
TEST(FacadeTest, UpgradeFlow) {
  const std::string warning = "Warning: short";
  // The single version option must arrive in both fields, as the Kubernetes version and as the
  // release version.
  const std::string upgraded = "upgrade team-a/wc-1 k8s=v1.31.0+build.1 kr=v1.31.0+build.1";
  struct Case {
    std::string name;
    bool yes;
    base::Duration timeout;
    client::CapacityVerdict verdict;
    std::vector<std::optional<std::string>> answers;
    std::string out, err;
    bool upgrades;
    base::Duration seen;  // the operation time-out during the upgrade
  } cases[] = {
      {"yes with a warning", true, base::Duration(), {true, warning}, {},
       warning + "\nSkipping confirmation due to --yes flag. Proceeding despite warning.\n", "", true, 30 * base::Minute},
      {"warning refused", false, base::Duration(), {true, warning}, {"n"}, warning + "\n",
       "aborted by user due to insufficient VMClass replicas", false, base::Duration()},
      {"warning accepted, upgrade refused", false, base::Duration(), {true, warning}, {"y", "no"}, warning + "\n", "aborted", false, base::Duration()},
      {"both accepted, long time-out kept", false, 45 * base::Minute, {}, {"y"}, "", "", true, 45 * base::Minute},
      {"short time-out raised", true, 10 * base::Minute, {}, {}, "", "", true, 30 * base::Minute},
  };
  for (const Case& c : cases) {
    Fixture f;
    for (const auto& a : c.answers) f.answers.push_back(a);
    f.ops->verdict = c.verdict;
    ::testing::internal::CaptureStdout();
    base::Error err = f.facade->UpgradeCluster({"wc-1", "", "v1.31.0+build.1", c.yes, c.timeout});
    std::string out = ::testing::internal::GetCapturedStdout();
    // A successful call has an empty message, so one comparison covers both success and failure.
    EXPECT_EQ(err.Message(), c.err) << c.name;
    EXPECT_EQ(out, c.out) << c.name;
    bool upgraded_ = std::find(f.ops->calls.begin(), f.ops->calls.end(), upgraded) != f.ops->calls.end();
    EXPECT_EQ(upgraded_, c.upgrades) << c.name << " " << ::testing::PrintToString(f.ops->calls);
    if (c.upgrades) {
      // Looks at the value seen inside the call: zero and 10 minutes are raised to 30, while 45
      // minutes passes unchanged.
      EXPECT_EQ(f.ops->upgradeTimeout, c.seen) << c.name;
    }
    EXPECT_EQ(f.ops->timeout, 30 * base::Second) << c.name << ": the time-out is restored on every exit";
  }
  Fixture f;
  // A failed capacity check is wrapped in a prefix and stops the upgrade even with SkipPrompt,
  // which answers questions but does not override errors.
  f.ops->validateErr = base::Error("boom");
  EXPECT_EQ(f.facade->UpgradeCluster({"wc-1", "team-a", "v1", true, base::Duration()}).Message(),
            "failed to validate VMClass replicas: boom");
  EXPECT_EQ(f.ops->timeout, 30 * base::Second);

  // The answer is one line of input, a terminal or not; the end of input
  // refuses.
  for (std::optional<std::string> answer : {std::optional<std::string>("y"), std::optional<std::string>()}) {
    Fixture piped;
    piped.answers.push_back(answer);
    base::Error err = piped.facade->UpgradeCluster({"wc-1", "team-a", "v1", false, base::Duration()});
    bool upgraded_ = std::find(piped.ops->calls.begin(), piped.ops->calls.end(), "upgrade team-a/wc-1 k8s=v1 kr=v1") !=
                     piped.ops->calls.end();
    EXPECT_EQ(upgraded_, answer.has_value());
    EXPECT_EQ(err.Message(), answer ? "" : "aborted");
    // The one queued entry is gone, so the question was really asked, also in the case where the
    // entry stood for end of input.
    EXPECT_TRUE(piped.answers.empty());
  }
}

// The create flow over the recording operations client, with scripted
// answers.
struct CreateFixture : Fixture {
  // A second facade, with a kubeconfig set, on the same fake and answers as the base's `facade`.
  // As a member of the derived type it is destroyed before the base members that its callbacks
  // use.
  std::unique_ptr<Facade> create;
  CreateFixture() {
    FacadeParts p = Parts();
    p.kubeconfig = "/kubeconfig";
    create = std::make_unique<Facade>(std::move(p));
  }
  // Uses one fixed file name, so a second call in the same fixture overwrites the first. An error
  // converts to true, hence EXPECT_FALSE for a successful write.
  std::string Write(const std::string& text) {
    std::string path = base::JoinPath(dir.path, "cluster.yaml");
    EXPECT_FALSE(base::WriteFile(path, text, 0600));
    return path;
  }
};

// The smallest Cluster the flow accepts: its class is named through topology.classRef, and its
// namespace matches the fixture's current one. The older spelling, topology.class, has its own
// case below.
constexpr const char kClassCluster[] =
    "apiVersion: cluster.x-k8s.io/v1beta2\nkind: Cluster\nmetadata: {name: wc-1, namespace: team-a}\n"
    "spec: {topology: {classRef: {name: cc}, version: v1.31.0}}\n";

// The first Cluster document decides: one without a class is refused even when a valid one
// follows. The namespace is compared before the lack of a Cluster is reported, so a file without
// one, given "team-a", fails with an empty namespace in the message, hence its two spaces.
TEST(FacadeCreateTest, InputFileChecks) {
  struct Case {
    std::string name, file, ns, want;  // want: error text, or the create call
    bool missing = false;
  } cases[] = {
      {"classRef", kClassCluster, "", "create team-a/wc-1 wait=true"},
      {"class under topology.class",
       "kind: Cluster\nmetadata: {name: wc-2, namespace: team-a}\nspec: {topology: {class: cc}}\n", "team-a",
       "create team-a/wc-2 wait=true"},
      {"first Cluster without class",
       "kind: ConfigMap\n---\nkind: Cluster\nmetadata: {name: a}\nspec: {}\n---\n" + std::string(kClassCluster), "",
       "input file contains Cluster resource which doesn't have ClusterClass specified. Passing Cluster resource "
       "without ClusterClass specification is not supported"},
      {"no Cluster, namespace given", "kind: ConfigMap\n", "team-a",
       "the namespace  in the config file differs from the namespace team-a from the context"},
      {"no Cluster", "kind: ConfigMap\n", "", "only support clusterclass based config file"},
      {"namespace differs", kClassCluster, "team-b",
       "the namespace team-a in the config file differs from the namespace team-b from the context"},
      {"no namespace in the file: the context's",
       "kind: Cluster\nmetadata: {name: wc-3}\nspec: {topology: {class: cc}}\n", "",
       "create team-a/wc-3 wait=true"},
      {"not YAML", "kind: [\n", "", "Input file content is not yaml formatted, file path: "},
      {"unreadable", "", "", "Unable to read input file: ", true},
  };
  for (const Case& c : cases) {
    CreateFixture f;
    std::string path = c.missing ? base::JoinPath(f.dir.path, "absent.yaml") : f.Write(c.file);
    // SkipPrompt is on, so the queue of answers may stay empty and a case can fail only because of
    // its file or namespace.
    base::Error err = f.create->CreateCluster({.SkipPrompt = true, .ClusterConfigFile = path, .Namespace = c.ns});
    // `want` has two uses: text starting with "create " is the last call expected, and anything
    // else is the start of the error message. Only a prefix is compared, as some messages end with
    // the temporary path.
    if (base::HasPrefix(c.want, "create ")) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
      EXPECT_EQ(f.ops->calls.back(), c.want) << c.name;
      // The capacity check reads the classes of the namespace the cluster goes to.
      EXPECT_NE(std::find(f.ops->calls.begin(), f.ops->calls.end(), "validate new team-a"), f.ops->calls.end())
          << c.name;
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_TRUE(base::HasPrefix(err.Message(), c.want)) << c.name << ": " << err.Message();
    }
  }
}

// Covers what comes after the file checks: a taken name, the capacity warning, the confirmation
// and the time-out. A warning adds a question ahead of the usual one, so accepting takes two
// answers; SkipPrompt needs none, yet does not let a taken name through.
TEST(FacadeCreateTest, QuestionsExistingNameAndTimeout) {
  const std::string question = "create team-a/wc-1 wait=true";
  struct Case {
    std::string name;
    bool yes = false, warn = false, exists = false;
    std::vector<std::optional<std::string>> answers;
    base::Duration timeout;
    std::string want;  // error text, "" for a create
    base::Duration createTimeout;
  } cases[] = {
      {.name = "--yes", .yes = true, .createTimeout = 30 * base::Minute},
      {.name = "confirmed, long time-out kept", .answers = {"y"}, .timeout = 40 * base::Minute,
       .createTimeout = 40 * base::Minute},
      {.name = "refused", .answers = {"n"}, .want = "aborted"},
      {.name = "end of input", .answers = {std::nullopt}, .want = "aborted"},
      {.name = "capacity warning refused", .warn = true, .answers = {"n"},
       .want = "aborted by user due to insufficient VMClass replicas"},
      {.name = "capacity warning accepted", .warn = true, .answers = {"y", "y"}, .createTimeout = 30 * base::Minute},
      {.name = "capacity warning with --yes", .yes = true, .warn = true, .createTimeout = 30 * base::Minute},
      {.name = "name taken", .yes = true, .exists = true,
       .want = "cluster with name wc-1 already exists, please specify another name"},
  };
  for (const Case& c : cases) {
    CreateFixture f;
    for (const auto& a : c.answers) f.answers.push_back(a);
    f.ops->verdict = {c.warn, c.warn ? "Warning: small" : ""};
    // The list returns this row, whose name equals the one in the file, which makes the flow
    // report the name as taken.
    if (c.exists) f.ops->rows = {Row("team-a", "wc-1")};
    base::Error err = f.create->CreateCluster(
        {.SkipPrompt = c.yes, .ClusterConfigFile = f.Write(kClassCluster), .Timeout = c.timeout});
    // Turns success into "", so that an empty `want` stands for a cluster that was created.
    EXPECT_EQ(err ? err.Message() : "", c.want) << c.name;
    bool created = std::find(f.ops->calls.begin(), f.ops->calls.end(), question) != f.ops->calls.end();
    EXPECT_EQ(created, c.want.empty()) << c.name;
    if (created) {
      EXPECT_EQ(f.ops->createTimeout, c.createTimeout) << c.name;
    }
    // Each case queues exactly the answers it expects to be read. Asking too few questions leaves
    // an entry behind; asking too many reads end of input, which refuses and fails the error check
    // instead.
    EXPECT_TRUE(f.answers.empty()) << c.name << ": a question was not asked";
    EXPECT_EQ(f.ops->timeout, 30 * base::Second) << c.name << ": the time-out was not restored";
  }
}

}  // namespace
}  // namespace zelctl

namespace zelctl {
namespace {

// A capacity warning is printed and the change goes on without a question;
// a failed check, or a pool name that cannot be one, stops it before any
// write.
TEST(FacadeTest, NodePoolFlows) {
  // Printed with one line end, for setting and for deleting a pool. The tests supply no answer
  // source, as these flows ask no question even when there is a warning.
  const std::string warning = "Warning: short";
  struct Case {
    bool del;
    client::CapacityVerdict verdict;
    base::Error validateErr;
    std::vector<std::string> calls;
    std::string out, err;
    // Used only when setting a pool; the delete cases pass "np1" directly. Two cases replace it
    // with a name that is not allowed.
    std::string pool = "np1";
  } cases[] = {
      {false, {}, {}, {"validate set np1", "set np1"}, "", ""},
      {false, {true, warning}, {}, {"validate set np1", "set np1"}, warning + "\n", ""},
      {true, {true, warning}, {}, {"validate delete np1", "delete np1"}, warning + "\n", ""},
      {true, {}, base::Error("no classes"), {"validate delete np1"}, "", "no classes"},
      {false, {}, base::Error("no classes"), {"validate set np1"}, "", "no classes"},
      {false, {true, warning}, {}, {}, "", "invalid node pool name \"\": the node pool needs a name", ""},
      {false, {}, {}, {}, "", "invalid node pool name \"np\\x1b\": use at most 63 lower-case letters, digits, '-' and '.', "
       "starting and ending with a letter or digit", "np\x1b"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.facade = nullptr;
    FacadeParts p;
    p.zelClient = f.ops;
    // Built from the fake alone: the namespace is given in each request, so no lookup callback is
    // needed.
    Facade facade(std::move(p));
    f.ops->verdict = c.verdict;
    f.ops->validateErr = c.validateErr;
    ::testing::internal::CaptureStdout();
    base::Error err;
    if (c.del) {
      err = facade.DeleteMachineDeployment({"wc-1", "np1", "team-a"});
    } else {
      client::SetMachineDeploymentOptions o{"wc-1", "team-a", {}};
      // An empty name or "np" followed by an escape byte is refused before the capacity check, so
      // no call is recorded. The message shows that byte as the visible text \x1b, which keeps the
      // raw byte off the terminal.
      o.NodePool.Name = c.pool;
      err = facade.SetMachineDeployment(o);
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(err.Message(), c.err);
    EXPECT_EQ(f.CallsBesidesRegion(), c.calls);
    EXPECT_EQ(out, c.out);
  }
}

// Covers the three health check flows: splitting lists when setting, confirmation when deleting,
// and the namespace default with an unchanged error when getting.
TEST(FacadeTest, MachineHealthCheckFlows) {
  struct SetCase {
    std::string labels;
    std::vector<std::string> want;
  } sets[] = {{"a:b,c:d", {"a:b", "c:d"}}, {"a:b,", {"a:b", ""}}, {"", {}}};
  for (const SetCase& tc : sets) {
    Fixture f;
    ASSERT_FALSE(f.facade->SetMachineHealthCheck({"c1", "", "", "", tc.labels, "Ready:False:5m", "", ""}));
    ASSERT_EQ(f.ops->mhcSets.size(), 1u);
    // Labels are split at commas with empty pieces kept: "a:b," gives "a:b" and "", while an empty
    // text gives no items rather than one empty item.
    EXPECT_EQ(f.ops->mhcSets[0].MatchLables, tc.want) << tc.labels;
    EXPECT_EQ(f.ops->mhcSets[0].UnhealthyConditions, std::vector<std::string>{"Ready:False:5m"});
    EXPECT_EQ(f.ops->mhcSets[0].Namespace, "team-a");
  }
  struct DeleteCase {
    bool skip;
    std::optional<std::string> answer;
    std::string want;  // "ok" or the error
  } deletes[] = {
      {true, std::nullopt, "ok"},
      {false, " Y ", "ok"},
      {false, "n", "aborted"},
      {false, std::nullopt, "aborted"},
  };
  for (const DeleteCase& tc : deletes) {
    Fixture f;
    // Queued for the skip case too, where it stays unread.
    f.answers.push_back(tc.answer);
    DeleteMachineHealthCheckOptions o{"c1", "", "", "", tc.skip, "node-pool"};
    base::Error err = f.facade->DeleteMachineHealthCheck(o);
    EXPECT_EQ(err ? err.Message() : "ok", tc.want);
    // A refusal stops before the namespace is looked up.
    EXPECT_EQ(f.namespaceLookups.size(), err ? 0u : 1u);
    // The default is written into the caller's own record, so `o` itself changes on success; after
    // a refusal it is still empty.
    EXPECT_EQ(o.Namespace, err ? "" : "team-a");
    EXPECT_EQ(f.ops->mhcCalls.size(), err ? 0u : 1u);
  }
  Fixture f;
  f.ops->mhcErr = base::Error("boom");
  // The error comes back unchanged. The request was recorded before it failed, so the checks below
  // can still see the defaulted namespace and the label passed through.
  EXPECT_EQ(f.facade->GetMachineHealthCheck({"c1", "", "", "x"}).error().Message(), "boom");
  ASSERT_EQ(f.ops->mhcCalls.size(), 1u);
  EXPECT_EQ(f.ops->mhcCalls[0].Namespace, "team-a");
  EXPECT_EQ(f.ops->mhcCalls[0].MatchLabel, "x");
}

}  // namespace
}  // namespace zelctl
