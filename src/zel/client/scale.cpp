// Scale of a ClusterClass-based Cluster (one write of its topology, guarded
// by the resourceVersion it was read at) or of an OrrinKubernetesCluster (a
// control-plane patch and a node-pool update).
#include "apis/run_v1alpha2.h"
#include "base/format.h"
#include "base/strings.h"
#include "capi/core_v1beta2_fwd.h"
#include "kube/retry.h"
#include "log/log.h"
#include "zel/client/client.h"

namespace client {
namespace {

// A write that meets a newer version re-reads the Cluster and applies the
// change again, a bounded number of times.

bool IsSingleNodeCluster(const json::Value& cluster) {
  // No worker pool and a control plane of one machine that takes the
  // workloads.
  const json::Value* mds = cluster.Find({"spec", "topology", "workers", "machineDeployments"});
  // A missing list, a value that is not an array and an empty array all count as having no worker
  // pool.
  bool noPools = mds == nullptr || !mds->is_array() || mds->empty();
  // A control plane without a replicas field gives an empty optional, which does not equal 1, so
  // such a cluster is not taken for a single-node one.
  std::optional<int64_t> cp = cluster.GetInt64({"spec", "topology", "controlPlane", "replicas"});
  return noPools && cp == 1;
}

// The new replica counts applied to a Cluster document; nothing is changed
// when the pool is missing or the workers cannot be spread.
base::Error ApplyScale(json::Value& cluster, const ScaleClusterOptions& o) {
  // The function first works out every new count and then writes them, so each error return comes
  // before the first change to the document.
  json::Value* topology = cluster.Find({"spec", "topology"});
  if (topology == nullptr || !topology->is_object()) return base::Error("cluster has no topology");
  json::Value* mds = topology->Find({"workers", "machineDeployments"});
  // With no usable list this is 0, which keeps the loops below from dereferencing a null mds.
  size_t pools = mds != nullptr && mds->is_array() ? mds->size() : 0;
  std::vector<std::pair<size_t, int32_t>> counts;
  // A worker count of 0 or less skips both branches: the workers stay as they are, and a pool name
  // given with it is not looked up.
  if (!o.NodePoolName.empty() && o.WorkerCount > 0) {
    size_t i = 0;
    while (i < pools && (*mds)[i].GetString({"name"}) != o.NodePoolName) ++i;
    if (i == pools) return base::Errorf("Could not find node pool with name %s", o.NodePoolName);
    counts.emplace_back(i, o.WorkerCount);
  } else if (o.WorkerCount > 0) {
    // Without a pool name the count is the total for all pools. For example, 7 workers over three
    // pools become 3, 2 and 2, while 2 workers over three pools are refused with an error.
    BASE_ASSIGN_OR_RETURN(std::vector<int32_t> shares,
                          DistributeWorkerReplicas(o.WorkerCount, static_cast<int32_t>(pools)));
    for (size_t i = 0; i < pools; ++i) counts.emplace_back(i, shares[i]);
  }
  // This write has to stay below the lookups above. A request for an unknown pool together with 5
  // control-plane machines must leave the control-plane count untouched as well.
  if (o.ControlPlaneCount > 0) (*topology)["controlPlane"].Set("replicas", json::Value(o.ControlPlaneCount));
  for (const auto& [i, n] : counts) (*mds)[i].Set("replicas", json::Value(n));
  return {};
}

}  // namespace

// Resolves the current region context to a supervisor client and settles the namespace, then
// leaves the choice of scaling path to DoScaleCluster.
base::Error ZelClient::ScaleCluster(const ScaleClusterOptions& options) {
  auto rc = GetCurrentRegionContext();
  if (!rc.ok()) return base::Wrap(rc.error(), "not a valid management cluster");
  auto cc = newSupervisorClient(*rc);
  if (!cc.ok()) return base::Wrap(cc.error(), "unable to get cluster client while scaling cluster");
  // The caller's options are const, and the namespace may be rewritten below, so the work goes on
  // with a copy.
  ScaleClusterOptions o = options;
  // When the target is the management cluster itself, a namespace given by the caller is replaced.
  // This has to happen before SetNamespace, which is handed the final value.
  if (o.ClusterName == rc->ClusterName) o.Namespace = "zel-system";
  BASE_RETURN_IF_ERROR((*cc)->SetNamespace(o.Namespace));
  return DoScaleCluster(**cc, o);
}

// The first question is about the named cluster, the second about the supervisor, as it takes no
// cluster name. The order matters: a ClusterClass-based cluster is scaled through its topology
// even on a supervisor that also serves OrrinKubernetesClusters.
base::Error ZelClient::DoScaleCluster(clusterclient::Client& cc, const ScaleClusterOptions& o) {
  auto classy = cc.IsClusterClassBased(o.ClusterName, o.Namespace);
  if (!classy.ok()) return base::Wrap(classy.error(), "unable to determine if cluster is clusterclass based");
  if (*classy) return DoScaleCCCluster(cc, o);
  auto corallo = cc.IsCoralloRegionalCluster();
  if (!corallo.ok()) {
    return base::Wrap(corallo.error(), "error determining Orrin Brennith service for Pellora management cluster");
  }
  if (*corallo) return ScaleCoralloCluster(o, cc);
  return base::Error("cluster is not clusterclass based or this is not a ZELS environment, skipping");
}

base::Error ZelClient::DoScaleCCCluster(clusterclient::Client& cc, const ScaleClusterOptions& o) {
  // One attempt is the whole read, change and write. The counts are absolute numbers rather than
  // increments, so applying them again to a fresh read gives the same result.
  auto attempt = [&]() -> base::Error {
    // The kind and apiVersion tell GetResource what to fetch into this document. It is built anew
    // in each attempt, so nothing of a stale read is carried over.
    json::Value cluster = json::Value::Object();
    cluster.Set("apiVersion", capi::core::v1beta2::kGroupVersion);
    cluster.Set("kind", "Cluster");
    base::Error err = cc.GetResource(cluster, o.ClusterName, o.Namespace, nullptr, std::nullopt);
    if (err) return base::Wrap(err, "Unable to retrieve cluster resource");
    if (IsSingleNodeCluster(cluster)) return base::Error("Operation not supported for single node clusters");
    BASE_RETURN_IF_ERROR(ApplyScale(cluster, o));
    // The document carries the resourceVersion it was read at, so a write
    // in between is met with a Conflict instead of being overwritten.
    return cc.UpdateResource(cluster, o.ClusterName, o.Namespace);
  };
  // If another writer gets in before each write, the attempts run out and the caller receives the
  // Conflict error.
  return kube::RetryOnConflict(kMaxConflictAttempts, attempt, [&] {
    logging::V(3)->Infof("cluster %s changed while scaling, retrying", o.ClusterName);
  });
}

base::Error ZelClient::ScaleCoralloCluster(const ScaleClusterOptions& options, clusterclient::Client& cc) {
  ScaleClusterOptions o = options;
  // The namespace is filled in first because both the lookups and the error texts below use it.
  if (o.Namespace.empty()) {
    auto ns = cc.GetCurrentNamespace();
    if (!ns.ok()) return base::Wrap(ns.error(), "failed to get current namespace");
    o.Namespace = *ns;
  }
  // A worker request that is bound to fail is refused before the control
  // plane is touched, so a refused scale writes nothing.
  if (o.WorkerCount > 0 && o.NodePoolName.empty()) {
    return base::Errorf("unable to scale workers nodes for cluster %q in namespace %q , please specify the node pool name",
                        o.ClusterName, o.Namespace);
  }
  if (o.WorkerCount > 0) {
    auto exists = okcNodePoolExists(cc, o);
    // A failed lookup and a missing pool end the same way, wrapped in the same message, but the
    // cause inside differs.
    if (!exists.ok() || !*exists) {
      base::Error err = exists.ok() ? base::Errorf("could not find node pool with name %s", o.NodePoolName) : exists.error();
      return base::Wrap(err, base::Sprintf("unable to scale workers nodes for workload cluster %s", o.ClusterName));
    }
  }
  // From here on errors are collected instead of returned at once, so a control-plane failure does
  // not keep the node pool from being scaled. With both failing, the caller sees both messages in
  // one error.
  std::vector<base::Error> errs;
  if (o.ControlPlaneCount > 0) {
    base::Error err = cc.ScaleCoralloClusterControlPlane(o.ClusterName, o.Namespace, o.ControlPlaneCount);
    if (err) {
      errs.push_back(base::Wrap(err, base::Sprintf("unable to scale control plane for workload cluster %s", o.ClusterName)));
    } else {
      logging::Infof("Successfully scaled control plane for cluster %s", o.ClusterName);
    }
  }
  if (o.WorkerCount > 0) {
    base::Error err = scaleCoralloClusterNodePool(cc, o);
    if (err) {
      errs.push_back(base::Wrap(err, base::Sprintf("unable to scale workers nodes for workload cluster %s", o.ClusterName)));
    } else {
      logging::Infof("Successfully scaled workers for cluster %s", o.ClusterName);
    }
  }
  return base::Error::Aggregate(std::move(errs));
}

base::Result<bool> ZelClient::okcNodePoolExists(clusterclient::Client& cc, const ScaleClusterOptions& o) {
  auto okc = cc.GetCoralloClusterObject(o.ClusterName, o.Namespace);
  if (!okc.ok()) {
    return base::Wrap(okc.error(), base::Sprintf("unable to get OKC object %q in namespace %q", o.ClusterName, o.Namespace));
  }
  // The pool list is optional. A cluster without one gives false, not an error, and the callers
  // turn that into their own message.
  if (okc->Spec.Topology.NodePools) {
    for (const auto& np : *okc->Spec.Topology.NodePools) {
      if (np.Name == o.NodePoolName) return true;
    }
  }
  return false;
}

// Reads the object again, since the patch addresses the pool by its position in the list and needs
// a current index.
base::Error ZelClient::SetOKCNodePoolReplicas(clusterclient::Client& cc, const SetMachineDeploymentOptions& o) {
  BASE_ASSIGN_OR_RETURN(apis::run::v1alpha2::OrrinKubernetesCluster okc,
                        cc.GetCoralloClusterObject(o.ClusterName, o.Namespace));
  size_t i = 0;
  size_t n = okc.Spec.Topology.NodePools ? okc.Spec.Topology.NodePools->size() : 0;
  while (i < n && (*okc.Spec.Topology.NodePools)[i].Name != o.NodePool.Name) ++i;
  if (i == n) return base::Errorf("could not find node pool with name %s", o.NodePool.Name);
  // The test keeps the index pointing at the pool read above even when
  // another writer reorders the list in between.
  std::string path = base::Sprintf("/spec/topology/nodePools/%d", i);
  // JSON Patch operations run in order and a failed test rejects the whole patch, so the test has
  // to come before the replace. For pool p1 at index 1 the paths are
  // /spec/topology/nodePools/1/name and /spec/topology/nodePools/1/replicas.
  json::Value ops = json::Value::Array();
  json::Value test = json::Value::Object();
  test.Set("op", "test");
  test.Set("path", path + "/name");
  test.Set("value", o.NodePool.Name);
  ops.push_back(std::move(test));
  json::Value replace = json::Value::Object();
  replace.Set("op", "replace");
  replace.Set("path", path + "/replicas");
  // A request without a replica count sets the pool to 1.
  replace.Set("value", json::Value(o.NodePool.Replicas.value_or(1)));
  ops.push_back(std::move(replace));
  // The target is left empty: the pool, its index and the new count travel in the operations
  // alone.
  apis::run::v1alpha2::OrrinKubernetesCluster target;
  return cc.PatchResource(target, o.ClusterName, o.Namespace, ops.ToString(), kube::PatchType::kJSON, std::nullopt);
}

// Replicas is set here in any case, so the default of 1 in SetOKCNodePoolReplicas does not come
// into play when scaling. The control-plane count is not carried over, as it is applied
// separately.
SetMachineDeploymentOptions ZelClient::prepareSetMachineDeploymentOptions(const ScaleClusterOptions& o) {
  SetMachineDeploymentOptions out;
  out.ClusterName = o.ClusterName;
  out.Namespace = o.Namespace;
  out.NodePool.Name = o.NodePoolName;
  out.NodePool.Replicas = o.WorkerCount;
  return out;
}

base::Error ZelClient::scaleCoralloClusterNodePool(clusterclient::Client& cc, const ScaleClusterOptions& o) {
  // This check runs again after the control plane was scaled, so a pool that has vanished since
  // the first check is reported here.
  BASE_ASSIGN_OR_RETURN(bool exists, okcNodePoolExists(cc, o));
  if (!exists) return base::Errorf("could not find node pool with name %s", o.NodePoolName);
  SetMachineDeploymentOptions set = prepareSetMachineDeploymentOptions(o);
  base::Error err = SetOKCNodePoolReplicas(cc, set);
  if (err) return base::Wrap(err, base::Sprintf("unable to scale node pool %s", o.NodePoolName));
  return {};
}

}  // namespace client
