// Creation and the core-package waits over in-memory clusters.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "base/file.h"
#include "base/strings.h"
#include "base/tempfile.h"
#include "json/value.h"
#include "zel/client/client.h"
#include "zel/client/create.h"
#include "zel/client/testing/fake_cluster_client.h"
#include "zel/client/testing/test_env.h"
#include "zel/client/testing/json.h"

namespace client {
namespace {

using client::testing::Parse;

// A cluster that records the waits asked of it. Each package's outcome is
// scripted; a phase's tasks can be made to meet before any of them ends,
// which only happens when they run at the same time.
class WaitFake : public testing::FakeClusterClient {
 public:
  // Prefix of this fake's log entries; it tells the two clusters apart when they write to one log.
  std::string side;
  // Not owned. Both log and logMu must be set before the first package wait, which dereferences
  // them without a test.
  std::vector<std::string>* log = nullptr;
  std::mutex* logMu = nullptr;
  // Keyed by install name alone, without the namespace; a name that is not listed succeeds.
  std::map<std::string, base::Error> outcome;
  // Real milliseconds slept before a wait ends, keyed like outcome; a name that is not listed ends
  // without delay.
  std::map<std::string, int> delayMs;
  int meet = 0;  // tasks that must all have started before any ends
  // Poll options of the latest GetResource call, whatever object it asked for; empty until such a
  // call, or when it passed none.
  std::optional<clusterclient::PollOptions> bootstrapPoll;
  std::vector<std::string> order;

  base::Result<json::Value> GetPackage(std::string_view name, std::string_view ns) override {
    BASE_RETURN_IF_ERROR(Count("GetPackage"));
    auto it = objects.find({"Package", std::string(ns), std::string(name)});
    // For the name gone.1.0 the finished message reads: packages "gone.1.0" not found.
    // NamesAndMissingPackage compares that text in full.
    if (it == objects.end()) return testing::NotFoundError(base::Sprintf("packages \"%s\"", name));
    return it->second;
  }
  base::Error GetResource(clusterclient::Object obj, std::string_view name, std::string_view ns,
                          clusterclient::PostVerifyrFunc verify, std::optional<clusterclient::PollOptions> poll) override {
    bootstrapPoll = poll;
    return FakeClusterClient::GetResource(obj, name, ns, verify, poll);
  }
  // Called from several threads at once. A call first meets the other tasks, then sleeps its
  // delay, then logs itself and returns its scripted outcome.
  base::Error WaitForPackageInstall(std::string_view name, std::string_view ns, base::Duration timeout) override {
    {
      std::unique_lock<std::mutex> lock(mu_);
      ++started_;
      cv_.notify_all();
      // The wait gives up mu_ so that the other tasks can enter and be counted. The 5 s cap turns
      // tasks that run one after another into a failed check instead of a hang.
      if (meet > 0) cv_.wait_for(lock, std::chrono::seconds(5), [&] { return started_ >= meet; });
      // Once false it stays false, so one task that ran out of time is enough to fail allMet. With
      // meet at 0 the comparison holds at once and nothing changes.
      met_ = met_ && started_ >= meet;
    }
    auto d = delayMs.find(std::string(name));
    // Slept with neither mutex held, so the delays of parallel tasks overlap instead of adding up.
    if (d != delayMs.end()) std::this_thread::sleep_for(std::chrono::milliseconds(d->second));
    {
      // logMu is shared by both clusters, unlike mu_, which belongs to one fake. Logging comes
      // after the delay, so the log shows the order in which waits ended, not the order in which
      // they began.
      std::lock_guard<std::mutex> lock(*logMu);
      log->push_back(base::Sprintf("%s %s/%s %v", side, ns, name, timeout));
    }
    auto it = outcome.find(std::string(name));
    return it == outcome.end() ? base::Error() : it->second;
  }
  // Also true when no wait reached this fake, which is what lets the case with a failing
  // supervisor phase pass.
  bool allMet() {
    std::lock_guard<std::mutex> lock(mu_);
    return met_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Counts up for the life of the fake and is not reset, so a meeting is reliable for one phase
  // per fake.
  int started_ = 0;
  bool met_ = true;
};

// The arguments are pasted into the JSON text unescaped, so they must hold no quotes or
// backslashes.
json::Value Package(const std::string& ns, const std::string& name, const std::string& ref) {
  return Parse(R"({"apiVersion":"data.packaging.brisko.dev/v1alpha1","kind":"Package","metadata":{"name":")" + name +
               R"(","namespace":")" + ns + R"("},"spec":{"refName":")" + ref + R"(","version":"1.0.0"}})");
}

// A supervisor and a workload cluster that share one log. The fakes point at members of this same
// object, and log and mu are declared before them so that they are destroyed after them.
struct Pair {
  std::vector<std::string> log;
  std::mutex mu;
  WaitFake sup, wl;
  Pair() {
    sup.side = "supervisor";
    wl.side = "workload";
    for (WaitFake* f : {&sup, &wl}) {
      f->log = &log;
      f->logMu = &mu;
    }
    // The dorv package is stored on the supervisor in the cluster's own namespace and the others
    // on the workload cluster in the core namespace, so a lookup on the wrong side or in the wrong
    // namespace ends in a not-found error.
    sup.Put(Package("team-a", "dorv-controller.orrin.halvex.com.0.50.0", "dorv-controller.orrin.halvex.com"));
    for (const char* p : {"mivost", "pellora-csi", "pellora-cpi", "extra"}) {
      // For mivost the reference is mivost.orrin.halvex.com and the stored object is named
      // mivost.orrin.halvex.com.1.0.0; a ClusterBootstrap refers to the longer name.
      std::string ref = std::string(p) + ".orrin.halvex.com";
      wl.Put(Package(kCorePackagesNamespace, ref + ".1.0.0", ref));
    }
  }
};

// Keeps the order of the list, so a comparison with its result checks the sequence as well as the
// content; an empty list gives an empty string.
std::string Names(const std::vector<PackageToWait>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.Namespace + "/" + p.Name);
  return base::Join(out, " ");
}

// The second spec lists cpi, cni and dorv, yet the expected result is dorv, cni, cpi: the sequence
// comes from the function, not from the document. It has no csi entry, and that gap is passed over
// without an error. An entry lacking valuesFrom or providerRef is dropped silently too, while
// additionalPackages need neither.
TEST(CorePackagesTest, WhichReferencesCount) {
  const std::string provider = R"("valuesFrom":{"providerRef":{"kind":"X","name":"y"}})";
  struct Case {
    std::string name, spec, want;
  } cases[] = {
      {"nothing present", "{}", ""},
      {"all four in order",
       R"({"cpi":{"refName":"pellora-cpi.orrin.halvex.com.1.0.0",)" + provider +
           R"(},"cni":{"refName":"mivost.orrin.halvex.com.1.0.0",)" + provider +
           R"(},"dorv":{"refName":"dorv-controller.orrin.halvex.com.0.50.0",)" + provider + "}}",
       "team-a/wc-1-dorv-controller halvex-system-zel/wc-1-mivost halvex-system-zel/wc-1-pellora-cpi"},
      {"cni without valuesFrom", R"({"cni":{"refName":"mivost.orrin.halvex.com.1.0.0"}})", ""},
      {"cni without providerRef",
       R"({"cni":{"refName":"mivost.orrin.halvex.com.1.0.0","valuesFrom":{"inline":{"a":1}}}})", ""},
      {"additional package needs no valuesFrom",
       R"({"additionalPackages":[{"refName":"extra.orrin.halvex.com.1.0.0"}]})",
       "halvex-system-zel/wc-1-extra"},
  };
  for (const Case& c : cases) {
    Pair p;
    json::Value bootstrap = Parse(R"({"metadata":{"name":"wc-1","namespace":"team-a"},"spec":)" + c.spec + "}");
    auto got = GetCorePackagesFromClusterBootstrap(p.sup, p.wl, bootstrap, kCorePackagesNamespace, "wc-1");
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(Names(*got), c.want) << c.name;
  }
}

TEST(CorePackagesTest, NamesAndMissingPackage) {
  struct Case {
    std::string cluster, ref, want;
  } names[] = {
      {"wc-1", "netplug.core.sys", "wc-1-netplug"},
      {"wc-1", "plain", "wc-1-plain"},
      {"a.b", "x.y", "a.b-x"},
  };
  // Just the reference is cut at its first dot. The cluster name keeps its own, so a.b with x.y
  // gives a.b-x, and a reference without a dot is used whole.
  for (const Case& c : names) EXPECT_EQ(GeneratePackageInstallName(c.cluster, c.ref), c.want);

  Pair p;
  // The csi entry has a providerRef and therefore counts, but gone.1.0 is stored in neither
  // cluster.
  json::Value bootstrap = Parse(
      R"({"metadata":{"name":"wc-1","namespace":"team-a"},"spec":{"csi":{"refName":"gone.1.0",)"
      R"("valuesFrom":{"providerRef":{"name":"x"}}}}})");
  auto got = GetCorePackagesFromClusterBootstrap(p.sup, p.wl, bootstrap, kCorePackagesNamespace, "wc-1");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "packages \"gone.1.0\" not found");
  // Building the list looks packages up and starts no install wait, so nothing may be logged.
  EXPECT_TRUE(p.log.empty());
}

// Checks the two phases of the install wait: the supervisor's package has to succeed before the
// workload's three start, and those three run side by side, each to its end even when one fails.
TEST(CorePackagesTest, PhasesRunTheirTasksTogetherToTheEnd) {
  base::Error failed("timed out waiting for the condition");
  // mivost stands ahead of the dorv controller on purpose for the check on the first log entry: it
  // holds only if the list is split by phase and not walked in order.
  const std::vector<PackageToWait> all = {{"wc-1-mivost", kCorePackagesNamespace},
                                          {"wc-1-dorv-controller", "team-a"},
                                          {"wc-1-pellora-csi", kCorePackagesNamespace},
                                          {"wc-1-pellora-cpi", kCorePackagesNamespace}};
  struct Case {
    std::string name;
    std::string failOn;  // "" none, else the failing package
    std::string want;    // error text, "" for success
    size_t waits;        // waits made in all
  } cases[] = {
      {"all succeed", "", "", 4},
      {"supervisor phase fails: the second one never starts", "wc-1-dorv-controller",
       "failure while waiting for packages to be installed: timed out waiting for the condition", 1},
      {"one of three fails early: the others still end", "wc-1-mivost",
       "failure while waiting for packages to be installed: timed out waiting for the condition", 4},
  };
  for (const Case& c : cases) {
    Pair p;
    // Equals the number of workload packages in the list; a larger value would make every task sit
    // out the 5 s cap. The supervisor's fake keeps 0 because its phase has a single task.
    p.wl.meet = 3;
    // One fails after "1 minute", the others end after "5 minutes".
    p.wl.delayMs = {{"wc-1-pellora-csi", 50}, {"wc-1-pellora-cpi", 50}};
    // The error has to be set on the fake that gets the wait: the dorv controller is waited for on
    // the supervisor, the rest on the workload cluster.
    if (!c.failOn.empty()) (c.failOn == "wc-1-dorv-controller" ? p.sup : p.wl).outcome[c.failOn] = failed;
    auto start = std::chrono::steady_clock::now();
    base::Error err = MonitorAddonsCorePackageInstallation(p.sup, p.wl, all, 10 * base::Minute);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(err ? err.Message() : "", c.want) << c.name;
    // 4 is one supervisor wait plus three workload waits; 1 means that the second phase did not
    // start.
    EXPECT_EQ(p.log.size(), c.waits) << c.name;
    EXPECT_TRUE(p.wl.allMet()) << c.name << ": the tasks of a phase did not run at the same time";
    if (c.waits == 4) {
      EXPECT_EQ(p.log.front(), "supervisor team-a/wc-1-dorv-controller 10m0s") << c.name;
      // The error waits for the slow packages: no task is stopped.
      EXPECT_GE(took, std::chrono::milliseconds(50)) << c.name;
      // The bound of 3.1 s lies below the 5 s meeting cap, so tasks run one after another would
      // break it as well.
      EXPECT_LT(took, std::chrono::milliseconds(100 + 3000)) << c.name;
    }
  }
  Pair empty;
  // With no packages both phases are empty, and that counts as success.
  EXPECT_FALSE(MonitorAddonsCorePackageInstallation(empty.sup, empty.wl, {}, base::Duration()));
}

// The whole package wait from the ClusterBootstrap: its read is retried every
// 5 s for 25 minutes, and PACKAGE_INSTALL_TIMEOUT limits every package.
TEST(CorePackagesTest, BootstrapReadAndTimeoutSetting) {
  struct Case {
    const char* setting;  // nullptr: unset
    std::string want;     // the time-out every wait gets (0: the client's 25 minutes)
  } cases[] = {{"10m", "10m0s"}, {"1h30m", "1h30m0s"}, {"abc", "0s"}, {"", "0s"}, {nullptr, "0s"}};
  // Text that is no duration, such as abc, does not fail the wait: it gives 0s just like an empty
  // or unset variable.
  for (const Case& c : cases) {
    testing::ScopedEnv env("PACKAGE_INSTALL_TIMEOUT", c.setting);
    Options o;
    o.readerwriterConfigClient = *zelconfigreaderwriter::New("");
    ZelClient zc(std::move(o));
    Pair p;
    p.sup.Put(Parse(R"({"apiVersion":"run.orrin.halvex.com/v1alpha3","kind":"ClusterBootstrap",
      "metadata":{"name":"wc-1","namespace":"team-a"},"spec":{
      "dorv":{"refName":"dorv-controller.orrin.halvex.com.0.50.0","valuesFrom":{"providerRef":{"name":"p"}}},
      "cni":{"refName":"mivost.orrin.halvex.com.1.0.0","valuesFrom":{"providerRef":{"name":"p"}}}}})"));
    base::Error err = zc.WaitForAddonsCorePackagesInstallation(p.sup, p.wl, "wc-1", "team-a");
    ASSERT_FALSE(err) << err.Message();
    ASSERT_TRUE(p.sup.bootstrapPoll.has_value());
    // Checks the poll options handed to the read, not elapsed time; the bootstrap is already
    // stored, so the read finds it.
    EXPECT_EQ(p.sup.bootstrapPoll->Interval, 5 * base::Second);
    EXPECT_EQ(p.sup.bootstrapPoll->Timeout, 25 * base::Minute);
    // Each phase has one package here, so the log order is fixed and can be compared as one
    // string. The same time-out must reach both clusters.
    EXPECT_EQ(base::Join(p.log, ", "), "supervisor team-a/wc-1-dorv-controller " + c.want +
                                           ", workload halvex-system-zel/wc-1-mivost " + c.want)
        << (c.setting ? c.setting : "unset");
  }
  Options o;
  o.readerwriterConfigClient = *zelconfigreaderwriter::New("");
  ZelClient zc(std::move(o));
  // This pair holds no ClusterBootstrap for wc-9, so the read fails before any package is looked
  // up, and the error has to name the cluster.
  Pair p;
  base::Error err = zc.WaitForAddonsCorePackagesInstallation(p.sup, p.wl, "wc-9", "team-a");
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::HasPrefix(err.Message(), "error while getting ClusterBootstrap object for workload cluster: wc-9: "))
      << err.Message();
}

}  // namespace
}  // namespace client

namespace client {
namespace {

// Admin kubeconfig served from the new cluster's Secret. Its current context, wc-1-admin@wc-1,
// must turn up again in the workload entry of Factory::made.
constexpr const char kAdminKubeconfig[] = R"(apiVersion: v1
kind: Config
clusters:
- name: wc-1
  cluster: {server: "https://127.0.0.1:1"}
users:
- name: wc-1-admin
  user: {token: secret}
contexts:
- name: wc-1-admin@wc-1
  context: {cluster: wc-1, user: wc-1-admin}
current-context: wc-1-admin@wc-1
)";

// A supervisor that takes the manifest and whose cluster comes up at once.
class CreateFake : public testing::FakeClusterClient {
 public:
  // Calls in the order they arrive, joined and compared with Case::steps; a call that must not
  // happen shows up as an extra entry.
  std::vector<std::string> steps;
  std::string applied;
  // An empty error means success, so both waits pass unless a case sets one.
  base::Error readyErr, initErr;
  bool classBased = true;
  // Must name an existing folder by the time WaitForClusterReady runs, since directory_iterator
  // throws on a missing one. The create makes the folder before it calls that wait.
  std::string tmpDir;
  std::vector<std::string> filesDuringWait;

  base::Error Apply(std::string_view yaml) override {
    applied = std::string(yaml);
    steps.push_back("apply");
    return Count("Apply");
  }
  base::Error WaitForClusterInitialized(std::string_view name, std::string_view ns) override {
    // Recorded before the scripted error is returned, so a wait that fails still appears in steps.
    steps.push_back(base::Sprintf("initialized %s/%s", ns, name));
    if (initErr) return initErr;
    return Count("WaitForClusterInitialized");
  }
  // Runs in the middle of the create, while the private kubeconfig must exist, and so takes the
  // chance to list the folder's files with their modes.
  base::Error WaitForClusterReady(std::string_view name, std::string_view ns, bool replicas) override {
    steps.push_back(base::Sprintf("ready %s/%s replicas=%v", ns, name, replicas));
    for (const auto& e : std::filesystem::directory_iterator(tmpDir)) {
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      // Seven characters keep the fixed prefix and drop the part that varies: config_ab12cd34 with
      // mode 0600 is noted as config_ 600.
      filesDuringWait.push_back(base::Sprintf("%s %o", e.path().filename().string().substr(0, 7), st.st_mode & 0777));
    }
    return readyErr;
  }
  base::Result<bool> IsClusterClassBased(std::string_view, std::string_view) override {
    steps.push_back("class based?");
    return classBased;
  }
};

// Hands out the supervisor's fake for supPath and the workload's fake for any other path, and
// notes the options of each request.
class Factory : public clusterclient::ClusterClientFactory {
 public:
  std::shared_ptr<CreateFake> sup = std::make_shared<CreateFake>();
  // Its log pointers stay null. That works because the ClusterBootstrap stored by the test has an
  // empty spec, so no package wait reaches this fake.
  std::shared_ptr<WaitFake> wl = std::make_shared<WaitFake>();
  std::vector<std::string> made;
  // Must be set before the create starts; otherwise the supervisor's request is answered with the
  // workload fake.
  std::string supPath;
  base::Result<std::shared_ptr<clusterclient::Client>> NewClient(std::string_view kubeconfig, std::string_view context,
                                                                 clusterclient::Options opts) override {
    if (kubeconfig == supPath) {
      made.push_back(base::Sprintf("supervisor %s timeout=%v retrieval=%v/%v", context, opts.OperationTimeout,
                                   opts.GetClientInterval, opts.GetClientTimeout));
      return std::shared_ptr<clusterclient::Client>(sup);
    }
    made.push_back(base::Sprintf("workload %s timeout=%v", context, opts.OperationTimeout));
    return std::shared_ptr<clusterclient::Client>(wl);
  }
};

// Runs the whole create in a temporary home and compares the result, the calls made on the
// supervisor and the private file's life. The two interrupted cases run in a child process and are
// judged by how it died and by what it left on disk.
TEST(CreateClusterTest, FlowAndPrivateKubeconfig) {
  struct Case {
    std::string name;
    // The members below have defaults for an undisturbed create, so a case names just what
    // differs; designated initializers must keep the order of declaration.
    std::string cluster = "wc-1";
    bool wait = true;
    bool missingFile = false;
    std::string readyErr, initErr;
    bool classBased = true;
    // False for the bad name alone: a failure after the name and context checks still reports true
    // with an error.
    bool created = true;
    std::string err;
    std::string steps;
    // Raise SIGINT the moment a file with this name prefix is created, in a
    // child process running the create.
    std::string interruptAt;
  } cases[] = {
      {.name = "interrupted once the private kubeconfig exists", .interruptAt = "config_"},
      {.name = "interrupted during its write", .interruptAt = ".config_"},
      {.name = "whole create",
       .steps = "apply, initialized team-a/wc-1, ready team-a/wc-1 replicas=true, class based?"},
      {.name = "bad name", .cluster = "WC_1", .created = false,
       .err = "cluster name doesn't match regex ^[a-z0-9][a-z0-9-.]{0,61}[a-z0-9]$, can contain only lowercase "
              "alphanumeric characters, '.' and '-'"},
      {.name = "no wait", .wait = false, .steps = "apply"},
      {.name = "unreadable manifest", .missingFile = true, .err = "unable to get cluster configuration: error while "
                                                                 "reading input file "},
      {.name = "never initialised: each layer adds its phrase", .initErr = "timed out waiting for the condition",
       .err = "failed waiting for workload cluster: unable to wait for cluster and get the cluster kubeconfig: error "
              "waiting for cluster to be provisioned (this may take a few minutes): timed out waiting for the "
              "condition",
       .steps = "apply, initialized team-a/wc-1"},
      {.name = "nodes never ready", .readyErr = "timed out waiting for the condition",
       .err = "failed waiting for workload cluster: unable to wait for cluster nodes to be available: timed out "
              "waiting for the condition",
       .steps = "apply, initialized team-a/wc-1, ready team-a/wc-1 replicas=true"},
      {.name = "not class based: no package wait", .classBased = false,
       .steps = "apply, initialized team-a/wc-1, ready team-a/wc-1 replicas=true, class based?"},
  };
  for (const Case& c : cases) {
    testing::TempDir home;
    // The private folder is built from the home directory, so this moves it into the temporary
    // one, away from the real user's files.
    testing::ScopedEnv env("HOME", home.path);
    std::string manifest = base::JoinPath(home.path, "wc-1.yaml");
    if (!c.missingFile) {
      ASSERT_FALSE(base::WriteFile(manifest, "kind: Cluster\n", 0600));
    }
    auto factory = std::make_shared<Factory>();
    // Has to match the path that createPrivateKubeconfigFile builds under the home directory.
    factory->sup->tmpDir = base::JoinPath(home.path, ".kube-zel/tmp");
    // ToString turns the multi-line YAML into a quoted JSON string, with its line breaks and
    // quotes escaped, so it can be pasted into the object.
    factory->sup->Put(Parse(std::string(R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"wc-1-kubeconfig",
      "namespace":"team-a"},"data":{"value":)") + json::Value(kAdminKubeconfig).ToString() + "}}"));
    factory->sup->Put(Parse(R"({"apiVersion":"run.orrin.halvex.com/v1alpha3","kind":"ClusterBootstrap",
      "metadata":{"name":"wc-1","namespace":"team-a"},"spec":{}})"));
    if (!c.readyErr.empty()) factory->sup->readyErr = base::Error(c.readyErr);
    if (!c.initErr.empty()) factory->sup->initErr = base::Error(c.initErr);
    factory->sup->classBased = c.classBased;
    std::string kubeconfig = base::JoinPath(home.path, "sup.yaml");
    ASSERT_FALSE(base::WriteFile(kubeconfig, R"(apiVersion: v1
kind: Config
clusters: [{name: sup, cluster: {server: "https://127.0.0.1:2"}}]
users: [{name: admin, user: {token: t}}]
contexts: [{name: supervisor, context: {cluster: sup, user: admin}}]
current-context: supervisor
)", 0600));
    Options o;
    o.readerwriterConfigClient = *zelconfigreaderwriter::New("");
    // Differs from the fixed 15 minutes of the workload client, so the check on Factory::made can
    // tell which limit went to which client.
    o.timeout = 30 * base::Minute;
    o.clusterKubeConfig = types::ClusterKubeConfig{kubeconfig, "supervisor"};
    o.clusterClientFactory = factory;
    // Setting it after the factory went into the options still works, because both shared pointers
    // refer to the same object.
    factory->supPath = kubeconfig;
    ZelClient zc(std::move(o));
    CreateClusterOptions co;
    co.ClusterName = c.cluster;
    co.TargetNamespace = "team-a";
    co.IsInputFileClusterClassBased = true;
    co.ClusterConfigFile = manifest;
    if (!c.interruptAt.empty()) {
      // The signal ends the process it is raised in, so the create runs in a child. The child
      // works on a copy of memory, and the parent's view of the outcome is its exit status and the
      // folder.
      pid_t pid = ::fork();
      if (pid == 0) {
        base::SetCreateHookForTest([prefix = c.interruptAt](const std::string& path) {
          // The two prefixes do not overlap: config_ab12cd34 does not begin with .config_, nor the
          // reverse, so each case stops at its own point.
          if (base::HasPrefix(base::BaseName(path), prefix)) ::raise(SIGINT);
        });
        (void)zc.CreateCluster(co, c.wait);
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      // The child has to die of SIGINT itself, not exit with a code. If the hook did not fire, the
      // child would reach _exit(0) and fail this check.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << c.name << ": " << status;
      EXPECT_TRUE(std::filesystem::is_empty(factory->sup->tmpDir)) << c.name << ": the private kubeconfig stayed";
      // The parent did not run the create, so its fakes recorded nothing and the checks below do
      // not apply.
      continue;
    }
    auto [created, err] = zc.CreateCluster(co, c.wait);
    EXPECT_EQ(created, c.created) << c.name;
    if (c.err.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
    } else {
      ASSERT_TRUE(err) << c.name;
      // Compared as a prefix because the tail can vary, as with the manifest's path in the
      // temporary home.
      EXPECT_TRUE(base::HasPrefix(err.Message(), c.err)) << c.name << ": " << err.Message();
    }
    EXPECT_EQ(base::Join(factory->sup->steps, ", "), c.steps) << c.name;
    if (c.name == "bad name") {
      // A name that breaks the rule must be turned down before any client is made or any request
      // is sent.
      EXPECT_EQ(factory->sup->TotalRequests(), 0);
      EXPECT_TRUE(factory->made.empty());
      // A validation error with code 1 that keeps the name rule's error as its cause.
      ASSERT_NE(err.Find<ValidationError>(), nullptr);
      EXPECT_EQ(err.Find<ValidationError>()->Code, 1);
      EXPECT_EQ(err.Cause().Message(), CheckClusterNameFormat(c.cluster).Message());
    }
    // Picks the cases that got as far as the wait for nodes: steps is empty for an unreadable
    // manifest and just apply without waiting. The case whose nodes never become ready is
    // included, so removal of the file after a failure is checked too.
    if (c.initErr.empty() && !c.steps.empty() && c.steps != "apply") {
      EXPECT_EQ(factory->sup->applied, "kind: Cluster\n") << c.name;
      // The exact match also shows that there was one file in the folder, with no leftover from
      // writing it.
      EXPECT_EQ(base::Join(factory->sup->filesDuringWait, ","), "config_ 600") << c.name;
      struct stat st {};
      ASSERT_EQ(::stat(factory->sup->tmpDir.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
      EXPECT_TRUE(std::filesystem::is_empty(factory->sup->tmpDir)) << c.name << ": the private kubeconfig stayed";
    }
    if (c.name == "whole create") {
      // Exactly one client per cluster is made, the supervisor's first, with 30 minutes from the
      // options against the workload's fixed 15.
      EXPECT_EQ(base::Join(factory->made, ", "),
                "supervisor supervisor timeout=30m0s retrieval=1s/3s, workload wc-1-admin@wc-1 timeout=15m0s");
    }
  }
}

}  // namespace
}  // namespace client
