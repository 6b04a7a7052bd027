// Helpers beside the data model's records: polymorphic bases, managed-object
// references, optional booleans, fault tests, hardware versions and
// performance-counter names.
//
// Base interfaces: `BaseX` is rt::Poly<X>, a slot holding X or any record
// whose chain of bases reaches X (records embed their base as a C++ base
// class). `GetX` of a held value is `slot.get()` (or `->`): the X part of
// the record itself, a view and not a copy. Get<Y>(slot) reaches the part of
// any other base Y on the held record's chain:
//
//   BaseMethodFault f = FileNotFound{};
//   FileFault* ff = Get<FileFault>(f);   // nullptr when the record is no FileFault
//   ff->File = "a.disk";                 // changes the held record
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "rt/type.h"
#include "tarn25/types/types.h"

namespace tarn25::types {

// The part of base type X of the record a slot holds; nullptr when the slot
// is empty or its record does not extend X.
template <class X, class B>
X* Get(rt::Poly<B>& slot) {
  if (!slot) return nullptr;
  return static_cast<X*>(rt::Upcast(slot.type(), slot.value(), rt::TypeOf<X>()));
}
template <class X, class B>
const X* Get(const rt::Poly<B>& slot) {
  if (!slot) return nullptr;
  return static_cast<const X*>(rt::Upcast(slot.type(), slot.value(), rt::TypeOf<X>()));
}

// Managed-object references.
// The reference itself, as a copy.
inline ManagedObjectReference Reference(const ManagedObjectReference& r) { return r; }
// "type:value"; the server identifier is not part of it.
std::string String(const ManagedObjectReference& r);
// Parses "type:value" (split at the first ':'); false, and *r unchanged, without a ':'.
bool FromString(ManagedObjectReference* r, std::string_view text);
// "type-value" with the value escaped as a URL query component.
std::string Encode(const ManagedObjectReference& r);

// A present optional boolean holding v.
inline std::optional<bool> NewBool(bool v) { return v; }

// Errors that carry a typed fault of the management API offer this payload.
struct HasFault : base::ErrorPayload {
  virtual const BaseMethodFault& Fault() const = 0;
};
// Errors that wrap a localized method fault offer this payload.
struct HasLocalizedMethodFault : base::ErrorPayload {
  virtual const LocalizedMethodFault& GetLocalizedMethodFault() const = 0;
};
inline const LocalizedMethodFault& GetLocalizedMethodFault(const LocalizedMethodFault& f) { return f; }

// True when err carries a typed fault that is exactly a FileNotFound.
bool IsFileNotFound(const base::Error& err);

// A virtual machine's hardware version.
struct HardwareVersion {
  uint8_t value = 0;
  bool IsValid() const { return value != 0; }
  bool IsSupported() const { return IsValid() && value >= 3 && value <= 21 && value != 5; }
};
// The supported hardware versions in ascending order (3, 4, 6 to 21).
const std::vector<HardwareVersion>& SupportedHardwareVersions();

// "group.name.rollup" of a performance counter; an absent description gives
// an empty part.
std::string Name(const PerfCounterInfo& c);

}  // namespace tarn25::types
