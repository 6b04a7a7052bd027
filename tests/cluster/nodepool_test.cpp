// The node-pool commands end to end: the built executable against the
// supervisor emulator, whose controllers only move when the test says so.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/format.h"
#include "golden.h"
#include "json/value.h"
#include "runner.h"
#include "supervisor.h"

namespace clustertest {
namespace {

void CheckGolden(const std::string& name, const std::string& got) { CheckGoldenFile("nodepool", name, got); }

std::string Kubectl(const Supervisor& sup, const std::vector<std::string>& args) {
  Outcome o = RunProgram("/usr/bin/kubectl", args, sup.UserEnv());
  EXPECT_EQ(o.status, 0) << o.err;
  return o.out;
}

constexpr const char kPools[] =
    "jsonpath={.spec.topology.workers.machineDeployments[*].name} "
    "{.spec.topology.workers.machineDeployments[*].replicas}";

struct Run {
  std::vector<std::string> args;
  std::string golden;
  int status;
  std::string state;  // prod-1's pool names and replicas afterwards
};

void CheckRuns(const Supervisor& sup, const std::vector<Run>& runs) {
  for (const Run& r : runs) {
    Outcome o = RunCluster(r.args, sup.UserEnv(), sup.dir());
    EXPECT_EQ(o.status, r.status) << r.golden << ": " << o.err;
    CheckGolden(r.golden, o.out + o.err);
    EXPECT_EQ(Kubectl(sup, {"get", "clusters", "prod-1", "-n", "team-a", "-o", kPools}), r.state) << r.golden;
  }
}

TEST(NodePoolTest, ListSetAndDelete) {
  Supervisor sup({"--demo", "--speed", "60m"});
  WriteFile(sup.dir() + "/pool-2.yaml", "name: pool-2\nreplicas: 3\nlabels: {tier: web}\n");
  WriteFile(sup.dir() + "/pool-3.yaml", "name: pool-3\nbaseMachineDeployment: ignored\n");
  WriteFile(sup.dir() + "/pool-4.yaml", "name: pool-4\nreplicas: 2\nbaseMachineDeployment: pool-1\n");
  WriteFile(sup.dir() + "/np-2.yaml", "name: np-2\nreplicas: 2\nvmClass: best-effort-small\n");
  WriteFile(sup.dir() + "/small.yaml", kSmallCluster);

  Kubectl(sup, {"create", "-f", sup.dir() + "/small.yaml"});
  WriteFile(sup.dir() + "/small-pool.yaml", "name: pool-1\nreplicas: 1\n");
  CheckRuns(sup, {
      {{"node-pool", "list", "prod-1", "-n", "team-a"}, "list-prod-1.txt", 0, "pool-1 pool-2 2 1"},
      {{"node-pool", "list", "prod-1", "-n", "team-a", "-o", "listtable"}, "list-prod-1-listtable.txt", 0,
       "pool-1 pool-2 2 1"},
      {{"node-pool", "list", "legacy", "-n", "team-b", "-o", "json"}, "list-legacy.json", 0, "pool-1 pool-2 2 1"},
      {{"node-pool", "set", "prod-1", "--namespace", "team-a", "-f", "pool-2.yaml"}, "set-update.txt", 0,
       "pool-1 pool-2 2 3"},
      {{"node-pool", "set", "prod-1", "--namespace", "team-a", "-f", "pool-3.yaml", "--base-machine-deployment", "pool-1"},
       "set-from-base.txt", 0, "pool-1 pool-2 pool-3 2 3 2"},
      // The file's base never counts: without the flag a new pool needs its class and resolver.
      {{"node-pool", "set", "prod-1", "--namespace", "team-a", "-f", "pool-4.yaml"}, "set-no-base.txt", 1,
       "pool-1 pool-2 pool-3 2 3 2"},
      {{"node-pool", "delete", "prod-1", "--namespace", "team-a", "-n", "pool-3"}, "delete.txt", 0,
       "pool-1 pool-2 2 3"},
      {{"node-pool", "delete", "prod-1", "--namespace", "team-a"}, "delete-no-name.txt", 1, "pool-1 pool-2 2 3"},
      {{"node-pool", "delete", "prod-1", "--namespace", "team-a", "-n", "nope"}, "delete-missing.txt", 1,
       "pool-1 pool-2 2 3"},
      // The capacity warning is printed and the set goes on without a question.
      {{"node-pool", "set", "small-1", "--namespace", "team-a", "-f", "small-pool.yaml"}, "set-capacity-warning.txt",
       0, "pool-1 pool-2 2 3"},
      {{"node-pool", "set", "legacy", "--namespace", "team-b", "-f", "np-2.yaml"}, "set-legacy.txt", 0, "pool-1 pool-2 2 3"},
      {{"node-pool", "delete", "legacy", "--namespace", "team-b", "--name", "np-1"}, "delete-legacy.txt", 0,
       "pool-1 pool-2 2 3"},
      {{"node-pool", "delete", "legacy", "--namespace", "team-b", "--name", "np-2"}, "delete-legacy-last.txt", 1,
       "pool-1 pool-2 2 3"},
  });
  EXPECT_EQ(Kubectl(sup, {"get", "clusters", "prod-1", "-n", "team-a", "-o",
                          "jsonpath={.spec.topology.workers.machineDeployments[1].variables.overrides[0]}"}),
            R"({"name":"nodePoolLabels","value":[{"key":"tier","value":"web"}]})");
  EXPECT_EQ(Kubectl(sup, {"get", "orrinkubernetesclusters", "legacy", "-n", "team-b", "-o",
                          "jsonpath={.spec.topology.nodePools[*].name} {.spec.topology.nodePools[*].vmClass}"}),
            "np-2 best-effort-small");
}

// Every node-pool file fault ends the command with one line on standard
// error and status 1, before anything is written.
TEST(NodePoolTest, FileErrors) {
  Supervisor sup({"--demo", "--speed", "60m"});
  std::filesystem::create_directories(sup.dir() + "/a-dir");
  WriteFile(sup.dir() + "/many.yaml", "name: pool-2\nreplicas: many\n");
  WriteFile(sup.dir() + "/broken.yaml", "name: [pool-2\n");
  WriteFile(sup.dir() + "/labels.yaml", "name: pool-2\nlabels: [a, b]\n");
  struct Case {
    std::string file, err;
  } cases[] = {
      {"missing.yaml", "Error: unable to find file missing.yaml\n"},
      {"a-dir", "Error: unable to read file a-dir\n"},
      {"many.yaml", "Error: Could not parse file contents: the value of \"replicas\" is not a 32-bit integer\n"},
      {"labels.yaml", "Error: Could not parse file contents: the value of \"labels\" is not a map\n"},
  };
  sup.ClearRequests();
  for (const Case& c : cases) {
    Outcome o = RunCluster({"node-pool", "set", "prod-1", "--namespace", "team-a", "-f", c.file}, sup.UserEnv(), sup.dir());
    EXPECT_EQ(o.status, 1) << c.file;
    EXPECT_EQ(o.out, "") << c.file;
    EXPECT_EQ(o.err, c.err) << c.file;
  }
  Outcome o = RunCluster({"node-pool", "set", "prod-1", "--namespace", "team-a", "-f", "broken.yaml"}, sup.UserEnv(), sup.dir());
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("Error: Could not parse file contents: ")) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  // Only reads reached the emulator.
  for (const std::string& m : LoggedRequests(sup, [](const json::Value& r) {
         return std::string(r.GetString({"method"}).value_or(""));
       })) {
    EXPECT_EQ(m, "GET");
  }
}

// Another writer changes the Cluster while the set's write is held up: the
// write meets a Conflict, and the retry keeps both changes.
TEST(NodePoolTest, SetRacingAnotherWriterTakesEffect) {
  Supervisor sup({"--demo", "--speed", "60m"});
  WriteFile(sup.dir() + "/pool-1.yaml", "name: pool-1\nreplicas: 4\n");
  sup.Control("POST", "/_fake/faults",
              R"({"path": "/apis/cluster.x-k8s.io/v1beta2/namespaces/team-a/clusters/prod-1", "method": "PUT",
                  "count": 1, "delay": 1.5})");
  sup.ClearRequests();
  Outcome set;
  std::thread t([&] {
    set = RunCluster({"node-pool", "set", "prod-1", "--namespace", "team-a", "-f", "pool-1.yaml"}, sup.UserEnv(), sup.dir());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  Kubectl(sup, {"label", "clusters", "prod-1", "-n", "team-a", "racer=yes"});
  t.join();
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(Kubectl(sup, {"get", "clusters", "prod-1", "-n", "team-a", "-o",
                          "jsonpath={.metadata.labels.racer} {.spec.topology.workers.machineDeployments[*].replicas}"}),
            "yes 4 1");
  // The held-up write is refused, the write after a fresh read goes through.
  std::vector<std::string> writes = LoggedRequests(sup, [](const json::Value& r) {
    return r.GetString({"method"}) == "PUT" ? base::Sprintf("%d", r.GetInt64({"code"}).value_or(0)) : "";
  });
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes.front(), "409");
  EXPECT_EQ(writes.back(), "200");
}

}  // namespace
}  // namespace clustertest
