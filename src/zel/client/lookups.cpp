// Whether the supervisor serves the OrrinKubernetesCluster kind, and
// fetching one such object.
#include "apis/run_v1alpha2.h"
#include "zel/client/client.h"

namespace client {

// Resolves the current region context, opens a client on it and hands back that client's answer.
// If either step before the query fails, the result is a wrapped error, so a caller must check for
// an error before reading the bool.
base::Result<bool> ZelClient::IsCoralloRegionalCluster() {
  auto rc = GetCurrentRegionContext();
  if (!rc.ok()) return base::Wrap(rc.error(), "cannot get current management cluster context");
  auto cc = newSupervisorClient(*rc);
  if (!cc.ok()) return base::Wrap(cc.error(), "unable to get cluster client");
  return (*cc)->IsCoralloRegionalCluster();
}

base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> ZelClient::GetCoralloClusterObject(const std::string& name,
                                                                                             const std::string& ns) {
  auto rc = GetCurrentRegionContext();
  if (!rc.ok()) return base::Wrap(rc.error(), "cannot get current management cluster context");
  auto cc = newSupervisorClient(*rc);
  if (!cc.ok()) return base::Wrap(cc.error(), "unable to get cluster client");
  // Asked on the same client that fetches the object below, so the check and the fetch go to one
  // cluster.
  auto served = (*cc)->IsCoralloRegionalCluster();
  if (!served.ok()) {
    return base::Wrap(served.error(),
                      "error determining 'Orrin Kubernetes Cluster service for Pellora' management cluster");
  }
  // A plain false becomes an error here, before the fetch, so a cluster that does not serve the
  // kind is told apart from a failed lookup of the object.
  if (!*served) {
    return base::Error(
        "the management cluster is not 'Orrin Kubernetes Cluster service for Pellora' management cluster");
  }
  return (*cc)->GetCoralloClusterObject(name, ns);
}

}  // namespace client
