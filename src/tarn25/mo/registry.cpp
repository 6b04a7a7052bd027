// The record registry and the accessors of records held in an rt::Any.
#include "tarn25/mo/mo.h"
#include "tarn25/mo/type_info.h"

namespace tarn25::mo {
namespace {

// True when t is base or embeds it, at any depth.
bool Embeds(const rt::Type* t, const rt::Type* base) {
  if (t == base) return true;
  if (t->kind != rt::Kind::kStruct) return false;
  for (uint32_t i = 0; i < t->num_fields; i++) {
    const rt::Field& f = t->fields[i];
    if (f.embedded() && Embeds(f.type, base)) return true;
  }
  return false;
}

const ManagedObjectReference* SelfOf(const rt::Type* t, const void* record) {
  for (uint32_t i = 0; i < t->num_fields; i++) {
    const rt::Field& f = t->fields[i];
    if (f.embedded() && f.type->kind == rt::Kind::kStruct) {
      if (const ManagedObjectReference* r = SelfOf(f.type, f.Addr(record))) return r;
    } else if (f.name == "Self" && f.type == rt::TypeOf<ManagedObjectReference>()) {
      return static_cast<const ManagedObjectReference*>(f.Addr(record));
    }
  }
  return nullptr;
}

}  // namespace

const rt::TypeTable& Records() { return kTypes; }

const rt::Type* RecordType(std::string_view name) { return kTypes.Find(name); }

bool IsManagedObjectType(std::string_view name) { return RecordType(name) != nullptr; }

bool IsEntityType(const rt::Type* t) {
  const rt::Type* entity = rt::TypeOf<ManagedEntity>();
  return t != nullptr && t != entity && Embeds(t, entity);
}

ManagedObjectReference Reference(const rt::Any& record) {
  if (!record || record.type()->kind != rt::Kind::kStruct) return {};
  const ManagedObjectReference* self = SelfOf(record.type(), record.value());
  return self != nullptr ? *self : ManagedObjectReference();
}

ManagedEntity* Entity(rt::Any& record) {
  if (!IsEntityType(record.type())) return nullptr;
  return static_cast<ManagedEntity*>(rt::Upcast(record.type(), record.value(), rt::TypeOf<ManagedEntity>()));
}

const ManagedEntity* Entity(const rt::Any& record) { return Entity(const_cast<rt::Any&>(record)); }

std::optional<ManagedEntity> GetManagedEntity(const rt::Any& record) {
  if (const ManagedEntity* e = Entity(record)) return *e;
  return std::nullopt;
}

std::optional<rt::Any> Value(const ManagedObjectReference& ref) {
  const rt::Type* t = RecordType(ref.Type);
  if (!IsEntityType(t)) return std::nullopt;
  rt::Any record;
  void* p = rt::SetNewOfType(rt::TypeOf<rt::Any>(), &record, t);
  *const_cast<ManagedObjectReference*>(SelfOf(t, p)) = ref;
  return record;
}

}  // namespace tarn25::mo
