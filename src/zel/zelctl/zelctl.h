// The command facade: the one door from the cluster commands into the
// workload-cluster operations.
//
//   BASE_ASSIGN_OR_RETURN(std::unique_ptr<zelctl::ZELClient> zc,
//                         zelctl::New({.kubeconfig = ctx.kubeconfig,
//                                      .kubecontext = ctx.kube_context,
//                                      .configDir = base::JoinPath(localDir, "zel"),
//                                      .logFile = logFile}));
//   BASE_ASSIGN_OR_RETURN(std::vector<client::ClusterInfo> rows,
//                         zc->GetClusters({.Namespace = ns, .AllNamespaces = all}));
//
// A command builds one facade, makes one or two calls and ends. The facade
// configures process logging, defaults the namespace from the supervisor
// context, keeps the per-cluster audit log, asks for confirmation on
// standard error and prints the closing messages; the operations client
// (zel/client) does the work against the supervisor cluster. Every call
// returns the operations client's error unchanged.
//
// Thread-safety: a facade is used by one thread; questions block on
// standard input.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/result.h"
#include "json/value.h"
#include "zel/client/addons.h"
#include "zel/client/types.h"

namespace tree {
class ObjectTree;
}
namespace apis::run::v1alpha2 {
struct OrrinKubernetesCluster;
}
namespace auth {
struct ClusterGravotelInfo;
struct ClusterGravotelInfoForWBQ;
}
namespace client {
using auth::ClusterGravotelInfo;
using auth::ClusterGravotelInfoForWBQ;
}
namespace region {
struct RegionContext;
}

namespace zelctl {

// Receives every log line as JSON bytes.
using LogChannel = std::function<void(std::string)>;

// The region-manager factory of the customizer options; carried, never used.
class ManagerFactory {
 public:
  virtual ~ManagerFactory() = default;
};

struct CreateClusterOptions {
  bool SkipPrompt = false;
  std::string ClusterConfigFile;
  std::string ClusterName;  // empty: taken from the file
  std::string Namespace;
  base::Duration Timeout;
};

struct ListZELClustersOptions {
  std::string ClusterName;  // not used
  std::string Namespace;
  bool AllNamespaces = false;
};

struct DeleteClustersOptions {
  std::string ClusterName;
  std::string Namespace;
  bool SkipPrompt = false;
};

struct ScaleClusterOptions {
  std::string ClusterName;
  int32_t WorkerCount = 0;
  int32_t ControlPlaneCount = 0;
  std::string Namespace;
  std::string NodePoolName;
};

struct DescribeZELClustersOptions {
  std::string ClusterName;
  std::string Namespace;
  std::string ShowOtherConditions;
  bool ShowDetails = false;
  bool ShowGroupMembers = false;
  bool ShowV1Beta1 = false;
};

struct UpgradeClusterOptions {
  std::string ClusterName;
  std::string Namespace;
  std::string KrVersion;  // both the Kubernetes version and the release version
  bool SkipPrompt = false;
  base::Duration Timeout;
};

struct GetMachineHealthCheckOptions {
  std::string ClusterName;
  std::string MachineHealthCheckName;
  std::string Namespace;
  std::string MatchLabel;
};

struct SetMachineHealthCheckOptions {
  std::string ClusterName;
  std::string MachineHealthCheckName;
  std::string MachineDeploymentName;
  std::string Namespace;
  std::string MatchLabels;          // comma-separated
  std::string UnhealthyConditions;  // comma-separated
  std::string NodeStartupTimeout;
  std::string MaxUnhealthy;
};

struct DeleteMachineHealthCheckOptions {
  std::string ClusterName;
  std::string Namespace;
  std::string MachinehealthCheckName;
  std::string MachineDeploymentName;
  bool SkipPrompt = false;
  std::string MatchLabel;
};

struct GetClusterGravotelInfoOptions {
  std::string ClusterName;
  std::string Namespace;
};

struct RegisterAuthenticatorOptions {
  std::string ClusterName;
  std::string Namespace;
  std::string Audience;
  std::string Issuer;
  std::string CertificateAuthorityData;  // base-64 text
};

struct GetWorkloadClusterCredentialsOptions {
  std::string ClusterName;
  std::string Namespace;
  std::string ExportFile;
};

// Addon operations. The operations client defaults the namespaces.
struct InstallAddonOptions {
  std::string AddonName, ClusterName, Namespace, ConfigFile, Version, AddonReleaseName;
  bool SkipPrompt = false;
};
struct DeleteAddonOptions {
  std::string AddonName, ClusterName, Namespace;
  bool SkipPrompt = false;
};
struct UpdateAddonOptions {
  std::string AddonName, ClusterName, Namespace, ConfigFile, Version, AddonReleaseName;
  bool SkipPrompt = false;
  bool Force = false;
};
struct MigratePkgiOptions {
  std::string PkgiName, PkgiNamespace, AddonName, Version, AddonReleaseName, ClusterName, Namespace, ConfigFile;
  bool SkipPrompt = false;
};
struct GetAvailableAddonOptions {
  std::string Name, Version, AddonReleaseName;
  bool ExportConfigSchema = false;
};
struct GetInstalledAddonOptions {
  std::string Name, ClusterName, Namespace;
  bool ExportConfigValues = false;
};
struct GetAvailableAddonsOptions {
  std::string AddonName;
};
struct ListInstalledAddonOptions {
  std::string ClusterName, Namespace;
};
struct DescribeAddonRepositoryOptions {
  std::string Name;
};
struct DescribeInstalledAddonRepoOptions {
  std::string Name;
};
struct DeleteAddonRepoOptions {
  std::string Name;
  bool SkipPrompt = false;
};
struct RegisterRepositoryOptions {
  std::string ConfigFile;
  bool SkipPrompt = false;
};
struct ResetInstallRepoOptions {
  std::string Name;
  bool SkipPrompt = false;
};
struct UpdateInstallRepoOptions {
  std::string Name, RepositoryName;
  bool SkipPrompt = false;
};

// The describe answer. An empty result (no row found) has no tree, no
// Cluster and a row of empty texts.
struct DescribeClusterResult {
  std::shared_ptr<tree::ObjectTree> Objs;  // none when empty
  std::optional<json::Value> Cluster;      // the Cluster API Cluster
  client::ClusterInfo ClusterInfo;
};

// Workload clusters: create, list, describe, scale, upgrade, delete, credentials,
// and the releases they run.
class ClusterCommands {
 public:
  virtual ~ClusterCommands() = default;
  virtual base::Error CreateCluster(const CreateClusterOptions& options) = 0;
  // Rows sorted by namespace, then name.
  virtual base::Result<std::vector<client::ClusterInfo>> GetClusters(const ListZELClustersOptions& options) = 0;
  virtual base::Result<DescribeClusterResult> DescribeCluster(const DescribeZELClustersOptions& options) = 0;
  virtual base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> GetCoralloClusterObject(
      const std::string& name, const std::string& ns) = 0;
  virtual base::Error GetCredentials(const GetWorkloadClusterCredentialsOptions& options) = 0;
  virtual base::Error ScaleCluster(const ScaleClusterOptions& options) = 0;
  virtual base::Error UpgradeCluster(const UpgradeClusterOptions& options) = 0;
  virtual base::Error DeleteCluster(const DeleteClustersOptions& options) = 0;

  virtual base::Error ActivateOrrinKubernetesReleases(const std::string& releaseName) = 0;
  virtual base::Error DeactivateOrrinKubernetesReleases(const std::string& releaseName) = 0;
};

// Node pools of a cluster.
class NodePoolCommands {
 public:
  virtual ~NodePoolCommands() = default;
  virtual base::Error SetMachineDeployment(client::SetMachineDeploymentOptions& options) = 0;
  // Cluster API MachineDeployment objects (v1beta2).
  virtual base::Result<std::vector<json::Value>> GetMachineDeployments(
      const client::GetMachineDeploymentOptions& options) = 0;
  virtual base::Error DeleteMachineDeployment(const client::DeleteMachineDeploymentOptions& options) = 0;
};

// Machine health checks of a cluster.
class HealthCheckCommands {
 public:
  virtual ~HealthCheckCommands() = default;
  virtual base::Error SetMachineHealthCheck(const SetMachineHealthCheckOptions& options) = 0;
  virtual base::Result<std::vector<client::MachineHealthCheck>> GetMachineHealthCheck(
      const GetMachineHealthCheckOptions& options) = 0;
  // Defaults the namespace in the caller's record.
  virtual base::Error DeleteMachineHealthCheck(DeleteMachineHealthCheckOptions& options) = 0;
};

// The authentication service's information of a cluster, and the JWT
// authenticator's registration.
class AuthenticationCommands {
 public:
  virtual ~AuthenticationCommands() = default;
  virtual base::Result<client::ClusterGravotelInfo> GetClusterGravotelInfo(
      const GetClusterGravotelInfoOptions& options) = 0;
  virtual base::Result<client::ClusterGravotelInfoForWBQ> GetClusterGravotelInfoWBQ(
      const GetClusterGravotelInfoOptions& options) = 0;
  virtual base::Error RegisterQelaJwtAuthenticator(const RegisterAuthenticatorOptions& options) = 0;
};

// The supervisor context the commands run in.
class ContextCommands {
 public:
  virtual ~ContextCommands() = default;
  virtual base::Result<region::RegionContext> GetCurrentRegionContext() = 0;
  virtual base::Result<bool> IsCoralloRegionalCluster() = 0;
  // An empty namespace becomes the supervisor context's current namespace.
  virtual base::Error SetNamespace(std::string& ns) = 0;
};

// Addon operations. Those that change something ask first unless SkipPrompt;
// those on a cluster keep its audit log while they work and remove it on
// success. Listings come sorted.
class AddonCommands {
 public:
  virtual ~AddonCommands() = default;

  virtual base::Error DeleteAddon(const DeleteAddonOptions& options) = 0;
  virtual base::Error DeleteAddonRepository(const DeleteAddonRepoOptions& options) = 0;
  virtual base::Result<client::addons::AddonRepository> DescribeAddonRepo(
      const DescribeAddonRepositoryOptions& options) = 0;
  // The release and, with ExportConfigSchema, its commented default values.
  virtual base::Result<client::AvalAddonDescription> DescribeAvailableAddon(
      const GetAvailableAddonOptions& options) = 0;
  // The ClusterAddon and, with ExportConfigValues, its values.
  virtual base::Result<client::InstalledAddonDescription> DescribeInstalledAddon(
      const GetInstalledAddonOptions& options) = 0;
  virtual base::Result<client::addons::AddonRepositoryInstall> DescribeInstalledAddonRepo(
      const DescribeInstalledAddonRepoOptions& options) = 0;
  virtual base::Result<std::vector<client::AddonObjectInfo>> GetAddonObjects() = 0;
  virtual base::Result<std::vector<client::AddonRepositoryInfo>> GetAddonRepositories() = 0;
  virtual base::Result<std::vector<client::AvailableAddonInfo>> GetAvailableAddons(
      const GetAvailableAddonsOptions& options) = 0;
  virtual base::Result<std::vector<client::InstalledAddonRepoInfo>> GetInstalledAddonRepos() = 0;
  virtual base::Result<std::vector<client::InstalledAddonInfo>> GetInstalledAddons(
      const ListInstalledAddonOptions& options) = 0;
  virtual base::Error InstallAddon(const InstallAddonOptions& options) = 0;
  virtual base::Error MigratePkgi(const MigratePkgiOptions& options) = 0;
  virtual base::Error RegisterRepository(const RegisterRepositoryOptions& options) = 0;
  virtual base::Error ResetInstallRepo(const ResetInstallRepoOptions& options) = 0;
  virtual base::Error UpdateAddon(const UpdateAddonOptions& options) = 0;
  virtual base::Error UpdateRepoInstall(const UpdateInstallRepoOptions& options) = 0;
};

// The facade: every role. A command that needs only some takes those roles.
class ZELClient : public ClusterCommands,
                  public NodePoolCommands,
                  public HealthCheckCommands,
                  public AuthenticationCommands,
                  public ContextCommands,
                  public AddonCommands {
 public:
  ~ZELClient() override = default;
};

// What a facade is built from. The commands give the supervisor kubeconfig
// and context, the configuration directory and the --log-file value.
struct Options {
  std::string kubeconfig{};  // empty: the operations that need the supervisor fail
  std::string kubecontext{};
  std::string configDir{};
  std::string logFile{};  // empty: no log file
  bool quiet = false;
  int32_t verbosity = 0;
  LogChannel logChannel{};  // absent: no channel
  // Carried into the facade record, read by nothing.
  std::shared_ptr<ManagerFactory> regionManagerFactory{};
  std::string settingsFile{};
};

// Builds the facade. Logging is configured first (log file, channel, quiet
// mode, verbosity); an empty configuration directory then fails with "config
// directory cannot be empty. Please provide config directory when creating
// zelctl client".
base::Result<std::unique_ptr<ZELClient>> New(Options options);

}  // namespace zelctl
