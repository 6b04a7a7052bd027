// The collector's settings record and the node-channel credentials of a run.
//
// BundlerCfg is filled once per run from the settings store (flags,
// SUPPORT_BUNDLER_ environment variables, the configuration file, defaults)
// and passed by value to every step, with the other environment switches of
// the process (Env).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/time.h"
#include "bundle/environment.h"

namespace bundle {

inline constexpr std::string_view kChannelGuestOps = "guestops";
inline constexpr std::string_view kChannelSSH = "ssh";
// The node user of Linux nodes, and its home folder where the scripts leave
// their archives.
inline constexpr std::string_view kNodeUser = "halvex-system-user";
inline constexpr std::string_view kNodeHome = "/home/halvex-system-user";

struct BundlerCfg {
  std::string ClusterName;           // "cluster"
  std::string ClusterNamespace;      // "namespace"
  std::string KubeConfig;            // "kubeconfig"
  std::string VqIP;                  // "vq"
  std::string User;                  // "user"
  std::string Password;              // "password"
  std::string DomainName;            // "domain-name"
  std::string KubectlCommands;       // "resource-types"
  std::string AdditionalNsList;      // "log-ns"
  bool CollectNodeStats = false;     // "node-stats"
  bool ControlPlaneNodeOnly = false; // "controlplane-node-only"
  int BatchSize = 5;                 // "batch-size"
  bool InsecureFlag = false;         // "insecure"
  std::string OutputDir;             // "output"
  std::string WindowsUserName;       // "windows-admin-username"
  std::string WindowsPassword;       // "windows-admin-password"
  std::string WindowsEventHoursAgo;  // "windows-event-hours-ago"
  // The configuration file's key of this name, in any case; read by nothing
  // (the Windows collector takes SKIP_COLLECT_WINDOWS_EVENT of Env).
  bool SkipCollectWindowsEvent = false;
  bool Verbose = false;              // "verbose"
  bool SkipCreateUser = false;       // "skip-create-user"
  std::string CAFilePath;            // "ca-certificate"
  std::string BundleFileName;        // "bundle-file-name"
  bool InCluster = false;            // "in-cluster"
  std::string Channel;               // "channel"
  Environment Env;                   // read once, when the command is built
  // When the command started: the TIME in the run log's and the archive's
  // names, taken once so that both carry the same; unset, the run's clock
  // at its start.
  std::optional<base::Time> Started;
};

// Guest name-and-password credentials of the management API.
struct VMAuth {
  std::string Username;
  std::string Password;
};

struct GuestOpsAuth {
  VMAuth Auth;
  std::string VmID;
};

struct SSHAuth {
  int Port = 0;  // 0: the communicator's default (22)
  std::string Username;
  std::string PrivateKey;
  std::string Password;
};

// The credentials of the node channel for a run.
struct AuthConfig {
  std::string Type;  // "guestops" or "ssh"
  std::shared_ptr<GuestOpsAuth> GuestOps;
  std::shared_ptr<SSHAuth> SSH;

  const VMAuth* GetGuestOpsAuth() const {
    return Type == kChannelGuestOps && GuestOps ? &GuestOps->Auth : nullptr;
  }
  const SSHAuth* GetSSHAuth() const { return Type == kChannelSSH && SSH ? SSH.get() : nullptr; }
};

inline AuthConfig NewGuestOpsAuthConfig(VMAuth auth) {
  return AuthConfig{std::string(kChannelGuestOps),
                    std::make_shared<GuestOpsAuth>(GuestOpsAuth{std::move(auth), ""}), nullptr};
}

inline AuthConfig NewSSHAuthConfig(std::string user, std::string private_key, std::string password) {
  return AuthConfig{std::string(kChannelSSH), nullptr,
                    std::make_shared<SSHAuth>(SSHAuth{0, std::move(user), std::move(private_key),
                                                      std::move(password)})};
}

// A login to the management server.
struct ServerLogin {
  std::string address;  // host or host:port
  std::string user;     // with its domain
  std::string password;
  bool insecure = false;
  std::string ca_files;
};

// What the temporary user's set-up and removal need of the settings: the
// operator's login and the single-sign-on domain the user is made in.
struct UserAccountOptions {
  ServerLogin admin;
  std::string domain;
};

inline UserAccountOptions UserAccountOptionsOf(const BundlerCfg& cfg) {
  return {ServerLogin{cfg.VqIP, cfg.User, cfg.Password, cfg.InsecureFlag, cfg.CAFilePath}, cfg.DomainName};
}

// The run's channel: "guestops" when none is set.
inline std::string ChannelOf(const BundlerCfg& cfg) {
  return cfg.Channel.empty() ? std::string(kChannelGuestOps) : cfg.Channel;
}

}  // namespace bundle
