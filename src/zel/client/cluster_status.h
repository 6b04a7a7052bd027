// Cluster-list rows from the supervisor's Cluster API objects: each Cluster
// joined with its KubeadmControlPlane, MachineDeployments and Machines, and
// turned into one ClusterInfo row with a status word derived from the
// objects' fields alone.
//
// Objects join a Cluster on the pair (namespace, cluster-name label), through
// a hash table, so the work is linear in the number of objects; each object
// is reduced to its few fields as it is added, so the documents need not be
// kept.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "json/value.h"
#include "zel/client/types.h"

namespace client {

// Builds the rows a list at a time, keeping of each object only the few
// fields a row needs: every Cluster first, then the objects that belong to
// them (KubeadmControlPlanes, MachineDeployments, Machines, in any order).
// An object whose Cluster was not added is left out (logged at level 3).
class ClusterRows {
 public:
  ClusterRows();
  ~ClusterRows();
  ClusterRows(const ClusterRows&) = delete;
  ClusterRows& operator=(const ClusterRows&) = delete;

  // A Cluster added again starts over.
  void AddCluster(const json::Value& cluster);
  // The last control plane of a Cluster counts.
  void AddControlPlane(const json::Value& kcp);
  void AddMachineDeployment(const json::Value& md);
  void AddMachine(const json::Value& machine);

  // The additions so far stay: Rollback goes back to here. What it takes to
  // go back is kept from one checkpoint to the next, a few words an addition.
  void Checkpoint();
  // Undoes the additions since the last checkpoint (since the start when
  // there was none), newest first.
  void Rollback();

  // The rows, in no defined order; `now` decides whether a running operation
  // is stalled.
  std::vector<ClusterInfo> Rows(const base::Time& now) const;
  // The same rows, moved out of the table, which is left empty: each
  // record's memory goes as its row is made, so that the two are not held
  // whole at once.
  std::vector<ClusterInfo> TakeRows(const base::Time& now);

 private:
  struct Record;
  struct Table;
  std::unique_ptr<Table> table_;
};

// The items of the four lists (Cluster, KubeadmControlPlane,
// MachineDeployment, Machine documents, each {"items":[...]} or an array)
// through ClusterRows.
std::vector<ClusterInfo> RowsFromObjects(const json::Value& clusters, const json::Value& kcps, const json::Value& mds,
                                         const json::Value& machines, const base::Time& now);

// "2025-03-14 09:26:53.589793 +0000 UTC": date, time with optional fraction,
// numeric offset, zone abbreviation.
base::Result<base::Time> ParseObservedTimestamp(std::string_view text);

}  // namespace client
