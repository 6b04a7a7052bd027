// How `cluster list` prints its rows.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "plugin/component.h"

namespace cluster {

// One row of the cluster list, as the facade returns it.
struct ClusterRow {
  std::string name, namespace_, status, controlplane, workers, kubernetes, kubernetesrelease;
  std::map<std::string, std::string> labels;
};

// "json" and "yaml" (exactly these words) write every member of every row,
// labels included, through the object writer; any other format goes through
// the output writer with the seven columns (no labels). The rows' texts move
// into the writer, so a long one is not held twice.
void PrintClusterList(std::vector<ClusterRow> rows, const std::string& output, component::Stream out);

}  // namespace cluster
