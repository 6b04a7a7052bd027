#include "kube/meta/json_form.h"

#include <memory>

namespace kube::meta {
namespace {

bool EmptyContainer(const rt::Type* t, const void* p) {
  if (t->kind == rt::Kind::kSlice || t->kind == rt::Kind::kBytes) return t->seq->size(p) == 0;
  if (t->kind == rt::Kind::kMap) return t->map->size(p) == 0;
  return false;
}

void Prune(const rt::Type* t, void* p);

// Resets the fields whose key is left out when empty and which hold a
// present but empty list or map.
void PruneRecord(const rt::Type* t, void* p) {
  for (uint32_t i = 0; i < t->num_fields; ++i) {
    const rt::Field& f = t->fields[i];
    void* fp = f.Addr(p);
    if (f.has(rt::kJsonOmitEmpty) && f.type->kind == rt::Kind::kPointer && f.type->ptr->has(fp) &&
        EmptyContainer(f.type->elem, f.type->ptr->get(fp))) {
      f.type->ptr->reset(fp);
      continue;
    }
    Prune(f.type, fp);
  }
}

void Prune(const rt::Type* t, void* p) {
  switch (t->kind) {
    case rt::Kind::kStruct:
      PruneRecord(t, p);
      return;
    case rt::Kind::kPointer:
      if (t->ptr->has(p)) Prune(t->elem, t->ptr->get(p));
      return;
    case rt::Kind::kSlice: {
      if (t->elem->kind != rt::Kind::kStruct && t->elem->kind != rt::Kind::kPointer) return;
      size_t n = t->seq->size(p);
      for (size_t i = 0; i < n; ++i) Prune(t->elem, t->seq->at(p, i));
      return;
    }
    default:
      return;
  }
}

struct Deleter {
  const rt::Type* t;
  void operator()(void* p) const { t->Delete(p); }
};

// A copy of `v` without the present but empty lists and maps that its JSON
// form leaves out.
std::unique_ptr<void, Deleter> Pruned(const rt::Type* type, const void* v) {
  std::unique_ptr<void, Deleter> copy(type->New(), Deleter{type});
  type->ops->copy(copy.get(), v);
  Prune(type, copy.get());
  return copy;
}

}  // namespace

base::Result<json::Value> FormValue(const rt::Type* type, const void* v) {
  return json::MarshalValue(type, Pruned(type, v).get(), false);
}

base::Result<std::string> FormJSON(const rt::Type* type, const void* v) {
  return json::Marshal(type, Pruned(type, v).get(), false, {.escape_html = false});
}

}  // namespace kube::meta
