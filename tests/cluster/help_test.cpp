// Help of every command against reviewed golden files.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runner.h"

namespace clustertest {
namespace {

// Runs the cluster command line for its help and compares the text byte for byte with stored
// files. A command path such as "node-pool list" serves twice: Split turns it into arguments and
// FileName into the name of its golden file. CheckGolden can rewrite a file, while the tests that
// call ReadFile on a GoldenPath only read. An update run therefore needs EveryCommandWithHelpFlag
// to write first, since the later tests compare with its files. The empty path stands for the root
// command.
const char* const kCommands[] = {
    "",
    "create",
    "list",
    "delete",
    "upgrade",
    "scale",
    "machinehealthcheck",
    "machinehealthcheck control-plane",
    "machinehealthcheck control-plane get",
    "machinehealthcheck control-plane set",
    "machinehealthcheck control-plane delete",
    "machinehealthcheck node",
    "machinehealthcheck node get",
    "machinehealthcheck node set",
    "machinehealthcheck node delete",
    "kubeconfig",
    "kubeconfig get",
    "support-bundler",
    "support-bundler create",
    "get",
    "available-upgrades",
    "available-upgrades get",
    "node-pool",
    "node-pool list",
    "node-pool set",
    "node-pool delete",
    "register-qela-jwt-authenticator",
};

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  // Runs of spaces give no empty words, and an empty string gives no words at all, so the root
  // command runs without arguments.
  while (i < s.size()) {
    size_t j = s.find(' ', i);
    // The last word ends at the end of the string. For "kubeconfig get", i goes from 0 to 11 and
    // then to 15, past the size of 14, which stops the loop.
    if (j == std::string::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string GoldenPath(const std::string& name) {
  // Without the variable the path is relative, so the tests must then run from the source root.
  const char* src = std::getenv("QEL_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/cluster/testdata/help/" + name + ".txt";
}

void CheckGolden(const std::string& name, const std::string& got) {
  const std::string path = GoldenPath(name);
  // In update mode the file is written before it is read back, so the comparison below then checks
  // only that round trip.
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) WriteFile(path, got);
  EXPECT_EQ(got, ReadFile(path)) << "golden " << path;
}

std::string FileName(const std::string& path) {
  std::string n = "cluster";
  // Only spaces become underscores and hyphens stay: "node-pool list" gives
  // "cluster_node-pool_list", and the empty path gives "cluster".
  for (const auto& w : Split(path)) n += "_" + w;
  return n;
}

// HOME is fixed because it shows up in the help as part of a default path; the real one would make
// the golden files differ between machines.
const std::map<std::string, std::string> kEnv = {{"HOME", "/home/qel-user"}, {"PATH", "/usr/bin:/bin"}};

TEST(HelpTest, EveryCommandWithHelpFlag) {
  for (const char* c : kCommands) {
    auto args = Split(c);
    args.push_back("--help");
    Outcome o = RunCluster(args, kEnv);
    EXPECT_EQ(o.status, 0) << c;
    EXPECT_EQ(o.err, "") << c;
    CheckGolden(FileName(c), o.out);
  }
}

TEST(HelpTest, GroupsPrintTheirHelpAndSucceed) {
  for (const char* c : {"", "machinehealthcheck", "machinehealthcheck control-plane",
                        "machinehealthcheck node", "kubeconfig", "support-bundler",
                        "available-upgrades", "node-pool"}) {
    // No help flag is passed here, yet the output must equal the golden file written for the same
    // path with --help.
    Outcome o = RunCluster(Split(c), kEnv);
    EXPECT_EQ(o.status, 0) << c;
    EXPECT_EQ(o.out, ReadFile(GoldenPath(FileName(c)))) << c;
  }
  // Aliases reach the same commands.
  EXPECT_EQ(RunCluster({"mhc"}, kEnv).out, ReadFile(GoldenPath("cluster_machinehealthcheck")));
  EXPECT_EQ(RunCluster({"avup", "get", "-h"}, kEnv).out,
            ReadFile(GoldenPath("cluster_available-upgrades_get")));
  EXPECT_EQ(RunCluster({"help", "create"}, kEnv).out, ReadFile(GoldenPath("cluster_create")));
}

TEST(HelpTest, HiddenCommandsAndFlagsStayOutOfHelp) {
  std::string out = RunCluster({"--help"}, kEnv).out;
  size_t from = out.find("Available Commands:\n");
  // The search is limited to the command list, since words such as "version" may properly occur
  // elsewhere in the help.
  std::string root = out.substr(from, out.find("\nFlags:") - from);
  for (const char* hidden : {"info", "describe", "version", "post-install", "generate-docs",
                             "lint", "completion", "help "}) {
    // The two leading spaces tie the match to an indented entry, and the trailing space in "help "
    // keeps longer words from matching.
    EXPECT_EQ(root.find(std::string("  ") + hidden), std::string::npos) << hidden;
  }
  std::string create = RunCluster({"create", "--help"}, kEnv).out;
  EXPECT_EQ(create.find("--namespace"), std::string::npos);
  EXPECT_EQ(create.find("--timeout"), std::string::npos);
  // Hidden commands still answer --help.
  Outcome o = RunCluster({"info", "--help"}, kEnv);
  EXPECT_EQ(o.status, 0);
  // The usage line shows that the command printed its own help and not that of the root.
  EXPECT_NE(o.out.find("qel cluster info [flags]"), std::string::npos);
}

TEST(HelpTest, CollectorKubeconfigDefaultFollowsHome) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/qel-user/", "/home/qel-user/.kube/config"},
      {"/", "/.kube/config"},
      {"", ".kube/config"},
  };
  // A trailing slash in HOME must not be doubled, and an empty HOME gives a relative path, not one
  // under "/".
  for (const auto& [home, want] : cases) {
    auto env = kEnv;
    env["HOME"] = home;
    Outcome o = RunCluster({"support-bundler", "create", "--help"}, env);
    EXPECT_NE(o.out.find("Absolute path to the kubeconfig (default \"" + want + "\")\n"),
              std::string::npos)
        << home << "\n" << o.out;
  }
}

TEST(HelpTest, InvocationContext) {
  struct Case {
    std::string name;
    std::string group, command, mapped;
    std::string path;
  };
  // The name is also the golden file's name, here without the "cluster_" prefix. Empty fields are
  // still set in the environment, as empty strings.
  const Case cases[] = {
      {"mapped_kc_kubeconfig_get", "", "kc", "kubeconfig", "kubeconfig get"},
      {"mapped_kc_kubeconfig", "", "kc", "kubeconfig", "kubeconfig"},
      {"mapped_run_wc_root", "run", "wc", "", ""},
      {"mapped_missing_path", "", "kc", "no-such-group", "kubeconfig get"},
      {"invoked_unmapped_root", "run", "cluster", "", ""},
  };
  for (const auto& c : cases) {
    auto env = kEnv;
    env["QEL_CLI_INVOKED_GROUP"] = c.group;
    env["QEL_CLI_INVOKED_COMMAND"] = c.command;
    env["QEL_CLI_COMMAND_MAPPED_FROM"] = c.mapped;
    auto args = Split(c.path);
    args.push_back("--help");
    Outcome o = RunCluster(args, env);
    EXPECT_EQ(o.status, 0) << c.name;
    CheckGolden(c.name, o.out);
  }
  // Without group and command there is no context, whatever the mapping says.
  auto env = kEnv;
  env["QEL_CLI_COMMAND_MAPPED_FROM"] = "kubeconfig";
  EXPECT_EQ(RunCluster({"kubeconfig", "get", "--help"}, env).out,
            ReadFile(GoldenPath("cluster_kubeconfig_get")));
}

TEST(HelpTest, BoldSectionTitlesOnlyOnATerminal) {
  auto env = kEnv;
  // kEnv holds no TERM, so the terminal type has to be added for the bold titles.
  env["TERM"] = "xterm";
  Outcome tty = RunInTerminal({"--help"}, env);
  EXPECT_EQ(tty.status, 0);
  for (const char* title : {"Usage:", "Aliases:", "Available Commands:", "Flags:"})
    EXPECT_NE(tty.out.find(std::string("\x1b[1m") + title + "\x1b[0m\n"), std::string::npos) << title;
  // Without the escapes the text is the plain golden.
  std::string plain;
  for (size_t i = 0; i < tty.out.size(); ++i) {
    if (tty.out.compare(i, 4, "\x1b[1m") == 0 || tty.out.compare(i, 4, "\x1b[0m") == 0) {
      // Both escapes are four bytes long: three are skipped here and the fourth by the loop's own
      // increment. Other escapes stay in the text and make the comparison fail.
      i += 3;
      continue;
    }
    plain += tty.out[i];
  }
  EXPECT_EQ(plain, ReadFile(GoldenPath("cluster")));
  // Colour switched off on the terminal.
  for (const auto& [k, v] : std::map<std::string, std::string>{
           {"NO_COLOR", "1"}, {"QEL_CLI_NO_COLOR", "yes"}, {"TERM", "DuMb"}}) {
    // Each round starts again from the xterm environment, so one variable alone must switch the
    // bold off. The TERM entry replaces "xterm", and its mixed case shows that letter case does
    // not matter.
    auto e = env;
    e[k] = v;
    Outcome o = RunInTerminal({"--help"}, e);
    EXPECT_EQ(o.out, ReadFile(GoldenPath("cluster"))) << k;
  }
}

}  // namespace
}  // namespace clustertest
