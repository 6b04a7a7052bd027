// Listing the workload clusters of the supervisor: four list requests
// (Clusters, KubeadmControlPlanes, MachineDeployments, Machines) whatever
// the number of clusters, joined in memory.
#include "base/format.h"
#include "zel/client/client.h"
#include "zel/client/cluster_status.h"

namespace client {
namespace {

json::Value EmptyList(std::string_view apiVersion, std::string_view kind) {
  json::Value l = json::Value::Object();
  l.Set("apiVersion", json::Value(apiVersion));
  l.Set("kind", json::Value(kind));
  return l;
}

}  // namespace

base::Result<std::vector<ClusterInfo>> ZelClient::ListZELClusters(const std::string& ns) {
  auto rc = GetCurrentRegionContext();
  if (!rc.ok()) return base::Wrap(rc.error(), "cannot get current supervisor cluster context");
  auto cc = newSupervisorClient(*rc);
  if (!cc.ok()) return base::Wrap(cc.error(), "unable to get cluster client while listing kubernetes clusters");
  return GetClusterObjects(**cc, ns);
}

base::Result<std::vector<ClusterInfo>> ZelClient::GetClusterObjects(clusterclient::Client& cc, const std::string& ns) {
  clusterclient::ListOptions opts;
  if (!ns.empty()) opts.Namespace = ns;
  struct Step {
    json::Value list;
    const char* failure;
  } steps[] = {
      {EmptyList("cluster.x-k8s.io/v1beta2", "ClusterList"), "unable to get list of clusters"},
      {EmptyList("controlplane.cluster.x-k8s.io/v1beta2", "KubeadmControlPlaneList"),
       "unable to get list of KubeadmControlPlane objects"},
      {EmptyList("cluster.x-k8s.io/v1beta2", "MachineDeploymentList"),
       "unable to get list of MachineDeployment objects"},
      {EmptyList("cluster.x-k8s.io/v1beta2", "MachineList"), "unable to get list of Machine objects"},
  };
  for (Step& s : steps) {
    if (base::Error err = cc.ListResources(s.list, opts)) {
      return base::Wrap(base::Wrap(err, s.failure), "unable to retrieve combined cluster info");
    }
  }
  return RowsFromObjects(steps[0].list, steps[1].list, steps[2].list, steps[3].list, Now());
}

}  // namespace client
