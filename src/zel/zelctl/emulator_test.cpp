// The facade's read side against the emulated supervisor
// (tests/fakes/supervisor --demo), through the real cluster client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "auth/cluster_info.h"
#include "base/file.h"
#include "kube/kubeconfig.h"
#include "log/log.h"
#include "tree/tree.h"
#include "zel/client/testing/test_env.h"
#include "zel/zelctl/zelctl.h"

namespace zelctl {
namespace {

using client::testing::ScopedEnv;
using client::testing::TempDir;

class DemoSupervisor {
 public:
  ~DemoSupervisor() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  base::Error Start(const std::string& dir) {
    const char* src = std::getenv("QEL_SOURCE_DIR");
    std::string program = std::string(src ? src : ".") + "/tests/fakes/supervisor";
    kubeconfig_ = dir + "/supervisor.yaml";
    pid_ = fork();
    if (pid_ < 0) return base::Error("fork failed");
    if (pid_ == 0) {
      std::string log = dir + "/emulator.log";
      if (FILE* f = std::fopen(log.c_str(), "w")) {
        dup2(fileno(f), STDOUT_FILENO);
        dup2(fileno(f), STDERR_FILENO);
      }
      execl(program.c_str(), program.c_str(), "--kubeconfig", kubeconfig_.c_str(), "--demo", "--speed", "20ms",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 600; ++i) {
      if (base::Exists(kubeconfig_)) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return base::Error("the emulator did not write its kubeconfig");
  }
  const std::string& kubeconfig() const { return kubeconfig_; }

 private:
  pid_t pid_ = -1;
  std::string kubeconfig_;
};

TEST(EmulatorTest, ListCredentialsAndAbsentCluster) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path);
  std::string userKubeconfig = base::JoinPath(dir.path, "user-config");
  ScopedEnv kc("KUBECONFIG", userKubeconfig);
  DemoSupervisor sup;
  ASSERT_FALSE(sup.Start(dir.path));
  auto zc = New(sup.kubeconfig(), "", base::JoinPath(dir.path, "zel"), "", true, 0, nullptr, nullptr, "");
  ASSERT_TRUE(zc.ok()) << zc.error().Message();

  auto all = (*zc)->GetClusters({"", "", true});
  ASSERT_TRUE(all.ok()) << all.error().Message();
  std::vector<std::string> names;
  for (const auto& r : *all) names.push_back(r.Namespace + "/" + r.Name + " " + r.Status);
  EXPECT_NE(std::find(names.begin(), names.end(), "team-a/prod-1 running"), names.end()) << ::testing::PrintToString(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "team-b/web running"), names.end());
  for (const auto& r : *all) {
    if (r.Name == "prod-1") {
      EXPECT_EQ(r.ControlPlaneCount, "3/3");
      EXPECT_EQ(r.WorkerCount, "3/3");
    }
  }

  ASSERT_FALSE(base::WriteFile(userKubeconfig, R"(current-context: mine
clusters:
- name: mine
  cluster: {server: "https://mine:6443"}
contexts:
- name: mine
  context: {cluster: mine}
)",
                               0600));
  ASSERT_FALSE((*zc)->GetCredentials({"prod-1", "team-a", ""}));
  auto merged = kube::LoadFile(userKubeconfig);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->CurrentContext(), "mine");
  EXPECT_EQ(merged->ClusterNames().size(), 2u);

  auto absent = (*zc)->DescribeCluster({"nope", "team-a", "", false, false, false});
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent->Objs, nullptr);
  ASSERT_FALSE((*zc)->DeleteCluster({"nope", "team-a", true}));
  logging::QuietMode(false);
}

}  // namespace
}  // namespace zelctl
