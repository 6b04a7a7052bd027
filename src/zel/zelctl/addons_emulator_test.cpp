// The facade's addon operations against the emulated supervisor, storage
// only (nothing reconciles by itself), on a virtual clock: the fixtures
// play the addon controllers, and the workload cluster of "wc" is the
// emulator itself (its kubeconfig Secret points back at it).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/base64.h"
#include "base/file.h"
#include "base/time.h"
#include "kube/client.h"
#include "kube/kubeconfig.h"
#include "kube/rest_config.h"
#include "kube/testing/emulator.h"
#include "log/log.h"
#include "zel/client/client.h"
#include "zel/client/testing/test_env.h"
#include "zel/zelconfig/paths.h"
#include "zel/zelctl/facade.h"

namespace zelctl {
namespace {

using client::testing::ScopedEnv;
using client::testing::TempDir;

// Built on first use and kept until the program ends, so references to it stay valid in every
// test.
const base::Context& Bg() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// A fixture that does not parse fails the test and yields an empty value. EXPECT is used because
// ASSERT returns without a value and needs a void function.
json::Value Parse(std::string_view s) {
  auto v = json::Parse(s);
  EXPECT_TRUE(v.ok()) << s;
  return v.ok() ? *v : json::Value();
}

// The namespace of the catalogue and of the repositories; RegisterRepository refuses every other
// one.
constexpr const char kPub[] = "halvex-system-jov-public";
// The JSON fixtures spell this text out, as a raw string cannot take in a constant, so a change of
// version has to be made in both.
constexpr const char kAV[] = "addons.kubernetes.halvex.com/v1alpha1";

// The catalogue and one cluster wc in team-a.
const char* kBase = R"([
  {"apiVersion":"v1","kind":"Namespace","metadata":{"name":"team-a"}},
  {"apiVersion":"v1","kind":"Namespace","metadata":{"name":"halvex-system-jov-public"}},
  {"apiVersion":"v1","kind":"Namespace","metadata":{"name":"halvex-system-zel"}},
  {"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster","metadata":{"name":"wc","namespace":"team-a"}},
  {"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"Addon",
   "metadata":{"name":"a1","namespace":"halvex-system-jov-public",
               "labels":{"addons.kubernetes.halvex.com/internal":"True"}},"spec":{"description":"first"}},
  {"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"Addon",
   "metadata":{"name":"a0","namespace":"halvex-system-jov-public",
               "labels":{"addons.kubernetes.halvex.com/internal":"true"}},"spec":{"description":"zeroth"}},
  {"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"AddonRelease",
   "metadata":{"name":"a1.v2","namespace":"halvex-system-jov-public"},
   "spec":{"addonRef":{"name":"a1"},"version":"2.0.0",
           "addonConfigDefinitionRef":{"name":"a1-def","namespace":"halvex-system-jov-public"}}},
  {"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"AddonRelease",
   "metadata":{"name":"a1.v1","namespace":"halvex-system-jov-public"},
   "spec":{"addonRef":{"name":"a1"},"version":"1.0.0","package":{"refName":"a1.pkg","version":"1.0.0"}}},
  {"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"AddonRelease",
   "metadata":{"name":"a0.v1","namespace":"halvex-system-jov-public"},
   "spec":{"addonRef":{"name":"a0"},"version":"1.0.0"}},
  {"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"AddonConfigDefinition",
   "metadata":{"name":"a1-def","namespace":"halvex-system-jov-public"},
   "spec":{"schema":{"openAPIV3Schema":{"type":"object","required":["name"],"properties":{
     "name":{"type":"string"},
     "replicas":{"type":"integer","default":1,"maximum":5},
     "tls":{"type":"object","properties":{"port":{"type":"integer","default":443}}}}}}}}
])";

// Builds a new emulator, client and facade for each test. Seed writes the state the controllers
// would produce, the facade runs the operation, and Get reads the outcome past the facade. Prompts
// are answered from a queue, and the waits run on the fake clock.
class AddonsEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::QuietMode(true);
    ASSERT_FALSE(emu_.Start(dir_.path, {"--no-controllers"}));
    auto cfg = kube::LoadFile(emu_.kubeconfig());
    ASSERT_TRUE(cfg.ok());
    auto rc = kube::RestConfigFor(*cfg, "supervisor");
    ASSERT_TRUE(rc.ok());
    auto kc = kube::Client::New(*rc);
    ASSERT_TRUE(kc.ok());
    kube_ = *kc;
    kube::RestConfig control = *rc;
    // The control requests need the token of another user of the same kubeconfig; the address and
    // the other settings stay those of the supervisor.
    control.bearer_token = std::string(cfg->User("fake-control")->GetString({"token"}).value_or(""));
    auto ctl = kube::RestClient::New(control);
    ASSERT_TRUE(ctl.ok());
    control_ = *ctl;
    Seed(Parse(kBase));
    // The workload cluster's admin kubeconfig reaches the emulator itself.
    auto text = base::ReadFile(emu_.kubeconfig());
    ASSERT_TRUE(text.ok());
    json::Value secret = Parse(R"({"apiVersion":"v1","kind":"Secret",
        "metadata":{"name":"wc-kubeconfig","namespace":"team-a"},"type":"cluster.x-k8s.io/secret"})");
    // Kubernetes keeps Secret data in base64. Operations that connect to the workload cluster take
    // the kubeconfig from here and so end up in the emulator again.
    secret["data"].Set("value", base::StdEncoding.Encode(*text));
    Seed(secret);

    client::Options o;
    o.timeout = 30 * base::Second;
    o.clusterKubeConfig = types::ClusterKubeConfig{emu_.kubeconfig(), ""};
    o.clusterClientFactory = clusterclient::NewClusterClientFactory();
    // Waits advance this clock and not the real one, so a wait of 600 s ends quickly and its
    // length can be read from Monotonic before and after.
    o.clock = &clock_;
    ops_ = client::New(std::move(o));
    FacadeParts p;
    p.configDir = dir_.path;
    // One object serves as both clients, so both work with the same options and the same clock.
    p.zelClient = ops_;
    p.addonClient = ops_;
    p.zelConfigPathsClient = zelconfigpaths::New(dir_.path);
    // Gives the answers in order, each one once. With none left it returns nothing, as at the end
    // of input, so a question that the test did not expect gets no yes.
    p.readLine = [this]() -> std::optional<std::string> {
      if (answers_.empty()) return std::nullopt;
      std::string a = answers_.front();
      answers_.erase(answers_.begin());
      return a;
    };
    facade_ = std::make_unique<Facade>(std::move(p));
  }
  void TearDown() override {
    // The logger is global, and a failed operation leaves its audit log set. Without this the next
    // test could start with a log file in a directory that has been removed.
    logging::SetAuditLog("");
    logging::QuietMode(false);
  }

  // Stores objects as given, status included.
  void Seed(const json::Value& objects) {
    // Takes one object or an array. An object seeded under a name already in use takes its place;
    // the tests use this to change a status and to restore a fixture.
    auto r = control_->DoJSON(Bg(), {.method = "POST", .path = "/_fake/objects", .body = objects.ToString()});
    ASSERT_TRUE(r.ok()) << r.error().Message();
  }
  std::optional<json::Value> Get(std::string_view apiVersion, std::string_view kind, std::string_view ns,
                                 std::string_view name) {
    auto v = kube_->GetObject(Bg(), apiVersion, kind, ns, name);
    if (!v.ok()) {
      // Only a missing object becomes nullopt. Any other error fails the test as well, so a check
      // for absence cannot pass because the request itself went wrong.
      EXPECT_TRUE(kube::IsNotFound(v.error())) << v.error().Message();
      return std::nullopt;
    }
    return *v;
  }
  // The facade names the log after the cluster, under logs in the configuration directory.
  std::string AuditLog() { return base::JoinPath(base::JoinPath(dir_.path, "logs"), "wc.log"); }
  std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = base::JoinPath(dir_.path, name);
    EXPECT_FALSE(base::WriteFile(path, text, 0600));
    return path;
  }
  // A ClusterAddon of wc made by the install named, owned by it so that it
  // goes with it, as the controllers would do.
  void InstallAsControllers(const std::string& addon, const std::string& readyStatus,
                            const std::string& configName = "", bool owned = true) {
    // The install has to exist already, since its uid is needed below; call this only after
    // InstallAddon or a matching Seed.
    auto ai = Get(kAV, "AddonInstall", "team-a", addon + "-wc");
    ASSERT_TRUE(ai.has_value());
    json::Value ca = Parse(R"({"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"ClusterAddon"})");
    ca["metadata"].Set("name", "wc-" + addon);
    ca["metadata"].Set("namespace", "team-a");
    json::Value owner = Parse(R"({"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"AddonInstall"})");
    owner.Set("name", addon + "-wc");
    // An owner reference counts by uid and not by name alone, so it has to be the one the emulator
    // gave this very install.
    owner.Set("uid", *ai->GetString({"metadata", "uid"}));
    // With owned false the ClusterAddon stays when the install is deleted, which plays controllers
    // that do not finish.
    if (owned) ca["metadata"]["ownerReferences"].push_back(owner);
    ca["spec"].Set("clusterName", "wc");
    ca["spec"]["addonRef"].Set("name", addon);
    ca["status"]["activeAddonInstall"].Set("name", addon + "-wc");
    ca["status"]["activeAddonInstall"].Set("namespace", "team-a");
    // An empty status leaves the conditions out altogether, which the listing shows as NotReady.
    if (!readyStatus.empty()) {
      json::Value cond = json::Value::Object();
      cond.Set("type", "Ready");
      cond.Set("status", readyStatus);
      cond.Set("message", "image pull failed");
      ca["status"]["conditions"].push_back(cond);
    }
    // Names the AddonConfig in use, which a later delete or update looks up from the ClusterAddon.
    if (!configName.empty()) ca["status"].Set("addonConfigName", configName);
    Seed(ca);
  }

  // Members are destroyed in reverse order: the facade and the client go before the clock and the
  // emulator they use, and the directory goes last.
  TempDir dir_;
  kube::testing::EmulatedSupervisor emu_;
  std::shared_ptr<kube::Client> kube_;
  std::shared_ptr<kube::RestClient> control_;
  base::FakeClock clock_;
  std::shared_ptr<client::ZelClient> ops_;
  std::unique_ptr<Facade> facade_;
  std::vector<std::string> answers_;
};

TEST_F(AddonsEmulatorTest, InstallWritesTheInstallAndItsConfiguration) {
  std::string values = WriteFile("values.yaml", "name: web\nreplicas: 3\n");
  // Without a version the values file is not used.
  ASSERT_FALSE(facade_->InstallAddon({"a0", "wc", "team-a", values, "", "", true}));
  // An AddonInstall is named add-on first (a0-wc), an AddonConfig cluster first (wc-a0). The two
  // are easy to swap in a new check, and a check for absence under the wrong name would pass.
  auto plain = Get(kAV, "AddonInstall", "team-a", "a0-wc");
  ASSERT_TRUE(plain.has_value());
  // The whole spec is compared, so this also shows that no release filter and no configuration
  // template were added.
  EXPECT_EQ(plain->Find("spec")->ToString(),
            R"({"addonRef":{"name":"a0"},"clusters":[{"selector":{"matchLabels":)"
            R"({"cluster.x-k8s.io/cluster-name":"wc"}}}],"crossNamespaceSelection":"Blocked"})");
  EXPECT_FALSE(Get(kAV, "AddonConfig", "team-a", "wc-a0").has_value());
  // Success removes the log again.
  EXPECT_FALSE(base::Exists(AuditLog()));

  // With a version: the first listed release of that version, and the values as an AddonConfig.
  ASSERT_FALSE(facade_->InstallAddon({"a1", "wc", "team-a", values, "2.0.0", "", true}));
  auto ai = Get(kAV, "AddonInstall", "team-a", "a1-wc");
  ASSERT_TRUE(ai.has_value());
  // Version 2.0.0 belongs to a1.v2 in the catalogue, and the install refers to that release by
  // name and not by version.
  EXPECT_EQ(ai->Find({"spec", "releaseFilter"})->ToString(),
            R"({"ref":{"name":"a1.v2","namespace":"halvex-system-jov-public"}})");
  EXPECT_EQ(ai->GetString({"spec", "addonConfigNameTemplate"}), "wc-a1");
  auto ac = Get(kAV, "AddonConfig", "team-a", "wc-a1");
  ASSERT_TRUE(ac.has_value());
  EXPECT_EQ(ac->Find({"spec", "values"})->ToString(), R"({"name":"web","replicas":3})");

  // The same key twice in one mapping makes the file invalid, so the run fails at the conversion
  // to JSON.
  std::string dup = WriteFile("dup.yaml", "name: a\nname: b\n");
  // The options read add-on, cluster, namespace, values file, version, release name, skip prompt.
  // The rows fail on an unknown cluster, an unknown add-on, a release that belongs to a0, and the
  // values file with a key given twice.
  struct Case {
    InstallAddonOptions o;
    std::string want;
  } cases[] = {
      {{"a1", "nope", "team-a", "", "", "", true}, "failed to get cluster nope under namespace team-a: cluster nope not found"},
      {{"ghost", "wc", "team-a", "", "", "", true}, "addon ghost does not exist: unable to get the addon object ghost: "},
      {{"a1", "wc", "team-a", "", "", "a0.v1", true},
       "failed to find AddonRelease a0.v1: the addonRelease a0.v1 doesn't match addon name a1"},
      {{"a1", "wc", "team-a", dup, "1.0.0", "", true},
       "failed to convert config file " + dup + " to JSON values: could not convert to json from yaml from file " + dup},
  };
  for (const Case& c : cases) {
    // Written anew for each row, so that the check after the call tells whether that one run
    // removed it.
    ASSERT_FALSE(base::WriteFile(AuditLog(), "earlier run\n", 0600));
    base::Error err = facade_->InstallAddon(c.o);
    // Compares as many characters as the expected text has, because some messages go on with the
    // server's own words.
    EXPECT_EQ(err.Message().substr(0, c.want.size()), c.want) << err.Message();
    // A failure keeps the cluster's audit file for the user.
    EXPECT_TRUE(base::Exists(AuditLog()));
  }
}

TEST_F(AddonsEmulatorTest, ReadinessWaitPollsUntilItsTimeout) {
  ASSERT_FALSE(facade_->InstallAddon({"a1", "wc", "team-a", "", "", "", true}));
  // Replaces the install just made by one that is Reconciled, so the wait gets past the install
  // and is held up by the ClusterAddon alone.
  Seed(Parse(R"({"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"AddonInstall",
      "metadata":{"name":"a1-wc","namespace":"team-a"},
      "spec":{"addonRef":{"name":"a1"},"clusters":[{"selector":{"matchLabels":{"cluster.x-k8s.io/cluster-name":"wc"}}}]},
      "status":{"conditions":[{"type":"Reconciled","status":"True"}]}})"));
  InstallAsControllers("a1", "False");
  // Needs the same fake clock as the fixture; otherwise the polling would sleep in real time and
  // the measured length would be wrong.
  auto cc = clusterclient::NewClient(emu_.kubeconfig(), "", {.clock = &clock_});
  ASSERT_TRUE(cc.ok());
  client::CreateAddonInstallOptions o{"a1", "", "", "", "", "wc", "team-a", ""};
  base::Duration start = clock_.Monotonic();
  base::Error err = ops_->WaitAddonInstallReady(**cc, 2 * base::Minute, o);
  base::Duration took = clock_.Monotonic() - start;
  // The reason quoted is the message of the Ready condition that InstallAsControllers wrote.
  EXPECT_EQ(err.Message(),
            "unable to wait for ClusterAddon to be Ready: failed to deploy ClusterAddon: wc-a1, reason: image pull failed");
  // The wait must last the full 120 s and may overrun by one polling step at most, so anything
  // from 120 to 130 s passes.
  EXPECT_GE(took, 2 * base::Minute);
  EXPECT_LE(took, 2 * base::Minute + 10 * base::Second);

  // Ready, and no AddonConfig named: no AddonConfig wait.
  Seed(Parse(R"({"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"ClusterAddon",
      "metadata":{"name":"wc-a1","namespace":"team-a"},"spec":{"clusterName":"wc","addonRef":{"name":"a1"}},
      "status":{"conditions":[{"type":"Ready","status":"True"}]}})"));
  start = clock_.Monotonic();
  EXPECT_FALSE(ops_->WaitAddonInstallReady(**cc, 2 * base::Minute, o));
  // The first look already finds everything ready, so the wait may not sleep even once.
  EXPECT_EQ(clock_.Monotonic() - start, base::Duration());
}

TEST_F(AddonsEmulatorTest, ListingsAndDescriptions) {
  ASSERT_FALSE(facade_->InstallAddon({"a1", "wc", "team-a", "", "", "", true}));
  // No Ready condition this time, but a configuration name, which the description needs to find
  // the values.
  InstallAsControllers("a1", "", "wc-a1");
  // Adds the configuration, a ClusterAddon whose add-on is not in the catalogue, and one of
  // another cluster that must not appear in the listing of wc.
  Seed(Parse(R"([{"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"AddonConfig",
      "metadata":{"name":"wc-a1","namespace":"team-a"},"spec":{"values":{"name":"web","n":10}}},
    {"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"ClusterAddon",
      "metadata":{"name":"wc-gone","namespace":"team-a"},"spec":{"clusterName":"wc","addonRef":{"name":"gone"}},
      "status":{"conditions":[{"type":"Ready","status":"True"}]}},
    {"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"ClusterAddon",
      "metadata":{"name":"other-a1","namespace":"team-a"},"spec":{"clusterName":"other","addonRef":{"name":"a1"}}}])"));

  auto objects = facade_->GetAddonObjects();
  ASSERT_TRUE(objects.ok()) << objects.error().Message();
  std::vector<std::string> got;
  for (const auto& r : *objects) got.push_back(r.AddonName + " " + r.Description + " " + r.Internal);
  // The label of a1 reads True with a capital and does not count; only the lower-case true of a0
  // makes an add-on internal.
  EXPECT_EQ(got, (std::vector<std::string>{"a0 zeroth true", "a1 first false"}));

  auto avail = facade_->GetAvailableAddons({""});
  ASSERT_TRUE(avail.ok());
  got.clear();
  for (const auto& r : *avail) got.push_back(r.AddonReleaseName + " " + r.PackageName + " " + r.AddonConfigDefinitionName);
  // Missing columns leave their blanks behind: a0.v1 has neither package nor definition, a1.v1
  // only a package, a1.v2 only a definition.
  EXPECT_EQ(got, (std::vector<std::string>{"a0.v1  ", "a1.v1 a1.pkg ", "a1.v2  a1-def"}));
  auto none = facade_->GetAvailableAddons({"nothing"});
  ASSERT_TRUE(none.ok());
  // An add-on name that matches nothing gives an empty list and no error.
  EXPECT_TRUE(none->empty());

  auto installed = facade_->GetInstalledAddons({"wc", "team-a"});
  ASSERT_TRUE(installed.ok()) << installed.error().Message();
  got.clear();
  for (const auto& r : *installed) got.push_back(r.AddonName + " " + r.Ready + " " + r.DeleteOrUpgrade + " " + r.Internal);
  // a1 has no Ready condition and reads NotReady. For gone there is no Addon object to read the
  // label from, so its last column is unknown, and it is NotAllowed even though it is ready.
  EXPECT_EQ(got, (std::vector<std::string>{"a1 NotReady Allowed false", "gone True NotAllowed unknown"}));

  auto described = facade_->DescribeInstalledAddon({"a1", "wc", "team-a", true});
  ASSERT_TRUE(described.ok()) << described.error().Message();
  EXPECT_EQ(described->ClusterAddon.ObjectMeta.Name, "wc-a1");
  ASSERT_TRUE(described->Values.has_value());
  // The number stays an integer on its way through the typed object and back.
  EXPECT_EQ(described->Values->ToString(), R"({"name":"web","n":10})");

  auto defaults = facade_->DescribeAvailableAddon({"a1", "2.0.0", "", true});
  ASSERT_TRUE(defaults.ok()) << defaults.error().Message();
  EXPECT_EQ(defaults->Release.ObjectMeta.Name, "a1.v2");
  // Derived from the schema of a1-def: name has no default and is left blank, replicas shows 1,
  // and the nested port is indented under tls. Every line is commented out.
  EXPECT_EQ(defaults->DefaultValues, "# name:\n# replicas: 1\n# tls:\n#   port: 443\n");
  // Two ClusterAddons of one cluster and addon: neither described nor deleted.
  Seed(Parse(R"({"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"ClusterAddon",
      "metadata":{"name":"wc-a1-dup","namespace":"team-a"},"spec":{"clusterName":"wc","addonRef":{"name":"a1"}}})"));
  // The delete below is refused for the same reason, under a message of its own.
  EXPECT_EQ(facade_->DescribeInstalledAddon({"a1", "wc", "team-a", false}).error().Message(),
            "2 Addon with name a1 found in the cluster wc under namespace team-a");
  EXPECT_EQ(facade_->DeleteAddon({"a1", "wc", "team-a", true}).Message(),
            "clusterAddon for addon a1 installed in the cluster wc not found: 2 ClusterAddons found with addon name "
            "a1 for cluster wc");

  // The rows have neither version nor release name, a release of another add-on beside a valid
  // version, and a release without a configuration definition when defaults are asked for.
  struct Case {
    GetAvailableAddonOptions o;
    std::string want;
  } cases[] = {
      {{"a1", "", "", false}, "can not get the addon a1 with version "},
      {{"a1", "2.0.0", "a0.v1", false}, "the addonRelease a0.v1 doesn't match addon name a1"},
      {{"a1", "", "a1.v1", true}, "can not get default config values for the addon"},
  };
  for (const Case& c : cases) EXPECT_EQ(facade_->DescribeAvailableAddon(c.o).error().Message(), c.want);
}

TEST_F(AddonsEmulatorTest, DeleteRemovesInstallClusterAddonAndConfiguration) {
  std::string values = WriteFile("values.yaml", "name: web\n");
  ASSERT_FALSE(facade_->InstallAddon({"a1", "wc", "team-a", values, "2.0.0", "", true}));
  // Owned by the install, so deleting the install takes this ClusterAddon along without a
  // controller.
  InstallAsControllers("a1", "True", "wc-a1");

  ASSERT_FALSE(base::WriteFile(AuditLog(), "earlier run\n", 0600));
  // A refusal must leave both the cluster and the log file as they were.
  answers_ = {"n"};
  EXPECT_EQ(facade_->DeleteAddon({"a1", "wc", "team-a", false}).Message(), "aborted");
  EXPECT_TRUE(Get(kAV, "AddonInstall", "team-a", "a1-wc").has_value());
  EXPECT_TRUE(base::Exists(AuditLog()));

  answers_ = {"y"};
  ASSERT_FALSE(facade_->DeleteAddon({"a1", "wc", "team-a", false}));
  EXPECT_FALSE(Get(kAV, "AddonInstall", "team-a", "a1-wc").has_value());
  // Goes through its owner reference. Only with the ClusterAddon gone is the AddonConfig removed,
  // as the stuck case below shows.
  EXPECT_FALSE(Get(kAV, "ClusterAddon", "team-a", "wc-a1").has_value());
  EXPECT_FALSE(Get(kAV, "AddonConfig", "team-a", "wc-a1").has_value());
  EXPECT_FALSE(base::Exists(AuditLog()));

  // A ClusterAddon the controllers never remove: the wait gives up after
  // 600 s, and the AddonConfig named is left alone.
  ASSERT_FALSE(facade_->InstallAddon({"a1", "wc", "team-a", values, "2.0.0", "", true}));
  // Without an owner reference nothing removes this ClusterAddon, so the delete waits in vain.
  InstallAsControllers("a1", "True", "wc-a1", false);
  base::Duration start = clock_.Monotonic();
  base::Error stuck = facade_->DeleteAddon({"a1", "wc", "team-a", true});
  base::Duration took = clock_.Monotonic() - start;
  // The added text is printed when no error came back.
  EXPECT_TRUE(stuck) << "deleted";
  // The limit is 600 s, and the last polling step may add up to 10 s.
  EXPECT_GE(took, 600 * base::Second);
  EXPECT_LE(took, 610 * base::Second);
  // The install is deleted before the wait begins, so it is gone although the operation as a whole
  // failed.
  EXPECT_FALSE(Get(kAV, "AddonInstall", "team-a", "a1-wc").has_value());
  EXPECT_TRUE(Get(kAV, "ClusterAddon", "team-a", "wc-a1").has_value());
  EXPECT_TRUE(Get(kAV, "AddonConfig", "team-a", "wc-a1").has_value());
  // Once the controllers are done, deleting an AddonConfig that is already
  // gone counts as done.
  ASSERT_FALSE(kube_->DeleteObject(Bg(), kAV, "ClusterAddon", "team-a", "wc-a1"));
  ASSERT_FALSE(kube_->DeleteObject(Bg(), kAV, "AddonConfig", "team-a", "wc-a1"));
  auto cc = clusterclient::NewClient(emu_.kubeconfig(), "", {.clock = &clock_});
  ASSERT_TRUE(cc.ok());
  EXPECT_FALSE(client::DeleteAddonConfigWithClusterClient(**cc, "wc-a1", "team-a"));

  // An install that selects by expressions is never deleted.
  Seed(Parse(R"({"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"AddonInstall",
      "metadata":{"name":"a0-wc","namespace":"team-a"},
      "spec":{"addonRef":{"name":"a0"},"clusters":[{"selector":{"matchExpressions":
        [{"key":"cluster.x-k8s.io/cluster-name","operator":"In","values":["wc"]}]}}]}})"));
  // The expression above lists wc alone, yet it does not count as naming one cluster. The install
  // has to survive the refusal, since other installs of this form could cover more clusters.
  InstallAsControllers("a0", "True");
  EXPECT_EQ(facade_->DeleteAddon({"a0", "wc", "team-a", true}).Message(),
            "failed to delete the installed addon a0 for AddonInstall a0-wc: the cluster selector cannot identify "
            "the unique cluster wc");
  EXPECT_TRUE(Get(kAV, "AddonInstall", "team-a", "a0-wc").has_value());
}

TEST_F(AddonsEmulatorTest, UpdateAndUpgrade) {
  // The filter carries an extra label and the install is paused, neither of which an update may
  // lose. The version label starts at 1.0.0.
  Seed(Parse(R"([{"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"AddonInstall",
      "metadata":{"name":"a1-wc","namespace":"team-a"},
      "spec":{"addonRef":{"name":"a1"},"paused":true,"releaseFilter":{"selector":{"matchLabels":{"tier":"gold",
        "addon.kubernetes.halvex.com/addon-release-version":"1.0.0"}}},
        "clusters":[{"selector":{"matchLabels":{"cluster.x-k8s.io/cluster-name":"wc"}}}]}},
    {"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"AddonConfig",
      "metadata":{"name":"wc-a1","namespace":"team-a"},"spec":{"values":{"name":"old"}}}])"));
  // No Ready condition, so the check before an upgrade sees NotReady.
  InstallAsControllers("a1", "", "wc-a1");

  // Not ready: refused without Force.
  EXPECT_EQ(facade_->UpdateAddon({"a1", "wc", "team-a", "", "", "a1.v2", true, false}).Message(),
            "pre-check for update addon a1 installed in the cluster wc:team-a failed: cannot upgrade installed addon "
            "team-a/wc-a1 for its status is Ready:NotReady");
  // By release name alone, forced: the selector's version is the release's.
  ASSERT_FALSE(facade_->UpdateAddon({"a1", "wc", "team-a", "", "", "a1.v2", true, true}));
  auto ai = Get(kAV, "AddonInstall", "team-a", "a1-wc");
  ASSERT_TRUE(ai.has_value());
  // a1.v2 is version 2.0.0 in the catalogue, so the version label moves from 1.0.0 to 2.0.0, while
  // the tier label and the form of the filter stay.
  EXPECT_EQ(ai->Find({"spec", "releaseFilter"})->ToString(),
            R"({"selector":{"matchLabels":{"tier":"gold","addon.kubernetes.halvex.com/addon-release-version":"2.0.0"}}})");
  // The paused mark survives, so the update changes the filter within the spec and does not write
  // the spec anew.
  EXPECT_EQ(ai->GetBool({"spec", "paused"}), true);

  // A values file replaces the values and looks at nothing else.
  std::string values = WriteFile("values.yaml", "name: new\n");
  // No release has version 9.9.9, and the add-on is not ready and not forced. The call succeeds
  // all the same, as with a values file neither is looked at.
  ASSERT_FALSE(facade_->UpdateAddon({"a1", "wc", "team-a", values, "9.9.9", "", true, false}));
  auto ac = Get(kAV, "AddonConfig", "team-a", "wc-a1");
  ASSERT_TRUE(ac.has_value());
  // The old values are replaced as a whole and not merged key by key.
  EXPECT_EQ(ac->Find({"spec", "values"})->ToString(), R"({"name":"new"})");

  // An install without a release filter gets one naming the release.
  ASSERT_FALSE(kube_->PatchObject(Bg(), kAV, "AddonInstall", "team-a", "a1-wc", kube::PatchType::kMerge,
                                  R"({"spec":{"releaseFilter":null}})").error());
  // The null in the merge patch has removed the filter, so there are no labels to adapt. Version
  // 1.0.0 leads to a1.v1, which is written as a reference.
  ASSERT_FALSE(facade_->UpdateAddon({"a1", "wc", "team-a", "", "1.0.0", "", true, true}));
  ai = Get(kAV, "AddonInstall", "team-a", "a1-wc");
  EXPECT_EQ(ai->Find({"spec", "releaseFilter"})->ToString(),
            R"({"ref":{"name":"a1.v1","namespace":"halvex-system-jov-public"}})");
}

TEST_F(AddonsEmulatorTest, Repositories) {
  // Two installs of the same repository: one carries the label of the default install and is
  // Ready, the other has neither label nor status. The steps below depend on that difference.
  Seed(Parse(R"([{"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"AddonRepository",
      "metadata":{"name":"std","namespace":"halvex-system-jov-public"},
      "spec":{"version":"1.0","fetch":{"bunzelBundle":{"imageURL":"reg/std:1.0"}}}},
    {"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"AddonRepositoryInstall",
      "metadata":{"name":"default-addon-repo-install","namespace":"halvex-system-jov-public",
        "labels":{"addons.kubernetes.halvex.com/default-addon-repository-install":""}},
      "spec":{"addonRepositoryRef":{"name":"std","namespace":"halvex-system-jov-public"}},
      "status":{"conditions":[{"type":"Ready","status":"True"}]}},
    {"apiVersion":"addons.kubernetes.halvex.com/v1alpha1","kind":"AddonRepositoryInstall",
      "metadata":{"name":"extra","namespace":"halvex-system-jov-public"},
      "spec":{"addonRepositoryRef":{"name":"std","namespace":"halvex-system-jov-public"}}}])"));

  // Carries a field that the type does not know; registering must accept it.
  std::string file = WriteFile("repo.yaml", R"(apiVersion: addons.kubernetes.halvex.com/v1alpha1
kind: AddonRepository
metadata: {name: mine, namespace: halvex-system-jov-public}
spec: {version: "2.0", unknownField: 1, fetch: {bunzelBundle: {imageURL: reg/mine:2.0}}}
)");
  ASSERT_FALSE(facade_->RegisterRepository({file, true}));
  auto repos = facade_->GetAddonRepositories();
  ASSERT_TRUE(repos.ok());
  ASSERT_EQ(repos->size(), 2u);
  // Both repositories share a namespace, so the name decides and mine comes before std.
  EXPECT_EQ((*repos)[0].Name + " " + (*repos)[0].URL, "mine reg/mine:2.0");

  auto mine = facade_->DescribeAddonRepo({"mine"});
  ASSERT_TRUE(mine.ok()) << mine.error().Message();
  EXPECT_EQ(mine->Spec.Fetch.BunzelBundle.ImageURL, "reg/mine:2.0");
  auto extra = facade_->DescribeInstalledAddonRepo({"extra"});
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(extra->Spec.AddonRepositoryRef.Name, "std");
  // The message is cut at 50 characters, in the middle of a word; the number and the text have to
  // change together.
  EXPECT_EQ(facade_->DescribeInstalledAddonRepo({"nope"}).error().Message().substr(0, 50),
            "when getting defaultAddonRepositoryInstall with na");

  // Moves both installs to mine, so that the next checks can compare what is written to the
  // default install and to an ordinary one.
  ASSERT_FALSE(facade_->UpdateRepoInstall({"default-addon-repo-install", "mine", true}));
  ASSERT_FALSE(facade_->UpdateRepoInstall({"extra", "mine", true}));
  auto def = Get(kAV, "AddonRepositoryInstall", kPub, "default-addon-repo-install");
  EXPECT_EQ(def->GetString({"spec", "addonRepositoryRef", "name"}), "mine");
  // GetString gives an optional, and a missing annotation would not compare equal, so this proves
  // that the annotation is there.
  EXPECT_EQ(def->GetString({"metadata", "annotations",
                            "addons.kubernetes.halvex.com/skip-jov-managed-addon-repository-update"}),
            "");
  // An install without the default label gets the new repository but no annotation.
  EXPECT_EQ(Get(kAV, "AddonRepositoryInstall", kPub, "extra")->Find({"metadata", "annotations"}), nullptr);

  auto rows = facade_->GetInstalledAddonRepos();
  ASSERT_TRUE(rows.ok());
  std::vector<std::string> got;
  for (const auto& r : *rows) got.push_back(r.Name + " " + r.AddonRepoName + " " + r.Ready);
  // extra was seeded without conditions and therefore reads NotReady.
  EXPECT_EQ(got, (std::vector<std::string>{"default-addon-repo-install mine True", "extra mine NotReady"}));

  // The first reset has the change to mine to undo. The second finds the default settings and
  // reports an error, not success.
  ASSERT_FALSE(facade_->ResetInstallRepo({"default-addon-repo-install", true}));
  EXPECT_EQ(facade_->ResetInstallRepo({"default-addon-repo-install", true}).Message(),
            "the AddonRepositoryInstall default-addon-repo-install has been default settings. Reset is no need");
  // Refused because extra lacks the label of the default install.
  EXPECT_EQ(facade_->ResetInstallRepo({"extra", true}).Message(),
            "the AddonRepositoryInstall extra is not for standard packages. Reset is not supported");
  // Neither the install nor the repository exists; the message shows that the repository is
  // checked first.
  EXPECT_EQ(facade_->UpdateRepoInstall({"nope", "ghost", true}).Message().substr(0, 41),
            "the add-on repository ghost doesn't exist");

  // The object created is the file's first document; the read-back looks
  // for the AddonRepository the checks found, every 10 s for 300 s.
  std::string two = WriteFile("two.yaml", R"(kind: Other
metadata: {name: first, namespace: halvex-system-jov-public}
---
kind: AddonRepository
metadata: {name: second, namespace: halvex-system-jov-public}
)");
  base::Duration start = clock_.Monotonic();
  // The facade checks the document named second, the first one of the kind, and finds nothing to
  // object to. The call therefore fails only after it has waited for that name to appear.
  std::string msg = facade_->RegisterRepository({two, true}).Message();
  base::Duration took = clock_.Monotonic() - start;
  const std::string want = "unable to get the AddonRepository second under namespace halvex-system-jov-public: ";
  EXPECT_EQ(msg.substr(0, want.size()), want);
  // The wait is 300 s long and may overrun by one polling step of 10 s.
  EXPECT_GE(took, 300 * base::Second);
  EXPECT_LE(took, 310 * base::Second);
  EXPECT_TRUE(Get(kAV, "AddonRepository", kPub, "first").has_value());

  ASSERT_FALSE(facade_->DeleteAddonRepository({"mine", true}));
  EXPECT_FALSE(Get(kAV, "AddonRepository", kPub, "mine").has_value());
  // Deleting a repository that is already gone is an error, unlike the deletion of an AddonConfig.
  EXPECT_EQ(facade_->DeleteAddonRepository({"mine", true}).Message().substr(0, 67),
            "failed to delete AddonRepository mine under namespace halvex-system");
}

// Migration fixtures: a reconciled package install p in namespace apps of
// the workload cluster, with its values Secret, application ConfigMap,
// change records and RBAC objects.
const char* kLegacy = R"([
  {"apiVersion":"v1","kind":"Namespace","metadata":{"name":"apps"}},
  {"apiVersion":"packaging.brisko.dev/v1alpha1","kind":"PackageInstall","metadata":{"name":"p","namespace":"apps"},
   "spec":{"packageRef":{"refName":"a1.pkg"},"values":[{"secretRef":{"name":"p-apps-values"}}]},
   "status":{"conditions":[{"type":"ReconcileSucceeded","status":"True"}]}},
  {"apiVersion":"v1","kind":"Secret","metadata":{"name":"p-apps-values","namespace":"apps"},
   "data":{"values.yaml":"bmFtZTogbGVnYWN5CnJlcGxpY2FzOiAyCg=="}},
  {"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"p.app","namespace":"apps","labels":{"l":"1"}},
   "data":{"spec":"x"}},
  {"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"p.app-change-1","namespace":"apps"}},
  {"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"p.app-change-2","namespace":"apps"}},
  {"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"pXapp-change-1","namespace":"apps"}},
  {"apiVersion":"v1","kind":"ServiceAccount","metadata":{"name":"p-apps-sa","namespace":"apps"}},
  {"apiVersion":"rbac.authorization.k8s.io/v1","kind":"ClusterRole","metadata":{"name":"p-apps-cluster-role"}},
  {"apiVersion":"rbac.authorization.k8s.io/v1","kind":"ClusterRoleBinding",
   "metadata":{"name":"p-apps-cluster-rolebinding"}}
])";

TEST_F(AddonsEmulatorTest, MigrationEndToEnd) {
  Seed(Parse(kLegacy));
  std::string tmp = base::JoinPath(dir_.path, "tmp");
  // Temporary files go to a directory of the test's own, so that a listing of it shows exactly
  // what a run leaves behind.
  ASSERT_FALSE(base::MkdirAll(tmp, 0700));
  ScopedEnv tmpdir("TMPDIR", tmp);
  const std::string pkgi = "packaging.brisko.dev/v1alpha1";
  // Checks that a refused run has touched neither side. The assertion inside leaves only this
  // lambda and not the test, so the loop goes on. A noopDelete that is absent counts as false.
  auto unchanged = [&](const std::string& what, bool legacyConfigMap) {
    auto p = Get(pkgi, "PackageInstall", "apps", "p");
    ASSERT_TRUE(p.has_value()) << what;
    EXPECT_FALSE(p->GetBool({"spec", "noopDelete"}).value_or(false)) << what;
    EXPECT_EQ(Get("v1", "ConfigMap", "apps", "p.app").has_value(), legacyConfigMap) << what;
    EXPECT_FALSE(Get(kAV, "AddonInstall", "team-a", "a1-wc").has_value()) << what;
  };

  // Refusals, each before anything changes.
  struct Refusal {
    // Each row is one refusal. The options read package install, its namespace, add-on, version,
    // release name, cluster, namespace, values file, skip prompt. An empty package namespace makes
    // the run search by name in all of them, which is how two installs named p become an error.
    std::string name;
    MigratePkgiOptions o;
    // arrange breaks one thing in the shared fixture and undo puts it back. Either may be null,
    // and they run inside the test, where the references they capture are alive.
    std::function<void()> arrange, undo;
    // The start of the message. For the schema row the file holds only replicas 9: name is
    // required and missing, and 9 is over the maximum of 5, so both faults have to appear in one
    // message.
    std::string want;
    // Left out it is zero, which means that the refusal must come without any sleep.
    base::Duration waited;  // on the virtual clock
  } refusals[] = {
      {"legacy values without a release to keep them",
       {"p", "", "a1", "", "", "wc", "team-a", "", true}, nullptr, nullptr,
       "PackageInstall p has configuration values that only an AddonConfig of a known release keeps. Please "
       "specify --version or --addon-release-name"},
      {"values that break the schema",
       {"p", "", "a1", "2.0.0", "", "wc", "team-a", WriteFile("bad.yaml", "replicas: 9\n"), true}, nullptr, nullptr,
       "failed during pre-check of data values for addon a1.v2: validation failed: [name: Required value, "
       "replicas: Invalid value: 9: must be less than or equal to 5]"},
      {"new ConfigMap already there",
       {"p", "", "a1", "2.0.0", "", "wc", "team-a", "", true},
       [&] { Seed(Parse(R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"wc-a1.app","namespace":"halvex-system-zel"}})")); },
       [&] { ASSERT_FALSE(kube_->DeleteObject(Bg(), "v1", "ConfigMap", "halvex-system-zel", "wc-a1.app")); },
       "new ConfigMap wc-a1.app has existed. Please check it and try to use 'qel addon install'"},
      {"package install not reconciled",
       {"p", "", "a1", "2.0.0", "", "wc", "team-a", "", true},
       [&] { Seed(Parse(R"({"apiVersion":"packaging.brisko.dev/v1alpha1","kind":"PackageInstall",
           "metadata":{"name":"p","namespace":"apps"},
           "spec":{"packageRef":{"refName":"a1.pkg"},"values":[{"secretRef":{"name":"p-apps-values"}}]},
           "status":{"conditions":[{"type":"ReconcileSucceeded","status":"False"}]}})")); },
       [&] { Seed(Parse(kLegacy)); },
       "unable to migrate for packageInstall apps/p is not in ReconcileSucceeded status"},
      {"two package installs of the name",
       {"p", "", "a1", "2.0.0", "", "wc", "team-a", "", true},
       [&] { Seed(Parse(R"([{"apiVersion":"v1","kind":"Namespace","metadata":{"name":"apps2"}},
           {"apiVersion":"packaging.brisko.dev/v1alpha1","kind":"PackageInstall",
            "metadata":{"name":"p","namespace":"apps2"},"spec":{}}])")); },
       [&] { ASSERT_FALSE(kube_->DeleteObject(Bg(), pkgi, "PackageInstall", "apps2", "p")); },
       "failed to compose addon data values: 2 PackageInstall(s) found with name p and namespace "},
      {"values Secret with two keys",
       {"p", "", "a1", "2.0.0", "", "wc", "team-a", "", true},
       [&] { Seed(Parse(R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"p-apps-values","namespace":"apps"},
           "data":{"a.yaml":"YTogMQo=","b.yaml":"YjogMgo="}})")); },
       [&] { Seed(Parse(kLegacy)); },
       "failed to compose addon data values: failed to get PackageInstall configurations. Please use -f to run "
       "migrate command: manually created values Secret has 2 keys"},
      {"legacy ConfigMap missing: read every 5 s for 10 s",
       {"p", "", "a1", "2.0.0", "", "wc", "team-a", "", true},
       [&] { ASSERT_FALSE(kube_->DeleteObject(Bg(), "v1", "ConfigMap", "apps", "p.app")); },
       [&] { Seed(Parse(kLegacy)); },
       "unable to get the ConfigMap p.app under namespace apps: ", 10 * base::Second},
  };
  for (const Refusal& r : refusals) {
    // All rows share one emulator, so a row that is not undone would change the outcome of those
    // after it.
    if (r.arrange) r.arrange();
    base::Duration start = clock_.Monotonic();
    base::Error err = facade_->MigratePkgi(r.o);
    EXPECT_EQ(err.Message().substr(0, r.want.size()), r.want) << r.name << ": " << err.Message();
    // An exact comparison: the refusals without a wait may not move the clock, and the missing
    // ConfigMap costs exactly 10 s.
    EXPECT_EQ(clock_.Monotonic() - start, r.waited) << r.name;
    // Only the case that waits is the one without the legacy ConfigMap.
    unchanged(r.name, r.waited == base::Duration());
    if (r.undo) r.undo();
    // A refused run must leave no temporary file at all, neither workload credentials nor saved
    // values.
    auto left = base::ReadDir(tmp);
    ASSERT_TRUE(left.ok());
    EXPECT_TRUE(left->empty()) << r.name;
  }

  // With the fixture restored, the same options now go through. The package namespace is still
  // empty, which is enough while only one install is named p.
  ASSERT_FALSE(facade_->MigratePkgi({"p", "", "a1", "2.0.0", "", "wc", "team-a", "", true}));
  EXPECT_FALSE(Get(pkgi, "PackageInstall", "apps", "p").has_value());
  // The application ConfigMap changes its name and namespace, from p.app in apps to wc-a1.app in
  // halvex-system-zel, and keeps its data and labels.
  auto cm = Get("v1", "ConfigMap", "halvex-system-zel", "wc-a1.app");
  ASSERT_TRUE(cm.has_value());
  EXPECT_EQ(cm->Find("data")->ToString(), R"({"spec":"x"})");
  EXPECT_EQ(cm->GetString({"metadata", "labels", "l"}), "1");
  auto ai = Get(kAV, "AddonInstall", "team-a", "a1-wc");
  ASSERT_TRUE(ai.has_value());
  EXPECT_EQ(ai->GetString({"spec", "addonConfigNameTemplate"}), "wc-a1");
  EXPECT_EQ(ai->GetString({"spec", "releaseFilter", "ref", "name"}), "a1.v2");
  auto ac = Get(kAV, "AddonConfig", "team-a", "wc-a1");
  ASSERT_TRUE(ac.has_value());
  // No values file was given, so these come from the Secret of the legacy install, with replicas
  // still a number.
  EXPECT_EQ(ac->Find({"spec", "values"})->ToString(), R"({"name":"legacy","replicas":2})");
  // All of these belonged to the legacy install and have to go, the change records as well as the
  // account and the values Secret.
  for (auto [kind, ns, name] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"ConfigMap", "apps", "p.app"},
           {"ConfigMap", "apps", "p.app-change-1"},
           {"ConfigMap", "apps", "p.app-change-2"},
           {"ServiceAccount", "apps", "p-apps-sa"},
           {"Secret", "apps", "p-apps-values"}}) {
    EXPECT_FALSE(Get("v1", kind, ns, name).has_value()) << name;
  }
  // These two kinds are cluster-wide, so the namespace is empty.
  EXPECT_FALSE(Get("rbac.authorization.k8s.io/v1", "ClusterRole", "", "p-apps-cluster-role").has_value());
  EXPECT_FALSE(Get("rbac.authorization.k8s.io/v1", "ClusterRoleBinding", "", "p-apps-cluster-rolebinding").has_value());
  // Only names that begin with the change-record prefix go.
  EXPECT_TRUE(Get("v1", "ConfigMap", "apps", "pXapp-change-1").has_value());
  // The values saved on the way stay, in a private file; the workload
  // credentials are gone.
  auto left = base::ReadDir(tmp);
  ASSERT_TRUE(left.ok());
  // Exactly one entry, a directory with a single file in it. A kubeconfig left behind would show
  // up here as a second one.
  ASSERT_EQ(left->size(), 1u) << ::testing::PrintToString(*left);
  auto files = base::ReadDir(base::JoinPath(tmp, (*left)[0]));
  ASSERT_TRUE(files.ok());
  ASSERT_EQ(files->size(), 1u);
  std::string saved = base::JoinPath(base::JoinPath(tmp, (*left)[0]), (*files)[0]);
  EXPECT_EQ(base::ReadFile(saved).value_or(""), R"({"name":"legacy","replicas":2})");
  struct stat st {};
  ASSERT_EQ(stat(saved.c_str(), &st), 0);
  // The values were read from a Secret, so the file may be readable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(base::Exists(AuditLog()));

  // Run again after the package install is gone: it needs the namespace.
  EXPECT_EQ(facade_->MigratePkgi({"p", "", "a1", "2.0.0", "", "wc", "team-a", WriteFile("v.yaml", "name: x\n"), true})
                .Message(),
            "AddonInstall a1-wc already exists under namespace team-a");
}

// A run that fails once the package install is gone keeps the legacy
// values in their file and names it; a run with that file and the
// namespace completes the migration with those values.
TEST_F(AddonsEmulatorTest, MigrationFailedAfterTheRemovalRerunsWithTheKeptValues) {
  Seed(Parse(kLegacy));
  std::string tmp = base::JoinPath(dir_.path, "tmp");
  ASSERT_FALSE(base::MkdirAll(tmp, 0700));
  ScopedEnv tmpdir("TMPDIR", tmp);
  // Refuses the creation of the new ConfigMap, a step that comes after the package install has
  // been removed. The fault is used up by this run: the rerun below creates the same ConfigMap
  // without its being lifted.
  auto r = control_->DoJSON(Bg(), {.method = "POST", .path = "/_fake/faults",
                                   .body = R"({"method":"POST","path":"/api/v1/namespaces/halvex-system-zel/configmaps",
                                               "status":403,"reason":"Forbidden","message":"refused for the test"})"});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  base::Error err = facade_->MigratePkgi({"p", "", "a1", "2.0.0", "", "wc", "team-a", "", true});
  ASSERT_TRUE(err);
  // The point of no return has passed: the old install is gone and the new ConfigMap is not there
  // yet, so the saved file is what the values can be restored from.
  EXPECT_FALSE(Get("packaging.brisko.dev/v1alpha1", "PackageInstall", "apps", "p").has_value());
  EXPECT_FALSE(Get("v1", "ConfigMap", "halvex-system-zel", "wc-a1.app").has_value());
  const std::string prefix = "values of PackageInstall p kept in ";
  // The message reads as this prefix, the path, a colon with a blank, and the cause. The lines
  // below cut the path out, which works as long as the path holds no colon followed by a blank.
  ASSERT_EQ(err.Message().substr(0, prefix.size()), prefix) << err.Message();
  const std::string rest = err.Message().substr(prefix.size());
  const std::string saved = rest.substr(0, rest.find(": "));
  EXPECT_EQ(rest.substr(saved.size()),
            ": failed to apply the new ConfigMap wc-a1.app under namespace halvex-system-zel: error while creating "
            "object for {\"ConfigMap\" \"v1\"} halvex-system-zel/wc-a1.app: refused for the test");
  // The file lies in a directory of its own directly under TMPDIR, hence two steps up.
  EXPECT_EQ(base::Dir(base::Dir(saved)), tmp);
  EXPECT_EQ(base::ReadFile(saved).value_or(""), R"({"name":"legacy","replicas":2})");
  struct stat st {};
  ASSERT_EQ(stat(saved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The legacy values can no longer be read: the kept file stands in.
  EXPECT_EQ(facade_->MigratePkgi({"p", "", "a1", "2.0.0", "", "wc", "team-a", "", true}).Message(),
            "failed to compose addon data values: packageinstalls.packaging.brisko.dev \"p\" not found");
  // Both the namespace and the file are given this time, as there is no package install left to
  // look them up from.
  ASSERT_FALSE(facade_->MigratePkgi({"p", "apps", "a1", "2.0.0", "", "wc", "team-a", saved, true}));
  EXPECT_TRUE(Get("v1", "ConfigMap", "halvex-system-zel", "wc-a1.app").has_value());
  // The rerun also finishes the removal of the legacy objects that the first run did not get to.
  EXPECT_FALSE(Get("v1", "ConfigMap", "apps", "p.app").has_value());
  auto ac = Get(kAV, "AddonConfig", "team-a", "wc-a1");
  ASSERT_TRUE(ac.has_value());
  // The same values as before the failure, now taken from the file.
  EXPECT_EQ(ac->Find({"spec", "values"})->ToString(), R"({"name":"legacy","replicas":2})");
  // The file was input to this run, and success does not remove it.
  EXPECT_TRUE(base::Exists(saved));
}

TEST_F(AddonsEmulatorTest, MigrationWithoutValues) {
  Seed(Parse(kLegacy));
  // Replaces the package install by one that names no values Secret. The Secret itself stays in
  // the cluster but is no longer referred to.
  Seed(Parse(R"({"apiVersion":"packaging.brisko.dev/v1alpha1","kind":"PackageInstall",
      "metadata":{"name":"p","namespace":"apps"},"spec":{"packageRef":{"refName":"a1.pkg"}},
      "status":{"conditions":[{"type":"ReconcileSucceeded","status":"True"}]}})"));
  std::string tmp = base::JoinPath(dir_.path, "tmp");
  ASSERT_FALSE(base::MkdirAll(tmp, 0700));
  ScopedEnv tmpdir("TMPDIR", tmp);
  // A release name serves in place of a version.
  ASSERT_FALSE(facade_->MigratePkgi({"p", "apps", "a1", "", "a1.v2", "wc", "team-a", "", true}));
  auto ai = Get(kAV, "AddonInstall", "team-a", "a1-wc");
  ASSERT_TRUE(ai.has_value());
  // Without values there is no AddonConfig, so the install may not name one.
  EXPECT_EQ(ai->Find({"spec", "addonConfigNameTemplate"}), nullptr);
  EXPECT_EQ(ai->GetString({"spec", "releaseFilter", "ref", "name"}), "a1.v2");
  EXPECT_FALSE(Get(kAV, "AddonConfig", "team-a", "wc-a1").has_value());
  EXPECT_TRUE(Get("v1", "ConfigMap", "halvex-system-zel", "wc-a1.app").has_value());
  auto left = base::ReadDir(tmp);
  ASSERT_TRUE(left.ok());
  // Nothing was saved, because there was nothing to save, and the workload credentials are gone as
  // well.
  EXPECT_TRUE(left->empty());
}

}  // namespace
}  // namespace zelctl
