// cluster create end to end: the built executable creates ClusterClass-based
// clusters on the supervisor emulator and waits until they are usable.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "runner.h"
#include "supervisor.h"

namespace clustertest {
namespace {

namespace fs = std::filesystem;

// Drives cluster creation against an emulated supervisor that the fixture starts anew for each
// test. A test writes a manifest, runs the executable directly, through a shell or in a terminal,
// and then asks the emulator whether the cluster exists. Longer outputs pass through Steady, where
// timing matters, and are compared here with stored files; with QEL_UPDATE_GOLDEN set, the stored
// file is first overwritten with the new output, so the comparison then checks nothing. Several
// tests also check that no temporary kubeconfig remains in the private folder.
void CheckGolden(const std::string& name, const std::string& got) {
  const char* src = std::getenv("QEL_SOURCE_DIR");
  const std::string path = std::string(src ? src : ".") + "/tests/cluster/testdata/create/" + name;
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) {
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, got);
  }
  EXPECT_EQ(got, ReadFile(path)) << "golden " << path;
}

// The output with what depends on timing made steady: the polls' repeated
// progress lines go, and the package lines of one phase (which end in any
// order) are sorted.
std::string Steady(const std::string& text) {
  // block collects package lines until some other line ends the phase; flush sorts and appends
  // them. Package lines b, a followed by "done" come out as a, b, "done".
  std::vector<std::string> lines, block;
  std::istringstream in(text);
  auto flush = [&] {
    std::sort(block.begin(), block.end());
    lines.insert(lines.end(), block.begin(), block.end());
    block.clear();
  };
  for (std::string line; std::getline(in, line);) {
    // Dropped lines skip the flush, so a progress line between two package lines does not split
    // their block.
    if (line.find("is still being") != std::string::npos) continue;
    // What the initialisation wait last saw, logged when it changes: whether
    // a poll catches the cluster before its control plane exists is timing.
    if (line.rfind("[zero or multiple KCP objects", 0) == 0 || line.rfind("zero or multiple KCP objects", 0) == 0 ||
        line.rfind("no MachineDeployment objects", 0) == 0) {
      continue;
    }
    bool package = line.rfind("successfully reconciled package:", 0) == 0;
    // This package bypasses the block, so sorting cannot move it among the packages of the next
    // phase.
    if (package && line.find("dorv-controller") != std::string::npos) {
      // The first phase, alone before the others.
      flush();
      lines.push_back(line);
      continue;
    }
    if (package) {
      block.push_back(line);
      continue;
    }
    flush();
    lines.push_back(line);
  }
  // Needed when the text ends with package lines, which would otherwise be lost.
  flush();
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// The namespace must match the one where SetUp puts the machine classes and where Exists looks.
// Both arguments go into the YAML unquoted, so they must be plain words.
std::string Manifest(const std::string& name, const std::string& vmClass) {
  return "apiVersion: cluster.x-k8s.io/v1beta2\n"
         "kind: Cluster\n"
         "metadata:\n"
         "  name: " + name + "\n"
         "  namespace: team-a\n"
         "spec:\n"
         "  topology:\n"
         "    classRef:\n"
         "      name: orrin-cluster-class\n"
         "    version: v1.31.0+build.1\n"
         "    variables:\n"
         "      - name: vmClass\n"
         "        value: " + vmClass + "\n"
         "    controlPlane:\n"
         "      replicas: 1\n"
         "    workers:\n"
         "      machineDeployments:\n"
         "        - class: node-pool\n"
         "          name: np-1\n"
         "          replicas: 2\n";
}

class CreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sup_ = std::make_unique<Supervisor>(std::vector<std::string>{"--demo", "--speed", "20ms"});
    // The two machine classes differ in size on purpose: best-effort-xsmall, with 1 CPU and 2Gi,
    // brings up the capacity warning, while best-effort-medium goes straight to the confirmation.
    sup_->Control("POST", "/_fake/objects", R"([
      {"apiVersion":"kelvoro.halvex.com/v1alpha2","kind":"VirtualMachineClass",
       "metadata":{"name":"best-effort-medium","namespace":"team-a"},"spec":{"hardware":{"cpus":2,"memory":"8Gi"}}},
      {"apiVersion":"kelvoro.halvex.com/v1alpha2","kind":"VirtualMachineClass",
       "metadata":{"name":"best-effort-xsmall","namespace":"team-a"},"spec":{"hardware":{"cpus":1,"memory":"2Gi"}}}])");
    env_ = sup_->UserEnv();
  }
  // The name serves as both file name and cluster name, so a second call with the same name
  // overwrites the earlier manifest.
  std::string File(const std::string& name, const std::string& vmClass) {
    std::string path = sup_->dir() + "/" + name + ".yaml";
    WriteFile(path, Manifest(name, vmClass));
    return path;
  }
  // Accepts the answer with or without a space after the colon, so it does not depend on how the
  // JSON is laid out.
  bool Exists(const std::string& name) {
    return sup_->Get("/apis/cluster.x-k8s.io/v1beta2/namespaces/team-a/clusters/" + name).find("\"kind\": \"Cluster\"") !=
               std::string::npos ||
           sup_->Get("/apis/cluster.x-k8s.io/v1beta2/namespaces/team-a/clusters/" + name).find("\"kind\":\"Cluster\"") !=
               std::string::npos;
  }
  // Nothing of a run stays in the private folder, and the folder is private.
  void CheckNoTemporaryKubeconfig(const std::string& what) {
    std::string tmp = env_["HOME"] + "/.kube-zel/tmp";
    // A run that stopped before creating the folder has nothing to leave behind, so its absence
    // passes.
    if (!fs::exists(tmp)) return;
    EXPECT_TRUE(fs::is_empty(tmp)) << what;
    EXPECT_EQ(fs::status(tmp).permissions() & fs::perms::all, fs::perms::owner_all) << what;
  }

  std::unique_ptr<Supervisor> sup_;
  std::map<std::string, std::string> env_;
};

TEST_F(CreateTest, WithYesAndWithConfirmation) {
  // Too small a class for the workers: the warning, and --yes goes on.
  Outcome yes = RunCluster({"create", "-f", File("wc-yes", "best-effort-xsmall"), "--yes"}, env_);
  EXPECT_EQ(yes.status, 0) << yes.err;
  // The separator line shows in the stored file which stream a text came from; only standard error
  // needs steadying.
  CheckGolden("create-yes.txt", yes.out + "--- standard error\n" + Steady(yes.err));
  EXPECT_TRUE(Exists("wc-yes"));
  CheckNoTemporaryKubeconfig("after --yes");

  Outcome asked = RunInTerminal({"create", "-f", File("wc-asked", "best-effort-medium")}, env_,
                               {{"Are you sure? [y/N]: ", "y"}});
  EXPECT_EQ(asked.status, 0) << asked.out;
  CheckGolden("create-asked.txt", Steady(asked.out));
  // On a terminal the wait shows what it waits for, and goes at the end.
  EXPECT_NE(asked.progress.find("Waiting for cluster wc-asked to be created (0s)\n"), std::string::npos)
      << asked.progress;
  EXPECT_TRUE(asked.progress.ends_with("\n\n")) << asked.progress;
  EXPECT_TRUE(Exists("wc-asked"));
  CheckNoTemporaryKubeconfig("after the question");

  // The same name again is refused before anything is applied.
  Outcome again = RunCluster({"create", "-f", File("wc-yes", "best-effort-medium"), "--yes"}, env_);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Error: cluster with name wc-yes already exists, please specify another name\n");
}

TEST_F(CreateTest, ManifestPipedThroughStandardInput) {
  std::string file = File("wc-piped", "best-effort-medium");
  // The shell receives the executable as $0 and the manifest as $1. Standard input carries the
  // manifest, so it cannot also answer the question, hence --yes. The pipeline's status is that of
  // its last command, the create.
  Outcome piped = RunProgram("/bin/sh", {"-c", "/bin/cat \"$1\" | exec \"$0\" create -f /dev/stdin --yes", ClusterBinary(), file},
                             env_);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(Exists("wc-piped"));
}

TEST_F(CreateTest, RefusalsChangeNothing) {
  // Clears what the setup requested, so that the log checked at the end covers the refused runs
  // alone.
  sup_->ClearRequests();
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> answers;  // none: standard input at its end
    std::string vmClass, want;
  } cases[] = {
      {"end of input, no --yes", {}, "best-effort-medium",
       "Creating workload cluster 'wc-no' with namespace 'team-a' using Cluster Class. Are you sure? [y/N]: "
       "Error: aborted\n"},
      {"question refused", {{"Are you sure? [y/N]: ", "n"}}, "best-effort-medium",
       "Creating workload cluster 'wc-no' with namespace 'team-a' using Cluster Class. Are you sure? [y/N]: n\n"
       "Error: aborted\n"},
      {"capacity warning refused", {{"Do you want to continue anyway? [y/N]: ", "n"}}, "best-effort-xsmall", ""},
  };
  for (const Case& c : cases) {
    std::string file = File("wc-no", c.vmClass);
    // Without a terminal the question appears on standard error; in a terminal everything arrives
    // in out, including the echoed answer.
    Outcome o = c.answers.empty() ? RunCluster({"create", "-f", file}, env_)
                                  : RunInTerminal({"create", "-f", file}, env_, c.answers);
    EXPECT_EQ(o.status, 1) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(c.answers.empty() ? o.err : o.out, c.want) << c.name;
    }
    // An empty want marks the case whose longer text is kept in a stored file.
    if (c.want.empty()) CheckGolden("create-capacity-refused.txt", o.out);
    EXPECT_FALSE(Exists("wc-no")) << c.name;
  }
  // Looking at the methods proves more than the missing cluster does: no other object was created
  // or patched either.
  std::string log = sup_->Control("GET", "/_fake/requests");
  EXPECT_EQ(log.find("\"method\": \"POST\""), std::string::npos) << log;
  EXPECT_EQ(log.find("\"method\": \"PATCH\""), std::string::npos);
  CheckNoTemporaryKubeconfig("after refusals");
}

// Interrupted while it waits for the nodes, a create leaves no credentials
// behind.
TEST_F(CreateTest, InterruptedCreateRemovesItsKubeconfig) {
  // The process is started by hand because the test needs its pid while it still runs. The pointer
  // arrays refer into store and envStore, which must therefore stay unchanged until execve; both
  // arrays end with a null pointer.
  std::vector<std::string> store = {ClusterBinary(), "create", "-f", File("wc-int", "best-effort-medium"), "--yes"};
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (const auto& [k, v] : env_) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  const std::string tmp = env_["HOME"] + "/.kube-zel/tmp";
  std::string seen;
  // Polls for at most 600 times 50 ms, that is 30 seconds, and stops as soon as a file appears.
  for (int i = 0; i < 600 && seen.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(tmp)) continue;
    for (const auto& e : fs::directory_iterator(tmp)) seen = e.path().string();
  }
  ASSERT_FALSE(seen.empty()) << "no private kubeconfig appeared";
  // Exactly 0600: the file must be private already while it is in use.
  EXPECT_EQ(fs::status(seen).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ::kill(pid, SIGINT);
  int st = 0;
  ::waitpid(pid, &st, 0);
  // The process must die from the signal itself; a normal exit, even with status 130, would fail
  // here.
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << st;
  // waitpid has returned by now, so the removal must have happened before the process ended.
  EXPECT_FALSE(fs::exists(seen));
  CheckNoTemporaryKubeconfig("after the interruption");
}

}  // namespace
}  // namespace clustertest
