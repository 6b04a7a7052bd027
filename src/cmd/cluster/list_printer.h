// How `cluster list` prints its rows.
#pragma once

#include <string>
#include <vector>

#include "plugin/component.h"
#include "zel/client/types.h"

namespace cluster {

// One row of the cluster list, as the facade returns it.
using ClusterRow = client::ClusterInfo;

// "json" and "yaml" (exactly these words) write every member of every row,
// labels included, as the object writer writes their list; any other format
// goes through the output writer with the seven columns (no labels). Each
// row is written, or moved into the writer, and then released, so the rows
// are never held twice, nor the output text whole.
void PrintClusterList(std::vector<ClusterRow> rows, const std::string& output, component::Stream out);

}  // namespace cluster
