// The handler behind `support-bundler create`: the settings store over the
// command's flags, the environment and the configuration file; the checks;
// the password prompts; the run log; then the collection run.
//
//   bundle::Environment env = bundle::Environment::FromProcess();
//   auto flags = std::make_shared<bundle::CreateFlags>();     // the command line binds these
//   bundle::AddCreateFlags(c->Flags(), flags.get(), env);
//   c->run = [env](cli::Command& cmd, const cli::Args&) {
//     return bundle::HandleCreate(cmd.Flags(), bundle::NewDefaultBundleDeps, {.env = env});
//   };
//
// Bad input is one returned error (the command line prints "Error: ..." and
// exits 1). A path that cannot be examined and a failed prompt print one
// dated line and end the process with status 1.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "bundle/cmd/settings_store.h"
#include "bundle/collect/run.h"
#include "cli/cli.h"

namespace bundle {

// The variables behind the flags of create.
struct CreateFlags {
  std::string KubeConfig, VqIP, User, ClusterNamespace, ClusterName, OutputDir, DomainName,
      KubectlCommands, AdditionalNsList, WindowsUserName, WindowsEventHoursAgo;
  bool CollectNodeStats = false, ControlPlaneNodeOnly = false;
  int BatchSize = 0;
  bool InsecureFlag = false, ProgressBar = false, Verbose = false, SkipCreateUser = false;
  std::string Password, WindowsPassword, CAFilePath, Channel;
  std::string ConfigFile;  // "config"
};

// The flags of create, bound to `b` (every flag also names its settings
// key); the kubeconfig's default is in the HOME of `env`.
void AddCreateFlags(cli::FlagSet& f, CreateFlags* b, const Environment& env);
// The file "config" in ".kube" of HOME (".kube/config" without HOME).
std::string DefaultKubeconfig(const Environment& env);

// Where the command reads answers and writes prompts and its own lines, the
// clock that dates those lines and names the run log, and the environment
// switches of the process, which become the settings record's.
struct CreateIO {
  int in_fd = 0;
  int prompt_fd = 2;
  int out_fd = 1;
  base::Clock* clock = &base::RealClock();
  Environment env;
};

// The run's bindings, made with the run's environment switches.
using DepsFactory = std::function<BundleDeps(const Environment&)>;

// Reads the configuration file named by "config" (flag, else
// SUPPORT_BUNDLER_CONFIG) into a store over `flags`, then RunCreate.
base::Error HandleCreate(const cli::FlagSet& flags, const DepsFactory& deps, const CreateIO& io = {});

// runCreate: settings record, checks, prompts, run log, verbose mode, run.
base::Error RunCreate(const SettingsStore& store, const DepsFactory& deps, const CreateIO& io = {});

// The settings record from the store.
base::Result<BundlerCfg> FillBundlerCfg(const SettingsStore& store);

// The text after the last "@" of the user name.
base::Result<std::string> VqAdminDomainName(const std::string& user);

// The run's bindings with the real SSH channel and supervisor clients: the
// user's own SSH client files, the in-cluster API server and the Windows
// guests' PowerShell as `env` gives them.
BundleDeps NewDefaultBundleDeps(const Environment& env);

}  // namespace bundle
