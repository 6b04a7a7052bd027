// The node inventory of one workload cluster, read from the supervisor
// cluster's Kubernetes API: the credentials stored for its nodes and every
// powered-on node virtual machine with its id, host name, address, role and
// operating system. This is the interface the run asks through; its clients
// over the supervisor live in bundle/kubeclient.
//
//   std::unique_ptr<bundle::KubectlClientInterface> kc = ...;  // bundle/kubeclient/kubeclient.h
//   if (base::Error e = kc->IsConfigValid("wc-1", "team-a")) return e;
//   BASE_ASSIGN_OR_RETURN(bundle::ClusterInfo info, kc->GetClusterInfo("wc-1", "team-a"));
//   for (const std::string& id : info.VmIdList) Collect(info.VmHostNameMap[id], info.VmIPMap[id]);
//
// Thread-safety: a client may serve one call at a time; the records are
// plain values.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace bundle {

// Node VM types.
inline constexpr int kLinuxVM = 0;
inline constexpr int kWindowsVM = 1;

// The node inventory of one workload cluster. A VM id is the VM's id on the
// management server (its managed-object id).
struct ClusterInfo {
  std::string ClusterSshPassword;    // decoded
  std::string ClusterSshPrivateKey;  // decoded PEM; empty from the in-cluster client
  std::vector<std::string> ControlPlaneList;  // powered-on control-plane VM ids, in list order
  std::vector<std::string> VmIdList;          // every powered-on VM id, in list order
  std::map<std::string, std::string> VmHostNameMap;  // VM id -> the VM object's name
  std::map<std::string, std::string> VmIPMap;        // VM id -> address, "" when none
  std::map<std::string, int> VmType;                 // VM id -> kLinuxVM or kWindowsVM
};

// What the collection run asks of the supervisor.
class KubectlClientInterface {
 public:
  virtual ~KubectlClientInterface() = default;
  // The cluster's credentials and powered-on nodes.
  virtual base::Result<ClusterInfo> GetClusterInfo(const std::string& cluster, const std::string& ns) = 0;
  // Empty when the cluster exists in `ns` as an OrrinKubernetesCluster or a
  // Cluster API cluster; else the product-kind check's error.
  virtual base::Error IsConfigValid(const std::string& cluster, const std::string& ns) = 0;
};

}  // namespace bundle
