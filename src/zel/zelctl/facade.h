// The facade record behind ZELClient, apart so that tests can build it over
// a fake operations client.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "zel/client/client.h"
#include "zel/zelconfig/paths.h"
#include "zel/zelconfig/readerwriter.h"
#include "zel/zelctl/zelctl.h"

namespace zelctl {

// Stored, read by nothing.
struct AppConfig {
  std::string ZELConfigDir;
  std::shared_ptr<ManagerFactory> RegionManagerFactory;
  std::string ZELSettingsFile;
};

// The namespace of the named context of the kubeconfig (the file's current
// context when the name is empty), "default" when it names none.
base::Result<std::string> CurrentNamespaceOf(const std::string& kubeconfig, const std::string& context);
// One line of standard input without its line break; none at end of input.
std::optional<std::string> ReadStdinLine();

struct FacadeParts {
  std::string kubeconfig;
  std::string kubecontext;
  std::string configDir;
  AppConfig appConfig;
  std::shared_ptr<client::Client> zelClient;
  // The same operations client, for the addon operations.
  std::shared_ptr<client::AddonClient> addonClient;
  std::shared_ptr<zelconfigpaths::Client> zelConfigPathsClient;
  std::shared_ptr<zelconfigreaderwriter::ZELConfigReaderWriter> zelConfigReaderWriter;
  // Seams: the answer to a question, and the current namespace.
  std::function<std::optional<std::string>()> readLine = ReadStdinLine;
  std::function<base::Result<std::string>(const std::string&, const std::string&)> currentNamespace =
      CurrentNamespaceOf;
};

// Whether the file's first Cluster document names a ClusterClass, and that
// document. An empty path, or a file without a Cluster, answers no.
base::Result<std::pair<bool, std::optional<json::Value>>> CheckIfInputFileIsClusterClassBased(
    const std::string& path);

class Facade final : public ZELClient {
 public:
  explicit Facade(FacadeParts parts);

  base::Error ActivateOrrinKubernetesReleases(const std::string& releaseName) override;
  base::Error CreateCluster(const CreateClusterOptions& options) override;
  base::Error DeactivateOrrinKubernetesReleases(const std::string& releaseName) override;
  base::Error DeleteCluster(const DeleteClustersOptions& options) override;
  base::Error DeleteMachineDeployment(const client::DeleteMachineDeploymentOptions& options) override;
  base::Error DeleteMachineHealthCheck(DeleteMachineHealthCheckOptions& options) override;
  base::Result<DescribeClusterResult> DescribeCluster(const DescribeZELClustersOptions& options) override;
  base::Result<client::ClusterGravotelInfo> GetClusterGravotelInfo(
      const GetClusterGravotelInfoOptions& options) override;
  base::Result<client::ClusterGravotelInfoForWBQ> GetClusterGravotelInfoWBQ(
      const GetClusterGravotelInfoOptions& options) override;
  base::Result<std::vector<client::ClusterInfo>> GetClusters(const ListZELClustersOptions& options) override;
  base::Error GetCredentials(const GetWorkloadClusterCredentialsOptions& options) override;
  base::Result<region::RegionContext> GetCurrentRegionContext() override;
  base::Result<std::vector<json::Value>> GetMachineDeployments(
      const client::GetMachineDeploymentOptions& options) override;
  base::Result<std::vector<client::MachineHealthCheck>> GetMachineHealthCheck(
      const GetMachineHealthCheckOptions& options) override;
  base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> GetCoralloClusterObject(const std::string& name,
                                                                                    const std::string& ns) override;
  base::Result<bool> IsCoralloRegionalCluster() override;
  base::Error RegisterQelaJwtAuthenticator(const RegisterAuthenticatorOptions& options) override;
  base::Error ScaleCluster(const ScaleClusterOptions& options) override;
  base::Error SetMachineDeployment(client::SetMachineDeploymentOptions& options) override;
  base::Error SetMachineHealthCheck(const SetMachineHealthCheckOptions& options) override;
  base::Error SetNamespace(std::string& ns) override;
  base::Error UpgradeCluster(const UpgradeClusterOptions& options) override;

  base::Error DeleteAddon(const DeleteAddonOptions& options) override;
  base::Error DeleteAddonRepository(const DeleteAddonRepoOptions& options) override;
  base::Result<client::addons::AddonRepository> DescribeAddonRepo(const DescribeAddonRepositoryOptions& options) override;
  base::Result<client::AvalAddonDescription> DescribeAvailableAddon(const GetAvailableAddonOptions& options) override;
  base::Result<client::InstalledAddonDescription> DescribeInstalledAddon(
      const GetInstalledAddonOptions& options) override;
  base::Result<client::addons::AddonRepositoryInstall> DescribeInstalledAddonRepo(
      const DescribeInstalledAddonRepoOptions& options) override;
  base::Result<std::vector<client::AddonObjectInfo>> GetAddonObjects() override;
  base::Result<std::vector<client::AddonRepositoryInfo>> GetAddonRepositories() override;
  base::Result<std::vector<client::AvailableAddonInfo>> GetAvailableAddons(
      const GetAvailableAddonsOptions& options) override;
  base::Result<std::vector<client::InstalledAddonRepoInfo>> GetInstalledAddonRepos() override;
  base::Result<std::vector<client::InstalledAddonInfo>> GetInstalledAddons(
      const ListInstalledAddonOptions& options) override;
  base::Error InstallAddon(const InstallAddonOptions& options) override;
  base::Error MigratePkgi(const MigratePkgiOptions& options) override;
  base::Error RegisterRepository(const RegisterRepositoryOptions& options) override;
  base::Error ResetInstallRepo(const ResetInstallRepoOptions& options) override;
  base::Error UpdateAddon(const UpdateAddonOptions& options) override;
  base::Error UpdateRepoInstall(const UpdateInstallRepoOptions& options) override;

  std::shared_ptr<zelconfigreaderwriter::ZELConfigReaderWriter> ZELConfigReaderWriter() {
    return p_.zelConfigReaderWriter;
  }

  // Shared helpers of the flows.
  base::Error askForConfirmation(const std::string& question);
  base::Result<std::string> ensureLogDirectory();
  // Only a name that passes the cluster-name rule gives a path.
  base::Result<std::string> getAuditLogPath(const std::string& clusterName);
  void removeAuditLog(const std::string& clusterName);
  // Returns the action that sets the operation time-out back to 30 s.
  std::function<void()> restoreAfterSettingTimeout(base::Duration timeout);
  // Prints a capacity warning on standard output; unless `skipPrompt`, asks
  // whether to go on.
  base::Error handleCapacityWarning(const client::CapacityVerdict& verdict, bool skipPrompt);
  // A time-out below 15 minutes becomes 30 minutes.
  static base::Duration TimeoutFloor(base::Duration requested);

 private:
  void openAuditLog(const std::string& clusterName);
  base::Result<bool> IsClusterExists(const std::string& name, const std::string& ns);
  base::Result<bool> processWorkloadClusterInputFile(CreateClusterOptions& options);
  base::Result<client::CapacityVerdict> ValidateInputFileVmClassReplicas(const CreateClusterOptions& options);
  base::Error handleDeletionPrompt(const std::string& name, bool skipPrompt, bool annotationPresent);
  // The audit-log frame of the addon operations on a cluster.
  base::Error addonClusterOperation(const std::string& clusterName, bool skipPrompt, const std::string& question,
                                    const std::function<base::Error()>& call, const std::string& closing);
  base::Error confirmMigration(const MigratePkgiOptions& options);

  FacadeParts p_;
};

}  // namespace zelctl
