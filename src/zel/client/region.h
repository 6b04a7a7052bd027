// The supervisor context of an operation, and the kubeconfig the facade
// hands to the operations client.
#pragma once

#include <string>

namespace types {

// The supervisor kubeconfig path and context name.
struct ClusterKubeConfig {
  std::string File;
  std::string Context;
};

}  // namespace types

namespace region {

using DeploymentStatus = std::string;

struct RegionContext {
  std::string ClusterName;     // "name": the cluster entry the context points to
  std::string ContextName;     // "context": as configured, possibly empty
  std::string SourceFilePath;  // "file"
  DeploymentStatus Status;     // "status": always empty here
  bool IsCurrentContext = false;  // "isCurrentContext": always false here
};

}  // namespace region
