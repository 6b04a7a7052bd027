// The commands as a careless or hostile user runs them, against the
// supervisor emulator: lost output, names that would change the request's
// path, files that are not cluster files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  static void SetUpTestSuite() { sup_ = new Supervisor({"--demo", "--speed", "50ms"}); }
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

}  // namespace
}  // namespace clustertest
