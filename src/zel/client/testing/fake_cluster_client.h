// An in-memory supervisor (or workload) cluster behind the cluster-client
// interface, for tests of the operations: objects are untyped documents kept
// by (kind, namespace, name); every request is counted by operation name.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "apis/kubernetes_v1alpha1.h"
#include "apis/run_v1alpha2.h"
#include "base/format.h"
#include "capi/controlplane_v1beta2.h"
#include "capi/core_v1beta2.h"
#include "clusterclient/client.h"
#include "kube/status.h"

namespace client::testing {

// Kept as a free function outside the template, so a test can also put this answer into `failures`
// for an operation of its choice.
base::Error NotFoundError(std::string_view what);

// The store and the resource reads and writes over it. `Base` is the
// interface served: clusterclient::Resources for the operations that take
// only that, or the whole client (FakeClusterClient).
template <class Base>
class FakeResourcesOf : public Base {
 public:
  // (kind, namespace, name) -> object. Cluster-scoped objects use "".
  std::map<std::tuple<std::string, std::string, std::string>, json::Value> objects;
  std::map<std::string, int> requests;
  // Per operation (or "ListResources:<list kind>"), an error to answer
  // instead of the store's.
  std::map<std::string, base::Error> failures;

  // Takes the document by value, so later edits to a variable the test passed in do not reach the
  // store.
  void Put(json::Value obj);
  int TotalRequests() const;

  // With `override`, this has to match a virtual of `Base` exactly. Both instantiations below must
  // satisfy that, so a changed signature in either interface stops the build here.
  base::Error CreateResource(clusterclient::Object obj, std::string_view name, std::string_view ns,
                             const clusterclient::CreateOptions& opts) override;
  // `verify` and `poll` come from the interface. A test that passes them must not assume real time
  // goes by without reading the definition.
  base::Error GetResource(clusterclient::Object obj, std::string_view name, std::string_view ns,
                          clusterclient::PostVerifyrFunc verify,
                          std::optional<clusterclient::PollOptions> poll) override;
  // Failures for this call can also be set per list kind, with a key such as "ListResources:<list
  // kind>", so one kind can fail while the others are still answered.
  base::Error ListResources(clusterclient::Object list, const clusterclient::ListOptions& opts) override;
  base::Error UpdateResource(clusterclient::Object obj, std::string_view name, std::string_view ns,
                             const clusterclient::UpdateOptions& opts) override;

  // Not used by the operations under test.
  base::Error Apply(std::string_view) override { return Unfaked("Apply"); }
  // This stub and its neighbours drop their arguments and hand their own name to Unfaked, so the
  // answer tells which call was made. A test that needs one of them can override it in a subclass.
  base::Error ApplyFile(std::string_view) override { return Unfaked("ApplyFile"); }
  base::Error ApplyFileRecursively(std::string_view, std::string_view) override { return Unfaked("ApplyFileRecursively"); }
  // Leaves `objects` as it is. Deleting a whole cluster goes through
  // FakeClusterClient::DeleteCluster instead.
  base::Error DeleteResource(clusterclient::Object) override { return Unfaked("DeleteResource"); }
  // An Error converts to a Result, so the stubs with a return value can answer through Unfaked as
  // well. The caller gets that error and not an empty list, which would read as a cluster without
  // releases.
  base::Result<std::vector<apis::kubernetes::v1alpha1::KubernetesRelease>> GetKubernetesReleases( std::string_view) override { return Unfaked("GetKubernetesReleases"); }
  base::Result<std::string> GetKubernetesVersion() override { return Unfaked("GetKubernetesVersion"); }
  base::Result<json::Value> GetPackage(std::string_view, std::string_view) override { return Unfaked("GetPackage"); }
  // Separate from ListResources: this polling variant never looks at `objects`, so documents added
  // with Put cannot be read through it.
  base::Error GetResourceList(clusterclient::Object, std::string_view, std::string_view, clusterclient::PostVerifyListrFunc, std::optional<clusterclient::PollOptions>) override { return Unfaked("GetResourceList"); }
  // A Secret document in `objects` is not consulted here; only the resource reads above work on
  // the store.
  base::Result<std::string> GetSecretValue(std::string_view, std::string_view, std::string_view, std::optional<clusterclient::PollOptions>) override { return Unfaked("GetSecretValue"); }
  base::Result<std::vector<json::Value>> GetVirtualMachineClasses(std::string_view) override { return Unfaked("GetVirtualMachineClasses"); }
  // Patches are not applied to the stored documents. Within this template, changes to an object go
  // through UpdateResource.
  base::Error PatchResource(clusterclient::Object, std::string_view, std::string_view, std::string_view, kube::PatchType, std::optional<clusterclient::PollOptions>) override { return Unfaked("PatchResource"); }
  base::Result<bool> VerifyExistenceOfCRD(std::string_view, std::string_view) override { return Unfaked("VerifyExistenceOfCRD"); }

 protected:
  // Counts the request and answers its configured failure, if any.
  base::Error Count(std::string_view op) const;
  // Protected so that FakeClusterClient's own stubs can use it too. They call it and Count without
  // qualification because their base is a concrete instantiation, not a dependent one.
  base::Error Unfaked(std::string_view op) const;
};

// The member definitions are not in this header, so each instantiation has to be made explicitly
// in one source file. Using the template with a third `Base` needs another such pair, or linking
// fails.
extern template class FakeResourcesOf<clusterclient::Resources>;
extern template class FakeResourcesOf<clusterclient::Client>;
using FakeResources = FakeResourcesOf<clusterclient::Resources>;

// The whole client: the store, and the cluster reads, writes and session
// answers the operations ask for.
class FakeClusterClient : public FakeResourcesOf<clusterclient::Client> {
 public:
  // GetCurrentKubeconfigFile hands this text out as it stands and opens nothing, so the file need
  // not exist unless the code under test reads it.
  std::string kubeconfigFile = "/fake/kubeconfig";
  std::string currentNamespace = "default";
  // Off by default, so a test has to switch it on before the call it examines.
  bool servesOrrinClusters = false;
  std::vector<std::string> deleted;

  // Goes by the short name "Activate", not the method's name: a test makes it fail with
  // failures["Activate"]. The release argument is ignored, and without a configured failure the
  // call succeeds.
  base::Error ActivateOrrinKubernetesReleases(std::string_view) override { return Count("Activate"); }
  base::Error DeactivateOrrinKubernetesReleases(std::string_view) override { return Count("Deactivate"); }
  base::Error DeleteCluster(std::string_view name, std::string_view ns) override;
  // Returns a plain string, so it has no way to report an error and does not pass through Count;
  // an entry in `failures` has no effect on it.
  std::string GetCurrentKubeconfigFile() override { return kubeconfigFile; }
  base::Result<std::string> GetCurrentNamespace() override;
  base::Result<std::string> GetKubeConfigForCluster(std::string_view name, std::string_view ns,
                                                    std::optional<clusterclient::PollOptions> poll) override;
  base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> GetCoralloClusterObject(std::string_view name,
                                                                                    std::string_view ns) override;
  base::Result<bool> IsCoralloRegionalCluster() override;
  // The reference is not const, so a client may write the namespace it settled on back to the
  // caller. ZelClient::UpgradeCluster passes its options' field here and uses that field in the
  // calls that follow.
  base::Error SetNamespace(std::string& ns) override;

  // Not used by the operations under test.
  std::shared_ptr<clusterclient::CrtClient> GetClientSet() override { return {}; }
  // The return type carries no error, so this cannot answer through Unfaked; a caller sees a
  // default-built record instead of a failure.
  clusterclient::ClusterStatusInfo GetClusterStatusInfo(std::string_view, std::string_view, clusterclient::Client*) override { return {}; }
  base::Result<std::string> GetCurrentClusterName(std::string_view) override { return Unfaked("GetCurrentClusterName"); }
  base::Result<std::string> GetCurrentKubeContext() override { return Unfaked("GetCurrentKubeContext"); }
  base::Result<capi::controlplane::v1beta2::KubeadmControlPlane> GetKCPObjectForCluster( std::string_view, std::string_view) override { return Unfaked("GetKCPObjectForCluster"); }
  base::Result<std::vector<capi::core::v1beta2::MachineDeployment>> GetMDObjectForCluster( std::string_view, std::string_view) override { return Unfaked("GetMDObjectForCluster"); }
  base::Result<clusterclient::MachineObjects> GetMachineObjectsForCluster(std::string_view, std::string_view) override { return Unfaked("GetMachineObjectsForCluster"); }
  // ZelClient::UpgradeCluster asks this before it picks a route, so a test of that method needs a
  // subclass that overrides it, together with the patch and wait calls of the chosen route.
  base::Result<bool> IsClusterClassBased(std::string_view, std::string_view) override { return Unfaked("IsClusterClassBased"); }
  base::Result<bool> IsClusterExist(std::string_view, std::string_view) override { return Unfaked("IsClusterExist"); }
  // Has only an Error to answer with, whereas IsCoralloRegionalCluster keeps its yes or no apart
  // from a failed lookup.
  base::Error IsRegionalCluster() override { return Unfaked("IsRegionalCluster"); }
  base::Result<std::vector<capi::core::v1beta2::Cluster>> ListClusters(std::string_view) override { return Unfaked("ListClusters"); }
  base::Error PatchClusterObject(std::string_view, std::string_view, std::string_view) override { return Unfaked("PatchClusterObject"); }
  base::Error PatchClusterObjectWithPollOptions(std::string_view, std::string_view, std::string_view, std::optional<clusterclient::PollOptions>) override { return Unfaked("PatchClusterObjectWithPollOptions"); }
  base::Error PatchK8SVersionToCoralloCluster(std::string_view, std::string_view, std::string_view) override { return Unfaked("PatchK8SVersionToCoralloCluster"); }
  base::Error ScaleCoralloClusterControlPlane(std::string_view, std::string_view, int32_t) override { return Unfaked("ScaleCoralloClusterControlPlane"); }
  base::Error WaitForClusterInitialized(std::string_view, std::string_view) override { return Unfaked("WaitForClusterInitialized"); }
  base::Error WaitForClusterReady(std::string_view, std::string_view, bool) override { return Unfaked("WaitForClusterReady"); }
  base::Error WaitForCoralloCluster(std::string_view, std::string_view) override { return Unfaked("WaitForCoralloCluster"); }
  base::Error WaitForCoralloClusterK8sVersionUpdate(std::string_view, std::string_view, std::string_view) override { return Unfaked("WaitForCoralloClusterK8sVersionUpdate"); }
  base::Error WaitForPackageInstall(std::string_view, std::string_view, base::Duration) override { return Unfaked("WaitForPackageInstall"); }
  // Returns at once: neither the verify function nor the poll options are used, so no test waits
  // here.
  base::Error WaitForResourceDeletion(clusterclient::Object, std::string_view, std::string_view, clusterclient::PostVerifyrFunc, std::optional<clusterclient::PollOptions>) override { return Unfaked("WaitForResourceDeletion"); }
  base::Error WaitK8sVersionUpdateForCPNodes(std::string_view, std::string_view, std::string_view, clusterclient::Client*) override { return Unfaked("WaitK8sVersionUpdateForCPNodes"); }
  base::Error WaitK8sVersionUpdateForWorkerNodes(std::string_view, std::string_view, std::string_view, clusterclient::Client*) override { return Unfaked("WaitK8sVersionUpdateForWorkerNodes"); }
};

}  // namespace client::testing
