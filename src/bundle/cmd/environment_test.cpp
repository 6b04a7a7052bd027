// What each environment switch of the collector does, unset, empty and set,
// taken from the run's settings record.
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "base/file.h"
#include "base/strings.h"
#include "bundle/cmd/create.h"
#include "bundle/collect/collector.h"
#include "bundle/collect/run.h"
#include "bundle/collect/testing/fake_node.h"
#include "bundle/guestops/guestops.h"
#include "bundle/kubeclient/kubeclient.h"
#include "bundle/log/runlog.h"
#include "bundle/ssh/ssh_communicator.h"
#include "tarn25/debug/debug.h"

namespace bundle {
namespace {

// The account's home folder, as the password database has it.
std::string AccountHome() {
  struct passwd* pw = getpwuid(getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
}

class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = base::MkdirTemp("", "environment");
    ASSERT_TRUE(d.ok());
    dir_ = *d;
    ASSERT_FALSE(base::WriteFile(dir_ + "/token", "t0ken-from-the-pod", 0600));
    runlog::ResetForTest();
    null_ = open("/dev/null", O_WRONLY);
    runlog::SetConsoleForTest(null_, false);
  }
  void TearDown() override {
    runlog::SetConsoleForTest(-1, false);
    runlog::ResetForTest();
    if (null_ >= 0) close(null_);
    (void)base::RemoveAll(dir_);
  }
  // The in-cluster API server, or why there is none.
  std::string InClusterServer(const Environment& env) const {
    auto rc = InClusterConfig(env, dir_);
    return rc.ok() ? rc->host : rc.error().Message();
  }
  // What a Windows node over guest operations is asked to run.
  static std::vector<std::string> WindowsCalls(const Environment& env) {
    auto node = std::make_shared<testing::FakeNodeState>();
    node->protocol = "guestops";
    BundlerCfg cfg;
    cfg.WindowsEventHoursAgo = "12";
    cfg.Env = env;
    auto c = NewWindowsCollector(std::make_unique<testing::FakeNode>(node), "vm-7", nullptr, "win-1", cfg);
    c->CollectLogs(Context{});
    return node->calls;
  }
  static std::string OSScriptLine(const Environment& env) {
    for (const std::string& call : WindowsCalls(env)) {
      if (base::Contains(call, "jov-get-os-cmds")) return call;
    }
    return "not run";
  }
  static std::string HomeOrWhyNot(const Environment& env) {
    auto home = CollectorHome(env);
    return home.ok() ? *home : home.error().Message();
  }
  static constexpr const char* kNoHome =
      "no collector home folder: $HOME is not defined (SUPPORT_BUNDLER_HOME names one)";
  static std::string MemoryCheck(const Environment& env) {
    for (const std::string& call : WindowsCalls(env)) {
      if (base::Contains(call, "memory_usage.out")) return "checked";
    }
    return "not checked";
  }

  std::string dir_;
  int null_ = -1;
};

TEST_F(EnvironmentTest, EachSwitchUnsetEmptyAndSet) {
  const std::string ps(kPowerShell);
  const std::string missing =
      "failed to get in-cluster configuration: unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST "
      "and KUBERNETES_SERVICE_PORT must be defined";
  struct Case {
    const char* what;
    std::optional<std::string> Environment::*field;
    Environment others;  // the other variables
    std::function<std::string(const Environment&)> effect;
    std::string set;  // the variable's value when set
    std::string want_unset, want_empty, want_set;
  } cases[] = {
      {"HOME: the kubeconfig's default", &Environment::Home, {}, DefaultKubeconfig, "/home/someone/",
       ".kube/config", ".kube/config", "/home/someone/.kube/config"},
      {"HOME: the SSH client's files", &Environment::Home, {},
       [](const Environment& e) {
         SSHClientFiles f = UserSSHClientFiles(e);
         return f.known_hosts + " " + f.ssh_config;
       },
       "/home/someone", base::JoinPath(AccountHome(), ".ssh/known_hosts") + " " + base::JoinPath(AccountHome(), ".ssh/config"),
       base::JoinPath(AccountHome(), ".ssh/known_hosts") + " " + base::JoinPath(AccountHome(), ".ssh/config"),
       "/home/someone/.ssh/known_hosts /home/someone/.ssh/config"},
      // Never a folder relative to where the command runs.
      {"HOME: the collector home", &Environment::Home, {}, HomeOrWhyNot, "/home/someone", kNoHome, kNoHome,
       "/home/someone/.jsb"},
      {"SUPPORT_BUNDLER_HOME", &Environment::CollectorHome, {.Home = "/home/someone"}, HomeOrWhyNot,
       "/srv/bundler", "/home/someone/.jsb", "/home/someone/.jsb", "/srv/bundler"},
      {"SUPPORT_BUNDLER_HOME without HOME", &Environment::CollectorHome, {}, HomeOrWhyNot, "/srv/bundler",
       kNoHome, kNoHome, "/srv/bundler"},
      {"POWERSHELL_LOCATION", &Environment::PowerShellLocation, {}, guestops::GetPowerShellLocation,
       "D:\\tools\\pwsh.exe", ps, ps, "D:\\tools\\pwsh.exe"},
      {"KUBERNETES_SERVICE_HOST", &Environment::KubernetesServiceHost, {.KubernetesServicePort = "6443"},
       [this](const Environment& e) { return InClusterServer(e); }, "fd00::1", missing, missing,
       "https://[fd00::1]:6443"},
      {"KUBERNETES_SERVICE_PORT", &Environment::KubernetesServicePort, {.KubernetesServiceHost = "10.96.0.1"},
       [this](const Environment& e) { return InClusterServer(e); }, "443", missing, missing,
       "https://10.96.0.1:443"},
      // Any text switches it on, "false" too.
      {"SKIP_COLLECT_WINDOWS_EVENT", &Environment::SkipCollectWindowsEvent, {}, OSScriptLine, "false",
       "exec " + ps + " jov-get-os-cmds.ps1 -HoursAgo '12'", "exec " + ps + " jov-get-os-cmds.ps1 -HoursAgo '12'",
       "exec " + ps + " jov-get-os-cmds.ps1 -HoursAgo '12' -SkipCollectWindowEvent $true"},
      {"SKIP_WINDOWS_MEMORY_CHECK", &Environment::SkipWindowsMemoryCheck, {}, MemoryCheck, "0", "checked",
       "checked", "not checked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Environment env = c.others;
    EXPECT_EQ(c.effect(env), c.want_unset) << "unset";
    env.*c.field = "";
    EXPECT_EQ(c.effect(env), c.want_empty) << "empty";
    env.*c.field = c.set;
    EXPECT_EQ(c.effect(env), c.want_set) << "set";
  }
}

// The record given to the command is the run's: the kubeconfig flag's
// default and the settings record both come from it.
TEST_F(EnvironmentTest, TheCommandPassesItsRecordToTheRun) {
  cli::FlagSet flags;
  CreateFlags vars;
  Environment env{.Home = dir_, .CollectorHome = dir_ + "/traces", .SkipWindowsMemoryCheck = "1"};
  AddCreateFlags(flags, &vars, env);
  EXPECT_EQ(flags.Lookup("kubeconfig")->def_value, dir_ + "/.kube/config");
  ASSERT_FALSE(base::MkdirAll(dir_ + "/.kube", 0700));
  ASSERT_FALSE(base::WriteFile(dir_ + "/.kube/config", "apiVersion: v1\n", 0600));
  for (auto [name, value] : {std::pair{"cluster", "wc-1"}, {"namespace", "team-a"}, {"output", dir_.c_str()},
                             {"channel", "ssh"}, {"verbose", "true"}}) {
    cli::Flag* f = flags.Lookup(name);
    ASSERT_FALSE(f->Set(value));
    f->changed = true;
  }
  std::optional<Environment> given;
  base::Error e = HandleCreate(
      flags,
      [&](const Environment& run_env) {
        given = run_env;
        BundleDeps d = NewBundleDepsWith(nullptr);
        d.supervisor = nullptr;  // the run stops at the supervisor
        return d;
      },
      {.in_fd = -1, .prompt_fd = -1, .out_fd = -1, .env = env});
  EXPECT_EQ(e.Message(), "no Kubernetes client in this build");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->SkipWindowsMemoryCheck, "1");
  EXPECT_EQ(base::ReadDir(dir_ + "/traces").value_or(std::vector<std::string>{}).size(), 1u);  // verbose traces
  tarn25::debug::SetProvider(nullptr);
}

}  // namespace
}  // namespace bundle
