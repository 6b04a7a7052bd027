/*
 * Moves objects between JSON documents and typed records without losing members the record lacks.
 * DecodeObject fills the record, then stores the document in its Raw member and each list item's
 * document in that item's Raw. EncodeObject marshals the record and has Merge copy back from Raw
 * what the type does not describe. Merge and MergeMember call each other down both documents in
 * step, guided by the type, with FieldFor deciding whether a key is described.
 */
#include "capi/raw.h"

#include <algorithm>

#include "json/decode.h"
#include "json/encode.h"

namespace capi {
namespace {

const rt::Field* RawField(const rt::Type* type) {
  if (type == nullptr || type->kind != rt::Kind::kStruct) return nullptr;
  for (uint32_t i = 0; i < type->num_fields; ++i) {
    const rt::Field& f = type->fields[i];
    if (f.name == "Raw" && f.type->kind == rt::Kind::kAny && f.has(rt::kJsonSkip)) return &f;
  }
  return nullptr;
}

// Pointers are looked through: a *Record member describes a Record.
const rt::Type* Deref(const rt::Type* t) {
  while (t != nullptr && t->kind == rt::Kind::kPointer) t = t->elem;
  return t;
}

// The field of `type` (or of a record it embeds inline) written under `key`.
const rt::Field* FieldFor(const rt::Type* type, std::string_view key) {
  for (uint32_t i = 0; i < type->num_fields; ++i) {
    const rt::Field& f = type->fields[i];
    if (f.has(rt::kJsonSkip)) continue;
    const rt::Type* ft = Deref(f.type);
    bool inlined = f.has(rt::kJsonInline) || (f.embedded() && f.json_name.empty());
    // An inlined record's members sit at the same JSON level as the outer record's own, so the
    // search goes into it, and the field's own name is not matched as a key.
    if (inlined && ft != nullptr && ft->kind == rt::Kind::kStruct) {
      if (const rt::Field* in = FieldFor(ft, key)) return in;
      continue;
    }
    std::string_view name = f.json_name.empty() ? f.name : f.json_name;
    if (name == key) return &f;
  }
  return nullptr;
}

void Merge(const json::Value& raw, json::Value& typed, const rt::Type* type);

void MergeMember(const json::Value& raw, json::Value& typed, const rt::Type* ft) {
  ft = Deref(ft);
  if (ft == nullptr) return;
  if (ft->kind == rt::Kind::kStruct && raw.is_object() && typed.is_object()) {
    Merge(raw, typed, ft);
    return;
  }
  // Items are paired by position, which means nothing once the lengths differ; then the typed list
  // stands as encoded and undescribed members of its items are dropped.
  if (ft->kind == rt::Kind::kSlice && raw.is_array() && typed.is_array() && raw.size() == typed.size()) {
    const rt::Type* et = Deref(ft->elem);
    if (et == nullptr || et->kind != rt::Kind::kStruct) return;
    for (size_t i = 0; i < raw.size(); ++i) MergeMember(raw[i], typed[i], et);
  }
}

void Merge(const json::Value& raw, json::Value& typed, const rt::Type* type) {
  for (const auto& m : raw.members()) {
    const rt::Field* f = FieldFor(type, m.key());
    if (f == nullptr) {
      if (!typed.Contains(m.key())) typed.Set(m.key(), m.value);
      continue;
    }
    // A described member the encoder left out stays out, so a field cleared in the record does not
    // come back with its old value from Raw.
    if (json::Value* t = typed.Find(m.key())) MergeMember(m.value, *t, f->type);
  }
}

}  // namespace

const json::Value* RawOf(const rt::Type* type, const void* in) {
  const rt::Field* f = RawField(type);
  if (f == nullptr) return nullptr;
  const auto* any = static_cast<const rt::Any*>(f->Addr(in));
  return any->As<json::Value>();
}

base::Error DecodeObject(const json::Value& doc, const rt::Type* type, void* out) {
  // A failed decode returns here, before Raw is set.
  BASE_RETURN_IF_ERROR(json::UnmarshalValue(doc, type, out, {.exact_names = true}));
  if (const rt::Field* f = RawField(type)) static_cast<rt::Any*>(f->Addr(out))->Emplace<json::Value>(doc);
  // The items of a list keep their own documents too.
  const json::Value* items = doc.Find("items");
  // FieldFor reads the type's fields without checking its kind, so the kind is tested first.
  const rt::Field* items_field = type->kind == rt::Kind::kStruct ? FieldFor(type, "items") : nullptr;
  if (items == nullptr || !items->is_array() || items_field == nullptr) return {};
  const rt::Type* lt = items_field->type;
  if (lt->kind != rt::Kind::kSlice || lt->seq == nullptr) return {};
  const rt::Field* raw = RawField(lt->elem);
  if (raw == nullptr) return {};
  void* list = items_field->Addr(out);
  size_t n = std::min(lt->seq->size(list), items->size());
  for (size_t i = 0; i < n; ++i) {
    static_cast<rt::Any*>(raw->Addr(lt->seq->at(list, i)))->Emplace<json::Value>((*items)[i]);
  }
  return {};
}

base::Result<json::Value> EncodeObject(const rt::Type* type, const void* in) {
  BASE_ASSIGN_OR_RETURN(json::Value typed, json::MarshalValue(type, in, false));
  const json::Value* raw = RawOf(type, in);
  if (raw != nullptr && raw->is_object() && typed.is_object()) Merge(*raw, typed, type);
  return typed;
}

}  // namespace capi
