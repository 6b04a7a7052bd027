/*
 * Looks up conditions in untyped JSON by walking to the array and scanning it in order; results
 * point into the caller's document and must not outlive it.
 */
#include "kube/conditions.h"

namespace kube::conditions {

const json::Value* ListAt(const json::Value& doc, std::initializer_list<std::string_view> path) {
  const json::Value* v = doc.Find(path);
  return v != nullptr && v->is_array() ? v : nullptr;
}

const json::Value* FindInList(const json::Value& list, std::string_view type) {
  for (const json::Value& c : list.items()) {
    // An entry with no type string reads as empty, so a search for a named type passes over it.
    if (c.GetString({"type"}).value_or("") == type) return &c;
  }
  return nullptr;
}

const json::Value* FindInStatus(const json::Value& doc, std::string_view type) {
  const json::Value* list = ListAt(doc, {"status", "conditions"});
  return list != nullptr ? FindInList(*list, type) : nullptr;
}

}  // namespace kube::conditions
