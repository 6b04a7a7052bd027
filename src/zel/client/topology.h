// Variables of a ClusterClass-based Cluster's topology: a value given once at
// cluster level (spec.topology.variables) and replaced for one
// machine-deployment entry by an override of the same name
// (spec.topology.workers.machineDeployments[i].variables.overrides).
//
//   BASE_RETURN_IF_ERROR(topology::SetMDVariable(cluster, 0, "nodePoolTaints", taints,
//                                                topology::DefaultKind::kAbsent));
//
// The Cluster is its JSON document; a variable's value is the compact JSON
// text of its "value" member, and a variable without "value" has an absent
// value (not the same as null). Writing the document back is the caller's
// business.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace topology {

// The cluster-level value given to a variable the Cluster lacks, chosen by
// the kind of the value being set: "{}" for maps, "[]" for lists, absent
// for anything else.
enum class DefaultKind { kMap, kList, kAbsent };

// Stores `value` as entry `index`'s override of `name` in its compact form
// (keys in ascending order), or removes that override when that form is
// byte for byte the cluster-level value's text (its members in the order
// they stand). A Cluster without the cluster-level variable gains it with
// the default.
base::Error SetMDVariable(json::Value& cluster, size_t index, std::string_view name, const json::Value& value,
                          DefaultKind kind);
// The entry's effective value of `name` (its override, else the
// cluster-level value, else null).
json::Value GetMDVariable(const json::Value& cluster, size_t index, std::string_view name);

// True when the topology has no machine-deployment entry (the callers rely
// on this sense).
bool HasWorkerNodes(const json::Value& cluster);
// One control-plane replica and no machine-deployment entry.
bool IsSingleNodeCluster(const json::Value& cluster);

// The machine-deployment entries, or nullptr when there is no list.
json::Value* MachineDeployments(json::Value& cluster);
const json::Value* MachineDeployments(const json::Value& cluster);

// The compact text of a value, keys in ascending order; "null" for null.
std::string CompactJSON(const json::Value& v);

}  // namespace topology
