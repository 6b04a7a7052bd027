// The commands as a careless or hostile user runs them, against the
// supervisor emulator: lost output, names that would change the request's
// path, files that are not cluster files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "http/testing/hostile_server.h"
#include "http/testing/pki.h"
#include "json/value.h"
#include "runner.h"
#include "supervisor.h"

namespace clustertest {
namespace {

// The plug-in with its standard output on `target`, through a shell.
Outcome RunWithStdout(const std::string& target, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env) {
  std::vector<std::string> all = {"-c", "out=$1; shift; exec \"$@\" > \"$out\"", "sh", target, ClusterBinary()};
  all.insert(all.end(), args.begin(), args.end());
  return RunProgram("/bin/sh", all, env);
}

class HostileInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sup_ = new Supervisor({"--demo", "--speed", "50ms", "--auth-info"}); }
  static void TearDownTestSuite() {
    delete sup_;
    sup_ = nullptr;
  }
  static inline Supervisor* sup_ = nullptr;
};

TEST_F(HostileInputTest, OutputThatCannotBeWrittenFailsTheCommand) {
  const std::vector<std::vector<std::string>> commands = {
      {"list", "-A"},
      {"get", "prod-1", "-n", "team-a"},
      {"node-pool", "list", "prod-1", "-n", "team-a"},
      {"mhc", "control-plane", "get", "prod-1", "-n", "team-a"},
      {"--help"},
  };
  auto env = sup_->UserEnv();
  for (const auto& args : commands) {
    std::string shown = ::testing::PrintToString(args);
    Outcome ok = RunWithStdout("/dev/null", args, env);
    EXPECT_EQ(ok.status, 0) << shown << ": " << ok.err;
    Outcome full = RunWithStdout("/dev/full", args, env);
    EXPECT_EQ(full.status, 1) << shown;
    EXPECT_EQ(full.err, ok.err + "Error: write /dev/stdout: no space left on device\n") << shown;
  }
}

// Namespaces and names that would change a request's path are refused
// before any request, with kubectl's messages; nothing is deleted.
TEST_F(HostileInputTest, DotNamesAndNamespacesAreRefused) {
  auto env = sup_->UserEnv();
  const std::string dots_ns = "Error: invalid namespace \"..\": [may not be '..']\n";
  const std::string dots_name = "Error: invalid resource name \"..\": [may not be '..']\n";
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"list", "-n", ".."}, dots_ns},
      {{"list", "-n", "."}, "Error: invalid namespace \".\": [may not be '.']\n"},
      {{"list", "-n", "a/b"}, "Error: invalid namespace \"a/b\": [may not contain '/']\n"},
      {{"delete", "prod-1", "-n", "..", "--yes"}, dots_ns},
      {{"get", "prod-1", "-n", ".."}, dots_ns},
      {{"upgrade", "prod-1", "-n", "..", "--yes"}, dots_ns},
      {{"delete", "..", "-n", "team-a", "--yes"}, dots_name},
      {{"delete", ".", "-n", "team-a", "--yes"}, "Error: invalid resource name \".\": [may not be '.']\n"},
      {{"get", "..", "-n", "team-a"}, dots_name},
      {{"scale", "..", "-n", "team-a", "-w", "2"}, dots_name},
      {{"node-pool", "list", "..", "--namespace", "team-a"}, dots_name},
      {{"mhc", "control-plane", "get", "..", "-n", "team-a"}, dots_name},
      {{"kubeconfig", "get", "..", "-n", "team-a"}, dots_name},
      {{"get", "a%b/c", "-n", "team-a"},
       "Error: invalid resource name \"a%b/c\": [may not contain '/' may not contain '%']\n"},
  };
  sup_->ClearRequests();
  for (const Case& c : cases) {
    Outcome o = RunCluster(c.args, env);
    EXPECT_EQ(o.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.err, c.want) << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(sup_->RequestCount(), 0);
  EXPECT_NE(RunCluster({"list", "-A"}, env).out.find("prod-1"), std::string::npos);
}

// A name with terminal controls and a direction mark, whether it comes back
// in the supervisor's answer, a log line or the collector's error: every
// line the commands print shows it escaped, and nothing else changes.
TEST_F(HostileInputTest, NamesAreShownNotObeyedByTheTerminal) {
  auto env = sup_->UserEnv();
  const std::string name = "prod-1\x1b[31mRED\u202e";
  const std::string shown = "prod-1\\x1b[31mRED\\u202e";
  const std::string out = sup_->dir() + "/bundles";
  std::filesystem::create_directories(out);
  const std::vector<std::vector<std::string>> commands = {
      {"kubeconfig", "get", name, "-n", "team-a"},
      {"delete", name, "-n", "team-a", "--yes"},
      {"scale", name, "-n", "team-a", "-w", "2"},
      {"support-bundler", "create", "-c", name, "-n", "team-a", "-o", out, "--channel", "ssh", "-k",
       sup_->kubeconfig()},
  };
  for (const auto& args : commands) {
    Outcome o = RunCluster(args, env);
    const std::string all = o.out + o.err;
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << args[0] << ": " << all;
    EXPECT_EQ(all.find("\u202e"), std::string::npos) << args[0] << ": " << all;
    EXPECT_NE(all.find(shown), std::string::npos) << args[0] << ": " << all;
  }
  // The same run's log keeps its own quoting.
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    std::string log = ReadFile(entry.path().string());
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
  }
}

// Objects whose names, labels, versions, reasons and condition messages
// carry terminal controls and direction marks, stored as given (no
// controllers), as a careless or hostile supervisor holds them.
constexpr const char kHostileObjects[] = R"([
{"apiVersion":"v1","kind":"Namespace","metadata":{"name":"team-h"}},
{"apiVersion":"kubernetes.halvex.com/v1alpha1","kind":"KubernetesRelease",
 "metadata":{"name":"v1.32.0---h\u001b[31mRED\u202e"},"spec":{"version":"v1.32.0+h"}},
{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster",
 "metadata":{"name":"prod-1\u001b[31mRED\u202e","namespace":"team-h",
  "labels":{"run.orrin.halvex.com/okr":"v1.31.0---h\u001b[31mRED\u202e","team":"a\u001b[2J\u202e"}},
 "spec":{"topology":{"classRef":{"name":"orrin-cluster-class"},"version":"v1.31.0+h","controlPlane":{"replicas":1}}},
 "status":{"conditions":[{"type":"UpdatesAvailable","status":"True","reason":"Available","message":"[v1.32.0+h]"}]}},
{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster",
 "metadata":{"name":"dev-1\u001b]0;owned\u0007\u202e","namespace":"team-h"},
 "spec":{"topology":{"classRef":{"name":"orrin-cluster-class"},"version":"v1.31.0+h","controlPlane":{"replicas":1}}}},
{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster",
 "metadata":{"name":"prod-h","namespace":"team-h","uid":"h-cluster"},
 "spec":{"controlPlaneRef":{"apiGroup":"controlplane.cluster.x-k8s.io","kind":"KubeadmControlPlane","name":"prod-h-cp"},
  "topology":{"classRef":{"name":"orrin-cluster-class"},"version":"v1.31.0+h","controlPlane":{"replicas":1},
   "workers":{"machineDeployments":[{"class":"node-pool","name":"pool-1\u001b[31mRED\u202e","replicas":1}]}}},
 "status":{"phase":"Provisioned","initialization":{"infrastructureProvisioned":true,"controlPlaneInitialized":true},
  "conditions":[{"type":"Ready","status":"False","reason":"Scaling\u001b[5mUp","message":"* Machine\u202e:\n  * waiting\u001b[2J"}],
  "deprecated":{"v1beta1":{"conditions":[{"type":"Ready","status":"False","severity":"Warning",
   "reason":"Scaling\u001b[5mUp","message":"waiting for\u202e\u001b[2J workers"}]}}}},
{"apiVersion":"controlplane.cluster.x-k8s.io/v1beta2","kind":"KubeadmControlPlane",
 "metadata":{"name":"prod-h-cp","namespace":"team-h","uid":"h-kcp","labels":{"cluster.x-k8s.io/cluster-name":"prod-h"},
  "ownerReferences":[{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster","name":"prod-h","uid":"h-cluster","controller":true}]},
 "spec":{"replicas":1,"version":"v1.31.0+h\u001b[5m"},
 "status":{"replicas":1,"readyReplicas":1,"upToDateReplicas":1,"version":"v1.31.0+h\u001b[5m",
  "deprecated":{"v1beta1":{"conditions":[{"type":"Ready","status":"True"}]}}}},
{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Machine",
 "metadata":{"name":"prod-h-cp-0\u001b[31mRED\u202e","namespace":"team-h","uid":"h-cp-0",
  "labels":{"cluster.x-k8s.io/cluster-name":"prod-h","cluster.x-k8s.io/control-plane":"",
   "cluster.x-k8s.io/control-plane-name":"prod-h-cp"},
  "ownerReferences":[{"apiVersion":"controlplane.cluster.x-k8s.io/v1beta2","kind":"KubeadmControlPlane","name":"prod-h-cp","uid":"h-kcp","controller":true}]},
 "spec":{"clusterName":"prod-h","version":"v1.31.0+h\u001b[5m","bootstrap":{"dataSecretName":"x"}},
 "status":{"phase":"Running",
  "conditions":[{"type":"Ready","status":"False","reason":"Node\u009bFailed","message":"line one\u001b[1m\nline two\u202e"}],
  "deprecated":{"v1beta1":{"conditions":[{"type":"Ready","status":"False","severity":"Error",
   "reason":"Node\u009bFailed","message":"kubelet\u202e stopped\u001b[8m"}]}}}},
{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"MachineDeployment",
 "metadata":{"name":"prod-h-pool-1","namespace":"team-h","uid":"h-md",
  "labels":{"cluster.x-k8s.io/cluster-name":"prod-h","topology.cluster.x-k8s.io/deployment-name":"pool-1\u001b[31mRED\u202e"},
  "ownerReferences":[{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster","name":"prod-h","uid":"h-cluster","controller":true}]},
 "spec":{"clusterName":"prod-h","replicas":1,"template":{"spec":{"clusterName":"prod-h"}}},
 "status":{"phase":"Running\u001b[2J\u202e","replicas":1,"readyReplicas":1,"upToDateReplicas":1}},
{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"MachineSet",
 "metadata":{"name":"prod-h-pool-1-ms","namespace":"team-h","uid":"h-ms","labels":{"cluster.x-k8s.io/cluster-name":"prod-h"},
  "ownerReferences":[{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"MachineDeployment","name":"prod-h-pool-1","uid":"h-md","controller":true}]},
 "spec":{"clusterName":"prod-h","replicas":1}},
{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Machine",
 "metadata":{"name":"prod-h-md-0\u2066\u001b[31mRED","namespace":"team-h","uid":"h-md-0",
  "labels":{"cluster.x-k8s.io/cluster-name":"prod-h"},
  "ownerReferences":[{"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"MachineSet","name":"prod-h-pool-1-ms","uid":"h-ms","controller":true}]},
 "spec":{"clusterName":"prod-h","version":"v1.31.0+h\u001b[5m","bootstrap":{"dataSecretName":"x"}},
 "status":{"phase":"Running","deprecated":{"v1beta1":{"conditions":[{"type":"Ready","status":"True"}]}}}}
])";

// The columns a line takes on the terminal: these lines hold no wide
// characters, so each code point is one.
size_t Columns(std::string_view line) {
  return static_cast<size_t>(std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Every line of `text` from the first that starts with `header` to the end
// is as wide as that one.
void ExpectAligned(const std::string& text, const std::string& header, const std::string& what) {
  size_t at = text.starts_with(header) ? 0 : text.find("\n" + header);
  ASSERT_NE(at, std::string::npos) << what << ":\n" << text;
  if (at > 0) ++at;
  std::string_view rest(text);
  rest.remove_prefix(at);
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  size_t width = Columns(rest.substr(0, rest.find('\n')));
  for (size_t start = 0; start <= rest.size();) {
    size_t nl = rest.find('\n', start);
    std::string_view line = rest.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    EXPECT_EQ(Columns(line), width) << what << ": " << line;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

class HostileObjectsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sup_ = new Supervisor({"--no-controllers"});
    sup_->Control("POST", "/_fake/objects", kHostileObjects);
  }
  static void TearDownTestSuite() {
    delete sup_;
    sup_ = nullptr;
  }
  static inline Supervisor* sup_ = nullptr;
};

// What the supervisor holds reaches the terminal escaped in every format of
// list, get, node-pool list and available-upgrades get, and the text
// formats stay aligned on what is shown.
TEST_F(HostileObjectsTest, ServerTextsAreShownNotObeyed) {
  auto env = sup_->UserEnv();
  const std::string cluster = "prod-1\x1b[31mRED\u202e";
  const std::string shown = "prod-1\\x1b[31mRED\\u202e";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> want;  // in the output, in this order
    std::string header;             // a table from this line on is aligned; empty: none
  } cases[] = {
      {{"list", "-n", "team-h"},
       {"dev-1\\x1b]0;owned\\a\\u202e", shown, "v1.31.0---h\\x1b[31mRED\\u202e", "prod-h", "running", "v1.31.0+h\\x1b[5m"},
       "  NAME"},
      {{"list", "-n", "team-h", "-o", "listtable"}, {"  NAME:", shown, ", prod-h\n", "v1.31.0---h\\x1b[31mRED\\u202e"}, ""},
      {{"list", "-n", "team-h", "-o", "json"},
       {"\"name\": \"prod-1\\u001b[31mRED\\u202e\"", "\"team\": \"a\\u001b[2J\\u202e\""}, ""},
      {{"list", "-n", "team-h", "-o", "yaml"}, {"name: \"prod-1\\e[31mRED\\u202E\"", "team: \"a\\e[2J\\u202E\""}, ""},
      {{"get", "prod-h", "-n", "team-h", "--show-all-conditions", "all"},
       {"Cluster/prod-h", "Scaling\\x1b[5mUp", "waiting for\\u202e\\x1b[2J workers", "* Machine\\u202e:",
        "  * waiting\\x1b[2J", "Machine/prod-h-cp-0\\x1b[31mRED\\u202e", "Node\\u009bFailed", "kubelet\\u202e stopped\\x1b[8m",
        "line one\\x1b[1m", "line two\\u202e", "Machine/prod-h-md-0\\u2066\\x1b[31mRED"},
       "NAME "},
      {{"node-pool", "list", "prod-h", "-n", "team-h"}, {"pool-1\\x1b[31mRED\\u202e", "team-h", "Running\\x1b[2J\\u202e"}, "  NAME"},
      {{"node-pool", "list", "prod-h", "-n", "team-h", "-o", "yaml"},
       {"name: \"pool-1\\e[31mRED\\u202E\"", "phase: \"Running\\e[2J\\u202E\""}, ""},
      {{"available-upgrades", "get", cluster, "-n", "team-h"}, {"v1.32.0---h\\x1b[31mRED\\u202e  v1.32.0+h"}, "  NAME"},
      {{"available-upgrades", "get", "dev-1\x1b]0;owned\a\u202e", "-n", "team-h"},
       {"no available upgrades for cluster 'dev-1\\x1b]0;owned\\a\\u202e', namespace 'team-h'"}, ""},
  };
  for (const Case& c : cases) {
    std::string what = c.args[0] + " " + c.args.back();
    Outcome o = RunCluster(c.args, env);
    const std::string all = o.out + o.err;
    EXPECT_EQ(o.status, 0) << what << ": " << all;
    for (std::string_view raw : {"\x1b", "\a", "\u202e", "\u2066", "\u009b"}) {
      EXPECT_EQ(all.find(raw), std::string::npos) << what << " shows a raw control:\n" << all;
    }
    size_t from = 0;
    for (const std::string& w : c.want) {
      size_t at = o.out.find(w, from);
      EXPECT_NE(at, std::string::npos) << what << ": no " << w << " in\n" << o.out;
      if (at != std::string::npos) from = at + w.size();
    }
    if (!c.header.empty()) ExpectAligned(o.out, c.header, what);
  }
}

// Folders and oversized files named as cluster, node-pool or kubeconfig
// files are refused with one line; pipes and devices are read as streams to
// the same cap, so an endless one fails at it.
TEST_F(HostileInputTest, NamedFilesAreRegularAndBounded) {
  auto env = sup_->UserEnv();
  std::string big = sup_->dir() + "/big.yaml";
  WriteFile(big, "");
  std::filesystem::resize_file(big, (size_t{16} << 20) + 1);
  std::string dir = sup_->dir();
  struct Case {
    std::vector<std::string> args;
    std::string want;  // standard error
  } cases[] = {
      {{"create", "-f", "/dev/zero", "--yes"},
       "Error: Unable to read input file: /dev/zero : /dev/zero: larger than 16777216 bytes\n"},
      {{"create", "-f", dir, "--yes"}, "Error: Unable to read input file: " + dir + " : " + dir + ": not a regular file\n"},
      {{"create", "-f", big, "--yes"},
       "Error: Unable to read input file: " + big + " : " + big + ": larger than 16777216 bytes\n"},
      {{"node-pool", "set", "prod-1", "--namespace", "team-a", "-f", "/dev/zero"},
       "Error: unable to read file /dev/zero\n"},
      {{"node-pool", "set", "prod-1", "--namespace", "team-a", "-f", big},
       "Error: unable to read file " + big + "\n"},
  };
  for (const Case& c : cases) {
    Outcome o = RunCluster(c.args, env);
    EXPECT_EQ(o.status, 1) << c.args[0];
    EXPECT_EQ(o.err, c.want);
  }
  // A named pipe waits for its writer and is cut at the cap as well.
  std::string fifo = dir + "/fifo.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Outcome piped = RunProgram("/bin/sh", {"-c", "(sleep 0.2; /usr/bin/head -c 17M /dev/zero) >\"$1\" & exec \"$0\" create -f \"$1\" --yes",
                                         ClusterBinary(), fifo},
                             env);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "Error: Unable to read input file: " + fifo + " : " + fifo + ": larger than 16777216 bytes\n");
  // A kubeconfig export target that is a device is not read: it is written back.
  Outcome exported = RunCluster({"kubeconfig", "get", "prod-1", "-n", "team-a", "--export-file", "/dev/zero"}, env);
  EXPECT_EQ(exported.status, 1);
  EXPECT_NE(exported.err.find("/dev/zero: not a regular file"), std::string::npos) << exported.err;
}

// Four "kubeconfig get" at once into one file each keep their context, and
// a kubeconfig that is a link stays one, its target gaining the contexts.
TEST_F(HostileInputTest, KubeconfigGetsAtOnceIntoALinkedFile) {
  auto env = sup_->UserEnv();
  const std::string dotfiles = sup_->dir() + "/dotfiles";
  std::filesystem::create_directories(dotfiles);
  const std::string real = dotfiles + "/kubeconfig";
  WriteFile(real, "apiVersion: v1\nkind: Config\ncurrent-context: mine\nclusters:\n- {name: mine, cluster: {server: "
                  "'https://mine:6443'}}\ncontexts:\n- {name: mine, context: {cluster: mine}}\n");
  const std::string link = sup_->dir() + "/linked-kubeconfig";
  std::filesystem::create_symlink(real, link);
  env["KUBECONFIG"] = link;
  const std::vector<std::pair<std::string, std::string>> clusters = {
      {"prod-1", "team-a"}, {"dev-1", "team-a"}, {"web", "team-b"}, {"legacy", "team-b"}};
  std::vector<Outcome> outcomes(clusters.size());
  std::vector<std::thread> runs;
  for (size_t i = 0; i < clusters.size(); ++i) {
    runs.emplace_back([&, i] { outcomes[i] = RunCluster({"kubeconfig", "get", clusters[i].first, "-n", clusters[i].second}, env); });
  }
  for (std::thread& t : runs) t.join();
  for (size_t i = 0; i < clusters.size(); ++i) EXPECT_EQ(outcomes[i].status, 0) << clusters[i].first << ": " << outcomes[i].err;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_FALSE(std::filesystem::exists(link + ".lock"));
  std::map<std::string, std::string> kenv = {{"PATH", "/usr/bin:/bin"}, {"KUBECONFIG", real}, {"HOME", sup_->dir()}};
  Outcome names = RunProgram("/usr/bin/kubectl", {"config", "get-contexts", "-o", "name"}, kenv);
  EXPECT_EQ(names.status, 0) << names.err;
  EXPECT_NE(names.out.find("mine\n"), std::string::npos) << names.out;
  for (const auto& [name, ns] : clusters) {
    EXPECT_NE(names.out.find(name), std::string::npos) << name << " lost:\n" << names.out;
  }
  EXPECT_EQ(std::count(names.out.begin(), names.out.end(), '\n'), static_cast<long>(clusters.size()) + 1) << names.out;
}

// A list answer that holds no list (a redirect of a misrouted proxy, a 204,
// an empty 200, an object without items) and an object answer without the
// object asked for fail the command with what they lacked: they never read
// as "no clusters". A get of a cluster that does not exist stays an empty table.
TEST_F(HostileInputTest, AnswersWithoutAListFailTheCommand) {
  auto env = sup_->UserEnv();
  struct Case {
    std::string answer;     // the fault rule's answer
    std::string shown;      // in the error line
    std::string get_shown;  // in the error line of the get when it reads the cluster alone; empty: as the list
  } cases[] = {
      {R"({"status":302,"headers":{"Location":"https://proxy.moltrix.example/sso?ticket=canary-tok"}})",
       R"(302 Found, a redirect to "https://proxy.moltrix.example/sso?********", which is not followed)"},
      {R"({"status":307,"headers":{"Location":"/elsewhere"}})",
       R"(307 Temporary Redirect, a redirect to "/elsewhere", which is not followed)"},
      {R"({"status":204})", "204 No Content and an empty body"},
      {R"({"status":200,"headers":{"Content-Type":"application/json"}})", "200 OK and an empty body"},
      {R"({"status":200,"body":"{}"})", "a list holds an array of items, this answer none",
       R"(want kind "Cluster", got an object without a kind)"},
      {R"({"status":200,"body":"{\"kind\":\"ConfigMap\",\"items\":{}}"})", "a list holds an array of items, this answer none",
       R"(want kind "Cluster", got kind "ConfigMap")"},
  };
  const std::vector<std::vector<std::string>> commands = {{"list", "-A"}, {"get", "prod-1", "-n", "team-a"}};
  for (const Case& c : cases) {
    for (const auto& args : commands) {
      // The get lists the namespace's clusters before it reads the one.
      const bool alone = args[0] == "get" && !c.get_shown.empty();
      const std::string& want = alone ? c.get_shown : c.shown;
      const std::string path = alone ? "namespaces/team-a/clusters/prod-1" : "*";
      sup_->Control("POST", "/_fake/faults",
                    R"({"path":"/apis/cluster.x-k8s.io/v1beta2/)" + path + R"(","count":-1,"answer":)" + c.answer + "}");
      Outcome o = RunCluster(args, env);
      sup_->Control("DELETE", "/_fake/faults");
      std::string shown = ::testing::PrintToString(args) + " " + c.answer;
      EXPECT_EQ(o.status, 1) << shown;
      EXPECT_EQ(o.out, "") << shown;
      EXPECT_TRUE(o.err.starts_with("Error: ")) << shown << ": " << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << shown << ": " << o.err;
      EXPECT_NE(o.err.find(want), std::string::npos) << shown << ": " << o.err;
      EXPECT_EQ(o.err.find("canary"), std::string::npos) << shown << ": " << o.err;
    }
  }
  Outcome missing = RunCluster({"get", "no-such-cluster", "-n", "team-a"}, env);
  EXPECT_EQ(missing.status, 0) << missing.err;
}

// A list of another kind is no list of clusters: it fails in one line naming
// both kinds, as a get of another kind's object does. A list that gives its
// items twice shows those of the last, as a document reads a repeated key.
TEST_F(HostileInputTest, ListAnswersReadByKindAndLastItems) {
  auto env = sup_->UserEnv();
  const std::string failing = "Error: unable to retrieve combined cluster info: unable to get list of clusters: failed "
                              "to list unstructured ClusterList: decoding the answer to GET "
                              "/apis/cluster.x-k8s.io/v1beta2/clusters: ";
  auto ghost = [](int i) {
    return R"({"kind":"Cluster","metadata":{"name":"ghost-)" + std::to_string(i) + R"(","namespace":"team-a"}})";
  };
  struct Case {
    std::string body;
    std::string err;                   // the one error line; empty: status 0
    std::vector<std::string> shown, hidden;  // names in the table, and not
  } cases[] = {
      {R"({"kind":"SecretList","apiVersion":"v1","metadata":{},"items":[{"kind":"Secret","apiVersion":"v1",)"
       R"("metadata":{"name":"s1","namespace":"kube-system"}}]})",
       failing + R"(want kind "ClusterList", got kind "SecretList")" + "\n"},
      {R"({"kind":"ClusterList","items":[)" + ghost(1) +
           R"(,{"kind":"Secret","metadata":{"name":"s1","namespace":"kube-system"}}]})",
       failing + R"(item 2 of the list: want kind "Cluster", got kind "Secret")" + "\n"},
      {R"({"items":[)" + ghost(1) + R"(],"items":[]})", "", {}, {"ghost-1"}},
      {R"({"items":[)" + ghost(1) + R"(],"items":[)" + ghost(2) + "]}", "", {"ghost-2"}, {"ghost-1"}},
      {R"({"items":[)" + ghost(1) + "]}", "", {"ghost-1"}, {}},
  };
  for (const Case& c : cases) {
    json::Value rule = json::Value::Object();
    rule["path"] = "/apis/cluster.x-k8s.io/v1beta2/clusters";
    rule["count"] = -1;
    rule["answer"]["status"] = 200;
    rule["answer"]["body"] = c.body;
    sup_->Control("POST", "/_fake/faults", rule.ToString());
    Outcome o = RunCluster({"list", "-A"}, env);
    sup_->Control("DELETE", "/_fake/faults");
    if (!c.err.empty()) {
      EXPECT_EQ(o.status, 1) << c.body;
      EXPECT_EQ(o.out, "") << c.body;
      EXPECT_EQ(o.err, c.err) << c.body;
      continue;
    }
    EXPECT_EQ(o.status, 0) << c.body << ": " << o.err;
    for (const std::string& name : c.shown) EXPECT_NE(o.out.find(name), std::string::npos) << c.body << "\n" << o.out;
    for (const std::string& name : c.hidden) EXPECT_EQ(o.out.find(name), std::string::npos) << c.body << "\n" << o.out;
  }
}

// A server's message of any size is one line of bounded size, saying how
// much of it was left out.
TEST_F(HostileInputTest, HugeServerMessagesAreShortened) {
  auto env = sup_->UserEnv();
  const std::string message = std::string(100000, 'x') + "TAIL";
  sup_->Control("POST", "/_fake/faults",
                R"({"path":"/apis/cluster.x-k8s.io/v1beta2/clusters","status":422,"message":")" + message + "\"}");
  Outcome o = RunCluster({"list", "-A"}, env);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err.substr(0, 300);
  EXPECT_TRUE(o.err.starts_with("Error: unable to retrieve combined cluster info: ")) << o.err.substr(0, 300);
  EXPECT_TRUE(o.err.ends_with(": " + std::string(8192, 'x') + "... (" + std::to_string(message.size() - 8192) +
                              " more bytes)\n"))
      << o.err.substr(o.err.size() - 100);
}

// A server that takes the connection and never answers, an answer without
// end, and a server that offers only TLS 1.0 each end the command with one
// line and status 1, soon.
class HostileServerTest : public ::testing::Test {
 public:
  static std::map<std::string, std::string> UserEnv() { return sup_->UserEnv(); }
  static std::string Dir() { return sup_->dir(); }

 protected:
  static void SetUpTestSuite() { sup_ = new Supervisor({"--no-controllers", "--fleet", "big:1:1"}); }
  static void TearDownTestSuite() {
    delete sup_;
    sup_ = nullptr;
  }
  static inline Supervisor* sup_ = nullptr;
};

// The user's environment with the current context on a cluster at `server`
// (https, no verification, a bearer token), kept in `name`'s files.
std::map<std::string, std::string> EnvOn(const std::string& name, const std::string& server) {
  auto env = HostileServerTest::UserEnv();
  const std::string kubeconfig = HostileServerTest::Dir() + "/" + name + "-kubeconfig";
  WriteFile(kubeconfig, "apiVersion: v1\nkind: Config\ncurrent-context: " + name + "\nclusters:\n- {name: " + name +
                        ", cluster: {server: '" + server + "', insecure-skip-tls-verify: true}}\nusers:\n"
                        "- {name: u, user: {token: canary-token}}\ncontexts:\n- {name: " + name + ", context: {cluster: " +
                        name + ", user: u}}\n");
  WriteFile(env["HOME"] + "/.config/qel/config.yaml",
            "contexts:\n  - name: " + name + "\n    contextType: kubernetes\n    clusterOpts:\n      endpoint: " + server +
                "\n      path: " + kubeconfig + "\n      context: " + name + "\ncurrentContext:\n  kubernetes: " + name + "\n");
  env["KUBECONFIG"] = kubeconfig;
  return env;
}

TEST_F(HostileServerTest, SilentServerEndsTheCommand) {
  auto silent = http::testing::HostileServer::Start(http::testing::HostileServer::kSilent);
  ASSERT_TRUE(silent.ok()) << silent.error().Message();
  const std::string server = (*silent)->url("https");
  auto env = EnvOn("silent", server);
  const std::string want = "Error: unable to get cluster client while listing kubernetes clusters: unable to get "
                           "client: Failed to invoke API on cluster : Get \"" + server + "/version\": context deadline "
                           "exceeded\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list", "-A"}, {"get", "big", "-n", "fleet-0"}}) {
    auto start = std::chrono::steady_clock::now();
    Outcome r = RunCluster(args, env);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err, want) << args[0];
    EXPECT_LT(secs, 15.0) << args[0];
  }
}

// A server that offers only TLS 1.0, met under an OpenSSL configuration that
// allows it: the command fails in the handshake, and the server gets no byte
// of a request, nor the token.
TEST_F(HostileServerTest, OldProtocolServerGetsNothing) {
  auto pki = http::testing::MakePki();
  ASSERT_TRUE(pki.ok()) << pki.error().Message();
  auto old = http::testing::HostileServer::StartOldTLS(pki->server_cert_file, pki->server_key_file);
  ASSERT_TRUE(old.ok()) << old.error().Message();
  const std::string server = (*old)->url("https");
  auto env = EnvOn("old", server);
  const char* src = std::getenv("QEL_SOURCE_DIR");
  env["OPENSSL_CONF"] = std::string(src ? src : ".") + "/src/http/testing/old_protocols.cnf";
  Outcome r = RunCluster({"list", "-A"}, env);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "Error: unable to get cluster client while listing kubernetes clusters: unable to get client: "
                   "Failed to invoke API on cluster : Get \"" + server + "/version\": the server offers no TLS "
                   "version of 1.2 or later\n");
  EXPECT_EQ((*old)->handshakes(), 0);
  EXPECT_EQ((*old)->received(), 0u);
}

// An answer of one object stops at the most one object may take, an
// endless one or a valid one past it, as does one item of a list.
TEST_F(HostileServerTest, AnswerWithoutEndEndsTheCommand) {
  const std::string path = "/apis/cluster.x-k8s.io/v1beta2/namespaces/fleet-0/clusters/big";
  const std::string list = "/apis/cluster.x-k8s.io/v1beta2/clusters";
  const std::string object = R"({"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster","metadata":{"name":"big","namespace":"fleet-0"}})";
  const std::string listing = "Error: unable to retrieve combined cluster info: unable to get list of clusters: failed to "
                              "list unstructured ClusterList: decoding the answer to GET " + list + ": ";
  struct Case {
    std::string rule;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {R"({"path": ")" + path + R"(", "endless": "length"})", {"get", "big", "-n", "fleet-0"},
       "Error: Get \"" + sup_->server() + path + "\": body exceeds 33554432 bytes\n"},
      {R"({"path": ")" + path + R"(", "big": {"shape": "members", "bytes": 33554433, "object": )" + object + "}}",
       {"get", "big", "-n", "fleet-0"}, "Error: Get \"" + sup_->server() + path + "\": body exceeds 33554432 bytes\n"},
      {R"({"path": ")" + list + R"(", "big": {"shape": "zeros", "bytes": 33558528, "list": true, "object": )" + object +
           "}}",
       {"list", "-A"}, listing + "item 1 of the list holds more than 33554432 bytes\n"},
  };
  for (const Case& c : cases) {
    sup_->Control("POST", "/_fake/faults", c.rule);
    Outcome r = RunCluster(c.args, sup_->UserEnv());
    sup_->Control("DELETE", "/_fake/faults");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, c.want);
  }
}

// A list whose pages never end ends the command: a continue token the list
// gave before is named, and a list runs to 1024 pages at most.
TEST_F(HostileServerTest, PagesWithoutEndEndTheCommand) {
  const std::string list = "/apis/cluster.x-k8s.io/v1beta2/clusters";
  const std::string listing = "Error: unable to retrieve combined cluster info: unable to get list of clusters: failed to "
                              "list unstructured ClusterList: decoding the answer to GET " + list + ": ";
  struct Case {
    std::string endless;
    std::string want;
  } cases[] = {
      {"same-page", listing + "the server repeated the continue token \"page-again\" of an earlier page\n"},
      {"pages", listing + "the list runs to more than 1024 pages\n"},
  };
  for (const Case& c : cases) {
    sup_->Control("POST", "/_fake/faults", R"({"path": ")" + list + R"(", "count": -1, "endless": ")" + c.endless + "\"}");
    auto start = std::chrono::steady_clock::now();
    Outcome r = RunCluster({"list", "-A"}, sup_->UserEnv());
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sup_->Control("DELETE", "/_fake/faults");
    EXPECT_EQ(r.status, 1) << c.endless << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.endless;
    EXPECT_EQ(r.err, c.want);
    EXPECT_LT(secs, 60.0) << c.endless;
  }
}

}  // namespace
}  // namespace clustertest
