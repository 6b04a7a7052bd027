#include "bundle/environment.h"

#include <cstdlib>

namespace bundle {

namespace {

struct Variable {
  const char* name;
  std::optional<std::string> Environment::*field;
};

constexpr Variable kVariables[] = {
    {"HOME", &Environment::Home},
    {"SUPPORT_BUNDLER_HOME", &Environment::CollectorHome},
    {"POWERSHELL_LOCATION", &Environment::PowerShellLocation},
    {"KUBERNETES_SERVICE_HOST", &Environment::KubernetesServiceHost},
    {"KUBERNETES_SERVICE_PORT", &Environment::KubernetesServicePort},
    {"SKIP_COLLECT_WINDOWS_EVENT", &Environment::SkipCollectWindowsEvent},
    {"SKIP_WINDOWS_MEMORY_CHECK", &Environment::SkipWindowsMemoryCheck},
};

}  // namespace

Environment Environment::FromProcess() {
  Environment e;
  for (const Variable& v : kVariables) {
    if (const char* value = std::getenv(v.name)) e.*v.field = value;
  }
  return e;
}

}  // namespace bundle
