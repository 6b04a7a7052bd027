// The one implementation of Client and the helpers its operation files share.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clusterclient/client.h"
#include "kube/kubeconfig.h"

namespace clusterclient {

// Record <-> document through the shared scheme: apiVersion and kind are
// filled from the scheme when the record leaves them empty.
base::Result<json::Value> EncodeForServer(const kube::Scheme& scheme, Object obj);
base::Error DecodeFromServer(const json::Value& doc, Object obj);
// The object's group-version-kind (a list's kind ends in "List").
base::Result<kube::GroupVersionKind> KindOf(const kube::Scheme& scheme, Object obj);
// Name and namespace from the object's metadata.
base::Result<std::pair<std::string, std::string>> NameOf(const kube::Scheme& scheme, Object obj);

// The default kubeconfig file: the first existing file that KUBECONFIG
// names, else its first; without KUBECONFIG ~/.kube/config.
std::string DefaultKubeconfigPath();

// The standard typed, discovery and dynamic clients over one kube::Client.
std::shared_ptr<CrtClient> NewCrtClientOver(std::shared_ptr<kube::Client> c, const kube::Scheme& scheme);
std::shared_ptr<DiscoveryClient> NewDiscoveryClientOver(std::shared_ptr<kube::Client> c);
std::shared_ptr<DynamicClient> NewDynamicClientOver(std::shared_ptr<kube::Client> c);
// Fills the absent factories with the standard ones, which share one
// Kubernetes client per retrieval attempt.
void FillStandardFactories(Options& opts);

// `getter`, with each "not yet" it returns shown as the line's detail.
GetterFunc Reporting(base::ProgressLine& line, GetterFunc getter);

struct ClusterStatusWait;
struct CoralloReadyWait;

class ClientImpl : public Client {
 public:
  struct Parts {
    std::shared_ptr<CrtClient> clientSet;
    std::shared_ptr<DiscoveryClient> discoveryClient;
    std::shared_ptr<DynamicClient> dynamicClient;
  };
  ClientImpl(std::string kubeconfig, std::string context, Options opts, Parts parts, bool default_rules)
      : clientSet_(std::move(parts.clientSet)),
        discoveryClient_(std::move(parts.discoveryClient)),
        dynamicClient_(std::move(parts.dynamicClient)),
        kubeConfigPath_(std::move(kubeconfig)),
        currentContext_(std::move(context)),
        opts_(std::move(opts)),
        defaultRules_(default_rules) {}

  base::Error ActivateOrrinKubernetesReleases(std::string_view release) override;
  base::Error Apply(std::string_view yaml) override;
  base::Error ApplyFile(std::string_view path) override;
  base::Error ApplyFileRecursively(std::string_view path, std::string_view ns) override;
  base::Error CreateResource(Object obj, std::string_view name, std::string_view ns,
                             const CreateOptions& opts) override;
  base::Error DeactivateOrrinKubernetesReleases(std::string_view release) override;
  base::Error DeleteCluster(std::string_view name, std::string_view ns) override;
  base::Error DeleteResource(Object obj) override;
  std::shared_ptr<CrtClient> GetClientSet() override { return clientSet_; }
  ClusterStatusInfo GetClusterStatusInfo(std::string_view name, std::string_view ns, Client* workload) override;
  base::Result<std::string> GetCurrentClusterName(std::string_view context) override;
  base::Result<std::string> GetCurrentKubeContext() override;
  std::string GetCurrentKubeconfigFile() override { return kubeConfigPath_; }
  base::Result<std::string> GetCurrentNamespace() override;
  base::Result<capi::controlplane::v1beta2::KubeadmControlPlane> GetKCPObjectForCluster(std::string_view name,
                                                                                       std::string_view ns) override;
  base::Result<std::string> GetKubeConfigForCluster(std::string_view name, std::string_view ns,
                                                    std::optional<PollOptions> poll) override;
  base::Result<std::vector<apis::kubernetes::v1alpha1::KubernetesRelease>> GetKubernetesReleases(
      std::string_view prefix) override;
  base::Result<std::string> GetKubernetesVersion() override;
  base::Result<std::vector<capi::core::v1beta2::MachineDeployment>> GetMDObjectForCluster(
      std::string_view name, std::string_view ns) override;
  base::Result<MachineObjects> GetMachineObjectsForCluster(std::string_view name, std::string_view ns) override;
  base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> GetCoralloClusterObject(std::string_view name,
                                                                                    std::string_view ns) override;
  base::Result<json::Value> GetPackage(std::string_view name, std::string_view ns) override;
  base::Error GetResource(Object obj, std::string_view name, std::string_view ns, PostVerifyrFunc verify,
                          std::optional<PollOptions> poll) override;
  base::Error GetResourceList(Object list, std::string_view cluster, std::string_view ns, PostVerifyListrFunc verify,
                              std::optional<PollOptions> poll) override;
  base::Result<std::string> GetSecretValue(std::string_view secret, std::string_view key, std::string_view ns,
                                           std::optional<PollOptions> poll) override;
  base::Result<std::vector<json::Value>> GetVirtualMachineClasses(std::string_view ns) override;
  base::Result<bool> IsClusterClassBased(std::string_view name, std::string_view ns) override;
  base::Result<bool> IsClusterExist(std::string_view name, std::string_view ns) override;
  base::Result<bool> IsCoralloRegionalCluster() override;
  base::Error IsRegionalCluster() override;
  base::Result<std::vector<capi::core::v1beta2::Cluster>> ListClusters(std::string_view ns) override;
  base::Error ListResources(Object list, const ListOptions& opts) override;
  base::Error PatchClusterObject(std::string_view name, std::string_view ns, std::string_view patch) override;
  base::Error PatchClusterObjectWithPollOptions(std::string_view name, std::string_view ns, std::string_view patch,
                                                std::optional<PollOptions> poll) override;
  base::Error PatchK8SVersionToCoralloCluster(std::string_view name, std::string_view ns,
                                              std::string_view version) override;
  base::Error PatchResource(Object obj, std::string_view name, std::string_view ns, std::string_view patch,
                            kube::PatchType type, std::optional<PollOptions> poll) override;
  base::Error ScaleCoralloClusterControlPlane(std::string_view name, std::string_view ns, int32_t replicas) override;
  base::Error SetNamespace(std::string& ns) override;
  base::Error UpdateResource(Object obj, std::string_view name, std::string_view ns,
                             const UpdateOptions& opts) override;
  base::Result<bool> VerifyExistenceOfCRD(std::string_view resource, std::string_view group) override;
  base::Error WaitForClusterInitialized(std::string_view name, std::string_view ns) override;
  base::Error WaitForClusterReady(std::string_view name, std::string_view ns, bool check_replicas) override;
  base::Error WaitForCoralloCluster(std::string_view name, std::string_view ns) override;
  base::Error WaitForCoralloClusterK8sVersionUpdate(std::string_view name, std::string_view ns,
                                                    std::string_view version) override;
  base::Error WaitForPackageInstall(std::string_view name, std::string_view ns, base::Duration timeout) override;
  base::Error WaitForResourceDeletion(Object obj, std::string_view name, std::string_view ns, PostVerifyrFunc verify,
                                      std::optional<PollOptions> poll) override;
  base::Error WaitK8sVersionUpdateForCPNodes(std::string_view name, std::string_view ns, std::string_view version,
                                             Client* workload) override;
  base::Error WaitK8sVersionUpdateForWorkerNodes(std::string_view name, std::string_view ns,
                                                 std::string_view version, Client* workload) override;

  // Outside the interface: the kubeconfig path the client was built from.
  std::string GetKubeConfigPath() const { return kubeConfigPath_; }
  const Options& options() const { return opts_; }

 private:
  base::Clock& clock() const { return *opts_.clock; }
  Poller& poller() const { return *opts_.poller; }
  // The terminal line of a wait: "<what> (<elapsed>)".
  std::unique_ptr<base::ProgressLine> ShowWait(std::string what) const;
  base::Error OneRead(Object obj, std::string_view name, std::string_view ns, const PostVerifyrFunc& verify);
  base::Error OneList(Object list, std::string_view cluster, std::string_view ns, const PostVerifyListrFunc& verify);
  base::Error PatchOnce(Object obj, std::string_view name, std::string_view ns, std::string_view patch,
                        kube::PatchType type);
  base::Error WaitClusterUpdateGeneric(std::string_view name, std::string_view ns, std::string_view version,
                                       Client* workload, bool control_plane);
  // Polls the cluster's status snapshots until the wait is done or a limit ends it.
  base::Error WaitOnClusterStatus(std::string_view name, std::string_view ns, const ClusterStatusWait& w);
  void PatchObservedTimestamp(std::string_view name, std::string_view ns);
  // Resets or raises the unchanged count of a wait; a change is recorded on the Cluster.
  void ObserveChange(bool changed, int64_t& unchanged, std::string_view name, std::string_view ns);
  base::Result<std::vector<capi::core::v1beta2::Machine>> WorkerMachinesForCorallo(std::string_view name,
                                                                                  std::string_view ns);
  base::Error VerifyCoralloK8sVersionUpdate(std::string_view name, std::string_view ns, std::string_view version);
  // Polls the supervisor's cluster kind until its Ready condition ends the wait.
  base::Error WaitOnCoralloReady(std::string_view name, std::string_view ns, const CoralloReadyWait& w);
  base::Error KubectlApply(std::string_view yaml);
  base::Error KubectlApplyFile(std::string_view path, bool recursive, std::string_view ns);
  base::Result<kube::Kubeconfig> LoadOwnKubeconfig() const;

  std::shared_ptr<CrtClient> clientSet_;
  std::shared_ptr<DiscoveryClient> discoveryClient_;
  std::shared_ptr<DynamicClient> dynamicClient_;
  std::string kubeConfigPath_;
  std::string currentContext_;
  Options opts_;
  bool defaultRules_;
};

// Whether a Machine at `machine` runs the release `release`, one leading "v"
// dropped from both: the release is the Machine's version, or that version
// followed by "+" and build metadata. "v1.30.1" runs "1.30.1+build.1";
// "v1.30.1" does not run "v1.30.10", nor "1.30.1+build.1" "1.30.1+build.2".
bool MachineOnRelease(std::string_view machine, std::string_view release);

// The package's background context: no deadline, never cancelled.
const base::Context& Background();

}  // namespace clusterclient
