// The waits, polls and client construction on a virtual clock, against a
// scripted typed client: every poll's answers come from the test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "base/file.h"
#include "capi/controlplane_v1beta2.h"
#include "capi/core_v1beta2.h"
#include "capi/raw.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/tempfile.h"
#include "clusterclient/client_internal.h"
#include "clusterclient/testing/stub_clients.h"
#include "clusterclient/utils.h"
#include "http/testing/hostile_server.h"
#include "kube/status.h"

namespace clusterclient {
namespace {

// A parse failure fails the test through EXPECT but still hands back a default Value: ASSERT
// cannot be used in a function that returns something. The caller therefore carries on with an
// empty document, and the text printed here tells which one was bad.
json::Value Doc(std::string_view text) {
  base::Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// The text is pasted into the JSON body without escaping, so a caller that wants quotes in it must
// pass them already escaped for JSON. Going through StatusErrorFrom with a NotFound status is what
// lets kube::IsNotFound recognise the result.
base::Error NotFound(std::string_view what) {
  return kube::StatusErrorFrom(
      404, base::Sprintf(R"({"kind":"Status","status":"Failure","reason":"NotFound","code":404,"message":"%s not found"})",
                         what));
}

// Answers by kind: a getter of one object or of a list document.
struct Script {
  // A kind with no entry here is answered with a 404, while a list kind with no entry in the map
  // below is answered with an empty list.
  std::map<std::string, std::function<base::Result<json::Value>()>> get{};   // by kind
  std::map<std::string, std::function<base::Result<json::Value>()>> list{};  // by list kind
  // Calls by kind, raised before the answer is looked up, so unanswered and failing calls count as
  // well.
  std::map<std::string, int> gets{}, lists{};
  // Filled for control-plane listings, and just when clock is set. A test that replaces the Script
  // has to pass the clock again or this stays empty.
  std::vector<base::Time> kcp_list_times{};
  base::Clock* clock = nullptr;
};

// Answers typed reads from the Script it refers to. As it holds a reference and not a copy,
// assigning a new Script to the same variable changes what clients built earlier receive.
class ScriptedCrt : public testing::StubCrt {
 public:
  explicit ScriptedCrt(Script& s) : s_(s) {}
  base::Error Apply(const base::Context&, Object, const ApplyOptions&) override { return base::Error("unused"); }
  // The name and namespace are ignored: the kind of the record passed in selects the answer. The
  // answer then takes the same DecodeFromServer path as a real document, so a malformed script
  // shows up as a decoding error.
  base::Error Get(const base::Context&, std::string_view, std::string_view, Object obj) override {
    BASE_ASSIGN_OR_RETURN(kube::GroupVersionKind gvk, KindOf(SharedScheme(), obj));
    ++s_.gets[gvk.kind];
    auto it = s_.get.find(gvk.kind);
    if (it == s_.get.end()) return NotFound(gvk.kind);
    BASE_ASSIGN_OR_RETURN(json::Value doc, it->second());
    return DecodeFromServer(doc, obj);
  }
  base::Result<kube::GroupVersionKind> GroupVersionKindFor(Object obj) override { return KindOf(SharedScheme(), obj); }
  // Selectors and namespace in the options do not filter here, so a scripted list reaches the
  // caller whole. Code that tells control-plane machines from workers has to do it from the items
  // themselves.
  base::Error List(const base::Context&, Object list, const ListOptions&) override {
    BASE_ASSIGN_OR_RETURN(kube::GroupVersionKind gvk, KindOf(SharedScheme(), list));
    ++s_.lists[gvk.kind];
    // The control-plane listing marks one status snapshot, so its first time shows when a wait
    // began reading.
    if (gvk.kind == "KubeadmControlPlaneList" && s_.clock != nullptr) s_.kcp_list_times.push_back(s_.clock->Now());
    auto it = s_.list.find(gvk.kind);
    json::Value doc = Doc(R"({"items":[]})");
    if (it != s_.list.end()) {
      BASE_ASSIGN_OR_RETURN(doc, it->second());
    }
    return DecodeFromServer(doc, list);
  }

 private:
  Script& s_;
};

// Keeps its own copy of the version function. The factory copies it at each creation, so changing
// Factories::version affects the discovery clients made afterwards.
class ScriptedDiscovery : public testing::StubDiscovery {
 public:
  explicit ScriptedDiscovery(std::function<base::Result<ServerVersionInfo>()> v) : version_(std::move(v)) {}
  base::Result<ServerVersionInfo> ServerVersion() override { return version_(); }

 private:
  std::function<base::Result<ServerVersionInfo>()> version_;
};

// The two lambdas capture this, so a Factories must stay where it was built; the fixture keeps it
// behind a shared_ptr. script has to be set before the typed factory runs, because that factory
// dereferences it.
struct Factories : testing::StubFactories {
  Script* script = nullptr;
  std::function<base::Result<ServerVersionInfo>()> version = [] { return ServerVersionInfo{.GitVersion = "v1.31.4"}; };
  Factories() {
    crt = [this] { return std::make_shared<ScriptedCrt>(*script); };
    discovery = [this] { return std::make_shared<ScriptedDiscovery>(version); };
  }
};

// Shared ground for the tests with a client: a temporary kubeconfig, a virtual clock and one
// Script that the factories point to. A test fills the script, builds the client with New(), runs
// one wait and compares calls and elapsed virtual time.
class Waits : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Result<std::string> dir = base::MkdirTemp("", "qel-cc-waits-");
    ASSERT_TRUE(dir.ok());
    dir_ = *dir;
    kubeconfig_ = dir_ + "/kubeconfig";
    // NewClient reads this file and builds a REST configuration from its context, so it must be
    // valid although the typed and discovery clients are scripted. WriteFile returns an Error,
    // which is false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(base::WriteFile(kubeconfig_, R"(apiVersion: v1
kind: Config
clusters: [{name: sv, cluster: {server: "https://127.0.0.1:1"}}]
users: [{name: u, user: {token: t}}]
contexts: [{name: sv, context: {cluster: sv, user: u, namespace: ns}}]
current-context: sv
)",
                                 0600));
    script_.clock = &clock_;
    f_ = std::make_shared<Factories>();
    f_->script = &script_;
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }

  // The limit of 1800 s fixes the counts in the tables below: with a pause of 15 s it is 120
  // pauses, so 121 polls.
  Options Opts() {
    Options o;
    o.crtClientFactory = f_;
    o.discoveryClientFactory = f_;
    o.dynamicClientFactory = f_;
    o.clock = &clock_;
    o.OperationTimeout = 1800 * base::Second;
    return o;
  }
  // Returns null after recording a failure, so callers check the pointer before use. The streamed
  // error is evaluated just when the expectation fails, which is why error() is not reached on a
  // successful result.
  std::shared_ptr<Client> New() {
    base::Result<std::shared_ptr<Client>> c = NewClient(kubeconfig_, "", Opts());
    EXPECT_TRUE(c.ok()) << c.error().Message();
    return c.ok() ? *c : nullptr;
  }
  // One control-plane machine and one worker on `version`, one deployment.
  void ClusterParts(std::string version = "v1.30.1") {
    // Sets the three list answers and leaves the object answers alone. A test that wants another
    // control-plane list must assign it after this call, or it is overwritten.
    script_.list["KubeadmControlPlaneList"] = [] { return Doc(R"({"items":[{"metadata":{"name":"kcp"}}]})"); };
    // The version is captured by value because the function runs long after this method has
    // returned. The control-plane label on cp-0 is what separates it from the worker md-0.
    script_.list["MachineList"] = [version] {
      return Doc(base::Sprintf(R"({"items":[
        {"metadata":{"name":"cp-0","labels":{"cluster.x-k8s.io/control-plane":""}},"spec":{"clusterName":"wc","version":"%s"},"status":{"phase":"Running"}},
        {"metadata":{"name":"md-0"},"spec":{"clusterName":"wc","version":"%s"},"status":{"phase":"Running"}}]})",
                               version, version));
    };
    script_.list["MachineDeploymentList"] = [] {
      // Wanted, present, ready and up-to-date replicas are all 1, so the deployment gives a wait
      // no reason to go on.
      return Doc(R"({"items":[{"metadata":{"name":"md"},"spec":{"replicas":1},
                               "status":{"replicas":1,"readyReplicas":1,"upToDateReplicas":1}}]})");
    };
  }
  // One status snapshot lists the control planes once, so this count is the number of polls.
  int Polls() { return script_.lists["KubeadmControlPlaneList"]; }
  // One of the two waits on the supervisor's cluster kind, whose fetches
  // (counted from 1) `answer` answers, over workers on `workers_version`.
  base::Error WaitOnSupervisor(bool version_update, std::string workers_version,
                               std::function<base::Result<json::Value>(int fetch)> answer) {
    // Replacing the whole Script drops the answers, counts and times of the previous table row.
    // The clock itself runs on, which is why elapsed time is measured from a start taken per row.
    script_ = Script{.clock = &clock_};
    ClusterParts(std::move(workers_version));
    // std::function copies its captures, so the counter sits behind a shared_ptr: copies of the
    // answer function then go on from one count instead of each starting at 0.
    auto n = std::make_shared<int>(0);
    script_.get["OrrinKubernetesCluster"] = [n, answer] { return answer(++*n); };
    std::shared_ptr<Client> cc = New();
    if (!cc) return base::Error("no client");
    // The update waits for "v1.30.1+build.1". Workers on "v1.30.1" satisfy it, since build
    // metadata is all that follows their version; workers on "v1.29.9" do not.
    return version_update ? cc->WaitForCoralloClusterK8sVersionUpdate("wc", "ns", "v1.30.1+build.1")
                          : cc->WaitForCoralloCluster("wc", "ns");
  }

  // Declared before the script and the factories that point to it, so it is destroyed after them.
  base::FakeClock clock_;
  Script script_;
  std::shared_ptr<Factories> f_;
  std::string dir_, kubeconfig_;
};

// Takes the inside of a JSON array: zero or more condition objects separated by commas, as Cond
// makes them.
std::string ClusterWith(std::string conditions) {
  return R"({"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster","metadata":{"name":"wc","namespace":"ns"},
             "status":{"conditions":[)" +
         conditions + "]}}";
}

// The supervisor's cluster kind with one Ready condition.
json::Value SupervisorCluster(const std::string& ready) {
  return Doc(R"({"apiVersion":"run.orrin.halvex.com/v1alpha2","kind":"OrrinKubernetesCluster",
                 "metadata":{"name":"wc","namespace":"ns"},"status":{"conditions":[)" +
             ready + "]}}");
}

// The arguments go into the JSON unescaped, so quotes in a message need their own backslashes. The
// default transition time is constant, which makes repeated polls look unchanged; a test passes a
// moving time to simulate progress.
std::string Cond(std::string_view type, std::string_view status, std::string_view reason = "",
                 std::string_view message = "", std::string_view time = "2024-01-01T00:00:00Z") {
  return base::Sprintf(R"({"type":"%s","status":"%s","reason":"%s","message":"%s","lastTransitionTime":"%s"})", type,
                       status, reason, message, time);
}

TEST_F(Waits, ClusterInitialized) {
  // Available whose transition time moves on every poll, so the cluster always looks changed.
  auto moving = [](int poll) {
    // Turns the poll number into hours and minutes so that no two polls of a wait share a time:
    // poll 61 gives 01:01:00, and the longest wait here, 361 polls, ends at 06:01:00.
    return Cond("Available", "False", "Waiting", "", base::Sprintf("2024-01-01T%02d:%02d:00Z", poll / 60, poll % 60));
  };
  struct Case {
    std::string name;
    std::function<std::string(int poll)> conditions;
    // Polls are 15 s apart with the first at once, so a count n means 15 × (n - 1) seconds. 121 is
    // 1800 s without a change, 361 is 5400 s or three times the limit, 21 is 300 s of a failing
    // control plane, and 1 is an immediate end. A message with "not yet initialized" is not taken
    // for a failure and runs to 361.
    int want_polls;
    std::string want_err;  // empty: success
  } cases[] = {
      {"ready on the fifth poll",
       [](int poll) {
         // The infrastructure is ready throughout, so the switch of ControlPlaneAvailable at poll
         // 5 is what ends the wait, although Available is still False.
         return Cond("InfrastructureReady", "True") + "," +
                Cond("ControlPlaneAvailable", poll >= 5 ? "True" : "False") + "," + Cond("Available", "False", "Waiting");
       },
       5, ""},
      {"unchanged for the operation time-out",
       [](int) {
         return Cond("InfrastructureReady", "True") + "," + Cond("ControlPlaneAvailable", "False") + "," +
                Cond("Available", "False", "Waiting");
       },
       121, "timed out waiting for cluster creation to complete: cluster control plane is still being initialized: Waiting"},
      {"changing until three times the time-out",
       [&](int poll) {
         // Same state as the row above except for the moving transition time. That alone restarts
         // the unchanged count, so the outer limit of three times the time-out has to end the
         // wait.
         return Cond("InfrastructureReady", "True") + "," + Cond("ControlPlaneAvailable", "False") + "," + moving(poll);
       },
       361, "timed out waiting for cluster creation to complete: cluster control plane is still being initialized: Waiting"},
      {"control plane failing", [](int) { return Cond("ControlPlaneInitialized", "False", "R", "boom"); }, 21,
       "cluster creation failed, reason:'R', message:'boom'"},
      {"control plane not yet initialized",
       [](int) { return Cond("ControlPlaneInitialized", "False", "R", "node not yet initialized"); }, 361,
       "timed out waiting for cluster creation, reason:'R', message:'node not yet initialized'"},
      {"admission denial",
       [](int) { return Cond("ControlPlaneInitialized", "False", "R", "webhook \\\"v\\\" denied the request: no"); }, 1,
       "cluster not ready, reason:'R', message:'webhook \"v\" denied the request: no'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = Script{.clock = &clock_};
    // Must come before the control-plane list is assigned below, which replaces the one set here
    // with a counting version.
    ClusterParts();
    int* poll = new int(0);
    std::shared_ptr<int> own(poll);
    // The counter still holds the number of finished listings when the Cluster is read, so this
    // poll is one more. It relies on a snapshot reading the Cluster before it lists the control
    // planes; the other order would shift the tables by one.
    script_.get["Cluster"] = [&c, own] { return Doc(ClusterWith(c.conditions(*own + 1))); };
    // The poll number advances with each snapshot (one control-plane listing each).
    script_.list["KubeadmControlPlaneList"] = [own] {
      ++*own;
      return Doc(R"({"items":[{"metadata":{"name":"kcp"}}]})");
    };
    std::shared_ptr<Client> cc = New();
    ASSERT_TRUE(cc);
    // Taken after construction, so time spent on retrieving the client would not enter the
    // comparison below.
    base::Time start = clock_.Now();
    base::Error err = cc->WaitForClusterInitialized("wc", "ns");
    EXPECT_EQ(err ? err.Message() : "", c.want_err);
    EXPECT_EQ(Polls(), c.want_polls);
    // An exact comparison is possible because time passes on the virtual clock alone. It also
    // shows that there is no pause after the last poll: five polls make 60 s, not 75.
    EXPECT_EQ(clock_.Now().Sub(start), 15 * base::Second * (c.want_polls - 1));
  }
}

// Runs the control-plane and the worker update wait against machines whose version stays fixed, so
// a row either ends at its first poll or goes on to the time-out.
TEST_F(Waits, VersionUpdate) {
  struct Case {
    std::string name;
    bool control_plane;
    // The worker rows turn on what follows the machine's version in the wanted one. After "1.30.1"
    // comes "+build.1" in the second row, which matches, but "0+build.1" in the third, which does
    // not; in the fourth the two builds differ.
    std::string machines_version, want_version;
    int want_polls;
    std::string want_err;
  } cases[] = {
      {"control plane available", true, "v1.30.1", "", 1, ""},
      {"workers on the release without build metadata", false, "v1.30.1", "1.30.1+build.1", 1, ""},
      {"workers on another patch version", false, "v1.30.1", "v1.30.10+build.1", 121,
       "timed out waiting for update to complete"},
      {"workers on an older build of the release", false, "v1.30.1+build.1", "v1.30.1+build.2", 121,
       "timed out waiting for update to complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = Script{.clock = &clock_};
    ClusterParts(c.machines_version);
    // True in the worker rows too, two of which still time out: an available control plane does
    // not by itself complete a worker update.
    script_.get["Cluster"] = [] { return Doc(ClusterWith(Cond("ControlPlaneAvailable", "True"))); };
    std::shared_ptr<Client> cc = New();
    ASSERT_TRUE(cc);
    base::Time start = clock_.Now();
    base::Error err = c.control_plane ? cc->WaitK8sVersionUpdateForCPNodes("wc", "ns", c.want_version, nullptr)
                                      : cc->WaitK8sVersionUpdateForWorkerNodes("wc", "ns", c.want_version, nullptr);
    EXPECT_EQ(err ? err.Message() : "", c.want_err);
    EXPECT_EQ(Polls(), c.want_polls);
    // Nothing is read before the initial pause of a minute.
    ASSERT_FALSE(script_.kcp_list_times.empty());
    // The pause comes on top of the time-out. A run of 121 polls therefore ends 60 + 1800 = 1860 s
    // after the start.
    EXPECT_EQ(script_.kcp_list_times.front().Sub(start), 60 * base::Second);
  }
}

// A snapshot that fails to read its parts still shows the control plane's
// failure to the update waits; the creation wait goes on with the read error.
TEST_F(Waits, ControlPlaneFailingBesideARetrievalError) {
  struct Case {
    std::string name;
    bool update;
    // With a failing control plane the update wait gives up after 21 polls, that is 20 pauses of
    // 15 s or 300 s. The creation wait sees an unchanged retrieval error and runs through the full
    // 1800 s, 121 polls.
    int want_polls;
    std::string want_err;
  } cases[] = {
      {"creation", false, 121,
       "timed out waiting for cluster creation to complete: zero or multiple KCP objects found for the given cluster, 2 wc ns"},
      {"update", true, 21, "cluster update failed, reason:'R', message:'boom'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = Script{.clock = &clock_};
    ClusterParts();
    // Two control planes make the lookup for one cluster ambiguous, and the "2" in the expected
    // message is their number. The listing itself succeeds, so Polls() still counts it.
    script_.list["KubeadmControlPlaneList"] = [] {
      return Doc(R"({"items":[{"metadata":{"name":"kcp-a"}},{"metadata":{"name":"kcp-b"}}]})");
    };
    script_.get["Cluster"] = [] { return Doc(ClusterWith(Cond("ControlPlaneInitialized", "False", "R", "boom"))); };
    std::shared_ptr<Client> cc = New();
    ASSERT_TRUE(cc);
    base::Error err = c.update ? cc->WaitK8sVersionUpdateForCPNodes("wc", "ns", "", nullptr)
                               : cc->WaitForClusterInitialized("wc", "ns");
    EXPECT_EQ(err ? err.Message() : "", c.want_err);
    EXPECT_EQ(Polls(), c.want_polls);
  }
}

// Draws the progress line into a pipe instead of a terminal and compares the raw bytes, control
// sequences included, after the wait has ended.
TEST_F(Waits, ShowWhatIsAwaitedAndForHowLong) {
  int p[2];
  // This process holds the write end open while it reads, so a blocking read would hang once the
  // pipe is empty. Non-blocking, it fails instead and ends the loop. The same flag keeps a full
  // pipe from stopping the writer, as nobody reads during the wait.
  ASSERT_EQ(::pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
  script_ = Script{.clock = &clock_};
  ClusterParts("v1.30.1");
  script_.get["Cluster"] = [] { return Doc(ClusterWith(Cond("ControlPlaneAvailable", "True"))); };
  Options o = Opts();
  // terminal is forced on because a pipe is not one. The expected line takes about 80 columns,
  // well within the 200 given.
  o.progress = base::ProgressOptions{.fd = p[1], .terminal = true, .tick = base::Duration(), .columns = 200};
  base::Result<std::shared_ptr<Client>> cc = NewClient(kubeconfig_, "", o);
  ASSERT_TRUE(cc.ok());
  // The machines run v1.30.1, which is not v1.30.10, so the wait runs to its time-out and the line
  // is redrawn at each poll.
  base::Error err = (*cc)->WaitK8sVersionUpdateForWorkerNodes("wc", "ns", "v1.30.10+build.1", nullptr);
  EXPECT_EQ(err.Message(), "timed out waiting for update to complete");
  std::string screen;
  char buf[4096];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) screen.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  ::close(p[1]);
  // Starts with a carriage return because each redraw goes over the previous one on the same
  // terminal line.
  const std::string what = "\rWaiting for kubernetes version v1.30.10+build.1 on the worker nodes ";
  // Shown from the start, through the first pause, with each poll's answer.
  EXPECT_EQ(screen.rfind(what + "(0s)\x1b[K", 0), 0u) << screen;
  // The first poll comes after the initial pause of a minute, and its answer follows the colon.
  EXPECT_NE(screen.find(what + "(1m0s): "), std::string::npos) << screen;
  // The last poll: 60 s of initial pause plus 120 pauses of 15 s is 1860 s, or 31 minutes.
  EXPECT_NE(screen.find(what + "(31m0s): "), std::string::npos) << screen;
  // Carriage return followed by erase-to-end-of-line, with no newline, so later output starts on
  // an empty line.
  EXPECT_TRUE(screen.ends_with("\r\x1b[K"));  // and gone at the end
}

// Both waits tolerate failed fetches up to a limit of their own, 10 in a row for an update and 14
// for readiness. The third row stops one short of the lower limit and must still succeed.
TEST_F(Waits, SupervisorClusterFetchFailures) {
  struct Case {
    std::string name;
    bool version_update;
    // 1000 lies far above both limits, so those rows do not reach a successful fetch.
    int fail_first;  // fetches that fail before the cluster answers Ready
    int want_fetches;
    std::string want_err;
  } cases[] = {
      {"version update gives up on the tenth failure in a row", true, 1000, 10,
       "failed to get OKC object in namespace: 'ns': OrrinKubernetesCluster not found"},
      {"readiness gives up on the fourteenth failure in a row", false, 1000, 14,
       "failed to get OKC object in namespace: 'ns': OrrinKubernetesCluster not found"},
      {"nine failures then ready", true, 9, 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The return type is spelled out because the two returns have different types, an Error and a
    // json::Value, and both must convert to the Result.
    base::Error err = WaitOnSupervisor(c.version_update, "v1.30.1", [&c](int fetch) -> base::Result<json::Value> {
      if (fetch <= c.fail_first) return NotFound("OrrinKubernetesCluster");
      return SupervisorCluster(R"({"type":"Ready","status":"True"})");
    });
    EXPECT_EQ(err ? err.Message() : "", c.want_err);
    EXPECT_EQ(script_.gets["OrrinKubernetesCluster"], c.want_fetches);
  }
}

// The supervisor's cluster kind: a failed Ready ends a wait at once, a true
// Ready ends it (once the workers run the version, for an update), anything
// else goes on until the operation time-out.
TEST_F(Waits, SupervisorClusterReadiness) {
  // failed and pending both have status False and differ in severity, reason and message. The
  // first ends a wait at its first fetch, the second keeps it going, so status False alone must
  // not be treated as a failure.
  const std::string failed = R"({"type":"Ready","status":"False","severity":"Error","reason":"R","message":"boom"})";
  const std::string pending = R"({"type":"Ready","status":"False","severity":"Info","reason":"P","message":"wait"})";
  const std::string ready = R"({"type":"Ready","status":"True"})";
  struct Case {
    std::string name;
    bool version_update;
    std::string workers_version;
    std::function<std::string(int fetch)> ready_condition;
    // For 182: the 181st fetch comes after 180 pauses of 10 s, exactly 1800 s and not yet past the
    // limit; the next one, at 1810 s, is. For 121: counted at 15 s apiece, 120 fetches make 1800 s
    // and the 121st makes 1815 s.
    int want_fetches;
    std::string want_err;
  } cases[] = {
      {"failed", false, "v1.30.1", [&](int) { return failed; }, 1,
       "cluster is in failed state, reason:'R', message:'boom'"},
      {"update failed", true, "v1.30.1", [&](int) { return failed; }, 1,
       "cluster kubernetes version update failed, reason:'R', message:'boom'"},
      {"ready on the third fetch", false, "v1.30.1", [&](int n) { return n >= 3 ? ready : pending; }, 3, ""},
      {"updated on the third fetch", true, "v1.30.1", [&](int n) { return n >= 3 ? ready : pending; }, 3, ""},
      // Fetches every 10s; the time-out is seen once more than 1800s passed.
      {"never ready", false, "v1.30.1", [&](int) { return pending; }, 182,
       "time out waiting for the cluster to be ready"},
      // Fetches every 15s, counted: the 121st not-done one passes 1800s.
      {"ready, workers never updated", true, "v1.29.9", [&](int) { return ready; }, 121,
       "timed out waiting for upgrade to complete. Upgrade is still in progress, you can check the status using "
       "`orrin cluster get` command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // c is captured by reference, which holds because the wait ends within this iteration. The
    // next row's WaitOnSupervisor replaces the Script that still keeps this function.
    base::Error err = WaitOnSupervisor(c.version_update, c.workers_version, [&c](int fetch) -> base::Result<json::Value> {
      return SupervisorCluster(c.ready_condition(fetch));
    });
    EXPECT_EQ(err ? err.Message() : "", c.want_err);
    EXPECT_EQ(script_.gets["OrrinKubernetesCluster"], c.want_fetches);
  }
}

TEST_F(Waits, DefaultKubeconfigAndSharedScheme) {
  const char* old = std::getenv("KUBECONFIG");
  // getenv returns a pointer into the environment, which the setenv calls below may invalidate, so
  // the value is copied first.
  std::string saved = old ? old : "";
  struct Case {
    // In the first row "a" does not exist and the second path does, so the existing file wins. In
    // the second row neither exists and the first one named is returned.
    std::string env, want;
  } cases[] = {
      {dir_ + "/a:" + kubeconfig_, kubeconfig_},
      {dir_ + "/a:" + dir_ + "/b", dir_ + "/a"},
  };
  for (const Case& c : cases) {
    setenv("KUBECONFIG", c.env.c_str(), 1);
    // EXPECT and not ASSERT: an early return would skip the lines that put KUBECONFIG back for the
    // tests that follow.
    EXPECT_EQ(DefaultKubeconfigPath(), c.want) << c.env;
  }
  // Neither path exists, so a client asked for without a path falls back to the first one and
  // fails while reading it.
  setenv("KUBECONFIG", (dir_ + "/a:" + dir_ + "/b").c_str(), 1);
  base::Result<std::shared_ptr<Client>> none = NewClient("", "", Opts());
  EXPECT_TRUE(!none.ok() && base::HasPrefix(none.error().Message(), "unable to read kube config: "));
  // A variable that was unset before is unset again rather than set to an empty string.
  if (old) setenv("KUBECONFIG", saved.c_str(), 1); else unsetenv("KUBECONFIG");

  std::vector<std::string> gvs = SharedSchemeGroupVersions();
  // ASSERT, because the fixed indexes below would be out of range on a shorter list. The order is
  // checked as well as the count.
  ASSERT_EQ(gvs.size(), 26u);
  EXPECT_EQ(gvs.front(), "cluster.x-k8s.io/v1beta2");
  // The core group has an empty group name, so its entry is a bare version without a slash.
  EXPECT_EQ(gvs[1], "v1");
  EXPECT_EQ(gvs[15], "packaging.brisko.dev/v1alpha1");
  EXPECT_EQ(gvs.back(), "kelvoro.halvex.com/v1alpha2");
  // A sample across the registered groups that mixes record kinds with list kinds, since a list
  // has to be recognised under its own name.
  for (kube::GroupVersionKind k : {kube::GroupVersionKind{"cluster.x-k8s.io", "v1beta2", "MachineList"},
                                   kube::GroupVersionKind{"", "v1", "Secret"},
                                   kube::GroupVersionKind{"run.orrin.halvex.com", "v1alpha2", "OrrinKubernetesCluster"},
                                   kube::GroupVersionKind{"kubernetes.halvex.com", "v1alpha1", "KubernetesRelease"},
                                   kube::GroupVersionKind{"infrastructure.cluster.x-k8s.io", "v1beta1", "PelloraMachine"},
                                   kube::GroupVersionKind{"kelvoro.halvex.com", "v1alpha2", "VirtualMachineClassList"},
                                   kube::GroupVersionKind{"packaging.brisko.dev", "v1alpha1", "PackageInstall"},
                                   kube::GroupVersionKind{"data.packaging.brisko.dev", "v1alpha1", "PackageMetadataList"},
                                   kube::GroupVersionKind{"dorvctrl.m3lt.io", "v1alpha1", "App"}}) {
    EXPECT_TRUE(SharedScheme().Recognizes(k)) << k.kind;
  }
}

TEST_F(Waits, PolledReadsAndDeletion) {
  // In the C++ source the three backslash sequences yield a backslash and a quote, which the JSON
  // in NotFound needs to carry a quoted name.
  script_.get["Cluster"] = [] { return base::Result<json::Value>(NotFound("clusters.cluster.x-k8s.io \\\"wc\\\"")); };
  std::shared_ptr<Client> cc = New();
  ASSERT_TRUE(cc);
  capi::core::v1beta2::Cluster cl;
  // Reads start at 0, 1 and 2 s; one at 3 s would fall on the time-out and is not started, hence
  // three reads.
  base::Error err = cc->GetResource(cl, "wc", "ns", nullptr, PollOptions{base::Second, 3 * base::Second});
  // The time-out returns the last read's own error, not a text made from it, so callers can still
  // tell "not found" from other failures.
  EXPECT_TRUE(kube::IsNotFound(err)) << err.Message();
  EXPECT_EQ(script_.gets["Cluster"], 3);

  // A deletion wait has no default polling: without options it returns this error before it reads
  // the Cluster, and the count checked below is still 3.
  EXPECT_EQ(cc->WaitForResourceDeletion(cl, "wc", "ns", nullptr, std::nullopt).Message(), "missing pollOptions");
  std::string not_a_kind;
  EXPECT_EQ(cc->GetResource(not_a_kind, "wc", "ns", nullptr, PollOptions{base::Second, base::Second}).Message(),
            "invalid object type");
  EXPECT_EQ(script_.gets["Cluster"], 3);
  // The same 404 that fails a read is success for a deletion wait.
  EXPECT_FALSE(cc->WaitForResourceDeletion(cl, "wc", "ns", nullptr, PollOptions{base::Second, 3 * base::Second}));

  // A package install that reconciles on the third read, at 10 s a read.
  auto n = std::make_shared<int>(0);
  // The counter moves with each read, so reads 1 and 2 show Reconciling and the third
  // ReconcileSucceeded.
  script_.get["PackageInstall"] = [n] {
    std::string cond = ++*n < 3 ? "Reconciling" : "ReconcileSucceeded";
    return Doc(R"({"apiVersion":"packaging.brisko.dev/v1alpha1","kind":"PackageInstall","metadata":{"name":"p"},
                   "status":{"conditions":[{"type":")" + cond + R"("}]}})");
  };
  base::Time start = clock_.Now();
  // The zero duration does not mean a single attempt here, unlike a zero time-out given to the
  // Poller: the wait still goes on to the third read.
  EXPECT_FALSE(cc->WaitForPackageInstall("p", "ns", {}));
  // Three reads have two pauses of 10 s between them.
  EXPECT_EQ(clock_.Now().Sub(start), 20 * base::Second);
}

// Covers how often retrieval is attempted, which defaults replace absent or zero options, and
// which stage an error comes from, as its prefix tells.
TEST_F(Waits, Construction) {
  struct Case {
    std::string name;
    std::function<base::Result<ServerVersionInfo>()> version;
    // With a pause of 1 s and a limit of 3 s, attempts start at 0, 1 and 2 s, so a lasting failure
    // makes three. An error that says the request was denied ends retrieval after the first.
    int want_attempts;
    std::string want_err;
  } cases[] = {
      {"answers", [] { return ServerVersionInfo{.GitVersion = "v1"}; }, 1, ""},
      {"keeps failing", [] { return base::Result<ServerVersionInfo>(base::Error("boom")); }, 3,
       "unable to get client: Failed to invoke API on cluster : boom"},
      {"denied", [] { return base::Result<ServerVersionInfo>(base::Error("webhook denied the request")); }, 1,
       "unable to get client: Failed to invoke API on cluster : webhook denied the request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter belongs to the factories, which the rows share, so it is reset before each one.
    f_->attempts = 0;
    f_->version = c.version;
    Options o = Opts();
    o.GetClientInterval = base::Second;
    o.GetClientTimeout = 3 * base::Second;
    base::Result<std::shared_ptr<Client>> cc = NewClient(kubeconfig_, "", o);
    EXPECT_EQ(cc.ok() ? "" : cc.error().Message(), c.want_err);
    EXPECT_EQ(f_->attempts, c.want_attempts);
  }

  // The last row left a version function that fails, and the constructions below need one that
  // answers.
  f_->version = [] { return ServerVersionInfo{.GitVersion = "v1"}; };
  Options zero = Opts();
  zero.OperationTimeout = {};
  base::Result<std::shared_ptr<Client>> cc = NewClient(kubeconfig_, "", zero);
  ASSERT_TRUE(cc.ok());
  // options() is not part of the Client interface, so the cast goes to the class that implements
  // it. The reference stays valid as long as cc holds the client.
  const Options& got = static_cast<ClientImpl&>(**cc).options();
  // Opts() leaves the two retrieval settings alone, and OperationTimeout was set to zero above;
  // all three come back as the defaults.
  EXPECT_EQ(got.GetClientInterval, 10 * base::Second);
  EXPECT_EQ(got.GetClientTimeout, 300 * base::Second);
  EXPECT_EQ(got.OperationTimeout, 1800 * base::Second);

  // A context the file lacks fails every attempt while building the REST configuration.
  f_->attempts = 0;
  Options quick = Opts();
  quick.GetClientInterval = base::Second;
  quick.GetClientTimeout = 2 * base::Second;
  base::Result<std::shared_ptr<Client>> no_ctx = NewClient(kubeconfig_, "absent", quick);
  ASSERT_FALSE(no_ctx.ok());
  EXPECT_TRUE(base::HasPrefix(no_ctx.error().Message(), "unable to get client: Unable to set up rest config due to : "))
      << no_ctx.error().Message();
  // The REST configuration is built before a factory is called, so a missing context fails without
  // counting as an attempt there.
  EXPECT_EQ(f_->attempts, 0);

  base::Result<std::shared_ptr<Client>> missing = NewClient(dir_ + "/none", "", Opts());
  ASSERT_FALSE(missing.ok());
  // An unreadable file has a prefix of its own, without "unable to get client": it is reported
  // before retrieval and its repeated attempts begin.
  EXPECT_TRUE(base::HasPrefix(missing.error().Message(), "unable to read kube config: ")) << missing.error().Message();
}

// kubectl stands in as a script that logs its arguments (one a line, then
// "--"), the manifest's mode and text, and answers as the test says.
class Apply : public Waits {
 protected:
  // The base SetUp runs first because it creates dir_, under which the script, its log and the
  // temporary directory are placed.
  void SetUp() override {
    Waits::SetUp();
    ASSERT_FALSE(base::MkdirAll(dir_ + "/bin", 0700));
    // The script copies the manifest's mode and text while it runs, since the manifest is normally
    // gone by the time Apply returns. Both copies are overwritten by each call, whereas the
    // argument log grows.
    ASSERT_FALSE(base::WriteFile(dir_ + "/bin/kubectl", R"(#!/bin/sh
for a in "$@"; do echo "$a" >> "$FAKE_DIR/calls"; done
echo -- >> "$FAKE_DIR/calls"
while [ $# -gt 0 ]; do
  if [ "$1" = -f ] && [ -f "$2" ]; then stat -c %a "$2" > "$FAKE_DIR/mode"; cat "$2" > "$FAKE_DIR/manifest"; fi
  shift
done
printf '%s' "$FAKE_OUTPUT"
exit "${FAKE_EXIT:-0}"
)",
                                 0700));
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The directory goes in front so that the script is found before an installed kubectl. The old
    // PATH is kept behind it because the script itself needs stat and cat.
    setenv("PATH", (dir_ + "/bin:" + old_path_).c_str(), 1);
    setenv("FAKE_DIR", dir_.c_str(), 1);
    // Sends manifests to a directory of the test's own, so what is left there after a call can be
    // counted.
    setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
    ASSERT_FALSE(base::MkdirAll(dir_ + "/tmp", 0700));
  }
  // Environment variables belong to the whole process, so they are restored for the tests that
  // follow. The directory they pointed to is removed last.
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    for (const char* v : {"FAKE_DIR", "FAKE_OUTPUT", "FAKE_EXIT", "TMPDIR", "ZEL_KEEP_APPLIED_YAML"}) unsetenv(v);
    Waits::TearDown();
  }
  // The argument lists of every call.
  std::vector<std::vector<std::string>> Calls() {
    // Starts with one empty list. A "--" line ends the current call and opens the next, so the
    // lines apply, -f, x, -- become {apply, -f, x} and an empty list. An argument that is itself
    // "--" or holds a newline could not be told apart.
    std::vector<std::vector<std::string>> out(1);
    base::Result<std::string> text = base::ReadFile(dir_ + "/calls");
    // No log file means that the script did not run, which is zero calls and not an error.
    if (!text.ok()) return {};
    for (std::string_view line : base::Split(base::TrimSuffix(*text, "\n"), "\n")) {
      if (line == "--") {
        out.emplace_back();
      } else {
        out.back().emplace_back(line);
      }
    }
    // Drops the empty list that the last "--" opened.
    out.pop_back();
    return out;
  }
  std::string old_path_;
};

TEST_F(Apply, ArgumentsAttemptsAndManifestFile) {
  struct Case {
    std::string name;
    std::string context;
    std::string output, exit;
    bool keep;
    // A failing apply is repeated for 30 s, six calls 5 s apart starting at 0 and ending with one
    // at 25 s. An output that says the request was denied stops it after one call.
    int want_calls;
    std::string want_err_prefix;  // empty: success
    // Kept manifests number six, one for each attempt, so an attempt writes a file of its own
    // instead of reusing the previous one.
    size_t want_files_left;
  } cases[] = {
      {"applied", "sv", "", "0", false, 1, "", 0},
      {"failing for 30 s", "", "boom", "1", false, 6, "kubectl apply failed, output: boom: exit status 1", 0},
      {"admission denial", "sv", "admission webhook \"x\" denied the request: no", "1", false, 1,
       "kubectl apply failed, output: admission webhook \"x\" denied the request: no", 0},
      {"kept manifests", "", "boom", "1", true, 6, "kubectl apply failed", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::Remove(dir_ + "/calls");
    (void)base::RemoveAll(dir_ + "/tmp");
    // The directory is emptied for each row, otherwise the files kept by one row would count in
    // the next.
    ASSERT_FALSE(base::MkdirAll(dir_ + "/tmp", 0700));
    setenv("FAKE_OUTPUT", c.output.c_str(), 1);
    setenv("FAKE_EXIT", c.exit.c_str(), 1);
    if (c.keep) setenv("ZEL_KEEP_APPLIED_YAML", "1", 1); else unsetenv("ZEL_KEEP_APPLIED_YAML");
    base::Result<std::shared_ptr<Client>> cc = NewClient(kubeconfig_, c.context, Opts());
    ASSERT_TRUE(cc.ok());
    base::Time start = clock_.Now();
    base::Error err = (*cc)->Apply("kind: ConfigMap\n");
    EXPECT_EQ(err ? err.Message().substr(0, c.want_err_prefix.size()) : "", c.want_err_prefix);
    std::vector<std::vector<std::string>> calls = Calls();
    ASSERT_EQ(calls.size(), static_cast<size_t>(c.want_calls));
    // A run that keeps failing also waits out the rest of the window after its last call, from 25
    // to 30 s. A single call ends without a pause.
    EXPECT_EQ(clock_.Now().Sub(start), c.want_calls > 1 ? 30 * base::Second : base::Duration());
    // Holds the arguments up to "-f". The manifest's path has a generated ending, so it is checked
    // by its prefix and taken off before the two lists are compared.
    std::vector<std::string> want{"apply", "--kubeconfig", kubeconfig_};
    if (!c.context.empty()) want.insert(want.end(), {"--context", c.context});
    want.push_back("-f");
    std::vector<std::string> got = calls[0];
    ASSERT_EQ(got.size(), want.size() + 1);
    EXPECT_TRUE(base::HasPrefix(got.back(), dir_ + "/tmp/kubeapply-")) << got.back();
    got.pop_back();
    EXPECT_EQ(got, want);
    EXPECT_EQ(base::ReadFile(dir_ + "/manifest").value_or(""), "kind: ConfigMap\n");
    // stat prints the permission bits in octal: the file is readable and writable by its owner
    // alone. A missing record turns into an empty string and fails the comparison.
    EXPECT_EQ(base::ReadFile(dir_ + "/mode").value_or(""), "600\n");
    EXPECT_EQ(base::ReadDir(dir_ + "/tmp").value_or(std::vector<std::string>{}).size(), c.want_files_left);
  }
}

// Ctrl-C the moment the manifest exists on disk: it is guarded already.
TEST_F(Apply, InterruptRightAfterTheManifestIsCreatedLeavesNothing) {
  base::Result<std::shared_ptr<Client>> cc = NewClient(kubeconfig_, "", Opts());
  ASSERT_TRUE(cc.ok());
  // Apply runs in a child process, so the signal ends the child and not the test program. The
  // child leaves through _exit to skip the parent's test and exit handling.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The hook gets the path of a created file and raises the signal for a manifest alone, at the
    // earliest moment the file exists.
    base::SetCreateHookForTest([](const std::string& path) {
      if (base::BaseName(path).rfind("kubeapply-", 0) == 0) ::raise(SIGINT);
    });
    (void)(*cc)->Apply("kind: ConfigMap\n");
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child must die from the signal itself. Cleaning up the manifest and then exiting normally
  // would hide the interrupt from whoever waits for the process.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  // An unreadable directory is replaced by a list with one entry, so that it cannot pass for an
  // empty one.
  EXPECT_EQ(base::ReadDir(dir_ + "/tmp").value_or(std::vector<std::string>{"unreadable"}), std::vector<std::string>{});
  EXPECT_TRUE(Calls().empty());
}

TEST_F(Apply, RecursiveWithNamespaceAndMissingKubectl) {
  base::Result<std::shared_ptr<Client>> cc = NewClient(kubeconfig_, "", Opts());
  ASSERT_TRUE(cc.ok());
  // The path goes to kubectl as given, with no manifest written; it does not exist here, so the
  // script just logs it.
  EXPECT_FALSE((*cc)->ApplyFileRecursively("/m/dir", "team-a"));
  std::vector<std::vector<std::string>> calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"apply", "--kubeconfig", kubeconfig_, "--recursive", "--namespace",
                                                "team-a", "-f", "/m/dir"}));

  // PATH now names a directory that does not exist, so kubectl cannot be started. TearDown
  // restores it.
  setenv("PATH", (dir_ + "/nothing").c_str(), 1);
  base::Error err = (*cc)->ApplyFile("/m/file.yaml");
  // Nothing ran, so the output between the two colons is empty and the start failure follows.
  EXPECT_TRUE(base::HasPrefix(err.Message(), "kubectl apply failed, output: : ")) << err.Message();
  // Still the one call from the recursive apply.
  EXPECT_EQ(Calls().size(), 1u);
}

TEST(Verifiers, ReplicaAndReadinessChecks) {
  struct Case {
    std::string name;
    std::function<base::Error()> run;
    std::string want;
  } cases[] = {
      {"control plane without spec replicas and one ready",
       [] {
         // A control plane without spec.replicas counts as wanting 1, and one ready replica meets
         // that even though the other status counts are absent.
         auto l = capi::Decode<capi::controlplane::v1beta2::KubeadmControlPlaneList>(
             Doc(R"({"items":[{"status":{"readyReplicas":1}}]})"));
         return VerifyKubeadmControlPlaneReplicas(*l);
       },
       ""},
      {"control plane without status counts",
       [] {
         // Absent status counts read as 0 against the wanted 1. The returned text is also what a
         // polling caller shows as its reason to go on.
         auto l = capi::Decode<capi::controlplane::v1beta2::KubeadmControlPlaneList>(Doc(R"({"items":[{}]})"));
         return VerifyKubeadmControlPlaneReplicas(*l);
       },
       "control-plane is still creating replicas, DesiredReplicas=1 Replicas=0 ReadyReplicas=0 UpToDateReplicas=0"},
      {"two machines without nodes",
       [] {
         // A machine is ready once its status names a node. Here c has one, while a and b are
         // reported together in a single error, in list order.
         auto l = capi::Decode<capi::core::v1beta2::MachineList>(
             Doc(R"({"items":[{"metadata":{"name":"a"}},{"metadata":{"name":"b"}},{"metadata":{"name":"c"},"status":{"nodeRef":{"name":"n"}}}]})"));
         return VerifyMachinesReady(*l);
       },
       "[machine a is still being provisioned, machine b is still being provisioned]"},
      {"wrong list type",
       [] {
         // The verifiers take a general object, so a wrong list type is not caught by the compiler
         // but reported at run time with both names.
         capi::core::v1beta2::MachineList l;
         return VerifyMachineDeploymentsReplicas(l);
       },
       "invalid type: MachineList during VerifyMachineDeploymentsReplicas"},
      {"package succeeded before failing",
       [] {
         // The conditions are read in order and the first decisive one wins, so the later
         // ReconcileFailed does not undo the success.
         json::Value p = Doc(R"({"kind":"PackageInstall","metadata":{"name":"p"},
             "status":{"conditions":[{"type":"ReconcileSucceeded"},{"type":"ReconcileFailed"}]}})");
         return VerifyPackageInstallReconciledSuccessfully(p);
       },
       ""},
      {"package failed",
       [] {
         // The condition's type alone decides: it counts as a failure even with status False. The
         // reason comes from usefulErrorMessage in the status.
         json::Value p = Doc(R"({"kind":"PackageInstall","metadata":{"name":"p"},
             "status":{"usefulErrorMessage":"bad values","conditions":[{"type":"ReconcileFailed","status":"False"}]}})");
         return VerifyPackageInstallReconciledSuccessfully(p);
       },
       "package reconciliation failed. package: p, reason: bad values"},
      {"package reconciling",
       [] {
         // Neither succeeded nor failed gives a "waiting" error, which makes a poll try again.
         json::Value p = Doc(R"({"kind":"PackageInstall","metadata":{"name":"p"},"status":{"conditions":[{"type":"Reconciling"}]}})");
         return VerifyPackageInstallReconciledSuccessfully(p);
       },
       "waiting for 'p' Package to be installed"},
  };
  for (const Case& c : cases) {
    base::Error err = c.run();
    EXPECT_EQ(err ? err.Message() : "", c.want) << c.name;
  }
}

TEST(Versions, MachineOnReleaseAndReleaseNames) {
  struct Case {
    std::string machine, release;
    // The match is one-way. A machine on "v1.30.1" runs "v1.30.1+build.1", but a machine on that
    // build does not run plain "v1.30.1". What follows the machine's version must begin with "+",
    // so "v1.30.1-rc.1" and "v1.30.10" fail.
    bool runs;
  } cases[] = {
      {"v1.30.1", "v1.30.1+build.1", true},
      {"1.30.1", "v1.30.1", true},
      {"v1.30.1+build.1", "1.30.1+build.1", true},
      {"v1.30.1", "v1.30.10", false},
      {"v1.30.1", "v1.30.10+build.1", false},
      {"", "v1.30.1", false},
      {"v1.30.1+build.1", "v1.30.1+build.2", false},
      {"v1.30.1+build.1", "v1.30.1", false},
      {"v1.30", "v1.30.1", false},
      {"v1.30.1", "v1.30.1-rc.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MachineOnRelease(c.machine, c.release), c.runs) << c.machine << " " << c.release;

  struct Name {
    // A single "+" becomes "---", even at the end of the version. With two of them the version is
    // returned unchanged, as "v1+a+b" shows.
    std::string version, want;
  } names[] = {{"v1.30.1", "v1.30.1"}, {"v1.30.1+b.1", "v1.30.1---b.1"}, {"v1+a+b", "v1+a+b"}, {"v1+", "v1---"}};
  for (const Name& n : names) EXPECT_EQ(GetKRNameFromKRVersion(n.version), n.want) << n.version;
}

TEST(Records, PatchAndOperationStatusText) {
  // An empty value is still written as a member, not left out.
  EXPECT_EQ(MarshalJSONPatch({{"replace", "/spec/x", "v1"}, {"add", "/a", ""}}),
            R"([{"op":"replace","path":"/spec/x","value":"v1"},{"op":"add","path":"/a","value":""}])");
  OperationStatus st{"Create", "2024-01-01 00:00:00 +0000 UTC", 1800};
  std::string text = MarshalOperationStatus(st);
  // The exact text matters because the record is stored as a string: compact, in field order and
  // with the time-out as a number.
  EXPECT_EQ(text, R"({"Operation":"Create","OperationStartTimestamp":"2024-01-01 00:00:00 +0000 UTC","OperationTimeout":1800})");
  base::Result<OperationStatus> back = UnmarshalOperationStatus(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Operation, st.Operation);
  EXPECT_EQ(back->OperationTimeout, st.OperationTimeout);
  EXPECT_FALSE(UnmarshalOperationStatus("[1]").ok());
}

// The annotation is read as the record decodes: what is missing or null is
// zero, a member of the wrong type fails the whole text.
TEST(Records, OperationStatusDecoding) {
  struct Case {
    std::string text;
    // Names match regardless of case, a later duplicate wins, and unknown members are skipped. The
    // time-out must be written as a plain integer within int64: 6e2 fails although it equals 600,
    // and 9223372036854775808 is one above the maximum.
    std::optional<OperationStatus> want;  // nullopt: an error
  } cases[] = {
      {R"({"Operation":"Upgrade"})", OperationStatus{"Upgrade", "", 0}},
      {R"({"Operation":"Upgrade","OperationTimeout":null})", OperationStatus{"Upgrade", "", 0}},
      {R"({"operation":"Create","OPERATIONTIMEOUT":60,"Extra":[1]})", OperationStatus{"Create", "", 60}},
      {R"({"Operation":"Create","operation":"Upgrade"})", OperationStatus{"Upgrade", "", 0}},
      {R"({"OperationTimeout":-5,"OperationStartTimestamp":"t"})", OperationStatus{"", "t", -5}},
      {"null", OperationStatus{}},
      {R"({"Operation":"Upgrade","OperationTimeout":"600"})", std::nullopt},
      {R"({"Operation":"Upgrade","OperationTimeout":1.5})", std::nullopt},
      {R"({"Operation":"Upgrade","OperationTimeout":6e2})", std::nullopt},
      {R"({"Operation":"Upgrade","OperationTimeout":9223372036854775808})", std::nullopt},
      {R"({"Operation":7})", std::nullopt},
      {R"("Upgrade")", std::nullopt},
      {"{", std::nullopt},
  };
  for (const Case& c : cases) {
    base::Result<OperationStatus> got = UnmarshalOperationStatus(c.text);
    // ASSERT, because the lines below dereference both the result and the wanted record.
    ASSERT_EQ(got.ok(), c.want.has_value()) << c.text;
    if (!got.ok()) continue;
    EXPECT_EQ(got->Operation, c.want->Operation) << c.text;
    EXPECT_EQ(got->OperationStartTimestamp, c.want->OperationStartTimestamp) << c.text;
    EXPECT_EQ(got->OperationTimeout, c.want->OperationTimeout) << c.text;
  }
  // The message names the JSON type found, the record's field and the type expected there.
  EXPECT_EQ(UnmarshalOperationStatus(R"({"OperationTimeout":"600"})").error().Message(),
            "json: cannot unmarshal string into OperationStatus.OperationTimeout of type int64");
}

TEST(Poller, DeniedStopsAndTimeoutKeepsLastError) {
  base::FakeClock clock;
  std::shared_ptr<Poller> p = NewPoller(clock);
  struct Case {
    std::string name;
    base::Duration timeout;
    // Gets the attempt's number, counted from 1.
    std::function<base::Error(int)> attempt;
    // Six attempts start at 0, 5, up to 25 s; one at 30 s would fall on the time-out. The denial
    // is recognised whatever its letter case, as the mixed-case text shows.
    int want_attempts;
    std::string want;
  } cases[] = {
      {"zero time-out makes one attempt", {}, [](int) { return base::Error("e"); }, 1, "e"},
      {"denial stops at once", 30 * base::Second,
       [](int) { return base::Error("admission webhook \"w\" Denied The Request: x"); }, 1,
       "admission webhook \"w\" Denied The Request: x"},
      {"last error at the time-out", 30 * base::Second, [](int n) { return base::Errorf("try %d", n); }, 6, "try 6"},
      {"success on the third", 30 * base::Second, [](int n) { return n < 3 ? base::Error("no") : base::Error(); }, 3, ""},
  };
  for (const Case& c : cases) {
    int n = 0;
    base::Result<std::any> r =
        p->PollImmediateWithGetter(5 * base::Second, c.timeout, [&](const base::Context&, std::any&) { return c.attempt(++n); });
    EXPECT_EQ(r.ok() ? "" : r.error().Message(), c.want) << c.name;
    EXPECT_EQ(n, c.want_attempts) << c.name;
  }
}

// Each attempt gets the poll's context: done at the time-out, or never
// without one.
TEST(Poller, AttemptsEndAtTheTimeOut) {
  base::FakeClock clock;
  std::shared_ptr<Poller> p = NewPoller(clock);
  struct Case {
    base::Duration timeout;
    // The context is made once for the poll, so the time left shrinks: attempts at 0, 5 and 10 s
    // of a 12 s limit see 12, 7 and 2 s. With no time-out there is one attempt without a deadline.
    std::vector<std::optional<base::Duration>> want;  // each attempt's time left
  } cases[] = {
      {12 * base::Second, {12 * base::Second, 7 * base::Second, 2 * base::Second}},
      {{}, {std::nullopt}},
  };
  for (const Case& c : cases) {
    std::vector<std::optional<base::Duration>> left;
    (void)p->PollImmediateWithGetter(5 * base::Second, c.timeout, [&](const base::Context& ctx, std::any&) {
      left.push_back(ctx.Remaining());
      return base::Error("not yet");
    });
    EXPECT_EQ(left, c.want) << c.timeout.String();
  }
}

// Attempts start at once and an interval after the previous one ends; the
// wait after the last attempt that starts ends at the time-out, and an
// attempt that runs past it is not cut.
TEST(Poller, TheLastWaitEndsAtTheTimeOut) {
  using base::Second;
  struct Case {
    // Third row: attempts of 1 s start at 0 and 6 s; the second ends at 7 s and the next would
    // start at 12 s, exactly the time-out, so it is not made. Fourth row: the single attempt takes
    // 6 s and the poll ends at 6 s, not 5.
    base::Duration interval, timeout, takes;  // takes: each attempt's length
    std::vector<base::Duration> starts;
    base::Duration end;
  } cases[] = {
      {2 * Second, 5 * Second, {}, {{}, 2 * Second, 4 * Second}, 5 * Second},
      {Second, 3 * Second, {}, {{}, Second, 2 * Second}, 3 * Second},
      {5 * Second, 12 * Second, Second, {{}, 6 * Second}, 12 * Second},
      {2 * Second, 5 * Second, 6 * Second, {{}}, 6 * Second},
      {5 * Second, 5 * Second, {}, {{}}, 5 * Second},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh clock, declared before the poller that refers to it.
    base::FakeClock clock;
    std::shared_ptr<Poller> p = NewPoller(clock);
    const base::Duration t0 = clock.Monotonic();
    std::vector<base::Duration> starts;
    // Returning false means "not done" without an error of its own, so the time-out has no last
    // error to keep and reports kWaitTimeoutMessage.
    base::Error err = p->PollImmediate(c.interval, c.timeout, [&](const base::Context&) -> base::Result<bool> {
      starts.push_back(clock.Monotonic() - t0);
      // Moving the clock inside the attempt stands for the time the attempt takes.
      clock.Advance(c.takes);
      return false;
    });
    const std::string name = c.interval.String() + " / " + c.timeout.String() + ", attempts of " + c.takes.String();
    EXPECT_EQ(err.Message(), kWaitTimeoutMessage) << name;
    EXPECT_EQ(starts, c.starts) << name;
    EXPECT_EQ(clock.Monotonic() - t0, c.end) << name;
  }
}

// A server that takes the connection and never answers does not hold the
// client's construction past its retrieval time-out: the attempt in flight
// ends there.
TEST(Retrieval, TimeOutEndsTheAttemptInFlight) {
  auto server = http::testing::HostileServer::Start(http::testing::HostileServer::kSilent);
  ASSERT_TRUE(server.ok()) << server.error().Message();
  std::string dir = base::MkdirTemp("", "retrieval-").value();
  std::string kubeconfig = dir + "/kubeconfig";
  ASSERT_FALSE(base::WriteFile(kubeconfig, base::Sprintf(R"(apiVersion: v1
kind: Config
clusters: [{name: sv, cluster: {server: "%s"}}]
users: [{name: u, user: {token: t}}]
contexts: [{name: sv, context: {cluster: sv, user: u}}]
current-context: sv
)", (*server)->url()), 0600));
  // No clock or factories are set, so this test uses the standard clients over a real connection
  // and runs in real time.
  Options o;
  // The pause is longer than the limit of 1 s, so a second attempt cannot start and the error must
  // come from the one in flight.
  o.GetClientInterval = 10 * base::Second;
  o.GetClientTimeout = base::Second;
  auto start = std::chrono::steady_clock::now();
  base::Result<std::shared_ptr<Client>> cc = NewClient(kubeconfig, "", o);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  (void)base::RemoveAll(dir);
  // The directory is removed before this check, which may leave the test early.
  ASSERT_FALSE(cc.ok());
  // The version request of the discovery step is the one cut off, and its error keeps the request
  // and its target in the text.
  EXPECT_EQ(cc.error().Message(), base::Sprintf("unable to get client: Failed to invoke API on cluster : Get %q: "
                                                "context deadline exceeded", (*server)->url() + "/version"));
  // The limit is 1 s; the rest is room for a slow machine. A request that went on regardless of
  // its context would exceed it.
  EXPECT_LT(secs, 3.0);
}

}  // namespace
}  // namespace clusterclient
