// Scale and upgrade end to end: the built executable against the supervisor
// emulator, and the upgrade's waits through the real cluster client on a
// virtual clock that moves the emulator's controllers along.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/time.h"
#include "clusterclient/client.h"
#include "json/value.h"
#include "log/log.h"
#include "runner.h"
#include "supervisor.h"
#include "zel/client/client.h"

namespace clustertest {
namespace {

std::string Golden(const std::string& name) {
  const char* src = std::getenv("QEL_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/cluster/testdata/lifecycle/" + name;
}

void CheckGolden(const std::string& name, const std::string& got) {
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(std::filesystem::path(Golden(name)).parent_path());
    WriteFile(Golden(name), got);
  }
  EXPECT_EQ(got, ReadFile(Golden(name))) << "golden " << Golden(name);
}

Outcome Kubectl(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  return RunProgram("/usr/bin/kubectl", args, env);
}

std::string Counts(const Supervisor& sup, const std::string& kind, const std::string& ns, const std::string& name,
                   const std::string& jsonpath) {
  Outcome o = Kubectl({"get", kind, name, "-n", ns, "-o", "jsonpath=" + jsonpath}, sup.UserEnv());
  EXPECT_EQ(o.status, 0) << o.err;
  return o.out;
}

constexpr const char kTopologyCounts[] =
    "{.spec.topology.controlPlane.replicas} {.spec.topology.workers.machineDeployments[*].replicas}";

TEST(LifecycleTest, ScaleAndUpgradeCommands) {
  Supervisor sup({"--demo", "--speed", "20ms"});
  auto env = sup.UserEnv();
  WriteFile(sup.dir() + "/small.yaml", kSmallCluster);
  ASSERT_EQ(Kubectl({"create", "-f", sup.dir() + "/small.yaml"}, env).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string golden;
    int status;
    std::string kind, ns, name, jsonpath, state;  // the emulator's state afterwards
    std::string answer = "";                      // typed on a terminal at the question
  } cases[] = {
      // On a terminal the confirmation names the chosen release; "n" ends the
      // upgrade before anything is written.
      {{"upgrade", "web", "-n", "team-b"}, "upgrade-latest-candidate.txt", 1,
       "clusters", "team-b", "web", "{.spec.topology.version}", "v1.29.4+build.2", "n"},
      {{"upgrade", "web", "-n", "team-b", "--kr", "v1.30.1"}, "upgrade-prefix.txt", 1,
       "clusters", "team-b", "web", "{.spec.topology.version}", "v1.29.4+build.2", "n"},
      {{"upgrade", "web", "-n", "team-b", "--kr", "v1.30.1---build.1"}, "upgrade-prefix.txt", 1,
       "clusters", "team-b", "web", "{.spec.topology.version}", "v1.29.4+build.2", "n"},
      {{"upgrade", "prod-1", "-n", "team-a", "--kr", "v1.30.1---build.1"}, "upgrade-current-release.txt", 1,
       "clusters", "team-a", "prod-1", "{.spec.topology.version}", "v1.30.1+build.1", "n"},
      // Without a terminal the answer is read all the same: the end of input
      // refuses.
      {{"upgrade", "web", "-n", "team-b"}, "upgrade-end-of-input.txt", 1,
       "clusters", "team-b", "web", "{.spec.topology.version}", "v1.29.4+build.2"},
      {{"scale", "prod-1", "-n", "team-a", "-w", "5", "-c", "5"}, "scale-prod-1.txt", 0,
       "clusters", "team-a", "prod-1", kTopologyCounts, "5 3 2"},
      {{"scale", "prod-1", "-n", "team-a", "-w", "4", "-p", "pool-2"}, "scale-pool.txt", 0,
       "clusters", "team-a", "prod-1", kTopologyCounts, "5 3 4"},
      {{"scale", "prod-1", "-n", "team-a"}, "scale-no-counts.txt", 1,
       "clusters", "team-a", "prod-1", kTopologyCounts, "5 3 4"},
      {{"scale", "prod-1", "-n", "team-a", "-w", "4", "-c", "1", "-p", "nope"}, "scale-missing-pool.txt", 1,
       "clusters", "team-a", "prod-1", kTopologyCounts, "5 3 4"},
      {{"scale", "small-1", "-n", "team-a", "-c", "3"}, "scale-capacity-warning.txt", 0,
       "clusters", "team-a", "small-1", kTopologyCounts, "3 1"},
      {{"scale", "small-1", "-n", "team-a", "-w", "2"}, "scale-capacity-met.txt", 0,
       "clusters", "team-a", "small-1", kTopologyCounts, "3 2"},
      {{"scale", "legacy", "-n", "team-b", "-c", "3", "-w", "2", "-p", "np-1"}, "scale-legacy.txt", 0,
       "orrinkubernetesclusters", "team-b", "legacy",
       "{.spec.topology.controlPlane.replicas} {.spec.topology.nodePools[*].replicas}", "3 2"},
      {{"upgrade", "web", "-n", "team-b", "--kr", "v1.99", "--yes"}, "upgrade-unknown.txt", 1,
       "clusters", "team-b", "web", "{.spec.topology.version}", "v1.29.4+build.2"},
      {{"upgrade", "dev-1", "-n", "team-a", "--yes"}, "upgrade-latest.txt", 1,
       "clusters", "team-a", "dev-1", "{.spec.topology.version}", "v1.31.0+build.1"},
  };
  for (const Case& c : cases) {
    Outcome o = c.answer.empty() ? RunCluster(c.args, env) : RunInTerminal(c.args, env, {{"[y/N]: ", c.answer}});
    EXPECT_EQ(o.status, c.status) << c.golden << ": " << o.err;
    CheckGolden(c.golden, o.out + o.err);
    EXPECT_EQ(Counts(sup, c.kind, c.ns, c.name, c.jsonpath), c.state) << c.golden;
  }
}

// Another writer changes the Cluster while the scale's write is held up:
// the write meets a Conflict, and the retry keeps both changes.
TEST(LifecycleTest, ScaleRacingAnotherWriterTakesEffect) {
  Supervisor sup({"--demo", "--speed", "20ms"});
  auto env = sup.UserEnv();
  sup.Control("POST", "/_fake/faults",
              R"({"path": "/apis/cluster.x-k8s.io/v1beta2/namespaces/team-a/clusters/prod-1", "method": "PUT",
                  "count": 1, "delay": 1.5})");
  sup.ClearRequests();
  Outcome scaled;
  std::thread scale([&] { scaled = RunCluster({"scale", "prod-1", "-n", "team-a", "-p", "pool-1", "-w", "4"}, env); });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  Outcome labelled = Kubectl({"label", "clusters", "prod-1", "-n", "team-a", "racer=yes"}, env);
  scale.join();
  EXPECT_EQ(labelled.status, 0) << labelled.err;
  EXPECT_EQ(scaled.status, 0) << scaled.err;
  EXPECT_EQ(Counts(sup, "clusters", "team-a", "prod-1", "{.metadata.labels.racer} {.spec.topology.workers.machineDeployments[*].replicas}"),
            "yes 4 1");
  // The request log shows the held-up write refused, then written again.
  auto log = json::Parse(sup.Control("GET", "/_fake/requests?since=0"));
  ASSERT_TRUE(log.ok());
  std::vector<int64_t> puts;
  for (const json::Value& r : log->Find("items")->items()) {
    if (r.GetString({"method"}) == "PUT") puts.push_back(r.GetInt64({"code"}).value_or(0));
  }
  ASSERT_GE(puts.size(), 2u);
  EXPECT_EQ(puts.front(), 409);
  EXPECT_EQ(puts.back(), 200);
}

// Virtual time for the upgrade's waits: each sleep also runs controller
// steps of the emulator (one per virtual second, at most `maxSteps`).
class EmulatorClock : public base::Clock {
 public:
  EmulatorClock(const Supervisor& sup, int maxSteps) : sup_(sup), maxSteps_(maxSteps) {}
  base::Time Now() override { return fake_.Now(); }
  base::Duration Monotonic() override { return fake_.Monotonic(); }
  void Sleep(base::Duration d) override {
    fake_.Sleep(d);
    int64_t steps = std::min<int64_t>(maxSteps_, d / base::Second);
    if (steps > 0) sup_.Control("POST", "/_fake/tick", "{\"count\": " + std::to_string(steps) + "}");
  }
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, base::Duration d,
               const std::function<bool()>& stop) override {
    return fake_.WaitFor(cv, lock, d, stop);
  }

 private:
  base::FakeClock fake_;
  const Supervisor& sup_;
  int maxSteps_;
};

std::shared_ptr<client::ZelClient> OperationsClient(const Supervisor& sup, base::Clock* clock) {
  client::Options o;
  o.timeout = 30 * base::Minute;
  o.clusterKubeConfig = types::ClusterKubeConfig{sup.kubeconfig(), "supervisor"};
  o.clusterClientFactory = clusterclient::NewClusterClientFactory();
  o.clock = clock;
  return client::New(std::move(o));
}

// Upgrades one cluster on `clock`; returns the error and the virtual time taken.
std::pair<base::Error, base::Duration> Upgrade(const Supervisor& sup, EmulatorClock& clock, const std::string& name,
                                               const std::string& ns, const std::string& version) {
  base::Time start = clock.Now();
  client::UpgradeClusterOptions o;
  o.ClusterName = name;
  o.Namespace = ns;
  o.KubernetesVersion = o.KrVersion = version;
  base::Error err = OperationsClient(sup, &clock)->UpgradeCluster(&o);
  EXPECT_EQ(o.Kubeconfig, sup.kubeconfig());
  return {err, clock.Now().Sub(start)};
}

TEST(LifecycleTest, UpgradeWaitsOnAVirtualClock) {
  // The controllers only move when the virtual clock does.
  Supervisor sup({"--demo", "--speed", "60m"});
  {
    EmulatorClock clock(sup, 20);
    auto [err, took] = Upgrade(sup, clock, "prod-1", "team-a", "v1.31.0+build.1");
    ASSERT_FALSE(err) << err.Message();
    // Each of the two version waits settles a minute before its first look.
    EXPECT_GE(took, 2 * base::Minute);
    EXPECT_LT(took, 30 * base::Minute);
    EXPECT_EQ(Counts(sup, "clusters", "team-a", "prod-1", "{.spec.topology.version}"), "v1.31.0+build.1");
    // The waits returned once the machines ran the new version.
    Outcome kcp = Kubectl({"get", "kubeadmcontrolplanes", "-n", "team-a", "-l", "cluster.x-k8s.io/cluster-name=prod-1",
                           "-o", "jsonpath={.items[*].status.version}"},
                          sup.UserEnv());
    EXPECT_EQ(kcp.out, "v1.31.0+build.1") << kcp.err;
  }
  {
    // A topology patch refused every time is tried every 30 s for 30 minutes.
    sup.Control("POST", "/_fake/faults",
                R"({"path": "/apis/cluster.x-k8s.io/v1beta2/namespaces/team-b/clusters/web", "method": "PATCH",
                    "count": -1, "status": 500, "message": "try later"})");
    sup.ClearRequests();
    EmulatorClock clock(sup, 0);
    auto [err, took] = Upgrade(sup, clock, "web", "team-b", "v1.30.1+build.1");
    EXPECT_TRUE(err.Message().rfind("unable to patch kubernetes version to cluster: ", 0) == 0) << err.Message();
    EXPECT_EQ(took, 30 * base::Minute);
    auto log = json::Parse(sup.Control("GET", "/_fake/requests?since=0"));
    ASSERT_TRUE(log.ok());
    int patches = 0;
    for (const json::Value& r : log->Find("items")->items()) patches += r.GetString({"method"}) == "PATCH";
    // One at once, then one at each 30 s tick that comes before the limit.
    EXPECT_EQ(patches, 30 * 60 / 30);
    EXPECT_EQ(Counts(sup, "clusters", "team-b", "web", "{.spec.topology.version}"), "v1.29.4+build.2");
  }
  logging::QuietMode(false);
}

}  // namespace
}  // namespace clustertest
