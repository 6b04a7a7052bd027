#include "bundle/environment.h"

#include "base/environment.h"
#include "base/file.h"

namespace bundle {

namespace {

constexpr base::EnvironmentVariable<Environment> kVariables[] = {
    {"SUPPORT_BUNDLER_HOME", &Environment::CollectorHome},
    {"POWERSHELL_LOCATION", &Environment::PowerShellLocation},
    {"KUBERNETES_SERVICE_HOST", &Environment::KubernetesServiceHost},
    {"KUBERNETES_SERVICE_PORT", &Environment::KubernetesServicePort},
    {"SKIP_COLLECT_WINDOWS_EVENT", &Environment::SkipCollectWindowsEvent},
    {"SKIP_WINDOWS_MEMORY_CHECK", &Environment::SkipWindowsMemoryCheck},
};

}  // namespace

Environment Environment::FromProcess() {
  Environment env = base::ReadEnvironment(kVariables);
  // The home folder by the rule every module follows: $HOME when set and not empty.
  if (auto home = base::HomeDir(); home.ok()) env.Home = *home;
  return env;
}

}  // namespace bundle
