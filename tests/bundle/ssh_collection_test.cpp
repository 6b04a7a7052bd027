// A collection run over SSH: the node inventory from the emulated
// supervisor, three OpenSSH servers on loopback as the nodes of a cluster of
// one control-plane and two worker machines, and the real node scripts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/base64.h"
#include "base/file.h"
#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"
#include "bundle/collect/run.h"
#include "bundle/log/runlog.h"
#include "bundle/ssh/ssh_communicator.h"
#include "bundle/ssh/testing/ssh_nodes.h"
#include "kube/kubeconfig.h"
#include "kube/testing/emulator.h"

namespace bundle {
namespace {

const kube::GroupVersionResource kVMs{"kelvoro.halvex.com", "v1alpha1", "virtualmachines"};

// The error of a result, kept beyond the result's life.
template <class T>
base::Error ErrorOf(const base::Result<T>& r) {
  return r.ok() ? base::Error() : r.error();
}

class SSHCollectionTest : public testing::SSHNodesTest<0> {
 protected:
  static void SetUpTestSuite() {
    nodes_ = new testing::SSHNodes();
    start_error_ = nodes_->Start(3, /*isolate=*/true);
    if (start_error_ || nodes_->skipped()) return;
    emu_ = new kube::testing::EmulatedSupervisor();
    start_error_ = emu_->Start("", {"--speed", "20ms"});
    if (!start_error_) start_error_ = MakeCluster();
  }
  static void TearDownTestSuite() {
    delete emu_;
    emu_ = nullptr;
    testing::SSHNodesTest<0>::TearDownTestSuite();
  }

  // Cluster team-x/wc (one control-plane machine, two workers) whose node
  // addresses are the servers and whose node password is the harness's.
  static base::Error MakeCluster() {
    BASE_ASSIGN_OR_RETURN(kube::Kubeconfig cfg, kube::LoadFile(emu_->kubeconfig()));
    BASE_ASSIGN_OR_RETURN(kube::RestConfig rc, kube::RestConfigFor(cfg, "supervisor"));
    rc.qps = 100;
    rc.burst = 100;
    BASE_ASSIGN_OR_RETURN(std::shared_ptr<kube::Client> c, kube::Client::New(rc));
    const base::Context ctx = base::Context::Background();
    BASE_ASSIGN_OR_RETURN(json::Value ns, json::Parse(R"({"metadata":{"name":"team-x"}})"));
    BASE_RETURN_IF_ERROR(ErrorOf(c->Create(ctx, {"", "v1", "namespaces"}, "", ns)));
    BASE_ASSIGN_OR_RETURN(json::Value cluster, json::Parse(R"({"metadata":{"name":"wc","namespace":"team-x"},
      "spec":{"topology":{"class":"c","version":"v1.30.1+b.1","controlPlane":{"replicas":1},
      "workers":{"machineDeployments":[{"class":"w","name":"workers","replicas":2}]}}}})"));
    BASE_RETURN_IF_ERROR(ErrorOf(c->Create(ctx, {"cluster.x-k8s.io", "v1beta1", "clusters"}, "team-x", cluster)));
    for (int i = 0;; ++i) {
      BASE_ASSIGN_OR_RETURN(json::Value vms, c->List(ctx, kVMs, "team-x"));
      if (vms["items"].size() == 3) break;
      if (i == 300) return base::Error("the cluster's VMs did not appear");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kube::RestConfig control = rc;
    control.bearer_token = std::string(cfg.User("fake-control")->GetString({"token"}).value_or(""));
    BASE_ASSIGN_OR_RETURN(std::shared_ptr<kube::RestClient> rest, kube::RestClient::New(control));
    std::vector<std::string> addresses;
    for (const testing::SSHNode& n : nodes_->servers()) addresses.push_back(base::Quote(n.address));
    BASE_RETURN_IF_ERROR(ErrorOf(rest->Do(ctx, {.method = "POST", .path = "/_fake/node-addresses",
                                                .body = R"({"namespace":"team-x","cluster":"wc","addresses":[)" +
                                                        base::Join(addresses, ",") + "]}"})));
    BASE_ASSIGN_OR_RETURN(json::Value secret, c->Get(ctx, {"", "v1", "secrets"}, "team-x", "wc-ssh-password"));
    secret["data"]["ssh-passwordkey"] = base::StdEncoding.Encode(nodes_->password());
    return ErrorOf(c->Update(ctx, {"", "v1", "secrets"}, "team-x", secret));
  }

  void SetUp() override {
    SSHNodesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = *base::MkdirTemp("", "ssh-collection-");
    files_ = {.known_hosts = dir_ + "/known_hosts", .ssh_config = dir_ + "/ssh_config"};
    ASSERT_FALSE(base::WriteFile(files_.ssh_config, *base::ReadFile(nodes_->ssh_config()), 0600));
    runlog::ResetForTest();
    null_ = open("/dev/null", O_WRONLY);
    runlog::SetConsoleForTest(null_, false);
    ASSERT_FALSE(runlog::SetFilePath(dir_ + "/run.log"));
    cfg_ = {.ClusterName = "wc",
            .ClusterNamespace = "team-x",
            .KubeConfig = emu_->kubeconfig(),
            .BatchSize = 2,
            .OutputDir = dir_,
            .BundleFileName = "bundle.tar.gz",
            .Channel = "ssh"};
  }
  void TearDown() override {
    runlog::SetConsoleForTest(-1, false);
    runlog::ResetForTest();
    if (null_ >= 0) close(null_);
    if (!dir_.empty()) (void)base::RemoveAll(dir_);
  }

  BundleDeps Deps() {
    BundleDeps d = NewBundleDepsWith([files = files_](NodeOS os, const SSHTarget& t) {
      return NewSSHCommunicator(os, t, files);
    });
    d.KubeClientNew = [](const std::string& path) { return NewKubeClient(path); };
    return d;
  }
  std::vector<std::string> Entries(const std::string& archive) {
    auto r = base::Run({.program = "tar", .args = {"-tzf", archive}});
    EXPECT_TRUE(r.ok() && r->exit_code == 0) << (r.ok() ? r->err : r.error().Message());
    const std::string text = r.ok() ? r->out : "";
    std::vector<std::string> out;
    for (auto n : base::Split(base::TrimSpace(text), "\n")) out.emplace_back(n);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> VMNames() {
    BundleDeps d = Deps();
    auto info = d.KubeClientNew(cfg_.KubeConfig)->GetClusterInfo("wc", "team-x");
    std::vector<std::string> names;
    for (const std::string& id : info->VmIdList) names.push_back(info->VmHostNameMap[id]);
    return names;
  }

  static inline kube::testing::EmulatedSupervisor* emu_ = nullptr;
  std::string dir_;
  int null_ = -1;
  SSHClientFiles files_;
  BundlerCfg cfg_;
};

TEST_F(SSHCollectionTest, CollectsEveryNodeOverSSH) {
  ASSERT_FALSE(CreateSupportBundle(Deps(), cfg_));
  std::vector<std::string> want;
  for (const std::string& n : VMNames()) want.push_back(n + ".tar.gz");
  want.insert(want.end(), {"kubectl-output.tar.gz", "tools-output.tar.gz"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Entries(dir_ + "/bundle.tar.gz"), want);

  // Each node archive holds what the scripts gathered there, stub output included.
  ASSERT_FALSE(base::Mkdir(dir_ + "/x", 0700));
  ASSERT_EQ(base::Run({.program = "tar", .args = {"-xzf", dir_ + "/bundle.tar.gz", "-C", dir_ + "/x"}})->exit_code, 0);
  auto listing = base::Run({.program = "tar", .args = {"-tzf", dir_ + "/x/" + VMNames()[0] + ".tar.gz"}});
  ASSERT_TRUE(listing.ok());
  EXPECT_FALSE(listing->out.empty());
  // Every host key was recorded once, and the node password never reached the log.
  std::string known = *base::ReadFile(files_.known_hosts);
  EXPECT_EQ(std::count(known.begin(), known.end(), '\n'), 3);
  std::string log = *base::ReadFile(dir_ + "/run.log");
  EXPECT_EQ(log.find(nodes_->password()), std::string::npos);
  // Nothing of the run is left in the nodes' /tmp but the scripts' memory mark.
  for (const std::string& d : nodes_->node_dirs()) {
    EXPECT_EQ(base::ReadDir(d + "/tmp").value_or(std::vector<std::string>{"unreadable"}),
              std::vector<std::string>{"free.out"})
        << d;
  }
}

TEST_F(SSHCollectionTest, NamesTheNodesThatCannotBeReached) {
  // Worker 1 refuses the login (its mapping names a user who does not exist);
  // worker 2 presents a key other than the one recorded for it.
  const testing::SSHNode& w1 = nodes_->servers()[1];
  const testing::SSHNode& w2 = nodes_->servers()[2];
  std::string mapping = *base::ReadFile(files_.ssh_config);
  mapping = base::Sprintf("Host %s\n  User qel-no-such-user\n", w1.address) + mapping;
  ASSERT_FALSE(base::WriteFile(files_.ssh_config, mapping, 0600));
  ASSERT_FALSE(base::WriteFile(files_.known_hosts,
                               base::Sprintf("[%s]:%d %s\n", w2.address, w2.port, nodes_->servers()[0].host_key), 0600));

  cfg_.BatchSize = 3;
  ASSERT_FALSE(CreateSupportBundle(Deps(), cfg_));  // the control-plane node was collected
  std::vector<std::string> names = VMNames();
  std::vector<std::string> entries = Entries(dir_ + "/bundle.tar.gz");
  std::vector<std::string> want = {"kubectl-output.tar.gz", names[0] + ".tar.gz", "tools-output.tar.gz"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(entries, want);
  std::string log = *base::ReadFile(dir_ + "/run.log");
  size_t at = log.find("Nodes not collected: ");
  ASSERT_NE(at, std::string::npos) << log;
  std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find(names[1]), std::string::npos) << line;
  EXPECT_NE(line.find("authentication failed"), std::string::npos) << line;
  EXPECT_NE(line.find(names[2]), std::string::npos) << line;
  EXPECT_NE(line.find("host key verification failed"), std::string::npos) << line;
}

}  // namespace
}  // namespace bundle
