// What "cluster get" prints: the cluster's row as a summary table, then the
// object tree with each object's readiness and, for the objects the
// show-conditions filter selects, all their conditions.
//
//   cluster::PrintDescription(out, row, tree.get(), cluster_found, clock.Now());
//
// Colours follow the process-wide decision of colors.h.
#pragma once

#include <string>
#include <string_view>

#include "base/time.h"
#include "plugin/component.h"
#include "tree/tree.h"

namespace cluster {

// The shown members of a cluster-list row.
struct SummaryRow {
  std::string name{}, namespace_{}, status{}, controlplane{}, workers{}, kubernetes{}, kubernetesrelease{};
};

// The summary table through the output writer; no row when the name is empty.
void PrintSummary(const component::Stream& out, const SummaryRow& row);

// The whole tree table, ending with a line break: written to `out` line by
// line, or returned as one text.
void WriteTreeView(const component::Stream& out, const tree::ObjectTree& t, const tree::ObjectPtr& root,
                   base::Time now);
std::string TreeView(const tree::ObjectTree& t, const tree::ObjectPtr& root, base::Time now);

// The summary, then, with a tree and a Cluster, the "Details:" line through
// the logger and the tree on `out`; otherwise the warning at verbosity 1.
void PrintDescription(const component::Stream& out, const SummaryRow& row, const tree::ObjectTree* t,
                      bool has_cluster, base::Time now);

// Pieces of the table, for tests.
std::string Since(base::Duration d);
std::string PrintPrefix(std::string_view prefix);
std::string MultilinePrefix(std::string_view text);

}  // namespace cluster
