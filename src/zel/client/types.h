// Records of the operations client that the facade and the commands pass or
// read: cluster-list rows, option records, node pools and the
// authentication-info results.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "zel/client/label_map.h"

namespace client {

// Attempts in all of a read, change and write that meets newer versions of
// the object (Conflict answers).
inline constexpr int kMaxConflictAttempts = 5;

// One row of the cluster list. Status is one of "running", "creating",
// "createStalled", "updating", "updateStalled", "deleting".
struct ClusterInfo {
  std::string Name;               // "name"
  std::string Namespace;          // "namespace"
  std::string Status;             // "status"
  std::string ControlPlaneCount;  // "controlplane": ready/desired, or empty
  std::string WorkerCount;        // "workers": ready/desired, "0/0" without desired workers
  std::string K8sVersion;         // "kubernetes"
  std::string KR;                 // "kubernetesrelease"
  LabelMap Labels;                // "labels"
};

// One health-check row: "spec" and "status" are the Cluster API
// MachineHealthCheck (v1beta2) sections as found.
struct MachineHealthCheck {
  std::string Name;
  std::string Namespace;
  json::Value Spec;
  json::Value Status;
};

// Platform placement and sizing of a node pool ("pellora" in the file).
struct PelloraNodePool {
  std::string CloneMode;          // "cloneMode"
  std::string Datacenter;         // "datacenter"
  std::string Datastore;          // "datastore"
  std::string StoragePolicyName;  // "storagePolicyName"
  std::string Folder;             // "folder"
  std::string Network;            // "network"
  std::vector<std::string> Nameservers;  // "nameservers"
  std::string ZELIPFamily;        // "zelIPFamily"
  std::string ResourcePool;       // "resourcePool"
  std::string VqIP;               // "vqIP"
  std::string Template;           // "template"
  int64_t MemoryMiB = 0;          // "memoryMiB"
  int32_t DiskGiB = 0;            // "diskGiB"
  int32_t NumCPUs = 0;            // "numCPUs"
  int32_t NumCoresPerSocket = 0;  // "numCoresPerSocket"
};

// The node-pool file's content. The nested Kubernetes records (taints,
// volumes, the release reference, the drain timeout) are kept as documents
// with the file's keys.
struct NodePool {
  std::string Name;                                          // "name"
  std::optional<int32_t> Replicas;                           // "replicas"
  std::string AZ;                                            // "az"
  std::string NodeMachineType;                               // "nodeMachineType"
  std::string WorkerClass;                                   // "workerClass"
  std::optional<std::map<std::string, std::string>> Labels;  // "labels"
  PelloraNodePool Pellora;                                   // "pellora"
  std::optional<json::Value> Taints;                         // "taints": list
  std::string VMClass;                                       // "vmClass"
  std::string StorageClass;                                  // "storageClass"
  std::string KrResolver;                                    // "krResolver"
  std::optional<json::Value> Volumes;                        // "volumes": list
  json::Value OKR;                                           // "okr": {"reference": ...}
  std::optional<json::Value> NodeDrainTimeout;               // "nodeDrainTimeout": {"duration": ...}
  std::string BaseMachineDeployment;                         // "baseMachineDeployment"
};

struct GetMachineDeploymentOptions {
  std::string ClusterName;
  std::string Name;  // empty: every node pool
  std::string Namespace;
};

struct DeleteMachineDeploymentOptions {
  std::string ClusterName;
  std::string Name;
  std::string Namespace;
};

struct SetMachineDeploymentOptions {
  std::string ClusterName;
  std::string Namespace;
  client::NodePool NodePool;
};

struct DeleteWorkloadClusterOptions {
  std::string ClusterName;
  std::string Namespace;
};

struct GetWorkloadClusterCredentialsOptions {
  std::string ClusterName;
  std::string Namespace;
  std::string ExportFile;  // empty: the user's kubeconfig file
};

struct RegisterAuthenticatorOptions {
  std::string ClusterName;
  std::string Namespace;
  std::string Audience;
  std::string Issuer;
  std::string CertificateAuthorityData;  // base-64 text
};

// The health-check options of the operations client.
struct MachineHealthCheckOptions {
  std::string ClusterName;
  std::string MachineHealthCheckName;
  std::string MachineDeploymentName;
  std::string Namespace;
  std::string MatchLabel;
};

struct SetMachineHealthCheckOptions {
  std::string ClusterName;
  std::string Namespace;
  std::string MachineHealthCheckName;
  std::string MachineDeploymentName;
  std::vector<std::string> MatchLables;
  std::vector<std::string> UnhealthyConditions;
  std::string NodeStartupTimeout;
  std::string MaxUnhealthy;
};

}  // namespace client
