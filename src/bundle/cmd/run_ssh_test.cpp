// The collection run with the real node scripts over real OpenSSH servers on
// loopback (all on this machine, so one node at a time: they share the node
// user's home folder).
#include <gtest/gtest.h>

#include <chrono>

#include "base/file.h"
#include "base/process.h"
#include "base/strings.h"
#include "bundle/collect/run.h"
#include "bundle/collect/testing/tar_reader.h"
#include "bundle/log/runlog.h"
#include "bundle/ssh/ssh_communicator.h"
#include "bundle/ssh/testing/ssh_nodes.h"

namespace bundle {
namespace {

class FakeSupervisor : public Supervisor, public KubectlClientInterface {
 public:
  explicit FakeSupervisor(ClusterInfo i) : info(std::move(i)) {}
  base::Result<std::unique_ptr<KubectlClientInterface>> Connect(const SupervisorLogin&) override {
    return std::unique_ptr<KubectlClientInterface>(new FakeSupervisor(info));
  }
  base::Result<ClusterInfo> GetClusterInfo(const std::string&, const std::string&) override {
    return info;
  }
  base::Error IsConfigValid(const std::string&, const std::string&) override { return base::Error(); }
  ClusterInfo info;
};

class RunOverSSHTest : public testing::SSHNodesTest<3> {
 protected:
  void SetUp() override {
    testing::SSHNodesTest<3>::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto d = base::MkdirTemp("", "run-ssh");
    ASSERT_TRUE(d.ok());
    dir_ = *d;
    runlog::ResetForTest();
    ASSERT_FALSE(runlog::SetFilePath(dir_ + "/run.log"));
    files_ = {.known_hosts = dir_ + "/known_hosts", .ssh_config = nodes_->ssh_config()};
    info_.ClusterSshPassword = nodes_->password();
    info_.ClusterSshPrivateKey = nodes_->private_key();
    for (int i = 0; i < 3; ++i) {
      std::string id = "vm-" + std::to_string(i);
      info_.VmIdList.push_back(id);
      info_.VmHostNameMap[id] = (i == 0 ? "cp-" : "worker-") + std::to_string(i);
      info_.VmIPMap[id] = nodes_->servers()[i].address;
      info_.VmType[id] = kLinuxVM;
    }
    info_.ControlPlaneList = {"vm-0"};
    cfg_.ClusterName = "wc-1";
    cfg_.ClusterNamespace = "team-a";
    cfg_.OutputDir = dir_;
    cfg_.Channel = "ssh";
    cfg_.BatchSize = 1;
    cfg_.BundleFileName = "bundle.tar.gz";
  }
  void TearDown() override {
    (void)runlog::SetFilePath("");
    if (!dir_.empty()) (void)base::RemoveAll(dir_);
  }
  BundleDeps Deps() {
    BundleDeps d = NewBundleDepsWith(
        [this](NodeOS os, const SSHTarget& t) { return NewSSHCommunicator(os, t, files_); });
    d.supervisor = std::make_shared<FakeSupervisor>(info_);
    return d;
  }
  static std::vector<std::string> List(const std::string& archive) {
    return testing::ArchiveEntries(archive);
  }

  std::string dir_;
  SSHClientFiles files_;
  ClusterInfo info_;
  BundlerCfg cfg_;
};

TEST_F(RunOverSSHTest, ControlPlaneAndTwoWorkersEndToEnd) {
  auto t0 = std::chrono::steady_clock::now();
  base::Error e = CreateSupportBundle(Deps(), cfg_);
  ASSERT_FALSE(e) << e.Message();
  std::string archive = dir_ + "/bundle.tar.gz";
  EXPECT_EQ(List(archive), (std::vector<std::string>{"cp-0.tar.gz", "kubectl-output.tar.gz",
                                                     "tools-output.tar.gz", "worker-1.tar.gz",
                                                     "worker-2.tar.gz"}));
  ASSERT_FALSE(base::Mkdir(dir_ + "/x", 0700));
  auto x = base::Run({.program = "tar", .args = {"-xzf", archive, "-C", dir_ + "/x"}});
  ASSERT_EQ(x->exit_code, 0);
  // Each node archive holds the node's diagnostics and logs under its host-name folder.
  std::vector<std::string> node = List(dir_ + "/x/worker-1.tar.gz");
  auto has = [&](const std::vector<std::string>& v, std::string_view suffix) {
    return std::any_of(v.begin(), v.end(), [&](const std::string& s) { return base::HasSuffix(s, suffix); });
  };
  EXPECT_TRUE(has(node, "/df-h.out")) << base::Join(node, " ");
  EXPECT_TRUE(has(node, "/crictl-ps.out"));
  EXPECT_TRUE(has(List(dir_ + "/x/kubectl-output.tar.gz"), "kube-system-objects.out"));
  std::vector<std::string> tools = List(dir_ + "/x/tools-output.tar.gz");
  EXPECT_TRUE(has(tools, "etcd_status.log") || has(tools, "member_list.log")) << base::Join(tools, " ");
  // The node user's home keeps nothing of the run; no script folder is left in /tmp.
  for (const char* f : {"support-bundle.tar.gz", "kubectl-objects.tar.gz", "tool-logs.tar.gz"}) {
    EXPECT_FALSE(base::Exists(std::string("/home/halvex-system-user/") + f)) << f;
  }
  auto tmp = base::ReadDir("/tmp");
  ASSERT_TRUE(tmp.ok());
  for (const auto& n : *tmp) EXPECT_FALSE(base::HasPrefix(n, "jov-support-bundler-")) << n;
  // The node password never shows in the run log.
  auto log = base::ReadFile(dir_ + "/run.log");
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(log->find(nodes_->password()), std::string::npos);
  EXPECT_NE(log->find("Finished successfully for cluster=wc-1"), std::string::npos);
  std::printf("run of 3 nodes: %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

TEST_F(RunOverSSHTest, UnreachableNodeAndChangedHostKeyAreNamed) {
  cfg_.BatchSize = 3;  // only the control plane runs its scripts
  info_.VmIPMap["vm-1"] = "127.0.0.250";  // nothing listens there
  const testing::SSHNode& w2 = nodes_->servers()[2];
  ASSERT_FALSE(base::WriteFile(
      files_.known_hosts,
      base::Sprintf("[%s]:%d ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIJ0c8Sb1Yq7nQ4lY1uVnYkq4K3qB2eC7vV5Yq7nQ4lY1\n",
                    w2.address, w2.port),
      0600));
  base::Error e = CreateSupportBundle(Deps(), cfg_);
  ASSERT_FALSE(e) << e.Message();  // the control plane was collected
  auto log = base::ReadFile(dir_ + "/run.log");
  ASSERT_TRUE(log.ok());
  std::string nodes_line = log->substr(log->find("Nodes not collected: "));
  nodes_line = nodes_line.substr(0, nodes_line.find('\n'));
  EXPECT_NE(nodes_line.find("vm-1 (worker-1): failed to create Linux SSH communicator"), std::string::npos)
      << nodes_line;
  EXPECT_NE(nodes_line.find("vm-2 (worker-2): failed to create Linux SSH communicator"), std::string::npos)
      << nodes_line;
  EXPECT_EQ(List(dir_ + "/bundle.tar.gz"),
            (std::vector<std::string>{"cp-0.tar.gz", "kubectl-output.tar.gz", "tools-output.tar.gz"}));

  // With the control plane unreachable too, nothing was collected: a short failure that says
  // where the run log is, which names every node in a line of its own.
  info_.VmIPMap["vm-0"] = "127.0.0.251";
  e = CreateSupportBundle(Deps(), cfg_);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "no support bundle was written: no node archive was collected (3 nodes failed); the "
                         "cluster-wide information could not be collected from any control plane node (1 node "
                         "failed); each failure is in the run log " + dir_ + "/run.log");
  log = base::ReadFile(dir_ + "/run.log");
  ASSERT_TRUE(log.ok());
  for (const char* n : {"vm-0 (cp-0)", "vm-1 (worker-1)", "vm-2 (worker-2)"}) {
    EXPECT_EQ(base::Split(*log, std::string("Node ") + n + " was not collected: failed to create Linux SSH "
                                "communicator").size(), 2u) << n;
  }
  EXPECT_EQ(log->find(nodes_->password()), std::string::npos);
}

}  // namespace
}  // namespace bundle
