#include "cmd/cluster/list_printer.h"

#include "base/strings.h"
#include "json/value.h"
#include "yaml/json.h"

namespace cluster {
namespace {

// A row under its JSON and YAML names, members in declaration order; the
// row's texts go with it.
json::Value RowDocument(ClusterRow r) {
  json::Value row = json::Value::Object();
  row.Set("name", std::move(r.Name));
  row.Set("namespace", std::move(r.Namespace));
  row.Set("status", std::move(r.Status));
  row.Set("controlplane", std::move(r.ControlPlaneCount));
  row.Set("workers", std::move(r.WorkerCount));
  row.Set("kubernetes", std::move(r.K8sVersion));
  row.Set("kubernetesrelease", std::move(r.KR));
  json::Value labels = json::Value::Object();
  for (const auto& [k, v] : r.Labels) labels.Set(k, v);
  row.Set("labels", std::move(labels));
  return row;
}

// The text the object writer gives the list of rows, a row at a time: JSON
// indented by two blanks, each row one level in; YAML indented by four, a
// sequence item each.
void WriteRows(std::vector<ClusterRow> rows, bool json_form, component::Stream out) {
  component::PieceWriter w(out);
  if (rows.empty()) return w.Text(json_form ? "[]" : "[]\n");
  if (json_form) w.Text("[\n");
  for (size_t i = 0; i < rows.size(); ++i) {
    json::Value row = RowDocument(std::move(rows[i]));
    if (json_form) {
      w.Text("  ");
      w.Text(base::ReplaceAll(row.ToString({.indent = "  "}), "\n", "\n  "));
      w.Text(i + 1 < rows.size() ? ",\n" : "\n");
      continue;
    }
    json::Value one = json::Value::Array();
    one.push_back(std::move(row));
    auto text = yaml::EncodeJSONValue(one, {.indent = 4, .compact_sequence_items = true});
    if (!text.ok()) return w.Text(text.error().Message());
    w.Text(*text);
  }
  if (json_form) w.Text("]");
}

}  // namespace

void PrintClusterList(std::vector<ClusterRow> rows, const std::string& output, component::Stream out) {
  if (output == component::kJSONOutputType || output == component::kYAMLOutputType) {
    return WriteRows(std::move(rows), output == component::kJSONOutputType, std::move(out));
  }
  auto w = component::NewOutputWriterWithOptions(
      std::move(out), output, {component::WithAutoStringify()},
      {"NAME", "NAMESPACE", "STATUS", "CONTROLPLANE", "WORKERS", "KUBERNETES", "KUBERNETESRELEASE"});
  for (ClusterRow& r : rows) {
    // Moved in one by one: a braced list would be copied.
    std::vector<component::Cell> cells;
    cells.reserve(7);
    for (std::string* text : {&r.Name, &r.Namespace, &r.Status, &r.ControlPlaneCount, &r.WorkerCount, &r.K8sVersion,
                              &r.KR}) {
      cells.emplace_back(std::move(*text));
    }
    w->AddRow(std::move(cells));
    ClusterRow done = std::move(r);  // the labels, which no column shows
  }
  rows = {};
  w->Render();
}

}  // namespace cluster
