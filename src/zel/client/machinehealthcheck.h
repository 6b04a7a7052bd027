// Machine health checks: the option parsers, the classic flows on
// MachineHealthCheck objects and the topology sections of ClusterClass-based
// Clusters. Objects travel as json::Value documents (cluster.x-k8s.io/v1beta2).
//
// Writes that rewrite a section read earlier carry the resourceVersion they
// were read at; a Conflict re-reads and retries (kMaxConflictAttempts in all).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "clusterclient/client.h"
#include "json/value.h"
#include "zel/client/types.h"

namespace client {

inline constexpr const char kControlPlaneLabel[] = "cluster.x-k8s.io/control-plane";
inline constexpr const char kDeploymentNameLabel[] = "topology.cluster.x-k8s.io/deployment-name";
inline constexpr const char kNodePoolLabel[] = "node-pool";

// One unhealthy node condition parsed from "Type:Status:Timeout".
struct UnhealthyCondition {
  std::string Type;
  std::string Status;
  int64_t TimeoutSeconds = 0;
};

base::Result<UnhealthyCondition> getUnhealthConditions(const std::string& text);
base::Error ValidateMaxUnhealthy(const std::string& text);
// The remediation limit: an integer, or a validated percentage text.
base::Result<json::Value> ParseMaxUnhealthy(const std::string& text);
// (label key, label value); the value may be empty.
std::pair<std::string, std::string> ParseMatchLabels(const std::vector<std::string>& labels, bool clusterClass);

// Whether a value is set: not null and, for an object, with a member that is
// set.
bool HoldsValue(const json::Value* v);
// Each "Type:Status:Timeout" text sets the time-out of every condition of
// `oldChecks` (null: none) with its type and status, at the same position in
// `checks`; a text that matches none is appended to `checks`.
base::Error ApplyConditions(const std::vector<std::string>& texts, json::Value& checks, const json::Value* oldChecks);

// Setters on a MachineHealthCheck document's spec.
base::Error setMatchLabels(json::Value& spec, const std::vector<std::string>& labels);
base::Error setNodeStartupTimeout(json::Value& checks, const std::string& text);
base::Error SetMaxUnhealthy(json::Value& remediation, const std::string& text);
void setDefaultSetMachineHealthCheckOptions(SetMachineHealthCheckOptions& o);

// The one Cluster of the name (in `ns`, or in any namespace when empty).
base::Result<json::Value> findCluster(clusterclient::Resources& cc, const std::string& name, const std::string& ns);
base::Result<std::vector<json::Value>> getMachineHealthCheckCandidates(clusterclient::Resources& cc,
                                                                       const std::string& clusterName,
                                                                       const std::string& ns,
                                                                       const std::string& mhcName,
                                                                       const std::string& labelKey,
                                                                       const std::string& labelValue);

base::Result<std::vector<MachineHealthCheck>> GetMachineHealthChecksWithClusterClient(
    clusterclient::Resources& cc, const MachineHealthCheckOptions& o);
// Classic clusters; `o.Namespace` is the Cluster's.
base::Error SetClassicMachineHealthCheck(clusterclient::Resources& cc, const SetMachineHealthCheckOptions& o);
base::Error CreateMachineHealthCheck(clusterclient::Resources& cc, SetMachineHealthCheckOptions o);
base::Error UpdateMachineHealthCheck(clusterclient::Resources& cc, const SetMachineHealthCheckOptions& o,
                                     const json::Value& existing);
base::Error DeleteMachineHealthCheckWithClusterClient(clusterclient::Resources& cc, const MachineHealthCheckOptions& o);

// ClusterClass-based clusters.
std::vector<std::string> GetAllMachineDeploymentName(const json::Value& cluster);
base::Result<size_t> GetMachineDeploymentIndexByName(const json::Value& cluster, const std::string& name);
// (label key, node-pool name); the name is empty for the control plane.
base::Result<std::pair<std::string, std::string>> VerifySetMachineHealthCheckOptions(
    const json::Value& cluster, const SetMachineHealthCheckOptions& o);
// Whether a topology health-check section (or class defaults) holds checks
// or a remediation.
bool HealthCheckPresent(const json::Value* section);
// Class defaults: the ClusterClass's section for the control plane, or for
// the node pool at `index` when given; null when there are none.
base::Result<json::Value> GetClusterClassMhcSettings(clusterclient::Resources& cc, const json::Value& cluster,
                                                     std::optional<size_t> index);
// Fills the section's missing conditions, start-up time-out and limit from
// the class defaults (null: unchanged).
base::Error FillFromClassDefaults(json::Value& section, const json::Value& defaults);
// Applies the options to `next`, matching conditions against `old` (null:
// no old section).
base::Error UpdateClassyClusterMachineHealthCheckClass(const SetMachineHealthCheckOptions& o, json::Value& next,
                                                       const json::Value* old);
base::Error UpsertClassyClusterMachineHealthCheck(clusterclient::Resources& cc, const json::Value& cluster,
                                                  SetMachineHealthCheckOptions o);
base::Error DeleteClassyClusterMachineHealthCheckWithClusterClient(clusterclient::Resources& cc,
                                                                   const json::Value& cluster,
                                                                   MachineHealthCheckOptions o);

}  // namespace client
