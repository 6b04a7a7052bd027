// The operations client behind the command facade: every cluster operation
// of the system is a method of ZelClient, reached through its interface
// Client.
//
//   client::Options opts{.readerwriterConfigClient = rwc, .timeout = 30 * base::Second,
//                        .clusterKubeConfig = types::ClusterKubeConfig{path, context},
//                        .clusterClientFactory = clusterclient::NewClusterClientFactory()};
//   std::shared_ptr<client::ZelClient> zc = client::New(std::move(opts));
//   BASE_ASSIGN_OR_RETURN(std::vector<client::ClusterInfo> rows, zc->ListZELClusters(""));
//
// Every operation obtains its own supervisor cluster client from the
// factory (client retrieval every 1 s for at most 3 s) and drops it when it
// returns; nothing is kept between operations but the operation time-out.
//
// Thread-safety: one operation at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "apis/run_v1alpha2.h"
#include "base/duration.h"
#include "base/result.h"
#include "base/time.h"
#include "clusterclient/client.h"
#include "config/older.h"
#include "json/value.h"
#include "zel/client/addons.h"
#include "zel/client/capacity.h"
#include "zel/client/create.h"
#include "zel/client/region.h"
#include "zel/client/types.h"
#include "zel/zelconfig/clientcreator.h"
#include "zel/zelconfig/features.h"
#include "zel/zelconfig/paths.h"
#include "zel/zelconfig/readerwriter.h"
#include "zel/zelconfig/utils.h"

namespace vq {
class VqClientFactory;
}

namespace tree {
class ObjectTree;
}

namespace auth {
struct ClusterGravotelInfo;
struct ClusterGravotelInfoForWBQ;
}  // namespace auth

namespace client {

// What the authentication flows gather about a cluster (auth/cluster_info.h).
using auth::ClusterGravotelInfo;
using auth::ClusterGravotelInfoForWBQ;

// An error with a numeric code; code 1 marks a cluster name that breaks the
// name rule.
struct ValidationError : base::ErrorPayload {
  std::string Message;
  int Code = 0;
};
base::Error NewValidationError(int code, const std::string& message, base::Error cause = {});

// The name rule "^[a-z0-9][a-z0-9-.]{0,61}[a-z0-9]$".
base::Error CheckClusterNameFormat(const std::string& name);
// A node pool's name becomes a label value and part of its machine
// deployment's and machines' names: at most 63 lower-case letters, digits,
// '-' and '.', a letter or digit at both ends, no "..".
base::Error CheckNodePoolName(std::string_view name);
// A Cluster with a topology naming a class and no OrrinKubernetesCluster owner.
bool CheckClusterClassBased(const json::Value& cluster);

using ZELClusterType = std::string;
inline constexpr const char kManagementCluster[] = "Management";
inline constexpr const char kWorkloadCluster[] = "Workload";

// The workload cluster's describe answer.
struct DescribeClusterAnswer {
  std::shared_ptr<tree::ObjectTree> Objs;
  json::Value Cluster;
};

// A cluster client of a workload cluster, and the private file that holds
// its admin credentials (removed when this is destroyed, or when the
// process is interrupted).
struct WorkloadClusterClient {
  std::shared_ptr<clusterclient::Client> client;
  utils::RemoveOnExit kubeconfigFile;
};

// Workload clusters: create, list, describe, scale, upgrade, delete, credentials,
// and the releases they run.
class ClusterOperations {
 public:
  virtual ~ClusterOperations() = default;
  // Created is yes once the name and context checks have passed; the error
  // tells how the rest went. Sets options.Kubeconfig to the supervisor's.
  virtual std::pair<bool, base::Error> CreateCluster(CreateClusterOptions& options, bool waitForCluster) = 0;
  // Empty namespace: every namespace.
  virtual base::Result<std::vector<ClusterInfo>> ListZELClusters(const std::string& ns) = 0;
  virtual base::Result<DescribeClusterAnswer> DescribeCluster(const std::string& clusterName, const std::string& ns,
                                                              const std::string& showOtherConditions,
                                                              bool showDetails, bool showGroupMembers,
                                                              bool showV1Beta1) = 0;
  virtual base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> GetCoralloClusterObject(
      const std::string& name, const std::string& ns) = 0;
  virtual base::Result<bool> GetWorkloadClusterAnnotations(const std::string& clusterName, const std::string& ns,
                                                           const std::string& key) = 0;
  // The admin kubeconfig's context name and the export file as given.
  virtual base::Result<std::pair<std::string, std::string>> GetWorkloadClusterCredentials(
      const GetWorkloadClusterCredentialsOptions& options) = 0;
  virtual base::Error ScaleCluster(const ScaleClusterOptions& options) = 0;
  // Sets options->Kubeconfig to the supervisor's kubeconfig file.
  virtual base::Error UpgradeCluster(UpgradeClusterOptions* options) = 0;
  virtual base::Error DeleteWorkloadCluster(const DeleteWorkloadClusterOptions& options) = 0;
  virtual base::Error ActivateOrrinKubernetesReleases(const std::string& releaseName) = 0;
  virtual base::Error DeactivateOrrinKubernetesReleases(const std::string& releaseName) = 0;
};

// Node pools: create or update one, delete one, list them as MachineDeployment
// documents (the OrrinKubernetesCluster form: the pool name, namespace and
// replica counts only).
class NodePoolOperations {
 public:
  virtual ~NodePoolOperations() = default;
  virtual base::Error SetMachineDeployment(const SetMachineDeploymentOptions& options) = 0;
  virtual base::Error DeleteMachineDeployment(const DeleteMachineDeploymentOptions& options) = 0;
  virtual base::Result<std::vector<json::Value>> GetMachineDeployments(const GetMachineDeploymentOptions& options) = 0;
  virtual base::Result<std::vector<json::Value>> GetCoralloMachineDeployments(
      const GetMachineDeploymentOptions& options) = 0;
};

// Machine health checks of a cluster's control plane and node pools.
class HealthCheckOperations {
 public:
  virtual ~HealthCheckOperations() = default;
  virtual base::Result<std::vector<MachineHealthCheck>> GetMachineHealthChecks(
      const MachineHealthCheckOptions& options) = 0;
  virtual base::Error SetMachineHealthCheck(const SetMachineHealthCheckOptions& options) = 0;
  virtual base::Error DeleteMachineHealthCheck(const MachineHealthCheckOptions& options) = 0;
};

// Capacity checks: the Cluster document about to be created, a stored cluster
// as it is, and a stored cluster after a node-pool set, a node-pool delete or a
// scale.
class CapacityChecks {
 public:
  virtual ~CapacityChecks() = default;
  virtual base::Result<CapacityVerdict> ValidateClusterVmClassResources(const json::Value& cluster) = 0;
  virtual base::Result<CapacityVerdict> ValidateExistedClusterResources(const std::string& clusterName,
                                                                        const std::string& ns) = 0;
  virtual base::Result<CapacityVerdict> ValidateClusterResourcesForNodePool(
      const SetMachineDeploymentOptions& options) = 0;
  virtual base::Result<CapacityVerdict> ValidateClusterResourcesForNodePoolDelete(
      const DeleteMachineDeploymentOptions& options) = 0;
  virtual base::Result<CapacityVerdict> ValidateClusterResourcesForScale(const ScaleClusterOptions& options) = 0;
};

// The authentication service's information of a cluster, and the registration
// of the automation product's JWT authenticator.
class AuthenticationOperations {
 public:
  virtual ~AuthenticationOperations() = default;
  virtual base::Result<ClusterGravotelInfo> GetClusterGravotelInfo(const std::string& clusterName,
                                                                   const std::string& ns) = 0;
  virtual base::Result<ClusterGravotelInfoForWBQ> GetClusterGravotelInfoForWBQ(const std::string& clusterName,
                                                                               const std::string& ns) = 0;
  virtual base::Error RegisterQelaJwtAuthenticator(const RegisterAuthenticatorOptions* options) = 0;
};

// The supervisor and the settings the operations run with.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual void ConfigureTimeout(base::Duration timeout) = 0;
  virtual base::Result<region::RegionContext> GetCurrentRegionContext() = 0;
  virtual bool IsFeatureActivated(const std::string& featurePath) = 0;
  virtual base::Result<bool> IsCoralloManagementCluster() = 0;
  virtual base::Result<bool> IsCoralloRegionalCluster() = 0;
  virtual std::shared_ptr<zelconfigreaderwriter::ZELConfigReaderWriter> ZELConfigReaderWriter() = 0;
};

// The operations client: every role. A caller or a fake that needs only some
// takes those roles.
class Client : public ClusterOperations,
               public NodePoolOperations,
               public HealthCheckOperations,
               public CapacityChecks,
               public AuthenticationOperations,
               public Environment {
 public:
  ~Client() override = default;
};

struct Options {
  std::shared_ptr<clientcreator::ClusterCtlClient> clusterctlClient;
  std::shared_ptr<zelconfigreaderwriter::Client> readerwriterConfigClient;
  std::string zelConfigDir;
  base::Duration timeout;
  std::shared_ptr<features::Client> featuresClient;
  std::shared_ptr<zelconfigpaths::Client> zelConfigPathsClient;
  std::optional<types::ClusterKubeConfig> clusterKubeConfig;
  std::shared_ptr<clusterclient::ClusterClientFactory> clusterClientFactory;
  std::shared_ptr<vq::VqClientFactory> vqClientFactory;  // stored only
  std::shared_ptr<config::older::FeatureFlagClient> featureFlagClient;
  // The time source of the status rules and of the upgrade's waits; absent:
  // the real clock.
  base::Clock* clock = nullptr;
};

class ZelClient final : public Client, public AddonClient {
 public:
  explicit ZelClient(Options o) : o_(std::move(o)) {}

  // Addon operations (addons.h).
  base::Error CreateAddonInstall(const CreateAddonInstallOptions& options) override;
  base::Result<AvalAddonDescription> DescribeAvalAddon(const DescribeAvalAddonOptions& options) override;
  base::Result<std::vector<AddonObjectInfo>> ListAddonObjects() override;
  base::Result<std::vector<AddonRepositoryInfo>> ListAddonRepositories() override;
  base::Result<std::vector<AvailableAddonInfo>> ListAvailableAddons(const GetAvailableAddonOptions& options) override;
  base::Result<std::vector<InstalledAddonInfo>> ListInstalledAddons(const ListInstalledAddonOptions& options) override;
  base::Result<std::vector<InstalledAddonRepoInfo>> ListInstalledAddonRepos() override;
  base::Result<InstalledAddonDescription> DescribeInstalledAddon(const DescribeInstalledAddonOptions& options) override;
  base::Error DeleteInstalledAddon(const InstalledAddonOptions& options) override;
  base::Error RegisterAddonRepository(const RegisterRepositoryOptions& options) override;
  base::Error DeleteAddonRepository(const DeleteAddonRepositoryOptions& options) override;
  base::Result<addons::AddonRepository> DescribeAddonRepository(const DescribeAddonRepositoryOptions& options) override;
  base::Result<addons::AddonRepositoryInstall> DescribeInstalledRepo(const DescribeInstalledRepoOptions& options) override;
  base::Error UpdateRepositoryInstall(const UpdateRepositoryInstallOptions& options) override;
  base::Error ResetRepositoryInstall(const ResetRepositoryInstallOptions& options) override;
  base::Error UpdateAddonInstall(const UpdateAddonInstallOptions& options) override;
  base::Error MigratePackageInstall(const MigratePKGIOptions& options) override;
  // Waits for the install, its ClusterAddon and its AddonConfig; `o.Namespace` is used as given.
  base::Error WaitAddonInstallReady(clusterclient::Client& cc, base::Duration timeout,
                                    const CreateAddonInstallOptions& o);
  // Migration steps; `wc` is the workload cluster's client.
  base::Result<json::Value> CheckPackageInstall(clusterclient::Client& wc, const std::string& name,
                                                const std::string& ns);
  base::Result<std::optional<addons::AddonRelease>> ResolveAddonRelease(clusterclient::Client& cc,
                                                                       const MigratePKGIOptions& o);
  base::Error PreCheckDataValues(clusterclient::Client& cc, const addons::AddonRelease* release,
                                 const std::optional<json::Value>& values);
  base::Result<std::optional<json::Value>> ComposeDataValues(clusterclient::Client& wc, MigratePKGIOptions& o);
  base::Result<std::optional<json::Value>> GetSecretData(clusterclient::Client& wc, const json::Value& pkgi);
  base::Error NoopDeletePackageInstall(clusterclient::Client& wc, json::Value pkgi);
  base::Error CheckPackageInstallNoopDelete(clusterclient::Client& wc, const std::string& name, const std::string& ns);
  base::Result<json::Value> RenamePKGIAppConfigmap(clusterclient::Client& wc, const MigratePKGIOptions& o);
  base::Error ApplyAppConfigmap(clusterclient::Client& wc, json::Value cm);
  // `beforeChange`, when given, runs once every check has passed, right
  // before the first change of the workload cluster; its error ends the
  // migration there.
  base::Error MigratePackageInstallWithClient(clusterclient::Client& wc, MigratePKGIOptions& o,
                                              const std::function<base::Error()>& beforeChange = nullptr);
  base::Error DeletePkgiCreatedResources(clusterclient::Client& wc, const std::string& pkgi, const std::string& ns);
  base::Error DeleteConfigMapsByPattern(clusterclient::Client& wc, const std::string& prefix, const std::string& ns);

  base::Error ActivateOrrinKubernetesReleases(const std::string& releaseName) override;
  void ConfigureTimeout(base::Duration timeout) override { o_.timeout = timeout; }
  base::Error DeactivateOrrinKubernetesReleases(const std::string& releaseName) override;
  base::Error DeleteMachineHealthCheck(const MachineHealthCheckOptions& options) override;
  base::Error DeleteWorkloadCluster(const DeleteWorkloadClusterOptions& options) override;
  base::Result<DescribeClusterAnswer> DescribeCluster(const std::string& clusterName, const std::string& ns,
                                                      const std::string& showOtherConditions, bool showDetails,
                                                      bool showGroupMembers, bool showV1Beta1) override;
  base::Result<ClusterGravotelInfo> GetClusterGravotelInfo(const std::string& clusterName,
                                                           const std::string& ns) override;
  base::Result<ClusterGravotelInfoForWBQ> GetClusterGravotelInfoForWBQ(const std::string& clusterName,
                                                                       const std::string& ns) override;
  base::Result<region::RegionContext> GetCurrentRegionContext() override;
  base::Result<std::vector<MachineHealthCheck>> GetMachineHealthChecks(const MachineHealthCheckOptions& options) override;
  base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> GetCoralloClusterObject(const std::string& name,
                                                                                    const std::string& ns) override;
  base::Result<bool> GetWorkloadClusterAnnotations(const std::string& clusterName, const std::string& ns,
                                                   const std::string& key) override;
  base::Result<std::pair<std::string, std::string>> GetWorkloadClusterCredentials(
      const GetWorkloadClusterCredentialsOptions& options) override;
  bool IsFeatureActivated(const std::string& featurePath) override;
  base::Result<bool> IsCoralloManagementCluster() override;
  base::Result<bool> IsCoralloRegionalCluster() override;
  base::Result<std::vector<ClusterInfo>> ListZELClusters(const std::string& ns) override;
  base::Error RegisterQelaJwtAuthenticator(const RegisterAuthenticatorOptions* options) override;
  base::Error SetMachineHealthCheck(const SetMachineHealthCheckOptions& options) override;
  std::shared_ptr<zelconfigreaderwriter::ZELConfigReaderWriter> ZELConfigReaderWriter() override;
  base::Result<CapacityVerdict> ValidateClusterVmClassResources(const json::Value& cluster) override;
  base::Result<CapacityVerdict> ValidateExistedClusterResources(const std::string& clusterName,
                                                                const std::string& ns) override;
  base::Result<CapacityVerdict> ValidateClusterResourcesForNodePool(const SetMachineDeploymentOptions& options) override;
  base::Result<CapacityVerdict> ValidateClusterResourcesForNodePoolDelete(
      const DeleteMachineDeploymentOptions& options) override;
  base::Result<CapacityVerdict> ValidateClusterResourcesForScale(const ScaleClusterOptions& options) override;
  base::Error ScaleCluster(const ScaleClusterOptions& options) override;
  base::Error UpgradeCluster(UpgradeClusterOptions* options) override;
  std::pair<bool, base::Error> CreateCluster(CreateClusterOptions& options, bool waitForCluster) override;
  base::Error CreateCoralloCluster(CreateClusterOptions& options, bool waitForCluster);
  base::Result<std::string> WaitForClusterInitializedAndGetKubeConfig(clusterclient::Client& cc,
                                                                      const std::string& name,
                                                                      const std::string& ns);
  base::Error WaitForClusterReadyAfterCreate(clusterclient::Client& cc, const std::string& name,
                                             const std::string& ns);
  base::Error WaitForAddonsCorePackagesInstallation(clusterclient::Client& supervisor,
                                                    clusterclient::Client& workload, const std::string& clusterName,
                                                    const std::string& ns);
  // PACKAGE_INSTALL_TIMEOUT; zero when unset, empty or unparsable.
  base::Duration getPackageInstallTimeoutFromConfig();
  base::Error SetMachineDeployment(const SetMachineDeploymentOptions& options) override;
  base::Error DeleteMachineDeployment(const DeleteMachineDeploymentOptions& options) override;
  base::Result<std::vector<json::Value>> GetMachineDeployments(const GetMachineDeploymentOptions& options) override;
  base::Result<std::vector<json::Value>> GetCoralloMachineDeployments(
      const GetMachineDeploymentOptions& options) override;

  // Node pools on a connected supervisor client.
  base::Error SetMachineDeploymentWithClusterClient(clusterclient::Client& cc, const SetMachineDeploymentOptions& o);
  base::Error SetNodePoolsForCoralloCluster(clusterclient::Client& cc, const SetMachineDeploymentOptions& o);
  base::Error DeleteMachineDeploymentWithClusterClient(clusterclient::Client& cc,
                                                       const DeleteMachineDeploymentOptions& o);
  base::Error DeleteNodePoolForCoralloCluster(clusterclient::Client& cc, const std::string& clusterName,
                                              const std::string& poolName, const std::string& ns);
  base::Result<std::vector<json::Value>> DoGetMachineDeploymentsCC(clusterclient::Client& cc,
                                                                   const json::Value& cluster,
                                                                   const GetMachineDeploymentOptions& o);

  // Capacity checks on a connected supervisor client; `deltas` change the
  // worker count of a class before the sum.
  base::Result<CapacityVerdict> ValidateClusterResourcesWithClient(
      clusterclient::Client& cc, const json::Value& cluster, const std::map<std::string, int64_t>* deltas);
  base::Result<json::Value> GetClusterByNameWithClient(clusterclient::Client* cc, const std::string& name,
                                                       const std::string& ns);
  base::Result<CapacityVerdict> ValidateExistedClusterResourcesWithClient(clusterclient::Client& cc,
                                                                          const std::string& name,
                                                                          const std::string& ns);
  base::Result<CapacityVerdict> ValidateClusterResourcesForNPSetWithClient(clusterclient::Client& cc,
                                                                           const SetMachineDeploymentOptions& o);
  base::Result<CapacityVerdict> ValidateClusterResourcesForNPDeleteWithClient(
      clusterclient::Client& cc, const DeleteMachineDeploymentOptions& o);
  base::Result<CapacityVerdict> ValidateClusterResourcesForScaleWithClient(clusterclient::Client& cc,
                                                                           const ScaleClusterOptions& o);
  // Scale and upgrade on a connected supervisor client.
  base::Error DoScaleCluster(clusterclient::Client& cc, const ScaleClusterOptions& o);
  base::Error DoScaleCCCluster(clusterclient::Client& cc, const ScaleClusterOptions& o);
  base::Error ScaleCoralloCluster(const ScaleClusterOptions& o, clusterclient::Client& cc);
  base::Error scaleCoralloClusterNodePool(clusterclient::Client& cc, const ScaleClusterOptions& o);
  base::Result<bool> okcNodePoolExists(clusterclient::Client& cc, const ScaleClusterOptions& o);
  static SetMachineDeploymentOptions prepareSetMachineDeploymentOptions(const ScaleClusterOptions& o);
  // The replicas of one OrrinKubernetesCluster pool, by a JSON patch that
  // first tests the pool's name at its index.
  base::Error SetOKCNodePoolReplicas(clusterclient::Client& cc, const SetMachineDeploymentOptions& o);
  base::Error DoClassyClusterUpgrade(clusterclient::Client& cc, clusterclient::Client* workload,
                                     const UpgradeClusterOptions& o);
  base::Error DoCoralloClusterUpgrade(clusterclient::Client& cc, const UpgradeClusterOptions& o);

  // The work of the operations above on a connected supervisor client.
  base::Result<std::vector<ClusterInfo>> GetClusterObjects(clusterclient::Client& cc, const std::string& ns);
  base::Result<DescribeClusterAnswer> DescribeClusterWithClusterClient(clusterclient::Client& cc,
                                                                       const std::string& clusterName,
                                                                       const std::string& ns,
                                                                       const std::string& showOtherConditions,
                                                                       bool showDetails, bool showGroupMembers,
                                                                       bool showV1Beta1);
  base::Result<std::pair<std::string, std::string>> GetWorkloadClusterCredentialsWithClusterClient(
      clusterclient::Client& cc, const std::string& clusterName, const std::string& ns,
      const std::string& exportFile);
  base::Result<ClusterGravotelInfo> GetWCClusterGravotelInfo(clusterclient::Client& cc,
                                                             const std::string& clusterName, const std::string& ns);
  base::Result<ClusterGravotelInfoForWBQ> GetWCClusterGravotelInfoForWBQ(clusterclient::Client& cc,
                                                                         const std::string& clusterName,
                                                                         const std::string& ns);
  // The record of a management cluster, from its own published
  // authentication info (an HTTPS read of its public configmap).
  base::Result<ClusterGravotelInfo> GetMCClusterGravotelInfo(clusterclient::Client& cc,
                                                             const std::string& clusterName,
                                                             const std::string& ns);

  void SetPlan(const std::string& plan);
  void SetProviderType(const std::string& provider);
  void SetZELClusterRole(const ZELClusterType& clusterType);
  base::Error ConfigureAndValidateCNIType(const std::string& cniType);

  base::Duration timeout() const { return o_.timeout; }

 private:
  base::Result<std::shared_ptr<clusterclient::Client>> getClusterClient();
  base::Result<std::shared_ptr<clusterclient::Client>> getRegionalClusterClient();
  // A supervisor client for the resolved context, retrieval every 1 s for at
  // most 3 s.
  base::Result<std::shared_ptr<clusterclient::Client>> newSupervisorClient(const region::RegionContext& rc);
  base::Result<std::shared_ptr<clusterclient::Client>> authInfoSupervisorClient();
  base::Result<WorkloadClusterClient> getWorkloadClusterClient(const std::string& clusterName,
                                                               const std::string& ns);
  base::Result<json::Value> getClusterInfo(clusterclient::Client& cc, const std::string& clusterName,
                                           const std::string& ns);
  base::Time Now();
  base::Error waitForClusterCreation(clusterclient::Client& supervisor, const CreateClusterOptions& options);
  // The supervisor client and the health check's Cluster; an empty `ns`
  // becomes the Cluster's namespace.
  base::Result<std::pair<std::shared_ptr<clusterclient::Client>, json::Value>> mhcTarget(
      const std::string& clusterName, std::string& ns);

  Options o_;
};

// The pool name in a MachineDeployment's name: the cluster-name prefix and
// the last "-" part dropped; empty without a "-" after the prefix.
std::string getNodePoolNameFromMDName(const std::string& clusterName, const std::string& mdName);

// Copies the options into a new operations client; never fails.
std::shared_ptr<ZelClient> New(Options options);

// "%s/%s" of group and version.
std::string apiVersionFromGVR(const std::string& group, const std::string& version, const std::string& resource);

}  // namespace client
