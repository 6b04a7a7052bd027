/*
 * Encodes a record into a JSON tree, then walks that tree beside the record's type and memory and
 * erases the keys of optional lists and maps that are present but empty. PruneRecord goes through
 * fields and PruneValue descends through pointers and slices to the next struct, each calling the
 * other. Text is rendered from the pruned tree, so pruning has to come first.
 */
#include "kelvoro/json_form.h"

#include <string>

namespace kelvoro {
namespace {

bool EmptyContainer(const rt::Type* t, const void* p) {
  if (t->kind == rt::Kind::kSlice || t->kind == rt::Kind::kBytes) return t->seq->size(p) == 0;
  if (t->kind == rt::Kind::kMap) return t->map->size(p) == 0;
  return false;
}

void PruneValue(const rt::Type* t, const void* p, json::Value& v);

// Drops the members whose key is left out when empty and whose value is a
// present but empty list or map; the encoder writes those as [] / {}.
void PruneRecord(const rt::Type* t, const void* p, json::Value& obj) {
  for (uint32_t i = 0; i < t->num_fields; ++i) {
    const rt::Field& f = t->fields[i];
    const void* fp = f.Addr(p);
    if (f.has(rt::kJsonSkip) || !f.exported()) continue;
    // An embedded struct without a key has its members in the parent's object, so the walk stays
    // on obj.
    if (f.embedded() && f.json_name.empty() && f.type->kind == rt::Kind::kStruct) {
      PruneRecord(f.type, fp, obj);
      continue;
    }
    std::string_view key = f.json_name.empty() ? f.name : f.json_name;
    json::Value* v = obj.Find(key);
    if (v == nullptr) continue;
    // Presence is tested before the pointer is followed. A pointer to another kind, such as a
    // number, is kept even at zero.
    if (f.has(rt::kJsonOmitEmpty) && f.type->kind == rt::Kind::kPointer && f.type->ptr->has(fp) &&
        EmptyContainer(f.type->elem, f.type->ptr->get(const_cast<void*>(fp)))) {
      obj.Erase(key);
      continue;
    }
    PruneValue(f.type, fp, *v);
  }
}

void PruneValue(const rt::Type* t, const void* p, json::Value& v) {
  switch (t->kind) {
    case rt::Kind::kStruct:
      if (v.is_object()) PruneRecord(t, p, v);
      return;
    case rt::Kind::kPointer:
      if (t->ptr->has(p)) PruneValue(t->elem, t->ptr->get(const_cast<void*>(p)), v);
      return;
    case rt::Kind::kSlice: {
      if (!v.is_array() || t->elem->kind != rt::Kind::kStruct) return;
      size_t n = t->seq->size(p);
      // Elements pair up by index, so the walk stops at the shorter of the two.
      for (size_t i = 0; i < n && i < v.size(); ++i) PruneValue(t->elem, t->seq->at(const_cast<void*>(p), i), v[i]);
      return;
    }
    default:
      return;
  }
}

}  // namespace

base::Result<json::Value> MarshalValue(const rt::Type* type, const void* v) {
  auto doc = json::MarshalValue(type, v, false);
  if (!doc.ok()) return doc.error();
  PruneValue(type, v, *doc);
  return doc;
}

base::Result<std::string> MarshalJSON(const rt::Type* type, const void* v) {
  auto doc = MarshalValue(type, v);
  if (!doc.ok()) return doc.error();
  return doc->ToString({.escape_html = false});
}

}  // namespace kelvoro
