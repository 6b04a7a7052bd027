#include "bundle/environment.h"

#include "base/environment.h"

namespace bundle {

namespace {

constexpr base::EnvironmentVariable<Environment> kVariables[] = {
    {"HOME", &Environment::Home},
    {"SUPPORT_BUNDLER_HOME", &Environment::CollectorHome},
    {"POWERSHELL_LOCATION", &Environment::PowerShellLocation},
    {"KUBERNETES_SERVICE_HOST", &Environment::KubernetesServiceHost},
    {"KUBERNETES_SERVICE_PORT", &Environment::KubernetesServicePort},
    {"SKIP_COLLECT_WINDOWS_EVENT", &Environment::SkipCollectWindowsEvent},
    {"SKIP_WINDOWS_MEMORY_CHECK", &Environment::SkipWindowsMemoryCheck},
};

}  // namespace

Environment Environment::FromProcess() { return base::ReadEnvironment(kVariables); }

}  // namespace bundle
