/*
 * Reads and edits machine-deployment variables in place in a Cluster's JSON document.
 * SetMDVariable first makes sure the cluster-level variable exists, then compares texts and either
 * drops or writes the entry's override; GetMDVariable looks the other way round, override first.
 * Both reach the entries through MachineDeployments and the named items through FindVariable,
 * which treat a missing or wrongly typed list as nothing found. The pointers these return lead
 * into the document itself and do not own anything.
 */
#include "zel/client/topology.h"

#include "base/format.h"

namespace topology {
namespace {

// The first item with the name wins when a list holds duplicates.
json::Value* FindVariable(json::Value* list, std::string_view name) {
  if (list == nullptr || !list->is_array()) return nullptr;
  for (json::Value& v : list->items()) {
    if (v.GetString({"name"}) == name) return &v;
  }
  return nullptr;
}

// The cast only shares the search: the other overload changes nothing, and its result becomes
// const again here.
const json::Value* FindVariable(const json::Value* list, std::string_view name) {
  return FindVariable(const_cast<json::Value*>(list), name);
}

// The variable's value text as it stands (its members in the order they
// came); empty for an absent value.
std::string RawValue(const json::Value& variable) {
  const json::Value* v = variable.Find("value");
  if (v == nullptr) return std::string();
  json::Value::WriteOptions o;
  // Must agree with CompactJSON, or a text such as "a<b" would differ between the two sides of
  // SetMDVariable's comparison.
  o.escape_html = false;
  return v->ToString(o);
}

json::Value NewVariable(std::string_view name) {
  json::Value v = json::Value::Object();
  v.Set("name", json::Value(std::string(name)));
  return v;
}

}  // namespace

std::string CompactJSON(const json::Value& v) {
  json::Value::WriteOptions o;
  o.escape_html = false;
  o.sort_keys = true;
  return v.ToString(o);
}

json::Value* MachineDeployments(json::Value& cluster) {
  json::Value* mds = cluster.Find({"spec", "topology", "workers", "machineDeployments"});
  return mds != nullptr && mds->is_array() ? mds : nullptr;
}

const json::Value* MachineDeployments(const json::Value& cluster) {
  return MachineDeployments(const_cast<json::Value&>(cluster));
}

base::Error SetMDVariable(json::Value& cluster, size_t index, std::string_view name, const json::Value& value,
                          DefaultKind kind) {
  json::Value* mds = MachineDeployments(cluster);
  // Checked before anything is created, so a bad index leaves the document untouched: with 2
  // entries, index 2 fails.
  if (mds == nullptr || index >= mds->size()) return base::Errorf("no machine deployment at index %d", index);
  // A null value is stored as an absent one.
  std::string raw = value.is_null() ? std::string() : CompactJSON(value);

  json::Value& topo = cluster["spec"]["topology"];
  json::Value& vars = topo["variables"];
  if (!vars.is_array()) vars = json::Value::Array();
  json::Value* clusterVar = FindVariable(&vars, name);
  if (clusterVar == nullptr) {
    json::Value v = NewVariable(name);
    // The default takes part in the comparison below. Setting {} with kMap on a Cluster without
    // the variable adds it with {} and writes no override, as both texts are "{}".
    if (kind == DefaultKind::kMap) v.Set("value", json::Value::Object());
    if (kind == DefaultKind::kList) v.Set("value", json::Value::Array());
    clusterVar = &vars.push_back(std::move(v));
  }
  std::string clusterRaw = RawValue(*clusterVar);

  json::Value& entry = (*mds)[index];
  json::Value* overrides = entry.Find({"variables", "overrides"});
  // Only `raw` has sorted keys. A cluster value standing as {"b":1,"a":2} differs from the same
  // value encoded as {"a":2,"b":1}, so an override is written. A null value gives an empty text,
  // which equals an absent cluster value.
  if (raw == clusterRaw) {
    if (overrides != nullptr && overrides->is_array()) {
      json::Value kept = json::Value::Array();
      bool removed = false;
      for (const json::Value& o : overrides->items()) {
        if (!removed && o.GetString({"name"}) == name) {
          removed = true;
          continue;
        }
        kept.push_back(o);
      }
      *overrides = std::move(kept);
    }
    return {};
  }
  json::Value& list = entry["variables"]["overrides"];
  if (!list.is_array()) list = json::Value::Array();
  json::Value* ov = FindVariable(&list, name);
  if (ov == nullptr) ov = &list.push_back(NewVariable(name));
  if (value.is_null()) {
    // The override stays, without "value", and so hides the cluster-level value for this entry.
    ov->Erase("value");
    return {};
  }
  // The override holds the encoded form, keys in order, as it was compared.
  base::Result<json::Value> encoded = json::Parse(raw);
  if (!encoded.ok()) return base::Wrap(encoded.error(), "marshaling value to JSON");
  ov->Set("value", std::move(*encoded));
  return {};
}

json::Value GetMDVariable(const json::Value& cluster, size_t index, std::string_view name) {
  const json::Value* mds = MachineDeployments(cluster);
  const json::Value* found = nullptr;
  if (mds != nullptr && index < mds->size()) {
    found = FindVariable((*mds)[index].Find({"variables", "overrides"}), name);
  }
  if (found == nullptr) found = FindVariable(cluster.Find({"spec", "topology", "variables"}), name);
  if (found == nullptr) return json::Value();
  // An override without "value" ends the search with null; it does not fall back to the cluster
  // level.
  const json::Value* v = found->Find("value");
  return v == nullptr ? json::Value() : *v;
}

bool HasWorkerNodes(const json::Value& cluster) {
  const json::Value* mds = MachineDeployments(cluster);
  return mds == nullptr || mds->empty();
}

bool IsSingleNodeCluster(const json::Value& cluster) {
  // Without a control-plane replica count the cluster is not taken as
  // single-node.
  return cluster.GetInt64({"spec", "topology", "controlPlane", "replicas"}) == 1 && HasWorkerNodes(cluster);
}

}  // namespace topology
