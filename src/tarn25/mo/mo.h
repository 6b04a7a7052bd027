// Managed-object records: the client's copy of server objects' properties.
//
// One plain record per managed-object type (tarn25/mo/records/<Type>.h,
// generated from defs/tarn25/mo/records.def). A record starts with its own
// `Self` reference or with one embedded base (ExtensibleManagedObject,
// ManagedEntity or another record); its fields are bound to the API's
// property names, and the loader fills them from property-collector replies:
//
//   rt::List<types::ObjectContent> contents = ...;     // a RetrieveProperties reply
//   mo::VirtualMachine vm;
//   if (base::Error err = mo::LoadObjectContent(contents, &vm)) return err;
//   int32_t cpus = vm.Config->Hardware.NumCPU;          // "config.hardware.numCPU"
//
//   std::vector<rt::Any> any;                           // records of any type, as loaded
//   rt::List<mo::ManagedEntity> entities;               // the entity part of each
//   mo::LoadObjectContent(contents, &entities);
//
// Every record answers Reference (its Self). The fifteen entity records
// (those built on ManagedEntity) answer Entity (their ManagedEntity part, in
// place) and GetManagedEntity (a copy of it). Both forms exist for a record
// known at compile time and for one held in an rt::Any.
//
// Thread-safety: the registry is constant; the path-map cache is shared and
// locked; records are plain values owned by the caller.
#pragma once

#include <concepts>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "rt/type.h"
#include "tarn25/mo/records_fwd.h"
#include "tarn25/mo/records/ManagedEntity.h"
#include "tarn25/types/types/ManagedObjectReference.h"
#include "tarn25/types/types/ObjectContent.h"

namespace tarn25::mo {

using types::ManagedObjectReference;

// The entity records: ManagedEntity's descendants (not ManagedEntity itself).
template <class R>
concept IsManagedEntity = std::derived_from<R, ManagedEntity> && !std::same_as<R, ManagedEntity>;

// The record's own reference.
template <class R>
  requires requires(const R& r) {
    { r.Self } -> std::convertible_to<const ManagedObjectReference&>;
  }
ManagedObjectReference Reference(const R& r) {
  return r.Self;
}
// The record's ManagedEntity part, to read or change in place.
template <IsManagedEntity R>
ManagedEntity* Entity(R& r) {
  return &r;
}
// A copy of the record's ManagedEntity part.
template <IsManagedEntity R>
ManagedEntity GetManagedEntity(const R& r) {
  return r;
}

// The same operations on a record held in an rt::Any: Reference is empty
// when the value is no managed-object record; Entity and GetManagedEntity
// answer only for entity records.
ManagedObjectReference Reference(const rt::Any& record);
ManagedEntity* Entity(rt::Any& record);
const ManagedEntity* Entity(const rt::Any& record);
std::optional<ManagedEntity> GetManagedEntity(const rt::Any& record);

// The registry: managed-object type name to record type (138 entries).
const rt::TypeTable& Records();
// True when the registry holds the name.
bool IsManagedObjectType(std::string_view name);
// The record type of a managed-object type; nullptr when not registered.
const rt::Type* RecordType(std::string_view name);
// True for the record types of the fifteen entity records.
bool IsEntityType(const rt::Type* t);

// A new empty record of the reference's type with Self set to it; none when
// the type is not registered or is no entity record.
std::optional<rt::Any> Value(const ManagedObjectReference& ref);

// The record of the content's object type, filled from the content. The
// first missing property (but "environmentBrowser" and
// "alarmActionsEnabled" of a VirtualMachine) fails the load with its fault.
base::Result<rt::Any> ObjectContentToType(const types::ObjectContent& content);

// Loads contents into *dst, which is one record (no content: unchanged; more
// than one: "more than 1 result") or a list (rt::List<E> of a record type,
// or std::vector<rt::Any>) that the loaded records are appended to. A
// loaded record of another type than E contributes its embedded E part.
base::Error LoadObjectContent(const rt::List<types::ObjectContent>& contents, const rt::Type* dst_type, void* dst);
template <class T>
base::Error LoadObjectContent(const rt::List<types::ObjectContent>& contents, T* dst) {
  return LoadObjectContent(contents, rt::TypeOf<T>(), dst);
}
template <class T>
base::Error LoadObjectContent(const rt::List<types::ObjectContent>&, const T*) {
  return base::Error("cannot set dst");
}

}  // namespace tarn25::mo
