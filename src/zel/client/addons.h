// Addon operations of the operations client: installation and readiness
// waits, available-addon description and default values, listings,
// installed-addon lookup, description and deletion, repositories, update
// and upgrade, and the migration of a package install to an addon install.
//
//   std::shared_ptr<client::ZelClient> zc = client::New(opts);
//   BASE_RETURN_IF_ERROR(zc->CreateAddonInstall({.AddonName = "a1", .ClusterName = "wc", .Namespace = "ns"}));
//   BASE_ASSIGN_OR_RETURN(auto rows, zc->ListInstalledAddons({"wc", "ns"}));
//
// Every Addon, AddonRelease, AddonRepository, AddonRepositoryInstall and
// AddonConfigDefinition is read in the public addon namespace; installs,
// cluster addons and configurations live in the cluster's namespace. Each
// operation gets its own supervisor cluster client, whose waits sleep on
// the operations client's clock.
//
// Thread-safety: one operation at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apis/addons_v1alpha1.h"
#include "base/duration.h"
#include "base/result.h"
#include "clusterclient/client.h"
#include "json/value.h"

namespace client {

inline constexpr const char kAddonPublicNamespace[] = "halvex-system-jov-public";
inline constexpr const char kClusterNameLabel[] = "cluster.x-k8s.io/cluster-name";
inline constexpr const char kAddonInternalLabel[] = "addons.kubernetes.halvex.com/internal";
inline constexpr const char kAddonReleaseVersionLabel[] = "addon.kubernetes.halvex.com/addon-release-version";
inline constexpr const char kDefaultRepoInstallName[] = "default-addon-repo-install";
inline constexpr const char kDefaultRepoInstallLabel[] = "addons.kubernetes.halvex.com/default-addon-repository-install";
inline constexpr const char kSkipManagedRepoUpdateAnnotation[] =
    "addons.kubernetes.halvex.com/skip-jov-managed-addon-repository-update";
inline constexpr const char kAddonPackageNamespace[] = "halvex-system-zel";

namespace addons = apis::addons::v1alpha1;

struct CreateAddonInstallOptions {
  std::string AddonName;
  std::string Version;
  std::string AddonReleaseName;
  std::string AddonReleaseNamespace;  // no effect: a found release brings its own
  std::string AddonConfigName;
  std::string ClusterName;
  std::string Namespace;  // empty: the supervisor context's current namespace
  std::string ConfigFile;
};

struct DescribeAvalAddonOptions {
  std::string Name;
  std::string Version;
  std::string AddonReleaseName;
  bool ExportConfigSchema = false;
};

struct AvalAddonDescription {
  addons::AddonRelease Release;
  std::string DefaultValues;  // empty unless asked for
};

// Listing rows; each field's output key is its name in lower camel case
// ("addonName", "url", "deleteOrUpgrade").
struct AddonObjectInfo {
  std::string AddonName, Namespace, Description;
  std::string Internal;  // "true" or "false"
};
struct AddonRepositoryInfo {
  std::string Name, Namespace, Version, URL;
};
struct AvailableAddonInfo {
  std::string AddonName, Namespace, Version, AddonReleaseName, PackageName, PackageVersion,
      AddonConfigDefinitionName, AddonConfigDefinitionNamespace;
};
struct InstalledAddonInfo {
  std::string Name, Namespace, AddonName;
  bool Paused = false;
  std::string Ready;            // the Ready condition's status, or "NotReady"
  std::string DeleteOrUpgrade;  // "Allowed" or "NotAllowed"
  std::string AddonReleaseName;
  std::string Internal;  // "true", "false" or "unknown"
};
struct InstalledAddonRepoInfo {
  std::string Name, Namespace, AddonRepoName, Ready;
};

struct GetAvailableAddonOptions {
  std::string AddonName;  // empty: every addon
};
struct ListInstalledAddonOptions {
  std::string ClusterName;
  std::string Namespace;
};

struct InstalledAddonOptions {
  std::string AddonName, ClusterName, Namespace;
};
struct DescribeInstalledAddonOptions {
  std::string AddonName, ClusterName, Namespace;
  bool ExportConfigValues = false;
};
struct InstalledAddonDescription {
  addons::ClusterAddon ClusterAddon;
  std::optional<json::Value> Values;  // none: no values
};

struct DeleteAddonRepositoryOptions {
  std::string Name;
};
struct DescribeAddonRepositoryOptions {
  std::string Name;
};
struct DescribeInstalledRepoOptions {
  std::string Name;
};
struct ResetRepositoryInstallOptions {
  std::string Name;
};
struct RegisterRepositoryOptions {
  std::string Name, Namespace, ConfigFile;
};
struct UpdateRepositoryInstallOptions {
  std::string Name;            // the repository install
  std::string RepositoryName;  // the repository to use
};

struct UpdateAddonInstallOptions {
  std::string AddonName, ClusterName, Namespace;
  std::string UpdateConfigFile;  // given: the values are replaced, nothing else
  std::string UpdateVersion;
  std::string UpdateAddonReleaseName;
  bool Force = false;
};

struct MigratePKGIOptions {
  std::string PkgiName;
  std::string PkgiNamespace;  // empty: every namespace
  std::string AddonName;
  std::string Version;
  std::string AddonReleaseName;
  std::string ClusterName;
  std::string Namespace;
  std::string ConfigFile;
};

// Reads of addons, their releases, installs and repositories.
class AddonReader {
 public:
  virtual ~AddonReader() = default;
  virtual base::Result<AvalAddonDescription> DescribeAvalAddon(const DescribeAvalAddonOptions& options) = 0;
  virtual base::Result<std::vector<AddonObjectInfo>> ListAddonObjects() = 0;
  virtual base::Result<std::vector<AddonRepositoryInfo>> ListAddonRepositories() = 0;
  virtual base::Result<std::vector<AvailableAddonInfo>> ListAvailableAddons(
      const GetAvailableAddonOptions& options) = 0;
  virtual base::Result<std::vector<InstalledAddonInfo>> ListInstalledAddons(
      const ListInstalledAddonOptions& options) = 0;
  virtual base::Result<std::vector<InstalledAddonRepoInfo>> ListInstalledAddonRepos() = 0;
  virtual base::Result<InstalledAddonDescription> DescribeInstalledAddon(
      const DescribeInstalledAddonOptions& options) = 0;
  virtual base::Result<addons::AddonRepository> DescribeAddonRepository(
      const DescribeAddonRepositoryOptions& options) = 0;
  virtual base::Result<addons::AddonRepositoryInstall> DescribeInstalledRepo(
      const DescribeInstalledRepoOptions& options) = 0;
};

// Changes of addon installs.
class AddonInstaller {
 public:
  virtual ~AddonInstaller() = default;
  virtual base::Error CreateAddonInstall(const CreateAddonInstallOptions& options) = 0;
  virtual base::Error UpdateAddonInstall(const UpdateAddonInstallOptions& options) = 0;
  virtual base::Error DeleteInstalledAddon(const InstalledAddonOptions& options) = 0;
  virtual base::Error MigratePackageInstall(const MigratePKGIOptions& options) = 0;
};

// Changes of addon repositories and their installs.
class AddonRepositoryWriter {
 public:
  virtual ~AddonRepositoryWriter() = default;
  virtual base::Error RegisterAddonRepository(const RegisterRepositoryOptions& options) = 0;
  virtual base::Error DeleteAddonRepository(const DeleteAddonRepositoryOptions& options) = 0;
  virtual base::Error UpdateRepositoryInstall(const UpdateRepositoryInstallOptions& options) = 0;
  virtual base::Error ResetRepositoryInstall(const ResetRepositoryInstallOptions& options) = 0;
};

// The addon operations that the facade reaches: every role.
class AddonClient : public AddonReader, public AddonInstaller, public AddonRepositoryWriter {
 public:
  ~AddonClient() override = default;
};

// List options of one namespace.
clusterclient::ListOptions InNamespace(const std::string& ns);

// Steps on a given supervisor cluster client.
// A release read by name must belong to the addon and, when given, have the version.
base::Error CheckReleaseMatches(const addons::AddonRelease& r, const std::string& addonName,
                                const std::string& version);
base::Result<addons::AddonRelease> GetAddonReleaseWithClusterClient(clusterclient::Resources& cc,
                                                                    const std::string& releaseName,
                                                                    const std::string& addonName,
                                                                    const std::string& version);
base::Result<addons::Addon> GetAddonObjectsWithClient(clusterclient::Resources& cc, const std::string& addonName);
base::Error CreateAddonInstallWithClusterClient(clusterclient::Resources& cc, CreateAddonInstallOptions o);
base::Result<std::string> CreateAddonConfigWithClusterClient(clusterclient::Resources& cc,
                                                             const CreateAddonInstallOptions& o);
// As the two above, with the values already read (and checked) by the
// caller in place of the values file, so what was checked is what is written.
base::Error CreateAddonInstallWithValues(clusterclient::Resources& cc, CreateAddonInstallOptions o,
                                         const json::Value* values);
base::Result<std::string> CreateAddonConfigFromValues(clusterclient::Resources& cc, const CreateAddonInstallOptions& o,
                                                      const json::Value& values);
base::Error WaitForAddonInstall(clusterclient::Resources& cc, const std::string& name, const std::string& ns,
                                base::Duration timeout);
base::Error WaitForClusterAddon(clusterclient::Resources& cc, const std::string& name, const std::string& ns,
                                base::Duration timeout);
base::Error WaitForAddonConfig(clusterclient::Resources& cc, const std::string& name, const std::string& ns,
                               base::Duration timeout);
base::Result<addons::ClusterAddon> GetClusterAddonWithClient(clusterclient::Resources& cc, const std::string& addon,
                                                             const std::string& cluster, const std::string& ns);
base::Result<addons::ClusterAddon> CheckClusterAddonWithClient(clusterclient::Resources& cc, const std::string& addon,
                                                               const std::string& cluster, const std::string& ns);
// Deletes the AddonConfig and waits until it is gone; empty name or already
// gone: nothing to do.
base::Error DeleteAddonConfigWithClusterClient(clusterclient::Client& cc, const std::string& name,
                                               const std::string& ns);
base::Result<addons::AddonInstall> GetAddonInstallByClusterAddon(clusterclient::Resources& cc,
                                                                 const addons::ClusterAddon& ca);
base::Result<addons::AddonRepository> DescribeAddonRepositoryWithClient(clusterclient::Resources& cc,
                                                                        const std::string& name);
base::Result<addons::AddonRepositoryInstall> DescribeInstalledRepoWithClient(clusterclient::Resources& cc,
                                                                             const std::string& name);
// The two ways of finding a release to describe, and its default values.
base::Result<AvalAddonDescription> DescribeAddonReleaseWithClient(clusterclient::Resources& cc, const std::string& name,
                                                                  const std::string& version,
                                                                  const std::string& releaseName, bool exportSchema);
base::Result<AvalAddonDescription> DescribeAvalAddonWithClient(clusterclient::Resources& cc, const std::string& name,
                                                               const std::string& version, bool exportSchema);
base::Result<AvalAddonDescription> DescribeAddonConfigWithClient(clusterclient::Resources& cc,
                                                                 const addons::AddonRelease& release);
base::Result<std::string> DescribeAddonConfigDefWithClient(clusterclient::Resources& cc, const std::string& name,
                                                           const std::string& ns);
// "true", "false", or "unknown" when the Addon cannot be read.
std::string DetermineAddonInternal(clusterclient::Resources& cc, const std::string& addonName);
// Whether the ClusterAddon's install serves this one cluster only.
bool DeleteOrUpgradeAllowed(clusterclient::Resources& cc, const addons::ClusterAddon& ca);
base::Result<addons::AddonInstall> GetAddonInstallWithClusterClient(clusterclient::Resources& cc, const std::string& name,
                                                                    const std::string& ns);
// The AddonConfig's values; none for an empty name.
base::Result<std::optional<json::Value>> GetAddonConfig(clusterclient::Resources& cc, const std::string& name,
                                                        const std::string& ns);
base::Error DeleteInstalledAddonWithClusterClient(clusterclient::Client& cc, const InstalledAddonOptions& o);
// The ClusterAddon to change; for an upgrade it must be ready unless forced.
base::Result<addons::ClusterAddon> PreCheckBeforeAddonUpdate(clusterclient::Resources& cc,
                                                             const UpdateAddonInstallOptions& o);
base::Result<addons::AddonConfig> GetAddonConfigWithClusterClient(clusterclient::Resources& cc, const std::string& name,
                                                                  const std::string& ns);
base::Error UpdateAddonInstallWithClient(clusterclient::Resources& cc, const std::string& configName,
                                         const std::string& ns, const std::string& file);
base::Error UpgradeAddonInstallWithClient(clusterclient::Resources& cc, const UpdateAddonInstallOptions& o,
                                          const addons::ClusterAddon& ca);
base::Error ValidateCustomAddonConfigWithClient(clusterclient::Resources& cc, const std::optional<json::Value>& values,
                                                const std::string& definition, const std::string& ns);

// Pure steps.
std::string getAddonInstallName(const std::string& addon, const std::string& cluster);
addons::AddonInstall composeAddonInstallObject(const CreateAddonInstallOptions& o, const std::string& releaseName,
                                               const std::string& releaseNamespace);
// The values file as one JSON value; duplicate keys are an error.
base::Result<json::Value> composeAddonConfigJSON(const std::string& path);
base::Error VerifyAddonInstallReconciled(clusterclient::Object obj);
base::Error VerifyClusterAddonReady(clusterclient::Object obj);
base::Error VerifyAddonConfigReady(clusterclient::Object obj);
// Exactly one cluster selector whose matchLabels name this cluster.
base::Error CheckAddonInstallSelectors(const std::optional<rt::List<addons::ClusterSelector>>& selectors,
                                       const std::string& clusterName);
bool labelsMatch(const kube::meta::LabelSelector& selector, const std::string& key, const std::string& value);
// The ClusterAddon's configuration name, else the install's name template, else empty.
std::string GetAddonConfigName(const addons::AddonInstall& ai, const addons::ClusterAddon& ca);
std::string InternalValue(const addons::Addon* addon);
std::string ParseConditions(const rt::List<kube::meta::MetaCondition>& conditions, const std::string& type);
std::string GetClusterAddonStatus(const addons::ClusterAddon& ca);
std::string GetRepositoryInstallStatus(const addons::AddonRepositoryInstall& ri);
bool CheckDefaultAddonRepository(const addons::AddonRepositoryInstall& ri);

// The commented default-values document of a serialized (YAML) schema.
base::Result<std::string> DefaultValues(const std::string& schemaYAML);
std::string removeEmptyMaps(const std::string& text);
std::string commentDefaultValues(const std::string& text);
// `values` absent or empty counts as an empty object.
base::Error ValidateAgainstSchema(const std::optional<json::Value>& values, const json::Value* openAPIV3Schema);

// Migration helpers.
std::string getNewAddonPKGIName(const std::string& addon, const std::string& cluster);
std::string getConfigMapName(const std::string& name);
// Empty input: no values.
base::Result<std::optional<json::Value>> BytesToApiextensionsJSON(std::string_view bytes);
// Writes the values into a new 0600 file (created exclusively) of a private
// 0700 folder of the temporary directory; empty path for no values.
base::Result<std::string> SaveResource(const std::string& pattern, const std::optional<json::Value>& values);

}  // namespace client
