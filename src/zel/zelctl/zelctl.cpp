#include "zel/zelctl/zelctl.h"

#include <algorithm>
#include <cstdio>

#include "apis/run_v1alpha2.h"
#include "auth/cluster_info.h"
#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/terminal.h"
#include "kube/kubeconfig.h"
#include "vq/vq.h"
#include "kube/status.h"
#include "log/log.h"
#include "tree/tree.h"
#include "zel/zelctl/facade.h"

namespace zelctl {
namespace {

constexpr const char kDeleteVolumesAnnotation[] = "kubernetes.halvex.com/dangerous-delete-volumes-on-cluster-delete";

// A line on standard output, written out at once; through C's stdout, since
// the C++ streams cost every start of the program their set-up.
void PrintLine(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void configureLogging(const std::string& logFile, bool quiet, int32_t verbosity, LogChannel channel) {
  if (!logFile.empty()) logging::SetFile(logFile);
  if (channel) logging::SetChannel(std::move(channel));
  logging::QuietMode(quiet);
  logging::SetVerbosity(verbosity);
}

}  // namespace

Facade::Facade(FacadeParts parts) : p_(std::move(parts)) {}

base::Error Facade::ActivateOrrinKubernetesReleases(const std::string& releaseName) {
  return p_.zelClient->ActivateOrrinKubernetesReleases(releaseName);
}

base::Error Facade::DeactivateOrrinKubernetesReleases(const std::string& releaseName) {
  return p_.zelClient->DeactivateOrrinKubernetesReleases(releaseName);
}

base::Result<region::RegionContext> Facade::GetCurrentRegionContext() { return p_.zelClient->GetCurrentRegionContext(); }

base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> Facade::GetCoralloClusterObject(const std::string& name,
                                                                                          const std::string& ns) {
  return p_.zelClient->GetCoralloClusterObject(name, ns);
}

base::Result<bool> Facade::IsCoralloRegionalCluster() { return p_.zelClient->IsCoralloRegionalCluster(); }

base::Error Facade::SetNamespace(std::string& ns) {
  if (!ns.empty()) return {};
  auto rc = p_.zelClient->GetCurrentRegionContext();
  if (!rc.ok()) return base::Wrap(rc.error(), "unable to get current management cluster configuration");
  auto current = p_.currentNamespace(rc->SourceFilePath, rc->ContextName);
  if (!current.ok()) return base::Wrap(current.error(), "failed to get current namespace");
  ns = *current;
  return {};
}

base::Error Facade::askForConfirmation(const std::string& question) {
  // The question quotes names a user or a server gave: shown, never obeyed.
  logging::ForceWriteToStdErr(base::EscapeTerminal(question) + " [y/N]: ");
  std::optional<std::string> line = p_.readLine();
  if (!line) return base::Error("aborted");
  std::vector<std::string_view> words = base::Fields(*line);
  if (words.size() != 1 || (words[0] != "y" && words[0] != "Y")) return base::Error("aborted");
  return {};
}

base::Result<std::string> Facade::ensureLogDirectory() {
  BASE_ASSIGN_OR_RETURN(std::string dir, p_.zelConfigPathsClient->GetLogDirectory());
  auto st = base::Stat(dir);
  if (!st.ok() && base::IsNotExist(st.error())) {
    logging::V(3)->Infof("cluster log directory does not exist. Creating new one at %q", dir);
    if (base::Error err = base::MkdirAll(dir, 0777)) return base::Wrap(err, "cannot initialize cluster log directory");
  }
  return dir;
}

base::Result<std::string> Facade::getAuditLogPath(const std::string& clusterName) {
  if (clusterName.empty()) return base::Error("cluster name is required to determine audit log path");
  // The name becomes a file name: only one that passes the name rule, so no
  // "../" or "/" in it can point the audit log elsewhere.
  BASE_RETURN_IF_ERROR(client::CheckClusterNameFormat(clusterName));
  auto dir = ensureLogDirectory();
  if (!dir.ok()) return base::Errorf("unable to determine audit log path: %w", dir.error());
  return base::JoinPath(*dir, base::Sprintf("%s.log", clusterName));
}

void Facade::openAuditLog(const std::string& clusterName) {
  auto path = getAuditLogPath(clusterName);
  if (path.ok()) logging::SetAuditLog(*path);
}

void Facade::removeAuditLog(const std::string& clusterName) {
  auto path = getAuditLogPath(clusterName);
  if (path.ok()) (void)base::Remove(*path);
}

base::Result<std::vector<client::ClusterInfo>> Facade::GetClusters(const ListZELClustersOptions& options) {
  std::string ns = options.Namespace;
  if (options.AllNamespaces) {
    ns.clear();
  } else {
    BASE_RETURN_IF_ERROR(SetNamespace(ns));
  }
  BASE_ASSIGN_OR_RETURN(std::vector<client::ClusterInfo> rows, p_.zelClient->ListZELClusters(ns));
  std::sort(rows.begin(), rows.end(), [](const client::ClusterInfo& a, const client::ClusterInfo& b) {
    if (a.Namespace != b.Namespace) return a.Namespace < b.Namespace;
    return a.Name < b.Name;
  });
  return rows;
}

base::Result<DescribeClusterResult> Facade::DescribeCluster(const DescribeZELClustersOptions& options) {
  std::string ns = options.Namespace;
  BASE_RETURN_IF_ERROR(SetNamespace(ns));
  BASE_ASSIGN_OR_RETURN(std::vector<client::ClusterInfo> rows, p_.zelClient->ListZELClusters(ns));
  DescribeClusterResult out;
  bool found = false;
  for (const client::ClusterInfo& row : rows) {
    if (row.Name == options.ClusterName) {
      out.ClusterInfo = row;
      found = true;
    }
  }
  if (!found) return out;
  BASE_ASSIGN_OR_RETURN(client::DescribeClusterAnswer answer,
                        p_.zelClient->DescribeCluster(options.ClusterName, ns, options.ShowOtherConditions,
                                                      options.ShowDetails, options.ShowGroupMembers,
                                                      options.ShowV1Beta1));
  out.Objs = std::move(answer.Objs);
  out.Cluster = std::move(answer.Cluster);
  return out;
}

base::Error Facade::handleDeletionPrompt(const std::string& name, bool skipPrompt, bool annotationPresent) {
  if (annotationPresent) {
    logging::Warningf(
        "WARNING: Cluster annotation '%s' is found, so the volumes with 'Delete' ReclaimPolicy for this cluster "
        "will be deleted.",
        kDeleteVolumesAnnotation);
    if (!skipPrompt) BASE_RETURN_IF_ERROR(askForConfirmation("Do you want to continue with cluster deletion?"));
  }
  if (!skipPrompt) {
    BASE_RETURN_IF_ERROR(askForConfirmation(base::Sprintf("Deleting workload cluster '%s'. Are you sure?", name)));
  }
  return {};
}

base::Error Facade::DeleteCluster(const DeleteClustersOptions& options) {
  openAuditLog(options.ClusterName);
  auto present =
      p_.zelClient->GetWorkloadClusterAnnotations(options.ClusterName, options.Namespace, kDeleteVolumesAnnotation);
  if (!present.ok()) {
    if (kube::IsNotFound(present.error())) {
      logging::Infof("The cluster %s doesn't exist or has been deleted", options.ClusterName);
      return {};
    }
    return present.error();
  }
  BASE_RETURN_IF_ERROR(handleDeletionPrompt(options.ClusterName, options.SkipPrompt, *present));
  std::string ns = options.Namespace;
  BASE_RETURN_IF_ERROR(SetNamespace(ns));
  BASE_RETURN_IF_ERROR(p_.zelClient->DeleteWorkloadCluster({options.ClusterName, options.Namespace}));
  logging::Infof("Workload cluster '%s' is being deleted \n", options.ClusterName);
  removeAuditLog(options.ClusterName);
  logging::SetAuditLog("");
  return {};
}

base::Result<client::ClusterGravotelInfo> Facade::GetClusterGravotelInfo(const GetClusterGravotelInfoOptions& options) {
  std::string ns = options.Namespace;
  BASE_RETURN_IF_ERROR(SetNamespace(ns));
  return p_.zelClient->GetClusterGravotelInfo(options.ClusterName, ns);
}

base::Result<client::ClusterGravotelInfoForWBQ> Facade::GetClusterGravotelInfoWBQ(
    const GetClusterGravotelInfoOptions& options) {
  return p_.zelClient->GetClusterGravotelInfoForWBQ(options.ClusterName, options.Namespace);
}

base::Error Facade::RegisterQelaJwtAuthenticator(const RegisterAuthenticatorOptions& options) {
  client::RegisterAuthenticatorOptions o{options.ClusterName, options.Namespace, options.Audience, options.Issuer,
                                         options.CertificateAuthorityData};
  return p_.zelClient->RegisterQelaJwtAuthenticator(&o);
}

base::Error Facade::GetCredentials(const GetWorkloadClusterCredentialsOptions& options) {
  std::string ns = options.Namespace;
  BASE_RETURN_IF_ERROR(SetNamespace(ns));
  BASE_ASSIGN_OR_RETURN(auto answer,
                        p_.zelClient->GetWorkloadClusterCredentials({options.ClusterName, ns, options.ExportFile}));
  logging::Infof("Credentials of cluster '%s' have been saved \n", options.ClusterName);
  if (!answer.second.empty()) {
    logging::Infof("You can now access the cluster by running 'kubectl config use-context %s' under path '%s' \n",
                   answer.first, answer.second);
  } else {
    logging::Infof("You can now access the cluster by running 'kubectl config use-context %s'\n", answer.first);
  }
  return {};
}

base::Error Facade::DeleteMachineDeployment(const client::DeleteMachineDeploymentOptions& options) {
  BASE_ASSIGN_OR_RETURN(client::CapacityVerdict verdict,
                        p_.zelClient->ValidateClusterResourcesForNodePoolDelete(options));
  if (verdict.warn) PrintLine(verdict.text);
  return p_.zelClient->DeleteMachineDeployment(options);
}
base::Error Facade::SetMachineDeployment(client::SetMachineDeploymentOptions& options) {
  // The pool's name is stored in the cluster and names its machines: a bad
  // one is refused before anything is asked of the supervisor.
  BASE_RETURN_IF_ERROR(client::CheckNodePoolName(options.NodePool.Name));
  // A warning does not stop a node-pool change, and no question is asked.
  BASE_ASSIGN_OR_RETURN(client::CapacityVerdict verdict, p_.zelClient->ValidateClusterResourcesForNodePool(options));
  if (verdict.warn) PrintLine(verdict.text);
  return p_.zelClient->SetMachineDeployment(options);
}
base::Result<std::vector<json::Value>> Facade::GetMachineDeployments(const client::GetMachineDeploymentOptions& options) {
  return p_.zelClient->GetMachineDeployments(options);
}
base::Result<std::vector<client::MachineHealthCheck>> Facade::GetMachineHealthCheck(
    const GetMachineHealthCheckOptions& options) {
  std::string ns = options.Namespace;
  BASE_RETURN_IF_ERROR(SetNamespace(ns));
  return p_.zelClient->GetMachineHealthChecks(
      {options.ClusterName, options.MachineHealthCheckName, "", ns, options.MatchLabel});
}

namespace {

// A comma-separated text as its parts, untrimmed; an empty text gives none.
std::vector<std::string> CommaList(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  for (std::string_view part : base::Split(text, ",")) out.emplace_back(part);
  return out;
}

}  // namespace

base::Error Facade::SetMachineHealthCheck(const SetMachineHealthCheckOptions& options) {
  client::SetMachineHealthCheckOptions o;
  o.ClusterName = options.ClusterName;
  o.Namespace = options.Namespace;
  o.MachineHealthCheckName = options.MachineHealthCheckName;
  o.MachineDeploymentName = options.MachineDeploymentName;
  o.NodeStartupTimeout = options.NodeStartupTimeout;
  o.MaxUnhealthy = options.MaxUnhealthy;
  BASE_RETURN_IF_ERROR(SetNamespace(o.Namespace));
  o.MatchLables = CommaList(options.MatchLabels);
  o.UnhealthyConditions = CommaList(options.UnhealthyConditions);
  BASE_RETURN_IF_ERROR(p_.zelClient->SetMachineHealthCheck(o));
  logging::Infof("The MachineHealthCheck was set successfully");
  return {};
}

base::Error Facade::DeleteMachineHealthCheck(DeleteMachineHealthCheckOptions& options) {
  if (!options.SkipPrompt) {
    BASE_RETURN_IF_ERROR(askForConfirmation(
        base::Sprintf("Deleting MachineHealthCheck for cluster %s. Are you sure?", options.ClusterName)));
  }
  BASE_RETURN_IF_ERROR(SetNamespace(options.Namespace));
  BASE_RETURN_IF_ERROR(p_.zelClient->DeleteMachineHealthCheck({options.ClusterName, options.MachinehealthCheckName,
                                                               options.MachineDeploymentName, options.Namespace,
                                                               options.MatchLabel}));
  logging::Infof("The MachineHealthCheck was deleted successfully");
  return {};
}

base::Result<std::unique_ptr<ZELClient>> New(Options options) {
  configureLogging(options.logFile, options.quiet, options.verbosity, std::move(options.logChannel));
  const std::string& configDir = options.configDir;
  if (configDir.empty()) {
    return base::Error(
        "config directory cannot be empty. Please provide config directory when creating zelctl client");
  }
  BASE_ASSIGN_OR_RETURN(clientcreator::Clients clients, clientcreator::CreateAllClients(configDir, nullptr));
  client::Options o;
  o.clusterctlClient = clients.clusterCtlClient;
  o.readerwriterConfigClient = clients.readerWriterConfigClient;
  o.zelConfigDir = configDir;
  o.timeout = 30 * base::Second;
  o.featuresClient = clients.featureFlagClient;
  o.zelConfigPathsClient = clients.zelConfigPathsClient;
  if (!options.kubeconfig.empty()) {
    o.clusterKubeConfig = types::ClusterKubeConfig{options.kubeconfig, options.kubecontext};
  }
  o.clusterClientFactory = clusterclient::NewClusterClientFactory();
  o.vqClientFactory = vq::NewVqClientFactory();
  o.featureFlagClient = config::older::NewFeatureFlagClient(clients.clientConfig);
  std::shared_ptr<client::ZelClient> zc = client::New(std::move(o));
  // The store starts afresh: values come from the environment and later Set calls.
  if (base::Error err = zc->ZELConfigReaderWriter()->Init("")) {
    return base::Wrap(err, "unable to initialize the ZEL config reader writer");
  }
  FacadeParts parts;
  parts.kubeconfig = options.kubeconfig;
  parts.kubecontext = options.kubecontext;
  parts.configDir = configDir;
  parts.appConfig = AppConfig{configDir, std::move(options.regionManagerFactory), options.settingsFile};
  parts.zelClient = zc;
  parts.addonClient = zc;
  parts.zelConfigPathsClient = clients.zelConfigPathsClient;
  parts.zelConfigReaderWriter = clients.readerWriterConfigClient->ZELConfigReaderWriter();
  return std::unique_ptr<ZELClient>(std::make_unique<Facade>(std::move(parts)));
}

}  // namespace zelctl

namespace zelctl {

base::Error Facade::handleCapacityWarning(const client::CapacityVerdict& verdict, bool skipPrompt) {
  if (!verdict.warn) return {};
  PrintLine(verdict.text);
  if (skipPrompt) {
    PrintLine("Skipping confirmation due to --yes flag. Proceeding despite warning.");
    return {};
  }
  if (askForConfirmation("Do you want to continue anyway?")) {
    return base::Error("aborted by user due to insufficient VMClass replicas");
  }
  return {};
}

base::Error Facade::ScaleCluster(const ScaleClusterOptions& options) {
  std::string ns = options.Namespace;
  BASE_RETURN_IF_ERROR(SetNamespace(ns));
  if (options.ControlPlaneCount <= 0 && options.WorkerCount <= 0) {
    return base::Error(
        "incorrect machine counts provided. Machine count value for control-plane and workers must be greater than 0");
  }
  client::ScaleClusterOptions o;
  o.Kubeconfig = p_.kubeconfig;
  o.ClusterName = options.ClusterName;
  o.Namespace = ns;
  o.NodePoolName = options.NodePoolName;
  o.WorkerCount = options.WorkerCount;
  o.ControlPlaneCount = options.ControlPlaneCount;
  // Checked before anything is written, so a refused scale changes nothing.
  BASE_ASSIGN_OR_RETURN(client::CapacityVerdict verdict, p_.zelClient->ValidateClusterResourcesForScale(o));
  if (verdict.warn) PrintLine(verdict.text);
  BASE_RETURN_IF_ERROR(p_.zelClient->ScaleCluster(o));
  logging::Infof("Workload cluster '%s' is being scaled\n", options.ClusterName);
  return {};
}

base::Error Facade::UpgradeCluster(const UpgradeClusterOptions& options) {
  openAuditLog(options.ClusterName);
  std::function<void()> restore = restoreAfterSettingTimeout(TimeoutFloor(options.Timeout));
  struct Restore {
    std::function<void()>& f;
    ~Restore() { f(); }
  } restoreOnExit{restore};
  auto verdict = p_.zelClient->ValidateExistedClusterResources(options.ClusterName, options.Namespace);
  if (!verdict.ok()) return base::Wrap(verdict.error(), "failed to validate VMClass replicas");
  BASE_RETURN_IF_ERROR(handleCapacityWarning(*verdict, options.SkipPrompt));
  if (!options.SkipPrompt) {
    BASE_RETURN_IF_ERROR(askForConfirmation(
        base::Sprintf("Upgrading workload cluster '%s' to kubernetes version '%s', okr version '%s'. Are you sure?",
                      options.ClusterName, options.KrVersion, options.KrVersion)));
  }
  std::string ns = options.Namespace;
  BASE_RETURN_IF_ERROR(SetNamespace(ns));
  client::UpgradeClusterOptions o;
  o.ClusterName = options.ClusterName;
  o.Namespace = ns;
  o.KubernetesVersion = options.KrVersion;
  o.KrVersion = options.KrVersion;
  o.Kubeconfig = p_.kubeconfig;
  BASE_RETURN_IF_ERROR(p_.zelClient->UpgradeCluster(&o));
  logging::Infof("Cluster '%s' successfully upgraded to kubernetes version '%s'\n", options.ClusterName,
                 options.KrVersion);
  return {};
}

base::Result<std::string> CurrentNamespaceOf(const std::string& kubeconfig, const std::string& context) {
  auto cfg = kube::LoadFile(kubeconfig);
  if (!cfg.ok()) return base::Wrap(cfg.error(), "failed to load Kubeconfig");
  std::string name = context.empty() ? std::string(cfg->CurrentContext()) : context;
  const json::Value* ctx = cfg->Context(name);
  if (ctx == nullptr) return base::Errorf("failed to get context %q from %q", name, kubeconfig);
  std::string_view ns = ctx->GetString({"namespace"}).value_or("");
  return ns.empty() ? std::string("default") : std::string(ns);
}

std::optional<std::string> ReadStdinLine() {
  std::string line;
  int c = std::getc(stdin);
  if (c == EOF) return std::nullopt;
  for (; c != EOF && c != '\n'; c = std::getc(stdin)) line.push_back(static_cast<char>(c));
  return line;
}

std::function<void()> Facade::restoreAfterSettingTimeout(base::Duration timeout) {
  p_.zelClient->ConfigureTimeout(timeout);
  std::shared_ptr<client::Client> zc = p_.zelClient;
  return [zc] { zc->ConfigureTimeout(30 * base::Second); };
}

base::Duration Facade::TimeoutFloor(base::Duration requested) {
  if (requested >= 15 * base::Minute) return requested;
  logging::V(6)->Infof("timeout duration of at least 15 minutes is required, using default timeout %v",
                       30 * base::Minute);
  return 30 * base::Minute;
}

}  // namespace zelctl
