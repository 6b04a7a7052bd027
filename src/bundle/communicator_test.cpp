#include "bundle/communicator.h"

#include <gtest/gtest.h>

#include "base/process.h"

namespace bundle {
namespace {

// What bash makes of a quoted word is the argument we meant.
TEST(EscapeTest, LinuxQuotingSurvivesBash) {
  for (std::string arg : {"plain", "it's", "'", "a b", "$(id) `x` \"q\" \\n", ""}) {
    std::string line = "printf %s '" + EscapePathForLinux(arg) + "'";
    auto r = base::Run({.program = "bash", .args = {"--noprofile", "--norc", "-c", line}});
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_EQ(r->out, arg) << line;
  }
}

TEST(EscapeTest, PowerShellDoublesBackslashesThenQuotes) {
  EXPECT_EQ(EscapeWindowsPathForPowerShell(R"(C:\Windows\Temp\it's)"),
            R"(C:\\Windows\\Temp\\it''s)");
  EXPECT_EQ(EscapeWindowsPathForPowerShell("plain"), "plain");
}

}  // namespace
}  // namespace bundle
