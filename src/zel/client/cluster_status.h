// Cluster-list rows from the supervisor's Cluster API objects: each Cluster
// joined with its KubeadmControlPlane, MachineDeployments and Machines, and
// turned into one ClusterInfo row with a status word derived from the
// objects' fields alone.
//
// Objects join a Cluster on the pair (namespace, cluster-name label), through
// a hash table, so the work is linear in the number of objects.
#pragma once

#include <string_view>
#include <vector>

#include "base/time.h"
#include "json/value.h"
#include "zel/client/types.h"

namespace client {

// The items of the four lists (Cluster, KubeadmControlPlane,
// MachineDeployment, Machine documents); the rows come out in no defined
// order. `now` decides whether a running operation is stalled.
std::vector<ClusterInfo> RowsFromObjects(const json::Value& clusters, const json::Value& kcps, const json::Value& mds,
                                         const json::Value& machines, const base::Time& now);

// "2025-03-14 09:26:53.589793 +0000 UTC": date, time with optional fraction,
// numeric offset, zone abbreviation.
base::Result<base::Time> ParseObservedTimestamp(std::string_view text);

}  // namespace client
