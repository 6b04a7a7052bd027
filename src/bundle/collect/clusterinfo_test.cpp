#include "bundle/collect/clusterinfo.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "bundle/collect/collector.h"
#include "bundle/collect/testing/fake_node.h"
#include "bundle/collect/testing/tar_reader.h"
#include "bundle/log/runlog.h"

namespace bundle {
namespace {

class ClusterInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetNodeScriptDirForTest("/tmp/cp-dir/");
    SetClusterChunkSizeForTest(10);
    sink_.bytes.clear();
    tar_ = std::make_unique<TarStream>(&sink_);
    node_ = std::make_shared<testing::FakeNodeState>();
    node_->on_exec = [this](testing::FakeNodeState& s, const std::string& cmd,
                            const std::vector<std::string>& a) {
      if (cmd != "/usr/bin/bash") return 0;
      const std::string home = "/home/halvex-system-user/";
      if (base::Contains(a[0], "jov-cp-k8s")) s.files[home + "kubectl-objects.tar.gz"] = objects_;
      if (base::Contains(a[0], "jov-cp-tools")) s.files[home + "tool-logs.tar.gz"] = tools_;
      return 2;  // a failing script is only a warning
    };
    ssh_ = [this](NodeOS os, const SSHTarget& t) -> base::Result<std::unique_ptr<NodeCommunicator>> {
      EXPECT_EQ(os, NodeOS::kLinux);
      EXPECT_EQ(t.host, "10.0.0.1");
      return std::unique_ptr<NodeCommunicator>(new testing::FakeNode(node_));
    };
  }
  void TearDown() override {
    SetNodeScriptDirForTest("");
    SetClusterChunkSizeForTest(0);
  }
  base::Error Collect(const std::string& ip = "10.0.0.1") {
    ClusterInfoRequest req{.vm_id = "vm-0", .host_name = "cp-0", .ip = ip, .auth = auth_, .output_dir = "/out",
                           .kubectl_commands = "pv,pvc", .ns_list = "team-a"};
    return CollectK8sClusterInfo(Context{}, tar_.get(), req, NodeChannels{.ssh = ssh_, .guest = nullptr});
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& e : testing::ReadTar(sink_.bytes)) out.push_back(e.name + ":" + std::to_string(e.data.size()));
    return out;
  }

  std::shared_ptr<testing::FakeNodeState> node_;
  SSHCommunicatorFactory ssh_;
  AuthConfig auth_ = NewSSHAuthConfig("halvex-system-user", "KEY", "pw");
  testing::MemorySink sink_;
  std::unique_ptr<TarStream> tar_;
  std::string objects_ = std::string(25, 'o'), tools_ = std::string(10, 't');
};

TEST_F(ClusterInfoTest, RunsBothScriptsAndFetchesTheirArchivesInChunks) {
  ASSERT_FALSE(Collect());
  EXPECT_EQ(Names(), (std::vector<std::string>{"kubectl-output.tar.gz.FRAG-1:10", "kubectl-output.tar.gz.FRAG-2:10",
                                               "kubectl-output.tar.gz.FRAG-3:5", "tools-output.tar.gz.FRAG-1:10"}));
  // What ran, what was uploaded, and that the node keeps nothing of the step.
  std::vector<std::string> want_calls = {
      "exec /usr/bin/mkdir -m 0700 /tmp/cp-dir",
      "upload /tmp/cp-dir/jov-cp-k8s-cmds.sh 644",
      "upload /tmp/cp-dir/jov-cp-tools-cmds.sh 644",
      "exec /usr/bin/bash /tmp/cp-dir/jov-cp-k8s-cmds.sh",
      "exec /usr/bin/bash /tmp/cp-dir/jov-cp-tools-cmds.sh",
      "rm /tmp/cp-dir/jov-cp-k8s-cmds.sh /tmp/cp-dir/jov-cp-tools-cmds.sh",
      "exec /usr/bin/rmdir /tmp/cp-dir",
      "download /home/halvex-system-user/kubectl-objects.tar.gz",
      "rm /home/halvex-system-user/kubectl-objects.tar.gz",
      "download /home/halvex-system-user/tool-logs.tar.gz",
      "rm /home/halvex-system-user/tool-logs.tar.gz",
      "close"};
  EXPECT_EQ(node_->calls, want_calls);
  EXPECT_TRUE(node_->files.empty());
  EXPECT_TRUE(node_->dirs.empty());
}

TEST_F(ClusterInfoTest, AddsTheSettingsToTheScript) {
  // The uploaded script (removed since) carried the additions: read it from the upload itself.
  std::shared_ptr<testing::FakeNodeState> seen = std::make_shared<testing::FakeNodeState>();
  seen->on_exec = [](testing::FakeNodeState& s, const std::string& cmd, const std::vector<std::string>& a) {
    if (cmd == "/usr/bin/bash" && base::Contains(a[0], "k8s")) s.files["copy"] = s.files[a[0]];
    return 0;
  };
  node_ = seen;
  (void)Collect();
  const std::string& script = seen->files["copy"];
  EXPECT_NE(script.find("\"pdb\" 'pv' 'pvc')"), std::string::npos);
  EXPECT_NE(script.find("\"halvex-system-zel\" 'team-a')"), std::string::npos);
}

// A result that cannot be fetched is logged and stays on the node; the step
// still succeeds, so the run asks no further control-plane node.
TEST_F(ClusterInfoTest, AFailedFetchIsLoggedAndNeverFailsTheStep) {
  const std::string home = "/home/halvex-system-user/";
  const std::string kubectl_failed = "Error while downloading kubectl output tar from vm-0: downloaded file " + home +
                                     "kubectl-objects.tar.gz has size 0 (continuing with best effort)";
  const std::string tools_failed = "Error while downloading tools output tar from vm-0: downloaded file " + home +
                                   "tool-logs.tar.gz has size 0 (continuing with best effort)";
  struct Case {
    std::string objects, tools;
    std::vector<std::string> entries;
    std::vector<std::string> left;    // on the node afterwards
    std::vector<std::string> logged;  // error lines of the run log
  } cases[] = {
      {"", std::string(10, 't'), {"tools-output.tar.gz.FRAG-1:10"}, {home + "kubectl-objects.tar.gz"}, {kubectl_failed}},
      {std::string(5, 'o'), "", {"kubectl-output.tar.gz:5"}, {home + "tool-logs.tar.gz"}, {tools_failed}},
      {"", "", {}, {home + "kubectl-objects.tar.gz", home + "tool-logs.tar.gz"}, {kubectl_failed, tools_failed}},
  };
  auto dir = base::MkdirTemp("", "clusterinfo");
  ASSERT_TRUE(dir.ok());
  for (const Case& c : cases) {
    SetUp();
    objects_ = c.objects;
    tools_ = c.tools;
    const std::string log = *dir + "/run.log";
    (void)base::RemoveAll(log);
    ASSERT_FALSE(runlog::SetFilePath(log));
    base::Error e = Collect();
    (void)runlog::SetFilePath("");
    EXPECT_FALSE(e) << e.Message();
    EXPECT_EQ(Names(), c.entries);
    std::vector<std::string> left;
    for (const auto& [path, _] : node_->files) left.push_back(path);
    EXPECT_EQ(left, c.left);
    std::vector<std::string> errors;
    const std::string text = *base::ReadFile(log);
    for (std::string_view line : base::Split(text, "\n")) {
      if (base::Contains(line, "level=error")) errors.emplace_back(line.substr(line.find("msg=")));
    }
    std::vector<std::string> want;
    for (const std::string& l : c.logged) want.push_back("msg=" + base::Quote(l));
    EXPECT_EQ(errors, want);
  }
  (void)base::RemoveAll(*dir);
}

TEST_F(ClusterInfoTest, NoCommunicatorFailsTheStep) {
  EXPECT_EQ(Collect("").Message(), "control plane IP is required for SSH protocol, but not found for VM vm-0");
  auth_ = AuthConfig{"ssh", nullptr, nullptr};
  EXPECT_EQ(Collect().Message(), "SSH authentication is required but not provided");
}

}  // namespace
}  // namespace bundle
