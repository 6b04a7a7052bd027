// The cluster commands end to end, as a new user runs them: the built
// executable against the supervisor emulator, the real kubectl reading what
// they write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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

// Demo content, settled before serving: shared by the tests that only read.
class DemoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sup_ = new Supervisor({"--demo", "--speed", "50ms"}); }
  static void TearDownTestSuite() {
    delete sup_;
    sup_ = nullptr;
  }
  static Supervisor* sup_;
};
Supervisor* DemoTest::sup_ = nullptr;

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

}  // namespace
}  // namespace clustertest
