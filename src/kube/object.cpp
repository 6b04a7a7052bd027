/*
 * Reads common fields straight from a JSON document, with two helpers for the paths under
 * metadata. A missing field reads as empty text or 0, so callers cannot tell it from a field that
 * holds that value. Text is returned as views, not copies: the document must stay alive and
 * unchanged while they are in use.
 */
#include "kube/object.h"

#include "kube/conditions.h"

namespace kube::obj {

namespace {
std::string_view Meta(const json::Value& o, std::string_view key) {
  return o.GetString({"metadata", key}).value_or("");
}
std::string_view MapEntry(const json::Value& o, std::string_view map, std::string_view key) {
  return o.GetString({"metadata", map, key}).value_or("");
}
}  // namespace

std::string_view APIVersion(const json::Value& o) { return o.GetString({"apiVersion"}).value_or(""); }
std::string_view Kind(const json::Value& o) { return o.GetString({"kind"}).value_or(""); }
std::string_view Name(const json::Value& o) { return Meta(o, "name"); }
std::string_view Namespace(const json::Value& o) { return Meta(o, "namespace"); }
std::string_view UID(const json::Value& o) { return Meta(o, "uid"); }
std::string_view ResourceVersion(const json::Value& o) { return Meta(o, "resourceVersion"); }
int64_t Generation(const json::Value& o) { return o.GetInt64({"metadata", "generation"}).value_or(0); }
std::string_view DeletionTimestamp(const json::Value& o) { return Meta(o, "deletionTimestamp"); }
std::string_view Label(const json::Value& o, std::string_view key) { return MapEntry(o, "labels", key); }
std::string_view Annotation(const json::Value& o, std::string_view key) { return MapEntry(o, "annotations", key); }

std::vector<std::string_view> Finalizers(const json::Value& o) {
  std::vector<std::string_view> out;
  // Order and duplicates are kept as in the document. Without the field the result is an empty
  // vector.
  if (const json::Value* f = o.Find({"metadata", "finalizers"})) {
    for (const json::Value& v : f->items()) out.push_back(v.string_value());
  }
  return out;
}

const json::Value* Condition(const json::Value& o, std::string_view type) { return conditions::FindInStatus(o, type); }

}  // namespace kube::obj
