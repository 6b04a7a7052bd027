// The machine-health-check commands end to end against the supervisor
// emulator: a classic cluster's MachineHealthCheck objects and a
// ClusterClass-based cluster's topology sections, read back with kubectl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "runner.h"
#include "supervisor.h"

namespace clustertest {
namespace {

// Seeded without controllers, so the objects stay as written.
constexpr const char kFixture[] = R"([
{"apiVersion":"v1","kind":"Namespace","metadata":{"name":"team-a"}},
{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster","metadata":{"name":"classic-1","namespace":"team-a"},
 "spec":{"controlPlaneRef":{"apiGroup":"controlplane.cluster.x-k8s.io","kind":"KubeadmControlPlane","name":"classic-1-cp"}}},
{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"ClusterClass","metadata":{"name":"cls","namespace":"team-a"},
 "spec":{"controlPlane":{"healthCheck":{"checks":{"nodeStartupTimeoutSeconds":900,
   "unhealthyNodeConditions":[{"type":"Ready","status":"Unknown","timeoutSeconds":120}]}}},
  "workers":{"machineDeployments":[{"class":"workers","healthCheck":{"checks":{"nodeStartupTimeoutSeconds":600,
   "unhealthyNodeConditions":[{"type":"Ready","status":"False","timeoutSeconds":300}]}}}]}}},
{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster","metadata":{"name":"cc-1","namespace":"team-a"},
 "spec":{"topology":{"classRef":{"name":"cls"},"version":"v1.31.0","controlPlane":{"replicas":1},
  "workers":{"machineDeployments":[{"class":"workers","name":"np1","replicas":2}]}}}},
{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"MachineHealthCheck","metadata":{"name":"cc-1-cp","namespace":"team-a"},
 "spec":{"clusterName":"cc-1","selector":{"matchLabels":{"cluster.x-k8s.io/control-plane":""}}}},
{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"MachineHealthCheck","metadata":{"name":"cc-1-np1","namespace":"team-a"},
 "spec":{"clusterName":"cc-1","selector":{"matchLabels":{"node-pool":"","topology.cluster.x-k8s.io/deployment-name":"np1"}}}},
{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"MachineHealthCheck","metadata":{"name":"cc-1-blank","namespace":"team-a"},
 "spec":{"clusterName":"cc-1","selector":{"matchLabels":{"node-pool":"","topology.cluster.x-k8s.io/deployment-name":""}}}}
])";

// With QEL_SOURCE_DIR unset the path is taken from the working directory. The null check has to
// come first, since building a std::string from a null pointer is undefined.
std::string GoldenPath(const std::string& name) {
  const char* src = std::getenv("QEL_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/cluster/testdata/mhc/" + name;
}

// In update mode the file is rewritten first and then compared with itself, so a run that updates
// goldens says nothing about correctness. Merely having QEL_UPDATE_GOLDEN in the environment turns
// this on, even with an empty value.
void Golden(const std::string& name, const std::string& got) {
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(std::filesystem::path(GoldenPath(name)).parent_path());
    WriteFile(GoldenPath(name), got);
  }
  EXPECT_EQ(got, ReadFile(GoldenPath(name))) << name;
}

// Steps run in order against one supervisor, so a step sees what earlier ones wrote. An
// initializer that stops after `golden` leaves `input` empty.
struct Step {
  std::vector<std::string> args;
  int status;
  std::string golden;  // standard output, then standard error
  std::string input;   // piped to standard input; none: /dev/null
};

// gtest builds a new fixture object for each test, so each starts from a newly seeded supervisor,
// while the steps inside one test share its state.
class MhcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sup_ = std::make_unique<Supervisor>(std::vector<std::string>{"--no-controllers"});
    sup_->Control("POST", "/_fake/objects", kFixture);
    env_ = sup_->UserEnv();
  }
  // Prefixes each step's arguments with the command group, so {"node", "get", "classic-1"} runs as
  // "machinehealthcheck node get classic-1". The checks are EXPECTs: a failing step doesn't stop
  // the later ones, which may then fail as a consequence.
  void Run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      std::vector<std::string> args = {"machinehealthcheck"};
      args.insert(args.end(), s.args.begin(), s.args.end());
      // An empty `input` selects the run without a pipe, so a step can't express a pipe that
      // delivers nothing.
      Outcome o = s.input.empty() ? RunCluster(args, env_) : RunPiped(s.input, args);
      EXPECT_EQ(o.status, s.status) << s.golden << ": " << o.err;
      Golden(s.golden, o.out + o.err);
    }
  }
  // The plug-in with `input` piped to it, as "echo y | cluster ..." does.
  Outcome RunPiped(const std::string& input, const std::vector<std::string>& args) {
    // After "-c" and the script, "sh" becomes $0 and `input` becomes $1. The script saves $1 and
    // shifts it away, leaving the binary and its arguments in "$@". Passing the text as an
    // argument needs no quoting and keeps its final newline, and printf %s adds nothing to it. The
    // pipeline's exit status is that of its last command, the binary, which is what the steps
    // check.
    std::vector<std::string> all = {"-c", "in=$1; shift; printf %s \"$in\" | \"$@\"", "sh", input, ClusterBinary()};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/bin/sh", all, env_);
  }
  // What kubectl reads of the supervisor.
  std::string Kubectl(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--kubeconfig", sup_->kubeconfig(), "-n", "team-a"};
    all.insert(all.end(), args.begin(), args.end());
    Outcome o = RunProgram("/usr/bin/kubectl", all, env_);  // its cache goes under the test HOME
    EXPECT_EQ(o.status, 0) << o.err;
    // jsonpath output gets no final newline from kubectl, so one is added to end the golden file's
    // last line. A template that prints its own newline per item therefore ends in a blank line.
    return o.out + "\n";
  }

  // Held by pointer because SetUp creates it with its flags, after the fixture itself is
  // constructed.
  std::unique_ptr<Supervisor> sup_;
  std::map<std::string, std::string> env_;
};

// The order matters: the second `node set` meets the object left by the first, and the two refused
// deletes must leave the control plane's check in place for the piped "y" to remove. The last
// delete then finds it gone and exits 1.
TEST_F(MhcTest, ClassicControlPlaneAndNodes) {
  Run({
      {{"node", "set", "classic-1", "-n", "team-a"}, 0, "classic-node-set.txt"},
      {{"node", "set", "classic-1", "-n", "team-a", "--unhealthy-conditions", "Ready:False:10m,MemoryPressure:True:1m",
        "--max-unhealthy", "3"},
       0, "classic-node-update.txt"},
      {{"control-plane", "set", "classic-1", "-n", "team-a", "-m", "classic-1-cp", "--node-startup-timeout", "30m"},
       0, "classic-cp-set.txt"},
      {{"node", "get", "classic-1", "-n", "team-a"}, 0, "classic-node-get.json"},
      {{"control-plane", "get", "classic-1", "-n", "team-a"}, 0, "classic-cp-get.json"},
      {{"node", "set", "classic-1", "-n", "team-a", "--max-unhealthy", "101%"}, 1, "classic-bad-limit.txt"},
      // The answer is read from standard input, a terminal or not: the end
      // of input and a "no" refuse, a piped "y" goes on.
      {{"control-plane", "delete", "classic-1", "-n", "team-a"}, 1, "classic-delete-end-of-input.txt"},
      {{"control-plane", "delete", "classic-1", "-n", "team-a"}, 1, "classic-delete-piped-no.txt", "n\n"},
      {{"control-plane", "delete", "classic-1", "-n", "team-a"}, 0, "classic-cp-delete-piped-yes.txt", "y\n"},
      {{"control-plane", "delete", "classic-1", "-n", "team-a", "-y"}, 1, "classic-cp-delete-again.txt"},
  });
  // The listing has no cluster filter, so it also covers the checks seeded for cc-1, and a delete
  // that reached into another cluster would change the golden.
  Golden("classic-left.txt", Kubectl({"get", "machinehealthchecks", "-o",
                                      "jsonpath={range .items[*]}{.metadata.name} {.spec.selector.matchLabels}{\"\\n\"}{end}"}));
  // With no check left, `node get` still exits 0, whereas the repeated delete above exits 1.
  Run({
      {{"node", "delete", "classic-1", "-n", "team-a", "-y"}, 0, "classic-node-delete.txt"},
      {{"node", "get", "classic-1", "-n", "team-a"}, 0, "classic-node-get-none.json"},
  });
}

TEST_F(MhcTest, ClusterClassTopologySections) {
  Run({
      // Listing always reads the objects; `node get` keeps those that name
      // a node pool.
      {{"node", "get", "cc-1", "-n", "team-a"}, 0, "classy-node-get.json"},
      {{"control-plane", "get", "cc-1", "-n", "team-a"}, 0, "classy-cp-get.json"},
      {{"node", "set", "cc-1", "-n", "team-a", "--max-unhealthy", "40%", "-m", "ignored"}, 0, "classy-node-set.txt"},
      {{"control-plane", "set", "cc-1", "-n", "team-a", "--unhealthy-conditions", "Ready:Unknown:10m"}, 0,
       "classy-cp-set.txt"},
      {{"node", "set", "cc-1", "-n", "team-a", "--machine-deployment", "np9"}, 1, "classy-unknown-pool.txt"},
  });
  // Taken after the refused np9 step as well, so a partial write by that step would show up here.
  // The fixture's one pool is np1.
  Golden("classy-after-set.json", Kubectl({"get", "cluster", "cc-1", "-o", "jsonpath={.spec.topology}"}));
  Run({
      {{"control-plane", "delete", "cc-1", "-n", "team-a", "-y"}, 0, "classy-cp-delete.txt"},
      {{"node", "delete", "cc-1", "-n", "team-a", "-y"}, 0, "classy-node-delete.txt"},
      // The sections now only disable the checks; the class defaults keep
      // the deletion possible.
      {{"control-plane", "delete", "cc-1", "-n", "team-a", "-y"}, 0, "classy-cp-delete-again.txt"},
  });
  Golden("classy-after-delete.json", Kubectl({"get", "cluster", "cc-1", "-o", "jsonpath={.spec.topology}"}));
}

// Another writer changes the Cluster between the command's read and its
// write: the write is refused, read again and repeated, and both changes stay.
TEST_F(MhcTest, ConcurrentWriterKeepsItsChange) {
  // Holding up the command's read opens a window of about two seconds in which the other writer
  // can get in first.
  sup_->Control("POST", "/_fake/faults",
                R"({"path": "/apis/cluster.x-k8s.io/v1beta2/namespaces/team-a/clusters/cc-1", "method": "GET",
                    "delay": 2})");
  // Clearing the log before the command starts limits the count of refusals below to this race.
  sup_->ClearRequests();
  // Written by the thread and read after join(), which orders the two accesses. The lambda
  // captures by reference, so the join must also come before these locals go out of scope.
  Outcome set;
  std::thread command([&] {
    set = RunCluster({"machinehealthcheck", "control-plane", "set", "cc-1", "-n", "team-a", "--unhealthy-conditions",
                      "Ready:Unknown:10m"},
                     env_);
  });
  // Long enough for the command to have sent its read, short enough to leave about 1.3 of the 2
  // seconds for the patch to land. A much slower machine could miss the window.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  // The merge patch carries no resourceVersion, so it asks for no conflict check of its own. It
  // raises the replicas from 1 to 3, a field next to the one the command sets.
  Kubectl({"patch", "cluster", "cc-1", "--type", "merge", "-p", R"({"spec":{"topology":{"controlPlane":{"replicas":3}}}})"});
  command.join();
  EXPECT_EQ(set.status, 0) << set.err;
  // Must show both the 3 replicas and the command's 10m condition; a retry that reused its first
  // read would lose the replicas.
  Golden("concurrent-after.json", Kubectl({"get", "cluster", "cc-1", "-o", "jsonpath={.spec.topology.controlPlane}"}));
  std::string log = sup_->Control("GET", "/_fake/requests");
  size_t conflicts = 0;
  // Matched as raw text, so the space after the colon has to agree with how the emulator prints
  // its log.
  const std::string refused = "\"code\": 409";
  for (size_t at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1)) ++conflicts;
  // Zero would mean the writers never collided and the test proved nothing; two or more would mean
  // a repeated write was refused too.
  EXPECT_EQ(conflicts, 1u) << log;
}

}  // namespace
}  // namespace clustertest
