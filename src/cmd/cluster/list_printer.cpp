#include "cmd/cluster/list_printer.h"

namespace cluster {
namespace {

// The rows under their JSON and YAML names, members in declaration order.
// Each row's texts are released once the document holds them.
json::Value RowsDocument(std::vector<ClusterRow> rows) {
  json::Value list = json::Value::Array();
  list.reserve(rows.size());
  for (ClusterRow& r : rows) {
    json::Value row = json::Value::Object();
    row.Set("name", r.name);
    row.Set("namespace", r.namespace_);
    row.Set("status", r.status);
    row.Set("controlplane", r.controlplane);
    row.Set("workers", r.workers);
    row.Set("kubernetes", r.kubernetes);
    row.Set("kubernetesrelease", r.kubernetesrelease);
    json::Value labels = json::Value::Object();
    for (const auto& [k, v] : r.labels) labels.Set(k, v);
    row.Set("labels", std::move(labels));
    list.push_back(std::move(row));
    ClusterRow done = std::move(r);  // takes the texts' memory with it
  }
  return list;
}

}  // namespace

void PrintClusterList(std::vector<ClusterRow> rows, const std::string& output, component::Stream out) {
  if (output == component::kJSONOutputType || output == component::kYAMLOutputType) {
    component::NewObjectWriter(std::move(out), output, RowsDocument(std::move(rows)))->Render();
    return;
  }
  auto w = component::NewOutputWriterWithOptions(
      std::move(out), output, {component::WithAutoStringify()},
      {"NAME", "NAMESPACE", "STATUS", "CONTROLPLANE", "WORKERS", "KUBERNETES", "KUBERNETESRELEASE"});
  for (ClusterRow& r : rows) {
    // Moved in one by one: a braced list would be copied.
    std::vector<component::Cell> cells;
    cells.reserve(7);
    for (std::string* text : {&r.name, &r.namespace_, &r.status, &r.controlplane, &r.workers, &r.kubernetes,
                              &r.kubernetesrelease}) {
      cells.emplace_back(std::move(*text));
    }
    w->AddRow(std::move(cells));
  }
  w->Render();
}

}  // namespace cluster
