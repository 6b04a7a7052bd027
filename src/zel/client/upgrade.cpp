// Upgrade of a workload cluster: a new topology version for a
// ClusterClass-based Cluster, new release references for an
// OrrinKubernetesCluster, then the cluster client's version waits.
#include "base/format.h"
#include "log/log.h"
#include "zel/client/client.h"

namespace client {
namespace {

// The topology patch is retried every 30 s for at most 30 minutes.
constexpr base::Duration kPatchInterval = 30 * base::Second;
// At the interval above, this leaves room for about 60 attempts (1800 s / 30 s).
constexpr base::Duration kPatchTimeout = 30 * base::Minute;

}  // namespace

// Builds a client for the current supervisor context, asks it whether the cluster is
// ClusterClass-based, and passes control to the matching upgrade. Errors are returned at the first
// failing step, before the cluster is patched. `options` is also written to, so it must outlive
// the call and not be shared carelessly.
base::Error ZelClient::UpgradeCluster(UpgradeClusterOptions* options) {
  if (options == nullptr) return base::Error("invalid upgrade cluster options nil");
  auto rc = GetCurrentRegionContext();
  if (!rc.ok()) return base::Wrap(rc.error(), "cannot get current supervisor cluster context");
  // Tells the caller which kubeconfig was used, even when a later step fails.
  options->Kubeconfig = rc->SourceFilePath;
  logging::V(4)->Infof("Creating supervisor cluster client...");
  if (!o_.clusterClientFactory) return base::Error("unable to get cluster client while upgrading cluster");
  clusterclient::Options opts;
  opts.OperationTimeout = o_.timeout;
  opts.clock = o_.clock;
  auto cc = o_.clusterClientFactory->NewClient(rc->SourceFilePath, rc->ContextName, opts);
  if (!cc.ok()) return base::Wrap(cc.error(), "unable to get cluster client while upgrading cluster");
  // Has to come before the type query and the upgrade: it may change options->Namespace, which
  // they all read.
  BASE_RETURN_IF_ERROR((*cc)->SetNamespace(options->Namespace));
  auto classy = (*cc)->IsClusterClassBased(options->ClusterName, options->Namespace);
  if (!classy.ok()) return base::Wrap(classy.error(), "unable to determine cluster type");
  // No workload client exists at this point, so null is passed on to both node waits.
  if (*classy) return DoClassyClusterUpgrade(**cc, nullptr, *options);
  return DoCoralloClusterUpgrade(**cc, *options);
}

// Patches the topology version, then waits for the control plane and after it for the workers. A
// failed wait returns an error but does not undo the patch.
base::Error ZelClient::DoClassyClusterUpgrade(clusterclient::Client& cc, clusterclient::Client* workload,
                                              const UpgradeClusterOptions& o) {
  if (o.KubernetesVersion.empty()) return base::Error("Kubernetes Version cannot be empty for upgrade");
  logging::Infof("Upgrading kubernetes cluster to `%v` version, okr version: `%s`", o.KubernetesVersion, o.KrVersion);
  json::Value patch = json::Value::Object();
  // The two versions have different roles: KrVersion is written to the topology, as
  // {"spec":{"topology":{"version":"..."}}}, while KubernetesVersion is what the waits look for on
  // the nodes.
  BASE_RETURN_IF_ERROR(patch.SetPath({"spec", "topology", "version"}, json::Value(o.KrVersion)));
  base::Error err = cc.PatchClusterObjectWithPollOptions(o.ClusterName, o.Namespace, patch.ToString(),
                                                         clusterclient::PollOptions{kPatchInterval, kPatchTimeout});
  if (err) return base::Wrap(err, "unable to patch kubernetes version to cluster");
  logging::Infof("Waiting for kubernetes version to be updated for control plane nodes...");
  err = cc.WaitK8sVersionUpdateForCPNodes(o.ClusterName, o.Namespace, o.KubernetesVersion, workload);
  if (err) return base::Wrap(err, "error waiting for kubernetes version update for kubeadm control plane");
  logging::Infof("Waiting for kubernetes version to be updated for worker nodes...");
  // Reached only once the control-plane wait has succeeded.
  err = cc.WaitK8sVersionUpdateForWorkerNodes(o.ClusterName, o.Namespace, o.KubernetesVersion, workload);
  if (err) return base::Wrap(err, "error waiting for kubernetes version update for worker nodes");
  return {};
}

// Here KubernetesVersion serves both the patch and the wait; KrVersion is not used on this route.
base::Error ZelClient::DoCoralloClusterUpgrade(clusterclient::Client& cc, const UpgradeClusterOptions& o) {
  logging::Infof("Patching OrrinKubernetesCluster object with the kubernetes version %s...", o.KubernetesVersion);
  base::Error err = cc.PatchK8SVersionToCoralloCluster(o.ClusterName, o.Namespace, o.KubernetesVersion);
  if (err) return base::Wrap(err, "failed to update the Kubernetes version for OrrinKubernetesCluster object");
  logging::Infof("Waiting for the OrrinKubernetesCluster kubernetes version update and it may take a while...");
  err = cc.WaitForCoralloClusterK8sVersionUpdate(o.ClusterName, o.Namespace, o.KubernetesVersion);
  if (err) return base::Wrap(err, "failed waiting on updating kubernetes version for OrrinKubernetesCluster");
  return {};
}

}  // namespace client
