// The environment variables the collector reads besides its SUPPORT_BUNDLER_
// settings keys (those are the settings store's). They are read once, when
// the command is built, and travel in the run's settings record
// (BundlerCfg::Env), so each rule that uses one is given the record and a
// test sets the record instead of the process environment.
//
//   bundle::Environment env = bundle::Environment::FromProcess();
//   bool skip = bundle::Environment::Given(env.SkipWindowsMemoryCheck);
//   std::string ps = bundle::Environment::ValueOr(env.PowerShellLocation, kPowerShell);
//
// Every field holds the variable's text as it was (none: unset), but Home,
// which is base::HomeDir's answer (none when HOME is unset or empty). The
// collector treats an empty variable as an unset one everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bundle {

// The Windows PowerShell at its standard place; POWERSHELL_LOCATION names
// another for the guest-operations channel.
inline constexpr std::string_view kPowerShell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

struct Environment {
  std::optional<std::string> Home;                     // HOME, by base::HomeDir
  std::optional<std::string> CollectorHome;            // SUPPORT_BUNDLER_HOME
  std::optional<std::string> PowerShellLocation;       // POWERSHELL_LOCATION
  std::optional<std::string> KubernetesServiceHost;    // KUBERNETES_SERVICE_HOST
  std::optional<std::string> KubernetesServicePort;    // KUBERNETES_SERVICE_PORT
  std::optional<std::string> SkipCollectWindowsEvent;  // SKIP_COLLECT_WINDOWS_EVENT
  std::optional<std::string> SkipWindowsMemoryCheck;   // SKIP_WINDOWS_MEMORY_CHECK

  // The variables as they are now.
  static Environment FromProcess();

  // Whether the variable is set and not empty.
  static bool Given(const std::optional<std::string>& v) { return v && !v->empty(); }
  // The variable's text when given, else `fallback`.
  static std::string ValueOr(const std::optional<std::string>& v, std::string_view fallback) {
    return Given(v) ? *v : std::string(fallback);
  }
};

}  // namespace bundle
