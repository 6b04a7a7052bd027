// Worker capacity of a ClusterClass-based cluster, counted by the VM classes
// of its machine-deployment pools, and the option records of scale and
// upgrade.
//
//   BASE_ASSIGN_OR_RETURN(client::CapacityVerdict v, zc->ValidateClusterResourcesForScale(opts));
//   if (v.warn) std::cout << v.text << "\n";
//
// A verdict that warns is not an error: the caller decides whether to go
// on. Clusters are handled as their JSON documents, so members this program
// does not describe survive a read and write back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/value.h"

namespace client {

// The answer of every capacity check: warn when the workers add up to less
// than 4 vCPU or 8 GiB; `text` is empty when not warning.
struct CapacityVerdict {
  bool warn = false;
  std::string text;
};

inline constexpr int64_t kMinWorkerVCPU = 4;
inline constexpr int64_t kMinWorkerMemoryBytes = 8589934592;  // 8 GiB

// The VM class of one pool of a Cluster's topology.
struct NodePoolVMClass {
  std::string VMClass;  // empty: none
  int32_t Replicas = 0;
  bool IsWindows = false;
  bool Exists = false;  // the pool is in the topology
};

struct ScaleClusterOptions {
  std::string Kubeconfig;
  std::string ClusterName;
  std::string Namespace;
  std::string NodePoolName;  // empty: every pool
  int32_t WorkerCount = 0;   // 0 or less: unchanged
  int32_t ControlPlaneCount = 0;
};

struct UpgradeClusterOptions {
  std::string ClusterName;
  std::string Namespace;
  std::string KubernetesVersion;  // what the waits expect
  std::string ZELVersion;         // not read
  std::string KrVersion;          // written into the topology version
  std::string ClusterClassName;   // not read
  std::string Kubeconfig;
  bool SkipAddonUpgrade = false;
  bool SkipPrompt = false;
};

// Worker count per VM class over the non-Windows machine-deployment pools;
// a pool's "vmClass" override wins over the cluster-level variable.
base::Result<std::map<std::string, int64_t>> ExtractWorkerVMClassReplicas(const json::Value* cluster);
// The first pool of that name, or the cluster-level class for an absent one.
base::Result<NodePoolVMClass> GetVMClassForNodePool(const json::Value* cluster, const std::string& pool);
// vCPU and memory bytes of the counted workers; `classes` are
// VirtualMachineClass documents.
base::Result<std::pair<int64_t, int64_t>> ComputeTotalVMClassResources(
    const std::vector<json::Value>& classes, const std::map<std::string, int64_t>& replicas);
CapacityVerdict ValidateTotalVMClassResources(int64_t vcpu, int64_t memoryBytes);
// A byte count as a quantity with power-of-two suffixes ("2Gi", "1536Mi", "1").
std::string FormatBinaryQuantity(int64_t bytes);

// Spreads `total` workers over `pools` pools, the first ones taking the
// remainder: 7 over 3 gives 3, 2, 2.
base::Result<std::vector<int32_t>> DistributeWorkerReplicas(int32_t total, int32_t pools);

}  // namespace client
