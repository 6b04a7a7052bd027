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

// A non-zero exit is recorded as a failure but doesn't stop the test, so the caller still gets
// whatever was printed. Tests use it to read the cluster's state through a second client rather
// than trust what the plug-in says it did.
std::string Kubectl(const Supervisor& sup, const std::vector<std::string>& args) {
  Outcome o = RunProgram("/usr/bin/kubectl", args, sup.UserEnv());
  EXPECT_EQ(o.status, 0) << o.err;
  return o.out;
}

// Prints the names, one space, then the replica counts in the same order. "pool-1 pool-2 2 1"
// therefore means pool-1 has 2 replicas and pool-2 has 1.
constexpr const char kPools[] =
    "jsonpath={.spec.topology.workers.machineDeployments[*].name} "
    "{.spec.topology.workers.machineDeployments[*].replicas}";

// One plug-in command with all that must hold once it ends. `golden` names the expected output and
// also labels failure messages.
struct Run {
  std::vector<std::string> args;
  std::string golden;
  int status;
  std::string state;  // prod-1's pool names and replicas afterwards
};

// Runs the commands in order against one emulator, so each starts from the state its predecessors
// left, and moving a row changes what later rows must expect. The golden text is standard output
// followed by standard error. prod-1 is read back even after a failed command or one aimed at
// another cluster, which shows that it was left alone.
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
  // pool-2 is in prod-1 already with 1 replica, so this file makes `set` an update: the count goes
  // from 1 to 3 and the labels are added.
  WriteFile(sup.dir() + "/pool-2.yaml", "name: pool-2\nreplicas: 3\nlabels: {tier: web}\n");
  // Names a base that is no pool of prod-1 and gives no replica count. The command still succeeds
  // with the flag set to pool-1, and the new pool ends up with 2 replicas, the count pool-1 has.
  WriteFile(sup.dir() + "/pool-3.yaml", "name: pool-3\nbaseMachineDeployment: ignored\n");
  // Here the base in the file is a real pool, so the failure expected below can't be blamed on a
  // base that doesn't exist.
  WriteFile(sup.dir() + "/pool-4.yaml", "name: pool-4\nreplicas: 2\nbaseMachineDeployment: pool-1\n");
  WriteFile(sup.dir() + "/np-2.yaml", "name: np-2\nreplicas: 2\nvmClass: best-effort-small\n");
  WriteFile(sup.dir() + "/small.yaml", kSmallCluster);

  // small-1 has to exist before the table reaches its capacity row.
  Kubectl(sup, {"create", "-f", sup.dir() + "/small.yaml"});
  WriteFile(sup.dir() + "/small-pool.yaml", "name: pool-1\nreplicas: 1\n");
  // The rows build on each other. pool-3 is added from a base and later deleted, which takes the
  // state from "2 3 2" back to "2 3". On legacy, np-2 has to be added before np-1 is deleted: np-2
  // is then the sole pool left, and deleting it must fail with status 1.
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
  // With pool-3 gone again, index 1 is pool-2. Its file's map {tier: web} must be stored as a list
  // of key and value pairs.
  EXPECT_EQ(Kubectl(sup, {"get", "clusters", "prod-1", "-n", "team-a", "-o",
                          "jsonpath={.spec.topology.workers.machineDeployments[1].variables.overrides[0]}"}),
            R"({"name":"nodePoolLabels","value":[{"key":"tier","value":"web"}]})");
  // The state column covers prod-1 alone, so legacy is read here. One name and one class show both
  // that np-1 went and that the refused delete of np-2 changed nothing.
  EXPECT_EQ(Kubectl(sup, {"get", "orrinkubernetesclusters", "legacy", "-n", "team-b", "-o",
                          "jsonpath={.spec.topology.nodePools[*].name} {.spec.topology.nodePools[*].vmClass}"}),
            "np-2 best-effort-small");
}

// Every node-pool file fault ends the command with one line on standard
// error and status 1, before anything is written.
TEST(NodePoolTest, FileErrors) {
  Supervisor sup({"--demo", "--speed", "60m"});
  // A directory exists but can't be read as a file, which separates the "unable to read" message
  // from the "unable to find" one.
  std::filesystem::create_directories(sup.dir() + "/a-dir");
  WriteFile(sup.dir() + "/many.yaml", "name: pool-2\nreplicas: many\n");
  // The bracket is never closed, so the YAML itself is malformed, whereas many.yaml and
  // labels.yaml parse and fail on the type of a value.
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
  // Emptied after the setup so that the check at the end sees requests of the commands below and
  // no earlier ones.
  sup.ClearRequests();
  for (const Case& c : cases) {
    Outcome o = RunCluster({"node-pool", "set", "prod-1", "--namespace", "team-a", "-f", c.file}, sup.UserEnv(), sup.dir());
    EXPECT_EQ(o.status, 1) << c.file;
    EXPECT_EQ(o.out, "") << c.file;
    EXPECT_EQ(o.err, c.err) << c.file;
  }
  // Kept out of the table because only the start of the message is fixed here. The rest may be
  // worded freely as long as the whole stays on one line, hence the count of line breaks.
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

// A pool whose name cannot be one is refused in one line before anything
// is asked of the supervisor, on either kind of cluster; and the emulator,
// asked directly, refuses such names as an API server does.
TEST(NodePoolTest, NamesThatCannotBeNames) {
  Supervisor sup({"--demo", "--speed", "60m"});
  // The common tail of the messages for names that are present but malformed. A missing and an
  // empty name share a message of their own.
  const std::string rule =
      ": use at most 63 lower-case letters, digits, '-' and '.', starting and ending with a letter or digit\n";
  // `file` holds the contents of the node-pool file here, not its name. The double backslashes
  // leave escapes for YAML to decode, so "\\e" reaches the plug-in as a real escape character, and
  // the expected message shows it spelled out as \x1b rather than sent raw to the terminal. The
  // last case has 64 letters, one more than the limit of 63.
  struct Case {
    std::string file, err;
  } cases[] = {
      {"replicas: 1\n", "Error: invalid node pool name \"\": the node pool needs a name\n"},
      {"name: \"\"\nreplicas: 1\n", "Error: invalid node pool name \"\": the node pool needs a name\n"},
      {"name: \"pool\\e[31mRED\"\n", "Error: invalid node pool name \"pool\\x1b[31mRED\"" + rule},
      {"name: \"pool\\a\"\n", "Error: invalid node pool name \"pool\\a\"" + rule},
      {"name: \"pool\\r\"\n", "Error: invalid node pool name \"pool\\r\"" + rule},
      {"name: \"pool\\u202E\"\n", "Error: invalid node pool name \"pool\\u202e\"" + rule},
      {"name: Pool-2\n", "Error: invalid node pool name \"Pool-2\"" + rule},
      {"name: " + std::string(64, 'p') + "\n", "Error: invalid node pool name \"" + std::string(64, 'p') + "\"" + rule},
  };
  for (const auto& [cluster, ns] : {std::pair{"prod-1", "team-a"}, std::pair{"legacy", "team-b"}}) {
    for (const Case& c : cases) {
      WriteFile(sup.dir() + "/bad.yaml", c.file);
      // Cleared for each case, so that the count of 0 below speaks for this one command.
      sup.ClearRequests();
      // The base flag is given so that a new pool on prod-1 can't be refused for lacking a base,
      // leaving the name as the reason.
      Outcome o = RunCluster({"node-pool", "set", cluster, "--namespace", ns, "-f", "bad.yaml", "--base-machine-deployment",
                              "pool-1"},
                             sup.UserEnv(), sup.dir());
      EXPECT_EQ(o.status, 1) << cluster << ": " << c.file;
      EXPECT_EQ(o.out, "") << cluster << ": " << c.file;
      EXPECT_EQ(o.err, c.err) << cluster << ": " << c.file;
      EXPECT_EQ(sup.RequestCount(), 0) << cluster << ": " << c.file;
    }
  }
  // Neither cluster may have gained a pool from the refused files.
  EXPECT_EQ(Kubectl(sup, {"get", "clusters", "prod-1", "-n", "team-a", "-o", kPools}), "pool-1 pool-2 2 1");
  EXPECT_EQ(Kubectl(sup, {"get", "orrinkubernetesclusters", "legacy", "-n", "team-b", "-o",
                          "jsonpath={.spec.topology.nodePools[*].name}"}),
            "np-1");

  // The emulator on its own: each write fails with the server's Invalid answer.
  const std::string add = R"([{"op": "add", "path": "/spec/topology/workers/machineDeployments/-", "value": )";
  struct Refusal {
    std::vector<std::string> args;
    std::string want;  // in kubectl's error
  } refusals[] = {
      {{"patch", "clusters", "prod-1", "-n", "team-a", "--type", "json", "-p",
        add + R"({"class": "node-pool", "name": ""}}])"},
       "spec.topology.workers.machineDeployments[2].name in body should be at least 1 chars long"},
      {{"patch", "clusters", "prod-1", "-n", "team-a", "--type", "json", "-p",
        add + R"({"class": "node-pool", "name": "pool\u001b[31m"}}])"},
       R"(spec.topology.workers.machineDeployments[2].name: Invalid value: "pool\x1b[31m": must be a valid label value)"},
      {{"patch", "orrinkubernetesclusters", "legacy", "-n", "team-b", "--type", "json", "-p",
        R"([{"op": "add", "path": "/spec/topology/nodePools/-", "value": {"name": "np\u202e"}}])"},
       R"(spec.topology.nodePools[1].name: Invalid value: "np\u202e": a lowercase RFC 1123 label)"},
      {{"create", "namespace", "Team-C"}, R"(metadata.name: Invalid value: "Team-C": a lowercase RFC 1123 label)"},
      {{"create", "configmap", "cm\r", "-n", "team-a"},
       R"(metadata.name: Invalid value: "cm\r": a lowercase RFC 1123 subdomain)"},
  };
  // Calls RunProgram directly because Kubectl would record the expected status 1 as a failure. The
  // third argument labels the case: it is the object's name in the patch and namespace rows alike.
  for (const Refusal& r : refusals) {
    Outcome o = RunProgram("/usr/bin/kubectl", r.args, sup.UserEnv());
    EXPECT_EQ(o.status, 1) << r.args[2];
    EXPECT_NE(o.err.find(" is invalid: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(r.want), std::string::npos) << o.err;
  }
  // A name the plug-in lets through meets the same refusal: dots make no
  // node pool of that kind of cluster.
  WriteFile(sup.dir() + "/dotted.yaml", "name: np.2\n");
  Outcome o = RunCluster({"node-pool", "set", "legacy", "--namespace", "team-b", "-f", "dotted.yaml"}, sup.UserEnv(),
                         sup.dir());
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("Error: failed to add the nodepool \"np.2\" of OKC \"legacy\" in namespace \"team-b\": "))
      << o.err;
  // The server's own reason must survive inside the plug-in's message, all on a single line.
  EXPECT_NE(o.err.find(": OrrinKubernetesCluster.run.orrin.halvex.com \"legacy\" is invalid: "
                       "spec.topology.nodePools[1].name: Invalid value: \"np.2\": a lowercase RFC 1123 label"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  // Read again because the patches and the dotted name did reach the emulator, unlike the files in
  // the first half.
  EXPECT_EQ(Kubectl(sup, {"get", "clusters", "prod-1", "-n", "team-a", "-o", kPools}), "pool-1 pool-2 2 1");
  EXPECT_EQ(Kubectl(sup, {"get", "orrinkubernetesclusters", "legacy", "-n", "team-b", "-o",
                          "jsonpath={.spec.topology.nodePools[*].name}"}),
            "np-1");
}

// Another writer changes the Cluster while the set's write is held up: the
// write meets a Conflict, and the retry keeps both changes.
TEST(NodePoolTest, SetRacingAnotherWriterTakesEffect) {
  Supervisor sup({"--demo", "--speed", "60m"});
  // pool-1 starts with 2 replicas, so a 4 at the end can only come from this set.
  WriteFile(sup.dir() + "/pool-1.yaml", "name: pool-1\nreplicas: 4\n");
  // Holds back one PUT of prod-1. With a count of 1 the retry isn't delayed, and kubectl's label
  // goes out as a PATCH, so the fault doesn't match it.
  sup.Control("POST", "/_fake/faults",
              R"({"path": "/apis/cluster.x-k8s.io/v1beta2/namespaces/team-a/clusters/prod-1", "method": "PUT",
                  "count": 1, "delay": 1.5})");
  sup.ClearRequests();
  // Written by the thread and read only after join, which is what makes sharing it without a lock
  // correct.
  Outcome set;
  std::thread t([&] {
    set = RunCluster({"node-pool", "set", "prod-1", "--namespace", "team-a", "-f", "pool-1.yaml"}, sup.UserEnv(), sup.dir());
  });
  // The label has to land after the command has read the Cluster and before its held-up PUT is
  // handled. If it came before the read, the set would already see the label, no Conflict would
  // arise and the check for 409 would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  Kubectl(sup, {"label", "clusters", "prod-1", "-n", "team-a", "racer=yes"});
  t.join();
  EXPECT_EQ(set.status, 0) << set.err;
  // "yes 4 1" is the other writer's label, pool-1 at its new count and pool-2 untouched. A retry
  // that resent its old copy would lose the label.
  EXPECT_EQ(Kubectl(sup, {"get", "clusters", "prod-1", "-n", "team-a", "-o",
                          "jsonpath={.metadata.labels.racer} {.spec.topology.workers.machineDeployments[*].replicas}"}),
            "yes 4 1");
  // The held-up write is refused, the write after a fresh read goes through.
  std::vector<std::string> writes = LoggedRequests(sup, [](const json::Value& r) {
    return r.GetString({"method"}) == "PUT" ? base::Sprintf("%d", r.GetInt64({"code"}).value_or(0)) : "";
  });
  // Fatal, unlike the other checks, because front() and back() need a non-empty vector. At least
  // two rather than exactly two leaves room for a further retry.
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes.front(), "409");
  EXPECT_EQ(writes.back(), "200");
}

}  // namespace
}  // namespace clustertest
