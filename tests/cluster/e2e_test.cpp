// The cluster commands end to end, as a new user runs them: the built
// executable against the supervisor emulator, the real kubectl reading what
// they write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "runner.h"
#include "supervisor.h"

namespace clustertest {
namespace {

namespace fs = std::filesystem;

std::string GoldenPath(const std::string& name) {
  const char* src = std::getenv("QEL_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/cluster/testdata/e2e/" + name;
}

void CheckGolden(const std::string& name, const std::string& got) {
  const std::string path = GoldenPath(name);
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) {
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, got);
  }
  EXPECT_EQ(got, ReadFile(path)) << "golden " << path;
}

int Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Runs each command and compares what it prints with its golden file: the
// standard output, followed by the standard error with `with_stderr`
// (otherwise that must stay empty). Every command must succeed.
struct GoldenRun {
  std::vector<std::string> args;
  std::string golden;
};
void CheckGoldenRuns(const std::vector<GoldenRun>& runs, const std::map<std::string, std::string>& env,
                     bool with_stderr) {
  for (const GoldenRun& r : runs) {
    Outcome o = RunCluster(r.args, env);
    EXPECT_EQ(o.status, 0) << r.golden << ": " << o.err;
    if (!with_stderr) {
      EXPECT_EQ(o.err, "") << r.golden;
    }
    CheckGolden(r.golden, with_stderr ? o.out + o.err : o.out);
  }
}

// The real kubectl, with its cache in the folder of the kubeconfig it reads.
Outcome Kubectl(const std::vector<std::string>& args, std::map<std::string, std::string> env) {
  env["HOME"] = fs::path(env["KUBECONFIG"]).parent_path().string();
  return RunProgram("/usr/bin/kubectl", args, env);
}

// One emulator shared by the tests of a suite that only read, started with
// the arguments `Args::Get()` gives.
template <class Args>
class SharedSupervisorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sup_ = new Supervisor(Args::Get()); }
  static void TearDownTestSuite() {
    delete sup_;
    sup_ = nullptr;
  }
  static inline Supervisor* sup_ = nullptr;
};

// Demo content, settled before serving.
struct DemoArgs {
  static std::vector<std::string> Get() { return {"--demo", "--speed", "50ms", "--auth-info"}; }
};
using DemoTest = SharedSupervisorTest<DemoArgs>;

TEST_F(DemoTest, ListFormatsAndNamespaces) {
  CheckGoldenRuns({
      {{"list", "-A"}, "list-all.txt"},
      // Only the exact lower-case words pick the object writer.
      {{"list", "-A", "-o", "JSON"}, "list-all.txt"},
      {{"list", "-A", "-o", "listtable"}, "list-all-listtable.txt"},
      {{"list", "-A", "-o", "json"}, "list-all.json"},
      {{"list", "-A", "-o", "yaml"}, "list-all.yaml"},
      {{"list", "-n", "team-a"}, "list-team-a.txt"},
      // The supervisor context names no namespace: its default one, empty here.
      {{"list"}, "list-default.txt"},
      {{"list", "-n", "default", "-o", "json"}, "list-none.json"},
  }, sup_->UserEnv(), false);
}

TEST_F(DemoTest, ListUnderAConsumptionInterfaceContext) {
  auto env = sup_->ConsumptionEnv("team-b");
  Outcome team = RunCluster({"list"}, env);
  EXPECT_EQ(team.status, 0) << team.err;
  EXPECT_EQ(team.out, RunCluster({"list", "-n", "default"}, env).out);
  CheckGolden("list-team-b.txt", team.out);
  Outcome all = RunCluster({"list", "-A"}, env);
  EXPECT_EQ(all.out, ReadFile(GoldenPath("list-all.txt")));
  for (const auto& args : std::vector<std::vector<std::string>>{{"list", "-n", "other"},
                                                                {"list", "-A", "-n", "other"}}) {
    Outcome o = RunCluster(args, env);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err,
              "Error: the namespace: team-b in the current context is not the same as the input "
              "namespace: other\n");
  }
}

TEST_F(DemoTest, AvailableUpgrades) {
  auto env = sup_->UserEnv();
  Outcome prod = RunCluster({"available-upgrades", "get", "prod-1", "-n", "team-a"}, env);
  EXPECT_EQ(prod.status, 0) << prod.err;
  CheckGolden("avup-prod-1.txt", prod.out);
  Outcome web = RunCluster({"avup", "get", "web", "-n", "team-b"}, env);
  EXPECT_EQ(web.status, 0) << web.err;
  CheckGolden("avup-web.txt", web.out);
  Outcome latest = RunCluster({"available-upgrades", "get", "dev-1", "-n", "team-a"}, env);
  EXPECT_EQ(latest.status, 0) << latest.err;
  EXPECT_EQ(latest.out, "no available upgrades for cluster 'dev-1', namespace 'team-a'");
  Outcome missing = RunCluster({"available-upgrades", "get", "ghost", "-n", "team-a"}, env);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("Error: unable to get cluster \"ghost\" from namespace \"team-a\": ", 0), 0u)
      << missing.err;
}

// A kubeconfig of the user's own: a cluster, a user, a context (current) and
// an extension that the merge must keep.
const char* kOwnKubeconfig = R"(apiVersion: v1
kind: Config
clusters:
- name: mine
  cluster:
    server: https://mine.example:6443
    insecure-skip-tls-verify: true
users:
- name: me
  user:
    token: my-token
contexts:
- name: mine-ctx
  context:
    cluster: mine
    user: me
    namespace: work
current-context: mine-ctx
preferences: {}
extensions:
- name: my-extension
  extension:
    kind: Anything
    data: kept
)";

TEST_F(DemoTest, KubeconfigGetMergesIntoTheUsersFile) {
  auto env = sup_->UserEnv();
  const std::string own = sup_->dir() + "/own-kubeconfig";
  WriteFile(own, kOwnKubeconfig);
  env["KUBECONFIG"] = own;
  Outcome o = RunCluster({"kubeconfig", "get", "prod-1", "-n", "team-a"}, env);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // The hint names the new context.
  const std::string prefix = "\xE2\x84\xB9  You can now access the cluster by running 'kubectl config use-context ";
  ASSERT_EQ(o.out.rfind(prefix, 0), 0u) << o.out;
  const std::string context = o.out.substr(prefix.size(), o.out.find('\'', prefix.size()) - prefix.size());
  EXPECT_EQ(Mode(own), 0600);

  std::map<std::string, std::string> kenv = {{"PATH", "/usr/bin:/bin"}, {"KUBECONFIG", own}};
  Outcome current = Kubectl({"config", "current-context"}, kenv);
  EXPECT_EQ(current.out, "mine-ctx\n");
  Outcome names = Kubectl({"config", "get-contexts", "-o", "name"}, kenv);
  EXPECT_EQ(names.status, 0) << names.err;
  EXPECT_NE(names.out.find("mine-ctx\n"), std::string::npos) << names.out;
  EXPECT_NE(names.out.find(context + "\n"), std::string::npos) << names.out;
  Outcome view = Kubectl({"config", "view", "-o", "jsonpath={.clusters[*].name} {.users[*].name} "
                                                 "{.extensions[*].name} {.contexts[?(@.name==\"" + context +
                                                 "\")].context.cluster}"},
                         kenv);
  EXPECT_EQ(view.status, 0) << view.err;
  // Nothing of the original is lost; the new context names the new cluster.
  EXPECT_EQ(view.out.rfind("mine ", 0), 0u) << view.out;
  EXPECT_NE(view.out.find(" me "), std::string::npos) << view.out;
  EXPECT_NE(view.out.find("my-extension"), std::string::npos) << view.out;
  Outcome user = Kubectl({"config", "view", "-o", "jsonpath={.users[?(@.name==\"me\")].user.token}",
                          "--raw"},
                         kenv);
  EXPECT_EQ(user.out, "my-token");
  Outcome exec = Kubectl({"config", "view", "-o", "jsonpath={.users[*].user.exec.command}"}, kenv);
  EXPECT_EQ(exec.out, "qel");

  // A second run changes nothing of the merged file.
  std::string once = ReadFile(own);
  EXPECT_EQ(RunCluster({"kubeconfig", "get", "prod-1", "-n", "team-a"}, env).status, 0);
  EXPECT_EQ(ReadFile(own), once);
}

TEST_F(DemoTest, KubeconfigGetToANewExportFile) {
  auto env = sup_->UserEnv();
  const std::string file = sup_->dir() + "/exported";
  Outcome o = RunCluster({"kubeconfig", "get", "dev-1", "-n", "team-a", "--export-file", file}, env);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "\xE2\x84\xB9  You can now access the cluster by specifying '--kubeconfig " + file +
                       "' flag when using `kubectl` command \n");
  EXPECT_EQ(Mode(file), 0600);
  std::map<std::string, std::string> kenv = {{"PATH", "/usr/bin:/bin"}, {"KUBECONFIG", file}};
  Outcome view = Kubectl({"config", "view", "-o",
                          "jsonpath={.clusters[*].name}|{.contexts[*].name}|{.current-context}"},
                         kenv);
  EXPECT_EQ(view.status, 0) << view.err;
  // Only the generated entries, its context current.
  auto bars = std::count(view.out.begin(), view.out.end(), '|');
  EXPECT_EQ(bars, 2) << view.out;
  std::string clusters = view.out.substr(0, view.out.find('|'));
  EXPECT_EQ(clusters.find(' '), std::string::npos) << view.out;
  std::string contexts = view.out.substr(view.out.find('|') + 1);
  EXPECT_EQ(contexts.substr(0, contexts.find('|')), contexts.substr(contexts.find('|') + 1)) << view.out;
  // The emulator's own kubeconfig is untouched.
  EXPECT_EQ(ReadFile(sup_->kubeconfig()).find(clusters), std::string::npos);
}

TEST_F(DemoTest, RegisterJwtAuthenticator) {
  // The issuer is the endpoint's scheme and host with "/oidc"; its path is dropped.
  auto env = sup_->ConsumptionEnv("team-a", "/some/path");
  Outcome o = RunCluster({"register-qela-jwt-authenticator", "prod-1"}, env);
  ASSERT_EQ(o.status, 0) << o.err;
  // The authenticator is in the workload cluster, trusting the supervisor's CA.
  std::string cluster = sup_->Get("/apis/cluster.x-k8s.io/v1beta1/namespaces/team-a/clusters/prod-1");
  std::string uid = cluster.substr(cluster.find("\"uid\": \"") + 8, 36);
  std::string secret = sup_->Get("/api/v1/namespaces/team-a/secrets/prod-1-kubeconfig");
  ASSERT_NE(secret.find("\"value\""), std::string::npos) << secret;
  // The workload cluster's admin kubeconfig, from its secret.
  const std::string workload = sup_->dir() + "/prod-1.kubeconfig";
  WriteFile(sup_->dir() + "/secret.json", secret);
  Outcome write = RunProgram("/usr/bin/python3",
                             {"-c", "import json,base64,sys;d=json.load(open(sys.argv[1]));"
                                    "open(sys.argv[2],'w').write(base64.b64decode(d['data']['value']).decode())",
                              sup_->dir() + "/secret.json", workload},
                             {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(write.status, 0) << write.err;
  Outcome jwt = Kubectl({"get", "jwtauthenticators.authentication.concierge.gravotel.dev",
                         "wq-jov-jwt-authenticator", "-o",
                         "jsonpath={.spec.audience}|{.spec.issuer}|{.spec.claims.username}"},
                        {{"PATH", "/usr/bin:/bin"}, {"KUBECONFIG", workload}});
  ASSERT_EQ(jwt.status, 0) << jwt.err;
  EXPECT_EQ(jwt.out, "prod-1-" + uid + "|" + sup_->server() + "/oidc|preferred_username");
}

// Settled clusters without transition times, so the tree's SINCE column
// does not age: "five" has a control plane of 3 and a pool of 5, "solo" one
// control-plane machine and no workers.
struct FleetArgs {
  static std::vector<std::string> Get() {
    return {"--no-controllers", "--fleet", "five:1:8", "--fleet", "solo:1:1"};
  }
};
using FleetTest = SharedSupervisorTest<FleetArgs>;

TEST_F(FleetTest, GetSummaryAndTree) {
  auto env = sup_->UserEnv();
  CheckGoldenRuns({
      {{"get", "five", "-n", "fleet-0"}, "get-five.txt"},
      {{"get", "five", "-n", "fleet-0", "--show-group-members"}, "get-five-grouped.txt"},
      {{"get", "five", "-n", "fleet-0", "--show-all-conditions", "Cluster"}, "get-five-conditions.txt"},
      {{"get", "solo", "-n", "fleet-0"}, "get-solo.txt"},
  }, env, true);
  // Under a terminal, with colour.
  env.erase("NO_COLOR");
  env["TERM"] = "xterm";
  Outcome tty = RunInTerminal({"get", "five", "-n", "fleet-0", "--show-group-members"}, env);
  EXPECT_EQ(tty.status, 0);
  CheckGolden("get-five-grouped-tty.txt", tty.out);
  // A cluster the namespace does not hold: the table without a row.
  Outcome absent = RunCluster({"get", "ghost", "-n", "fleet-0"}, sup_->UserEnv());
  EXPECT_EQ(absent.status, 0) << absent.err;
  EXPECT_EQ(absent.out,
            "  NAME  NAMESPACE  STATUS  CONTROLPLANE  WORKERS  KUBERNETES  KUBERNETESRELEASE  \n");
}

// The number of requests of a listing does not grow with the clusters.
TEST(ScaleTest, ListRequestsDoNotGrowWithTheClusters) {
  Supervisor small({"--no-controllers", "--fleet", "c:10:100"});
  Supervisor large({"--no-controllers", "--fleet", "c:1000:10000"});
  int counts[2] = {0, 0};
  Supervisor* sups[2] = {&small, &large};
  for (int i = 0; i < 2; ++i) {
    sups[i]->ClearRequests();
    Outcome o = RunCluster({"list", "-A", "-o", "json"}, sups[i]->UserEnv());
    ASSERT_EQ(o.status, 0) << o.err;
    counts[i] = sups[i]->RequestCount();
  }
  EXPECT_GT(counts[0], 0);
  EXPECT_EQ(counts[0], counts[1]);
}

// A list answer the server refuses stops the listing with the server's own
// message, wherever it comes among the four.
TEST(ScaleTest, ListStopsOnARefusedAnswer) {
  Supervisor sup({"--no-controllers", "--fleet", "c:3:6"});
  struct Case {
    std::string fault, want;
  } cases[] = {
      {R"({"path":"/apis/cluster.x-k8s.io/v1beta2/machines","status":500,"message":"etcd is down"})",
       "Error: unable to retrieve combined cluster info: unable to get list of Machine objects: failed to list "
       "unstructured MachineList: etcd is down\n"},
      {R"({"path":"/apis/cluster.x-k8s.io/v1beta2/clusters","status":403})",
       "Error: unable to retrieve combined cluster info: unable to get list of clusters: failed to list unstructured "
       "ClusterList: clusters.cluster.x-k8s.io is forbidden: User \"admin\" cannot list resource \"clusters\" in API "
       "group \"cluster.x-k8s.io\" at the cluster scope\n"},
  };
  for (const auto& tc : cases) {
    sup.Control("POST", "/_fake/faults", tc.fault);
    Outcome o = RunCluster({"list", "-A", "-o", "json"}, sup.UserEnv());
    EXPECT_EQ(o.status, 1) << tc.fault;
    EXPECT_EQ(o.out, "") << tc.fault;
    EXPECT_EQ(o.err, tc.want);
  }
  Outcome ok = RunCluster({"list", "-A"}, sup.UserEnv());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("c-2 "), std::string::npos) << ok.out;
}

// The requests of a get grow by the same number for every machine more: the
// tree is read and built in linear time.
TEST(ScaleTest, GetRequestsGrowLinearlyWithTheMachines) {
  Supervisor sup({"--no-controllers", "--fleet", "m100:1:100", "--fleet", "m200:1:200", "--fleet",
                  "m400:1:400"});
  auto env = sup.UserEnv();
  int counts[3] = {0, 0, 0};
  const char* names[3] = {"m100", "m200", "m400"};
  for (int i = 0; i < 3; ++i) {
    sup.ClearRequests();
    Outcome o = RunCluster({"get", names[i], "-n", "fleet-0"}, env);
    ASSERT_EQ(o.status, 0) << o.err;
    counts[i] = sup.RequestCount();
  }
  EXPECT_GT(counts[1], counts[0]);
  EXPECT_EQ(counts[2] - counts[1], 2 * (counts[1] - counts[0])) << counts[0] << " " << counts[1] << " " << counts[2];
}

// Deleting changes the emulator: each test has its own.
TEST(DeleteTest, DeleteAndDeleteAbsent) {
  Supervisor sup({"--demo", "--speed", "20ms"});
  auto env = sup.UserEnv();
  const std::string logs = env["HOME"] + "/.config/qel/zel/logs/";
  Outcome absent = RunCluster({"delete", "ghost", "-n", "team-b", "-y"}, env);
  EXPECT_EQ(absent.status, 0) << absent.err;
  EXPECT_NE((absent.out + absent.err).find("The cluster ghost doesn't exist or has been deleted"),
            std::string::npos)
      << absent.out << absent.err;
  // The absent cluster's audit file stays, private.
  EXPECT_EQ(Mode(logs + "ghost.log"), 0600);
  EXPECT_NE(ReadFile(logs + "ghost.log").find("The cluster ghost doesn't exist or has been deleted"),
            std::string::npos);

  Outcome o = RunCluster({"delete", "web", "-n", "team-b", "--yes"}, env);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE((o.out + o.err).find("Workload cluster 'web' is being deleted \n"), std::string::npos)
      << o.out << o.err;
  EXPECT_EQ(Mode(logs + "web.log"), -1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string listed;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    listed = RunCluster({"list", "-n", "team-b"}, env).out;
  } while (listed.find("web") != std::string::npos && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(listed.find("web"), std::string::npos) << listed;
  EXPECT_NE(listed.find("legacy"), std::string::npos) << listed;
}

}  // namespace
}  // namespace clustertest
