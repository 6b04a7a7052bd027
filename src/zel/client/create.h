// Creation of a workload cluster from a ClusterClass-based manifest, and the
// waits that follow it until the cluster and its core packages are usable.
//
//   client::CreateClusterOptions o;
//   o.ClusterName = "wc-1";
//   o.TargetNamespace = "team-a";
//   o.IsInputFileClusterClassBased = true;
//   o.ClusterConfigFile = "wc-1.yaml";
//   auto [created, err] = zc->CreateCluster(o, /*waitForCluster=*/true);
//
// The manifest is applied as it is; nothing is undone when a later wait
// fails. While the waits run, the new cluster's admin credentials sit in a
// private file (0600, in a 0700 folder) that is removed on every exit,
// interruption included.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/result.h"
#include "clusterclient/client.h"
#include "json/value.h"
#include "zel/client/region.h"

namespace yamlprocessor {
class TemplateProcessor;
}

namespace client {

struct ClusterConfigOptions {
  types::ClusterKubeConfig Kubeconfig;
  std::string ProviderRepositorySource;
  std::string URLSource;
  std::string ConfigMapSource;
  std::string TargetNamespace;
  std::string ClusterName;
  std::string KubernetesVersion;
  int64_t ControlPlaneMachineCount = 0;
  int64_t WorkerMachineCount = 0;
  bool ListVariablesOnly = false;
  std::shared_ptr<yamlprocessor::TemplateProcessor> YamlProcessor;
};

struct NodeSizeOptions {
  std::string Size;
  std::string ControlPlaneSize;
  std::string WorkerSize;
};

struct CreateClusterOptions : ClusterConfigOptions {
  std::string OKRVersion;
  client::NodeSizeOptions NodeSizeOptions;
  std::string CniType;
  std::vector<std::string> ClusterOptionsEnableList;
  std::string PelloraControlPlaneEndpoint;
  bool SkipValidation = false;
  bool IsWindowsWorkloadCluster = false;
  std::string ClusterType;
  std::string Edition;
  bool IsInputFileClusterClassBased = false;
  std::string ClusterConfigFile;
};

// A package install to wait for: only its name and namespace matter.
struct PackageToWait {
  std::string Name;
  std::string Namespace;
  bool operator==(const PackageToWait&) const = default;
};

// The namespace of the core packages on a new cluster.
inline constexpr const char kCorePackagesNamespace[] = "halvex-system-zel";

base::Result<std::string> GetContentFromInputFile(const std::string& path);

// The cluster's ClusterBootstrap (run.orrin.halvex.com/v1alpha3), read every
// 5 s for at most 25 minutes until it can be read.
base::Result<json::Value> GetClusterBootstrap(clusterclient::Resources& cc, const std::string& clusterName,
                                              const std::string& ns);
// A reference counts when it has valuesFrom with a providerRef.
bool isPackageExists(const json::Value* ref);
// "<cluster>-<reference up to its first '.'>".
std::string GeneratePackageInstallName(const std::string& clusterName, const std::string& refName);
base::Result<PackageToWait> getPackage(clusterclient::Resources& cc, const std::string& name, const std::string& ns,
                                       const std::string& clusterName);
// The dorv controller (on the supervisor), then CNI, CSI, CPI and the
// additional packages (on the new cluster, in `packageNs`).
base::Result<std::vector<PackageToWait>> GetCorePackagesFromClusterBootstrap(clusterclient::Client& supervisor,
                                                                             clusterclient::Client& workload,
                                                                             const json::Value& bootstrap,
                                                                             const std::string& packageNs,
                                                                             const std::string& clusterName);
// One task per package, all of them to their end; the first failure recorded
// comes back wrapped.
base::Error WaitForPackagesInstallation(clusterclient::Client& cc, const std::vector<PackageToWait>& packages,
                                        base::Duration timeout);
// The dorv controller's installs on the supervisor first, then the rest on
// the new cluster.
base::Error MonitorAddonsCorePackageInstallation(clusterclient::Client& supervisor, clusterclient::Client& workload,
                                                 const std::vector<PackageToWait>& packages, base::Duration timeout);

}  // namespace client
